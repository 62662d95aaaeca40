// Free-format write: the layout of every console line.
//
// One call gives one line, or more when it wraps. A text item at the start of
// a line is preceded by one blank; a number brings its own leading blanks. An
// integer takes 12 columns, right-justified; a real takes 24 columns with 15
// significant digits, fixed notation for magnitudes from 0.1 up to 1e15 and
// exponent notation with a three-digit exponent otherwise; a complex value is
// (re,im) with each part in the form of a real. A text item that follows a
// number is preceded by one blank. An item that does not fit in 80 columns
// starts a new line.
//
//   free_write({"there are", 3, " states"})  ->  " there are            3  states"
#pragma once

#include <complex>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

class fw_item {
 public:
  fw_item(const char* s) : v_(std::string(s)) {}
  fw_item(const std::string& s) : v_(s) {}
  fw_item(int i) : v_(i) {}
  fw_item(long i) : v_(i) {}
  fw_item(double d) : v_(d) {}
  fw_item(std::complex<double> c) : v_(c) {}
  const std::variant<std::string, long, double, std::complex<double>>& value() const { return v_; }

 private:
  std::variant<std::string, long, double, std::complex<double>> v_;
};

// The lines of one write, each ended by '\n'.
std::string free_format(const std::vector<fw_item>& items);
// Writes them to standard output and flushes it.
void free_write(const std::vector<fw_item>& items);
// A console line written as the text alone (no leading blank).
void write_text_line(const std::string& text);

// Every console text goes through here: written to standard output, which is
// flushed. Some results exist only on the console, so a failed write or flush
// is a run_failure.
void console_write(const std::string& text);
// Ends the console line when the last text written left it unfinished.
void end_console_line();

// A real in its 24-column form.
std::string format_real24(double x);
