// A synthetic main-loop input: every array filled with values that depend on
// all of their indices, the full-grid points laid on the grid in a scrambled
// order, and interpolation and plane-wave hooks whose results depend on the
// sub-point, the spin and the corner's irreducible point and operation.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "screening/response.hpp"

// Deterministic value in [-1, 1] from a few numbers.
inline double fixture_value(double a, double b = 0, double c = 0, double d = 0, double e = 0) {
  return std::sin(1.1 * a + 2.3 * b + 3.7 * c + 5.3 * d + 7.1 * e + 0.3);
}

struct synthetic_problem {
  band_data bd;
  geometry geo;
  momentum_data mom;
  run_parameters par;
  response_input in{bd, geo, mom, par, {}, {}, {}};
  long pw_calls = 0;

  // in and its hooks refer to the members.
  synthetic_problem(const synthetic_problem&) = delete;
  synthetic_problem& operator=(const synthetic_problem&) = delete;

  synthetic_problem(int mk1, int mk2, int mk3, int islda, int mx, int numG, int n1, int n2, int n3) {
    const int N = mk1 * mk2 * mk3;
    const int nkpt = 3, nsymm = 4;
    bd.islda = islda;
    bd.nkpt = nkpt;
    bd.mx = mx;
    bd.mk1 = mk1;
    bd.mk2 = mk2;
    bd.mk3 = mk3;
    bd.num_ext_kpt = N;
    geo.nsymm = nsymm;
    geo.numG = numG;
    par.n_sub1 = n1;
    par.n_sub2 = n2;
    par.n_sub3 = n3;
    par.E_fermi = 0.2;
    par.E_margin = 0.1;
    par.polar = {polar_vector{cplx(1, 0), cplx(0, 0), cplx(0, 0)},
                 polar_vector{cplx(0.6, 0.1), cplx(0, 0.8), cplx(0, 0)},
                 polar_vector{cplx(0.2, 0), cplx(0.3, -0.4), cplx(0.5, 0.6)}};

    // Point iext sits at the position numbered (7 * iext) mod N, i1 fastest;
    // 7 is prime to every N of the tests, so this is a permutation.
    bd.ikpt123_ext.resize({3, N, islda});
    mom.KPT_EXT_TABLE.resize({mk1, mk2, mk3});
    for (int iext = 1; iext <= N; ++iext) {
      const int pos = (7 * iext) % N;
      const int i1 = pos % mk1 + 1, i2 = (pos / mk1) % mk2 + 1, i3 = pos / (mk1 * mk2) + 1;
      for (int s = 1; s <= islda; ++s) {
        bd.ikpt123_ext(1, iext, s) = i1;
        bd.ikpt123_ext(2, iext, s) = i2;
        bd.ikpt123_ext(3, iext, s) = i3;
      }
      mom.KPT_EXT_TABLE(i1, i2, i3) = iext;
    }
    bd.ikpt_ind.resize({27, mk1, mk2, mk3, islda});
    bd.ikpt_ind.fill(nkpt);
    bd.ext_kpt_indx.resize({2, N});
    for (int iext = 1; iext <= N; ++iext) {
      bd.ext_kpt_indx(1, iext) = 1 + (iext * 5) % nkpt;
      bd.ext_kpt_indx(2, iext) = (iext % 2 ? -1 : 1) * (1 + iext % nsymm);
    }
    bd.ext_kpt_trans.resize({3, N});  // no translations
    // Band energies 1 eV apart: no degenerate groups, so the weights are not averaged.
    bd.e_st.resize({mx, nkpt, islda});
    for (int s = 1; s <= islda; ++s)
      for (int k = 1; k <= nkpt; ++k)
        for (int m = 1; m <= mx; ++m) bd.e_st(m, k, s) = m;
    for (int k = 1; k <= nsymm; ++k)
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a) geo.SMATRC(a, b, k) = fixture_value(a, b, k, 0.5);
    for (auto* C : {&mom.CDOT_GKX2, &mom.CDOT_GKY2, &mom.CDOT_GKZ2}) C->resize({mx, mx, N, islda});
    for (int s = 1; s <= islda; ++s)
      for (int e = 1; e <= N; ++e)
        for (int n = 1; n <= mx; ++n)
          for (int m = 1; m <= mx; ++m) {
            mom.CDOT_GKX2(m, n, e, s) = cplx(fixture_value(m, n, e, s, 1), fixture_value(m, n, e, s, 2));
            mom.CDOT_GKY2(m, n, e, s) = cplx(fixture_value(m, n, e, s, 3), fixture_value(m, n, e, s, 4));
            mom.CDOT_GKZ2(m, n, e, s) = cplx(fixture_value(m, n, e, s, 5), fixture_value(m, n, e, s, 6));
          }

