// Text fields as the input files and the records hold them: a fixed width,
// blank-padded on the right. Blanks here are spaces only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of s up to its last non-blank character.
inline std::size_t trimmed_length(std::string_view s) {
  const auto p = s.find_last_not_of(' ');
  return p == std::string_view::npos ? 0 : p + 1;
}

// Text up to its last non-blank character.
inline std::string trim_right(std::string_view s) { return std::string(s.substr(0, trimmed_length(s))); }

// Text without its leading and trailing blanks.
inline std::string strip_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : trim_right(s.substr(first));
}

// s cut or blank-padded to width characters.
inline std::string fixed_width(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}
