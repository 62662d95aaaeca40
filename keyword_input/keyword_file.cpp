#include "keyword_input/keyword_file.hpp"

namespace {

std::string fixed_width(const std::string& s, std::size_t len) {
  std::string t = s.substr(0, std::min(s.size(), len));
  t.resize(len, ' ');
  return t;
}

std::size_t trimmed_length(const std::string& s) {
  const auto p = s.find_last_not_of(' ');
  return p == std::string::npos ? 0 : p + 1;
}

std::string upper_key(const std::string& key, int nchar) {
  if (nchar <= 0) return std::string();
  return transform_to_upper(key, static_cast<std::size_t>(nchar));
}

// Next line of the file in the 200-column view; false at the end of the file.
bool next_line(text_input& file, std::string& line) {
  if (!file.read_line(line)) return false;
  line = fixed_width(line, keyword_line_width);
  return true;
}

}  // namespace

std::string trim_right(const std::string& s) { return s.substr(0, trimmed_length(s)); }

std::string transform_to_upper(const std::string& str_in, std::size_t len) {
  std::string out = fixed_width(str_in, len);
  const std::size_t n = trimmed_length(out);
  for (std::size_t i = 0; i < n; ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
  return out;
}

void normal_char(std::string& text) {
  const std::size_t n = trimmed_length(text);
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == '\t') text[i] = ' ';
}

bool scan_key_words(text_input& file, const std::string& key, int nchar) {
  const std::string ukey = upper_key(key, nchar);
  file.rewind();
  std::string line;
  while (next_line(file, line)) {
    normal_char(line);
    const auto c = line.find_first_of("#$!@");
    if (c != std::string::npos) std::fill(line.begin() + static_cast<long>(c), line.end(), ' ');
    const std::string upper = transform_to_upper(line, keyword_line_width);
    if (upper.find(ukey) != std::string::npos) return true;
  }
  return false;
}

bool read_key_words(text_input& file, const std::string& key, int nchar, std::string& value) {
  const std::string ukey = upper_key(key, nchar);
  file.rewind();
  std::string line;
  while (next_line(file, line)) {
    normal_char(line);
    const std::string upper = transform_to_upper(line, keyword_line_width);
    if (upper.find(ukey) == std::string::npos) continue;
    const auto p = upper.find('=');
    std::string left;
    if (p != std::string::npos && p > 0) {
      left = upper.substr(0, p);
      const auto b = left.find_first_not_of(' ');
      left = b == std::string::npos ? std::string() : left.substr(b);
    }
    if (trim_right(left) != trim_right(ukey)) continue;
    std::string v = line.substr(p + 1);
    const auto b = v.find_first_not_of(' ');
    v = b == std::string::npos ? std::string() : v.substr(b);
    value = fixed_width(v, keyword_line_width);
    return true;
  }
  return false;
}
