// Times one band interpolation (cell and planar) with each of several LAPACK
// eigensolvers in place of its own and with its own (generalised_eigen, the
// routine it chose named), with the share of the eigen-solution, which bounds
// the interpolation from below; compares those solvers with zhegvd in the
// interpolation on the silicon model; and times one plane-wave matrix call at
// realistic sizes, with the share of the pair search.
//
//   OPENBLAS_NUM_THREADS=1 ./bench_interp
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileformats/record_file.hpp"
#include "screening/band_data.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/lapack.hpp"
#include "screening/plane_wave_matrices.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Fastest of repeated calls: the figure least disturbed by other work on
// the machine.
template <typename F>
double seconds_per_call(F f, int min_calls = 5, double min_seconds = 0.5) {
  f();  // warm-up
  int calls = 0;
  double best = 1e300, total = 0;
  do {
    const auto t0 = clock_type::now();
    f();
    const double t = std::chrono::duration<double>(clock_type::now() - t0).count();
    best = std::min(best, t);
    total += t;
    ++calls;
  } while (calls < min_calls || total < min_seconds);
  return best;
}

// Band data of random orthonormal bands in a space of nb > 8 mx dimensions:
// the timing does not depend on the values, only the overlap matrix of the
// corner basis must be positive definite.
band_data random_band_data(int mx, int mk1, int mk2, int mk3, std::mt19937& rng) {
  const int nb = 8 * mx + 8;
  std::normal_distribution<double> nd;
  const int npt = mk1 * mk2 * mk3;
  std::vector<farray<cplx, 2>> U(npt, farray<cplx, 2>({nb, mx}));
  for (auto& u : U) {
    for (int j = 1; j <= mx; ++j)
      for (int i = 1; i <= nb; ++i) u(i, j) = cplx(nd(rng), nd(rng));
    for (int j = 1; j <= mx; ++j) {
      for (int q = 1; q < j; ++q) {
        cplx s = 0;
        for (int i = 1; i <= nb; ++i) s += std::conj(u(i, q)) * u(i, j);
        for (int i = 1; i <= nb; ++i) u(i, j) -= s * u(i, q);
      }
      double n = 0;
      for (int i = 1; i <= nb; ++i) n += std::norm(u(i, j));
      for (int i = 1; i <= nb; ++i) u(i, j) /= std::sqrt(n);
    }
  }
  band_data bd;
  bd.islda = 1, bd.mx = mx, bd.mk1 = mk1, bd.mk2 = mk2, bd.mk3 = mk3, bd.nkpt = npt, bd.num_ext_kpt = npt;
  bd.e_st.resize({mx, npt, 1});
  bd.s_m.resize({mx, mx, 27, mk1, mk2, mk3, 1});
  bd.ikpt_ind.resize({27, mk1, mk2, mk3, 1});
  std::uniform_real_distribution<double> ue(-10.0, 5.0);
  for (int k = 1; k <= npt; ++k) {
    std::vector<double> e(mx);
    for (double& x : e) x = ue(rng);
    std::sort(e.begin(), e.end());
    for (int j = 1; j <= mx; ++j) bd.e_st(j, k, 1) = e[j - 1];
  }
  bd.e_max = 10.0;
  auto lin = [&](int g1, int g2, int g3) { return g1 + mk1 * ((g2 - 1) + mk2 * (g3 - 1)); };
  auto wrap = [](int g, int mk) { return ((g - 1) % mk + mk) % mk + 1; };
  for (int g3 = 1; g3 <= mk3; ++g3)
    for (int g2 = 1; g2 <= mk2; ++g2)
      for (int g1 = 1; g1 <= mk1; ++g1)
        for (int slot = 1; slot <= 27; ++slot) {
          const int d1 = (slot - 1) / 9 - 1, d2 = (slot - 1) / 3 % 3 - 1, d3 = (slot - 1) % 3 - 1;
          const int nbr = lin(wrap(g1 + d1, mk1), wrap(g2 + d2, mk2), wrap(g3 + d3, mk3));
          const auto& a = U[lin(g1, g2, g3) - 1];
          const auto& b = U[nbr - 1];
          bd.ikpt_ind(slot, g1, g2, g3, 1) = nbr;
          zgemm('C', 'N', mx, mx, nb, 1.0, a.data(), nb, b.data(), nb, 0.0, bd.s_m.ptr(1, 1, slot, g1, g2, g3, 1),
                mx);
        }
  return bd;
}

