// One way to fail for every reader and both programs.
//
// run_failure: an input or output failure that the program does not test for
// itself (missing file, short record, malformed value). The message names the
// file and the position; main() prints it on standard error and exits nonzero.
//
// program_stop: the program has already printed its own message on standard
// output and must stop. main() exits with status 1 (a stop after a failure
// message never reports success).
//
// Both are exceptions so that the code under test (and the fuzz targets) can
// catch them instead of the process ending.
#pragma once

#include <stdexcept>
#include <string>

class run_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class program_stop : public std::exception {
 public:
  const char* what() const noexcept override { return "stop"; }
};

[[noreturn]] void fail(const std::string& what);

// Ends the run after a message the program printed itself.
[[noreturn]] void stop_run();

// Flush-to-zero and denormals-are-zero for the vector unit.
void set_flush_to_zero();

// Quotes a file name for a message: 'name'. The overload for a non-const
// string keeps std::quoted (found by argument-dependent lookup wherever
// <iomanip> is included) from being the better match.
std::string quoted(const std::string& name);
inline std::string quoted(std::string& name) { return quoted(static_cast<const std::string&>(name)); }
