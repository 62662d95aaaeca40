// screenmat's numbers against checks that share none of its code:
//   - the same states written without symmetry reduction (the twin of a
//     reduced folder): every full-grid point its own irreducible point;
//   - the brute-force oracle: exact model bands and matrix elements at every
//     sub-point, no interpolation;
//   - invariances of the physics: the Fermi level anywhere in the gap, the
//     phases of the bands and the basis inside a group of degenerate bands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "screenmat_runs.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/model_crystal.hpp"
#include "tests/support/rpa_oracle.hpp"

namespace fs = std::filesystem;
using namespace screenmat_runs;

namespace {

// What a run prints and writes.
struct run_values {
  double eps = 0, dir[3] = {}, macro = 0;
  std::vector<cplx> inv;
};

fs::path fresh_folder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("screenmat_physics_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Writes the model into a fresh folder.
fs::path model_folder(const std::string& name, const model::options& opt) {
  const fs::path dir = fresh_folder(name);
  model::write_ground_state(model::build_crystal(opt), dir.string());
  return dir;
}

run_values run(const fs::path& dir) {
  const run_result r = run_screenmat(dir, 4);
  EXPECT_EQ(r.status, 0) << dir << "\n" << r.out << r.err;
  run_values v;
  v.eps = value_after(r.out, " epsilon(1,1)=");
  v.dir[0] = value_after(r.out, "epsilon_dir1(1,1)=");
  v.dir[1] = value_after(r.out, "epsilon_dir2(1,1)=");
  v.dir[2] = value_after(r.out, "epsilon_dir3(1,1)=");
  v.macro = value_after(r.out, "macroscopic dielectric constant 1/epsilon^-1(1,1)=");
  if (r.status == 0) v.inv = read_inv(dir).inv;
  return v;
}

double rel(double a, double b) { return std::abs(a - b) / std::abs(b); }

// Largest difference of two inverse matrices, relative to the largest element.
double matrix_rel(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double d = 0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d / max_abs(b);
}

void expect_same(const run_values& a, const run_values& b, double tol, const std::string& what) {
  EXPECT_LE(rel(a.eps, b.eps), tol) << what << ": epsilon(1,1) " << a.eps << " vs " << b.eps;
  for (int d = 0; d < 3; ++d) EXPECT_LE(rel(a.dir[d], b.dir[d]), tol) << what << ": epsilon_dir" << d + 1;
  EXPECT_LE(rel(a.macro, b.macro), tol) << what << ": macroscopic " << a.macro << " vs " << b.macro;
  EXPECT_LE(matrix_rel(a.inv, b.inv), tol) << what << ": OUT.inv_diel_matrix";
}

// Silicon at plane waves to 12 Ry with 14 bands: the 8 mx = 112 states of a
// cell's corner basis stay independent (at 7 Ry, about 80 plane waves, they
// do not).
model::options silicon_14_bands(int mk1, int mk2, int mk3) {
  model::options opt;
  opt.mx = 14;
  opt.ecut_ry = 12.0;
  opt.mk1 = mk1, opt.mk2 = mk2, opt.mk3 = mk3;
  return opt;
}

}  // namespace

// A folder reduced by the crystal's symmetry and its twin, the same states
// written for every full-grid point: the plane-wave matrices of an image
// point carry the phase of its operation's translation, the momentum matrices
// turn with the operation, a negative operation index is the operation times
// -1 in space. Every console value and every element of the inverse agree to
// rounding.
TEST(Physics, ReducedRunEqualsItsTwin) {
  struct twin_case {
    const char* what;
    model::crystal_kind kind;
    bool origin_on_atom, space_group, time_reversal;
  } cases[] = {
      {"silicon, origin on an atom, 48 operations (24 with a translation)", model::crystal_kind::silicon, true, true,
       false},
      {"silicon, origin on an atom, time reversal (inversion with a translation)", model::crystal_kind::silicon, true,
       false, true},
      {"GaAs, 24 operations, no inversion", model::crystal_kind::gaas, false, true, false},
  };
  for (const auto& c : cases) {
    model::options opt = silicon_14_bands(4, 4, 4);
    opt.kind = c.kind;
    opt.origin_on_atom = c.origin_on_atom;
    opt.space_group = c.space_group;
    opt.time_reversal = c.time_reversal;
    const model::crystal reduced = model::build_crystal(opt);
    ASSERT_LT(reduced.nkpt, reduced.num_ext_kpt) << c.what;
    bool translated = false;
    for (std::size_t k = 0; k < reduced.trans_ext.size(); ++k) translated |= reduced.trans_ext.data()[k] != 0.0;
    EXPECT_EQ(translated, c.origin_on_atom) << c.what;

    const fs::path a = fresh_folder("reduced"), b = fresh_folder("twin");
    model::write_ground_state(reduced, a.string());
    opt.twin = true;
    model::write_ground_state(model::build_crystal(opt), b.string());
    expect_same(run(a), run(b), 1e-9, c.what);
    fs::remove_all(a);
    fs::remove_all(b);
  }
}

// Against the brute-force oracle. The interpolation converges as the grid is
// refined; measured, relative error of epsilon(1,1) / of the macroscopic
// constant:
//   3-D (2 x 2 x 2 sub-points)    4^3: 1.37 / 1.48 %   6^3: 0.35 / 0.49 %   8^3: 0.20 / 0.20 %
//   planar (2 x 2 x 1)          4x4x1: 1.03 / 0.70 %                     8x8x1: 0.16 / 0.51 %
// Asserted at 8^3 and 8x8x1: 0.5 % and 1 %, twice to three times the
// measured error, for the five console values; the inverse matrix, whose
// off-diagonal elements are small differences, within 2 % of its largest
// element.
TEST(Physics, AgreesWithTheBruteForceOracle) {
  struct oracle_case {
    const char* what;
    model::options opt;
    int n_sub3;
    double tol;
  } cases[] = {
      {"3-D grid 8^3", silicon_14_bands(8, 8, 8), 2, 0.005},
      {"planar grid 8 x 8 x 1", silicon_14_bands(8, 8, 1), 1, 0.01},
  };
  cases[0].opt.origin_on_atom = true;  // reduced by the space group: a short run
  cases[0].opt.space_group = true;
  for (auto& c : cases) {
    c.opt.n_sub3 = c.n_sub3;
    const fs::path dir = model_folder("oracle", c.opt);
    const run_values got = run(dir);

    rpa_oracle::settings s;
    {  // line 2 of RPA.input: E_width, then E_fermi
      std::istringstream lines(slurp(dir / "RPA.input"));
      std::string line;
      std::getline(lines, line);
      std::getline(lines, line);
      double width = 0;
      std::istringstream(line) >> width >> s.E_fermi;
    }
    s.n_sub1 = 2, s.n_sub2 = 2, s.n_sub3 = c.n_sub3;
    const rpa_oracle::result want = rpa_oracle::compute(c.opt, s);

    EXPECT_LE(rel(got.eps, want.eps_head.real()), c.tol) << c.what << ": " << got.eps << " vs " << want.eps_head;
    for (int d = 0; d < 3; ++d)
      EXPECT_LE(rel(got.dir[d], want.eps_dir[d]), c.tol) << c.what << ": epsilon_dir" << d + 1;
    EXPECT_LE(rel(got.macro, want.macroscopic.real()), c.tol) << c.what << ": " << got.macro << " vs "
                                                             << want.macroscopic;
    const std::vector<cplx> inv(want.eps_inv.data(), want.eps_inv.data() + want.eps_inv.size());
    EXPECT_LE(matrix_rel(got.inv, inv), 0.02) << c.what;
    fs::remove_all(dir);
  }
}

// No transition changes while E_fermi moves inside the gap (10.59 to 11.31 eV
// in the exact bands): the results are the same to rounding.
TEST(Physics, FermiLevelAnywhereInTheGapGivesTheSameResult) {
  model::options opt = silicon_14_bands(4, 4, 4);
  opt.origin_on_atom = true;
  opt.space_group = true;
  std::vector<run_values> v;
  for (double ef : {10.75, 10.95, 11.15}) {
    opt.fermi_ev = ef;
    const fs::path dir = model_folder("fermi", opt);
    v.push_back(run(dir));
    fs::remove_all(dir);
  }
  expect_same(v[1], v[0], 1e-10, "E_fermi 10.75 and 10.95 eV");
  expect_same(v[2], v[0], 1e-10, "E_fermi 11.15 and 10.95 eV");
}

// The same bands in another gauge (a random phase on every band and a random
// unitary inside every group of degenerate bands, at every irreducible point)
// give the same results.
TEST(Physics, GaugeOfTheBandsDoesNotChangeTheResult) {
  model::options opt = silicon_14_bands(4, 4, 4);
  const fs::path base = model_folder("gauge0", opt);
  const run_values want = run(base);
  fs::remove_all(base);
  for (unsigned seed : {1u, 2u}) {
    opt.gauge_seed = seed;
    const fs::path dir = model_folder("gauge", opt);
    expect_same(run(dir), want, 1e-9, "gauge seed " + std::to_string(seed));
    fs::remove_all(dir);
  }
}
