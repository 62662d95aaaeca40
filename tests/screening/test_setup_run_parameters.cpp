// RPA.input and the energy-grid line.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fileformats/failure.hpp"
#include "screening/run_parameters.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/failure_of.hpp"

using namespace setup_test;

namespace {

// Binary mode keeps the line ends exactly as written. The stream is a temporary that closes at the
// end of the statement, so the file is complete before a reader opens it.
void write_file(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

const char* const sample =
    "0  this text is ignored\n"
    "0.5, -1.25\n"
    "2 3 4\n"
    "0.01 2.5\n"
    "7.0\n"
    "'symm.in' atom.config\n"
    "1 0 0 0 0 0\n"
    "0.6 0.8 0 0 0 0\n"
    "0 0 0 0 0.8 -0.6\n";

}  // namespace

TEST(SetupRunParameters, ReadsTheNineLines) {
  temp_dir dir;
  write_file("RPA.input", sample);
  const run_parameters p = read_rpa_input();
  EXPECT_EQ(p.iflag_moment, 0);
  EXPECT_EQ(p.E_width, 0.5);
  EXPECT_EQ(p.E_fermi, -1.25);
  EXPECT_EQ(p.n_sub1, 2);
  EXPECT_EQ(p.n_sub2, 3);
  EXPECT_EQ(p.n_sub3, 4);
  EXPECT_EQ(p.E_margin, 0.01);
  EXPECT_EQ(p.EcutG, 2.5);
  EXPECT_EQ(p.FILE_SYMM, "symm.in");
  EXPECT_EQ(p.FILE_XATOM, "atom.config");
  // The first index is the vector, the second the component; each component takes two numbers of
  // the line, real part then imaginary part.
  EXPECT_EQ(p.polar[0][0], cplx(1, 0));
  // every component passes through single precision
  EXPECT_EQ(p.polar[1][0], cplx(0.60000002384185791, 0.80000001192092896));
  EXPECT_EQ(p.polar[1][1], cplx(0, 0));
  // Third vector, third component: the fifth and sixth numbers of the last line, 0.8 and -0.6.
  EXPECT_EQ(p.polar[2][2].real(), 0.80000001192092896);
  EXPECT_EQ(p.polar[2][2].imag(), -0.60000002384185791);
}

TEST(SetupRunParameters, EMarginIsRaisedToTheSinglePrecisionFloor) {
  // The floor is 1e-4 rounded to single precision, slightly below the double 1e-4. That is why the
  // input 1e-4 lies above it and comes back unchanged, while 0 and -3 are raised.
  const std::pair<const char*, double> cases[] = {
      {"0", 9.999999747378752e-05}, {"-3", 9.999999747378752e-05}, {"1e-4", 1e-4}, {"0.01", 0.01}};
  for (const auto& [text, expected] : cases) {
    temp_dir dir;
    write_file("RPA.input", std::string("0\n0 0\n1 1 1\n") + text + " 1\n0\na b\n1 0 0 0 0 0\n0 0 1 0 0 0\n0 0 0 0 1 0\n");
    EXPECT_EQ(read_rpa_input().E_margin, expected) << text;
  }
}

TEST(SetupRunParameters, FirstLineTakesOneValueAndFileNamesTakeFiftyCharacters) {
  temp_dir dir;
  const std::string long_name(50, 'x');
  // The 7 and 8 on the first line must be skipped, not taken as the values of E_width and E_fermi.
  // The second file name is exactly at the limit of 50 characters.
  write_file("RPA.input", "1 7 8\n0 0\n1 1 1\n0 1\n0\n'dir/symm ops  ' " + long_name +
                              "\n1 0 0 0 0 0\n0 0 1 0 0 0\n0 0 0 0 1 0\n");
  const run_parameters p = read_rpa_input();
  EXPECT_EQ(p.iflag_moment, 1);
  EXPECT_EQ(p.FILE_SYMM, "dir/symm ops");  // quoted: the slash and the inner blank stay, trailing blanks go
  EXPECT_EQ(p.FILE_XATOM, std::string(50, 'x'));
}

// A name longer than 50 characters is refused, not cut to the name of what
// may be another file; blanks after a quoted name are no part of it.
TEST(SetupRunParameters, FileNamesLongerThanFiftyCharactersAreRefused) {
  const std::string fifty(50, 'x');
  // The first case has four blanks inside the quotes, 54 characters in all, and still passes
  // because trailing blanks go before the length is counted. In the last case the directory counts
  // too: 4 + 50 = 54.
  const struct {
    std::string line6, refusal;  // refusal "": read, the names as written
  } cases[] = {
      {"'" + fifty + "    ' '" + fifty + "'", ""},
      {"'" + fifty + "y' atom.config",
       "'RPA.input', line 6: the symmetry-operation file name '" + fifty +
           "y' has 51 characters; a file name in RPA.input takes at most 50"},
      {"symm.input 'dir/" + fifty + "'",
       "'RPA.input', line 6: the atom configuration file name 'dir/" + fifty + "' has 54 characters"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file("RPA.input", "0\n0 0\n1 1 1\n0 1\n0\n" + c.line6 + "\n1 0 0 0 0 0\n0 0 1 0 0 0\n0 0 0 0 1 0\n");
    // The size checks inside run only when the read succeeds; a refusal leaves the lambda before
    // reaching them.
    const std::string msg = failure_of([] {
      const run_parameters p = read_rpa_input();
      EXPECT_EQ(p.FILE_SYMM.size(), 50u);
      EXPECT_EQ(p.FILE_XATOM.size(), 50u);
    });
    // failure_of returns the text (no failure) when nothing was thrown. The other branch compares
    // only the start of the message, so a refusal in the table may be cut short.
    if (c.refusal.empty())
      EXPECT_EQ(msg, "(no failure)") << c.line6;
    else
      EXPECT_EQ(msg.rfind(c.refusal, 0), 0u) << msg;
  }
}

// A polarisation vector counts by its direction: any other length is divided
// by the norm sqrt(sum |c|^2) of its single-precision components (here
// computed apart, in long double), while a vector of unit length within that
// rounding is taken as written. A zero vector has no direction: refused.
TEST(SetupRunParameters, PolarisationVectorsAreUnitVectors) {
  const struct {
    const char* line;
    bool as_written;  // the single-precision values themselves
  } cases[] = {
      {"2 0 0 0 0 0", false},
      {"1 0 1 0 1 0", false},                       // (111)
      {"1 1 1 1 0 0", false},                       // (1 + i, 1 + i, 0) / 2
      {"0 0 3e38 -3e38 0 3e38", false},             // squares beyond single precision
      {"1e-30 0 0 0 0 0", false},
      {"0.707107 0 0.707107 0 0 0", false},         // 6 digits of 1/sqrt 2: 3.5e-7 short
      {"0.70710678 0 0 0.70710678 0 0", true},      // 8 digits
      {"0.5773503 0 0.5773503 0 0.5773503 0", true},  // 7 digits of 1/sqrt 3 happen to do
      {"0 0.6 0 0 0.8 0", true},
      {"0 0 0 0 -1 0", true},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    // The case goes in as the second vector, between two unit vectors that need no scaling.
    write_file("RPA.input", std::string("0\n0 0\n1 1 1\n0 1\n0\na b\n1 0 0 0 0 0\n") + c.line +
                                "\n0 0 0 0 1 0\n");
    const run_parameters p = read_rpa_input();
    double a[6];
    std::istringstream(c.line) >> a[0] >> a[1] >> a[2] >> a[3] >> a[4] >> a[5];
    long double sum = 0;
    // Rounds to single precision first, as the reader does, then sums in a wider type: the square
    // of 3e38 is 9e76, far beyond the single-precision range, and that of 1e-30 would vanish
    // there.
    for (double& x : a) {
      x = static_cast<float>(x);
      sum += static_cast<long double>(x) * x;
    }
    const long double norm = c.as_written ? 1.0L : std::sqrt(sum);
    long double length = 0;  // sum |c|^2 of the vector read
    for (int k = 0; k < 3; ++k) {
      // Component k uses numbers 2k and 2k + 1 of the line, so k = 1 takes the third and fourth.
      const cplx want(static_cast<double>(a[2 * k] / norm), static_cast<double>(a[2 * k + 1] / norm));
      if (c.as_written) {
        // Exact comparison: a vector already of unit length must not be divided at all, since even
        // a norm very close to 1 could change the last bits.
        EXPECT_EQ(p.polar[1][k], want) << c.line << ", component " << k + 1;
      } else {
        // The norm here comes from long double arithmetic, so the quotient may differ from the
        // reader's in the last bits; this comparison allows 4 units in the last place.
        EXPECT_DOUBLE_EQ(p.polar[1][k].real(), want.real()) << c.line << ", component " << k + 1;
        EXPECT_DOUBLE_EQ(p.polar[1][k].imag(), want.imag()) << c.line << ", component " << k + 1;
      }
      length += std::norm(p.polar[1][k]);
    }
    // A vector taken as written keeps its single-precision error, hence the wider tolerance, just
    // above 2^-23 = 1.19e-7. A divided one is accurate to double precision.
    EXPECT_NEAR(std::sqrt(static_cast<double>(length)), 1.0, c.as_written ? 1.2e-7 : 1e-15) << c.line;
    // Scaling the second vector must leave the first alone.
    EXPECT_EQ(p.polar[0][0], cplx(1, 0));
  }

  const struct {
    int line;
    std::string text, refusal;
  } zero[] = {
      {7, "0 0 0 0 0 0", "'RPA.input', line 7: polarisation vector 1 is zero (in single precision); it gives the "
                         "direction of epsilon_dir1, so at least one of its six values must be nonzero"},
      {9, "0 -0 1e-50 0 0 0", "'RPA.input', line 9: polarisation vector 3 is zero"},  // 1e-50 is 0 in single
  };
  for (const auto& z : zero) {
    temp_dir dir;
    std::string lines[3] = {"1 0 0 0 0 0", "0 0 1 0 0 0", "0 0 0 0 1 0"};
    lines[z.line - 7] = z.text;
    write_file("RPA.input", "0\n0 0\n1 1 1\n0 1\n0\na b\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    const std::string msg = failure_of([] { read_rpa_input(); });
    EXPECT_EQ(msg.rfind(z.refusal, 0), 0u) << msg;
  }
}

TEST(SetupRunParameters, MissingFilePrintsItsMessageAndStops) {
  temp_dir dir;
  testing::internal::CaptureStdout();
  EXPECT_THROW(read_rpa_input(), program_stop);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " The RPA.input file not found, stop\n");
  // Looking for the file must not create it.
  EXPECT_FALSE(fs::exists("RPA.input"));
}

TEST(SetupRunParameters, MomentumSourceOtherThanZeroOrOneIsRefused) {
  for (const char* flag : {"2", "-1"}) {
    temp_dir dir;
    // Skips the leading 0 of the sample and puts the flag in its place; the remaining lines stay
    // valid.
    write_file("RPA.input", std::string(flag) + (sample + 1));
    try {
      read_rpa_input();
      // Reached only if the value was accepted, which would otherwise end the test without any
      // check.
      ADD_FAILURE() << flag << " accepted";
    } catch (const run_failure& e) {
      EXPECT_NE(std::string(e.what()).find("'RPA.input', line 1: iflag_moment = " + std::string(flag)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(SetupRunParameters, ShortFileIsAFailureNamingIt) {
  temp_dir dir;
  // Stops after three of the nine lines, so the reader runs out of input at the fourth.
  write_file("RPA.input", "0\n0 0\n1 1 1\n");
  try {
    read_rpa_input();
    ADD_FAILURE();
  } catch (const run_failure& e) {
    EXPECT_NE(std::string(e.what()).find("'RPA.input'"), std::string::npos) << e.what();
  }
}

TEST(SetupRunParameters, EnergyGridLine) {
  struct variant {
    double E_width, Emin, Emax;
    int nb;
    double dE;
  };
  // The levels below span 20 - (-10) = 30. With zero width the grid ends lie 4 below zero and 4
  // above that span; a width of 0.5 moves each end out by 2 more. The step divides the range into
  // 2000 parts: 42 / 2000 = 0.021 and 38 / 2000 = 0.019.
  const variant cases[] = {{0.5, -6.0, 36.0, 47, 0.021}, {0.0, -4.0, 34.0, 0, 0.019}};
  for (const auto& c : cases) {
    band_data bd;
    bd.islda = 2;
    bd.nkpt = 1;
    bd.mx = 2;
    // The dimensions are band, k-point, spin.
    bd.e_st.resize({2, 1, 2});
    bd.e_st(1, 1, 1) = 3.0;
    // The highest level is in spin 1 and the lowest in spin 2. Taken alone, the spins span only 17
    // and 10, so a search within one spin would give a different Emax.
    bd.e_st(2, 1, 1) = 20.0;
    bd.e_st(1, 1, 2) = -10.0;  // the extremes may lie in either spin
    bd.e_st(2, 1, 2) = 0.0;
    const energy_grid g = make_energy_grid(bd, c.E_width);
    EXPECT_EQ(g.Emin, c.Emin);
    EXPECT_EQ(g.Emax, c.Emax);
    EXPECT_EQ(g.nb, c.nb);
    // The step is a quotient without an exact binary form, so it is compared with a few units of
    // rounding allowed, unlike the limits and nb.
    EXPECT_DOUBLE_EQ(g.dE, c.dE);
  }
}
