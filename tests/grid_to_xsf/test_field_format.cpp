#include "grid_to_xsf/field_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "grid_fixtures.hpp"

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
