// Response accumulation and whole screenmat runs on the silicon model at a
// realistic size (16 bands, 6 x 6 x 6 grid, 2 x 2 x 2 sub-points, 180
// local-field vectors), in one run:
//   1. the term-by-term loops against the production path, on the same items
//      (the accumulation alone: the time in the interpolation and plane-wave
//      hooks is taken out of both);
//   2. the main loop in this process with every eigenpair by zhegvd and with
//      the interpolation's own solver, and the output phase, with the time
//      spent in the eigensolvers zhegvx and zhegvd (counted by wrappers around
//      the LAPACK routines);
//   3. whole runs of screenmat under mpirun on 1, 4 and 16 processes, with the
//      parallel efficiency and the peak memory of each process.
//
//   OPENBLAS_NUM_THREADS=1 ./bench_response [--dir D] [--procs "1 4 16"] [--items N] [--repeat R]
//
// Peak memory needs /usr/bin/time (Debian package "time").
#include <dlfcn.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "screening/dielectric_output.hpp"
#include "screening/driver.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/lapack.hpp"
#include "screening/response.hpp"
#include "tests/screening/test_response_oracle.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/model_crystal.hpp"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Time and calls of each LAPACK eigensolver of the interpolation.
struct solver_time {
  double seconds = 0;
  long calls = 0;
};
solver_time zhegvd_time, zhegvx_time;

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

template <typename Fn>
Fn lapack_routine(const char* name) {
  const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  if (!real) {
    std::fprintf(stderr, "bench_response: %s not found in the LAPACK library\n", name);
    std::exit(1);
  }
  return real;
}

}  // namespace

// Every zhegvd and zhegvx of this process passes here on its way to LAPACK.
extern "C" void zhegvd_(const int* itype, const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
                        const int* lda, std::complex<double>* b, const int* ldb, double* w,
                        std::complex<double>* work, const int* lwork, double* rwork, const int* lrwork, int* iwork,
                        const int* liwork, int* info, std::size_t l1, std::size_t l2) {
  using fn = void (*)(const int*, const char*, const char*, const int*, std::complex<double>*, const int*,
                      std::complex<double>*, const int*, double*, std::complex<double>*, const int*, double*,
                      const int*, int*, const int*, int*, std::size_t, std::size_t);
  static const fn real = lapack_routine<fn>("zhegvd_");
  const auto t0 = clock_type::now();
  real(itype, jobz, uplo, n, a, lda, b, ldb, w, work, lwork, rwork, lrwork, iwork, liwork, info, l1, l2);
  zhegvd_time.seconds += since(t0);
  ++zhegvd_time.calls;
}

extern "C" void zhegvx_(const int* itype, const char* jobz, const char* range, const char* uplo, const int* n,
                        std::complex<double>* a, const int* lda, std::complex<double>* b, const int* ldb,
                        const double* vl, const double* vu, const int* il, const int* iu, const double* abstol, int* m,
                        double* w, std::complex<double>* z, const int* ldz, std::complex<double>* work,
                        const int* lwork, double* rwork, int* iwork, int* ifail, int* info, std::size_t l1,
                        std::size_t l2, std::size_t l3) {
  using fn = void (*)(const int*, const char*, const char*, const char*, const int*, std::complex<double>*,
                      const int*, std::complex<double>*, const int*, const double*, const double*, const int*,
                      const int*, const double*, int*, double*, std::complex<double>*, const int*,
                      std::complex<double>*, const int*, double*, int*, int*, int*, std::size_t, std::size_t,
                      std::size_t);
  static const fn real = lapack_routine<fn>("zhegvx_");
  const auto t0 = clock_type::now();
  real(itype, jobz, range, uplo, n, a, lda, b, ldb, vl, vu, il, iu, abstol, m, w, z, ldz, work, lwork, rwork, iwork,
       ifail, info, l1, l2, l3);
  zhegvx_time.seconds += since(t0);
  ++zhegvx_time.calls;
}