// LAPACK routes to the eigenpairs, each with the contract of an eigen_solver,
// so that the interpolation can be timed and compared with each of them in
// place of its own solver. Those of the mx lowest pairs solve into Z and
// copy the vectors into the first mx columns of A, where the call reads them.
struct route_work {
  int n = 0, lwork = 0, lrwork = 0, liwork = 0;
  std::vector<cplx> work;
  std::vector<double> rwork;
  std::vector<int> iwork, ifail, isuppz;
  farray<cplx, 2> Z;
};
route_work rw;

// Sizes the work space for every route at order n (LAPACK's queries).
void size_routes(int n) {
  if (rw.n == n) return;
  rw.n = n;
  const int itype = 1, query = -1, il = 1;
  const double vl = 0, vu = 0, abstol = 0;
  int info = 0, m = 0, iopt = 0, idum = 0;
  cplx opt = 0, cdum = 0;
  double ropt = 0, rdum = 0;
  auto take = [&](double l, double lr, int li) {
    rw.lwork = std::max(rw.lwork, static_cast<int>(l));
    rw.lrwork = std::max(rw.lrwork, static_cast<int>(lr));
    rw.liwork = std::max(rw.liwork, li);
  };
  rw.lwork = 2 * n + n * n, rw.lrwork = 1 + 7 * n + 2 * n * n, rw.liwork = 3 + 10 * n;
  zhegvd_(&itype, "V", "U", &n, &cdum, &n, &cdum, &n, &rdum, &opt, &query, &ropt, &query, &iopt, &query, &info, 1, 1);
  take(opt.real(), ropt, iopt);
  zhegv_(&itype, "V", "U", &n, &cdum, &n, &cdum, &n, &rdum, &opt, &query, &rdum, &info, 1, 1);
  take(opt.real(), 3 * n, 0);
  zhegvx_(&itype, "V", "I", "U", &n, &cdum, &n, &cdum, &n, &vl, &vu, &il, &n, &abstol, &m, &rdum, &cdum, &n, &opt,
          &query, &rdum, &idum, &idum, &info, 1, 1, 1);
  take(opt.real(), 7 * n, 5 * n);
  zheevr_("V", "I", "U", &n, &cdum, &n, &vl, &vu, &il, &n, &abstol, &m, &rdum, &cdum, &n, &idum, &opt, &query, &ropt,
          &query, &iopt, &query, &info, 1, 1, 1);
  take(opt.real(), ropt, iopt);
  zheevx_("V", "I", "U", &n, &cdum, &n, &vl, &vu, &il, &n, &abstol, &m, &rdum, &cdum, &n, &opt, &query, &rdum, &idum,
          &idum, &info, 1, 1, 1);
  take(opt.real(), 7 * n, 5 * n);
  // spare tails, as for the interpolation's own work space
  rw.work.assign(static_cast<std::size_t>(std::max(rw.lwork, 2 * n + n * n + 64 * n) + 2 * n), cplx(0));
  rw.rwork.assign(static_cast<std::size_t>(rw.lrwork), 0.0);
  rw.iwork.assign(static_cast<std::size_t>(rw.liwork), 0);
  rw.ifail.assign(static_cast<std::size_t>(n), 0);
  rw.isuppz.assign(static_cast<std::size_t>(2 * n), 0);
  rw.Z.resize_padded({n, n}, static_cast<std::size_t>(2 * n));
}

