// screenmat on the silicon model crystal: whole runs under mpirun, the
// production accumulation against the term-by-term loops on real band data,
// and the dielectric constants of the model.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "screening/dielectric_output.hpp"
#include "screening/driver.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/response.hpp"
#include "screening/plane_wave_matrices.hpp"
#include "test_response_fixture.hpp"
#include "screenmat_runs.hpp"
#include "test_response_oracle.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/model_crystal.hpp"

namespace fs = std::filesystem;
using namespace screenmat_runs;

namespace {

// The set-up phases run in this process need MPI (as a single process).
class mpi_environment : public testing::Environment {
 public:
  void SetUp() override {
    int done = 0;
    MPI_Initialized(&done);
    if (!done) MPI_Init(nullptr, nullptr);
  }
  void TearDown() override {
    int done = 0;
    MPI_Finalized(&done);
    if (!done) MPI_Finalize();
  }
};
testing::Environment* const mpi_env = testing::AddGlobalTestEnvironment(new mpi_environment);

struct model_case {
  const char* name;
  int mx, mk1, mk2, mk3, islda, n_sub1, n_sub2, n_sub3;
  double ecut_ry = 7.0;
  bool time_reversal = false;
};

// A ground-state directory of the model with the test's own RPA.input: the
// Fermi level 0.1 eV above the valence maximum of the grid (at Gamma), inside
// the gap of the model wherever the interpolation puts the conduction bands.
// fewest_plane_waves, when given, receives the fewest plane waves of an
// irreducible k-point.
fs::path model_directory(const model_case& c, int* fewest_plane_waves = nullptr) {
  const fs::path dir = fs::temp_directory_path() / ("screenmat_e2e_" + std::string(c.name) + "_" +
                                                   std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  model::options opt;
  opt.mx = c.mx;
  opt.mk1 = c.mk1;
  opt.mk2 = c.mk2;
  opt.mk3 = c.mk3;
  opt.islda = c.islda;
  opt.ecut_ry = c.ecut_ry;
  opt.time_reversal = c.time_reversal;
  const model::crystal x = model::build_crystal(opt);
  model::write_ground_state(x, dir.string());
  if (fewest_plane_waves) {
    *fewest_plane_waves = x.state(1, 1).npw();
    for (int k = 2; k <= x.nkpt; ++k) *fewest_plane_waves = std::min(*fewest_plane_waves, x.state(k, 1).npw());
  }

  double vbm = -1e300;
  for (int s = 1; s <= c.islda; ++s)
    for (int k = 1; k <= x.nkpt; ++k) vbm = std::max(vbm, x.state(k, s).e[model::valence_bands - 1]);
  ground_state::rpa_input p;
  p.iflag_moment = 1;
  p.E_width = 0.1;
  p.E_fermi = vbm + 0.1;
  p.n_sub1 = c.n_sub1;
  p.n_sub2 = c.n_sub2;
  p.n_sub3 = c.n_sub3;
  p.E_margin = 0.01;
  p.EcutG = 1.2;  // the (111) and (200) shells: 14 vectors
  // x, (x + i y)/sqrt 2 (circular, a plain product with p), z
  p.polar = {{{1, 0, 0, 0, 0, 0}, {0.7071067811865476, 0, 0, 0.7071067811865476, 0, 0}, {0, 0, 0, 0, 1, 0}}};
  ground_state::write_rpa_input((dir / "RPA.input").string(), p);
  return dir;
}

// The set-up phases of screenmat in dir, in this process.
struct in_process_run {
  screening_run run;
  interp_workspace ws;
  std::optional<response_input> in;

  explicit in_process_run(const fs::path& dir) {
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    testing::internal::CaptureStdout();
    setup_phases(run);
    testing::internal::GetCapturedStdout();
    fs::current_path(old);
    in.emplace(bind_response_input(run, ws));
    dir_ = dir;
  }
  // The hooks read the ground-state files of the working directory.
  template <typename F>
  void in_directory(F&& f) {
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    testing::internal::CaptureStdout();
    f();
    testing::internal::GetCapturedStdout();
    fs::current_path(old);
  }
  fs::path dir_;
};

farray<cplx, 2> inverse_from(response_sums sums, const in_process_run& r) {
  scale_response(sums, r.run.bd.islda, r.run.geo.vol);
  const geometry& g = r.run.geo;
  farray<cplx, 2> E = dielectric_matrix(sums, {g.numG, g.AGX.data(), g.AGY.data(), g.AGZ.data()});
  invert_dielectric_matrix(E, 1);
  return E;
}

}  // namespace

// One spin and two spins, a planar grid, a reduced set by time reversal
// (negative operation indices): the production path, with one and with three
// processes, agrees with the term-by-term loops in every element of the sums
// and of the inverse dielectric matrix to 1e-10 relative. Elements that are
// zero by symmetry are measured against 1e-6 of the largest element.
TEST(ModelCrystal, ProductionAgreesWithTermByTermLoops) {
  const model_case cases[] = {
      {"one_spin", 6, 3, 3, 2, 1, 2, 1, 2},
      {"two_spins", 6, 2, 3, 2, 2, 1, 2, 1},
      {"planar", 6, 3, 4, 1, 1, 2, 1, 2},
      {"time_reversal", 6, 3, 3, 3, 1, 1, 1, 1, 7.0, true},
  };
  for (const model_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = model_directory(c);
    in_process_run r(dir);
    check_response_input(*r.in);
    response_sums ref, fast1, fast3;
    r.in_directory([&] {
      ref = oracle_in_one_process(*r.in, 1);
      fast1 = production_in_one_process(*r.in, 1);
      fast3 = production_in_one_process(*r.in, 3);
    });
    ASSERT_GT(r.run.geo.numG, 0);
    EXPECT_LT(ref.chi_head, 0.0);
    expect_same_sums(fast1, ref, 1e-10, 1e-6);
    expect_same_sums(fast3, ref, 1e-10, 1e-6);
    const farray<cplx, 2> Eref = inverse_from(ref, r), Efast = inverse_from(fast3, r);
    double big = 0;
    for (std::size_t k = 0; k < Eref.size(); ++k) big = std::max(big, std::abs(Eref.data()[k]));
    for (std::size_t k = 0; k < Eref.size(); ++k)
      expect_close(Efast.data()[k], Eref.data()[k], 1e-10, "inverse element " + std::to_string(k), 1e-6 * big);

    if (c.islda == 2) {
      // The whole program with three processes writes the same inverse.
      const run_result run = run_screenmat(dir, 3);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const inv_file f = read_inv(dir);
      ASSERT_EQ(static_cast<std::size_t>(f.N) * f.N, Eref.size());
      for (std::size_t k = 0; k < Eref.size(); ++k)
        expect_close(f.inv[k], Eref.data()[k], 1e-10, "file element " + std::to_string(k), 1e-6 * big);
      farray<cplx, 2> E = Eref;
      EXPECT_NEAR(value_after(run.out, "macroscopic dielectric constant 1/epsilon^-1(1,1)="),
                  (cplx(1, 0) / E(1, 1)).real(), 1e-10 * std::abs(cplx(1, 0) / E(1, 1)));
      response_sums scaled = ref;
      scale_response(scaled, 2, r.run.geo.vol);
      EXPECT_NEAR(value_after(run.out, "epsilon_dir2(1,1)="), 1 - four_pi * scaled.chi_head_dir2,
                  1e-10 * std::abs(1 - four_pi * scaled.chi_head_dir2));
    }
    fs::remove_all(dir);
  }
}

// 1, 2, 3 and 4 processes: the same head lines, the same vector records, the
// same inverse to 1e-12 of its largest element, every item done once.
TEST(ModelCrystal, ProcessCountDoesNotChangeTheResult) {
  const model_case c{"process_counts", 6, 3, 2, 3, 2, 1, 2, 1};
  const fs::path dir = model_directory(c);
  std::string head;
  inv_file first;
  for (int np = 1; np <= 4; ++np) {
    SCOPED_TRACE(std::to_string(np) + " processes");
    const run_result r = run_screenmat(dir, np);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, " ext_kpt "), 2 * 18);
    const std::string lines = result_lines(r.out);
    const std::string head_lines = lines.substr(0, lines.find(" macroscopic"));
    EXPECT_EQ(count_of(head_lines, "\n"), 5);
    const inv_file f = read_inv(dir);
    if (np == 1) {
      head = head_lines;
      first = f;
      continue;
    }
    EXPECT_EQ(head_lines, head);
    EXPECT_EQ(f.N, first.N);
    EXPECT_TRUE(f.vectors == first.vectors);
    const double big = max_abs(first.inv);
    ASSERT_EQ(f.inv.size(), first.inv.size());
    for (std::size_t k = 0; k < f.inv.size(); ++k) EXPECT_LE(std::abs(f.inv[k] - first.inv[k]), 1e-12 * big) << k;
  }
  fs::remove_all(dir);
}

