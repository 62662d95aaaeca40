// Loading of the coarse-grid band data from OUT.EIGEN and OUT.overlap_uk.2.
#include <gtest/gtest.h>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/band_data.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/failure_of.hpp"

using namespace setup_test;

namespace {

// Checks the loading of the band tables against files written on the spot. Each test enters a
// fresh temp_dir, changes a small_run in memory, writes it out and calls load(), which reads
// OUT.EIGEN and OUT.overlap_uk.2 from the working directory. That order matters: the temp_dir must
// exist before anything is written, and a change made after write_band_data() would not reach the
// files. Valid data is compared table by table with the formulas of the fixture, bad data by the
// text printed or by the failure message.
band_data load() {
  band_data bd;
  interp_init(bd);
  return bd;
}

}  // namespace

TEST(SetupBandData, FillsEveryTableAtItsOwnIndicesForEachSpin) {
  temp_dir dir;
  small_run run(2);
  run.write_band_data();
  testing::internal::CaptureStdout();
  const band_data bd = load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no "Large err": kext matches every point

  EXPECT_EQ(bd.islda, 2);
  EXPECT_EQ(bd.nkpt, 3);
  EXPECT_EQ(bd.mx, 2);
  EXPECT_EQ(bd.num_ext_kpt, 8);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 3; ++k)
      for (int m = 1; m <= 2; ++m) EXPECT_EQ(bd.e_st(m, k, s), run.eigen.e_st(m, k, s));
  // no spin index: the values of the second spin remain
  EXPECT_EQ(bd.weighkpt_2[1], 0.2 + 2);
  // Index 2 counts from 0 and is k-point 3: 10 * 3 + 2 = 32 for spin 2, where spin 1 would have
  // left 31.
  EXPECT_EQ(bd.aky_2[2], 32);
  // largest energy 10.5 eV (band 2, k-point 3, spin 2)
  EXPECT_EQ(bd.e_max, 15.5);

  // records came in reverse order of iext and of slot
  for (int iext = 1; iext <= 8; ++iext) {
    EXPECT_EQ(bd.ext_kpt_indx(1, iext), small_run::ikpt_of(iext));
    EXPECT_EQ(bd.ext_kpt_indx(2, iext), run.isym_of[iext - 1]);
    // For example iext 6 sits at (2, 1, 2) and belongs to irreducible point 3.
    const auto g = small_run::position_of(iext);
    for (int s = 1; s <= 2; ++s) {
      for (int d = 1; d <= 3; ++d) EXPECT_EQ(bd.ikpt123_ext(d, iext, s), g[d - 1]);
      // The slot follows from the displacements as 1 + 9 (d1 + 1) + 3 (d2 + 1) + (d3 + 1), so slot
      // 14 is the point itself and slot 27 is (1, 1, 1).
      for (int slot = 1; slot <= 27; ++slot) {
        EXPECT_EQ(bd.ikpt_ind(slot, g[0], g[1], g[2], s), 1 + slot % 3);
        EXPECT_EQ(bd.ikpt_ext_ind(slot, g[0], g[1], g[2], s), 1 + slot % 8);
        EXPECT_EQ(bd.ispin_ind(slot, g[0], g[1], g[2], s), s);
        // For m = 2, n = 1, slot 3, iext 6 and spin 2 the value is (312, 26); with m and n
        // exchanged it would be (321, 26). ASSERT ends the test at the first mismatch, as a
        // systematic error could otherwise print up to 1728 failures.
        for (int n = 1; n <= 2; ++n)
          for (int m = 1; m <= 2; ++m)
            ASSERT_EQ(bd.s_m(m, n, slot, g[0], g[1], g[2], s), small_run::overlap_value(m, n, slot, iext, s))
                << "spin " << s << " point " << iext << " slot " << slot;
      }
    }
  }
}