// The mx vectors found in Z into the first mx columns of A.
void vectors_into(int n, int m, cplx* A, int lda) {
  for (int j = 1; j <= m; ++j) std::copy(rw.Z.ptr(1, j), rw.Z.ptr(1, j) + n, A + static_cast<long>(j - 1) * lda);
}

// Every pair by divide and conquer, with the work space of this benchmark.
eigen_status all_by_zhegvd(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace&) {
  const int itype = 1;
  int info = 0;
  zhegvd_(&itype, "V", "U", &n, A, &lda, B, &ldb, W, rw.work.data(), &rw.lwork, rw.rwork.data(), &rw.lrwork,
          rw.iwork.data(), &rw.liwork, &info, 1, 1);
  return {"zhegvd", info, n, {}};
}

// The same with room in the work space for the blocked back-transform of the
// tridiagonal eigenvectors: zheevd leaves the back-transform what remains
// after n + n^2 entries, and that is below n times the block size at the
// size LAPACK's query gives, so it is then done vector by vector.
eigen_status all_by_zhegvd_blocked(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace&) {
  const int itype = 1, lwork = 2 * n + n * n + 64 * n;
  int info = 0;
  zhegvd_(&itype, "V", "U", &n, A, &lda, B, &ldb, W, rw.work.data(), &lwork, rw.rwork.data(), &rw.lrwork,
          rw.iwork.data(), &rw.liwork, &info, 1, 1);
  return {"zhegvd", info, n, {}};
}

// Every pair by QR iteration.
eigen_status all_by_zhegv(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace&) {
  const int itype = 1;
  int info = 0;
  zhegv_(&itype, "V", "U", &n, A, &lda, B, &ldb, W, rw.work.data(), &rw.lwork, rw.rwork.data(), &info, 1, 1);
  return {"zhegv", info, n, {}};
}

// The expert driver for a range of pairs: the mx lowest, with LAPACK's
// default tolerance of the bisection (ABSTOL 0: eps times the norm of the
// tridiagonal matrix) or the one that LAPACK names most accurate (twice the
// underflow threshold).
template <bool tight>
eigen_status lowest_by_zhegvx(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  const int itype = 1, il = 1, iu = ws.mx, ldz = rw.n;
  const double vl = 0, vu = 0, abstol = tight ? 2 * std::numeric_limits<double>::min() : 0.0;
  int found = 0, info = 0;
  zhegvx_(&itype, "V", "I", "U", &n, A, &lda, B, &ldb, &vl, &vu, &il, &iu, &abstol, &found, W, rw.Z.data(), &ldz,
          rw.work.data(), &rw.lwork, rw.rwork.data(), rw.iwork.data(), rw.ifail.data(), &info, 1, 1, 1);
  vectors_into(n, ws.mx, A, lda);
  return {"zhegvx", info, found, {}};
}

// Cholesky factor, reduction to a standard problem, the mx lowest pairs of
// it by zheevr (relatively robust representations) or zheevx (bisection and
// inverse iteration), and the back-transform x = U^-1 y.
template <bool rrr>
eigen_status lowest_by_reduction(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  const int itype = 1, il = 1, iu = ws.mx, ldz = rw.n;
  const double vl = 0, vu = 0, abstol = 0;
  int found = 0, info = 0;
  zpotrf_("U", &n, B, &ldb, &info, 1);
  if (info != 0) return {"zpotrf", n + info, 0, {}};
  zhegst_(&itype, "U", &n, A, &lda, B, &ldb, &info, 1);
  if (info != 0) return {"zhegst", info, 0, {}};
  if (rrr) {
    zheevr_("V", "I", "U", &n, A, &lda, &vl, &vu, &il, &iu, &abstol, &found, W, rw.Z.data(), &ldz, rw.isuppz.data(),
            rw.work.data(), &rw.lwork, rw.rwork.data(), &rw.lrwork, rw.iwork.data(), &rw.liwork, &info, 1, 1, 1);
    if (info != 0) return {"zheevr", info, 0, {}};
  } else {
    zheevx_("V", "I", "U", &n, A, &lda, &vl, &vu, &il, &iu, &abstol, &found, W, rw.Z.data(), &ldz, rw.work.data(),
            &rw.lwork, rw.rwork.data(), rw.iwork.data(), rw.ifail.data(), &info, 1, 1, 1);
    if (info != 0) return {"zheevx", info, 0, {}};
  }
  const cplx one = 1;
  ztrsm_("L", "U", "N", "N", &n, &iu, &one, B, &ldb, rw.Z.data(), &ldz, 1, 1, 1, 1);
  vectors_into(n, ws.mx, A, lda);
  return {rrr ? "zheevr" : "zheevx", 0, found, {}};
}

