/*
 * Lays out values as console text and writes it to standard output. free_format() turns each item
 * into a piece of text, with format_real24() doing the reals, and packs the pieces into lines. The
 * result goes through console_write(), as do ready-made lines; it also notes whether the last text
 * left its line open, which end_console_line() relies on.
 */
#include "fileformats/free_write.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileformats/failure.hpp"

std::string format_real24(double x) {
  char buf[64];
  if (std::isnan(x)) {
    std::snprintf(buf, sizeof buf, "%24s", "NaN");
    return buf;
  }
  if (std::isinf(x)) {
    std::snprintf(buf, sizeof buf, "%24s", x < 0 ? "-Infinity" : "Infinity");
    return buf;
  }
  // The decimal exponent after rounding to 15 significant digits decides the form.
  char e[64];
  std::snprintf(e, sizeof e, "%.14e", x);
  const char* ep = std::strchr(e, 'e');
  const int exp10 = std::atoi(ep + 1);
  // The fixed form gets 14 - exp10 decimals: 1234.5 has exp10 3 and so 11 decimals, 15 digits in
  // all. Using the rounded exponent matters at the upper edge: 999999999999999.9 rounds to
  // 1.00000000000000e+15 and takes the exponent form. Zero takes that form too.
  if (x != 0.0 && exp10 >= -1 && exp10 < 15) {
    // '#' keeps the decimal point when no digit follows it (1e14 <= |x| < 1e15)
    std::snprintf(buf, sizeof buf, "%#24.*f", 14 - exp10, x);
    return buf;
  }
  const std::string mant(e, static_cast<std::size_t>(ep - e));
  std::snprintf(buf, sizeof buf, "%sE%c%03d", mant.c_str(), exp10 < 0 ? '-' : '+', std::abs(exp10));
  char out[64];
  std::snprintf(out, sizeof out, "%24s", buf);
  return out;
}

std::string free_format(const std::vector<fw_item>& items) {
  constexpr std::size_t width = 80;
  std::string out;
  std::string line;
  bool prev_number = false;
  for (const fw_item& it : items) {
    std::string piece;
    bool is_text = false;
    if (auto s = std::get_if<std::string>(&it.value())) {
      is_text = true;
      piece = (line.empty() || prev_number ? " " : "") + *s;
    } else if (auto i = std::get_if<long>(&it.value())) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%12ld", *i);
      piece = buf;
    } else if (auto d = std::get_if<double>(&it.value())) {
      piece = format_real24(*d);
    } else if (auto c = std::get_if<std::complex<double>>(&it.value())) {
      piece = "(" + format_real24(c->real()) + "," + format_real24(c->imag()) + ")";
    }
    // An empty line is never broken, so an item wider than the limit stands whole on a line of its
    // own.
    if (!line.empty() && line.size() + piece.size() > width) {
      out += line;
      out += '\n';
      line.clear();
      // Text that follows text was built without a blank, but now it opens a line and needs one.
      if (is_text && piece[0] != ' ') piece = " " + piece;
    }
    line += piece;
    prev_number = !is_text;
  }
  out += line;
  out += '\n';
  return out;
}

namespace {
bool console_line_open = false;  // the last console text did not end its line
}  // namespace

void console_write(const std::string& text) {
  int err = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) err = errno;
  // The errno of a failed write is kept; a flush error counts only when the write itself went
  // well.
  if (std::fflush(stdout) != 0 && err == 0) err = errno;
  if (err != 0) fail("cannot write to standard output: ", std::strerror(err));
  if (!text.empty()) console_line_open = text.back() != '\n';
}

void end_console_line() {
  if (console_line_open) console_write("\n");
}

void free_write(const std::vector<fw_item>& items) { console_write(free_format(items)); }

void write_text_line(const std::string& text) { console_write(text + '\n'); }