    // Bands spread over [-1.5, 1.5] eV around the Fermi level, moving with the
    // point and the spin so that the set of counting pairs changes.
    auto fill = [mx](double x1, double x2, double x3, int ispin, farray<double, 1>& EE, farray<cplx, 3>& VU,
                     int corners) {
      for (int m = 1; m <= mx; ++m)
        EE(m) = -1.5 + 3.0 * (m - 1) / std::max(1, mx - 1) + 0.4 * fixture_value(m, x1, x2, x3, ispin);
      for (int m = mx + 1; m <= 8 * mx; ++m) EE(m) = 100.0 + m;
      for (int c = 1; c <= corners; ++c)
        for (int q = 1; q <= mx; ++q)
          for (int p = 1; p <= mx; ++p)
            VU(p, q, c) = cplx(fixture_value(p, q, c, x1 + 2 * x2, x3 + ispin),
                               fixture_value(q, p, c, x2 + 3 * x3, x1 - ispin));
    };
    in.interpolate = [fill](double x1, double x2, double x3, int ispin, farray<double, 1>& EE,
                            farray<cplx, 3>& VU) { fill(x1, x2, x3, ispin, EE, VU, 8); };
    // The planar routine leaves VU(., ., 5..8) alone: here they hold NaN.
    in.interpolate_planar = [fill](double x1, double x2, double x3, int ispin, farray<double, 1>& EE,
                                   farray<cplx, 3>& VU) {
      fill(x1, x2, x3, ispin, EE, VU, 4);
      for (int c = 5; c <= 8; ++c)
        for (int q = 1; q <= VU.extent(1); ++q)
          for (int p = 1; p <= VU.extent(0); ++p) VU(p, q, c) = cplx(std::numeric_limits<double>::quiet_NaN(), 0);
    };
    in.plane_wave_matrices = [this](int ikpt, const farray<double, 2>& S, const std::array<double, 3>&, int ispin,
                                    farray<cplx, 3>& cdot) {
      ++pw_calls;
      const double key = S(1, 1) + 2 * S(2, 1) + 3 * S(3, 3);
      for (long iG = 1; iG <= cdot.extent(2); ++iG)
        for (long n = 1; n <= cdot.extent(1); ++n)
          for (long m = 1; m <= cdot.extent(0); ++m)
            cdot(m, n, iG) = cplx(fixture_value(m, n, iG, ikpt + key, ispin), fixture_value(n, iG, m, ikpt - key, ispin));
    };
  }
};

// Every element of a against b: |a - b| <= rel * |b|, where elements that
// are small against the largest one of their array (zero by symmetry, say)
// are measured against rel * floor * that largest value instead.
template <typename T>
void expect_close(T a, T b, double rel, const std::string& what, double scale = 0) {
  EXPECT_LE(std::abs(a - b), rel * std::max(std::abs(b), scale)) << what << ": " << a << " vs " << b;
}

inline void expect_same_sums(const response_sums& a, const response_sums& b, double rel, double floor = 0) {
  expect_close(a.chi_head, b.chi_head, rel, "chi_head");
  expect_close(a.chi_head_dir1, b.chi_head_dir1, rel, "chi_head_dir1");
  expect_close(a.chi_head_dir2, b.chi_head_dir2, rel, "chi_head_dir2");
  expect_close(a.chi_head_dir3, b.chi_head_dir3, rel, "chi_head_dir3");
  ASSERT_EQ(a.CHI01Z.size(), b.CHI01Z.size());
  ASSERT_EQ(a.CHI11Z.size(), b.CHI11Z.size());
  double wing_max = 0, body_max = 0;
  for (std::size_t k = 0; k < b.CHI01Z.size(); ++k) wing_max = std::max(wing_max, std::abs(b.CHI01Z.data()[k]));
  for (std::size_t k = 0; k < b.CHI11Z.size(); ++k) body_max = std::max(body_max, std::abs(b.CHI11Z.data()[k]));
  for (long i = 1; i <= a.CHI01Z.extent(0); ++i)
    expect_close(a.CHI01Z(i), b.CHI01Z(i), rel, "CHI01Z(" + std::to_string(i) + ")", floor * wing_max);
  for (long i = 1; i <= a.CHI11Z.extent(1); ++i)
    for (long j = 1; j <= a.CHI11Z.extent(0); ++j)
      expect_close(a.CHI11Z(j, i), b.CHI11Z(j, i), rel,
                   "CHI11Z(" + std::to_string(j) + "," + std::to_string(i) + ")", floor * body_max);
}