// The interpolation's own solver, noting the routine it chose.
const char* in_use_routine = "";
eigen_status in_use(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  const eigen_status st = generalised_eigen(n, A, lda, B, ldb, W, ws);
  in_use_routine = st.routine;
  return st;
}

struct route {
  const char* name;
  eigen_solver solver;
};
const route routes[] = {
    {"zhegvd (all pairs)", all_by_zhegvd},
    {"zhegvd, larger work space", all_by_zhegvd_blocked},
    {"zhegv (all pairs)", all_by_zhegv},
    {"zhegvx", lowest_by_zhegvx<false>},
    {"zhegvx, ABSTOL 2 safe min", lowest_by_zhegvx<true>},
    {"zpotrf+zhegst+zheevr+ztrsm", lowest_by_reduction<true>},
    {"zpotrf+zhegst+zheevx+ztrsm", lowest_by_reduction<false>},
    {"in use (generalised_eigen)", in_use},
};
constexpr int nroutes = sizeof routes / sizeof routes[0];

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size() / 2;
  return v.size() % 2 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

// One interpolation call with each route, and each route alone on the same
// problem, timed in turn round after round so that all see the same load.
void bench_interpolation(int mx, bool planar, std::mt19937& rng) {
  const band_data bd = random_band_data(mx, 3, 3, planar ? 1 : 3, rng);
  interp_workspace ws(mx);
  size_routes(8 * mx);
  // padded as the driver pads them
  farray<cplx, 2> VO, SO2;
  for (auto* a : {&VO, &SO2}) a->resize_padded({8 * mx, 8 * mx}, static_cast<std::size_t>(16 * mx));
  farray<double, 1> EE({8 * mx});
  farray<cplx, 3> VU({mx, mx, 8});
  auto call = [&] {
    if (planar) interp_sub_zgem2_MM1(1.3, 0.6, 0.5, VO, EE, bd, 1, 1.0, SO2, VU, ws);
    else interp_sub_zgem2(1.3, 0.6, 2.25, VO, EE, bd, 1, 1.0, SO2, VU, ws);
  };
  // the eigen-solution alone, on a Hermitian matrix and the call's overlap matrix
  const int n = (planar ? 4 : 8) * mx, ld = 8 * mx;
  call();
  farray<cplx, 2> A, B;
  for (auto* a : {&A, &B}) a->resize_padded({ld, ld}, static_cast<std::size_t>(2 * ld));
  std::normal_distribution<double> nd;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) A(i, j) = cplx(nd(rng), i == j ? 0.0 : nd(rng));
  const farray<cplx, 2> A0 = A, B0 = SO2;
  farray<double, 1> W({ld});
  auto timed = [](auto&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
  };
  std::vector<double> t_call[nroutes], t_eig[nroutes];
  double total = 0;
  for (int rep = 0; rep < 25 || total < 3.0; ++rep)
    for (int r = 0; r < nroutes; ++r) {
      ws.solver = routes[r].solver;
      const double tc = timed(call);
      std::copy(A0.data(), A0.data() + A0.size(), A.data());
      std::copy(B0.data(), B0.data() + B0.size(), B.data());
      const double te = timed([&] { routes[r].solver(n, A.data(), ld, B.data(), ld, W.data(), ws); });
      t_call[r].push_back(tc);
      t_eig[r].push_back(te);
      total += tc + te;
    }
  ws.solver = generalised_eigen;
  const double ref = median(t_call[0]);
  for (int r = 0; r < nroutes; ++r) {
    const double mc = median(t_call[r]), me = median(t_eig[r]);
    std::printf("%-20s mx %2d order %3d %-27s call min %7.2f median %7.2f ms (%.2f x zhegvd); "
                "solver alone min %7.2f median %7.2f ms (%2.0f%% of the call); %zu rounds%s%s\n",
                planar ? "interp_sub_zgem2_MM1" : "interp_sub_zgem2", mx, n, routes[r].name,
                1e3 * *std::min_element(t_call[r].begin(), t_call[r].end()), 1e3 * mc, mc / ref,
                1e3 * *std::min_element(t_eig[r].begin(), t_eig[r].end()), 1e3 * me, 100.0 * me / mc,
                t_call[r].size(), routes[r].solver == in_use ? ": " : "",
                routes[r].solver == in_use ? in_use_routine : "");
  }
}

