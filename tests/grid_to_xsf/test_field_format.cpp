#include "grid_to_xsf/field_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "fileformats/failure.hpp"
#include "grid_fixtures.hpp"
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

struct field_case {
  double x;
  const char* f12_6;
  const char* f18_10;
  const char* e13_5;
};

const double inf = std::numeric_limits<double>::infinity();

// Expected fields as gfortran writes them with F12.6, F18.10 and E13.5.
const field_case field_cases[] = {
    {0.0, "    0.000000", "      0.0000000000", "  0.00000E+00"},
    {-0.0, "   -0.000000", "     -0.0000000000", " -0.00000E+00"},
    {1.0, "    1.000000", "      1.0000000000", "  0.10000E+01"},
    {-0.5, "   -0.500000", "     -0.5000000000", " -0.50000E+00"},
    {-1e-7, "   -0.000000", "     -0.0000001000", " -0.10000E-06"},
    {5e-7, "    0.000000", "      0.0000005000", "  0.50000E-06"},  // just below the tie in binary
    {2.5e-6, "    0.000003", "      0.0000025000", "  0.25000E-05"},  // just above it
    {0.0078125, "    0.007812", "      0.0078125000", "  0.78125E-02"},  // exact ties go to even
    {0.0234375, "    0.023438", "      0.0234375000", "  0.23438E-01"},
    {-0.0078125, "   -0.007812", "     -0.0078125000", " -0.78125E-02"},
    {0.00048828125, "    0.000488", "      0.0004882812", "  0.48828E-03"},
    {0.1234565, "    0.123456", "      0.1234565000", "  0.12346E+00"},
    {99999.9999994, "99999.999999", "  99999.9999994000", "  0.10000E+06"},
    {99999.9999996, "************", "  99999.9999996000", "  0.10000E+06"},  // rounds to 100000
    {-9999.9999994, "-9999.999999", "  -9999.9999994000", " -0.10000E+05"},
    {-9999.9999996, "************", "  -9999.9999996000", " -0.10000E+05"},
    {100000.0, "************", " 100000.0000000000", "  0.10000E+06"},
    {123.456789, "  123.456789", "    123.4567890000", "  0.12346E+03"},
    {1e22, "************", "******************", "  0.10000E+23"},
    {1e100, "************", "******************", "  0.10000+101"},
    {1e-100, "    0.000000", "      0.0000000000", "  0.10000E-99"},
    {-5.43, "   -5.430000", "     -5.4300000000", " -0.54300E+01"},
    {9.999995, "    9.999995", "      9.9999950000", "  0.10000E+02"},
    {inf, "    Infinity", "          Infinity", "     Infinity"},
    {-inf, "   -Infinity", "         -Infinity", "    -Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "         NaN", "               NaN", "          NaN"},
};

}  // namespace

TEST(field_format, FixedAndExponentFieldsAsFortranWritesThem) {
  for (const auto& c : field_cases) {
    char buf[13] = {};
    put_data_field(buf, c.x);
    if (c.f12_6[0] == ' ') {
      EXPECT_EQ(std::string(buf, 12), c.f12_6) << c.x;  // the others: the next test
    }
    EXPECT_EQ(fixed_field(c.x, 12, 6), c.f12_6) << c.x;
    EXPECT_EQ(fixed_field(c.x, 18, 10), c.f18_10) << c.x;
    EXPECT_EQ(exponent_field(c.x, 13, 5), c.e13_5) << c.x;
  }
}

