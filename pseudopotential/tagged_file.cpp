/*
 * Loads a tagged text file into a pugixml tree and walks it with a stack of levels, each holding
 * the current node and the child taken last. open_read must succeed before any scan; it keeps the
 * raw text beside the tree because line numbers and the test for empty tags are worked out from
 * byte offsets into that text. The scans share one child search, then hand the tag found to a
 * tag_attributes object, which turns attribute text into typed values. A tag entered by a scan has
 * to be left by name before its siblings can be reached.
 */
#include "pseudopotential/tagged_file.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/text_field.hpp"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's characters, so the result lasts only as long as they do.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Fortran logical input: blanks, an optional period, then T or F in either
// case; what follows the letter is not read (.true., TRUE, T all give true).
bool parse_logical(std::string_view s, bool& v) {
  s = trim_blanks(s);
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  // Blank text or a lone period is no logical; v is then left untouched.
  if (s.empty()) return false;
  const char c = s.front();
  if (c == 'T' || c == 't') {
    v = true;
    return true;
  }
  if (c == 'F' || c == 'f') {
    v = false;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- attributes

const char* tag_attributes::value(std::string_view name) const {
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute())
    if (name == a.name()) return a.value();
  return nullptr;
}

// An attribute written with an empty value still counts as present, since only a null pointer
// means absent.
bool tag_attributes::has(std::string_view name) const { return value(name) != nullptr; }

void tag_attributes::fail_attr(std::string_view name, const std::string& what) const {
  fail(where_, ": attribute '", name, "' of tag ", tag_, " ", what);
}

// The default covers absence only: an attribute that is there but malformed still fails in read.
template <typename T>
void tag_attributes::read_or(std::string_view name, T& val, const T& dflt) const {
  if (has(name))
    read(name, val);
  else
    val = dflt;
}

const char* tag_attributes::required(std::string_view name) const {
  const char* v = value(name);
  if (!v) fail_attr(name, "is missing");
  return v;
}

void tag_attributes::read(std::string_view name, std::string& val, std::size_t width) const {
  val = fixed_width(required(name), width);
}

// The default passes through fixed_width as well, so val gets the same width from either source.
void tag_attributes::read(std::string_view name, std::string& val, std::size_t width, std::string_view dflt) const {
  const char* v = value(name);
  val = fixed_width(v ? std::string_view(v) : dflt, width);
}

void tag_attributes::read(std::string_view name, int& val) const {
  const char* v = required(name);
  // The failure quotes the untrimmed text, so the message shows the attribute as the parser
  // returned it.
  if (!parse_fortran_int(std::string(trim_blanks(v)), val))
    fail_attr(name, failure_text("does not read as an integer: '", v, "'"));
}

void tag_attributes::read(std::string_view name, int& val, int dflt) const { read_or(name, val, dflt); }

void tag_attributes::read(std::string_view name, double& val) const {
  const char* v = required(name);
  if (!parse_fortran_real(std::string(trim_blanks(v)), val))
    fail_attr(name, failure_text("does not read as a real: '", v, "'"));
}

void tag_attributes::read(std::string_view name, double& val, double dflt) const { read_or(name, val, dflt); }

void tag_attributes::read(std::string_view name, bool& val) const {
  const char* v = required(name);
  if (!parse_logical(v, val)) fail_attr(name, failure_text("does not read as a logical: '", v, "'"));
}

void tag_attributes::read(std::string_view name, bool& val, bool dflt) const { read_or(name, val, dflt); }

// ---------------------------------------------------------------- file

int tagged_file::open_read(const std::string& filename, std::string& root) {
  close_read();
  name_ = filename;
  std::error_code ec;
  // Opening a directory as a stream can succeed on some systems, so it is refused first. The
  // error_code overload keeps a failed query from throwing; a nonexistent path goes on to the
  // stream test.
  if (filename.empty() || std::filesystem::is_directory(filename, ec)) return 1;
  // Binary mode keeps every byte, so text_ has no translated line ends.
  std::ifstream in(filename, std::ios::binary);
  if (!in) return 1;
  text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return 1;
  // A UTF-8 byte-order mark is not part of the text; dropping it keeps the
  // parser's offsets equal to offsets into text_.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) text_.erase(0, 3);

  // Holds the offset of the first byte of each line: "a\nb" gives 0 and 2.
  line_start_.assign(1, 0);
  for (std::size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') line_start_.push_back(i + 1);

  // Default options: entities and CDATA decoded, comments and the declaration
  // skipped. An '&' that starts no known entity stays as it is.
  const pugi::xml_parse_result res =
      doc_.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8);
  const pugi::xml_node top = doc_.document_element();
  // The root is tested before the parse result: text with no root tag returns 1, while text that
  // breaks after a root was found is a failure with its line.
  if (!top) return 1;
  if (!res)
    fail(quoted(name_), ", line ", line_at(static_cast<std::size_t>(res.offset)),
         ": the tagged text is broken: ", res.description());
  root = top.name();
  stack_.assign(1, level{top, pugi::xml_node()});
  return 0;
}

// name_ is kept, so later failures can still name the file. Resetting doc_ destroys its nodes, so
// attributes taken earlier must be read before this call or the next open_read.
void tagged_file::close_read() {
  doc_.reset();
  stack_.clear();
  text_.clear();
  line_start_.clear();
}

long tagged_file::line_at(std::size_t offset) const {
  // Counts the line starts at or before offset, which is the line number from 1. With starts 0, 5
  // and 9, offset 4 gives 1 and offset 5 gives 2.
  auto it = std::upper_bound(line_start_.begin(), line_start_.end(), offset);
  return static_cast<long>(it - line_start_.begin());
}

long tagged_file::line_of(pugi::xml_node n) const {
  const std::ptrdiff_t off = n.offset_debug();
  return off < 0 ? 0 : line_at(static_cast<std::size_t>(off));
}

std::string tagged_file::where(pugi::xml_node n) const {
  return failure_text(quoted(name_), ", line ", line_of(n));
}

void tagged_file::fail_here(const std::string& what) const {
  // With no level on the stack there is no tag to name, and back() below needs one.
  if (stack_.empty()) fail(quoted(name_), ": ", what);
  const pugi::xml_node cur = stack_.back().node;
  fail(quoted(name_), ", inside tag ", cur.name(), " of line ", line_of(cur), ": ", what);
}

void tagged_file::fail_missing(const char* kind, std::string_view name) const {
  fail_here(kind, " ", name, " not found");
}

// An empty tag ends its opening text with "/>". The parser does not keep that
// difference, so it is read from the text: the opening tag ends at the first
// '>' outside a quoted attribute value.
bool tagged_file::is_empty_tag(pugi::xml_node n) const {
  // Blank-only content makes no child under the default parse options, so a tag without children
  // may still have a closing tag; the scan below decides.
  if (n.first_child()) return false;
  const std::ptrdiff_t off = n.offset_debug();
  const std::size_t len = std::strlen(n.name());
  if (off < 0 || text_.compare(static_cast<std::size_t>(off), len, n.name()) != 0) return false;
  char quote = 0;
  for (std::size_t i = static_cast<std::size_t>(off) + len; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      // In <a b="x>y"/> the first '>' is inside quotes and is passed over; the second follows '/',
      // so the tag is empty.
      return text_[i - 1] == '/';
    }
  }
  return false;
}

