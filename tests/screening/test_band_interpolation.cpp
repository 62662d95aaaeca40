// Band interpolation inside a grid cell (full and planar forms).
//
// Fixture: a smooth periodic family of Hermitian matrices H(x) of order nb in a
// fixed basis, x the k point in fractions of the reciprocal vectors. At each
// coarse-grid point the mx lowest eigenvectors U_g give the band energies and
// the neighbour overlaps s_m(slot, g) = U_g^H U_{g+d}; the exact bands at any
// point are the eigenvalues of H(x). The irreducible k-point numbers are a
// permutation of the grid positions, so a mix-up of ikpt_ind and the grid
// index shows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fileformats/failure.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/response.hpp"

extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, cplx* a, const int* lda, double* w,
                       cplx* work, const int* lwork, double* rwork, int* info, std::size_t, std::size_t);

namespace {

constexpr double two_pi = 6.283185307179586;

using cmat = farray<cplx, 2>;

cmat random_hermitian(int n, double scale, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cmat a({n, n});
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      const cplx v = i == j ? cplx(scale * u(rng), 0) : scale * cplx(u(rng), u(rng));
      a(i, j) = v;
      a(j, i) = std::conj(v);
    }
  return a;
}

// H(x) = H0 + sum_a cos(2 pi x_a) C_a + sin(2 pi x_a) S_a; the mx lowest
// levels of H0 lie near -6..-5 eV, the others from +4 eV up, so the lowest mx
// bands never cross the rest.
struct model {
  int nb = 0, mx = 0;
  cmat H0;
  std::array<cmat, 3> C, S;

  model(int mx_, int nb_, unsigned seed, double shift = 0.0) : nb(nb_), mx(mx_) {
    std::mt19937 rng(seed);
    H0 = random_hermitian(nb, 0.2, rng);
    for (int j = 1; j <= nb; ++j) H0(j, j) += (j <= mx ? -6.0 + 0.5 * j / mx : 4.0 + j) + shift;
    for (int a = 0; a < 3; ++a) {
      C[a] = random_hermitian(nb, 0.25, rng);
      S[a] = random_hermitian(nb, 0.25, rng);
    }
  }

  // Eigenvalues (ascending) and eigenvectors (columns) of H(x).
  void solve(const std::array<double, 3>& x, std::vector<double>& e, cmat& U) const {
    U = H0;
    for (int a = 0; a < 3; ++a) {
      const double c = std::cos(two_pi * x[a]), s = std::sin(two_pi * x[a]);
      for (int j = 1; j <= nb; ++j)
        for (int i = 1; i <= nb; ++i) U(i, j) += c * C[a](i, j) + s * S[a](i, j);
    }
    e.assign(nb, 0);
    const int lwork = 4 * nb;
    std::vector<cplx> work(lwork);
    std::vector<double> rwork(3 * nb);
    int info = 0;
    zheev_("V", "U", &nb, U.data(), &nb, e.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    if (info != 0) throw std::runtime_error("zheev failed");
  }

  std::vector<double> exact_bands(const std::array<double, 3>& x) const {
    std::vector<double> e;
    cmat U;
    solve(x, e, U);
    e.resize(mx);
    return e;
  }
};

// Bands of every grid point, kept for building band data and for checks.
struct grid_bands {
  int mk[3];
  std::vector<std::vector<double>> e;  // by linear grid index
  std::vector<cmat> U;                 // nb x nb, first mx columns used

