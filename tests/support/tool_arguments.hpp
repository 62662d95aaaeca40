// The command line of a support tool: flags, each followed by a fixed number
// of values.
//
//   tool_arguments args(argc, argv, usage);
//   while (args.next()) {
//     if (args.is("--grid", 3)) mk1 = args.integer(), mk2 = args.integer(), mk3 = args.integer();
//     else if (args.is("--ecut", 1)) ecut = args.real();
//     else if (args.is_help()) ...
//     else args.unknown();
//   }
//
// A flag without its values, a value that does not read as its type and an
// unknown flag are run_failures; the first and the last end with the usage.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "fileformats/failure.hpp"

class tool_arguments {
 public:
  tool_arguments(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {}

  // Moves to the next flag; false after the last argument.
  bool next() {
    if (++i_ >= argc_) return false;
    flag_ = argv_[i_];
    return true;
  }
  const std::string& flag() const { return flag_; }

  // The flag is `name`; it must then be followed by nvalues values.
  bool is(const char* name, int nvalues = 0) const {
    if (flag_ != name) return false;
    if (i_ + nvalues >= argc_) fail(flag_, " needs ", nvalues, " value(s)\n", usage_);
    return true;
  }
  bool is_help() const { return flag_ == "--help" || flag_ == "-h"; }
  [[noreturn]] void unknown() const { fail("unknown argument ", flag_, "\n", usage_); }

  // The values after the flag, in order.
  std::string text() { return argv_[++i_]; }
  int integer() {
    const char* s = argv_[++i_];
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < -1000000 || v > 1000000) fail(flag_, ": not an integer: ", s);
    return static_cast<int>(v);
  }
  // Any number strtod reads, infinities and NaN included.
  double real() {
    const char* s = argv_[++i_];
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0') fail(flag_, ": not a number: ", s);
    return v;
  }
  double finite_real() {
    const double v = real();
    if (!std::isfinite(v)) fail(flag_, ": not a number: ", argv_[i_]);
    return v;
  }

 private:
  int argc_;
  char** argv_;
  const char* usage_;
  int i_ = 0;
  std::string flag_;
};