// A hit is recorded as the child taken last; a miss changes nothing. With children A, B, A and B
// taken last, asking for A gives the second A, and asking again wraps to the first. The wrapped
// search includes the last child itself, so a sole A is found every time and repeated calls do not
// run out.
pugi::xml_node tagged_file::find_child(std::string_view name, bool empty_only) {
  if (stack_.empty()) fail(quoted(name_), ": tag ", name, " looked for in a file that is not open");
  level& top = stack_.back();
  auto matches = [&](pugi::xml_node c) {
    return c.type() == pugi::node_element && name == c.name() && (!empty_only || is_empty_tag(c));
  };
  const pugi::xml_node start = top.last ? top.last.next_sibling() : top.node.first_child();
  for (pugi::xml_node c = start; c; c = c.next_sibling())
    if (matches(c)) return top.last = c;
  if (top.last) {
    for (pugi::xml_node c = top.node.first_child(); c; c = c.next_sibling()) {
      if (matches(c)) return top.last = c;
      if (c == top.last) break;
    }
  }
  return {};
}

// Stores a node handle and not the values, together with the position text used in later failures.
void tagged_file::take(pugi::xml_node child, tag_attributes* attr) const {
  if (!attr) return;
  attr->node_ = child;
  attr->tag_ = child.name();
  attr->where_ = where(child);
}

