/*
 * Takes the accumulated response sums through to the inverse dielectric matrix on disk, with
 * values small enough to check by hand. The sums are scaled for spin and volume, assembled into a
 * matrix, reported as head lines, inverted in place and written as framed records. Most cases
 * enter this chain at one stage with sums or matrices set directly, so scaling is skipped where it
 * is not under test. Index 1 of the matrix belongs to G = 0, which puts vector i in row and column
 * i + 1. Cases that write files change the working directory of the whole process and restore it
 * afterwards.
 */
#include "screening/dielectric_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"

namespace {

const double pi = 3.141592653589793;
const cplx I(0, 1);

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed size check.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Little-endian bytes of a framed record.
template <typename T>
void append(std::string& s, const T& v) {
  // Copies the object's memory as it stands, so the type of v fixes the field width. That is why
  // lengths and N are passed as std::int32_t explicitly.
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The payload length in bytes stands before and after the data as a 4-byte integer, the layout of
// Fortran sequential unformatted records. A single 4-byte integer therefore takes 12 bytes.
std::string framed(const std::string& data) {
  std::string s;
  append(s, static_cast<std::int32_t>(data.size()));
  s += data;
  append(s, static_cast<std::int32_t>(data.size()));
  return s;
}

// A fresh directory per test, entered for the test's duration.
class InDirectory : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("dielectric_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left under the same test name; the tests
    // count directory entries, so leftovers would break them.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, so that the process never stands in a removed
    // working directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

}  // namespace

TEST(Scaling, FourForOneSpinTwoForTwo) {
  for (int islda : {1, 2}) {
    response_sums s;
    s.reset(2);
    s.chi_head = -0.01;
    s.chi_head_dir1 = 1.0;
    s.chi_head_dir2 = 2.0;
    s.chi_head_dir3 = 3.0;
    s.CHI01Z(2) = cplx(1, 1);
    s.CHI11Z(2, 1) = cplx(0.5, -0.25);
    scale_response(s, islda, 2.0);
    // The factor is f / vol with vol = 2: one spin gives 4 / 2 = 2 and turns -0.01 into -0.02, two
    // spins give 2 / 2 = 1 and leave the sums as they were.
    const double f = islda == 1 ? 4.0 : 2.0;
    EXPECT_DOUBLE_EQ(s.chi_head, -0.01 * f / 2);
    EXPECT_DOUBLE_EQ(s.chi_head_dir3, 3.0 * f / 2);
    EXPECT_EQ(s.CHI01Z(2), cplx(f / 2, f / 2));
    EXPECT_EQ(s.CHI01Z(1), cplx(0, 0));
    EXPECT_EQ(s.CHI11Z(2, 1), cplx(0.5 * f / 2, -0.25 * f / 2));
  }
}

TEST(DielectricMatrix, HeadWingsAndBodyOfOneVector) {
  // vol 2, one spin, |G_1| = 2, partial sums -0.01, (1, 1), (0.5, 0).
  response_sums s;
  s.reset(1);
  s.chi_head = -0.01;
  s.CHI01Z(1) = cplx(1, 1);
  s.CHI11Z(1, 1) = cplx(0.5, 0);
  scale_response(s, 1, 2.0);
  EXPECT_DOUBLE_EQ(s.chi_head, -0.02);
  const double ax[] = {0.0}, ay[] = {2.0}, az[] = {0.0};
  const farray<cplx, 2> E = dielectric_matrix(s, {1, ax, ay, az});
  ASSERT_EQ(E.extent(0), 2);
  // The head is 1 - 4 pi chi_head, here 1 + 4 pi * 0.02. The body below enters with a plus sign
  // instead.
  EXPECT_NEAR(E(1, 1).real(), 1 + 0.08 * pi, 1e-14);
  EXPECT_EQ(E(1, 1).imag(), 0.0);
  // Scaling doubles (1, 1) to (2, 2), and division by |G_1| = 2 brings it back to (1, 1) before
  // the factor 4 pi.
  EXPECT_NEAR(std::abs(E(2, 1) - 4 * pi * cplx(1, 1)), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(E(1, 2) - 4 * pi * cplx(1, -1)), 0.0, 1e-14);
  // The body sum 0.5 becomes 1 after scaling; 4 pi / (2 * 2) makes it pi, and the diagonal adds 1.
  EXPECT_NEAR(std::abs(E(2, 2) - (1 + pi)), 0.0, 1e-14);
}

TEST(DielectricMatrix, WingsConjugateAndBodyScaledByBothLengths) {
  // Values that encode their indices catch a transposed body or wing.
  response_sums s;
  s.reset(3);
  for (int i = 1; i <= 3; ++i) {
    s.CHI01Z(i) = cplx(i, 10.0 * i);
    for (int j = 1; j <= 3; ++j) s.CHI11Z(j, i) = cplx(j, 10.0 * i);
  }
  const double ax[] = {1, 0, 0}, ay[] = {0, 2, 0}, az[] = {0, 0, 4};
  const farray<cplx, 2> E = dielectric_matrix(s, {3, ax, ay, az});
  // Entry 0 is only a filler that lets len be indexed from 1 like the vectors.
  const double len[] = {0, 1, 2, 4};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(E(1 + i, 1), std::conj(E(1, 1 + i)));
    EXPECT_NEAR(std::abs(E(1 + i, 1) - four_pi * cplx(i, 10.0 * i) / len[i]), 0.0, 1e-12);
    for (int j = 1; j <= 3; ++j) {
      // For j = 2, i = 1 this is 4 pi (2, 10) / (2 * 1) = 4 pi (1, 5), expected at E(3, 2).
      // Exchanging j and i would give (1, 20) in the numerator.
      const cplx expected = (i == j ? 1.0 : 0.0) + four_pi * cplx(j, 10.0 * i) / (len[j] * len[i]);
      EXPECT_NEAR(std::abs(E(1 + j, 1 + i) - expected), 0.0, 1e-12) << j << "," << i;
    }
  }
}

TEST(HeadLines, IdentityWhenNothingCounts) {
  response_sums s;
  s.reset(2);
  const double ax[] = {1, 0}, ay[] = {0, 1}, az[] = {0, 0};
  farray<cplx, 2> E = dielectric_matrix(s, {2, ax, ay, az});
  testing::internal::CaptureStdout();
  print_head_lines(E, s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, free_format({"epsilon(1,1)=", cplx(1, 0)}) +
                     free_format({"three directions specified in RPA.input(polar)"}) +
                     free_format({"epsilon_dir1(1,1)=", 1.0}) + free_format({"epsilon_dir2(1,1)=", 1.0}) +
                     free_format({"epsilon_dir3(1,1)=", 1.0}));
  // The expected text above comes from free_format too, so this literal pins the leading blank and
  // the opening bracket of the complex value independently.
  EXPECT_EQ(out.substr(0, 15), " epsilon(1,1)=(");
  invert_dielectric_matrix(E, 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(E(j, i), cplx(i == j ? 1 : 0, 0));
}

TEST(HeadLines, DirectionalValuesFromTheirOwnSums) {
  response_sums s;
  // Without G vectors the matrix is the 1 x 1 head alone, and the vector pointers may be null. The
  // four sums differ, so a value printed under the wrong direction is noticed.
  s.reset(0);
  s.chi_head = 0.25;
  s.chi_head_dir1 = 0.5;
  s.chi_head_dir2 = -1.0;
  s.chi_head_dir3 = 2.0;
  const farray<cplx, 2> E = dielectric_matrix(s, {0, nullptr, nullptr, nullptr});
  testing::internal::CaptureStdout();
  print_head_lines(E, s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            free_format({"epsilon(1,1)=", cplx(1 - four_pi * 0.25, 0)}) +
                free_format({"three directions specified in RPA.input(polar)"}) +
                free_format({"epsilon_dir1(1,1)=", 1 - four_pi * 0.5}) +
                free_format({"epsilon_dir2(1,1)=", 1 + four_pi}) +
                free_format({"epsilon_dir3(1,1)=", 1 - four_pi * 2.0}));
}

TEST(Inversion, InverseOfAGeneralMatrix) {
  const int N = 4;
  farray<cplx, 2> A({N, N});
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) A(j, i) = cplx(std::sin(j + 3.0 * i), std::cos(2.0 * j - i)) + (i == j ? 3.0 : 0.0);
  // The inversion overwrites its argument; A is kept for the product A * B, which must be the
  // identity.
  farray<cplx, 2> B = A;
  invert_dielectric_matrix(B, 1);
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) {
      cplx acc = 0;
      for (int k = 1; k <= N; ++k) acc += A(j, k) * B(k, i);
      EXPECT_NEAR(std::abs(acc - (i == j ? 1.0 : 0.0)), 0.0, 1e-13);
    }
  // numG 0: the single value's reciprocal.
  farray<cplx, 2> one({1, 1});
  one(1, 1) = cplx(12.5, 0);
  invert_dielectric_matrix(one, 1);
  EXPECT_DOUBLE_EQ((cplx(1, 0) / one(1, 1)).real(), 12.5);
}

