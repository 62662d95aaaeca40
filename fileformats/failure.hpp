// One way to fail for every reader and both programs.
//
// run_failure: an input or output failure that the program does not test for
// itself (missing file, short record, malformed value). The message names the
// file and the position; main() prints it on standard error and exits nonzero.
//
// program_stop: the program has already printed its own message on standard
// output and must stop. main() exits with status 1 (a stop after a failure
// message never reports success). Where that console line does not say which
// file is at fault and how, the stop carries the detail, which main() prints
// on standard error like a run_failure.
//
// Both are exceptions so that the code under test (and the fuzz targets) can
// catch them instead of the process ending.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class run_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class program_stop : public std::exception {
 public:
  program_stop() = default;
  explicit program_stop(std::string detail) : detail_(std::move(detail)) {}
  const char* what() const noexcept override { return "stop"; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

[[noreturn]] void fail(const std::string& what);

// The pieces of a message: text as it is, integers in decimal. Reals have no
// single right form in a message, so they are formatted by the caller
// (real_text, or the precision the message needs).
namespace failure_detail {
inline void append(std::string& s, std::string_view v) { s += v; }
inline void append(std::string& s, const char* v) { s += v; }
inline void append(std::string& s, char v) { s += v; }
template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, char>) && (!std::is_same_v<T, bool>)
void append(std::string& s, T v) {
  s += std::to_string(v);
}
}  // namespace failure_detail

// The message of its pieces, for the readers' own fail_here(piece, ...).
template <typename... Parts>
std::string failure_text(const Parts&... parts) {
  std::string s;
  (failure_detail::append(s, parts), ...);
  return s;
}

// fail("file ", quoted(name), ": ", count, " records") builds the message
// from its pieces.
template <typename... Parts>
  requires(sizeof...(Parts) > 1)
[[noreturn]] void fail(const Parts&... parts) {
  fail(failure_text(parts...));
}

// A real in a message: the shortest form that reads back as the same value
// (up to 17 significant digits).
std::string real_text(double v);

// Ends the run after a message the program printed itself; the second form
// adds the detail for standard error.
[[noreturn]] void stop_run();
[[noreturn]] void stop_run(const std::string& detail);
template <typename... Parts>
  requires(sizeof...(Parts) > 1)
[[noreturn]] void stop_run(const Parts&... parts) {
  stop_run(failure_text(parts...));
}

// Flush-to-zero and denormals-are-zero for the vector unit.
void set_flush_to_zero();

// Quotes a file name for a message: 'name'. The overload for a non-const
// string keeps std::quoted (found by argument-dependent lookup wherever
// <iomanip> is included) from being the better match.
std::string quoted(const std::string& name);
inline std::string quoted(std::string& name) { return quoted(static_cast<const std::string&>(name)); }
