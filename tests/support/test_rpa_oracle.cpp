#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ostream>
#include <tuple>
#include <vector>

#include "tests/support/model_crystal.hpp"
#include "tests/support/rpa_oracle.hpp"

namespace {

using rpa_oracle::cplx;
using k3 = std::array<double, 3>;
using triple = std::array<int, 3>;

constexpr double pi = std::numbers::pi;
// Midway between the valence maximum (Gamma, 10.589 eV) and the conduction
// minimum (near 0.85 X, 11.315 eV) of the model at 7 Ry.
constexpr double midgap = 10.952;

farray<double, 2> lattice(double a00, double a10, double a20, double a01, double a11, double a21, double a02,
                          double a12, double a22) {
  farray<double, 2> A({3, 3});
  const double v[9] = {a00, a10, a20, a01, a11, a21, a02, a12, a22};
  std::copy(v, v + 9, A.data());
  return A;
}

struct g_list_case {
  const char* name;
  farray<double, 2> lat;
  double EcutG;
  std::size_t count;
  triple first, last;
};

void PrintTo(const g_list_case& c, std::ostream* os) { *os << c.name; }

class OracleGList : public ::testing::TestWithParam<g_list_case> {};

// Counts of whole shells and the loop order m3 outermost, m1 innermost.
TEST_P(OracleGList, ShellsInLoopOrder) {
  const g_list_case& c = GetParam();
  const std::vector<rpa_oracle::local_field_vector> G = rpa_oracle::local_field_vectors(c.lat, c.EcutG);
  ASSERT_EQ(G.size(), c.count);
  if (G.empty()) return;
  EXPECT_EQ(G.front().m, c.first);
  EXPECT_EQ(G.back().m, c.last);
  for (std::size_t i = 1; i < G.size(); ++i) {
    const triple& p = G[i - 1].m;
    const triple& q = G[i].m;
    EXPECT_TRUE(std::tie(p[2], p[1], p[0]) < std::tie(q[2], q[1], q[0])) << "at " << i;
  }
}

// 10 Bohr simple cubic: |m|^2 < 2.25 keeps the 6 + 12 vectors of |m|^2 = 1, 2; |m|^2 < 6.25
// the 6 + 12 + 8 + 6 + 24 + 24 of |m|^2 = 1..6. The fcc lattice of the model with 1.2 |b1|
// keeps the 8 (111) and the 6 (200) vectors; (200) = b2 + b3 is (0, 1, 1) on b1, b2, b3.
INSTANTIATE_TEST_SUITE_P(
    Lattices, OracleGList,
    ::testing::Values(
        g_list_case{"cubic_1_5", lattice(5.2917721067, 0, 0, 0, 5.2917721067, 0, 0, 0, 5.2917721067), 1.5, 18,
                    {0, -1, -1}, {0, 1, 1}},
        g_list_case{"cubic_2_5", lattice(5.2917721067, 0, 0, 0, 5.2917721067, 0, 0, 0, 5.2917721067), 2.5, 80,
                    {-1, -1, -2}, {1, 1, 2}},
        g_list_case{"fcc_model_1_2", model::lattice_angstrom(), 1.2, 14, {-1, -1, -1}, {1, 1, 1}},
        g_list_case{"fcc_model_none", model::lattice_angstrom(), 0.0, 0, {}, {}}),
    [](const ::testing::TestParamInfo<g_list_case>& i) { return std::string(i.param.name); });

struct hand_case {
  const char* name;
  int mk1, mk2, mk3, n1, n2, n3, islda;
  std::vector<k3> k;  // where the sub-points sit
};

void PrintTo(const hand_case& c, std::ostream* os) { *os << c.name; }

class OracleHandSum : public ::testing::TestWithParam<hand_case> {};

// The whole dielectric matrix summed by hand from the exact states at the
// listed k points: valence bands 1-4 into conduction bands 5-7, the model's own
// momentum matrices, plane-wave matrices by a direct search over all pairs of
// plane waves, and the volume of the fcc cell a^3 / 4.
TEST_P(OracleHandSum, WholeMatrixFromTheExactStates) {
  const hand_case& c = GetParam();
  model::options opt;
  opt.mx = 7;
  opt.mk1 = c.mk1, opt.mk2 = c.mk2, opt.mk3 = c.mk3;
  opt.islda = c.islda;
  rpa_oracle::settings s;
  s.E_fermi = midgap;
  s.n_sub1 = c.n1, s.n_sub2 = c.n2, s.n_sub3 = c.n3;
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
  s.polar = {{{r2, cplx(0, r2), 0}, {0, 0, 1}, {r3, r3, r3}}};
  const rpa_oracle::result r = rpa_oracle::compute(opt, s);
  const int numG = static_cast<int>(r.G.size());
  ASSERT_EQ(numG, 14);

  const double vol_wf = model::cell_volume();
  const double w = 1.0 / static_cast<double>(c.k.size());
  double head = 0, dir[3] = {0, 0, 0};
  std::vector<cplx> wing(numG);
  std::vector<std::vector<cplx>> body(numG, std::vector<cplx>(numG));
  for (int spin = 1; spin <= c.islda; ++spin)
    for (const k3& k : c.k) {
      const model::bloch_state st = model::solve_k(opt, k, spin);
      ASSERT_LT(st.e[3], midgap - 0.02);
      ASSERT_GT(st.e[4], midgap + 0.02);
      const farray<cplx, 3> p = model::momentum(st, vol_wf);
      for (int m = 1; m <= 4; ++m)
        for (int n = 5; n <= 7; ++n) {
          const double delta = (st.e[n - 1] - st.e[m - 1]) / 27.21138602;
          const cplx px = p(m, n, 1), py = p(m, n, 2), pz = p(m, n, 3);
          head -= w * (std::norm(px) + std::norm(py) + std::norm(pz)) / 3 / std::pow(delta, 3);
          for (int d = 0; d < 3; ++d)
            dir[d] -= w * std::norm(s.polar[d][0] * px + s.polar[d][1] * py + s.polar[d][2] * pz) / std::pow(delta, 3);
          std::vector<cplx> rho(numG);
          for (int iG = 0; iG < numG; ++iG) {
            const triple& g = r.G[iG].m;
            for (int i = 1; i <= st.npw(); ++i)
              for (int j = 1; j <= st.npw(); ++j) {
                const triple& gi = st.G[i - 1];
                const triple& gj = st.G[j - 1];
                if (gj[0] == gi[0] + g[0] && gj[1] == gi[1] + g[1] && gj[2] == gi[2] + g[2])
                  rho[iG] += vol_wf * std::conj(st.c(i, m)) * st.c(j, n);
              }
          }
          for (int i = 0; i < numG; ++i) {
            wing[i] += std::conj(rho[i]) * (px + py + pz) * w / std::sqrt(3.0) / (delta * delta);
            for (int j = 0; j < numG; ++j) body[j][i] += w * std::conj(rho[j]) * rho[i] / delta;
          }
        }
    }
  EXPECT_EQ(r.transitions, 12L * static_cast<long>(c.k.size()) * c.islda);

  const double a = model::lattice_constant_angstrom / 0.52917721067;
  const double f = (c.islda == 1 ? 4.0 : 2.0) / (a * a * a / 4);
  EXPECT_NEAR(r.eps_head.real(), 1 - 4 * pi * f * head, 1e-10);
  EXPECT_EQ(r.eps_head.imag(), 0.0);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(r.eps_dir[d], 1 - 4 * pi * f * dir[d], 1e-10) << "direction " << d + 1;
  // Column 1 and row 1 carry the wings, the rest the body over |G_j| |G_i|.
  std::vector<double> len(numG);
  for (int i = 0; i < numG; ++i) {
    const k3 g = model::cartesian({1.0 * r.G[i].m[0], 1.0 * r.G[i].m[1], 1.0 * r.G[i].m[2]});
    len[i] = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  }
  double most = 0;
  for (int i = 0; i < numG; ++i) {
    most = std::max(most, std::abs(r.eps(2 + i, 1) - 4 * pi * f * wing[i] / len[i]));
    most = std::max(most, std::abs(r.eps(1, 2 + i) - 4 * pi * f * std::conj(wing[i]) / len[i]));
    for (int j = 0; j < numG; ++j)
      most = std::max(most, std::abs(r.eps(2 + j, 2 + i) - ((i == j ? 1.0 : 0.0) +
                                                              4 * pi * f * body[j][i] / (len[j] * len[i]))));
  }
  EXPECT_LT(most, 1e-10);

  // The inverse and the macroscopic constant.
  const int N = numG + 1;
  double off = 0;
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= N; ++i) {
      cplx sum = 0;
      for (int l = 1; l <= N; ++l) sum += r.eps(i, l) * r.eps_inv(l, j);
      off = std::max(off, std::abs(sum - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(off, 1e-12);
  EXPECT_NEAR(std::abs(r.macroscopic * r.eps_inv(1, 1) - 1.0), 0.0, 1e-14);
}

// One sub-point at Gamma; two cells along b1 whose sub-points k1 = 1/4 and 3/4 are
// each other's time-reversed images, with two spins; two sub-points in each of two
// cells along b3; two sub-points on a one-point axis, both in the plane k1 = 0.
INSTANTIATE_TEST_SUITE_P(
    SubPoints, OracleHandSum,
    ::testing::Values(hand_case{"gamma", 1, 1, 1, 1, 1, 1, 1, {{0, 0, 0}}},
                      hand_case{"pair_two_spins", 2, 1, 1, 1, 1, 1, 2, {{0.25, 0, 0}, {0.75, 0, 0}}},
                      hand_case{"two_cells_b3", 1, 1, 2, 1, 1, 2, 1,
                                {{0, 0, 0.125}, {0, 0, 0.375}, {0, 0, 0.625}, {0, 0, 0.875}}},
                      hand_case{"planar_axis", 1, 2, 1, 2, 1, 1, 1, {{0, 0.25, 0}, {0, 0.25, 0}, {0, 0.75, 0}, {0, 0.75, 0}}}),
    [](const ::testing::TestParamInfo<hand_case>& i) { return std::string(i.param.name); });

// Diamond silicon with the origin at a bond centre: inversion and every permutation
// of the Cartesian axes leave the crystal and the grid (equal sizes and sub-points
// along b1, b2, b3) unchanged. Then the x, y and z heads agree, the matrix is
// Hermitian, the body is real (inversion with time reversal), and a permutation P
// maps eps(G_j, G_i) to eps(P G_j, P G_i) and the wing of G to that of P G (the
// wings take the direction (1, 1, 1), which P keeps).
TEST(OracleSymmetry, CubicSilicon) {
  model::options opt;
  opt.mk1 = opt.mk2 = opt.mk3 = 2;
  rpa_oracle::settings s;
  s.E_fermi = midgap;
  const rpa_oracle::result r = rpa_oracle::compute(opt, s);
  const int numG = static_cast<int>(r.G.size()), N = numG + 1;
  ASSERT_EQ(numG, 14);

  for (int d = 0; d < 3; ++d) EXPECT_NEAR(r.eps_dir[d], r.eps_head.real(), 1e-10 * r.eps_head.real());
  double scale = 0;
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= N; ++i) scale = std::max(scale, std::abs(r.eps(i, j)));
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= N; ++i) {
      EXPECT_LT(std::abs(r.eps(i, j) - std::conj(r.eps(j, i))), 1e-14 * scale) << i << ", " << j;
      if (i > 1 && j > 1) {
        EXPECT_LT(std::abs(r.eps(i, j).imag()), 1e-12 * scale) << i << ", " << j;
      }
    }

  const int perms[][3] = {{1, 2, 0}, {1, 0, 2}, {0, 2, 1}};
  for (const auto& P : perms) {
    std::vector<int> to(numG, -1);
    for (int i = 0; i < numG; ++i)
      for (int j = 0; j < numG; ++j) {
        const auto& a = r.G[i].cart;
        const auto& b = r.G[j].cart;
        if (std::abs(b[0] - a[P[0]]) + std::abs(b[1] - a[P[1]]) + std::abs(b[2] - a[P[2]]) < 1e-9) to[i] = j;
      }
    for (int i = 0; i < numG; ++i) {
      ASSERT_GE(to[i], 0) << "no image of G " << i + 1;
      EXPECT_LT(std::abs(r.eps(2 + to[i], 1) - r.eps(2 + i, 1)), 1e-10 * scale);
      for (int j = 0; j < numG; ++j)
        EXPECT_LT(std::abs(r.eps(2 + to[j], 2 + to[i]) - r.eps(2 + j, 2 + i)), 1e-10 * scale);
    }
  }
}

// eps(1, 1) and the macroscopic constant on 4^3, 6^3 and 8^3 grids with 2 x 2 x 2
// sub-points settle: each refinement changes them less than the one before. Both
// stay near silicon's measured 11.7 (no local fields) and below it (local fields).
TEST(OracleConvergence, GridRefinement) {
  rpa_oracle::settings s;
  s.E_fermi = midgap;
  std::vector<cplx> head, macro;
  for (int mk : {4, 6, 8}) {
    model::options opt;
    opt.mk1 = opt.mk2 = opt.mk3 = mk;
    const rpa_oracle::result r = rpa_oracle::compute(opt, s);
    head.push_back(r.eps_head);
    macro.push_back(r.macroscopic);
    std::printf("%d^3 x 2^3: epsilon(1,1) = %.10f, macroscopic = %.10f\n", mk, r.eps_head.real(),
                r.macroscopic.real());
  }
  for (const std::vector<cplx>* v : {&head, &macro}) {
    EXPECT_LT(std::abs((*v)[2] - (*v)[1]), std::abs((*v)[1] - (*v)[0]));
    for (const cplx& e : *v) {
      EXPECT_GT(e.real(), 9.0);
      EXPECT_LT(e.real(), 13.0);
      EXPECT_NEAR(e.imag(), 0.0, 1e-9);
    }
  }
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_LT(macro[i].real(), head[i].real());
}

// The states of the crystal moved by t: c(G) -> c(G) exp(-i (k + G) . t), each band
// with a phase of its own besides. The heads stay, the wing of G turns by exp(i G . t)
// and the body element (G_j, G_i) by exp(i (G_j - G_i) . t); the band phases drop out.
// The model's silicon has real states (its origin is a centre of inversion), so this
// is where it shows which matrix element is conjugated, which plane wave G is added
// to, and which index of the body is the row.
TEST(OracleStates, MovedCrystal) {
  model::options opt;
  rpa_oracle::settings s;
  s.E_fermi = midgap;
  const k3 k{0.1, 0.2, 0.3};
  const model::bloch_state st = model::solve_k(opt, k, 1);
  model::bloch_state moved = st;
  const k3 t{0.3, -0.7, 1.1};
  for (int i = 1; i <= st.npw(); ++i) {
    const k3 K = model::cartesian({k[0] + st.G[i - 1][0], k[1] + st.G[i - 1][1], k[2] + st.G[i - 1][2]});
    for (int m = 1; m <= opt.mx; ++m)
      moved.c(i, m) = st.c(i, m) * std::polar(1.0, 0.7 * m - (K[0] * t[0] + K[1] * t[1] + K[2] * t[2]));
  }
  rpa_oracle::result a = rpa_oracle::start(s), b = rpa_oracle::start(s);
  rpa_oracle::add_states(st, 1.0, s, a);
  rpa_oracle::add_states(moved, 1.0, s, b);
  ASSERT_EQ(a.transitions, 16);
  EXPECT_NEAR(b.head_sum, a.head_sum, 1e-12 * std::abs(a.head_sum));
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(b.head_dir_sum[d], a.head_dir_sum[d], 1e-12 * std::abs(a.head_sum));

  const int numG = static_cast<int>(a.G.size());
  std::vector<cplx> turn(numG);
  for (int i = 0; i < numG; ++i) {
    const auto& g = a.G[i].cart;
    turn[i] = std::polar(1.0, g[0] * t[0] + g[1] * t[1] + g[2] * t[2]);
  }
  double wing = 0, body = 0;
  for (int i = 1; i <= numG; ++i) {
    wing = std::max(wing, std::abs(a.wing_sum(i)));
    for (int j = 1; j <= numG; ++j) body = std::max(body, std::abs(a.body_sum(j, i)));
  }
  for (int i = 1; i <= numG; ++i) {
    EXPECT_LT(std::abs(b.wing_sum(i) - turn[i - 1] * a.wing_sum(i)), 1e-12 * wing) << "G " << i;
    for (int j = 1; j <= numG; ++j)
      EXPECT_LT(std::abs(b.body_sum(j, i) - turn[j - 1] * std::conj(turn[i - 1]) * a.body_sum(j, i)), 1e-12 * body)
          << "G " << j << ", " << i;
  }
}

// The dielectric matrix of given sums: one vector with |G| = 2, vol = 2 Bohr^3, head
// -0.01, wing (1, 1), body 0.5. One spin channel scales by 4 / vol = 2, two by 1.
TEST(OracleMatrix, FromGivenSums) {
  for (int islda : {1, 2}) {
    rpa_oracle::result r;
    r.G.resize(1);
    r.G[0].norm = 2;
    r.vol = 2;
    r.head_sum = -0.01;
    r.head_dir_sum = {-0.01, -0.02, 0.0};
    r.wing_sum.resize({1});
    r.wing_sum(1) = cplx(1, 1);
    r.body_sum.resize({1, 1});
    r.body_sum(1, 1) = 0.5;
    rpa_oracle::finish(islda, r);
    const double f = islda == 1 ? 2 : 1;
    EXPECT_NEAR(std::abs(r.eps(1, 1) - (1 + 0.04 * pi * f)), 0, 1e-14);
    EXPECT_NEAR(r.eps_dir[1], 1 + 0.08 * pi * f, 1e-14);
    EXPECT_NEAR(std::abs(r.eps(2, 1) - 2 * pi * f * cplx(1, 1)), 0, 1e-13);
    EXPECT_NEAR(std::abs(r.eps(1, 2) - 2 * pi * f * cplx(1, -1)), 0, 1e-13);
    EXPECT_NEAR(std::abs(r.eps(2, 2) - (1 + 0.5 * pi * f)), 0, 1e-13);
    const cplx det = r.eps(1, 1) * r.eps(2, 2) - r.eps(1, 2) * r.eps(2, 1);
    EXPECT_NEAR(std::abs(r.macroscopic - det / r.eps(2, 2)), 0, 1e-12);
  }
}

}  // namespace