// The head along a polarisation vector depends on its direction only: a run
// with vectors of other lengths (2 x, the (111) direction written 1 1 1, and
// 3e38 i z, whose square no single-precision number holds) prints what the
// same run prints with the unit vectors written out; x and i z exactly, the
// (111) vector to the single-precision rounding of 1/sqrt 3 (3.6e-8 of the
// head's distance from 1). Nothing else of the run moves.
TEST(ModelCrystal, PolarisationVectorsCountByTheirDirectionOnly) {
  const model_case c{"polarisation", 6, 3, 3, 2, 1, 2, 1, 2};
  const fs::path dir = model_directory(c);
  const std::string rpa = slurp(dir / "RPA.input");
  auto run_with = [&](const std::string& vectors) {
    const std::string head = rpa.substr(0, rpa.find("'symm.input'"));
    std::ofstream(dir / "RPA.input") << head << "'symm.input' 'atom.config'\n" << vectors;
    const run_result r = run_screenmat(dir, 2);
    EXPECT_EQ(r.status, 0) << vectors << r.out << r.err;
    return std::make_pair(result_lines(r.out), slurp(dir / "OUT.inv_diel_matrix"));
  };
  const auto [got, got_inv] = run_with("2 0 0 0 0 0\n1 0 1 0 1 0\n0 0 0 0 0 3e38\n");
  const auto [want, want_inv] = run_with(
      "1 0 0 0 0 0\n0.57735026918962573 0 0.57735026918962573 0 0.57735026918962573 0\n0 0 0 0 0 1\n");
  auto line_of = [](const std::string& lines, const std::string& label) {
    const auto at = lines.find(label);
    return at == std::string::npos ? std::string() : lines.substr(at, lines.find('\n', at) - at);
  };
  for (const char* label : {" epsilon(1,1)=", "epsilon_dir1(1,1)=", "epsilon_dir3(1,1)=", " macroscopic"})
    EXPECT_EQ(line_of(got, label), line_of(want, label)) << label;
  EXPECT_EQ(got.substr(got.find(" macroscopic")), want.substr(want.find(" macroscopic")));
  const double dir2 = value_after(got, "epsilon_dir2(1,1)="), want2 = value_after(want, "epsilon_dir2(1,1)=");
  EXPECT_NEAR(dir2, want2, 1e-7 * (want2 - 1)) << got;
  EXPECT_FALSE(got_inv.empty());
  EXPECT_EQ(got_inv, want_inv);
  fs::remove_all(dir);
}