// A data value whose F12.6 field would fill all 12 columns (or overflow them)
// would run into the value before it; it takes the exponent form instead,
// behind a blank, with six significant digits.
TEST(field_format, DataValuesKeepABlankBeforeThem) {
  const struct {
    double x;
    const char* field;
  } cases[] = {
      {9999.9999994, " 9999.999999"},   // the largest fixed field with a blank
      {9999.9999996, "  1.00000E04"},   // rounds to 10000.000000
      {10000.0, "  1.00000E04"},
      {12345.678901, "  1.23457E04"},
      {99999.9999994, "  1.00000E05"},
      {2e5, "  2.00000E05"},
      {-999.9999994, " -999.999999"},   // the smallest
      {-999.9999996, " -1.00000E03"},   // rounds to -1000.000000
      {-1000.0, " -1.00000E03"},
      {-9999.9999994, " -1.00000E04"},
      {-2e5, " -2.00000E05"},
      {-1.23456789e99, " -1.23457E99"},
      {1e100, " 1.00000E100"},
      {std::numeric_limits<double>::max(), " 1.79769E308"},
      {-1e100, " -1.0000E100"},         // the one form that keeps five digits
      {std::numeric_limits<double>::lowest(), " -1.7977E308"},
      {inf, "    Infinity"},
      {-inf, "   -Infinity"},
  };
  for (const auto& c : cases) {
    char buf[12];
    put_data_field(buf, c.x);
    EXPECT_EQ(std::string(buf, 12), c.field) << c.x;
  }
}

// The header fields of the XSF file: the Fortran field where it leaves a
// blank before the value and keeps its exponent letter, else the exponent
// form behind a blank (ten significant digits in 18 columns, five in 13).
TEST(field_format, ReadableHeaderFieldsAtTheEdges) {
  const struct {
    double x;
    const char* f18_10;  // readable_fixed_field(x, 18, 10, 10)
    const char* e13_5;   // readable_exponent_field(x, 13, 5)
  } cases[] = {
      // F18.10: six integer digits fit, a minus sign and five
      {999999.9999999999, " 999999.9999999999", "  0.10000E+07"},   // the largest that fits
      {1e6, "    1.000000000E06", "  0.10000E+07"},                    // 18 columns, no blank: the smallest that does not
      {1234567.0123, "    1.234567012E06", "  0.12346E+07"},
      {-99999.99999999994, " -99999.9999999999", " -0.10000E+06"},  // the smallest negative that fits
      {-99999.99999999996, "   -1.000000000E05", " -0.10000E+06"},  // rounds to -100000.0000000000
      {1e9, "    1.000000000E09", "  0.10000E+10"},                    // the lattice that gave asterisks
      {-2.5e22, "   -2.500000000E22", " -0.25000E+23"},
      // E13.5: two exponent digits fit; with three Fortran drops the E
      {9.99994e98, "    9.999940000E98", "  0.99999E+99"},               // the largest that fits
      {9.99996e98, "    9.999960000E98", "    1.0000E99"},                 // rounds to 0.10000E+100
      {1e300, "   1.000000000E300", "   1.0000E300"},
      {-1e300, "  -1.000000000E300", "  -1.0000E300"},
      {std::numeric_limits<double>::max(), "   1.797693135E308", "   1.7977E308"},
      {std::numeric_limits<double>::lowest(), "  -1.797693135E308", "  -1.7977E308"},
      {1e-100, "      0.0000000000", "  0.10000E-99"},                   // the smallest that fits
      {9.99994e-101, "      0.0000000000", "  9.9999E-101"},
      {-1e-300, "     -0.0000000000", " -1.0000E-300"},
      {std::numeric_limits<double>::min(), "      0.0000000000", "  2.2251E-308"},
      // subnormal (the process of this test computes with them)
      {1e-310, "      0.0000000000", "  1.0000E-310"},
      {-std::numeric_limits<double>::denorm_min(), "     -0.0000000000", " -4.9407E-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readable_fixed_field(c.x, 18, 10, 10), c.f18_10) << c.x;
    EXPECT_EQ(readable_exponent_field(c.x, 13, 5), c.e13_5) << c.x;
  }
}

// Values of every magnitude, and next to the edges of the fields: a readable
// field is the Fortran field wherever that has a blank before the value and
// an exponent letter, and otherwise reads back to its significant digits.
TEST(field_format, ReadableFieldsKeepEveryFieldThatFits) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> expo(-323, 308);
  std::vector<double> values;
  for (int n = 0; n < 60000; ++n) values.push_back(mant(rng) * std::pow(10.0, expo(rng)) * (n % 2 ? -1 : 1));
  // 100 neighbours on either side of the values where a field rounds up to one more digit
  for (const double edge : {999999.99999999995, -99999.99999999995, 99999.9999995, 9999.9999995, -999.9999995,
                            9.999995e98, -9.999995e98, 9.999995e-101, -9.999995e-101}) {
    double up = edge, down = edge;
    for (int k = 0; k < 100; ++k) {
      values.push_back(up = std::nextafter(up, 2 * up));
      values.push_back(down = std::nextafter(down, 0.0));
    }
  }
  const struct {
    int w, d, digits;
    bool fixed;
  } fields[] = {{18, 10, 10, true}, {12, 6, 6, true}, {13, 5, 5, false}};
  char data[12];
  for (const double x : values) {
    if (!std::isfinite(x)) continue;
    for (const auto& f : fields) {
      const std::string fortran = f.fixed ? fixed_field(x, f.w, f.d) : exponent_field(x, f.w, f.d);
      const std::string mine = f.fixed ? readable_fixed_field(x, f.w, f.d, f.digits) : readable_exponent_field(x, f.w, f.d);
      ASSERT_EQ(mine.size(), static_cast<std::size_t>(f.w)) << mine;
      if (fortran[0] == ' ' && (f.fixed || fortran.find('E') != std::string::npos)) {
        ASSERT_EQ(mine, fortran) << std::hexfloat << x;
      } else {
        ASSERT_EQ(mine[0], ' ') << mine;
        ASSERT_NE(mine.find('E'), std::string::npos) << mine;
        // `digits` significant digits, one fewer where that alone leaves the blank
        const auto digits = std::count_if(mine.begin(), mine.begin() + static_cast<long>(mine.find('E')),
                                          [](char ch) { return ch >= '0' && ch <= '9'; });
        ASSERT_GE(digits, f.digits - 1) << mine;
        ASSERT_LE(std::fabs(std::strtod(mine.c_str(), nullptr) - x),
                  0.5 * std::pow(10.0, 1 - static_cast<double>(digits)) * std::fabs(x))
            << mine << " " << x;
      }
      if (f.w == 12) {  // the data field is the same, faster
        put_data_field(data, x);
        ASSERT_EQ(std::string(data, 12), mine) << std::hexfloat << x;
      }
    }
  }
}