TEST(Inversion, SingularMatrixStopsWithAMessageOnTheFirstProcess) {
  for (int inode : {1, 2}) {
    // Built anew for each pass, since the factorisation works on the matrix itself. The third
    // pivot is exactly zero, hence info 3 in the message. Both processes throw, but only process 1
    // prints.
    farray<cplx, 2> A({3, 3});
    A(1, 1) = 1.0;
    A(2, 2) = 1.0;  // row and column 3 are zero
    testing::internal::CaptureStdout();
    EXPECT_THROW(invert_dielectric_matrix(A, inode), program_stop);
    const std::string out = testing::internal::GetCapturedStdout();
    if (inode == 1)
      EXPECT_EQ(out, " singular dielectric matrix (zgetrf info 3): OUT.inv_diel_matrix not written, stop\n");
    else
      EXPECT_EQ(out, "");
  }
}

TEST(VectorRecord, ZeroForGZeroThenAtMost4999Vectors) {
  const std::vector<double> none = vector_record(nullptr, 0);
  ASSERT_EQ(none.size(), 5000u);
  for (double v : none) EXPECT_EQ(v, 0.0);

  std::vector<double> ag(5000);
  // Vector i, counted from 1, holds i + 0.5 and belongs in slot i, because slot 0 is taken by G =
  // 0.
  for (int i = 0; i < 5000; ++i) ag[i] = i + 1.5;
  const std::vector<double> full = vector_record(ag.data(), 5000);
  ASSERT_EQ(full.size(), 5000u);
  EXPECT_EQ(full[0], 0.0);
  EXPECT_EQ(full[1], 1.5);
  EXPECT_EQ(full[4999], 4999.5);  // vector 4999; vector 5000 has no place

  const std::vector<double> three = vector_record(ag.data(), 3);
  EXPECT_EQ(three[3], 3.5);
  // The source array goes on with 4.5 here, so a zero shows that the count limits the copy and the
  // rest is padding.
  EXPECT_EQ(three[4], 0.0);
}

