// Wavefunction files and the momentum matrices written to moment.matrix.
#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "fileformats/failure.hpp"
#include "screening/momentum_matrices.hpp"
#include "screening/wavefunction_files.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/failure_of.hpp"

using namespace setup_test;

namespace {

// ug_moment_sub with the counts of the fixture's OUT.EIGEN.
wavefunction_counts run_moment(const small_run& run, int inode = 1) {
  // The values come from the fixture, not from the files on disk, so a test that spoils a header
  // sees it checked against these. inode = 1 makes the call write moment.matrix.
  return ug_moment_sub(run.nkpt, run.islda, run.mx, inode);
}

}  // namespace

// ---- the files ----------------------------------------------------------------------

namespace {

// Reads k-point k from both files and compares every plane wave and coefficient with the fixture's.
void expect_kpoint(wavefunction_file& gkk, wavefunction_file& wg, const small_run& run, int k) {
  std::vector<double> x, y, z;
  gkk.read_vectors(k, x, y, z);
  farray<cplx, 2> ug;
  wg.read_coefficients(k, ug);
  // Both sizes must hold before the loop: x, y and z are indexed without a bounds check.
  ASSERT_EQ(static_cast<int>(x.size()), gkk.ngk(k));
  ASSERT_EQ(ug.extent(1), gkk.ngk(k));
  // i runs on from block 1 into block 2, since the lists leave out the unused slots. With blocks
  // of 3 and 1 plane waves, i = 3 is slot g = 1 of block 2.
  std::size_t i = 0;
  for (int b = 1; b <= 2; ++b)
    for (int g = 1; g <= run.gkk[0].npw_block(b, k); ++g, ++i) {
      EXPECT_EQ(x[i], run.gkk[0].gkx(g, b, k)) << "k-point " << k;
      EXPECT_EQ(y[i], run.gkk[0].gky(g, b, k)) << "k-point " << k;
      EXPECT_EQ(z[i], run.gkk[0].gkz(g, b, k)) << "k-point " << k;
      // The lists count from 0 and ug from 1, so plane wave i is column i + 1.
      for (int m = 1; m <= 2; ++m) EXPECT_EQ(ug(m, static_cast<long>(i) + 1), run.wg[0].ug(g, b, m, k));
    }
}

}  // namespace

TEST(SetupWavefunctionFile, PlaneWaveListsSkipEmptyAndUnoccupiedSlotsInAnyKpointOrder) {
  // Records of the header's npw_block_max = 3 values, and records of 5 values
  // of which the first 3 count.
  for (const int written : {3, 5}) {
    temp_dir dir;
    small_run run;
    run.npw_block_max = written;
    run.build();
    // Set after build(), so the arrays keep their 5 slots while the header says 3. The writers
    // take the record length from the arrays, which gives records longer than the header tells.
    for (auto* h : {&run.gkk[0].npw_block_max, &run.wg[0].npw_block_max}) *h = 3;
    run.write_wavefunctions();
    wavefunction_file gkk("OUT.GKK", wavefunction_file::kind::vectors);
    wavefunction_file wg("IN.WG", wavefunction_file::kind::coefficients);
    EXPECT_EQ(gkk.header().npw_block_max, 3);
    EXPECT_EQ(gkk.header().hdr_reserved, 7);
    EXPECT_EQ(wg.header().mx, 2);
    for (const int k : {3, 1, 2, 2, 1}) {  // backwards, the same k-point twice, then back
      SCOPED_TRACE("records of " + std::to_string(written) + " values");
      expect_kpoint(gkk, wg, run, k);
    }
  }
}

namespace {

// Offset in the file of record recno (from 1), found by passing over the records before it.
std::uint64_t record_offset(const std::string& path, long recno) {
  // The reader then stands at the leading byte count of the record, so size minus bytes left is
  // the offset of that count. It is closed on return, before the file is changed.
  record_reader in(path);
  in.skip(recno - 1);
  return in.file_size() - in.bytes_left();
}

// Opening with both in and out keeps the contents; out alone would empty the file. Four bytes are
// replaced in place, so the offsets of all records stay as they were.
void overwrite_word(const std::string& path, std::uint64_t offset, std::int32_t v) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(&v), 4);
}

}  // namespace

