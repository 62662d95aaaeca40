// Plane-wave matrix elements of the local-field vectors: the exact tolerance
// search against a plain scan, the pair and re-indexing rules on tiny lists,
// the stops with their console lines, and the whole routine on files written
// in the ground-state layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/plane_wave_matrices.hpp"
#include "tests/support/ground_state_files.hpp"

namespace {

// The search as a scan from one end of the list: the oracle for vector_lookup.
int scan_first(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
               double tx, double ty, double tz, double tol) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i] - tx) + std::abs(y[i] - ty) + std::abs(z[i] - tz) < tol) return static_cast<int>(i) + 1;
  return 0;
}
int scan_last(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z, double tx,
              double ty, double tz, double tol) {
  for (std::size_t i = x.size(); i > 0; --i)
    if (std::abs(x[i - 1] - tx) + std::abs(y[i - 1] - ty) + std::abs(z[i - 1] - tz) < tol)
      return static_cast<int>(i);
  return 0;
}

farray<double, 2> diagonal(double s) {
  farray<double, 2> m({3, 3});
  for (int i = 1; i <= 3; ++i) m(i, i) = s;
  return m;
}

struct glist {
  farray<double, 1> x, y, z;
  int n = 0;
  explicit glist(const std::vector<std::array<double, 3>>& v) : x({long(v.size())}), y({long(v.size())}), z({long(v.size())}), n(int(v.size())) {
    for (int i = 1; i <= n; ++i) x(i) = v[i - 1][0], y(i) = v[i - 1][1], z(i) = v[i - 1][2];
  }
};

// Runs f, which must stop the run after printing; returns what it printed.
template <typename F>
std::string printed_before_stop(F f) {
  testing::internal::CaptureStdout();
  bool stopped = false;
  try {
    f();
  } catch (const program_stop&) {
    stopped = true;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopped) << out;
  return out;
}

template <typename F>
std::string failure_of(F f) {
  try {
    f();
  } catch (const run_failure& e) {
    return e.what();
  }
  ADD_FAILURE() << "no run_failure";
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Exact tolerance search

TEST(VectorLookup, SelectsWhatTheScanSelectsOnNearCoincidentVectors) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(-3, 3);
  const double b[3][3] = {{0.91, 0.13, -0.2}, {-0.35, 1.07, 0.04}, {0.22, -0.18, 0.83}};
  for (double tol : {pair_tolerance, rotation_tolerance}) {
    std::vector<double> x, y, z;
    auto add = [&](double a, double c, double d) { x.push_back(a), y.push_back(c), z.push_back(d); };
    // lattice points k + n b, each followed at random by copies whose L1
    // offset is a fraction of tol near 1 (inside, on and just outside)
    const double offsets[] = {0.0, 0.3, 0.999999, 1.0, 1.000001, 1.7, 2.1};
    for (int p = 0; p < 400; ++p) {
      const int n[3] = {pick(rng), pick(rng), pick(rng)};
      double v[3];
      for (int a = 0; a < 3; ++a) v[a] = 0.137 + n[0] * b[0][a] + n[1] * b[1][a] + n[2] * b[2][a];
      add(v[0], v[1], v[2]);
      if (p % 3 == 0) {
        const double r = offsets[rng() % 7] * tol;
        const double s1 = u(rng), s2 = u(rng);
        const double w = std::abs(s1) + std::abs(s2) + 0.5;
        add(v[0] + r * s1 / w, v[1] + r * s2 / w, v[2] + r * 0.5 / w);
      }
    }
    add(std::nan(""), 0.137, 0.137);
    add(3e9, 0.0, 0.0);  // beyond the cell range
    add(3e9 + 2e-7, 0.0, 0.0);
    const vector_lookup lookup(x.data(), y.data(), z.data(), static_cast<int>(x.size()), tol);
    int matched = 0, several = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
      for (int q = 0; q < 6; ++q) {
        const int n[3] = {pick(rng), pick(rng), pick(rng)};
        const double jitter = q < 3 ? 0.0 : offsets[rng() % 7] * tol * 0.5;
        const double t[3] = {x[i] + n[0] * b[0][0] + n[1] * b[1][0] + n[2] * b[2][0] + jitter,
                             y[i] + n[0] * b[0][1] + n[1] * b[1][1] + n[2] * b[2][1] - jitter,
                             z[i] + n[0] * b[0][2] + n[1] * b[1][2] + n[2] * b[2][2]};
        const int first = scan_first(x, y, z, t[0], t[1], t[2], tol);
        const int last = scan_last(x, y, z, t[0], t[1], t[2], tol);
        ASSERT_EQ(lookup.first_within(t[0], t[1], t[2]), first) << i << " " << q;
        ASSERT_EQ(lookup.last_within(t[0], t[1], t[2]), last) << i << " " << q;
        matched += first > 0;
        several += first != last;
      }
    for (double far : {3e9, -4e12}) EXPECT_EQ(lookup.first_within(far, 0, 0), scan_first(x, y, z, far, 0, 0, tol));
    EXPECT_EQ(lookup.first_within(std::nan(""), 0, 0), 0);
    // the fixture exercises both outcomes and ties
    EXPECT_GT(matched, 500);
    EXPECT_GT(several, 20);
  }
}

