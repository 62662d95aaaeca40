#include "fileformats/free_read.hpp"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "fileformats/failure.hpp"

bool opens_for_reading(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  return static_cast<bool>(std::ifstream(path, std::ios::binary));
}

text_input::text_input(const std::string& path) : name_(path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail("cannot open ", quoted(path), " for reading: it is a directory");
  auto f = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*f) fail("cannot open ", quoted(path), " for reading: ", std::strerror(errno));
  in_ = f.get();
  owned_ = std::move(f);
}

text_input::text_input(std::istream& in, const std::string& name) : in_(&in), name_(name) {}

void text_input::fail_here(const std::string& what) const {
  fail(quoted(name_), ", line ", lineno_, ": ", what);
}

bool text_input::read_line(std::string& line) {
  line.clear();
  std::streambuf* sb = in_->rdbuf();
  int c = sb ? sb->sbumpc() : std::char_traits<char>::eof();
  if (c == std::char_traits<char>::eof()) {
    in_->setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  ++lineno_;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = sb->sbumpc()) {
    if (line.size() == max_line_length)
      fail_here("the line is longer than ", max_line_length,
                " characters, which no text input of these programs comes near (is it a text file?)");
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Some editors start a UTF-8 text with a byte-order mark; it belongs to no
  // value (and would make the first one unreadable, invisibly so in the message).
  if (lineno_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  return true;
}

void text_input::rewind() {
  in_->clear();
  in_->seekg(0);
  if (!*in_) fail("cannot rewind ", quoted(name_));
  lineno_ = 0;
}

void text_input::fail_at_end(const std::string& what) const {
  fail(quoted(name_), ": end of file after line ", lineno_, ": ", what);
}

namespace {

bool all_digits(const char* b, const char* e) {
  if (b == e) return false;
  for (const char* p = b; p != e; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

bool parse_fortran_int(const std::string& s, int& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  bool neg = false;
  if (b != e && (*b == '+' || *b == '-')) neg = *b++ == '-';
  if (!all_digits(b, e)) return false;
  long long x = 0;
  auto r = std::from_chars(b, e, x);
  if (r.ec != std::errc() || r.ptr != e) return false;
  if (neg) x = -x;
  if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(x);
  return true;
}

bool parse_fortran_real(const std::string& s, double& v) {
  // [sign] (digits [. [digits]] | . digits) [(E|D|Q) [sign] digits | sign digits]
  std::string t;
  t.reserve(s.size() + 1);
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') t += '-';
    ++i;
  }
  std::size_t mant_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') t += s[i++], ++mant_digits;
  if (i < n && s[i] == '.') {
    t += s[i++];
    while (i < n && s[i] >= '0' && s[i] <= '9') t += s[i++], ++mant_digits;
  }
  if (mant_digits == 0) {
    // Infinity and NaN as Fortran reads them
    std::string u;
    for (std::size_t k = i; k < n; ++k) u += static_cast<char>(std::toupper(static_cast<unsigned char>(s[k])));
    if (u == "INF" || u == "INFINITY") {
      v = (t == "-" ? -1 : 1) * std::numeric_limits<double>::infinity();
      return true;
    }
    if (u == "NAN") {
      v = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  if (i < n) {
    char c = s[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    t += 'e';
    if (i < n && (s[i] == '+' || s[i] == '-')) t += s[i++];
    const std::size_t d0 = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') t += s[i++];
    if (i == d0 || i != n) return false;
  }
  double x = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  if (r.ptr != t.data() + t.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // overflow gives infinity, underflow zero, as the Fortran runtime does
    bool neg = !t.empty() && t[0] == '-';
    auto epos = t.find('e');
    bool big = epos != std::string::npos && t[epos + 1] != '-';
    x = big ? std::numeric_limits<double>::infinity() : 0.0;
    if (neg) x = -x;
  } else if (r.ec != std::errc()) {
    return false;
  }
  v = x;
  return true;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Scanner over the lines of one read. Blanks, tabs and the line end separate
// values; one comma (with blanks around it) does too, and a comma that follows
// a separator comma, or opens the read, stands for a null value.
class list_scanner {
 public:
  list_scanner(std::string& line, std::function<void()> more, std::function<void(const std::string&)> bad)
      : line_(line), more_(std::move(more)), bad_(std::move(bad)) {}

  enum class kind { value, null, slash };
  struct token {
    kind k = kind::null;
    std::string text;
    bool quoted = false;
    bool parens = false;
  };

  // Next value, null or slash; pulls further lines as needed. A parenthesised
  // group is one value only when a complex item asks for it; for any other
  // item '(' is an ordinary character.
  token next(bool complex_item) {
    if (repeat_left_ > 0) {
      --repeat_left_;
      return repeat_tok_;
    }
    for (;;) {
      skip_blanks();
      if (pos_ >= line_.size()) {
        pull_line();
        continue;
      }
      const char c = line_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_comma_) return token{};
        after_comma_ = true;
        continue;
      }
      if (c == '/') {
        ++pos_;
        return token{kind::slash, {}, false, false};
      }
      const long r = repeat_prefix();
      token t;
      if (r > 0 && (pos_ >= line_.size() || ends_value(line_[pos_]))) {
        t = token{};  // r*: r null values
      } else {
        t = value(complex_item);
      }
      // the separator comma after a value belongs to it
      skip_blanks();
      after_comma_ = pos_ < line_.size() && line_[pos_] == ',';
      if (after_comma_) ++pos_;
      if (r > 1) {
        repeat_tok_ = t;
        repeat_left_ = r - 1;
      }
      return t;
    }
  }

 private:
  static bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }
  void skip_blanks() {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
  }
  void pull_line() {
    more_();
    pos_ = 0;
  }

  // "r*" in front of a value: returns r and moves past the asterisk, or 0
  // (position unchanged) when the text there is no repeat count.
  long repeat_prefix() {
    std::size_t q = pos_;
    while (q < line_.size() && line_[q] >= '0' && line_[q] <= '9') ++q;
    if (q == pos_ || q >= line_.size() || line_[q] != '*') return 0;
    long r = 0;
    const auto res = std::from_chars(line_.data() + pos_, line_.data() + q, r);
    if (res.ec != std::errc() || r < 1) bad_("bad repeat count in '" + line_.substr(pos_, q + 1 - pos_) + "'");
    pos_ = q + 1;
    return r;
  }

  token value(bool complex_item) {
    const char c = line_[pos_];
    if (c == '\'' || c == '"') return quoted(c);
    if (c == '(' && complex_item) return parens();
    token t{kind::value, {}, false, false};
    while (pos_ < line_.size() && !ends_value(line_[pos_])) t.text += line_[pos_++];
    return t;
  }

  // A quoted value; a doubled quote stands for one. It goes on over a line
  // end, which adds nothing to the value.
  token quoted(char q) {
    ++pos_;
    token t{kind::value, {}, true, false};
    for (;;) {
      if (pos_ >= line_.size()) {
        pull_line();
        continue;
      }
      const char d = line_[pos_++];
      if (d == q) {
        if (pos_ < line_.size() && line_[pos_] == q) {
          t.text += q;
          ++pos_;
          continue;
        }
        return t;
      }
      t.text += d;
    }
  }

  // "(re, im)", possibly over a line end (which separates like a blank).
  token parens() {
    token t{kind::value, {}, false, true};
    for (;;) {
      if (pos_ >= line_.size()) {
        t.text += ' ';
        pull_line();
        continue;
      }
      const char d = line_[pos_++];
      t.text += d;
      if (d == ')') return t;
    }
  }

  std::string& line_;
  std::size_t pos_ = 0;
  std::function<void()> more_;
  std::function<void(const std::string&)> bad_;
  bool after_comma_ = true;  // a comma before any value is a null value
  long repeat_left_ = 0;
  token repeat_tok_;
};

bool parse_complex(const std::string& t, std::complex<double>& v) {
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  const std::string in = t.substr(1, t.size() - 2);
  const auto comma = in.find(',');
  if (comma == std::string::npos) return false;
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
  };
  double re, im;
  if (!parse_fortran_real(trim(in.substr(0, comma)), re)) return false;
  if (!parse_fortran_real(trim(in.substr(comma + 1)), im)) return false;
  v = {re, im};
  return true;
}

}  // namespace

void text_input::read_items(const std::vector<item>& items) {
  if (!read_line(line_)) fail_at_end(items.empty() ? "there is no line left to skip" : "the read finds no line");
  if (items.empty()) return;
  std::size_t done = 0;
  list_scanner sc(
      line_,
      [&] {
        if (!read_line(line_))
          fail_at_end(failure_text("the read has found ", done, " of its ", items.size(), " values"));
      },
      [this](const std::string& what) { fail_here(what); });
  for (const item& it : items) {
    const bool want_complex = std::holds_alternative<std::complex<double>*>(it);
    const auto tok = sc.next(want_complex);
    if (tok.k == list_scanner::kind::slash) return;
    ++done;
    if (tok.k == list_scanner::kind::null) continue;
    const std::string& t = tok.text;
    const bool plain = !tok.quoted && !tok.parens;
    if (auto p = std::get_if<int*>(&it)) {
      if (!plain || !parse_fortran_int(t, **p)) fail_here("'", t, "' is not an integer");
    } else if (auto p = std::get_if<double*>(&it)) {
      if (!plain || !parse_fortran_real(t, **p)) fail_here("'", t, "' is not a real number");
    } else if (auto p = std::get_if<std::complex<double>*>(&it)) {
      if (!tok.parens || !parse_complex(t, **p)) fail_here("'", t, "' is not a complex number");
    } else if (auto p = std::get_if<std::string*>(&it)) {
      **p = t;
    }
  }
}