// Band data of the silicon model, through the ground-state files it writes.
band_data load_model(const model::options& opt) {
  const model::crystal x = model::build_crystal(opt);
  char templ[] = "/tmp/bench_interp_model_XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  model::write_ground_state(x, templ);
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(templ);
  band_data bd;
  interp_init(bd);
  std::filesystem::current_path(home);
  std::filesystem::remove_all(templ);
  return bd;
}

struct interp_result {
  farray<cplx, 2> VO, SO2;
  farray<double, 1> EE;
  farray<cplx, 3> VU;
  explicit interp_result(int mx) : EE({8 * mx}), VU({mx, mx, 8}) {
    for (auto* a : {&VO, &SO2}) a->resize_padded({8 * mx, 8 * mx}, static_cast<std::size_t>(16 * mx));
  }
};

// Largest entry of |P - P_ref| over the largest entry of |P_ref|, P the
// projector sum over columns j in [j0, j1] of x_j x_j^H (rows 1..rows).
double projector_difference(int rows, int j0, int j1, const cplx* X, const cplx* Xref, long ld) {
  double diff = 0, size = 0;
  for (int q = 0; q < rows; ++q)
    for (int p = 0; p < rows; ++p) {
      cplx a = 0, b = 0;
      for (int j = j0; j <= j1; ++j) {
        const cplx* x = X + (j - 1) * ld;
        const cplx* y = Xref + (j - 1) * ld;
        a += x[p] * std::conj(x[q]);
        b += y[p] * std::conj(y[q]);
      }
      diff = std::max(diff, std::abs(a - b));
      size = std::max(size, std::abs(b));
    }
  return diff / size;
}