// A search for the maximum that started from zero would give 5 here instead of -3 + 5 = 2.
TEST(SetupBandData, AllNegativeEnergiesGiveEmaxFiveAboveTheLargest) {
  temp_dir dir;
  small_run run;
  for (int k = 1; k <= 3; ++k) {
    run.eigen.e_st(1, k, 1) = -12.0;
    run.eigen.e_st(2, k, 1) = -3.0;
  }
  run.write_band_data();
  EXPECT_EQ(load().e_max, 2.0);
}

TEST(SetupBandData, HeaderDisagreementPrintsBothValuesOfEachCountAndStops) {
  struct variant {
    int nkpt, islda, mx;
    const char* line;
  };
  // In each pair the first number comes from OUT.overlap_uk.2 and the second from OUT.EIGEN. The
  // text and four integers of 12 columns take 76 columns; a fifth would need 88.
  const variant cases[] = {
      // one free-format write: the fifth integer no longer fits in 80 columns
      {3, 1, 4, " nkpt,islda,mx changed, stop           3           3           1           1\n           4           2\n"},
      {5, 1, 2, " nkpt,islda,mx changed, stop           5           3           1           1\n           2           2\n"},
      {3, 2, 2, " nkpt,islda,mx changed, stop           3           3           2           1\n           2           2\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    small_run run;
    // Only the overlap side changes; the eigenvalue file keeps 3 k-points, 1 spin and 2 bands.
    run.overlap.nkpt = c.nkpt;
    run.overlap.islda = c.islda;
    run.overlap.mx = c.mx;
    run.write_band_data();
    testing::internal::CaptureStdout();
    EXPECT_THROW(load(), program_stop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

// |kext - sign(isym) SMATRC^T kref|_1 against the single-precision 1e-4,
// strictly greater; the warning does not stop the loading.
TEST(SetupBandData, LargeErrWarnsOnlyAboveTheSinglePrecisionTolerance) {
  struct variant {
    int isym;
    std::array<double, 3> kref, kext;
    std::array<double, 3> R;  // the rotated kref the warning prints
    bool warns;
  };
  // The double 1e-4 is about 2.5e-12 larger than its single-precision value, which is enough to
  // warn. In the last case kext has the sign of the unnegated rotation and misses by 1 + 0.5 =
  // 1.5.
  const variant cases[] = {
      {1, {0, 0, 0}, {9.999999747378752e-05, 0, 0}, {0, 0, 0}, false},  // exactly the tolerance
      {1, {0, 0, 0}, {1e-4, 0, 0}, {0, 0, 0}, true},
      // the operation's columns (0,1,0), (-1,0,0), (0,0,1) turn kref into (0.5, -0.25, 0); isym < 0 negates it
      {-2, {0.25, 0.5, 0}, {-0.5, 0.25, 0}, {-0.5, 0.25, -0.0}, false},
      {-2, {0.25, 0.5, 0}, {0.5, -0.25, 0}, {-0.5, 0.25, -0.0}, true},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    small_run run;
    auto& p = run.overlap.points[0];  // full-grid point 8, k-point 2
    p.isym = c.isym;
    // Column by column, like the Fortran array. The first two cases carry the same matrix under
    // isym 1, which has no effect there because their kref is zero.
    p.smatrc = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    p.kref = c.kref;
    p.kext = c.kext;
    run.write_band_data();
    testing::internal::CaptureStdout();
    const band_data bd = load();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bd.ext_kpt_indx(2, 8), c.isym);
    // Five separate writes: the heading, then iext, ikpt and isym, then kext, kref and the rotated
    // kref. The comparison is by text, hence the -0.0 in R, which is what negating a zero
    // component gives.
    const std::string expected =
        c.warns ? free_format({"Large err"}) + free_format({8, 2, c.isym}) +
                      free_format({c.kext[0], c.kext[1], c.kext[2]}) + free_format({c.kref[0], c.kref[1], c.kref[2]}) +
                      free_format({c.R[0], c.R[1], c.R[2]})
                : std::string();
    EXPECT_EQ(out, expected) << "isym " << c.isym << " kext1 " << c.kext[0];
    EXPECT_EQ(bd.ikpt123_ext(1, 8, 1), 2);
  }
}

TEST(SetupBandData, RecordsOutsideTheirRangesAreRefused) {
  struct variant {
    const char* name;
    std::function<void(gs::overlap_data&)> spoil;
    const char* message;
  };
  // Each case moves one field just past its range for the 2 x 2 x 2 grid. The records stand in
  // reverse order, so points[3] is iext 5 and points[1] is iext 7.
  const variant cases[] = {
      {"iext 0", [](gs::overlap_data& d) { d.points[3].iext = 0; }, "full-grid point iext = 0 outside 1..8"},
      {"iext 9", [](gs::overlap_data& d) { d.points[3].iext = 9; }, "full-grid point iext = 9 outside 1..8"},
      {"g2 3", [](gs::overlap_data& d) { d.points[1].neighbours[4].g2 = 3; }, "grid index g2 = 3 outside 1..2"},
      {"g3 0", [](gs::overlap_data& d) { d.points[1].neighbours[0].g3 = 0; }, "grid index g3 = 0 outside 1..2"},
      {"d1 2", [](gs::overlap_data& d) { d.points[2].neighbours[5].d1 = 2; }, "displacement d1 = 2 outside -1..1"},
      {"d3 -2", [](gs::overlap_data& d) { d.points[2].neighbours[5].d3 = -2; }, "displacement d3 = -2 outside -1..1"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    small_run run;
    c.spoil(run.overlap);
    run.write_band_data();
    const std::string what = failure_of([] { load(); });
    // The record number is left open; only the file name and the message are fixed.
    EXPECT_NE(what.find("'OUT.overlap_uk.2', record"), std::string::npos) << c.name << ": " << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
  }
}

TEST(SetupBandData, CountsThatTheFileCannotHoldAreRefusedBeforeAllocating) {
  {
    temp_dir dir;
    small_run().write_band_data();
    // Replaces the valid file just written, while the overlap file stays intact. The header
    // announces 3 million energies that a file of one record cannot contain.
    record_writer("OUT.EIGEN").write(1, 3, 1000000, 0, 0, 0);  // a header and nothing else
    const std::string what = failure_of([] { load(); });
    EXPECT_NE(what.find("'OUT.EIGEN', record 1: islda = 1, nkpt = 3, mx = 1000000 need at least"),
              std::string::npos)
        << what;
  }
  {
    temp_dir dir;
    small_run run;
    // The count itself fits a 32-bit integer, but multiplied by the 27 slots it no longer does.
    run.overlap.num_ext_kpt = 2000000000;
    run.write_band_data();
    const std::string what = failure_of([] { load(); });
    EXPECT_NE(what.find("'OUT.overlap_uk.2', record 1: num_ext_kpt = 2000000000"), std::string::npos) << what;
  }
  {
    temp_dir dir;
    small_run run;
    // Both headers get the same negative count; with only one changed, the disagreement between
    // the files could be reported instead.
    run.eigen.nkpt = -1;
    run.overlap.nkpt = -1;
    run.write_band_data();
    EXPECT_NE(failure_of([] { load(); }).find("negative count nkpt = -1"), std::string::npos);
  }
}

TEST(SetupBandData, MissingFilesAreFailuresNamingThemAndAreNotCreated) {
  temp_dir dir;
  EXPECT_NE(failure_of([] { load(); }).find("'OUT.EIGEN'"), std::string::npos);
  // Opening a missing file for reading must not leave an empty one behind.
  EXPECT_FALSE(fs::exists("OUT.EIGEN"));
  // With OUT.EIGEN now present and valid, the failure has to come from the second file.
  small_run().write_band_data();
  fs::remove("OUT.overlap_uk.2");
  EXPECT_NE(failure_of([] { load(); }).find("'OUT.overlap_uk.2'"), std::string::npos);
}