bool tagged_file::scan_begin(std::string_view name, tag_attributes* attr, presence p) {
  const pugi::xml_node c = find_child(name, false);
  if (!c) {
    // attr is not touched when an optional tag is missing, so it still describes whatever it held
    // before.
    if (p == presence::optional) return false;
    fail_missing("tag", name);
  }
  take(c, attr);
  // The new level has no child taken yet, so entering a tag again starts its search from its first
  // child.
  stack_.push_back(level{c, pugi::xml_node()});
  return true;
}

void tagged_file::scan_end(std::string_view name) {
  // The root is the bottom level and cannot be left, hence two levels are needed.
  if (stack_.size() < 2) fail_here("end of tag ", name, " looked for, but no tag is open");
  if (name != stack_.back().node.name())
    fail_here("end of tag ", name, " looked for, but the open tag is ", stack_.back().node.name());
  stack_.pop_back();
}

// Nothing is pushed, so no scan_end belongs to this call. A child of the same name written with a
// closing tag is passed over.
bool tagged_file::scan_empty(std::string_view name, tag_attributes* attr, presence p) {
  const pugi::xml_node c = find_child(name, true);
  if (!c) {
    if (p == presence::optional) return false;
    fail_missing("empty tag", name);
  }
  take(c, attr);
  return true;
}

bool tagged_file::scan_dat(std::string_view name, std::span<double> dest, tag_attributes* attr, presence p) {
  const pugi::xml_node c = find_child(name, false);
  if (!c) {
    if (p == presence::optional) return false;
    fail_missing("data tag", name);
  }
  take(c, attr);

  std::string text;
  for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
      text += t.value();
      // The blank keeps numbers in neighbouring text pieces, such as those split by a comment,
      // from joining into one.
      text += ' ';
    } else if (t.type() == pugi::node_element) {
      fail(where(t), ": data tag ", name, " holds the tag ", t.name(), " instead of numbers");
    }
  }

  // Numbers are separated by blanks, line ends or commas.
  std::size_t count = 0;
  std::string token;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (is_blank(text[i]) || text[i] == ',')) ++i;
    if (i == text.size()) break;
    const std::size_t b = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != ',') ++i;
    // Surplus values are counted but not parsed, so the failure below can give the full number
    // found.
    if (count < dest.size()) {
      token.assign(text, b, i - b);
      if (!parse_fortran_real(token, dest[count]))
        fail(where(c), ": value ", count + 1, " of data tag ", name, " does not read as a real: '", token, "'");
    }
    ++count;
  }

  // is_null matters only when no number was found and some were expected; a tag with numbers is
  // judged by its count alone.
  if (count == 0 && !dest.empty()) {
    bool is_null = false;
    const pugi::xml_attribute a = c.attribute("is_null");
    if (a && !parse_logical(a.value(), is_null))
      fail(where(c), ": attribute 'is_null' of tag ", name, " does not read as a logical: '", a.value(), "'");
    if (is_null) {
      std::fill(dest.begin(), dest.end(), 0.0);
      return true;
    }
  }
  if (count != dest.size())
    fail(where(c), ": data tag ", name, " holds ", count, " values, expected ", dest.size());
  return true;
}

// {2, 1} gives ".2.1"; an empty list gives an empty suffix.
std::string tag_index(std::initializer_list<int> idx) {
  std::string s;
  for (int i : idx) s += "." + std::to_string(i);
  return s;
}
