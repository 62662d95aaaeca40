// Times one band interpolation (cell and planar) and one plane-wave matrix
// call at realistic sizes, with the share of the generalised eigen-solution,
// which bounds the interpolation from below, and of the pair search.
//
//   OPENBLAS_NUM_THREADS=1 ./bench_interp
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileformats/record_file.hpp"
#include "screening/interp_sub_zgem2.hpp"
#include "screening/lapack.hpp"
#include "screening/ug_momentG.hpp"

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

void bench_interpolation(int mx, bool planar, std::mt19937& rng) {
  const band_data bd = random_band_data(mx, 3, 3, planar ? 1 : 3, rng);
  interp_workspace ws(mx);
  farray<cplx, 2> VO({8 * mx, 8 * mx}), SO2({8 * mx, 8 * mx});
  farray<double, 1> EE({8 * mx});
  farray<cplx, 3> VU({mx, mx, 8});
  auto call = [&] {
    if (planar) interp_sub_zgem2_MM1(1.3, 0.6, 0.5, VO, EE, bd, 1, 1.0, SO2, VU, ws);
    else interp_sub_zgem2(1.3, 0.6, 2.25, VO, EE, bd, 1, 1.0, SO2, VU, ws);
  };
  // the eigen-solution alone, on a Hermitian matrix and the call's overlap
  // matrix, timed alternately with whole calls so that both see the same load
  const int n = (planar ? 4 : 8) * mx, ld = 8 * mx;
  call();
  farray<cplx, 2> A({ld, ld}), B({ld, ld});
  std::normal_distribution<double> nd;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) A(i, j) = cplx(nd(rng), i == j ? 0.0 : nd(rng));
  const farray<cplx, 2> A0 = A, B0 = SO2;
  farray<double, 1> W({ld});
  auto eig = [&] { generalised_eigen(n, A.data(), ld, B.data(), ld, W.data(), ws); };
  // the QR-iteration solver that the divide-and-conquer one replaces, on the same problem
  int lwork_qr = -1, info = 0;
  const int itype = 1;
  {
    cplx opt = 0;
    std::vector<double> rw(static_cast<std::size_t>(3 * n));
    zhegv_(&itype, "V", "U", &n, A.data(), &ld, B.data(), &ld, W.data(), &opt, &lwork_qr, rw.data(), &info, 1, 1);
    lwork_qr = std::max(2 * n, static_cast<int>(opt.real()));
  }
  std::vector<cplx> work_qr(static_cast<std::size_t>(lwork_qr) + static_cast<std::size_t>(2 * ld));
  std::vector<double> rwork_qr(static_cast<std::size_t>(3 * n));
  auto eig_qr = [&] {
    zhegv_(&itype, "V", "U", &n, A.data(), &ld, B.data(), &ld, W.data(), work_qr.data(), &lwork_qr, rwork_qr.data(),
           &info, 1, 1);
  };
  auto timed = [](auto&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
  };
  double t_call = 1e300, t_eigen = 1e300, t_qr = 1e300, total = 0;
  for (int rep = 0; rep < 7 || total < 1.0; ++rep) {
    const double tc = timed(call);
    A = A0;
    B = B0;
    const double te = timed(eig);
    A = A0;
    B = B0;
    const double tq = timed(eig_qr);
    t_call = std::min(t_call, tc);
    t_eigen = std::min(t_eigen, te);
    t_qr = std::min(t_qr, tq);
    total += tc + te + tq;
  }
  std::printf("%-22s mx %3d  order %4d: %9.3f ms per call, zhegvd %9.3f ms (%4.1f%%); zhegv %9.3f ms (%.2f x zhegvd)\n",
              planar ? "interp_sub_zgem2_MM1" : "interp_sub_zgem2", mx, n, 1e3 * t_call, 1e3 * t_eigen,
              100.0 * t_eigen / t_call, 1e3 * t_qr, t_qr / t_eigen);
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
  int nk = 0, isl = 0, hdr = 0, mxx = mx;
  ug_momentG_forget_files();
  const auto t0 = clock_type::now();
  ug_momentG(nk, isl, hdr, mxx, 1, numG, c.AGX, c.AGY, c.AGZ, cdot, nkpt, S, 1);
  const double t_cold = std::chrono::duration<double>(clock_type::now() - t0).count();
  const double t_warm =
      seconds_per_call([&] { ug_momentG(nk, isl, hdr, mxx, 1, numG, c.AGX, c.AGY, c.AGZ, cdot, nkpt, S, 1); });
  std::printf(
      "ug_momentG  mx %3d  ngk %4d  numG %4d: in memory %8.2f ms (pairs %7.2f ms, plain scan %8.2f ms); "
      "from files %8.2f ms first, %6.2f ms again\n",
      mx, ngk, numG, 1e3 * t_core, 1e3 * t_pairs, 1e3 * t_scan, 1e3 * t_cold, 1e3 * t_warm);
}

}  // namespace

int main() {
  std::mt19937 rng(2024);
  for (int mx : {16, 24, 32}) bench_interpolation(mx, false, rng);
  for (int mx : {16, 32}) bench_interpolation(mx, true, rng);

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
