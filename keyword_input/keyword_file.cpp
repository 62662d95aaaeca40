/*
 * Searches a text file for keyword lines and leaves the caller either just after the matching line
 * or with the value to the right of its '='. Both searches rewind first, so their result does not
 * depend on earlier reads, and both take lines through next_line, which gives them one fixed
 * width. Without a match they return false after reading to the end of the file.
 */
#include "keyword_input/keyword_file.hpp"

namespace {

std::string upper_key(const std::string& key, int nchar) {
  // A negative count cast to size_t would become a huge width, so it gives an empty key instead.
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
    const std::string left = p != std::string::npos && p > 0 ? strip_blanks(upper.substr(0, p)) : std::string();
    // The text left of '=' must be the key itself: for the key KEY, the line "MYKEY = 3" passes
    // the find above but is skipped here.
    if (left != trim_right(ukey)) continue;
    // upper and line have the same 200 columns, so the position p found in one is valid in the
    // other.
    value = fixed_width(strip_blanks(line.substr(p + 1)), keyword_line_width);
    return true;
  }
  return false;
}