TEST(VectorLookup, DeviationOfExactlyTheToleranceIsNoMatch) {
  for (double tol : {pair_tolerance, rotation_tolerance}) {
    const double below = std::nextafter(tol, 0.0);
    // offsets on y alone and split over y and z (the split is exact: both
    // halves are powers-of-two multiples of the same value)
    const std::vector<double> x{1.0, 1.0, 1.0, 1.0}, y{tol, below, tol / 2, below / 2}, z{0.0, 0.0, tol / 2, below / 2};
    const vector_lookup lookup(x.data(), y.data(), z.data(), 4, tol);
    EXPECT_EQ(lookup.first_within(1.0, 0.0, 0.0), 2);
    EXPECT_EQ(lookup.last_within(1.0, 0.0, 0.0), 4);
    const vector_lookup only_on(x.data(), y.data(), z.data(), 1, tol);
    EXPECT_EQ(only_on.first_within(1.0, 0.0, 0.0), 0);
  }
}

// ---------------------------------------------------------------------------
// Pairs, re-indexing and the stops, on lists in memory

namespace {

// ug(m, i) encodes band and position: (m + 0.1 i, 0.01 m i - 0.5 i).
farray<cplx, 2> indexed_coefficients(int mx, int ngk) {
  farray<cplx, 2> ug({mx, ngk});
  for (int i = 1; i <= ngk; ++i)
    for (int m = 1; m <= mx; ++m) ug(m, i) = cplx(m + 0.1 * i, 0.01 * m * i - 0.5 * i);
  return ug;
}

}  // namespace

TEST(UgMomentGCore, FirstPartnerWinsAndOnlyExistingPairsAreSummed) {
  // Target of plane wave 1 under G1 = (1, 0, 0): waves 2 (3e-6 off) and 3
  // (2e-6 off, closer) are both within 1e-5; the earlier, 2, is the partner.
  // Under G2 = -G1 waves 2 and 3 pair with 1 and wave 1 has no partner.
  const plane_wave_list pw{{0.0, 1.0, 1.0}, {0.0, 3e-6, -2e-6}, {0.0, 0.0, 0.0}};
  const int mx = 2;
  const farray<cplx, 2> ug = indexed_coefficients(mx, 3);
  const glist G({{1.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}});
  farray<cplx, 3> cdot({mx, mx, 2});
  const double vol = 3.0;
  ug_momentG_core(pw, ug, vol, mx, 2, G.x, G.y, G.z, cdot, 1, diagonal(1.0));
  for (int n = 1; n <= mx; ++n)
    for (int m = 1; m <= mx; ++m) {
      EXPECT_NEAR(std::abs(cdot(m, n, 1) - vol * (std::conj(ug(m, 1)) * ug(n, 2))), 0.0, 1e-12);
      const cplx two = std::conj(ug(m, 2)) * ug(n, 1) + std::conj(ug(m, 3)) * ug(n, 1);
      EXPECT_NEAR(std::abs(cdot(m, n, 2) - vol * two), 0.0, 1e-12);
    }
}

