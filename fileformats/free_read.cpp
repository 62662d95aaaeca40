#include "fileformats/free_read.hpp"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <functional>
#include <cstring>
#include <fstream>
#include <limits>

#include "fileformats/failure.hpp"

text_input::text_input(const std::string& path) : name_(path) {
  auto f = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*f) fail("cannot open " + quoted(path) + " for reading: " + std::strerror(errno));
  in_ = f.get();
  owned_ = std::move(f);
}

text_input::text_input(std::istream& in, const std::string& name) : in_(&in), name_(name) {}

void text_input::fail_here(const std::string& what) const {
  fail(quoted(name_) + ", line " + std::to_string(lineno_) + ": " + what);
}

bool text_input::read_line(std::string& line) {
  if (!std::getline(*in_, line)) {
    line.clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++lineno_;
  return true;
}

void text_input::rewind() {
  in_->clear();
  in_->seekg(0);
  if (!*in_) fail("cannot rewind " + quoted(name_));
  lineno_ = 0;
}

void text_input::next_line_or_fail() {
  if (!read_line(line_)) {
    ++lineno_;
    fail_here("end of file before all values of the read were found");
  }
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

// Scanner over the lines of one read.
class list_scanner {
 public:
  explicit list_scanner(text_input& in, std::string& line, std::size_t& pos) : in_(in), line_(line), pos_(pos) {}

  enum class kind { value, null, slash };
  struct token {
    kind k;
    std::string text;
    bool quoted = false;
  };

  // Returns the next value, null or slash; pulls further lines as needed.
  token next(const std::function<void()>& more) {
    if (repeat_left_ > 0) {
      --repeat_left_;
      return repeat_tok_;
    }
    for (;;) {
      while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
      if (pos_ >= line_.size()) {
        more();
        pos_ = 0;
        continue;
      }
      const char c = line_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_sep_) return token{kind::null, {}};
        after_sep_ = true;
        continue;
      }
      if (c == '/') {
        ++pos_;
        return token{kind::slash, {}};
      }
      token t = value_token(more);
      after_sep_ = false;
      // a comma right after the value belongs to it as its separator
      skip_blanks();
      if (pos_ < line_.size() && line_[pos_] == ',') {
        ++pos_;
        after_sep_ = true;
      }
      return expand_repeat(t);
    }
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  void skip_blanks() {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
  }

  token value_token(const std::function<void()>& more) {
    const char c = line_[pos_];
    if (c == '\'' || c == '"') return quoted_token(c, more, "");
    if (c == '(') {
      std::string t;
      for (;;) {
        if (pos_ >= line_.size()) {
          t += ' ';
          more();
          pos_ = 0;
          continue;
        }
        const char d = line_[pos_++];
        t += d;
        if (d == ')') break;
      }
      return token{kind::value, t};
    }
    std::string t;
    while (pos_ < line_.size() && !is_blank(line_[pos_]) && line_[pos_] != ',' && line_[pos_] != '/') {
      // r*'quoted text'
      if ((line_[pos_] == '\'' || line_[pos_] == '"') && !t.empty() && t.back() == '*' &&
          all_digits(t.data(), t.data() + t.size() - 1)) {
        return quoted_token(line_[pos_], more, t);
      }
      t += line_[pos_++];
    }
    return token{kind::value, t};
  }

  token quoted_token(char q, const std::function<void()>& more, const std::string& prefix) {
    ++pos_;
    std::string v;
    for (;;) {
      if (pos_ >= line_.size()) {
        // a quoted value goes on over the line end
        more();
        pos_ = 0;
        continue;
      }
      const char d = line_[pos_++];
      if (d == q) {
        if (pos_ < line_.size() && line_[pos_] == q) {
          v += q;
          ++pos_;
          continue;
        }
        break;
      }
      v += d;
    }
    token t{kind::value, v, true};
    if (!prefix.empty()) {
      repeat_count_text_ = prefix;
      t.text = prefix + v;
    }
    return t;
  }

  token expand_repeat(token t) {
    std::string digits;
    std::string rest;
    if (t.quoted) {
      if (repeat_count_text_.empty()) return t;
      digits = repeat_count_text_.substr(0, repeat_count_text_.size() - 1);
      rest = t.text.substr(repeat_count_text_.size());
      repeat_count_text_.clear();
    } else {
      const auto star = t.text.find('*');
      if (star == std::string::npos || star == 0 || !all_digits(t.text.data(), t.text.data() + star)) return t;
      digits = t.text.substr(0, star);
      rest = t.text.substr(star + 1);
    }
    long r = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), r);
    if (res.ec != std::errc() || r < 1) in_.fail_here("bad repeat count in '" + t.text + "'");
    token one = rest.empty() && !t.quoted ? token{kind::null, {}} : token{kind::value, rest, t.quoted};
    repeat_tok_ = one;
    repeat_left_ = r - 1;
    return one;
  }

  text_input& in_;
  std::string& line_;
  std::size_t& pos_;
  bool after_sep_ = true;  // a comma before any value is a null value
  long repeat_left_ = 0;
  token repeat_tok_{kind::null, {}};
  std::string repeat_count_text_;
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
  next_line_or_fail();
  if (items.empty()) return;
  std::size_t pos = 0;
  list_scanner sc(*this, line_, pos);
  auto more = [this] { next_line_or_fail(); };
  for (const item& it : items) {
    const auto tok = sc.next(more);
    if (tok.k == list_scanner::kind::slash) return;
    if (tok.k == list_scanner::kind::null) continue;
    const std::string& t = tok.text;
    if (auto p = std::get_if<int*>(&it)) {
      if (tok.quoted || !parse_fortran_int(t, **p)) fail_here("'" + t + "' is not an integer");
    } else if (auto p = std::get_if<double*>(&it)) {
      if (tok.quoted || !parse_fortran_real(t, **p)) fail_here("'" + t + "' is not a real number");
    } else if (auto p = std::get_if<std::complex<double>*>(&it)) {
      if (tok.quoted || !parse_complex(t, **p)) fail_here("'" + t + "' is not a complex number");
    } else if (auto p = std::get_if<std::string*>(&it)) {
      **p = t;
    }
  }
}