TEST_F(InDirectory, FileRecordsByteForByteAndReplacesAnOldFile) {
  {
    std::ofstream old("OUT.inv_diel_matrix", std::ios::binary);
    // The old file is longer than the 120188 bytes of the new one, so writing over it without
    // truncation would leave a tail and fail the size check.
    old << std::string(200000, 'x');
  }
  const int numG = 2, N = 3;
  farray<cplx, 2> E({N, N});
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) E(j, i) = cplx(10 * j + i, -(10 * j + i) - 0.5);
  const double ax[] = {1.25, -2.5}, ay[] = {3.0, 4.0}, az[] = {-0.125, 8.0};
  write_inv_diel_matrix("OUT.inv_diel_matrix", E, {numG, ax, ay, az});

  std::string rec1, expected;
  append(rec1, std::int32_t{N});
  expected = framed(rec1);
  for (const double* ag : {ax, ay, az}) {
    std::string rec;
    append(rec, 0.0);
    for (int i = 0; i < numG; ++i) append(rec, ag[i]);
    // One zero for G = 0, two components and 4997 zeros make 5000 doubles, or 40000 bytes per
    // record.
    for (int i = numG + 1; i < 5000; ++i) append(rec, 0.0);
    expected += framed(rec);
  }
  std::string rec5;
  // The column index i runs outside and the row index j inside, so the matrix is expected column
  // by column.
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) {
      append(rec5, E(j, i).real());
      append(rec5, E(j, i).imag());
    }
  expected += framed(rec5);
  const std::string got = read_file("OUT.inv_diel_matrix");
  ASSERT_EQ(got.size(), 4 + 8 + 3 * (40000 + 8) + 16 * 9 + 8u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from dumping both binary strings into the log.
  EXPECT_TRUE(got == expected);
  // Nothing else is left in the directory.
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(InDirectory, SingleValueWithoutVectors) {
  farray<cplx, 2> E({1, 1});
  E(1, 1) = cplx(0.08, 0);
  write_inv_diel_matrix("OUT.inv_diel_matrix", E, {0, nullptr, nullptr, nullptr});
  const std::string got = read_file("OUT.inv_diel_matrix");
  ASSERT_EQ(got.size(), 12 + 3 * 40008 + 24u);
  std::string zeros(40000, '\0');
  // The first record takes 12 bytes and the next 4 are the length mark of the x record. Each
  // vector record spans 40008 bytes, so the second check lands on z.
  EXPECT_EQ(got.substr(12 + 4, 40000), zeros);
  EXPECT_EQ(got.substr(12 + 2 * 40008 + 4, 40000), zeros);
  double re;
  std::memcpy(&re, got.data() + 12 + 3 * 40008 + 4, 8);
  EXPECT_EQ(re, 0.08);
}

TEST_F(InDirectory, FailedWriteLeavesNoFile) {
  farray<cplx, 2> E({1, 1});
  EXPECT_THROW(write_inv_diel_matrix("missing_dir/OUT.inv_diel_matrix", E, {0, nullptr, nullptr, nullptr}),
               run_failure);
  // The writer must report the unusable path by throwing, without creating the directory or
  // leaving a partial file in the current one.
  EXPECT_FALSE(std::filesystem::exists("missing_dir"));
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 0);
}