// Each route against every pair by zhegvd, on the model at the given points
// (grid units): EE(1..mx) relatively, and, for each group of eigenvalues
// closer than `degenerate` eV (in which any unitary mix of the vectors is as
// good), the projector of the group's eigenvectors and, per corner, that of
// the group's columns of the corner transform (the Gram-Schmidt of the
// corner transform keeps the span of the columns up to each group).
void compare_on_model(const char* label, const model::options& opt, const std::vector<std::array<double, 3>>& points,
                      double degenerate) {
  const band_data bd = load_model(opt);
  const int mx = bd.mx;
  const bool planar = opt.mk3 == 1;
  const int ncorner = planar ? 4 : 8, n = ncorner * mx, ld = 8 * mx;
  interp_workspace ws(mx);
  size_routes(8 * mx);
  interp_result ref(mx), got(mx);
  struct figures {
    double ee = 0, vec = 0, vu = 0, vu_face = 0;
  } worst[nroutes];
  // A point on a cell face along an axis of the grid (fraction 0)
  auto on_face = [&](const std::array<double, 3>& ak) {
    for (int a = 0; a < (planar ? 2 : 3); ++a)
      if (ak[a] == std::floor(ak[a])) return true;
    return false;
  };
  long faces = 0;
  double closest_apart = 1e300;
  long grouped = 0, groups = 0;
  for (int spin = 1; spin <= bd.islda; ++spin)
    for (const auto& ak : points) {
      auto call = [&](eigen_solver solver, interp_result& r) {
        ws.solver = solver;
        if (planar) interp_sub_zgem2_MM1(ak[0], ak[1], ak[2], r.VO, r.EE, bd, spin, 1.0, r.SO2, r.VU, ws);
        else interp_sub_zgem2(ak[0], ak[1], ak[2], r.VO, r.EE, bd, spin, 1.0, r.SO2, r.VU, ws);
      };
      call(all_by_zhegvd, ref);
      faces += on_face(ak);
      std::vector<std::array<int, 2>> group;
      for (int j = 1; j <= mx; ++j) {
        if (j > 1 && ref.EE(j) - ref.EE(j - 1) < degenerate) group.back()[1] = j;
        else {
          if (j > 1) closest_apart = std::min(closest_apart, ref.EE(j) - ref.EE(j - 1));
          group.push_back({j, j});
        }
      }
      for (const auto& g : group)
        if (g[1] > g[0]) grouped += g[1] - g[0] + 1, ++groups;
      for (int r = 0; r < nroutes; ++r) {
        call(routes[r].solver, got);
        for (int j = 1; j <= mx; ++j)
          worst[r].ee = std::max(worst[r].ee, std::abs(got.EE(j) - ref.EE(j)) / std::abs(ref.EE(j)));
        for (const auto& g : group) {
          worst[r].vec = std::max(worst[r].vec, projector_difference(n, g[0], g[1], got.VO.data(), ref.VO.data(), ld));
          for (int c = 1; c <= ncorner; ++c) {
            const double d = projector_difference(mx, g[0], g[1], got.VU.ptr(1, 1, c), ref.VU.ptr(1, 1, c), mx);
            double& w = on_face(ak) ? worst[r].vu_face : worst[r].vu;
            w = std::max(w, d);
          }
        }
      }
    }
  ws.solver = generalised_eigen;
  std::printf("%s: mx %d, grid %d x %d x %d, %zu points (%ld on a cell face) x %d spin(s); %ld bands in %ld groups "
              "closer than %.0e eV, closest bands apart %.2e eV\n",
              label, mx, opt.mk1, opt.mk2, opt.mk3, points.size(), faces / bd.islda, bd.islda, grouped, groups,
              degenerate, closest_apart);
  for (int r = 1; r < nroutes; ++r)
    std::printf("  %-27s against zhegvd: EE(1..mx) %.1e, eigenvector projectors %.1e, corner-transform projectors "
                "%.1e inside cells, %.1e on faces (relative)%s%s\n",
                routes[r].name, worst[r].ee, worst[r].vec, worst[r].vu, worst[r].vu_face,
                routes[r].solver == in_use ? ": " : "", routes[r].solver == in_use ? in_use_routine : "");
}

// Points of the main loop's kind (sub-point centres 0.25, 0.75 of a cell
// split in two), grid points, face and cell centres, and random points.
std::vector<std::array<double, 3>> model_points(const model::options& opt, unsigned seed) {
  std::vector<std::array<double, 3>> p;
  const bool planar = opt.mk3 == 1;
  for (const auto& cell : {std::array<int, 3>{0, 0, 0}, std::array<int, 3>{1, 2, 0}})
    for (double f1 : {0.0, 0.25, 0.5, 0.75})
      for (double f2 : {0.0, 0.25, 0.5, 0.75})
        for (double f3 : {0.0, 0.25, 0.5, 0.75}) {
          if (planar && f3 != 0.5) continue;  // the main loop's single sub-point along axis 3
          p.push_back({cell[0] + f1, cell[1] + f2, planar ? f3 : cell[2] + f3});
        }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < 24; ++k)
    p.push_back({u(rng) * opt.mk1, u(rng) * opt.mk2, planar ? 0.5 : u(rng) * opt.mk3});
  return p;
}

