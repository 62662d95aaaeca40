#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>

#include "fileformats/failure.hpp"
#include "fileformats/record_file.hpp"
#include "screening/geometry.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

using model::options;
using k3 = std::array<double, 3>;
constexpr model::crystal_kind gaas = model::crystal_kind::gaas;

// Largest |(S^H S - I)(i, j)|.
double unitarity_error(const farray<cplx, 2>& S) {
  const long n = S.extent(1), m = S.extent(0);
  double err = 0;
  for (long j = 1; j <= n; ++j)
    for (long i = 1; i <= n; ++i) {
      cplx sum = 0;
      for (long p = 1; p <= m; ++p) sum += std::conj(S(p, i)) * S(p, j);
      err = std::max(err, std::abs(sum - (i == j ? 1.0 : 0.0)));
    }
  return err;
}

farray<cplx, 2> block(const farray<cplx, 6>& sm, int slot, int g1, int g2, int g3) {
  const long mx = sm.extent(0);
  farray<cplx, 2> s({mx, mx});
  std::copy(sm.ptr(1, 1, slot, g1, g2, g3), sm.ptr(1, 1, slot, g1, g2, g3) + mx * mx, s.data());
  return s;
}

// Singular values squared (eigenvalues of S^H S) by Jacobi sweeps on a small
// Hermitian matrix: a gauge-independent summary of an overlap.
std::vector<double> overlap_spectrum(const farray<cplx, 2>& S) {
  const long n = S.extent(1);
  std::vector<std::vector<cplx>> a(n, std::vector<cplx>(n));
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j)
      for (long p = 1; p <= S.extent(0); ++p) a[i][j] += std::conj(S(p, i + 1)) * S(p, j + 1);
  for (int sweep = 0; sweep < 60; ++sweep)
    for (long p = 0; p < n; ++p)
      for (long q = p + 1; q < n; ++q) {
        const double off = std::abs(a[p][q]);
        if (off < 1e-300) continue;
        const cplx ph = a[p][q] / off;
        const double theta = 0.5 * std::atan2(2 * off, a[q][q].real() - a[p][p].real());
        const double c = std::cos(theta), s = std::sin(theta);
        // Rotation in the (p, q) plane that zeroes a[p][q].
        for (long k = 0; k < n; ++k) {
          const cplx akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * std::conj(ph) * akq;
          a[k][q] = s * ph * akp + c * akq;
        }
        for (long k = 0; k < n; ++k) {
          const cplx apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * ph * aqk;
          a[q][k] = s * std::conj(ph) * apk + c * aqk;
        }
      }
  std::vector<double> ev(n);
  for (long i = 0; i < n; ++i) ev[i] = a[i][i].real();
  std::sort(ev.begin(), ev.end());
  return ev;
}

