// Momentum sources (moment.matrix, OUT.momentK files) and the full-grid rotation.
#include <gtest/gtest.h>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/momentum_sources.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/failure_of.hpp"

using namespace setup_test;

namespace {

// Band data as interp_init leaves it for the fixture.
band_data fixture_band_data(const small_run& run) {
  band_data bd;
  bd.islda = run.islda;
  bd.nkpt = run.nkpt;
  bd.mx = run.mx;
  bd.mk1 = run.mk1;
  bd.mk2 = run.mk2;
  bd.mk3 = run.mk3;
  bd.num_ext_kpt = 8;
  bd.ext_kpt_indx.resize({2, 8});
  bd.ikpt123_ext.resize({3, 8, run.islda});
  for (int iext = 1; iext <= 8; ++iext) {
    // Row 1 holds the irreducible k-point a grid point comes from, row 2 the symmetry operation,
    // whose sign matters: a negative number also negates the rotated matrices.
    bd.ext_kpt_indx(1, iext) = small_run::ikpt_of(iext);
    bd.ext_kpt_indx(2, iext) = run.isym_of[iext - 1];
    const auto g = small_run::position_of(iext);
    // Both spins get the same grid position, and g counts from 0 while the array counts from 1.
    for (int s = 1; s <= run.islda; ++s)
      for (int d = 1; d <= 3; ++d) bd.ikpt123_ext(d, iext, s) = g[d - 1];
  }
  return bd;
}

// Operations of a cubic cell: identity, (x, y, z) -> (-y, x, z) and its inverse.
geometry cubic_ops() {
  geometry geo;
  geo.nsymm = 3;
  // Each group of three values holds the coefficients of one rotated component. In the second
  // operation 0, -1, 0 gives x' = -y and 1, 0, 0 gives y' = x. With entries of only 0 and 1 or -1
  // the rotated codes stay whole numbers, so the tests can compare them exactly.
  const double r[3][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, -1, 0, 0, 0, 0, 1}};
  for (int i = 0; i < 3; ++i) std::copy(r[i], r[i] + 9, geo.SMATRC.ptr(1, 1, i + 1));
  return geo;
}

// Matrices whose elements encode (component, m, n, k-point, spin).
cplx code(int c, int m, int n, int k, int s) { return cplx(c + 10 * m + 100 * n, k + 10 * s); }

// Fills the irreducible matrices that full_grid_phase takes as input. The codes tell every element
// apart: component 2, m = 1, n = 2, k-point 3, spin 1 is (2 + 10 + 200, 3 + 10) = (212, 13), so a
// swapped index or component shows in the value. The digits stay separate only while component, m
// and k-point are below 10.
void fill_coded(const band_data& bd, momentum_data& mom) {
  farray<cplx, 4>* C[3] = {&mom.CDOT_GKX, &mom.CDOT_GKY, &mom.CDOT_GKZ};
  for (int c = 0; c < 3; ++c) {
    C[c]->resize({bd.mx, bd.mx, bd.nkpt, bd.islda});
    for (int s = 1; s <= bd.islda; ++s)
      for (int k = 1; k <= bd.nkpt; ++k)
        for (int n = 1; n <= bd.mx; ++n)
          for (int m = 1; m <= bd.mx; ++m) (*C[c])(m, n, k, s) = code(c + 1, m, n, k, s);
  }
}

}  // namespace

// ---- sources ---------------------------------------------------------------------------

TEST(SetupMomentumSource, MomentKNamesHoldThreeDigitsAndTheSpin) {
  EXPECT_EQ(momentK_name(7, 1), "OUT.momentK.007.1");
  EXPECT_EQ(momentK_name(123, 2), "OUT.momentK.123.2");
  EXPECT_EQ(momentK_name(40, 1), "OUT.momentK.040.1");
}