void accuracy_on_model() {
  const double degenerate = 1e-4;
  model::options a;
  a.mx = 8, a.mk1 = a.mk2 = a.mk3 = 4;
  compare_on_model("silicon", a, model_points(a, 1), degenerate);
  model::options b;
  b.mx = 16, b.mk1 = b.mk2 = b.mk3 = 6, b.ecut_ry = 12.0, b.time_reversal = true;
  compare_on_model("silicon", b, model_points(b, 2), degenerate);
  model::options c;
  c.mx = 16, c.mk1 = c.mk2 = 6, c.mk3 = 1, c.ecut_ry = 12.0, c.islda = 2;
  compare_on_model("silicon, planar", c, model_points(c, 3), degenerate);
}

// Plane waves: integer vectors n with |n|^2 <= r2 on a slightly skewed
// lattice, shifted by k; local-field vectors: the numG shortest lattice vectors.
struct pw_case {
  plane_wave_list pw;
  farray<double, 1> AGX, AGY, AGZ;
  int numG = 0;
};

pw_case make_case(double r2, int numG) {
  const double b[3][3] = {{0.61, 0.02, 0.0}, {0.0, 0.63, 0.01}, {0.03, 0.0, 0.6}};
  const double k[3] = {0.013, -0.021, 0.034};
  pw_case c;
  auto cart = [&](int n1, int n2, int n3, int a) { return n1 * b[0][a] + n2 * b[1][a] + n3 * b[2][a]; };
  const int lim = static_cast<int>(std::sqrt(r2)) + 1;
  std::vector<std::array<int, 4>> gs;
  for (int n1 = -2 * lim; n1 <= 2 * lim; ++n1)
    for (int n2 = -2 * lim; n2 <= 2 * lim; ++n2)
      for (int n3 = -2 * lim; n3 <= 2 * lim; ++n3) {
        const int q = n1 * n1 + n2 * n2 + n3 * n3;
        if (q <= r2) {
          c.pw.gkx.push_back(k[0] + cart(n1, n2, n3, 0));
          c.pw.gky.push_back(k[1] + cart(n1, n2, n3, 1));
          c.pw.gkz.push_back(k[2] + cart(n1, n2, n3, 2));
        }
        gs.push_back({q, n1, n2, n3});
      }
  std::sort(gs.begin(), gs.end());
  c.numG = numG;
  c.AGX.resize({numG}), c.AGY.resize({numG}), c.AGZ.resize({numG});
  for (int i = 1; i <= numG; ++i) {
    const auto& g = gs[static_cast<std::size_t>(i - 1)];
    c.AGX(i) = cart(g[1], g[2], g[3], 0), c.AGY(i) = cart(g[1], g[2], g[3], 1), c.AGZ(i) = cart(g[1], g[2], g[3], 2);
  }
  return c;
}

// Pairs by the plain scan, for comparison with the hashed search.
long scan_pairs(const pw_case& c) {
  const int ngk = c.pw.size();
  long total = 0;
  for (int iG = 1; iG <= c.numG; ++iG)
    for (int i1 = 0; i1 < ngk; ++i1) {
      const double tx = c.pw.gkx[i1] + c.AGX(iG), ty = c.pw.gky[i1] + c.AGY(iG), tz = c.pw.gkz[i1] + c.AGZ(iG);
      for (int i2 = 0; i2 < ngk; ++i2)
        if (std::abs(c.pw.gkx[i2] - tx) + std::abs(c.pw.gky[i2] - ty) + std::abs(c.pw.gkz[i2] - tz) <
            pair_tolerance) {
          ++total;
          break;
        }
    }
  return total;
}