namespace {

void write_model(const fs::path& dir) {
  model::options opt;
  opt.mx = 16;
  opt.mk1 = opt.mk2 = opt.mk3 = 6;
  opt.ecut_ry = 12.0;
  opt.time_reversal = true;
  const model::crystal x = model::build_crystal(opt);
  model::write_ground_state(x, dir.string());
  double vbm = -1e300;
  for (int k = 1; k <= x.nkpt; ++k) vbm = std::max(vbm, x.state(k, 1).e[model::valence_bands - 1]);
  ground_state::rpa_input p;
  p.iflag_moment = 1;
  p.E_width = 0.1;
  p.E_fermi = vbm + 0.1;
  p.n_sub1 = p.n_sub2 = p.n_sub3 = 2;
  p.E_margin = 0.01;
  p.EcutG = 3.35;  // fcc shells up to (440): 180 vectors
  ground_state::write_rpa_input((dir / "RPA.input").string(), p);
}

struct timed_hooks {
  double seconds = 0;
  void wrap(response_input& in) {
    auto interp = in.interpolate, planar = in.interpolate_planar;
    auto pw = in.plane_wave_matrices;
    in.interpolate = [this, interp](double a, double b, double c, int s, farray<double, 1>& EE,
                                    farray<cplx, 3>& VU) {
      const auto t0 = clock_type::now();
      interp(a, b, c, s, EE, VU);
      seconds += since(t0);
    };
    in.interpolate_planar = [this, planar](double a, double b, double c, int s, farray<double, 1>& EE,
                                           farray<cplx, 3>& VU) {
      const auto t0 = clock_type::now();
      planar(a, b, c, s, EE, VU);
      seconds += since(t0);
    };
    in.plane_wave_matrices = [this, pw](int ikpt, const farray<double, 2>& S, const std::array<double, 3>& t,
                                        int ispin, farray<cplx, 3>& cdot) {
      const auto t0 = clock_type::now();
      pw(ikpt, S, t, ispin, cdot);
      seconds += since(t0);
    };
  }
};

double max_rel_diff(const response_sums& a, const response_sums& b) {
  double big = 0, diff = std::abs(a.chi_head - b.chi_head) / std::abs(b.chi_head);
  for (std::size_t k = 0; k < b.CHI11Z.size(); ++k) big = std::max(big, std::abs(b.CHI11Z.data()[k]));
  for (std::size_t k = 0; k < b.CHI11Z.size(); ++k)
    diff = std::max(diff, std::abs(a.CHI11Z.data()[k] - b.CHI11Z.data()[k]) / big);
  return diff;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / ("bench_response_" + std::to_string(::getpid()));
  std::string procs = "1 4 16";
  int items = 4, repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--procs") procs = argv[i + 1];
    else if (a == "--items") items = std::atoi(argv[i + 1]);
    else if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  MPI_Init(&argc, &argv);
  fs::create_directories(dir);
  const fs::path exe = SCREENMAT_EXE;

  if (!fs::exists(dir / "OUT.EIGEN")) {
    const auto t0 = clock_type::now();
    write_model(dir);
    std::printf("model written to %s in %.1f s\n", dir.c_str(), since(t0));
  }
  fs::current_path(dir);

  // Set-up phases in this process.
  screening_run run;
  auto t0 = clock_type::now();
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  setup_phases(run);
  const double t_setup = since(t0);
  interp_workspace ws;
  response_input in = bind_response_input(run, ws);
  check_response_input(in);

  // 1. The same items through both paths.
  const int nnodes = std::max(1, run.bd.num_ext_kpt * run.bd.islda / std::max(1, items));
  timed_hooks h_ref, h_fast;
  response_input in_ref = in, in_fast = in;
  h_ref.wrap(in_ref);
  h_fast.wrap(in_fast);
  response_sums ref;
  t0 = clock_type::now();
  oracle_accumulate(in_ref, 1, nnodes, ref);
  const double t_ref = since(t0);
  response_sums fast;
  fast.reset(run.geo.numG);
  t0 = clock_type::now();
  corner_weight_tables wt;
  wt.reset(run.bd.mx, run.bd.num_ext_kpt, run.bd.islda);
  accumulate_items(in_fast, 1, nnodes, wt);
  apply_point_weights(in_fast, 1, 1, wt, fast);
  const auto head = total_head(wt);
  fast.chi_head = head[0];
  const double t_fast = since(t0);

  // 2. The main loop with every eigenpair by zhegvd on every cell (the
  // interpolation's solver before zhegvx took the cell of eight corners),
  // then with the interpolation's own solver, and the output phase.
  const auto timed_loop = [&](eigen_solver solver, response_sums& out) {
    ws.solver = solver;
    zhegvd_time = zhegvx_time = {};
    const auto start = clock_type::now();
    response_main_loop(in, 1, 1, MPI_COMM_WORLD, out);
    return since(start);
  };
  response_sums sums_all, sums;
  const double t_loop_all = timed_loop(all_eigenpairs, sums_all);
  const solver_time all_time = zhegvd_time;
  const double t_loop = timed_loop(generalised_eigen, sums);
  const double solver_diff = max_rel_diff(sums_all, sums);  // before the output phase scales sums
  t0 = clock_type::now();
  dielectric_output(sums, {run.geo.numG, run.geo.AGX.data(), run.geo.AGY.data(), run.geo.AGZ.data()},
                    run.bd.islda, run.geo.vol, 1, MPI_COMM_WORLD);
  const double t_out = since(t0);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);

