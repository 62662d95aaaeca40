/*
 * Checks the ways a run is broken off: fail() joins its pieces into the text of a run_failure,
 * stop_run() throws the separate program_stop, and quoted() and real_text() prepare pieces of such
 * texts. On x86-64 the flushing of denormals is checked as well.
 */
#include "fileformats/failure.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <string>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

TEST(Failure, FailCarriesItsMessageAndStopIsSeparate) {
  try {
    fail("'f.txt', line 3: bad");
    FAIL() << "fail() returned";
  } catch (const run_failure& e) {
    EXPECT_STREQ(e.what(), "'f.txt', line 3: bad");
  }
  EXPECT_THROW(stop_run(), program_stop);
}

TEST(Failure, QuotedIsOursAlsoWhereStdQuotedIsVisible) {
  std::string name = "a b";  // non-const: the case where std::quoted would be the better match
  const std::string msg = "cannot open " + quoted(name);
  EXPECT_EQ(msg, "cannot open 'a b'");
}

#if defined(__x86_64__)
TEST(Failure, FlushToZeroTreatsDenormalsAsZero) {
  // The mode sits in a control register of the thread, so it is put back before the checks; left
  // set, it would change later tests.
  const unsigned saved = _mm_getcsr();
  set_flush_to_zero();
  volatile double tiny = 1e-310;  // denormal input: read as zero
  volatile double small = 1e-300;
  volatile double one = 1.0;
  const double from_denormal = tiny * one;
  // The exact product, 1e-310, lies below the smallest normal double, about 2.2e-308.
  const double to_denormal = small * 1e-10;  // denormal result: flushed to zero
  _mm_setcsr(saved);
  EXPECT_EQ(from_denormal, 0.0);
  EXPECT_EQ(to_denormal, 0.0);
}
#endif

TEST(Failure, MessagesAreBuiltFromTheirPieces) {
  try {
    fail(quoted("OUT.EIGEN"), ", record ", 3, ": ", std::size_t{12}, " bytes, expected ", -4L, "; ", real_text(0.1));
    FAIL() << "no failure";
  } catch (const run_failure& e) {
    EXPECT_STREQ(e.what(), "'OUT.EIGEN', record 3: 12 bytes, expected -4; 0.1");
  }
  EXPECT_EQ(real_text(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(real_text(2.5e-300), "2.5e-300");
}
