// The set-up readers on the model crystal's ground-state directory, checked
// against the model's own values: a producer of the files written apart from
// the readers.
#include <gtest/gtest.h>

#include "screening/band_data.hpp"
#include "screening/momentum_matrices.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/model_crystal.hpp"

using namespace setup_test;

TEST(SetupModelCrystal, BandDataKeepTheOverlapsOfEachSpinApart) {
  temp_dir dir;
  model::options opt;
  opt.mx = 4;
  opt.mk1 = opt.mk2 = opt.mk3 = 2;
  opt.islda = 2;
  opt.spin_shift_ry = 0.05;
  const model::crystal x = model::build_crystal(opt);
  model::write_ground_state(x, ".");

  band_data bd;
  testing::internal::CaptureStdout();
  interp_init(bd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every full-grid k matches its rotated reference
  // Two divisions along each of the three axes give 2 * 2 * 2 = 8 points. ASSERT stops the test
  // here on any other count, before the loop indexes points 1 to 8.
  ASSERT_EQ(bd.num_ext_kpt, 8);
  for (int iext = 1; iext <= 8; ++iext) {
    EXPECT_EQ(bd.ext_kpt_indx(1, iext), x.ext_kpt_indx(1, iext));
    EXPECT_EQ(bd.ext_kpt_indx(2, iext), x.ext_kpt_indx(2, iext));
    // The model holds one position per point and band_data one per spin, so this compares spin 2's
    // copy.
    for (int d = 1; d <= 3; ++d) EXPECT_EQ(bd.ikpt123_ext(d, iext, 2), x.ikpt123_ext(d, iext));
  }
  // Equal overlaps in both spins would let a reader that mixed them up pass the comparison below;
  // this sum rules that out.
  double spin_difference = 0;
  for (int s = 1; s <= 2; ++s)
    for (int g3 = 1; g3 <= 2; ++g3)
      for (int g2 = 1; g2 <= 2; ++g2)
        for (int g1 = 1; g1 <= 2; ++g1)
          for (int slot = 1; slot <= 27; ++slot)
            for (int n = 1; n <= 4; ++n)
              for (int m = 1; m <= 4; ++m) {
                // ASSERT ends the test at the first mismatch instead of reporting up to 2 * 8 * 27
                // * 16 = 6912 of them.
                ASSERT_EQ(bd.s_m(m, n, slot, g1, g2, g3, s), x.s_m[s - 1](m, n, slot, g1, g2, g3));
                if (s == 1)
                  spin_difference += std::abs(bd.s_m(m, n, slot, g1, g2, g3, 1) - bd.s_m(m, n, slot, g1, g2, g3, 2));
              }
  EXPECT_GT(spin_difference, 1e-6);  // the two spins' overlaps do differ, and each kept its own
}

TEST(SetupModelCrystal, MomentMatrixEqualsTheModelsMomentumMatrices) {
  temp_dir dir;
  model::options opt;
  opt.mx = 5;
  opt.mk1 = opt.mk2 = opt.mk3 = 2;
  opt.islda = 2;
  const model::crystal x = model::build_crystal(opt);
  model::write_ground_state(x, ".");
  // The 2 and 5 repeat opt.islda and opt.mx; the loops and the 25-element buffer below depend on
  // the same values.
  ug_moment_sub(x.nkpt, 2, 5, 1);
  record_reader in("moment.matrix");
  in.skip();
  // Reads run straight through the file, so the loops must follow its record order: spin
  // outermost, then k-point, then component.
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= x.nkpt; ++k) {
      const farray<cplx, 3> want = model::momentum(x.state(k, s), x.vol);
      for (int c = 1; c <= 3; ++c) {
        std::vector<cplx> M(25);
        in.read(M);
        // The band index m runs fastest: m = 2, n = 3 is element 2 * 5 + 1 = 11.
        for (int n = 1; n <= 5; ++n)
          for (int m = 1; m <= 5; ++m)
            EXPECT_NEAR(std::abs(M[(n - 1) * 5 + (m - 1)] - want(m, n, c)), 0.0, 1e-12)
                << "spin " << s << " k " << k << " component " << c;
      }
    }
}
