// Plane-wave matrices on the silicon model crystal: read from the files the
// model writes, compared with sums over the model's own coefficients, found
// by the integer labels of the plane waves rather than by their vectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "screening/plane_wave_matrices.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

class UgMomentGModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model::options opt;
    opt.mk1 = opt.mk2 = opt.mk3 = 2;
    opt.islda = 2;
    crystal = new model::crystal(model::build_crystal(opt));
    home = std::filesystem::current_path();
    char templ[] = "/tmp/ug_momentG_model_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    model::write_ground_state(*crystal, dir);
    std::filesystem::current_path(dir);
  }
  static void TearDownTestSuite() {
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    delete crystal;
  }

  static model::crystal* crystal;
  static std::filesystem::path home, dir;

  // The 27 vectors n with components -1, 0, 1 (Cartesian, 1/Bohr with 2 pi).
  struct lf_list {
    std::vector<std::array<int, 3>> n;
    farray<double, 1> x{{27}}, y{{27}}, z{{27}};
  };
  static lf_list local_field_vectors() {
    lf_list g;
    const farray<double, 2> B = model::reciprocal_lattice();
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c) g.n.push_back({a, b, c});
    for (int i = 1; i <= 27; ++i) {
      const auto& n = g.n[static_cast<std::size_t>(i - 1)];
      g.x(i) = n[0] * B(1, 1) + n[1] * B(1, 2) + n[2] * B(1, 3);
      g.y(i) = n[0] * B(2, 1) + n[1] * B(2, 2) + n[2] * B(2, 3);
      g.z(i) = n[0] * B(3, 1) + n[1] * B(3, 2) + n[2] * B(3, 3);
    }
    return g;
  }

  // vol * sum over waves G1 and G2 = G1 + n of conj(c(G1, m)) c(G2, n).
  static farray<cplx, 3> direct_sums(const model::bloch_state& s, const lf_list& g, int mx) {
    std::map<std::array<int, 3>, int> pos;
    for (int i = 0; i < s.npw(); ++i) pos[s.G[static_cast<std::size_t>(i)]] = i + 1;
    farray<cplx, 3> M({mx, mx, 27});
    for (int iG = 1; iG <= 27; ++iG) {
      const auto& d = g.n[static_cast<std::size_t>(iG - 1)];
      for (int i1 = 1; i1 <= s.npw(); ++i1) {
        const auto& w = s.G[static_cast<std::size_t>(i1 - 1)];
        const auto it = pos.find({w[0] + d[0], w[1] + d[1], w[2] + d[2]});
        if (it == pos.end()) continue;
        for (int n = 1; n <= mx; ++n)
          for (int m = 1; m <= mx; ++m) M(m, n, iG) += std::conj(s.c(i1, m)) * s.c(it->second, n);
      }
    }
    const double vol = model::cell_volume();
    for (std::size_t i = 0; i < M.size(); ++i) M.data()[i] *= vol;
    return M;
  }
};

model::crystal* UgMomentGModel::crystal = nullptr;
std::filesystem::path UgMomentGModel::home, UgMomentGModel::dir;

farray<double, 2> diagonal(double s) {
  farray<double, 2> m({3, 3});
  for (int i = 1; i <= 3; ++i) m(i, i) = s;
  return m;
}

}  // namespace

TEST_F(UgMomentGModel, IdentityGivesTheDirectSumsAndMinusIdentityFilesUnderMinusG) {
  const lf_list g = local_field_vectors();
  const int mx = crystal->opt.mx;
  for (int spin = 1; spin <= 2; ++spin) {
    plane_wave_source src(spin, mx, 27, g.x, g.y, g.z);
    for (int ikpt = crystal->nkpt; ikpt >= 1; --ikpt) {
      const farray<cplx, 3> M = direct_sums(crystal->state(ikpt, spin), g, mx);
      farray<cplx, 3> plus({mx, mx, 27}), minus({mx, mx, 27});
      src.ug_momentG(ikpt, diagonal(1.0), plus);
      EXPECT_EQ(src.coefficient_header()->nkpt, crystal->nkpt);
      EXPECT_EQ(src.coefficient_header()->islda, 2);
      src.ug_momentG(ikpt, diagonal(-1.0), minus);
      double worst = 0;
      for (int iG = 1; iG <= 27; ++iG)
        for (int n = 1; n <= mx; ++n)
          for (int m = 1; m <= mx; ++m) {
            worst = std::max(worst, std::abs(plus(m, n, iG) - M(m, n, iG)));
            // n -> -n reverses the order of the 27 vectors
            EXPECT_EQ(minus(m, n, 28 - iG), plus(m, n, iG));
          }
      EXPECT_LT(worst, 1e-12) << "spin " << spin << " k-point " << ikpt;
      // the G = 0 matrix is the overlap of normalised bands: the unit matrix
      for (int n = 1; n <= mx; ++n)
        for (int m = 1; m <= mx; ++m) EXPECT_NEAR(std::abs(plus(m, n, 14) - (m == n ? 1.0 : 0.0)), 0.0, 1e-10);
    }
  }
}