  int lin(int g1, int g2, int g3) const { return (g1 - 1) + mk[0] * ((g2 - 1) + mk[1] * (g3 - 1)); }
  int wrap(int g, int a) const { return ((g - 1) % mk[a] + mk[a]) % mk[a] + 1; }
};

grid_bands solve_grid(const model& m, int mk1, int mk2, int mk3) {
  grid_bands gb{{mk1, mk2, mk3}, {}, {}};
  gb.e.resize(mk1 * mk2 * mk3);
  gb.U.resize(mk1 * mk2 * mk3);
  for (int g3 = 1; g3 <= mk3; ++g3)
    for (int g2 = 1; g2 <= mk2; ++g2)
      for (int g1 = 1; g1 <= mk1; ++g1) {
        const int k = gb.lin(g1, g2, g3);
        m.solve({double(g1 - 1) / mk1, double(g2 - 1) / mk2, double(g3 - 1) / mk3}, gb.e[k], gb.U[k]);
      }
  return gb;
}

// Overlap of the bands of two grid points: U_a^H U_b (mx x mx).
cplx overlap(const cmat& Ua, const cmat& Ub, int m, int n, int nb) {
  cplx s = 0;
  for (int i = 1; i <= nb; ++i) s += std::conj(Ua(i, m)) * Ub(i, n);
  return s;
}

// Band data for one spin per entry of spins; grid position g holds the bands
// of grid point g - roll (periodic), so a rolled set is the same crystal with
// its points relabelled.
band_data make_band_data(const std::vector<grid_bands>& spins, int mx, int nb, std::array<int, 3> roll = {0, 0, 0}) {
  const grid_bands& g0 = spins[0];
  const int mk1 = g0.mk[0], mk2 = g0.mk[1], mk3 = g0.mk[2];
  band_data bd;
  bd.islda = static_cast<int>(spins.size());
  bd.mx = mx;
  bd.mk1 = mk1, bd.mk2 = mk2, bd.mk3 = mk3;
  bd.nkpt = mk1 * mk2 * mk3;
  bd.num_ext_kpt = bd.nkpt;
  bd.e_st.resize({mx, bd.nkpt, bd.islda});
  bd.s_m.resize({mx, mx, 27, mk1, mk2, mk3, bd.islda});
  bd.ikpt_ind.resize({27, mk1, mk2, mk3, bd.islda});
  // irreducible number of a source point: reversed order
  auto kappa = [&](int lin) { return bd.nkpt - lin; };
  double emax = -1e20;
  for (int s = 1; s <= bd.islda; ++s) {
    const grid_bands& gb = spins[s - 1];
    for (int k = 0; k < bd.nkpt; ++k)
      for (int j = 1; j <= mx; ++j) {
        bd.e_st(j, kappa(k), s) = gb.e[k][j - 1];
        emax = std::max(emax, gb.e[k][j - 1]);
      }
    for (int g3 = 1; g3 <= mk3; ++g3)
      for (int g2 = 1; g2 <= mk2; ++g2)
        for (int g1 = 1; g1 <= mk1; ++g1) {
          const int src = gb.lin(gb.wrap(g1 - roll[0], 0), gb.wrap(g2 - roll[1], 1), gb.wrap(g3 - roll[2], 2));
          for (int d1 = -1; d1 <= 1; ++d1)
            for (int d2 = -1; d2 <= 1; ++d2)
              for (int d3 = -1; d3 <= 1; ++d3) {
                const int slot = 14 + 9 * d1 + 3 * d2 + d3;
                const int nbr = gb.lin(gb.wrap(g1 + d1 - roll[0], 0), gb.wrap(g2 + d2 - roll[1], 1),
                                       gb.wrap(g3 + d3 - roll[2], 2));
                bd.ikpt_ind(slot, g1, g2, g3, s) = kappa(nbr);
                for (int n = 1; n <= mx; ++n)
                  for (int m = 1; m <= mx; ++m)
                    bd.s_m(m, n, slot, g1, g2, g3, s) = overlap(gb.U[src], gb.U[nbr], m, n, nb);
              }
        }
  }
  bd.e_max = emax + 5.0;
  return bd;
}

struct results {
  farray<cplx, 2> VO, SO2;
  farray<double, 1> EE;
  farray<cplx, 3> VU;
  explicit results(int mx) : VO({8 * mx, 8 * mx}), SO2({8 * mx, 8 * mx}), EE({8 * mx}), VU({mx, mx, 8}) {}
};

void run(bool planar, const std::array<double, 3>& ak, const band_data& bd, int spin, double wp, results& r,
         interp_workspace& ws) {
  if (planar) interp_sub_zgem2_MM1(ak[0], ak[1], ak[2], r.VO, r.EE, bd, spin, wp, r.SO2, r.VU, ws);
  else interp_sub_zgem2(ak[0], ak[1], ak[2], r.VO, r.EE, bd, spin, wp, r.SO2, r.VU, ws);
}

template <typename T, std::size_t R>
bool same_bits(const farray<T, R>& a, const farray<T, R>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locating the point and the blend weights

TEST(LocatePoint, CellAndFractionWithPeriodicWrap) {
  struct row {
    double ak;
    int mk;
    int i;
    double f;
  };
  const row rows[] = {
      {-0.7, 4, 4, 0.3},  {7.25, 4, 4, 0.25}, {0.0, 4, 1, 0.0},   {3.999, 4, 4, 0.999},
      {2.5, 1, 1, 0.5},   {-40.0, 4, 1, 0.0}, {1.0, 3, 2, 0.0},   {-39.5, 4, 1, 0.5},
  };
  for (const row& r : rows) {
    int i = 0;
    double f = -1;
    locate_point(r.ak, r.mk, i, f);
    EXPECT_EQ(i, r.i) << r.ak;
    EXPECT_NEAR(f, r.f, 1e-12) << r.ak;
  }
}

TEST(LocatePoint, RefusesPointsBelowTenPeriodsAndNonFinite) {
  int i;
  double f;
  for (double ak : {-40.5, -1e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(locate_point(ak, 4, i, f), run_failure) << ak;
}

namespace {
double w27_at(const std::array<double, 27>& w, int o1, int o2, int o3) { return w[13 + o1 + 3 * o2 + 9 * o3]; }
}  // namespace

TEST(CellWeights, HandValuesOnAFaceAndAtOneHalf) {
  // weight_power 1 (window squared): f1 = 0.5 gives F(-1) = F(+1) = 0.25 and
  // an axis sum 1.5; f2 = f3 = 0 give F(-1) = 1, F(+1) = 0, axis sums 2.
  std::array<double, 27> w;
  cell_weights(0.5, 0.0, 0.0, 1.0, w);
  EXPECT_NEAR(w27_at(w, 0, 0, 0), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(w27_at(w, 1, -1, -1), 0.25 / 6.0, 1e-15);
  EXPECT_NEAR(w27_at(w, -1, 0, -1), 0.25 / 6.0, 1e-15);
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o = -1; o <= 1; ++o) {
      EXPECT_EQ(w27_at(w, o1, 1, o), 0.0);
      EXPECT_EQ(w27_at(w, o1, o, 1), 0.0);
    }
}

TEST(CellWeights, PowerZeroIsUniformAndEveryTableSumsToOne) {
  const std::array<double, 3> points[] = {{0.1, 0.7, 0.35}, {0.0, 0.5, 0.999}, {0.5, 0.5, 0.5}};
  for (const auto& f : points) {
    std::array<double, 27> w, wp;
    cell_weights(f[0], f[1], f[2], 0.0, w);
    for (double x : w) EXPECT_NEAR(x, 1.0 / 27.0, 1e-16);
    cell_weights_planar(f[0], f[1], 0.0, wp);
    for (int o1 = -1; o1 <= 1; ++o1)
      for (int o2 = -1; o2 <= 1; ++o2) {
        EXPECT_NEAR(w27_at(wp, o1, o2, 0), 1.0 / 9.0, 1e-16);
        EXPECT_EQ(w27_at(wp, o1, o2, -1), 0.0);
        EXPECT_EQ(w27_at(wp, o1, o2, 1), 0.0);
      }
    for (double power : {0.75, 2.0}) {
      cell_weights(f[0], f[1], f[2], power, w);
      cell_weights_planar(f[0], f[1], power, wp);
      double s = 0, sp = 0;
      for (int k = 0; k < 27; ++k) s += w[k], sp += wp[k];
      EXPECT_NEAR(s, 1.0, 1e-14);
      EXPECT_NEAR(sp, 1.0, 1e-14);
    }
  }
}

TEST(CellWeights, OneHalfGivesMirrorSymmetricTables) {
  std::array<double, 27> w, wp;
  cell_weights(0.5, 0.5, 0.3, 1.5, w);
  cell_weights_planar(0.5, 0.5, 1.5, wp);
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o2 = -1; o2 <= 1; ++o2) {
      EXPECT_DOUBLE_EQ(w27_at(wp, o1, o2, 0), w27_at(wp, -o1, o2, 0));
      EXPECT_DOUBLE_EQ(w27_at(wp, o1, o2, 0), w27_at(wp, o1, -o2, 0));
      for (int o3 = -1; o3 <= 1; ++o3) {
        EXPECT_DOUBLE_EQ(w27_at(w, o1, o2, o3), w27_at(w, -o1, o2, o3));
        EXPECT_DOUBLE_EQ(w27_at(w, o1, o2, o3), w27_at(w, o1, -o2, o3));
      }
    }
  // and the 0.5^p factor of the cells below and above: p = 3
  EXPECT_NEAR(w27_at(w, -1, 0, 0) / w27_at(w, 0, 0, 0), 0.125, 1e-15);
  EXPECT_NEAR(w27_at(wp, 1, 0, 0) / w27_at(wp, 0, 0, 0), 0.125, 1e-15);
}

// ---------------------------------------------------------------------------
// The full interpolation

class Interp : public ::testing::Test {
 protected:
  static constexpr int mx = 2, nb = 24;
};

TEST_F(Interp, GridPointsGiveTheirOwnBandsForEachSpin) {
  // At a grid point only that point's bands carry weight: the mx lowest
  // states are its bands, all others have energy 0 before the shift. Spin 2
  // is a different crystal; it must be read from its own overlaps.
  const model m1(mx, nb, 11), m2(mx, nb, 12, 0.3);
  const band_data bd = make_band_data({solve_grid(m1, 3, 4, 2), solve_grid(m2, 3, 4, 2)}, mx, nb);
  interp_workspace ws;
  results r(mx);
  const std::array<int, 3> points[] = {{1, 1, 1}, {3, 4, 2}, {2, 1, 2}, {3, 2, 1}};
  // The interpolation's own solver finds the mx lowest pairs and sets the
  // rest of EE to NaN; with every pair found, the other 7 mx states of the
  // corner basis have energy 0 before the shift.
  for (const eigen_solver solver : {eigen_solver(generalised_eigen), eigen_solver(all_eigenpairs)}) {
    ws.solver = solver;
    const bool all = solver == all_eigenpairs;
    for (int spin = 1; spin <= 2; ++spin)
      for (const auto& g : points) {
        // the run's own blending exponent
        run(false, {double(g[0] - 1), double(g[1] - 1), double(g[2] - 1)}, bd, spin, weight_power, r, ws);
        const int kappa = bd.ikpt_ind(14, g[0], g[1], g[2], spin);
        for (int j = 1; j <= mx; ++j) {
          EXPECT_NEAR(r.EE(j), bd.e_st(j, kappa, spin), 1e-9) << all << " " << spin << " " << g[0] << g[1] << g[2];
          EXPECT_NEAR(std::abs(r.VU(j, j, 1)), 1.0, 1e-9);
        }
        for (int k = mx + 1; k <= 8 * mx; ++k) {
          if (all) EXPECT_NEAR(r.EE(k), bd.e_max, 1e-7);
          else EXPECT_TRUE(std::isnan(r.EE(k))) << k;
        }
      }
  }
}

TEST_F(Interp, SpinTwoUsesOnlyItsOwnData) {
  const model m1(mx, nb, 21), m2(mx, nb, 22, -0.4);
  const grid_bands g2 = solve_grid(m2, 3, 3, 3);
  band_data both = make_band_data({solve_grid(m1, 3, 3, 3), g2}, mx, nb);
  band_data alone = make_band_data({g2}, mx, nb);
  alone.e_max = both.e_max;
  interp_workspace ws;
  results a(mx), b(mx);
  run(false, {0.3, 1.6, 2.45}, both, 2, 1.0, a, ws);
  run(false, {0.3, 1.6, 2.45}, alone, 1, 1.0, b, ws);
  EXPECT_TRUE(same_bits(a.EE, b.EE));
  EXPECT_TRUE(same_bits(a.VU, b.VU));
}

TEST_F(Interp, SolvesTheGeneralisedProblemOfTheCornerBasis) {
  // Independent of the slot arithmetic: with Phi = [U of the 8 corners],
  // SO2 = Phi^H Phi and H = Phi^H (sum_b U_b HC_b U_b^H) Phi, and every
  // returned pair satisfies H x = (EE - e_max) SO2 x.
  const model m(mx, nb, 31);
  const grid_bands gb = solve_grid(m, 4, 3, 3);
  const band_data bd = make_band_data({gb}, mx, nb);
  interp_workspace ws;
  results r(mx);
  const std::array<double, 3> ak{3.3, 1.7, 0.45};  // cell (4, 2, 1): wraps along axis 1
  run(false, ak, bd, 1, 1.3, r, ws);

  const int n = 8 * mx;
  const int i0[3] = {4, 2, 1};
  std::vector<const cmat*> Uc(8);
  for (int c = 0; c < 8; ++c)
    Uc[c] = &gb.U[gb.lin(gb.wrap(i0[0] + (c & 1), 0), gb.wrap(i0[1] + ((c >> 1) & 1), 1),
                         gb.wrap(i0[2] + ((c >> 2) & 1), 2))];
  auto phi = [&](int row, int col) { return (*Uc[(col - 1) / mx])(row, (col - 1) % mx + 1); };
  // P = sum_b U_b HC_b U_b^H (nb x nb)
  cmat P({nb, nb});
  for (int c = 0; c < 8; ++c)
    for (int q = 1; q <= nb; ++q)
      for (int p = 1; p <= nb; ++p) {
        cplx s = 0;
        for (int k = 1; k <= mx; ++k)
          for (int l = 1; l <= mx; ++l)
            s += (*Uc[c])(p, l) * ws.HC(l, k, c & 1, (c >> 1) & 1, (c >> 2) & 1) * std::conj((*Uc[c])(q, k));
        P(p, q) += s;
      }
  cmat S({n, n}), H({n, n});
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx s = 0, h = 0;
      for (int p = 1; p <= nb; ++p) {
        s += std::conj(phi(p, i)) * phi(p, j);
        cplx Pp = 0;
        for (int q = 1; q <= nb; ++q) Pp += P(p, q) * phi(q, j);
        h += std::conj(phi(p, i)) * Pp;
      }
      S(i, j) = s;
      H(i, j) = h;
      EXPECT_NEAR(std::abs(r.SO2(i, j) - s), 0.0, 1e-12) << i << "," << j;
    }
  // The pairs of the interpolation's own solver (the mx lowest) and, with
  // every pair found, all n of them; the lowest mx are the same.
  std::vector<double> lowest;
  for (const eigen_solver solver : {eigen_solver(generalised_eigen), eigen_solver(all_eigenpairs)}) {
    ws.solver = solver;
    run(false, ak, bd, 1, 1.3, r, ws);
    const int pairs = solver == all_eigenpairs ? n : mx;
    for (int k = 1; k <= mx; ++k) {
      if (lowest.size() < static_cast<std::size_t>(mx)) lowest.push_back(r.EE(k));
      else EXPECT_NEAR(r.EE(k), lowest[k - 1], 1e-9) << k;
    }
    for (int k = 1; k <= pairs; ++k) {
      if (k > 1) {
        EXPECT_LE(r.EE(k - 1), r.EE(k));
      }
      const double lambda = r.EE(k) - bd.e_max;
      for (int i = 1; i <= n; ++i) {
        cplx lhs = 0, rhs = 0;
        for (int j = 1; j <= n; ++j) {
          lhs += H(i, j) * r.VO(j, k);
          rhs += S(i, j) * r.VO(j, k);
        }
        EXPECT_NEAR(std::abs(lhs - lambda * rhs), 0.0, 1e-9) << k;
      }
    }
    // VU(., ., r+1) is the Gram-Schmidt Q of Z_r = block row r of SO2 VO(:, 1..mx):
    // orthonormal columns, and Q^H Z_r upper triangular with a positive diagonal.
    for (int c = 0; c < 8; ++c)
      for (int j = 1; j <= mx; ++j)
        for (int q = 1; q <= mx; ++q) {
          cplx qq = 0, qz = 0;
          for (int p = 1; p <= mx; ++p) {
            qq += std::conj(r.VU(p, q, c + 1)) * r.VU(p, j, c + 1);
            cplx z = 0;
            for (int s = 1; s <= n; ++s) z += r.SO2(c * mx + p, s) * r.VO(s, j);
            qz += std::conj(r.VU(p, q, c + 1)) * z;
          }
          EXPECT_NEAR(std::abs(qq - (q == j ? 1.0 : 0.0)), 0.0, 1e-12);
          if (q > j) {
            EXPECT_NEAR(std::abs(qz), 0.0, 1e-12);
          }
          if (q == j) {
            EXPECT_GT(qz.real(), 0.0);
            EXPECT_NEAR(qz.imag(), 0.0, 1e-12);
          }
        }
  }
}

TEST_F(Interp, UpperEdgeCellWrapsLikeAnInteriorCell) {
  // The same crystal with its grid labels rolled by (1, 2, 1): the point in
  // the last cell of every axis meets exactly the numbers the unrolled data
  // give the point in an interior cell, as does that point moved by -1 period.
  const model m(mx, nb, 41);
  const grid_bands gb = solve_grid(m, 4, 3, 5);
  const band_data plain = make_band_data({gb}, mx, nb);
  const band_data rolled = make_band_data({gb}, mx, nb, {1, 2, 1});
  interp_workspace ws;
  results a(mx), b(mx), c(mx);
  run(false, {2.25, 0.5, 3.75}, plain, 1, 1.0, a, ws);
  run(false, {3.25, 2.5, 4.75}, rolled, 1, 1.0, b, ws);
  run(false, {-0.75, -0.5, -0.25}, rolled, 1, 1.0, c, ws);
  EXPECT_TRUE(same_bits(a.EE, b.EE));
  EXPECT_TRUE(same_bits(a.VU, b.VU));
  EXPECT_TRUE(same_bits(a.SO2, b.SO2));
  EXPECT_TRUE(same_bits(b.EE, c.EE));
  EXPECT_TRUE(same_bits(b.VU, c.VU));
}

TEST_F(Interp, FaceLeavesTheUpperCornersEmpty) {
  const model m(mx, nb, 51);
  const band_data bd = make_band_data({solve_grid(m, 3, 3, 3)}, mx, nb);
  interp_workspace ws;
  results r(mx);
  for (int axis = 0; axis < 3; ++axis) {
    std::array<double, 3> ak{0.3, 1.6, 2.7};
    ak[axis] = 1.0;  // f = 0 along this axis
    run(false, ak, bd, 1, 1.0, r, ws);
    for (int c = 0; c < 8; ++c) {
      const int b[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
      double sum = 0;
      for (int k = 1; k <= mx; ++k)
        for (int l = 1; l <= mx; ++l) sum += std::abs(ws.HC(l, k, b[0], b[1], b[2]));
      if (b[axis] == 1) EXPECT_EQ(sum, 0.0) << axis << " " << c;
      else EXPECT_GT(sum, 0.0) << axis << " " << c;
    }
  }
}

TEST(InterpWeights, AccumulatedWeightsAddUpToOne) {
  // One band with the same energy everywhere: each projection is that energy
  // minus e_max (-5 eV), so the blocks of HC add up to -5 times the sum of all
  // weights: 1, for the cell and for the planar cell whatever f3 is.
  const int mx = 1, nb = 16;
  const model m(mx, nb, 61);
  band_data bd3 = make_band_data({solve_grid(m, 3, 3, 3)}, mx, nb);
  band_data bd2 = make_band_data({solve_grid(m, 4, 3, 1)}, mx, nb);
  for (band_data* bd : {&bd3, &bd2}) {
    bd->e_st.fill(-3.0);
    bd->e_max = 2.0;
  }
  interp_workspace ws;
  results r(mx);
  const std::array<double, 3> points[] = {{0.3, 1.6, 0.85}, {2.5, 0.5, 0.5}, {1.0, 2.2, 0.25}};
  for (const auto& ak : points)
    for (double wp : {0.0, 1.0, 2.5}) {
      for (bool planar : {false, true}) {
        run(planar, ak, planar ? bd2 : bd3, 1, wp, r, ws);
        cplx sum = 0;
        for (int c = 0; c < 8; ++c) sum += ws.HC(1, 1, c & 1, (c >> 1) & 1, (c >> 2) & 1);
        EXPECT_NEAR(sum.real(), -5.0, 1e-12) << planar << " " << wp;
        EXPECT_NEAR(sum.imag(), 0.0, 1e-12);
      }
    }
}

TEST(InterpOneBand, EveryCornerTransformIsAPhase) {
  const int mx = 1, nb = 16;
  const model m(mx, nb, 71);
  const band_data bd3 = make_band_data({solve_grid(m, 3, 4, 3)}, mx, nb);
  const band_data bd2 = make_band_data({solve_grid(m, 3, 4, 1)}, mx, nb);
  interp_workspace ws;
  results r(mx);
  for (bool planar : {false, true}) {
    run(planar, {1.3, 2.8, 0.6}, planar ? bd2 : bd3, 1, 1.0, r, ws);
    const int ncorner = planar ? 4 : 8;
    for (int c = 1; c <= ncorner; ++c) EXPECT_NEAR(std::abs(r.VU(1, 1, c)), 1.0, 1e-12) << c;
    // every pair on the planar cell, the lowest one on the cell of eight
    // corners; NaN after them
    const int pairs = planar ? ncorner : mx;
    for (int k = 2; k <= pairs; ++k) EXPECT_LE(r.EE(k - 1), r.EE(k));
    for (int k = pairs + 1; k <= 8; ++k) EXPECT_TRUE(std::isnan(r.EE(k))) << planar << " " << k;
  }
}

TEST(InterpFailures, ZeroColumnAndSingularOverlapAreRefused) {
  const int mx = 2, nb = 24;
  const model m(mx, nb, 81);
  const band_data good = make_band_data({solve_grid(m, 3, 3, 3)}, mx, nb);
  interp_workspace ws;
  results r(mx);

  // band 1 of grid point (3, 3, 3) has no overlap with any band of its
  // neighbour (2, 2, 2): a zero column in the band transform
  band_data zero = good;
  for (int n = 1; n <= mx; ++n) zero.s_m(1, n, 1, 3, 3, 3, 1) = 0;
  try {
    run(false, {0.25, 0.5, 0.75}, zero, 1, 1.0, r, ws);
    FAIL() << "no failure";
  } catch (const run_failure& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("interp_sub_zgem2: column 1"), std::string::npos) << msg;
    EXPECT_NE(msg.find("norm 0"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(0.25, 0.5, 0.75)"), std::string::npos) << msg;
  }

  // every overlap the unit matrix: the eight corners are the same states,
  // the overlap matrix is singular
  band_data same = good;
  for (int s = 1; s <= 27; ++s)
    for (int g3 = 1; g3 <= 3; ++g3)
      for (int g2 = 1; g2 <= 3; ++g2)
        for (int g1 = 1; g1 <= 3; ++g1)
          for (int n = 1; n <= mx; ++n)
            for (int k = 1; k <= mx; ++k) same.s_m(k, n, s, g1, g2, g3, 1) = k == n ? 1.0 : 0.0;
  // (the planar cell with every pair by zhegvd, the cell of eight corners
  // with the lowest pairs by zhegvx; the caller's note on the basis, when
  // it has one, and the remedy)
  const struct {
    bool planar;
    std::array<double, 3> ak;
    std::string note;
    std::vector<std::string> pieces;
  } singular[] = {
      {true, {0.25, 0.5, 0.0}, "",
       {"interp_sub_zgem2_MM1: the 8 corner bands of the cell (4 corners x 2 bands) are linearly dependent at the "
        "k point (0.25, 0.5, 0): their overlap matrix is not positive definite (zhegvd INFO = ",
        "). Fewer bands or a higher plane-wave cut-off of the ground-state run remove the dependence"}},
      {false, {0.25, 0.5, 0.75}, "'OUT.GKK' has 7 plane waves at its k-point with the fewest",
       {"interp_sub_zgem2: the 16 corner bands of the cell (8 corners x 2 bands) are linearly dependent at the "
        "k point (0.25, 0.5, 0.75)",
        "(zhegvx INFO = ", "); 'OUT.GKK' has 7 plane waves at its k-point with the fewest. Fewer bands or"}},
  };
  for (const auto& c : singular) {
    ws.basis_note = c.note;
    try {
      run(c.planar, c.ak, same, 1, 1.0, r, ws);
      ADD_FAILURE() << "no failure " << c.planar;
    } catch (const run_failure& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.planar ? "interp_sub_zgem2_MM1" : "interp_sub_zgem2"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.planar ? "zhegvd INFO = " : "zhegvx INFO = "), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.planar ? "(0.25, 0.5, 0)" : "(0.25, 0.5, 0.75)"), std::string::npos) << msg;
      for (const std::string& piece : c.pieces) EXPECT_NE(msg.find(piece), std::string::npos) << piece << "\n" << msg;
    }
  }
  ws.basis_note.clear();

  // eigenvectors that did not converge, as zhegvx names them (IFAIL)
  ws.solver = [](int, cplx*, int, cplx*, int, double*, interp_workspace&) {
    return eigen_status{"zhegvx", 2, 0, {3, 7}};
  };
  try {
    run(false, {0.25, 0.5, 0.75}, good, 1, 1.0, r, ws);
    FAIL() << "no failure";
  } catch (const run_failure& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("interp_sub_zgem2: the generalised eigenproblem of order 16 failed, zhegvx INFO = 2 "
                       "(eigenvectors 3 and 7 of the lowest did not converge), at the k point (0.25, 0.5, 0.75)"),
              std::string::npos)
        << msg;
  }
}