TEST(SetupWavefunctionFile, KpointRecordsAreFoundWithoutPassingOverTheOthers) {
  // A byte count damaged in the records of one k-point: the others are read
  // all the same, that one is refused naming the record. Per k-point IN.WG
  // holds 4 records (5-8, 9-12, 13-16), OUT.GKK 8 (5-12, 13-20, 21-28).
  struct variant {
    const char* file;
    long record;
    bool trailing;  // else the leading count
    int damaged_kpoint;
    const char* message;
  };
  // Record 13 is the first of k-point 2 and record 28 the last of k-point 3, so both ends of a
  // k-point's range are covered.
  const variant cases[] = {
      {"IN.WG", 6, true, 1, "'IN.WG', record 6: trailing byte count 7 differs from the leading count 48"},
      {"OUT.GKK", 13, false, 2,
       "'OUT.GKK', record 13: byte count 7 where the per-block records hold npw_block_max = 3 values (24 bytes)"},
      {"OUT.GKK", 28, false, 3, "'OUT.GKK', record 28: byte count 7 where"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " record " + std::to_string(c.record));
    temp_dir dir;
    small_run run;
    run.write_wavefunctions();
    const std::uint64_t at = record_offset(c.file, c.record);
    // Three complex values take 3 * 16 = 48 bytes, three reals 3 * 8 = 24.
    const std::uint64_t bytes = std::string(c.file) == "IN.WG" ? 48 : 24;
    // The trailing count lies behind the 4-byte leading count and the values: for IN.WG at + 4 +
    // 48 = at + 52.
    overwrite_word(c.file, c.trailing ? at + 4 + bytes : at, 7);
    // Opening stands outside failure_of: the damage must show only when its k-point is read.
    wavefunction_file gkk("OUT.GKK", wavefunction_file::kind::vectors);
    wavefunction_file wg("IN.WG", wavefunction_file::kind::coefficients);
    // With k-point 2 damaged, 3 and then 1 are read, so the reader has to get past the bad record
    // in going back.
    for (const int k : {3, 2, 1})
      if (k != c.damaged_kpoint) expect_kpoint(gkk, wg, run, k);
    const std::string what = failure_of([&] {
      std::vector<double> x, y, z;
      farray<cplx, 2> ug;
      if (std::string(c.file) == "IN.WG")
        wg.read_coefficients(c.damaged_kpoint, ug);
      else
        gkk.read_vectors(c.damaged_kpoint, x, y, z);
    });
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

TEST(SetupWavefunctionFile, VolumeIsTheAbsoluteDeterminantInBohr) {
  temp_dir dir;
  small_run run;
  // An edge equal to the conversion factor becomes exactly 1.0 bohr, which allows the exact
  // comparisons. The negative first element makes the determinant -1, and vol() must give 1.
  run.wg[0].AL = cubic(0.529177);
  run.wg[0].AL(1, 1) = -0.529177;  // left-handed
  run.write_wavefunctions();
  wavefunction_file wg("IN.WG", wavefunction_file::kind::coefficients);
  EXPECT_EQ(wg.AL()(2, 2), 1.0);
  EXPECT_EQ(wg.vol(), 1.0);
}

TEST(SetupWavefunctionFile, InconsistentLeadingRecordsAreRefused) {
  struct variant {
    const char* name;
    std::function<void(gs::vector_file_data&)> spoil;
    const char* message;
  };
  // Each spoil changes one field of OUT.GKK before it is written. The rest stays consistent, so
  // the message can be tied to that field.
  const variant cases[] = {
      {"record 4 count", [](gs::vector_file_data& v) { v.nblock_record4 = 3; },
       "'OUT.GKK', record 4: block count 3 differs from the header's nblock = 2"},
      {"count above npw_block_max", [](gs::vector_file_data& v) { v.npw_block(2, 3) = 4; },
       "'OUT.GKK', record 4: npw_block(2,3) = 4 outside 0..npw_block_max = 3"},
      {"negative count", [](gs::vector_file_data& v) { v.npw_block(1, 1) = -1; }, "npw_block(1,1) = -1"},
      {"body beyond the file", [](gs::vector_file_data& v) { v.nkpt = 1000; },
       "'OUT.GKK', record 4: the block table"},  // record 4 holds only 3 k-points
      {"negative nkpt", [](gs::vector_file_data& v) { v.nkpt = -2; }, "negative count nkpt = -2"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    small_run run;
    c.spoil(run.gkk[0]);
    // The table is written from the array, so emptying it leaves record 4 with the block count
    // alone, and the header's nkpt is what gets refused.
    if (run.gkk[0].nkpt < 0) run.gkk[0].npw_block.resize({2, 0});
    gs::write_vector_file("OUT.GKK", run.gkk[0]);
    // The constructor does the checks; no k-point is read here.
    const std::string what = failure_of([] { wavefunction_file("OUT.GKK", wavefunction_file::kind::vectors); });
    EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
  }
  // a header whose plane-wave blocks the file cannot hold
  temp_dir dir;
  small_run run;
  run.write_wavefunctions();
  // This takes off the last trailing count and 4 bytes of the last coefficient. The header and
  // block table stay whole, so only the size needed for the blocks can give it away.
  fs::resize_file("IN.WG", fs::file_size("IN.WG") - 8);
  const std::string what = failure_of([] { wavefunction_file("IN.WG", wavefunction_file::kind::coefficients); });
  EXPECT_NE(what.find("the plane-wave blocks of nkpt = 3, nblock = 2, npw_block_max = 3, mx = 2 need at least"),
            std::string::npos)
      << what;
}

// ---- moment.matrix ---------------------------------------------------------------------

TEST(SetupMomentMatrix, HoldsTheSumsOfEverySpinAndKpoint) {
  for (const int spins : {1, 2}) {
    temp_dir dir;
    small_run run(spins);
    run.write_wavefunctions();
    const wavefunction_counts c = run_moment(run);
    EXPECT_EQ(c.nkpt, 3);
    EXPECT_EQ(c.islda, spins);
    EXPECT_EQ(c.mx, 2);
    EXPECT_EQ(c.hdr_reserved, spins == 1 ? 7 : 8);  // of the last coefficient file read

    record_reader in("moment.matrix");
    std::int32_t h[3];
    in.read(h[0], h[1], h[2]);
    EXPECT_EQ(h[0], 3);
    EXPECT_EQ(h[1], spins);
    EXPECT_EQ(h[2], 2);
    // The loops follow the file order, as the records carry no indices: spin outermost, component
    // innermost. Two spins give 2 * 3 * 3 = 18 matrix records after the header.
    for (int s = 1; s <= spins; ++s)
      for (int k = 1; k <= 3; ++k)
        for (int comp = 1; comp <= 3; ++comp) {
          std::vector<cplx> M(4);
          // begin() gives the byte count of the record: 2 * 2 complex values of 16 bytes are 64.
          EXPECT_EQ(in.begin(), 64);
          in.get(M);
          in.end();
          for (int n = 1; n <= 2; ++n)
            for (int m = 1; m <= 2; ++m) {
              const cplx want = run.moment(comp, m, n, k, s);
              // The matrix is stored by columns: (2,1) is at index 1 and (1,2) at index 2. The
              // tolerance is relative to the expected value.
              EXPECT_NEAR(std::abs(M[(n - 1) * 2 + (m - 1)] - want), 0.0, 1e-12 * std::abs(want))
                  << "spin " << s << " k " << k << " component " << comp << " (" << m << "," << n << ")";
            }
        }
    EXPECT_TRUE(in.at_end());
  }
}

// With one band the matrix is a single number, the sum of |ug|^2 * gkx times the volume, so it can
// be checked without the fixture's own moment().
TEST(SetupMomentMatrix, SingleBandHoldsVolTimesTheWeightedNorm) {
  temp_dir dir;
  small_run run;
  run.mx = 1;
  run.build();
  // The header's mx must follow run.mx, which run_moment passes on; a difference between the two
  // is refused.
  run.wg[0].mx = 1;
  run.write_wavefunctions();
  run_moment(run);
  record_reader in("moment.matrix");
  in.skip();
  cplx Mx;
  in.read(Mx);  // k-point 1: blocks of 3 and 1 plane waves
  // Record 2 is the x component of k-point 1, hence gkx and k = 1. The sum has 3 + 1 = 4 terms.
  double sum = 0;
  for (int b = 1; b <= 2; ++b)
    for (int g = 1; g <= run.gkk[0].npw_block(b, 1); ++g) sum += std::norm(run.wg[0].ug(g, b, 1, 1)) * run.gkk[0].gkx(g, b, 1);
  EXPECT_NEAR(Mx.real(), 1000.0 * sum, 1e-9 * std::abs(sum) * 1000);
  EXPECT_NEAR(Mx.imag(), 0.0, 1e-12 * std::abs(Mx));  // zero up to the rounding of the matrix product
}

TEST(SetupMomentMatrix, ZeroKpointsGiveTheHeaderOnly) {
  temp_dir dir;
  small_run run;
  // Only the counts and block tables are cleared. The coefficient arrays keep their k-points, so
  // the files hold plane-wave records that the header does not claim.
  for (auto* f : {&run.gkk[0].nkpt, &run.wg[0].nkpt}) *f = 0;
  run.gkk[0].npw_block.resize({2, 0});
  run.wg[0].npw_block.resize({2, 0});
  run.write_wavefunctions();
  // Called directly because run_moment would pass the fixture's nkpt, which is still 3.
  ug_moment_sub(0, 1, 2, 1);
  record_reader in("moment.matrix");
  in.skip();
  EXPECT_TRUE(in.at_end());
}

TEST(SetupMomentMatrix, OnlyTheFirstProcessWritesTheFile) {
  temp_dir dir;
  small_run run;
  run.write_wavefunctions();
  // The input files are present and agree with the counts, so the missing output can only come
  // from inode = 2.
  run_moment(run, 2);
  EXPECT_FALSE(fs::exists("moment.matrix"));
}

TEST(SetupMomentMatrix, MissingFilesPrintTheirMessagesAndStop) {
  {
    temp_dir dir;
    small_run run;
    // A capture must be ended before the next one starts. EXPECT_THROW goes on after a failure, so
    // GetCapturedStdout below is reached either way.
    testing::internal::CaptureStdout();
    EXPECT_THROW(run_moment(run), program_stop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OUT.GKK NOT EXISTS!\n");  // the text alone
  }
  {
    temp_dir dir;
    small_run run(2);
    run.write_wavefunctions();
    // IN.WG itself remains. The message expected below is fixed text without the _2 of the missing
    // file.
    fs::remove("IN.WG_2");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the run starts.
    std::ofstream("moment.matrix") << "earlier run\n";
    testing::internal::CaptureStdout();
    EXPECT_THROW(run_moment(run), program_stop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " IN.WG NOT EXISTS!\n");
    // moment.matrix is replaced only as a whole: the failed run leaves the
    // earlier file as it was and no part of its own
    EXPECT_EQ(read_text("moment.matrix"), "earlier run\n");
    // The dot at the end keeps moment.matrix itself from matching; only names with something added
    // to it count as leftovers.
    for (const auto& e : fs::directory_iterator(".")) EXPECT_EQ(e.path().filename().string().find("moment.matrix."), std::string::npos);
  }
}

TEST(SetupMomentMatrix, DisagreeingFilesAreRefused) {
  struct variant {
    const char* name;
    int spins;
    std::function<void(small_run&)> spoil;
    const char* message;
  };
  const variant cases[] = {
      {"two spins without OUT.GKK_2", 2, [](small_run&) { fs::remove("OUT.GKK_2"); },
       "'OUT.GKK' gives islda = 2 but 'OUT.GKK_2'"},
      {"mx of IN.WG", 1,
       [](small_run& r) {
         // The file still holds two bands, more than the header claims, so it is long enough to
         // open and the comparison with OUT.EIGEN decides.
         r.wg[0].mx = 1;
         gs::write_coefficient_file("IN.WG", r.wg[0]);
       },
       "'IN.WG': header gives mx = 1, nkpt = 3, islda = 1 but OUT.EIGEN gives mx = 2, nkpt = 3, islda = 1"},
      {"mx of IN.WG_2", 2,
       [](small_run& r) {
         r.wg[1].mx = 3;
         // Three bands need 3 * 2 * 3 = 18 coefficient records instead of 12. Without the larger
         // array the file would be refused as too short before mx is compared.
         r.wg[1].ug.resize({3, 2, 3, 3});
         gs::write_coefficient_file("IN.WG_2", r.wg[1]);
       },
       "'IN.WG_2': header gives mx = 3"},
      {"islda of OUT.GKK", 1,
       [](small_run& r) {
         r.gkk[0].islda = 2;
         gs::write_vector_file("OUT.GKK", r.gkk[0]);
       },
       "'OUT.GKK': header gives nkpt = 3, islda = 2 but OUT.EIGEN gives nkpt = 3, islda = 1"},
      {"block table of IN.WG", 1,
       [](small_run& r) {
         // A count of 1 lies within 0..3 and the header is unchanged, so IN.WG is consistent in
         // itself and differs from OUT.GKK in the table alone.
         r.wg[0].npw_block(1, 2) = 1;
         gs::write_coefficient_file("IN.WG", r.wg[0]);
       },
       "'IN.WG': header (mx = 2, npw_block_max = 3, nblock = 2, nkpt = 3, islda = 1) or block table differs from "
       "'OUT.GKK'"},
      {"slots of OUT.GKK_2", 2,
       [](small_run& r) {
         r.gkk[1].npw_block_max = 4;
         // unused is resized with the others because the writer takes as many values from it as
         // gkx has slots.
         for (auto* a : {&r.gkk[1].unused, &r.gkk[1].gkx, &r.gkk[1].gky, &r.gkk[1].gkz}) a->resize({4, 2, 3});
         gs::write_vector_file("OUT.GKK_2", r.gkk[1]);
       },
       "'OUT.GKK_2': header (npw_block_max = 4"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    small_run run(c.spins);
    run.write_wavefunctions();
    // Comes after write_wavefunctions, so it removes or rewrites one file of a set that agreed.
    c.spoil(run);
    const std::string what = failure_of([&] { run_moment(run); });
    EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
  }
}