#if defined(__x86_64__)
// gridxsf computes with subnormal operands taken as zero; its fields write a
// subnormal value as zero then, in the form of a zero.
TEST(field_format, SubnormalValuesUnderFlushToZeroAreZeros) {
  const unsigned saved = _mm_getcsr();
  set_flush_to_zero();
  const double tiny = 1e-310;
  const std::string f18 = readable_fixed_field(-tiny, 18, 10, 10), e13 = readable_exponent_field(tiny, 13, 5),
                    e13_neg = readable_exponent_field(-tiny, 13, 5);
  char data[12];
  put_data_field(data, tiny);
  _mm_setcsr(saved);
  EXPECT_EQ(f18, "     -0.0000000000");
  EXPECT_EQ(e13, "  0.00000E+00");
  EXPECT_EQ(e13_neg, " -0.00000E+00");
  EXPECT_EQ(std::string(data, 12), "    0.000000");
}
#endif

TEST(field_format, FieldsOneColumnShortDropTheLeadingZero) {
  EXPECT_EQ(fixed_field(-0.5, 8, 6), "-.500000");
  EXPECT_EQ(fixed_field(0.5, 7, 6), ".500000");
  EXPECT_EQ(fixed_field(-1.5, 8, 6), "********");
  EXPECT_EQ(exponent_field(-1.0, 11, 5), "-.10000E+01");
  EXPECT_EQ(exponent_field(-1.0, 10, 5), "**********");
}

TEST(field_format, IntegerFields) {
  EXPECT_EQ(integer_field(14, 3), " 14");
  EXPECT_EQ(integer_field(-99, 3), "-99");
  EXPECT_EQ(integer_field(1000, 3), "***");
  EXPECT_EQ(integer_field(-1234, 5), "-1234");
  EXPECT_EQ(integer_field(100001, 5), "*****");
}