// ---------------------------------------------------------------------------
// The planar form

TEST_F(Interp, PlanarDoesNotDependOnTheThirdCoordinateAndLeavesUpperCornersAlone) {
  const model m(mx, nb, 91);
  band_data bd = make_band_data({solve_grid(m, 4, 3, 1)}, mx, nb);
  // overlaps with a third displacement other than 0 must never be read
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int slot = 1; slot <= 27; ++slot) {
    const int d3 = ((slot - 14) % 3 + 4) % 3 - 1;
    if (d3 == 0) continue;
    for (int g2 = 1; g2 <= 3; ++g2)
      for (int g1 = 1; g1 <= 4; ++g1)
        for (int n = 1; n <= mx; ++n)
          for (int k = 1; k <= mx; ++k) bd.s_m(k, n, slot, g1, g2, 1, 1) = cplx(nan, nan);
  }
  interp_workspace ws;
  results flat(mx), half(mx), quarter(mx), three_quarters(mx);
  const cplx sentinel(123.0, -456.0);
  for (results* r : {&flat, &half, &quarter, &three_quarters})
    for (int c = 5; c <= 8; ++c)
      for (int j = 1; j <= mx; ++j)
        for (int p = 1; p <= mx; ++p) r->VU(p, j, c) = sentinel * double(p + 10 * j + 100 * c);
  run(true, {3.3, 1.6, 0.0}, bd, 1, 1.0, flat, ws);
  run(true, {3.3, 1.6, 0.5}, bd, 1, 1.0, half, ws);
  run(true, {3.3, 1.6, 0.25}, bd, 1, 1.0, quarter, ws);
  run(true, {3.3, 1.6, 0.75}, bd, 1, 1.0, three_quarters, ws);
  const int n = 4 * mx;
  for (int k = 1; k <= n; ++k) {
    EXPECT_TRUE(std::isfinite(flat.EE(k)));
    if (k > 1) {
      EXPECT_LE(flat.EE(k - 1), flat.EE(k));
    }
    // A grid of one point along axis 3 gives bands that do not depend on
    // the position along it.
    EXPECT_NEAR(half.EE(k), flat.EE(k), 1e-9);
    EXPECT_NEAR(quarter.EE(k), three_quarters.EE(k), 1e-9);
    EXPECT_NEAR(quarter.EE(k), flat.EE(k), 1e-9);
  }
  for (int c = 1; c <= 4; ++c)
    for (int j = 1; j <= mx; ++j)
      for (int p = 1; p <= mx; ++p) {
        EXPECT_NEAR(std::abs(quarter.VU(p, j, c) - three_quarters.VU(p, j, c)), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(half.VU(p, j, c) - flat.VU(p, j, c)), 0.0, 1e-9);
      }
  for (results* r : {&flat, &half, &quarter, &three_quarters}) {
    for (int c = 5; c <= 8; ++c)
      for (int j = 1; j <= mx; ++j)
        for (int p = 1; p <= mx; ++p) EXPECT_EQ(r->VU(p, j, c), sentinel * double(p + 10 * j + 100 * c));
    // VO is zero outside its leading block
    for (int j = 1; j <= 8 * mx; ++j)
      for (int i = 1; i <= 8 * mx; ++i)
        if (i > n || j > n) {
          EXPECT_EQ(r->VO(i, j), cplx(0));
        }
  }
}