TEST(SetupMomentumSource, EachMomentKFileFillsItsOwnKpointAndSpin) {
  temp_dir dir;
  small_run run(2);
  band_data bd = fixture_band_data(run);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 3; ++k) {
      // One file carries the three component matrices of a single k-point and spin, stamped with
      // that k and s, so data taken from another file would not compare equal.
      farray<cplx, 3> M({2, 2, 3});
      for (int c = 1; c <= 3; ++c)
        for (int n = 1; n <= 2; ++n)
          for (int m = 1; m <= 2; ++m) M(m, n, c) = code(c, m, n, k, s);
      gs::write_momentK(momentK_name(k, s), M);
    }
  momentum_data mom;
  testing::internal::CaptureStdout();
  // The second argument picks the source: 1 reads the OUT.momentK files, 0 reads moment.matrix.
  read_momentum_matrices(bd, 1, mom);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " nkpt=           3\n");
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 3; ++k)
      for (int n = 1; n <= 2; ++n)
        for (int m = 1; m <= 2; ++m) {
          EXPECT_EQ(mom.CDOT_GKX(m, n, k, s), code(1, m, n, k, s));
          EXPECT_EQ(mom.CDOT_GKY(m, n, k, s), code(2, m, n, k, s));
          EXPECT_EQ(mom.CDOT_GKZ(m, n, k, s), code(3, m, n, k, s));
        }
}

TEST(SetupMomentumSource, FilesAreOpenedSpinBySpinInKpointOrder) {
  // with spin 1 complete, the first missing file is OUT.momentK.001.2: the
  // stop comes after every file of spin 1 was read
  temp_dir dir;
  small_run run(2);
  band_data bd = fixture_band_data(run);
  farray<cplx, 3> M({2, 2, 3});
  for (int k = 1; k <= 3; ++k) gs::write_momentK(momentK_name(k, 1), M);
  // Spin 2 has its second file but not its first, so a complete spin 1 is not enough for the read
  // to succeed.
  gs::write_momentK(momentK_name(2, 2), M);
  momentum_data mom;
  testing::internal::CaptureStdout();
  EXPECT_THROW(read_momentum_matrices(bd, 1, mom), program_stop);
  // The message prints xxx literally, so the output does not tell which file was missing. The
  // count line comes out before the stop.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " nkpt=           3\n OUT.momentK.xxx does not exist stop\n");
  // Moves the gap: once spin 2 is completed below, k-point 3 of spin 1 is the only file absent.
  fs::remove(momentK_name(3, 1));
  gs::write_momentK(momentK_name(1, 2), M);
  gs::write_momentK(momentK_name(3, 2), M);
  testing::internal::CaptureStdout();
  EXPECT_THROW(read_momentum_matrices(bd, 1, mom), program_stop);  // now spin 1, k-point 3
  testing::internal::GetCapturedStdout();
  // The failed read must not leave a new, empty file under the name it looked for.
  EXPECT_FALSE(fs::exists(momentK_name(3, 1)));
}

