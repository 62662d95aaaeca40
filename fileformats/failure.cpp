#include "fileformats/failure.hpp"

#include <cstdio>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

void fail(const std::string& what) { throw run_failure(what); }

void stop_run() {
  std::fflush(stdout);
  throw program_stop();
}

void set_flush_to_zero() {
#if defined(__SSE__) || defined(__x86_64__)
  // bit 15: flush to zero, bit 6: denormals are zero
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }
