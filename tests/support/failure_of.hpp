// The message of the run_failure that f throws, or "(no failure)".
#pragma once

#include <string>

#include "fileformats/failure.hpp"

template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const run_failure& e) {
    return e.what();
  }
  return "(no failure)";
}