TEST(SetupMomentumSource, ShortMomentKRecordIsAFailureNamingTheFile) {
  temp_dir dir;
  small_run run;
  band_data bd = fixture_band_data(run);
  run.write_momentK();
  // Replaces one file of the set just written. The others stay complete, so the failure has to
  // name k-point 2 and not merely the first file read.
  gs::write_momentK(momentK_name(2, 1), farray<cplx, 3>({1, 1, 3}));  // one value per matrix
  momentum_data mom;
  testing::internal::CaptureStdout();
  const std::string what = failure_of([&] { read_momentum_matrices(bd, 1, mom); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(what.find("'OUT.momentK.002.1', record 2"), std::string::npos) << what;
}

TEST(SetupMomentumSource, KpointNumbersBeyondTheNamesAreRefused) {
  temp_dir dir;
  band_data bd;
  // The names have three digits for the k-point, so 999 is the last number that fits and 1000 is
  // the smallest count to refuse.
  bd.nkpt = 1000;
  bd.islda = 1;
  // With no bands the matrices take no space, and no file is written either: the message must be
  // about nkpt, not about a missing file.
  bd.mx = 0;
  momentum_data mom;
  testing::internal::CaptureStdout();
  const std::string what = failure_of([&] { read_momentum_matrices(bd, 1, mom); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(what.find("nkpt = 1000"), std::string::npos) << what;
}

TEST(SetupMomentumSource, MomentMatrixIsReadBackIntoTheArrays) {
  temp_dir dir;
  small_run run(2);
  band_data bd = fixture_band_data(run);
  gs::moment_data d;
  d.nkpt = 3;
  d.islda = 2;
  d.mx = 2;
  // The dimensions are m, n, component, k-point, spin. The reader splits the third one over the
  // three arrays CDOT_GKX, CDOT_GKY and CDOT_GKZ.
  d.M.resize({2, 2, 3, 3, 2});
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 3; ++k)
      for (int c = 1; c <= 3; ++c)
        for (int n = 1; n <= 2; ++n)
          for (int m = 1; m <= 2; ++m) d.M(m, n, c, k, s) = code(c, m, n, k, s);
  gs::write_moment_matrix("moment.matrix", d);
  momentum_data mom;
  testing::internal::CaptureStdout();
  read_momentum_matrices(bd, 0, mom);
  testing::internal::GetCapturedStdout();
  // One sample per component, each at different indices. The first expects (1 + 20 + 100, 3 + 20)
  // = (121, 23).
  EXPECT_EQ(mom.CDOT_GKX(2, 1, 3, 2), code(1, 2, 1, 3, 2));
  EXPECT_EQ(mom.CDOT_GKY(1, 2, 1, 1), code(2, 1, 2, 1, 1));
  EXPECT_EQ(mom.CDOT_GKZ(2, 2, 2, 2), code(3, 2, 2, 2, 2));

  // counts other than those of the band data
  gs::write_moment_matrix("moment.matrix", gs::moment_data{3, 2, 3, farray<cplx, 5>({3, 3, 3, 3, 2})});
  testing::internal::CaptureStdout();
  // Only mx disagrees, 3 in the file against 2 in bd. The failure is tied to record 1, which holds
  // the counts, and lists the file's three numbers before those of the band data.
  const std::string what = failure_of([&] { read_momentum_matrices(bd, 0, mom); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(what.find("'moment.matrix', record 1: nkpt, islda, mx = 3, 2, 3 differ from those of the band data: 3, 2, 2"),
            std::string::npos)
      << what;
}

// ---- full grid -------------------------------------------------------------------------

TEST(SetupFullGrid, RotatesByTheSignedOperationOfEachPoint) {
  small_run run(2);
  const band_data bd = fixture_band_data(run);
  const geometry geo = cubic_ops();
  momentum_data mom;
  fill_coded(bd, mom);
  // Needs the irreducible matrices filled beforehand; it produces the position table and the
  // full-grid arrays whose names end in 2.
  full_grid_phase(bd, geo, mom);
  for (int iext = 1; iext <= 8; ++iext) {
    const auto g = small_run::position_of(iext);
    // The table is the inverse of ikpt123_ext: from a grid position back to the number of the
    // point there.
    EXPECT_EQ(mom.KPT_EXT_TABLE(g[0], g[1], g[2]), iext);
    const int k = small_run::ikpt_of(iext), isym = run.isym_of[iext - 1];
    // The sign of isym is applied to all three components, Z included, while its absolute value
    // chooses the rotation.
    const double sg = isym < 0 ? -1 : 1;
    for (int s = 1; s <= 2; ++s)
      for (int n = 1; n <= 2; ++n)
        for (int m = 1; m <= 2; ++m) {
          const cplx X = code(1, m, n, k, s), Y = code(2, m, n, k, s), Z = code(3, m, n, k, s);
          cplx x2 = X, y2 = Y;  // identity
          // Both assignments belong to the if, joined by the comma. They read the untouched X and
          // Y, so the order of the two does not matter.
          if (std::abs(isym) == 2) x2 = -Y, y2 = X;  // (x, y, z) -> (-y, x, z)
          if (std::abs(isym) == 3) x2 = Y, y2 = -X;  // its inverse
          EXPECT_EQ(mom.CDOT_GKX2(m, n, iext, s), sg * x2) << "iext " << iext;
          EXPECT_EQ(mom.CDOT_GKY2(m, n, iext, s), sg * y2) << "iext " << iext;
          EXPECT_EQ(mom.CDOT_GKZ2(m, n, iext, s), sg * Z) << "iext " << iext;
        }
  }
  // isym -3 gives exactly the negative of isym 3 (point 5 again, with +3)
  band_data bd2 = bd;
  // Only the sign of this entry changes, so the same k-point and rotation are used and the results
  // can differ in sign alone.
  bd2.ext_kpt_indx(2, 5) = 3;
  momentum_data mom2;
  fill_coded(bd2, mom2);
  full_grid_phase(bd2, geo, mom2);
  for (int n = 1; n <= 2; ++n)
    for (int m = 1; m <= 2; ++m) EXPECT_EQ(mom2.CDOT_GKX2(m, n, 5, 1), -mom.CDOT_GKX2(m, n, 5, 1));
}

TEST(SetupFullGrid, LaterPointAtTheSamePositionWinsAndUnnamedPositionsKeepZero) {
  small_run run;
  band_data bd = fixture_band_data(run);
  bd.ikpt123_ext(1, 6, 1) = 1;  // point 6 at (2,1,2) moves onto point 5's (1,1,2)
  momentum_data mom;
  fill_coded(bd, mom);
  full_grid_phase(bd, cubic_ops(), mom);
  // Points are entered in rising order, so point 6 overwrites the 5 stored here.
  EXPECT_EQ(mom.KPT_EXT_TABLE(1, 1, 2), 6);
  // No point names this position any more; 0 cannot be mistaken for a point, since their numbers
  // start at 1.
  EXPECT_EQ(mom.KPT_EXT_TABLE(2, 1, 2), 0);
}

TEST(SetupFullGrid, CountOtherThanTheGridProductPrintsItsMessageAndStops) {
  small_run run;
  band_data bd = fixture_band_data(run);
  // The grid is still 2 * 2 * 2 = 8 points, so 7 breaks the rule that the count equals the
  // product.
  bd.num_ext_kpt = 7;
  momentum_data mom;
  fill_coded(bd, mom);
  testing::internal::CaptureStdout();
  EXPECT_THROW(full_grid_phase(bd, cubic_ops(), mom), program_stop);
  // The expected text goes through free_format, so the spacing of the numbers follows the
  // library's own output rules; the count comes first, then the three grid dimensions.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            free_format({"num_ext_kpt.ne.mk1*mk2*mk3", 7, 2, 2, 2}));
}

TEST(SetupFullGrid, IndicesOutsideTheirRangesAreRefused) {
  struct variant {
    const char* name;
    // Damages one index of otherwise valid band data, so each case reaches the one check it is
    // meant for.
    std::function<void(band_data&)> spoil;
    const char* message;
  };
  // The bad values sit just outside the limits: k-points run from 1 to 3, and |isym| from 1 to 3,
  // so 0, 4 and -4 are the nearest ones refused.
  const variant cases[] = {
      {"ikpt 0", [](band_data& b) { b.ext_kpt_indx(1, 4) = 0; }, "full-grid point 4 names irreducible k-point 0, outside 1..3"},
      {"ikpt 4", [](band_data& b) { b.ext_kpt_indx(1, 2) = 4; }, "full-grid point 2 names irreducible k-point 4"},
      {"isym 0", [](band_data& b) { b.ext_kpt_indx(2, 3) = 0; }, "full-grid point 3 names symmetry operation isym = 0"},
      {"isym -4", [](band_data& b) { b.ext_kpt_indx(2, 8) = -4; }, "isym = -4; |isym| must lie in 1..nsymm = 3"},
      {"no position", [](band_data& b) { b.ikpt123_ext(2, 7, 1) = 0; }, "full-grid point 7 has grid index 0 along axis 2"},
  };
  for (const auto& c : cases) {
    // Fresh band data for each case, so the damage of one does not carry over to the next.
    small_run run;
    band_data bd = fixture_band_data(run);
    c.spoil(bd);
    momentum_data mom;
    fill_coded(bd, mom);
    const std::string what = failure_of([&] { full_grid_phase(bd, cubic_ops(), mom); });
    // The failure names the overlap file as the source of the indices, although here they were set
    // in memory.
    EXPECT_NE(what.find(std::string("'OUT.overlap_uk.2': ")), std::string::npos) << c.name << ": " << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
  }
}