// A process that fails inside the main loop ends the whole job: here every
// owner of a full-grid point misses IN.WG, which only the plane-wave matrices
// of the loop read when the momentum matrices come from OUT.momentK files.
TEST(ModelCrystal, FailureInsideTheLoopEndsTheJob) {
  const model_case c{"missing_coefficients", 4, 2, 2, 2, 1, 1, 1, 1};
  const fs::path dir = model_directory(c);
  fs::remove(dir / "IN.WG");
  const run_result r = run_screenmat(dir, 3);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("IN.WG NOT EXISTS!"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("epsilon(1,1)="), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "OUT.inv_diel_matrix"));
  fs::remove_all(dir);
}

TEST(ModelCrystal, PlanarGridWithOnePointAlongAxis1IsRefused) {
  const model_case c{"line_grid", 4, 1, 3, 1, 1, 1, 1, 1};
  const fs::path dir = model_directory(c);
  const run_result r = run_screenmat(dir, 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.err, "screenmat: error: OUT.overlap_uk.2: the k-grid 1 x 3 x 1 has a single point"), 2)
      << r.err;
  EXPECT_EQ(r.out.find("ext_kpt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "OUT.inv_diel_matrix"));
  fs::remove_all(dir);
}

// The macroscopic dielectric constant of the silicon model (16 bands, plane
// waves to 12 Ry, a reduced set by time reversal). Measured, without and with
// local fields:
//   grid 5^3, one sub-point:     11.614   10.810
//   grid 6^3, one sub-point:     11.442   10.586
//   grid 6^3, 2x2x2 sub-points:  11.386   10.506
// (with 14 Ry and without time reversal: 11.600, 11.462, 11.397; grid 8^3
// with 2x2x2 sub-points 11.391 and 10.529).
// RPA values for silicon in empirical-pseudopotential models lie around 11 to
// 14 without local fields (experiment: 11.7), and local fields lower them by
// several percent. Asserted: refining the grid and the sub-points changes the
// value by less than 3 percent, each value lies in 10..14, and local fields
// lower it by 2 to 15 percent.
TEST(ModelCrystal, DielectricConstantOfSilicon) {
  const model_case cases[] = {
      {"si_5", 16, 5, 5, 5, 1, 1, 1, 1, 12.0, true},
      {"si_6", 16, 6, 6, 6, 1, 1, 1, 1, 12.0, true},
  };
  std::vector<double> eps, macro;
  auto run = [&](const fs::path& dir) {
    const run_result r = run_screenmat(dir, 4);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    eps.push_back(value_after(r.out, " epsilon(1,1)="));
    macro.push_back(value_after(r.out, "macroscopic dielectric constant 1/epsilon^-1(1,1)="));
  };
  for (const model_case& c : cases) {
    const fs::path dir = model_directory(c);
    run(dir);
    if (c.mk1 == 6) {
      // The same grid with 2 x 2 x 2 sub-points.
      std::string text = slurp(dir / "RPA.input");
      std::istringstream lines(text);
      std::string line, out;
      for (int k = 1; std::getline(lines, line); ++k) out += (k == 3 ? std::string("2 2 2") : line) + "\n";
      std::ofstream(dir / "RPA.input") << out;
      run(dir);
    }
    fs::remove_all(dir);
  }
  ASSERT_EQ(eps.size(), 3u);
  for (std::size_t k = 0; k < eps.size(); ++k) {
    EXPECT_GT(eps[k], 10.0);
    EXPECT_LT(eps[k], 14.0);
    EXPECT_LT(macro[k], 0.98 * eps[k]);
    EXPECT_GT(macro[k], 0.85 * eps[k]);
  }
  EXPECT_LT(std::abs(eps[1] - eps[0]), 0.03 * eps[1]);
  EXPECT_LT(std::abs(eps[2] - eps[1]), 0.03 * eps[2]);
  EXPECT_LT(std::abs(macro[2] - macro[1]), 0.03 * macro[2]);
}

// More corner bands than the plane waves can carry (3 Ry: 21 to 27 plane
// waves per k-point): the overlap matrix of the corner basis is singular.
// The run stops with status 1 and writes nothing; the message names the
// linear dependence, the band count 8 mx (4 mx on a planar grid), the fewest
// plane waves of OUT.GKK when it is there, and the remedy. Without OUT.GKK
// (momentum matrices from the OUT.momentK files, so nothing else needs it
// before the interpolation) the count is left out.
TEST(ModelCrystal, LinearlyDependentCornerBandsStopTheRun) {
  const struct {
    model_case c;
    int np;
    bool without_gkk;
    std::string first;
  } cases[] = {
      {{"dependent_cell", 8, 2, 2, 2, 1, 1, 1, 1, 3.0}, 1, false,
       "screenmat: error: interp_sub_zgem2: the 64 corner bands of the cell (8 corners x 8 bands) are linearly "
       "dependent at the k point ("},
      {{"dependent_plane", 12, 3, 3, 1, 1, 1, 1, 1, 3.0}, 2, false,
       "screenmat: error: interp_sub_zgem2_MM1: the 48 corner bands of the cell (4 corners x 12 bands) are "
       "linearly dependent at the k point ("},
      {{"dependent_cell_no_gkk", 8, 2, 2, 2, 1, 1, 1, 1, 3.0}, 2, true,
       "screenmat: error: interp_sub_zgem2: the 64 corner bands of the cell (8 corners x 8 bands) are linearly "
       "dependent at the k point ("},
  };
  const std::string remedy = ". Fewer bands or a higher plane-wave cut-off of the ground-state run remove the "
                             "dependence\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.c.name);
    int fewest = 0;
    const fs::path dir = model_directory(k.c, &fewest);
    ASSERT_LT(fewest, 4 * k.c.mx);
    if (k.without_gkk) fs::remove(dir / "OUT.GKK");
    const run_result r = run_screenmat(dir, k.np);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // the first message line (the launcher's notice of the job's end may come before it)
    const std::size_t at = r.err.find(k.first);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) + 1 - at);
    EXPECT_NE(line.find("): their overlap matrix is not positive definite ("), std::string::npos) << line;
    const std::string count =
        "; 'OUT.GKK' has " + std::to_string(fewest) + " plane waves at its k-point with the fewest";
    EXPECT_TRUE(line.ends_with((k.without_gkk ? std::string() : count) + remedy)) << line;
    EXPECT_EQ(r.out.find("epsilon(1,1)="), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "OUT.inv_diel_matrix"));
    fs::remove_all(dir);
  }
}
