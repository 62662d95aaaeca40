/*
 * Turns failures into exceptions that unwind to a catcher, with standard output flushed before a
 * stop, and formats names and reals for their messages.
 */
#include "fileformats/failure.hpp"

#include <cstdio>
#include <cstdlib>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

void fail(const std::string& what) { throw run_failure(what); }

void stop_run() {
  std::fflush(stdout);
  throw program_stop();
}

void stop_run(const std::string& detail) {
  std::fflush(stdout);
  throw program_stop(detail);
}

void set_flush_to_zero() {
#if defined(__SSE__) || defined(__x86_64__)
  // bit 15: flush to zero, bit 6: denormals are zero
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string real_text(double v) {
  char buf[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    // 0.25 gives "0.2" at one digit, then "0.25" matches at two; NaN equals nothing, so v != v
    // ends its loop at once.
    if (std::strtod(buf, nullptr) == v || v != v) break;
  }
  return buf;
}