class temp_dir {
 public:
  temp_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("model_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~temp_dir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

long count_records(const std::string& path) {
  record_reader r(path);
  long n = 0;
  while (!r.at_end()) {
    r.skip();
    ++n;
  }
  return n;
}

}  // namespace

// Band energies relative to the valence maximum (Gamma_25', bands 2-4 at
// Gamma) at the default cut-off of 7 Ry (65 to 92 plane waves). Measured:
// Gamma_1 -12.74, Gamma_15 +3.35, Gamma_2' +3.94, X_1v -8.46, X_4v -3.10,
// X_1c +0.85, L_3'v -1.29, L_1c +1.82 eV; converged (30 Ry): -12.61, 3.43,
// 3.89, -8.33, -3.00, 0.95, -1.25, 1.88. The published values are within a
// few tenths of an eV of these.
TEST(ModelBands, SiliconLevelsAtGammaXL) {
  options opt;
  const std::vector<double> G = model::exact_bands(opt, {0, 0, 0}, 1);
  const double vbm = G[1];
  EXPECT_NEAR(G[2], vbm, 1e-9);
  EXPECT_NEAR(G[3], vbm, 1e-9);
  EXPECT_NEAR(G[5], G[4], 1e-9);
  EXPECT_NEAR(G[6], G[4], 1e-9);
  // X = (b1 + b3)/2 = 2 pi/a (0, 1, 0); L = (b1 + b2 + b3)/2.
  const std::vector<double> X = model::exact_bands(opt, {0.5, 0, 0.5}, 1);
  const std::vector<double> L = model::exact_bands(opt, {0.5, 0.5, 0.5}, 1);
  struct level {
    const char* name;
    double e, expected;
  } table[] = {
      {"Gamma_1", G[0], -12.74}, {"Gamma_15", G[4], 3.35}, {"Gamma_2'", G[7], 3.94},
      {"X_1v", X[0], -8.46},     {"X_4v", X[2], -3.10},    {"X_1c", X[4], 0.85},
      {"L_3'v", L[2], -1.29},    {"L_1c", L[4], 1.82},
  };
  for (const level& l : table) EXPECT_NEAR(l.e - vbm, l.expected, 0.02) << l.name;
  // X levels are pairwise degenerate.
  EXPECT_NEAR(X[0], X[1], 1e-9);
  EXPECT_NEAR(X[4], X[5], 1e-9);

  // Indirect gap: the conduction minimum lies on Gamma-X, near 0.85 X, below X_1c.
  double cmin = 1e9, at = 0;
  for (int i = 0; i <= 20; ++i) {
    const double t = 0.5 * i / 20;
    const double e = model::exact_bands(opt, {t, 0, t}, 1)[4];
    if (e < cmin) cmin = e, at = 2 * t;
  }
  EXPECT_GT(cmin - vbm, 0.5);
  EXPECT_LT(cmin - vbm, X[4] - vbm);
  EXPECT_NEAR(at, 0.85, 0.06);
}

TEST(ModelBands, SecondSpinIsSlightlyShifted) {
  options opt;
  const k3 k{0.3, 0.1, -0.2};
  const std::vector<double> e1 = model::exact_bands(opt, k, 1), e2 = model::exact_bands(opt, k, 2);
  double most = 0;
  for (int m = 0; m < opt.mx; ++m) most = std::max(most, std::abs(e2[m] - e1[m]));
  EXPECT_GT(most, 1e-3);
  EXPECT_LT(most, 0.2);
}

TEST(ModelBands, PeriodicInTheReciprocalLattice) {
  options opt;
  const k3 k{0.27, -0.11, 0.4};
  const std::vector<double> e = model::exact_bands(opt, k, 1);
  const std::vector<double> e_shifted = model::exact_bands(opt, {k[0] + 1, k[1], k[2] - 1}, 1);
  const std::vector<double> e_reversed = model::exact_bands(opt, {-k[0], -k[1], -k[2]}, 1);
  for (int m = 0; m < opt.mx; ++m) {
    EXPECT_NEAR(e_shifted[m], e[m], 1e-9);
    EXPECT_NEAR(e_reversed[m], e[m], 1e-9);
  }
}

// A state compared with the same Bloch states solved at k + b1: with the
// coefficients shifted by b1 the overlap is a unitary gauge matrix; compared
// without the shift (as the cell-periodic part at k itself) it is far from it.
TEST(ModelOverlap, PeriodicImageIsUnitaryOnlyWithTheShift) {
  options opt;
  const double vol = model::cell_volume();
  const k3 k{0.7, 0.2, 0.1};
  const k3 image{k[0] + 1, k[1], k[2]};
  const model::bloch_state a = model::solve_k(opt, k, 1);
  const model::bloch_state b = model::solve_k(opt, image, 1);
  EXPECT_LT(unitarity_error(model::overlap(a, image, b, image, vol)), 1e-10);
  EXPECT_LT(unitarity_error(model::overlap(a, k, a, k, vol)), 1e-10);
  EXPECT_GT(unitarity_error(model::overlap(a, k, b, image, vol)), 0.5);
  // A nominal vector off the state's lattice of images is refused.
  EXPECT_THROW(model::overlap(a, {0.75, 0.2, 0.1}, b, image, vol), run_failure);
}

struct grid_case {
  const char* name;
  options opt;
  int nkpt;
};

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class ModelGrid : public ::testing::TestWithParam<grid_case> {};

// Self-overlap, neighbour tables and the irreducible set for full, reduced and
// planar grids.
TEST_P(ModelGrid, TablesAndSelfOverlap) {
  const grid_case& c = GetParam();
  const model::crystal x = model::build_crystal(c.opt);
  EXPECT_EQ(x.nkpt, c.nkpt);
  EXPECT_EQ(x.num_ext_kpt, c.opt.mk1 * c.opt.mk2 * c.opt.mk3);
  for (int s = 1; s <= c.opt.islda; ++s)
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
      const int g1 = x.ikpt123_ext(1, iext), g2 = x.ikpt123_ext(2, iext), g3 = x.ikpt123_ext(3, iext);
      ASSERT_EQ(x.iext_of(g1, g2, g3), iext);
      const farray<cplx, 2> self = block(x.s_m[s - 1], 14, g1, g2, g3);
      for (int n = 1; n <= c.opt.mx; ++n)
        for (int m = 1; m <= c.opt.mx; ++m) ASSERT_NEAR(std::abs(self(m, n) - (m == n ? 1.0 : 0.0)), 0, 1e-10);
      EXPECT_EQ(x.ikpt_ind(14, g1, g2, g3), x.ext_kpt_indx(1, iext));
      EXPECT_EQ(x.iext_ind(14, g1, g2, g3), iext);
      // The neighbour at +d1 sits one step up, periodically.
      EXPECT_EQ(x.ikpt123_ext(1, x.iext_ind(23, g1, g2, g3)), g1 % c.opt.mk1 + 1);
      // The overlap with the neighbour at -d is the adjoint of the neighbour's
      // overlap at +d (same pair of states, same shift).
      const int nb = x.iext_ind(23, g1, g2, g3);
      const farray<cplx, 2> up = block(x.s_m[s - 1], 23, g1, g2, g3);
      const farray<cplx, 2> down =
          block(x.s_m[s - 1], 5, x.ikpt123_ext(1, nb), x.ikpt123_ext(2, nb), x.ikpt123_ext(3, nb));
      for (int n = 1; n <= c.opt.mx; ++n)
        for (int m = 1; m <= c.opt.mx; ++m) ASSERT_NEAR(std::abs(up(m, n) - std::conj(down(n, m))), 0, 1e-10);
    }
  for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
    const int isym = x.ext_kpt_indx(2, iext);
    EXPECT_TRUE(isym == 1 || (c.opt.time_reversal && isym == -1) || (c.opt.space_group && isym > 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, ModelGrid,
    ::testing::Values(grid_case{"full", {.mx = 4, .mk1 = 3, .mk2 = 2, .mk3 = 2}, 12},
                      // Self-images on a 4 x 4 x 4 grid: j in {0, 2} per axis, 8 points; the
                      // other 56 pair up.
                      grid_case{"time_reversal", {.mx = 4, .mk1 = 4, .mk2 = 4, .mk3 = 4, .time_reversal = true}, 36},
                      grid_case{"planar", {.mx = 5, .mk1 = 3, .mk2 = 3, .mk3 = 1}, 9},
                      grid_case{"two_spins", {.mx = 3, .mk1 = 2, .mk2 = 2, .mk3 = 2, .islda = 2}, 8},
                      // The Gamma-centred 4 x 4 x 4 grid of the fcc lattice under the full cubic group.
                      grid_case{"space_group",
                                {.mx = 4, .mk1 = 4, .mk2 = 4, .mk3 = 4, .origin_on_atom = true, .space_group = true},
                                8}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduced set must describe the same states as the full grid: the
// singular values of every neighbour overlap do not depend on the gauge, so
// they agree between the two builds.
TEST(ModelOverlap, TimeReversedSetMatchesFullGrid) {
  const options full{.mx = 4, .mk1 = 4, .mk2 = 3, .mk3 = 2};
  options reduced = full;
  reduced.time_reversal = true;
  const model::crystal a = model::build_crystal(full), b = model::build_crystal(reduced);
  ASSERT_LT(b.nkpt, a.nkpt);
  for (int g3 = 1; g3 <= full.mk3; ++g3)
    for (int g2 = 1; g2 <= full.mk2; ++g2)
      for (int g1 = 1; g1 <= full.mk1; ++g1)
        for (int slot = 1; slot <= 27; ++slot) {
          const std::vector<double> sa = overlap_spectrum(block(a.s_m[0], slot, g1, g2, g3));
          const std::vector<double> sb = overlap_spectrum(block(b.s_m[0], slot, g1, g2, g3));
          for (int m = 0; m < full.mx; ++m) ASSERT_NEAR(sa[m], sb[m], 1e-9) << g1 << g2 << g3 << " slot " << slot;
        }
}

// Across the zone boundary the neighbour (stored at grid index 1) must look
// like the Bloch states solved directly at the unwrapped k: s_m = O_direct * U
// with U the unitary gauge between the two.
TEST(ModelOverlap, NeighbourAcrossTheZoneBoundary) {
  const options opt{.mx = 4, .mk1 = 4, .mk2 = 4, .mk3 = 4};
  const model::crystal x = model::build_crystal(opt);
  const k3 kg{0.75, 0.25, 0.5};                 // grid point (4, 2, 3)
  const k3 kn{1.0, 0.25, 0.75};                 // its neighbour d = (1, 0, 1), stored at (1, 2, 4)
  const model::bloch_state direct = model::solve_k(opt, kn, 1);
  const model::bloch_state stored = x.state(x.ext_kpt_indx(1, x.iext_of(1, 2, 4)), 1);
  const model::bloch_state here = x.state(x.ext_kpt_indx(1, x.iext_of(4, 2, 3)), 1);
  const farray<cplx, 2> U = model::overlap(direct, kn, stored, kn, x.vol);
  EXPECT_LT(unitarity_error(U), 1e-10);
  const farray<cplx, 2> O = model::overlap(here, kg, direct, kn, x.vol);
  const farray<cplx, 2> S = block(x.s_m[0], 14 + 9 + 1, 4, 2, 3);
  for (int n = 1; n <= opt.mx; ++n)
    for (int m = 1; m <= opt.mx; ++m) {
      cplx ou = 0;
      for (int p = 1; p <= opt.mx; ++p) ou += O(m, p) * U(p, n);
      EXPECT_NEAR(std::abs(S(m, n) - ou), 0, 1e-10);
    }
}

// The valence bands are an isolated group, so their neighbour overlaps tend
// to unitary matrices as the grid is refined, the defect falling as the step
// squared once the step is small. Largest |S^H S - I| over the in-plane axis
// neighbours of a planar grid, measured: 0.30 on 8 x 8, 0.13 on 16 x 16
// (0.07 on 24 x 24). The largest defects sit next to Gamma.
TEST(ModelOverlap, ValenceOverlapsNearlyUnitaryOnFineGrid) {
  double worst[2] = {0, 0};
  for (int fine = 0; fine < 2; ++fine) {
    const int mk = fine ? 16 : 8;
    const model::crystal x = model::build_crystal({.mx = 4, .mk1 = mk, .mk2 = mk, .mk3 = 1});
    for (int g2 = 1; g2 <= mk; ++g2)
      for (int g1 = 1; g1 <= mk; ++g1)
        for (int slot : {14 - 9, 14 + 9, 14 - 3, 14 + 3})
          worst[fine] = std::max(worst[fine], unitarity_error(block(x.s_m[0], slot, g1, g2, 1)));
  }
  EXPECT_LT(worst[1], 0.15);
  EXPECT_LT(worst[1], 0.5 * worst[0]);
}

TEST(ModelOptions, Refused) {
  struct bad {
    const char* what;
    options opt;
  } table[] = {
      {"no bands", {.mx = 0}},
      {"more bands than plane waves", {.mx = 40, .ecut_ry = 1.0}},
      {"three spins", {.islda = 3}},
      {"empty grid", {.mk2 = 0}},
      {"too many points", {.mk1 = 30, .mk2 = 30, .mk3 = 30}},
      {"no blocks", {.nblock = 0}},
      {"two reductions", {.time_reversal = true, .space_group = true}},
      {"GaAs by time reversal (no inversion centre)", {.time_reversal = true, .kind = gaas}},
  };
  for (const bad& b : table) EXPECT_THROW(model::build_crystal(b.opt), run_failure) << b.what;
}

// The written directory, read back with the record reader: record counts,
// headers, normalisation and momentum matrices recomputed from OUT.GKK/IN.WG.
TEST(ModelFiles, DirectoryReadsBack) {
  const options opt{.mx = 5, .mk1 = 2, .mk2 = 3, .mk3 = 2, .islda = 2, .time_reversal = true, .nblock = 3,
                    .density_grid = 10};
  const model::crystal x = model::build_crystal(opt);
  temp_dir dir;
  model::write_ground_state(x, dir.str());
  const int nk = x.nkpt, next = x.num_ext_kpt, mx = opt.mx, nb = opt.nblock;
  ASSERT_LT(nk, next);

  EXPECT_EQ(count_records(dir.file("OUT.EIGEN")), 1 + 2 * opt.islda * nk);
  EXPECT_EQ(count_records(dir.file("OUT.overlap_uk.2")), 1 + opt.islda * next * (1 + 2 * 27));
  for (const char* f : {"OUT.GKK", "OUT.GKK_2"}) EXPECT_EQ(count_records(dir.file(f)), 4 + 4 * nb * nk) << f;
  for (const char* f : {"IN.WG", "IN.WG_2"}) EXPECT_EQ(count_records(dir.file(f)), 4 + nk * nb * mx) << f;
  EXPECT_EQ(count_records(dir.file("OUT.momentK.001.2")), 4);
  EXPECT_FALSE(std::filesystem::exists(dir.file("OUT.momentK." + std::string(nk + 1 < 10 ? "00" : "0") +
                                                std::to_string(nk + 1) + ".1")));

  {
    record_reader r(dir.file("OUT.EIGEN"));
    int islda, nkpt, m, n4, natom, n6;
    r.read(islda, nkpt, m, n4, natom, n6);
    EXPECT_EQ(islda, 2);
    EXPECT_EQ(nkpt, nk);
    EXPECT_EQ(m, mx);
    EXPECT_EQ(natom, 2);
  }
  {
    record_reader r(dir.file("OUT.overlap_uk.2"));
    std::vector<int> h(7);
    r.read(std::span(h));
    EXPECT_EQ(h, (std::vector<int>{2, 3, 2, next, nk, 2, mx}));
    // Every full-grid record: kext = sign(isym) * kref; slot-14 overlap = identity.
    for (int s = 1; s <= 2; ++s)
      for (int p = 1; p <= next; ++p) {
        int iext, ikpt, isym;
        std::vector<double> smatrc(9), trans(3), kext(3), kref(3);
        r.read(iext, ikpt, isym, std::span(smatrc), std::span(trans), std::span(kext), std::span(kref));
        EXPECT_EQ(iext, p);
        EXPECT_EQ(ikpt, x.ext_kpt_indx(1, p));
        for (int a = 0; a < 3; ++a) EXPECT_EQ(kext[a], isym * kref[a]);
        for (int pair = 0; pair < 27; ++pair) {
          std::vector<int> nbr(9);
          std::vector<cplx> sm(mx * mx);
          r.read(std::span(nbr));
          r.read(std::span(sm));
          EXPECT_EQ(nbr[6], s);
          if (nbr[3] == 0 && nbr[4] == 0 && nbr[5] == 0) {
            for (int n = 0; n < mx; ++n)
              for (int m = 0; m < mx; ++m) ASSERT_NEAR(std::abs(sm[m + mx * n] - (m == n ? 1.0 : 0.0)), 0, 1e-10);
          }
        }
      }
    EXPECT_TRUE(r.at_end());
  }

  // Plane waves, coefficients and momenta of spin 2 (vectors of OUT.GKK).
  record_reader gk(dir.file("OUT.GKK"));
  std::vector<int> gh(8);
  gk.read(std::span(gh));
  const int npw_block_max = gh[3];
  EXPECT_EQ(gh[4], nb);
  EXPECT_EQ(gh[5], nk);
  EXPECT_EQ(gh[7], 2);
  gk.skip(2);
  std::vector<int> table(1 + nb * nk);
  gk.read(std::span(table));
  EXPECT_EQ(table[0], nb);

  record_reader wg(dir.file("IN.WG_2"));
  std::vector<int> wh(9);
  wg.read(std::span(wh));
  EXPECT_EQ(wh[3], mx);
  EXPECT_EQ(wh[4], npw_block_max);
  wg.skip();
  std::vector<double> AL(9);
  wg.read(std::span(AL));
  const double b = 0.529177;
  const double vol = std::abs(AL[0] * (AL[4] * AL[8] - AL[5] * AL[7]) + AL[1] * (AL[5] * AL[6] - AL[3] * AL[8]) +
                              AL[2] * (AL[7] * AL[3] - AL[4] * AL[6])) /
                     (b * b * b);
  wg.skip();

  for (int k = 1; k <= nk; ++k) {
    std::vector<double> gx, gy, gz;
    std::vector<cplx> c;  // (npw, mx) after the loop over bands
    std::vector<std::vector<cplx>> bands(mx);
    for (int blk = 1; blk <= nb; ++blk) {
      const int used = table[blk + nb * (k - 1)];
      ASSERT_LE(used, npw_block_max);
      std::vector<double> vx(npw_block_max), vy(npw_block_max), vz(npw_block_max);
      gk.skip();
      gk.read(std::span(vx));
      gk.read(std::span(vy));
      gk.read(std::span(vz));
      gx.insert(gx.end(), vx.begin(), vx.begin() + used);
      gy.insert(gy.end(), vy.begin(), vy.begin() + used);
      gz.insert(gz.end(), vz.begin(), vz.begin() + used);
      for (int m = 0; m < mx; ++m) {
        std::vector<cplx> u(npw_block_max);
        wg.read(std::span(u));
        bands[m].insert(bands[m].end(), u.begin(), u.begin() + used);
      }
    }
    ASSERT_EQ(static_cast<int>(gx.size()), x.state(k, 2).npw());
    record_reader mk(dir.file(ground_state::momentK_name(k, 2)));
    mk.skip();
    for (int d = 0; d < 3; ++d) {
      const std::vector<double>& g = d == 0 ? gx : d == 1 ? gy : gz;
      std::vector<cplx> M(mx * mx);
      mk.read(std::span(M));
      for (int n = 0; n < mx; ++n)
        for (int m = 0; m < mx; ++m) {
          cplx sum = 0, norm = 0;
          for (std::size_t i = 0; i < g.size(); ++i) {
            sum += std::conj(bands[m][i]) * g[i] * bands[n][i];
            norm += std::conj(bands[m][i]) * bands[n][i];
          }
          EXPECT_NEAR(std::abs(vol * sum - M[m + mx * n]), 0, 1e-10);
          if (d == 0) {
            EXPECT_NEAR(std::abs(vol * norm - (m == n ? 1.0 : 0.0)), 0, 1e-10);
          }
        }
    }
  }
  EXPECT_TRUE(gk.at_end());
  EXPECT_TRUE(wg.at_end());
}

// Valence density: the grid file layout with the third index fastest, and
// vol * mean density = 8 electrons (exact on a grid finer than the largest
// plane-wave difference); the text inputs name each other.
TEST(ModelFiles, DensityAndTextInputs) {
  const options opt{.mx = 3, .mk1 = 2, .mk2 = 2, .mk3 = 2, .density_grid = 9};
  const model::crystal x = model::build_crystal(opt);
  temp_dir dir;
  model::write_ground_state(x, dir.str());

  record_reader r(dir.file(model::density_file_name));
  std::vector<int> h(5);
  r.read(std::span(h));
  EXPECT_EQ(h, (std::vector<int>{9, 9, 9, 1, 1}));
  std::vector<double> AL(9);
  r.read(std::span(AL));
  EXPECT_DOUBLE_EQ(AL[1], 2.715);  // vector 1 = a/2 (0, 1, 1)
  EXPECT_DOUBLE_EQ(AL[0], 0.0);
  std::vector<double> rho(9 * 9 * 9);
  r.read(std::span(rho));
  EXPECT_TRUE(r.at_end());
  double mean = 0;
  for (double v : rho) mean += v / rho.size();
  EXPECT_NEAR(mean * x.vol, 8.0, 1e-9);
  EXPECT_GT(*std::min_element(rho.begin(), rho.end()), 0.0);
  // Inversion through the bond centre (the origin): rho(r) = rho(-r); the file
  // order puts point (i1, i2, i3) at ((i1-1)*9 + (i2-1))*9 + (i3-1).
  const farray<double, 3> direct = model::valence_density(x, 1);
  auto at = [&](int i1, int i2, int i3) { return rho[((i1 - 1) * 9 + (i2 - 1)) * 9 + (i3 - 1)]; };
  EXPECT_DOUBLE_EQ(at(2, 5, 7), direct(2, 5, 7));
  EXPECT_NEAR(at(2, 5, 7), at(9, 6, 4), 1e-12);

  auto text = [&](const std::string& name) {
    std::ifstream in(dir.file(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  EXPECT_NE(text("REPORT").find("IN.ATOM = atom.config"), std::string::npos);
  EXPECT_NE(text("RPA.input").find("'symm.input' 'atom.config'"), std::string::npos);
  EXPECT_NE(text("atom.config").find("14 0.125 0.125 0.125"), std::string::npos);
  EXPECT_EQ(text("symm.input").substr(0, 2), "1\n");
}

// The sign of the antisymmetric form factors: the valence charge of the bond
// between Ga (origin) and As (a/4 (1,1,1)) leans towards As, the anion.
// Measured along the bond, t (1,1,1) in lattice coordinates, t = 0..1/4 in
// sevenths: 0.014 0.022 0.055 0.099 0.110 0.080 0.064 (silicon: symmetric
// about the bond centre, peak 0.108 there).
TEST(ModelBands, GaAsBondChargeLeansTowardsAs) {
  const options opt{.mx = 4, .mk1 = 2, .mk2 = 2, .mk3 = 2, .density_grid = 24, .kind = gaas};
  const farray<double, 3> rho = model::valence_density(model::build_crystal(opt), 1);
  // Point i of the diagonal sits at t = (i - 1)/24: Ga at i = 1, the bond centre at 4, As at 7.
  for (int d = 1; d <= 3; ++d) EXPECT_GT(rho(4 + d, 4 + d, 4 + d), rho(4 - d, 4 - d, 4 - d)) << d;
}

namespace {

// Grid point of full-grid point iext, fractional.
k3 grid_k(const model::crystal& x, int iext) {
  return {static_cast<double>(x.ikpt123_ext(1, iext) - 1) / x.opt.mk1,
          static_cast<double>(x.ikpt123_ext(2, iext) - 1) / x.opt.mk2,
          static_cast<double>(x.ikpt123_ext(3, iext) - 1) / x.opt.mk3};
}

// Largest |H c_m - e_m c_m| / |c_m| (Rydberg) of a state's bands, H at its own k.
double eigen_residual(const options& opt, const model::bloch_state& st, int ispin) {
  const farray<cplx, 2> H = model::hamiltonian(opt, st.k, st.G, ispin);
  double worst = 0;
  for (long m = 1; m <= st.c.extent(1); ++m) {
    const double e = st.e[m - 1] / model::ev_per_rydberg;
    double r2 = 0, c2 = 0;
    for (int i = 1; i <= st.npw(); ++i) {
      cplx hc = -e * st.c(i, m);
      for (int j = 1; j <= st.npw(); ++j) hc += H(i, j) * st.c(j, m);
      r2 += std::norm(hc);
      c2 += std::norm(st.c(i, m));
    }
    worst = std::max(worst, std::sqrt(r2 / c2));
  }
  return worst;
}

}  // namespace

// The space group found from the 48 cubic operations. Diamond keeps all 48:
// with the origin on an atom the 24 that swap the two atoms need the
// translation a/4 (1,1,1), with the origin at the bond centre only the 12 of
// the bond's own site group go without one. Zincblende keeps the 24 of Td
// about its Ga atom, none translated.
TEST(ModelSymmetry, SpaceGroupOfEachCrystal) {
  struct group_case {
    const char* name;
    options opt;
    int size, untranslated;
    std::optional<k3> translation;  // that of every translated operation
  } table[] = {
      {"silicon, atom on the origin", {.origin_on_atom = true}, 48, 24, k3{0.25, 0.25, 0.25}},
      {"silicon, bond centre on the origin", {}, 48, 12, std::nullopt},
      {"GaAs", {.kind = gaas}, 24, 24, std::nullopt},
  };
  for (const group_case& c : table) {
    const std::vector<model::space_op> ops = model::space_group(model::basis(c.opt));
    ASSERT_EQ(static_cast<int>(ops.size()), c.size) << c.name;
    int untranslated = 0;
    for (const model::space_op& op : ops) {
      if (op.t == k3{}) {
        ++untranslated;
      } else if (c.translation) {
        EXPECT_EQ(op.t, *c.translation) << c.name;
      }
    }
    EXPECT_EQ(untranslated, c.untranslated) << c.name;
    const std::array<std::array<int, 3>, 3> one{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    EXPECT_EQ(ops[0].A, one) << c.name;
    EXPECT_EQ(ops[0].t, k3{}) << c.name;
  }
}

// Every state of the full grid, whatever element carried it there, is an
// eigenstate of the Hamiltonian at its own k vector, which is its grid point
// up to a reciprocal lattice vector: the rotation of the plane waves and the
// translation phase checked against the crystal itself. Without the phase a
// translated image is no eigenstate.
TEST(ModelSymmetry, ImageStatesAreEigenstates) {
  struct image_case {
    const char* name;
    options opt;
    bool translated;  // some full-grid points come through a translated element
  } table[] = {
      {"silicon, atom origin, space group",
       {.mx = 6, .mk1 = 4, .mk2 = 4, .mk3 = 4, .origin_on_atom = true, .space_group = true}, true},
      {"silicon, bond centre, space group", {.mx = 6, .mk1 = 3, .mk2 = 3, .mk3 = 3, .space_group = true}, true},
      {"silicon, atom origin, time reversal, two spins",
       {.mx = 6, .mk1 = 3, .mk2 = 2, .mk3 = 2, .islda = 2, .time_reversal = true, .origin_on_atom = true}, true},
      {"GaAs, space group", {.mx = 6, .mk1 = 4, .mk2 = 4, .mk3 = 4, .kind = gaas, .space_group = true}, false},
  };
  for (const image_case& c : table) {
    const model::crystal x = model::build_crystal(c.opt);
    ASSERT_LT(x.nkpt, x.num_ext_kpt) << c.name;
    int translated = 0;
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
      translated += x.trans_ext(1, iext) != 0 || x.trans_ext(2, iext) != 0 || x.trans_ext(3, iext) != 0;
      for (int s = 1; s <= c.opt.islda; ++s) {
        const model::bloch_state st = model::full_grid_state(x, iext, s);
        const k3 g = grid_k(x, iext);
        for (int a = 0; a < 3; ++a)
          ASSERT_NEAR(st.k[a] - g[a], std::round(st.k[a] - g[a]), 1e-12) << c.name << ", point " << iext;
        ASSERT_LT(eigen_residual(c.opt, st, s), 1e-10) << c.name << ", point " << iext << ", spin " << s;
      }
    }
    EXPECT_EQ(translated > 0, c.translated) << c.name;
  }

  const options opt = table[0].opt;
  const model::crystal x = model::build_crystal(opt);
  int iext = 1;
  while (x.trans_ext(1, iext) == 0) ++iext;
  const int isym = x.ext_kpt_indx(2, iext);
  ASSERT_GT(isym, 1);
  const model::bloch_state unphased =
      model::image(x.state(x.ext_kpt_indx(1, iext), 1), x.ops[static_cast<std::size_t>(isym - 1)].P, {0, 0, 0});
  EXPECT_GT(eigen_residual(opt, unphased, 1), 1e-3);
}

// The irreducible points are the orbits of the grid under the point group,
// counted here by brute force from the point group written out directly: the
// 48 signed permutations for diamond, the 24 with an even number of sign
// changes (Td) for zincblende. Each full-grid point lies in the orbit of its
// irreducible point.
TEST(ModelSymmetry, IrreduciblePointsAreTheOrbitsOfTheGrid) {
  struct orbit_case {
    const char* name;
    options opt;
    int nkpt;  // 0: only the brute-force count
  } table[] = {
      {"diamond 4x4x4", {.mx = 1, .mk1 = 4, .mk2 = 4, .mk3 = 4, .origin_on_atom = true, .space_group = true}, 8},
      {"zincblende 4x4x4", {.mx = 1, .mk1 = 4, .mk2 = 4, .mk3 = 4, .kind = gaas, .space_group = true}, 0},
      {"diamond 4x3x2, a grid the group does not keep", {.mx = 1, .mk1 = 4, .mk2 = 3, .mk3 = 2, .space_group = true}, 0},
  };
  for (const orbit_case& c : table) {
    const model::crystal x = model::build_crystal(c.opt);
    const int n = x.num_ext_kpt, mk[3] = {c.opt.mk1, c.opt.mk2, c.opt.mk3};
    const farray<double, 2> B = x.B;
    // f'_a = a_a . (A K) / (2 pi), lattice vectors in Bohr.
    farray<double, 2> AL = x.AL;
    for (std::size_t i = 0; i < AL.size(); ++i) AL.data()[i] /= model::angstrom_per_bohr;
    std::vector<int> root(n + 1);
    for (int i = 0; i <= n; ++i) root[i] = i;
    auto find = [&](int i) {
      while (root[i] != i) i = root[i] = root[root[i]];
      return i;
    };
    std::array<int, 3> perm{0, 1, 2};
    do {
      for (int signs = 0; signs < 8; ++signs) {
        const int minus = (signs & 1) + ((signs >> 1) & 1) + ((signs >> 2) & 1);
        if (c.opt.kind == gaas && minus % 2 == 1) continue;
        for (int p = 1; p <= n; ++p) {
          const k3 f = grid_k(x, p);
          k3 K{}, AK{};
          for (int i = 0; i < 3; ++i) K[i] = B(i + 1, 1) * f[0] + B(i + 1, 2) * f[1] + B(i + 1, 3) * f[2];
          for (int i = 0; i < 3; ++i) AK[i] = ((signs >> i) & 1 ? -1 : 1) * K[perm[i]];
          int q[3];
          bool on_grid = true;
          for (int a = 0; a < 3; ++a) {
            const double v = (AL(1, a + 1) * AK[0] + AL(2, a + 1) * AK[1] + AL(3, a + 1) * AK[2]) /
                             (2 * std::numbers::pi) * mk[a];
            on_grid = on_grid && std::abs(v - std::round(v)) < 1e-9;
            q[a] = static_cast<int>(((std::lround(v) % mk[a]) + mk[a]) % mk[a]) + 1;
          }
          if (on_grid) root[find(p)] = find(x.iext_of(q[0], q[1], q[2]));
        }
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
    int orbits = 0;
    for (int p = 1; p <= n; ++p) orbits += find(p) == p;
    EXPECT_EQ(x.nkpt, orbits) << c.name;
    if (c.nkpt > 0) {
      EXPECT_EQ(x.nkpt, c.nkpt) << c.name;
    }
    for (int p = 1; p <= n; ++p)
      EXPECT_EQ(find(p), find(x.irr_iext(x.ext_kpt_indx(1, p)))) << c.name << ", point " << p;
  }
}

// The twin holds, as irreducible points, exactly the full-grid states of the
// reduced grid (plane-wave order, phases), with the same energies, overlaps
// and valence density, while its symmetry file keeps the group.
TEST(ModelSymmetry, TwinHoldsTheReducedGridsStates) {
  const options reduced{.mx = 4, .mk1 = 3, .mk2 = 3, .mk3 = 3, .islda = 2, .density_grid = 6,
                        .origin_on_atom = true, .space_group = true};
  options twin = reduced;
  twin.twin = true;
  const model::crystal a = model::build_crystal(reduced), b = model::build_crystal(twin);
  ASSERT_LT(a.nkpt, a.num_ext_kpt);
  ASSERT_EQ(b.nkpt, b.num_ext_kpt);
  EXPECT_EQ(b.ops.size(), a.ops.size());
  for (int iext = 1; iext <= b.num_ext_kpt; ++iext) {
    EXPECT_EQ(b.ext_kpt_indx(1, iext), iext);
    EXPECT_EQ(b.ext_kpt_indx(2, iext), 1);
    EXPECT_EQ(b.trans_ext(1, iext), 0.0);
    for (int s = 1; s <= 2; ++s) {
      const model::bloch_state want = model::full_grid_state(a, iext, s);
      const model::bloch_state& got = b.state(iext, s);
      EXPECT_EQ(got.k, want.k);
      EXPECT_EQ(got.G, want.G);
      EXPECT_EQ(got.e, want.e);
      ASSERT_EQ(got.c.size(), want.c.size());
      EXPECT_TRUE(std::equal(got.c.data(), got.c.data() + got.c.size(), want.c.data())) << iext;
    }
  }
  for (int s = 1; s <= 2; ++s) {
    const farray<cplx, 6>&sa = a.s_m[s - 1], &sb = b.s_m[s - 1];
    ASSERT_EQ(sa.size(), sb.size());
    EXPECT_TRUE(std::equal(sa.data(), sa.data() + sa.size(), sb.data())) << s;
    const farray<double, 3> ra = model::valence_density(a, s), rb = model::valence_density(b, s);
    EXPECT_TRUE(std::equal(ra.data(), ra.data() + ra.size(), rb.data())) << s;
  }
}

// With the space group the valence density is still the average over the
// whole grid, equal to that of the unreduced grid: the images carry their
// densities moved by {R | t}, so their irreducible points' densities weighted
// by multiplicity would not do. Also with fewer bands kept than the four
// valence bands (the irreducible points are then solved again).
TEST(ModelSymmetry, ReducedGridKeepsTheValenceDensity) {
  for (int mx : {4, 3}) {
    const options full{.mx = mx, .mk1 = 2, .mk2 = 2, .mk3 = 2, .density_grid = 8, .origin_on_atom = true};
    options reduced = full;
    reduced.space_group = true;
    const model::crystal a = model::build_crystal(full), b = model::build_crystal(reduced);
    ASSERT_LT(b.nkpt, a.nkpt);
    const farray<double, 3> ra = model::valence_density(a, 1), rb = model::valence_density(b, 1);
    double worst = 0, top = 0;
    for (std::size_t i = 0; i < ra.size(); ++i) {
      worst = std::max(worst, std::abs(ra.data()[i] - rb.data()[i]));
      top = std::max(top, ra.data()[i]);
    }
    EXPECT_LT(worst, 1e-12 * top) << "mx " << mx;
  }
}

// The space-group directory read back the way the program reads it: the
// symmetry file's matrix lines give, through ALI S AL^T, the SMATRC of every
// full-grid record naming the operation; kext = R kref and is the k vector of
// the point's state; the record's translation is that of its operation in the
// symmetry file; every neighbour names its full-grid point's irreducible point.
TEST(ModelFiles, SpaceGroupRecordsMatchTheSymmetryFile) {
  const options opt{.mx = 2, .mk1 = 3, .mk2 = 3, .mk3 = 3, .ecut_ry = 3.0, .origin_on_atom = true,
                    .space_group = true};
  const model::crystal x = model::build_crystal(opt);
  temp_dir dir;
  model::write_ground_state(x, dir.str());

  geometry geo;
  read_symmetry_operations(dir.file("symm.input"), geo);
  read_lattice(dir.file("atom.config"), geo);
  make_SMATRC(geo);
  ASSERT_EQ(geo.nsymm, 48);
  std::vector<k3> trans(48);
  {
    std::ifstream in(dir.file("symm.input"));
    std::string line;
    std::getline(in, line);
    for (k3& t : trans) {
      std::getline(in, line);  // heading
      double m;
      for (int v = 0; v < 9; ++v) in >> m;
      in >> t[0] >> t[1] >> t[2];
      std::getline(in, line);
    }
    ASSERT_TRUE(in.good());
  }
  {
    std::ifstream in(dir.file("atom.config"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("14 0 0 0 1 1 1\n14 0.25 0.25 0.25 1 1 1\n"), std::string::npos);
  }

  record_reader r(dir.file("OUT.overlap_uk.2"));
  r.skip();
  int rotated = 0;
  for (int p = 1; p <= x.num_ext_kpt; ++p) {
    int iext, ikpt, isym;
    std::vector<double> smatrc(9), t(3), kext(3), kref(3);
    r.read(iext, ikpt, isym, std::span(smatrc), std::span(t), std::span(kext), std::span(kref));
    ASSERT_EQ(iext, p);
    ASSERT_GE(isym, 1);
    ASSERT_LE(isym, 48);
    rotated += isym > 1;
    const k3 kimage = model::cartesian(model::full_grid_state(x, p, 1).k);
    for (int i = 1; i <= 3; ++i) {
      double rk = 0;
      for (int j = 1; j <= 3; ++j) {
        EXPECT_NEAR(smatrc[(i - 1) + 3 * (j - 1)], geo.SMATRC(i, j, isym), 1e-12) << p;
        rk += geo.SMATRC(j, i, isym) * kref[j - 1];
      }
      EXPECT_NEAR(kext[i - 1], rk, 1e-12) << p;
      EXPECT_NEAR(kext[i - 1], kimage[i - 1], 1e-12) << p;
      EXPECT_EQ(t[i - 1], trans[isym - 1][i - 1]) << p;
    }
    for (int pair = 0; pair < 27; ++pair) {
      std::vector<int> nbr(9);
      r.read(std::span(nbr));
      r.skip();
      EXPECT_EQ(nbr[7], x.ext_kpt_indx(1, nbr[8]));
    }
  }
  EXPECT_TRUE(r.at_end());
  EXPECT_GT(rotated, x.num_ext_kpt / 2);
}
