// Band interpolation on the silicon model crystal: band data loaded from the
// ground-state files the model writes, interpolated at points inside cells
// and compared with the model's exact bands there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "screening/band_data.hpp"
#include "screening/band_interpolation.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

// Loads the band data of a model written into a fresh directory.
band_data load_model(const model::options& opt) {
  const model::crystal x = model::build_crystal(opt);
  const auto home = std::filesystem::current_path();
  char templ[] = "/tmp/interp_model_XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  model::write_ground_state(x, templ);
  std::filesystem::current_path(templ);
  band_data bd;
  testing::internal::CaptureStdout();  // no console line is expected; keep the log clean if one comes
  try {
    interp_init(bd);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    std::filesystem::current_path(home);
    std::filesystem::remove_all(templ);
    throw;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  std::filesystem::current_path(home);
  std::filesystem::remove_all(templ);
  return bd;
}

struct errors {
  double mean = 0, worst = 0;
};

// Errors of bands 1..nbands over the points (fractions of the reciprocal
// vectors), both spins when the model has two.
errors interpolation_errors(const model::options& opt, const std::vector<std::array<double, 3>>& points, int nbands,
                            double weight_power) {
  const band_data bd = load_model(opt);
  const int mx = bd.mx;
  interp_workspace ws(mx);
  farray<cplx, 2> VO({8 * mx, 8 * mx}), SO2({8 * mx, 8 * mx});
  farray<double, 1> EE({8 * mx});
  farray<cplx, 3> VU({mx, mx, 8});
  const bool planar = opt.mk3 == 1;
  errors e;
  int count = 0;
  for (int spin = 1; spin <= bd.islda; ++spin)
    for (const auto& f : points) {
      const double ak[3] = {f[0] * opt.mk1, f[1] * opt.mk2, planar ? 0.0 : f[2] * opt.mk3};
      if (planar) interp_sub_zgem2_MM1(ak[0], ak[1], ak[2], VO, EE, bd, spin, weight_power, SO2, VU, ws);
      else interp_sub_zgem2(ak[0], ak[1], ak[2], VO, EE, bd, spin, weight_power, SO2, VU, ws);
      const auto exact = model::exact_bands(opt, {f[0], f[1], planar ? 0.0 : f[2]}, spin);
      for (int j = 1; j <= nbands; ++j) {
        const double d = std::abs(EE(j) - exact[static_cast<std::size_t>(j - 1)]);
        e.mean += d;
        e.worst = std::max(e.worst, d);
        ++count;
      }
    }
  e.mean /= count;
  return e;
}

std::vector<std::array<double, 3>> random_points(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 3>> p(static_cast<std::size_t>(n));
  for (auto& x : p) x = {u(rng), u(rng), u(rng)};
  return p;
}

}  // namespace

TEST(InterpModel, ValenceBandsApproachTheExactOnesAsTheGridIsRefined) {
  // The four valence bands of silicon (mx = 8 bands kept) at 12 random
  // points, weight_power 1. Measured (eV), mean / largest:
  //   grid 3: 0.234 / 1.17,  grid 4: 0.128 / 0.735,  grid 6: 0.0559 / 0.314
  //   (grid 8: 0.0233 / 0.0725). With weight_power 0, every shifted cell
  //   weighted alike, the errors are several times larger: grid 6 0.47 / 0.70,
  //   grid 8 0.27 / 0.37.
  // Asserted: the mean falls by 0.7 from grid 3 to 4 and by 0.6 from 4 to 6,
  // and on grid 6 the mean is below 0.1 eV and the largest below 0.5 eV.
  const auto points = random_points(12, 3);
  std::vector<errors> e;
  for (int mk : {3, 4, 6}) {
    model::options opt;
    opt.mk1 = opt.mk2 = opt.mk3 = mk;
    e.push_back(interpolation_errors(opt, points, model::valence_bands, 1.0));
    std::printf("grid %d: mean error %.3g eV, largest %.3g eV\n", mk, e.back().mean, e.back().worst);
  }
  EXPECT_LT(e[1].mean, 0.7 * e[0].mean);
  EXPECT_LT(e[2].mean, 0.6 * e[1].mean);
  EXPECT_LT(e[2].mean, 0.1);
  EXPECT_LT(e[2].worst, 0.5);
}

TEST(InterpModel, PlanarGridTwoSpins) {
  // The plane of b1 and b2 (mk3 = 1, f3 = 0 so that the weights add up to 1),
  // two spin channels, valence bands, weight_power 1. Measured (eV), mean /
  // largest: grid 4: 0.148 / 1.08, grid 6: 0.0429 / 0.267, grid 12: 0.0119 /
  // 0.11. Asserted: the mean halves from grid 4 to 6 and from 6 to 12, and
  // on grid 12 the mean is below 0.05 eV and the largest below 0.3 eV.
  const auto points = random_points(12, 4);
  std::vector<errors> e;
  for (int mk : {4, 6, 12}) {
    model::options opt;
    opt.mk1 = opt.mk2 = mk;
    opt.mk3 = 1;
    opt.islda = 2;
    e.push_back(interpolation_errors(opt, points, model::valence_bands, 1.0));
    std::printf("planar grid %d: mean error %.3g eV, largest %.3g eV\n", mk, e.back().mean, e.back().worst);
  }
  EXPECT_LT(e[1].mean, 0.5 * e[0].mean);
  EXPECT_LT(e[2].mean, 0.5 * e[1].mean);
  EXPECT_LT(e[2].mean, 0.05);
  EXPECT_LT(e[2].worst, 0.3);
}
