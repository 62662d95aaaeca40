// Free-format (list-directed) reading of text input.
//
// Each read() starts on a new line and takes a fixed list of values separated
// by blanks, tabs or one comma (with optional blanks around it). While the list
// is not full the read goes on to the next line; the rest of its last line is
// ignored. Two adjacent commas (a null value) leave an item unchanged, r*value
// repeats a value r times and r* gives r null values, a slash ends the read and
// leaves the remaining items unchanged. Character values are quoted ('..' or
// "..", a doubled quote stands for one) or end at the next blank, comma, slash
// or line end. A read with no items skips one line.
//
// Numbers take the forms Fortran writes and reads: 1.5  .5  5.  1.0D-3  1e3  +3.
// Complex values are written (re, im), possibly over a line end; only for a
// complex item is a parenthesis anything but an ordinary character.
//
// Failures name the file and the line: "'f', line 3: 'x' is not an integer",
// "'f': end of file after line 4: the read has found 2 of its 3 values".
#pragma once

#include <complex>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fileformats/failure.hpp"

// The longest text line any reader takes. The inputs have short lines (the
// keyword search sees 200 characters, a free-format read takes at most six
// values a line), so a line a thousand times longer is no text input: a
// binary file or a device such as /dev/zero, which would otherwise be read
// into memory to its end, if it has one.
inline constexpr std::size_t max_line_length = std::size_t{1} << 18;

class text_input {
 public:
  // Opens an existing text file; a missing file is a run_failure naming it.
  explicit text_input(const std::string& path);
  // Reads from a stream the caller owns (for example standard input).
  text_input(std::istream& in, const std::string& name);

  const std::string& name() const { return name_; }
  // Number (from 1) of the line read last; 0 before the first read.
  long line_number() const { return lineno_; }

  // Next whole line without its line end; false at the end of the file. A
  // line longer than max_line_length is refused (run_failure naming the file
  // and the line) before more of it is read. A UTF-8 byte-order mark (EF BB
  // BF) that starts the text is dropped from the first line, here and after
  // rewind(), so that every reader of text input skips it.
  bool read_line(std::string& line);
  void rewind();

  using item = std::variant<int*, double*, std::complex<double>*, std::string*>;
  void read_items(const std::vector<item>& items);

  template <typename... Ts>
  void read(Ts&... items) {
    read_items(std::vector<item>{item(&items)...});
  }

  // Failure naming the file and the line read last.
  [[noreturn]] void fail_here(const std::string& what) const;
  template <typename... Parts>
    requires(sizeof...(Parts) > 1)
  [[noreturn]] void fail_here(const Parts&... parts) const {
    fail_here(failure_text(parts...));
  }

 private:
  [[noreturn]] void fail_at_end(const std::string& what) const;
  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  std::string name_;
  long lineno_ = 0;
  std::string line_;
};

// True when path names a file, not a folder, that opens for reading: the test
// made before an input whose absence the program reports in its own words.
bool opens_for_reading(const std::string& path);

// Number parsing in the forms above, exposed for the readers that take a value
// out of a text they already hold. Return false when the text is not a number
// of that kind.
bool parse_fortran_int(const std::string& s, int& v);
bool parse_fortran_real(const std::string& s, double& v);