void write_files(const pw_case& c, int mx, int nkpt, std::mt19937& rng) {
  const int ngk = c.pw.size();
  std::vector<double> AL{0.529177 * 10, 0, 0, 0, 0.529177 * 10, 0, 0, 0, 0.529177 * 10};
  {
    record_writer w("OUT.GKK");
    w.write(std::vector<std::int32_t>{0, 0, 0, ngk, 1, nkpt, 0, 1});
    w.write(0.0);
    w.write(AL);
    std::vector<std::int32_t> table{1};
    for (int k = 0; k < nkpt; ++k) table.push_back(ngk);
    w.write(table);
    for (int k = 0; k < nkpt; ++k) {
      w.write(std::vector<double>(static_cast<std::size_t>(ngk), 0.0));
      w.write(c.pw.gkx);
      w.write(c.pw.gky);
      w.write(c.pw.gkz);
    }
    w.close();
  }
  record_writer w("IN.WG");
  w.write(std::vector<std::int32_t>{0, 0, 0, mx, ngk, 1, nkpt, 0, 1});
  w.write(0.0);
  w.write(AL);
  std::vector<std::int32_t> table{1};
  for (int k = 0; k < nkpt; ++k) table.push_back(ngk);
  w.write(table);
  std::normal_distribution<double> nd;
  std::vector<cplx> rec(static_cast<std::size_t>(ngk));
  for (int k = 0; k < nkpt; ++k)
    for (int m = 0; m < mx; ++m) {
      for (auto& v : rec) v = cplx(nd(rng), nd(rng));
      w.write(rec);
    }
  w.close();
}

void bench_plane_waves(int mx, double r2, int numG, std::mt19937& rng) {
  const pw_case c = make_case(r2, numG);
  const int ngk = c.pw.size();
  farray<cplx, 2> ug({mx, ngk});
  std::normal_distribution<double> nd;
  for (std::size_t i = 0; i < ug.size(); ++i) ug.data()[i] = cplx(nd(rng), nd(rng));
  farray<cplx, 3> cdot({mx, mx, numG});
  farray<double, 2> S({3, 3});
  for (int i = 1; i <= 3; ++i) S(i, i) = 1.0;

  pw_pairs pairs;
  const double t_pairs = seconds_per_call([&] { find_pairs(c.pw, numG, c.AGX, c.AGY, c.AGZ, 1, pairs); });
  const double t_core = seconds_per_call([&] { ug_momentG_core(c.pw, ug, 1.0, mx, numG, c.AGX, c.AGY, c.AGZ, cdot, 1, S); });
  volatile long sink = 0;
  const double t_scan = seconds_per_call([&] { sink = sink + scan_pairs(c); }, 1, 0.2);

  // from files: eight k-points, the one read last in the file; the first call
  // reads the records, the next ones find them kept
  const int nkpt = 8;
  write_files(c, mx, nkpt, rng);
  plane_wave_source src(1, mx, numG, c.AGX, c.AGY, c.AGZ);
  const auto t0 = clock_type::now();
  src.ug_momentG(nkpt, S, cdot);
  const double t_cold = std::chrono::duration<double>(clock_type::now() - t0).count();
  const double t_warm = seconds_per_call([&] { src.ug_momentG(nkpt, S, cdot); });
  std::printf(
      "ug_momentG  mx %3d  ngk %4d  numG %4d: in memory %8.2f ms (pairs %7.2f ms, plain scan %8.2f ms); "
      "from files %8.2f ms first, %6.2f ms again\n",
      mx, ngk, numG, 1e3 * t_core, 1e3 * t_pairs, 1e3 * t_scan, 1e3 * t_cold, 1e3 * t_warm);
}

}  // namespace

int main() {
  std::mt19937 rng(2024);
  for (bool planar : {false, true})
    for (int mx : {16, 24, 32}) bench_interpolation(mx, planar, rng);
  accuracy_on_model();

  char templ[] = "/tmp/bench_interp_XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(templ);
  for (int mx : {16, 32})
    for (int numG : {100, 400, 1000}) bench_plane_waves(mx, 20.0, numG, rng);
  bench_plane_waves(32, 45.0, 1000, rng);
  std::filesystem::current_path(home);
  std::filesystem::remove_all(templ);
  return 0;
}