  std::printf("silicon model: mx %d, grid %d x %d x %d, %d x %d x %d sub-points, numG %d, %d items\n", run.bd.mx, run.bd.mk1,
              run.bd.mk2, run.bd.mk3, run.par.n_sub1, run.par.n_sub2, run.par.n_sub3, run.geo.numG, run.bd.num_ext_kpt * run.bd.islda);
  const int done = (run.bd.num_ext_kpt * run.bd.islda + nnodes - 1) / nnodes;
  std::printf("\n1. accumulation over %d items (interpolation and plane-wave matrices taken out)\n", done);
  std::printf("   term-by-term loops  %9.3f s   (hooks %.3f s)\n", t_ref - h_ref.seconds, h_ref.seconds);
  std::printf("   production          %9.3f s   (hooks %.3f s)\n", t_fast - h_fast.seconds, h_fast.seconds);
  std::printf("   speed-up            %9.1f x   (with the hooks: %.1f x); largest difference %.1e\n",
              (t_ref - h_ref.seconds) / (t_fast - h_fast.seconds), t_ref / t_fast, max_rel_diff(fast, ref));
  std::printf("\n2. one process, in this program\n");
  std::printf("   every pair by zhegvd: main loop %.2f s; zhegvd %ld calls, %.2f s = %.0f %% of the main loop; "
              "largest difference of the sums %.1e\n",
              t_loop_all, all_time.calls, all_time.seconds, 100 * all_time.seconds / t_loop_all,
              solver_diff);
  std::printf("   the interpolation's own solver (main loop %.2f of the above):\n", t_loop / t_loop_all);
  std::printf("   set-up phases %.2f s, main loop %.2f s, output %.3f s\n", t_setup, t_loop, t_out);
  for (const auto& [name, st] : {std::pair{"zhegvx", zhegvx_time}, std::pair{"zhegvd", zhegvd_time}})
    std::printf("   %s: %ld calls, %.2f s = %.0f %% of the main loop, %.0f %% of the run\n", name, st.calls, st.seconds,
                100 * st.seconds / t_loop, 100 * st.seconds / (t_setup + t_loop + t_out));

  // 3. Whole runs, each the fastest of `repeat`; the launcher's own start
  // and end (an MPI program that does nothing) is timed alike and shown apart.
  std::printf("\n3. screenmat under mpirun: wall time (fastest of %d), parallel efficiency T1 / (P TP),\n"
              "   the same without the launcher's start and end, peak memory per process\n", repeat);
  const bool have_time = fs::exists("/usr/bin/time");
  const fs::path startup = MPI_STARTUP_EXE;
  auto launch = [&](int np, const fs::path& program, bool memory) {
    // This program is an MPI singleton: the launcher must not see its variables.
    std::string cmd = "for v in $(env | grep -oE '^(OMPI|PMIX|ORTE|OPAL)_[A-Za-z0-9_]*'); do unset $v; done; "
                      "OPENBLAS_NUM_THREADS=1 mpirun --oversubscribe -np " + std::to_string(np);
    if (geteuid() == 0) cmd += " --allow-run-as-root";
    if (memory) cmd += " /usr/bin/time -f 'peak %M' -a -o memory.txt";
    cmd += " " + program.string() + " > screenmat.out 2> screenmat.err";
    double best = 1e300;
    for (int k = 0; k < repeat; ++k) {
      fs::remove("memory.txt");
      const auto s0 = clock_type::now();
      if (std::system(cmd.c_str()) != 0) return -1.0;
      best = std::min(best, since(s0));
    }
    return best;
  };
  double t1 = 0, s1 = 0;
  std::istringstream ps(procs);
  for (int np; ps >> np;) {
    const double t = launch(np, exe, have_time);
    if (t < 0) {
      std::printf("   %2d processes: failed, see %s/screenmat.err\n", np, dir.c_str());
      continue;
    }
    long peak = 0;
    std::istringstream mem(slurp("memory.txt"));
    for (std::string word; mem >> word;)
      if (word != "peak") peak = std::max(peak, std::atol(word.c_str()));
    const double s = std::max(0.0, launch(np, startup, false));
    if (np == 1) t1 = t, s1 = s;
    std::printf("   %2d processes: %7.2f s (launcher %.2f s)", np, t, s);
    if (t1 > 0)
      std::printf("   efficiency %5.1f %%, without the launcher %5.1f %%", 100 * t1 / (np * t),
                  100 * (t1 - s1) / (np * (t - s)));
    if (have_time) std::printf("   peak %.0f MB", peak / 1024.0);
    std::printf("\n");
  }
  MPI_Finalize();
  return 0;
}