// The fast data path must give the same text as the general one wherever
// that leaves a blank before the value, in particular next to rounding ties
// and the edges of the field; elsewhere a blank and the value to six digits.
TEST(field_format, FastDataFieldAgreesWithGeneralField) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-12, 6);
  std::uniform_int_distribution<long> ties(0, 20000000000L);
  char buf[12];
  for (int n = 0; n < 400000; ++n) {
    double x;
    switch (n % 4) {
      case 0: x = mant(rng) * std::pow(10.0, expo(rng)); break;
      case 1: x = (static_cast<double>(ties(rng)) + 0.5) / 1e6 * (n % 8 == 1 ? -1 : 1); break;  // near ties
      case 2: x = std::ldexp(static_cast<double>(ties(rng) % 4096), -12 - n % 9); break;      // exact ties
      default: x = std::nextafter(static_cast<double>(ties(rng) % 100000), n % 8 == 3 ? 0.0 : 1e6) + 0.5e-6 * (n % 3 - 1);
    }
    put_data_field(buf, x);
    const std::string field(buf, 12), fixed = fixed_field(x, 12, 6);
    if (fixed[0] == ' ') {
      ASSERT_EQ(field, fixed) << std::hexfloat << x;
    } else {
      ASSERT_EQ(field[0], ' ') << field;
      ASSERT_LE(std::fabs(std::strtod(field.c_str(), nullptr) - x), 5e-6 * std::fabs(x)) << field;
    }
  }
}

// gfortran as an independent formatter: random values of every magnitude the
// data grid sees, and exact ties, written by both.
using field_format_vs_gfortran = scratch_test;

TEST_F(field_format_vs_gfortran, DataAndHeaderFieldsMatch) {
  if (std::system("command -v gfortran >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gfortran is not installed; the Fortran reference check needs it";
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-8, 5);
  std::vector<double> values;
  for (int n = 0; n < 60000; ++n) values.push_back(mant(rng) * std::pow(10.0, expo(rng)));
  for (int k = 0; k < 4096; ++k) values.push_back(std::ldexp(k, -12));
  {
    record_writer w(path("values.bin"));
    w.write(static_cast<std::int32_t>(values.size()));
    w.write(std::span<const double>(values));
    w.close();
  }
  write_text("ref.f90", R"(
program ref
  implicit none
  integer :: n
  real(8), allocatable :: v(:)
  open(10, file='values.bin', form='unformatted', access='sequential', status='old')
  read(10) n
  allocate(v(n))
  read(10) v
  open(11, file='ref.txt')
  write(11, '(6F12.6)') v
  write(11, '(3F18.10)') v
  write(11, '(3(1X,E13.5,1X))') v
end program
)");
  ASSERT_EQ(sh("gfortran -O2 -o ref ref.f90 && ./ref"), 0);

  // Data fields: as gfortran's where that has a blank before the value
  // (values of 10000 and more, or -1000 and less, take the exponent form).
  std::string mine;
  const std::size_t n = values.size();
  const std::string ref = read_all(path("ref.txt"));
  std::size_t exponent_forms = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char b[12];
    put_data_field(b, values[i]);
    const std::string theirs = ref.substr(i / 6 * 73 + i % 6 * 12, 12);
    if (theirs[0] == ' ') {
      mine.append(b, 12);
    } else {
      ++exponent_forms;
      EXPECT_EQ(b[0], ' ') << values[i];
      EXPECT_LE(std::fabs(std::strtod(std::string(b, 12).c_str(), nullptr) - values[i]), 5e-6 * std::fabs(values[i]));
      mine += theirs;
    }
    if ((i + 1) % 6 == 0 || i + 1 == n) mine += '\n';
  }
  EXPECT_GT(exponent_forms, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    mine += fixed_field(values[i], 18, 10);
    if ((i + 1) % 3 == 0 || i + 1 == n) mine += '\n';
  }
  // the blank after the last field of a line is not written
  for (std::size_t i = 0; i < n; ++i) {
    mine += " " + exponent_field(values[i], 13, 5);
    mine += ((i + 1) % 3 == 0 || i + 1 == n) ? "\n" : " ";
  }
  std::istringstream a(ref), b(mine);
  std::string la, lb;
  long line = 0;
  while (std::getline(a, la) && std::getline(b, lb)) {
    ++line;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  EXPECT_EQ(ref.size(), mine.size());
}