TEST(UgMomentGCore, LastMatchWinsAndUnreachedSlicesKeepTheirContents) {
  // G1 and G2 lie 5e-5 apart: each rotates (identity) onto both, so both go to
  // slice 2, where G2's matrix stays; slice 1 is never written. G3 goes home.
  // Pairs: G1 (1,2), (2,4); G2 (1,3); G3 (1,4).
  const plane_wave_list pw{{0.0, 2.0, 2.0, 4.0}, {0.0, 0.0, 5e-5, 0.0}, {0.0, 0.0, 0.0, 0.0}};
  const int mx = 2;
  const farray<cplx, 2> ug = indexed_coefficients(mx, 4);
  const glist G({{2.0, 0.0, 0.0}, {2.0, 5e-5, 0.0}, {4.0, 0.0, 0.0}});
  farray<cplx, 3> cdot({mx, mx, 3});
  cdot.fill(cplx(-7.0, 7.0));
  ug_momentG_core(pw, ug, 2.0, mx, 3, G.x, G.y, G.z, cdot, 1, diagonal(1.0));
  for (int n = 1; n <= mx; ++n)
    for (int m = 1; m <= mx; ++m) {
      EXPECT_EQ(cdot(m, n, 1), cplx(-7.0, 7.0));
      EXPECT_NEAR(std::abs(cdot(m, n, 2) - 2.0 * (std::conj(ug(m, 1)) * ug(n, 3))), 0.0, 1e-12);
      EXPECT_NEAR(std::abs(cdot(m, n, 3) - 2.0 * (std::conj(ug(m, 1)) * ug(n, 4))), 0.0, 1e-12);
    }
}