TEST_F(Interp, PlanarGridPointsGiveTheirOwnBands) {
  const model m(mx, nb, 101);
  const band_data bd = make_band_data({solve_grid(m, 4, 3, 1)}, mx, nb);
  interp_workspace ws;
  results r(mx);
  // The main loop passes 0.5 along the single-point axis (one sub-point).
  for (const auto& g : std::vector<std::array<int, 2>>{{1, 1}, {4, 3}, {2, 3}})
    for (double ak3 : {0.0, 0.5}) {
      run(true, {double(g[0] - 1), double(g[1] - 1), ak3}, bd, 1, weight_power, r, ws);
      const int kappa = bd.ikpt_ind(14, g[0], g[1], 1, 1);
      for (int j = 1; j <= mx; ++j) EXPECT_NEAR(r.EE(j), bd.e_st(j, kappa, 1), 1e-9) << ak3;
      for (int k = mx + 1; k <= 4 * mx; ++k) EXPECT_NEAR(r.EE(k), bd.e_max, 1e-7);
    }
}

// ---------------------------------------------------------------------------
// Convergence towards the exact bands

TEST(InterpConvergence, BandsApproachTheExactOnesAsTheGridIsRefined) {
  // Mean and largest error of the two interpolated bands over 24 random
  // points, weight_power 1. Measured (eV), mean / largest:
  //   cell:             grid 4: 0.022 / 0.072,  8: 0.0051 / 0.016,  16: 0.0011 / 0.0043
  //   planar (f3 = 0):  grid 4: 0.024 / 0.071,  8: 0.0044 / 0.0098, 16: 0.00089 / 0.0027
  // (about second order). Asserted: each doubling cuts the mean error by 3
  // or more, and the finest grid's largest error is below 0.01 eV.
  const int mx = 2, nb = 24;
  const model m(mx, nb, 111);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 3>> points(24);
  for (auto& x : points) x = {u(rng), u(rng), u(rng)};
  for (bool planar : {false, true}) {
    std::vector<double> mean, worst;
    for (int mk : {4, 8, 16}) {
      const band_data bd = make_band_data({solve_grid(m, mk, mk, planar ? 1 : mk)}, mx, nb);
      interp_workspace ws;
      results r(mx);
      double sum = 0, big = 0;
      for (const auto& x : points) {
        const std::array<double, 3> kx{x[0], x[1], planar ? 0.0 : x[2]};
        run(planar, {kx[0] * mk, kx[1] * mk, kx[2] * mk}, bd, 1, 1.0, r, ws);
        const auto exact = m.exact_bands(kx);
        for (int j = 1; j <= mx; ++j) {
          const double e = std::abs(r.EE(j) - exact[j - 1]);
          sum += e;
          big = std::max(big, e);
        }
      }
      mean.push_back(sum / (mx * points.size()));
      worst.push_back(big);
      std::printf("%s grid %d: mean error %.2g eV, largest %.2g eV\n", planar ? "planar" : "cell", mk, mean.back(),
                  big);
    }
    EXPECT_LT(mean[1], mean[0] / 3);
    EXPECT_LT(mean[2], mean[1] / 3);
    EXPECT_LT(worst[2], 0.01);
  }
}