TEST(UgMomentGCore, MinusIdentityFilesEachMatrixUnderMinusG) {
  // Waves on a line at 0, 1, 2, 3 (times 0.5); G = +-0.5, +-1: with -identity
  // the matrix of G lands in the slice of -G.
  const plane_wave_list pw{{0.0, 0.5, 1.0, 1.5}, {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};
  const int mx = 3;
  const farray<cplx, 2> ug = indexed_coefficients(mx, 4);
  const glist G({{0.5, 0, 0}, {-1.0, 0, 0}, {-0.5, 0, 0}, {1.0, 0, 0}});
  const int minus[] = {0, 3, 4, 1, 2};
  farray<cplx, 3> plus_op({mx, mx, 4}), minus_op({mx, mx, 4});
  ug_momentG_core(pw, ug, 1.5, mx, 4, G.x, G.y, G.z, plus_op, 1, diagonal(1.0));
  ug_momentG_core(pw, ug, 1.5, mx, 4, G.x, G.y, G.z, minus_op, 1, diagonal(-1.0));
  for (int iG = 1; iG <= 4; ++iG)
    for (int n = 1; n <= mx; ++n)
      for (int m = 1; m <= mx; ++m) EXPECT_EQ(minus_op(m, n, minus[iG]), plus_op(m, n, iG));
  // and the identity gives the direct sums over the differences of positions
  for (int iG = 1; iG <= 4; ++iG)
    for (int n = 1; n <= mx; ++n)
      for (int m = 1; m <= mx; ++m) {
        cplx s = 0;
        for (int i1 = 1; i1 <= 4; ++i1)
          for (int i2 = 1; i2 <= 4; ++i2)
            if (0.5 * (i2 - i1) == G.x(iG)) s += std::conj(ug(m, i1)) * ug(n, i2);
        EXPECT_NEAR(std::abs(plus_op(m, n, iG) - 1.5 * s), 0.0, 1e-12);
      }
}

TEST(UgMomentGCore, NoVectorsLeavesTheResultAlone) {
  const plane_wave_list pw{{0.0}, {0.0}, {0.0}};
  const farray<cplx, 2> ug = indexed_coefficients(1, 1);
  const glist G({{1.0, 0, 0}});
  farray<cplx, 3> cdot({1, 1, 1});
  cdot(1, 1, 1) = cplx(3, 4);
  ug_momentG_core(pw, ug, 1.0, 1, 0, G.x, G.y, G.z, cdot, 1, diagonal(1.0));
  EXPECT_EQ(cdot(1, 1, 1), cplx(3, 4));
}

TEST(UgMomentGCore, VectorWithoutPairsStopsWithItsLine) {
  // G2 is 1e-5 off every difference of the list: no pair at all
  const plane_wave_list pw{{0.0, 1.0, 2.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  const farray<cplx, 2> ug = indexed_coefficients(1, 3);
  const glist G({{1.0, 0, 0}, {1.0, pair_tolerance, 0}});
  farray<cplx, 3> cdot({1, 1, 2});
  const std::string out = printed_before_stop(
      [&] { ug_momentG_core(pw, ug, 1.0, 1, 2, G.x, G.y, G.z, cdot, 5, diagonal(1.0)); });
  EXPECT_EQ(out, free_format({"zero num: iG_sh,num", 2, 0, 3, 5, 1.0, pair_tolerance, 0.0}));
}

TEST(UgMomentGCore, RotatedVectorOffTheListStopsWithItsTwoLines) {
  // With -identity, G1 = (1, 0, 0) goes to (-1, 0, 0); the list holds
  // (-1, d, 0): a match for d just below 1e-4, none at d = 1e-4 exactly.
  // partners for both vectors at either offset
  const double below = std::nextafter(rotation_tolerance, 0.0);
  const plane_wave_list pw2{{0.0, 1.0, -1.0, -1.0}, {0.0, 0.0, rotation_tolerance, below}, {0, 0, 0, 0}};
  farray<cplx, 3> cdot({1, 1, 2});
  const farray<cplx, 2> ug2 = indexed_coefficients(1, 4);
  {
    const glist G({{1.0, 0, 0}, {-1.0, below, 0}});
    ug_momentG_core(pw2, ug2, 1.0, 1, 2, G.x, G.y, G.z, cdot, 1, diagonal(-1.0));
    EXPECT_NEAR(std::abs(cdot(1, 1, 2) - std::conj(ug2(1, 1)) * ug2(1, 2)), 0.0, 1e-12);  // G1's matrix under G2
  }
  const glist G({{1.0, 0, 0}, {-1.0, rotation_tolerance, 0}});
  const std::string out = printed_before_stop(
      [&] { ug_momentG_core(pw2, ug2, 1.0, 1, 2, G.x, G.y, G.z, cdot, 1, diagonal(-1.0)); });
  EXPECT_EQ(out, free_format({"aGx,y,z", -1.0, 0.0, 0.0}) +
                     free_format({"iG_sh not found, something wrong, rotation"}));
}

// ---------------------------------------------------------------------------
// The routine on files

namespace {

// Two k-points of seven plane waves, n = 0, +-x, +-y, +-z on a cubic lattice
// with spacing 0.7 / Bohr, held in two blocks of four slots, the occupied
// slots ordered differently at each k-point; empty slots hold values that
// pair with nothing. Coefficients encode spin, k-point, band and wave.
class UgMomentGFiles : public ::testing::Test {
 public:
  static constexpr int mx = 3, nkpt = 2, nblock = 2, slots = 4;
  static constexpr double spacing = 0.7;
  // wave number n of each position of the list, per k-point
  std::vector<std::vector<std::array<int, 3>>> waves{
      {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
      {{0, 0, -1}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}};
  std::array<std::array<int, 2>, 2> occupied{{{4, 3}, {3, 4}}};  // per k-point, per block
  std::array<std::array<double, 3>, 2> kvec{{{0.1, 0.2, 0.3}, {-0.25, 0.05, 0.4}}};
  const std::vector<std::array<int, 3>> gvec{{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                             {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::filesystem::path dir, home;
  farray<double, 2> AL{{3, 3}};

  void SetUp() override {
    home = std::filesystem::current_path();
    char templ[] = "/tmp/ug_momentG_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    std::filesystem::current_path(dir);
    // cubic cell of 2, 3 and 1 Bohr: vol = 6 Bohr^3
    AL(1, 1) = 2 * 0.529177, AL(2, 2) = 3 * 0.529177, AL(3, 3) = 0.529177;
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
  }

  static cplx coefficient(int spin, int k, int m, int i) {
    return cplx(m + 0.1 * i + 0.01 * k, 0.5 * spin - 0.03 * m * i);
  }

  ground_state::vector_file_data vectors(int hdr_reserved = 7) const {
    ground_state::vector_file_data d;
    d.npw_block_max = slots, d.nblock = nblock, d.nkpt = nkpt, d.hdr_reserved = hdr_reserved, d.islda = 2;
    d.AL = AL;
    d.npw_block.resize({nblock, nkpt});
    for (auto* a : {&d.gkx, &d.gky, &d.gkz}) {
      a->resize({slots, nblock, nkpt});
      a->fill(1e6);
    }
    for (int k = 1; k <= nkpt; ++k) {
      int i = 0;
      for (int b = 1; b <= nblock; ++b) {
        d.npw_block(b, k) = occupied[k - 1][b - 1];
        for (int s = 1; s <= occupied[k - 1][b - 1]; ++s, ++i) {
          const auto& n = waves[k - 1][i];
          d.gkx(s, b, k) = kvec[k - 1][0] + spacing * n[0];
          d.gky(s, b, k) = kvec[k - 1][1] + spacing * n[1];
          d.gkz(s, b, k) = kvec[k - 1][2] + spacing * n[2];
        }
      }
    }
    return d;
  }

  ground_state::coefficient_file_data coefficients(int spin, int bands = mx, int hdr_reserved = 9) const {
    ground_state::coefficient_file_data d;
    d.mx = bands, d.npw_block_max = slots, d.nblock = nblock, d.nkpt = nkpt, d.hdr_reserved = hdr_reserved;
    d.islda = 2;
    d.AL = AL;
    d.npw_block.resize({nblock, nkpt});
    d.ug.resize({slots, nblock, bands, nkpt});
    d.ug.fill(cplx(99, 99));
    for (int k = 1; k <= nkpt; ++k) {
      int i0 = 0;
      for (int b = 1; b <= nblock; ++b) {
        d.npw_block(b, k) = occupied[k - 1][b - 1];
        for (int m = 1; m <= bands; ++m)
          for (int s = 1; s <= occupied[k - 1][b - 1]; ++s) d.ug(s, b, m, k) = coefficient(spin, k, m, i0 + s);
        i0 += occupied[k - 1][b - 1];
      }
    }
    return d;
  }

  void write_all() const {
    ground_state::write_vector_file("OUT.GKK", vectors());
    ground_state::write_coefficient_file("IN.WG", coefficients(1));
    ground_state::write_coefficient_file("IN.WG_2", coefficients(2));
  }

  glist local_field_vectors() const {
    std::vector<std::array<double, 3>> v;
    for (const auto& n : gvec) v.push_back({spacing * n[0], spacing * n[1], spacing * n[2]});
    return glist(v);
  }

  // vol * sum over the waves n1, n2 = n1 + G of conj(c(m, n1)) c(n, n2),
  // found by the integer labels.
  cplx direct(int spin, int k, int m, int n, const std::array<int, 3>& G) const {
    cplx s = 0;
    const auto& w = waves[k - 1];
    for (std::size_t i1 = 0; i1 < w.size(); ++i1)
      for (std::size_t i2 = 0; i2 < w.size(); ++i2)
        if (w[i2][0] == w[i1][0] + G[0] && w[i2][1] == w[i1][1] + G[1] && w[i2][2] == w[i1][2] + G[2])
          s += std::conj(coefficient(spin, k, m, int(i1) + 1)) * coefficient(spin, k, n, int(i2) + 1);
    return 6.0 * s;
  }

  static plane_wave_source source(int spin, const glist& G, int numG = -1) {
    return plane_wave_source(spin, mx, numG < 0 ? G.n : numG, G.x, G.y, G.z);
  }
};

}  // namespace

TEST_F(UgMomentGFiles, IdentityGivesTheDirectSumsForEachKPointAndSpin) {
  write_all();
  const glist G = local_field_vectors();
  plane_wave_source spin1 = source(1, G), spin2 = source(2, G);
  farray<cplx, 3> cdot({mx, mx, G.n});
  // out of order and repeated, so that kept and freshly read k-points both serve
  for (const auto& [k, spin] : std::vector<std::pair<int, int>>{{2, 1}, {1, 1}, {2, 2}, {2, 1}, {1, 2}}) {
    plane_wave_source& src = spin == 1 ? spin1 : spin2;
    cdot.fill(0);
    src.ug_momentG(k, diagonal(1.0), cdot);
    ASSERT_NE(src.vector_header(), nullptr);
    ASSERT_NE(src.coefficient_header(), nullptr);
    EXPECT_EQ(src.vector_header()->nkpt, nkpt);
    EXPECT_EQ(src.vector_header()->hdr_reserved, 7);
    EXPECT_EQ(src.coefficient_header()->islda, 2);
    EXPECT_EQ(src.coefficient_header()->hdr_reserved, 9);
    EXPECT_EQ(src.coefficient_header()->mx, mx);
    for (int iG = 1; iG <= G.n; ++iG)
      for (int n = 1; n <= mx; ++n)
        for (int m = 1; m <= mx; ++m)
          EXPECT_NEAR(std::abs(cdot(m, n, iG) - direct(spin, k, m, n, gvec[iG - 1])), 0.0, 1e-10)
              << k << " " << spin << " " << iG;
  }
}

TEST_F(UgMomentGFiles, ReversedGListReversesTheSlices) {
  write_all();
  const glist G = local_field_vectors();
  std::vector<std::array<double, 3>> rev;
  for (int i = G.n; i >= 1; --i) rev.push_back({G.x(i), G.y(i), G.z(i)});
  const glist R(rev);
  farray<cplx, 3> a({mx, mx, G.n}), b({mx, mx, G.n});
  source(1, G).ug_momentG(1, diagonal(1.0), a);
  source(1, R).ug_momentG(1, diagonal(1.0), b);
  for (int iG = 1; iG <= G.n; ++iG)
    for (int n = 1; n <= mx; ++n)
      for (int m = 1; m <= mx; ++m) EXPECT_EQ(b(m, n, G.n + 1 - iG), a(m, n, iG)) << iG;
}

TEST_F(UgMomentGFiles, MinusIdentityFilesTheMatrixOfGUnderMinusG) {
  write_all();
  const glist G = local_field_vectors();
  const int minus[] = {0, 1, 3, 2, 5, 4, 7, 6};
  farray<cplx, 3> cdot({mx, mx, G.n});
  plane_wave_source src = source(1, G);
  // the second call re-indexes the kept matrices of the first
  for (const double s : {1.0, -1.0}) {
    src.ug_momentG(2, diagonal(s), cdot);
    for (int iG = 1; iG <= G.n; ++iG)
      for (int n = 1; n <= mx; ++n)
        for (int m = 1; m <= mx; ++m)
          EXPECT_NEAR(std::abs(cdot(m, n, s > 0 ? iG : minus[iG]) - direct(1, 2, m, n, gvec[iG - 1])), 0.0, 1e-10)
              << s << " " << iG;
  }
}

TEST_F(UgMomentGFiles, TranslationMultipliesEachSliceByItsPhase) {
  write_all();
  const glist G = local_field_vectors();
  farray<cplx, 3> plain({mx, mx, G.n}), moved({mx, mx, G.n});
  plane_wave_source src = source(1, G);
  const std::array<double, 3> t{0.3, -1.1, 2.5};
  src.ug_momentG(1, diagonal(1.0), plain);
  src.ug_momentG(1, diagonal(1.0), moved, t);
  for (int iG = 1; iG <= G.n; ++iG) {
    const cplx phase = std::exp(cplx(0, -(G.x(iG) * t[0] + G.y(iG) * t[1] + G.z(iG) * t[2])));
    for (int n = 1; n <= mx; ++n)
      for (int m = 1; m <= mx; ++m) EXPECT_NEAR(std::abs(moved(m, n, iG) - phase * plain(m, n, iG)), 0.0, 1e-12);
  }
}

TEST_F(UgMomentGFiles, NoVectorsStillReadsBothHeaders) {
  write_all();
  const glist G = local_field_vectors();
  farray<cplx, 3> cdot({mx, mx, 1});
  cdot.fill(cplx(1, 2));
  plane_wave_source src = source(2, G, 0);
  src.ug_momentG(1, diagonal(1.0), cdot);
  ASSERT_NE(src.coefficient_header(), nullptr);
  EXPECT_EQ(src.vector_header()->nkpt, nkpt);
  EXPECT_EQ(src.coefficient_header()->hdr_reserved, 9);
  EXPECT_EQ(cdot(2, 3, 1), cplx(1, 2));
  // and a missing coefficient file is still met
  std::filesystem::remove("IN.WG_2");
  const std::string out = printed_before_stop([&] { source(2, G, 0).ug_momentG(1, diagonal(1.0), cdot); });
  EXPECT_EQ(out, " IN.WG NOT EXISTS!\n");
}

TEST_F(UgMomentGFiles, MissingVectorFileStopsWithItsBareLine) {
  write_all();
  std::filesystem::remove("OUT.GKK");
  const glist G = local_field_vectors();
  farray<cplx, 3> cdot({mx, mx, G.n});
  const std::string out = printed_before_stop([&] { source(1, G).ug_momentG(1, diagonal(1.0), cdot); });
  EXPECT_EQ(out, "OUT.GKK NOT EXISTS!\n");
}

TEST_F(UgMomentGFiles, ZeroNumStopComesBeforeTheCoefficientFile) {
  write_all();
  std::filesystem::remove("IN.WG");
  const glist G({{0.7, 0, 0}, {0.35, 0, 0}});
  farray<cplx, 3> cdot({mx, mx, 2});
  plane_wave_source src = source(1, G);
  const std::string out = printed_before_stop([&] { src.ug_momentG(2, diagonal(1.0), cdot); });
  EXPECT_EQ(out, free_format({"zero num: iG_sh,num", 2, 0, 7, 2, 0.35, 0.0, 0.0}));
  EXPECT_EQ(src.coefficient_header(), nullptr);  // only the vector file was read
}

TEST_F(UgMomentGFiles, InconsistentInputsAreRefused) {
  const glist G = local_field_vectors();
  farray<cplx, 3> cdot({mx, mx, G.n});
  struct row {
    const char* what;
    int ikpt;
    std::function<void(UgMomentGFiles&)> prepare;
    const char* expect;
  };
  const row rows[] = {
      {"k-point 0", 0, [](UgMomentGFiles&) {}, "k-point 0 outside 1..2 of 'OUT.GKK'"},
      {"k-point 3", 3, [](UgMomentGFiles&) {}, "k-point 3 outside 1..2 of 'OUT.GKK'"},
      {"band count", 1,
       [](UgMomentGFiles& f) { ground_state::write_coefficient_file("IN.WG", f.coefficients(1, mx + 1)); },
       "'IN.WG' holds 4 bands per k-point, the run 3"},
      {"coefficient file with fewer k-points", 2,
       [](UgMomentGFiles& f) {
         auto d = f.coefficients(1);
         d.nkpt = 1;
         ground_state::write_coefficient_file("IN.WG", d);
       },
       "k-point 2 outside 1..1 of 'IN.WG'"},
      {"different plane waves", 2,
       [](UgMomentGFiles& f) {
         auto d = f.coefficients(1);
         d.npw_block(1, 2) = 4;
         d.npw_block(2, 2) = 3;
         ground_state::write_coefficient_file("IN.WG", d);
       },
       "'OUT.GKK' and 'IN.WG' describe different plane waves at k-point 2 (2 and 2 blocks; block 1 holds 3 and 4)"},
  };
  for (const row& r : rows) {
    write_all();
    r.prepare(*this);
    const std::string msg = failure_of([&] { source(1, G).ug_momentG(r.ikpt, diagonal(1.0), cdot); });
    EXPECT_NE(msg.find(r.expect), std::string::npos) << r.what << ": " << msg;
  }
}

TEST_F(UgMomentGFiles, FilesStayOpenOnceRead) {
  // The first call opens both files; later k-points come from the open files
  // even when their names are gone, and a new source reads what the names hold then.
  write_all();
  const glist G = local_field_vectors();
  farray<cplx, 3> cdot({mx, mx, G.n});
  plane_wave_source src = source(1, G);
  src.ug_momentG(1, diagonal(1.0), cdot);
  ground_state::write_coefficient_file("IN.WG.new", coefficients(2));
  std::filesystem::rename("IN.WG.new", "IN.WG");  // the second spin's coefficients in place of the first's
  std::filesystem::remove("OUT.GKK.keep");
  std::filesystem::copy_file("OUT.GKK", "OUT.GKK.keep");
  std::filesystem::remove("OUT.GKK");
  src.ug_momentG(2, diagonal(1.0), cdot);
  EXPECT_NEAR(std::abs(cdot(1, 2, 2) - direct(1, 2, 1, 2, gvec[1])), 0.0, 1e-10);
  std::filesystem::rename("OUT.GKK.keep", "OUT.GKK");
  source(1, G).ug_momentG(2, diagonal(1.0), cdot);
  EXPECT_NEAR(std::abs(cdot(1, 2, 2) - direct(2, 2, 1, 2, gvec[1])), 0.0, 1e-10);
}
