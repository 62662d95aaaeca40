#include "screening/band_interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fileformats/failure.hpp"
#include "screening/lapack.hpp"

namespace {

// Process-lifetime blend weights of each routine; every call recomputes them
// before reading them.
std::array<double, 27> WEIGHT27_cell;    // interp_sub_zgem2
std::array<double, 27> WEIGHT27_planar;  // interp_sub_zgem2_MM1

constexpr double pi = 3.141592653589793;

double blend_window(double t) { return 0.5 * std::cos(pi * t) + 0.5; }

// Linear factor of a corner: 1 - x for c = 0, x for c = 1.
double lin(int c, double x) { return c == 0 ? 1.0 - x : x; }

int wrap(int i, int mk) { return (i - 1 + mk) % mk + 1; }

std::string point_text(const double ak[3]) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%.17g, %.17g, %.17g)", ak[0], ak[1], ak[2]);
  return buf;
}

// Modified Gram-Schmidt on the mx columns col(1..mx), each mx contiguous
// values.
//
// A column that lies in the span of the earlier ones (an overlap block of
// rank below mx: a band of one grid point with no new counterpart among the
// mx bands of its neighbour) keeps only a residual of rounding noise, some
// 1e-15 of its length; normalising that noise would make up a direction that
// changes with the phases of the bands. Such a column carries no band
// direction and is set to zero: its band adds nothing to the projection. The
// residuals of genuine columns stay above 1e-3 of their length in the model
// crystals measured; the threshold on the squared ratio lies far below that
// and far above the noise.
//
// A column that is zero or not finite before the reduction (no overlap with
// any band of the neighbour, a damaged file) ends the run.
constexpr double span_threshold = 1e-20;

// what() names the matrix in a failure message; it is called only then.
template <typename Col, typename What>
void orthonormalise(int mx, Col col, const char* routine, const double ak[3], What what) {
  for (int j = 1; j <= mx; ++j) {
    cplx* vj = col(j);
    double n0 = 0;
    for (int k = 0; k < mx; ++k) n0 += std::norm(vj[k]);
    for (int q = 1; q < j; ++q) {
      const cplx* vq = col(q);
      cplx s = 0;
      for (int k = 0; k < mx; ++k) s += std::conj(vq[k]) * vj[k];
      for (int k = 0; k < mx; ++k) vj[k] -= s * vq[k];
    }
    double n = 0;
    for (int k = 0; k < mx; ++k) n += std::norm(vj[k]);
    if (!(n0 > 0.0) || !std::isfinite(n0) || !std::isfinite(n)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", !std::isfinite(n) ? n : n0);
      fail(routine, ": column ", j, " of ", what(), " has norm ", buf, ", at the k point ", point_text(ak));
    }
    if (!(n > span_threshold * n0)) {
      for (int k = 0; k < mx; ++k) vj[k] = 0;
      continue;
    }
    const double inv = 1.0 / std::sqrt(n);
    for (int k = 0; k < mx; ++k) vj[k] *= inv;
  }
}

void check_shapes(const char* routine, const farray<cplx, 2>& VO, const farray<double, 1>& EE,
                  const band_data& bd, int ispin, const farray<cplx, 2>& SO2, const farray<cplx, 3>& VU) {
  const long mx = bd.mx;
  const auto& s = bd.s_m;
  if (mx < 1) fail(routine, ": band count ", mx, " below 1");
  if (bd.mk1 < 1 || bd.mk2 < 1 || bd.mk3 < 1) fail(routine, ": grid ", bd.mk1, " x ", bd.mk2, " x ", bd.mk3);
  if (s.extent(0) != mx || s.extent(1) != mx || s.extent(2) != 27 || s.extent(3) != bd.mk1 ||
      s.extent(4) != bd.mk2 || s.extent(5) != bd.mk3)
    fail(routine, ": overlap table does not match mx and the grid");
  if (ispin < 1 || ispin > s.extent(6) || ispin > bd.ikpt_ind.extent(4) || ispin > bd.e_st.extent(2))
    fail(routine, ": spin ", ispin, " outside the band data");
  if (bd.e_st.extent(0) != mx) fail(routine, ": band energies do not match mx");
  if (VO.extent(0) != 8 * mx || VO.extent(1) != 8 * mx || SO2.extent(0) != 8 * mx ||
      SO2.extent(1) != 8 * mx || EE.extent(0) < 8 * mx || VU.extent(0) != mx || VU.extent(1) != mx ||
      VU.extent(2) != 8)
    fail(routine, ": result arrays not sized for ", mx, " bands");
}

// The point, its cell and what the steps of both routines share.
struct interp_point {
  const char* routine;
  double ak[3];
  int mk[3];
  int i[3];     // grid index of the cell's lower corner
  double f[3];  // fraction of the point inside the cell
};

// The checks, the work space and the cell of the point, for either routine.
interp_point start(const char* routine, double ak1, double ak2, double ak3, const farray<cplx, 2>& VO,
                   const farray<double, 1>& EE, const band_data& bd, int ispin, const farray<cplx, 2>& SO2,
                   const farray<cplx, 3>& VU, interp_workspace& ws) {
  check_shapes(routine, VO, EE, bd, ispin, SO2, VU);
  ws.resize(bd.mx);
  interp_point p{routine, {ak1, ak2, ak3}, {bd.mk1, bd.mk2, bd.mk3}, {}, {}};
  for (int a = 0; a < 3; ++a) locate_point(p.ak[a], p.mk[a], p.i[a], p.f[a]);
  return p;
}

// Corner c of shifted cell o lies at grid point i + o + c; its projection
// depends only on t = o + c (each component -1..2), so the weights of the
// (o, c) pairs with the same t are summed first, in wt[t1 + 1][t2 + 1][t3 + 1].
using corner_pair_weights = double[4][4][4];

// Blended Hamiltonian at each corner b of the central cell, in the bands of
// that corner: HC(b) += w * UO diag(e - e_max) UO^H, where the columns of UO
// are the bands of grid point g = i + t expressed in the bands of
// gc(b) = g + d, b = clamp(t, 0, 1), d = b - t. t3 runs over t3lo..t3hi.
void blend_hamiltonians(const interp_point& p, const corner_pair_weights& wt, int t3lo, int t3hi,
                        const band_data& bd, int ispin, interp_workspace& ws) {
  const int mx = bd.mx;
  ws.HC.fill(0);
  for (int t1 = -1; t1 <= 2; ++t1)
    for (int t2 = -1; t2 <= 2; ++t2)
      for (int t3 = t3lo; t3 <= t3hi; ++t3) {
        const int t[3] = {t1, t2, t3};
        int g[3], b[3], d[3];
        for (int a = 0; a < 3; ++a) {
          g[a] = wrap(p.i[a] + t[a], p.mk[a]);
          b[a] = std::clamp(t[a], 0, 1);
          d[a] = b[a] - t[a];
        }
        const int slot = 14 + 9 * d[0] + 3 * d[1] + d[2];
        for (int j = 1; j <= mx; ++j)
          for (int k = 1; k <= mx; ++k) ws.UO(k, j) = std::conj(bd.s_m(j, k, slot, g[0], g[1], g[2], ispin));
        orthonormalise(
            mx, [&](int j) { return ws.UO.ptr(1, j); }, p.routine, p.ak, [&] {
              return "the band transform of grid point (" + std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
                     std::to_string(g[2]) + "), neighbour slot " + std::to_string(slot);
            });
        const int kappa = bd.ikpt_ind(14, g[0], g[1], g[2], ispin);
        for (int j = 1; j <= mx; ++j) {
          const double eps = bd.e_st(j, kappa, ispin) - bd.e_max;
          for (int l = 1; l <= mx; ++l) ws.HP(l, j) = ws.UO(l, j) * eps;
        }
        zgemm('N', 'C', mx, mx, mx, wt[t1 + 1][t2 + 1][t3 + 1], ws.HP.data(), mx, ws.UO.data(), mx, 1.0,
              ws.HC.ptr(1, 1, b[0], b[1], b[2]), mx);
      }
}

// Bit a of corner number r: its offset along axis a.
int corner(int r, int a) { return (r >> a) & 1; }

// Overlap matrix of the basis of the first ncorner corners: block (r, s) is
// the overlap of the bands of corner r with those of corner s, taken at the
// grid point of r.
void corner_overlaps(const interp_point& p, int ncorner, const band_data& bd, int ispin, farray<cplx, 2>& SO2) {
  const int mx = bd.mx;
  auto gc = [&](int r, int a) { return wrap(p.i[a] + corner(r, a), p.mk[a]); };
  auto corner_slot = [&](int r, int s) {
    return 14 + 9 * (corner(s, 0) - corner(r, 0)) + 3 * (corner(s, 1) - corner(r, 1)) + (corner(s, 2) - corner(r, 2));
  };
  for (int r = 0; r < ncorner; ++r)
    for (int s = 0; s < ncorner; ++s) {
      const int sl = corner_slot(r, s);
      for (int nn = 1; nn <= mx; ++nn)
        for (int m = 1; m <= mx; ++m)
          SO2(r * mx + m, s * mx + nn) = bd.s_m(m, nn, sl, gc(r, 0), gc(r, 1), gc(r, 2), ispin);
    }
}

// What a failed eigen-solution (INFO not 0, not a dependent basis) means.
std::string failure_detail(const eigen_status& st) {
  if (st.info < 0) return " (argument " + std::to_string(-st.info) + " refused)";
  if (st.unconverged.empty()) return " (no convergence)";
  std::string s = " (eigenvector";
  s += st.unconverged.size() > 1 ? "s " : " ";
  for (std::size_t k = 0; k < st.unconverged.size(); ++k)
    s += (k == 0 ? "" : k + 1 == st.unconverged.size() ? " and " : ", ") + std::to_string(st.unconverged[k]);
  s += " of the lowest did not converge)";
  return s;
}

// The eigenproblem of the corner basis and the corner transforms, from HC
// and SO2.
void solve_corner_basis(const interp_point& p, int ncorner, farray<cplx, 2>& VO, farray<double, 1>& EE,
                        const band_data& bd, farray<cplx, 2>& SO2, farray<cplx, 3>& VU, interp_workspace& ws) {
  const int mx = bd.mx;
  const int ld = 8 * mx;
  const int n = ncorner * mx;
  // Hamiltonian of the corner basis: VO = sum_b A_b^H HC(b) A_b, where A_b,
  // the overlaps of the bands of corner b with the whole basis, is block row
  // b of SO2; so VO = SO2^H * blockdiag(HC) * SO2.
  for (int r = 0; r < ncorner; ++r)
    zgemm('N', 'N', mx, n, mx, 1.0, ws.HC.ptr(1, 1, corner(r, 0), corner(r, 1), corner(r, 2)), mx,
          SO2.ptr(r * mx + 1, 1), ld, 0.0, ws.HT.ptr(r * mx + 1, 1), ld);
  VO.fill(0);
  zgemm('C', 'N', n, n, n, 1.0, SO2.data(), ld, ws.HT.data(), ld, 0.0, VO.data(), ld);

  for (int s = 1; s <= n; ++s)
    for (int r = 1; r <= n; ++r) ws.SO(r, s) = SO2(r, s);

  const eigen_status st = ws.solver(n, VO.data(), ld, ws.SO.data(), ld, EE.data(), ws);
  if (st.info > n)
    // The leading minor of order info - n of the overlap matrix is not
    // positive definite: the bands of the corners span fewer directions than
    // their count, as when 8 mx (4 mx) exceeds the plane waves that carry them.
    fail(p.routine, ": the ", n, " corner bands of the cell (", ncorner, " corners x ", mx,
         " bands) are linearly dependent at the k point ", point_text(p.ak),
         ": their overlap matrix is not positive definite (", st.routine, " INFO = ", st.info, ")",
         ws.basis_note.empty() ? "" : "; ", ws.basis_note,
         ". Fewer bands or a higher plane-wave cut-off of the ground-state run remove the dependence");
  if (st.info != 0)
    fail(p.routine, ": the generalised eigenproblem of order ", n, " failed, ", st.routine, " INFO = ", st.info,
         failure_detail(st), ", at the k point ", point_text(p.ak));
  if (st.pairs < mx || st.pairs > n)
    fail(p.routine, ": ", st.routine, " found ", st.pairs, " eigenpairs of order ", n, ", not the ", mx,
         " lowest, at the k point ", point_text(p.ak));
  for (int k = 1; k <= st.pairs; ++k) EE(k) += bd.e_max;
  std::fill(EE.data() + st.pairs, EE.data() + ld, std::numeric_limits<double>::quiet_NaN());

  // Corner transforms: block row r of SO2 * VO(:, 1..mx), the overlaps of the
  // bands of corner r with the mx lowest states, orthonormalised.
  for (int r = 0; r < ncorner; ++r) {
    zgemm('N', 'N', mx, mx, n, 1.0, SO2.ptr(r * mx + 1, 1), ld, VO.data(), ld, 0.0, VU.ptr(1, 1, r + 1), mx);
    orthonormalise(
        mx, [&](int j) { return VU.ptr(1, j, r + 1); }, p.routine, p.ak,
        [&] { return "the transform of corner " + std::to_string(r); });
  }
}

}  // namespace

void interp_workspace::resize(int mx_new) {
  if (mx_new == mx) return;
  mx = mx_new;
  const long m = mx, n8 = 8 * m;
  UO.resize({m, m});
  HP.resize({m, m});
  HC.resize({m, m, 2, 2, 2}, {1, 1, 0, 0, 0});
  // One spare column after the matrices that LAPACK's reduction to
  // tridiagonal form and back-transform multiply: OpenBLAS's AVX-512 zgemv
  // reads past them.
  HT.resize_padded({n8, n8}, static_cast<std::size_t>(2 * n8));
  SO.resize_padded({n8, n8}, static_cast<std::size_t>(2 * n8));
  Z.resize_padded({n8, m}, static_cast<std::size_t>(2 * n8));
  // LAPACK's minimum sizes for order 8 mx, more when its queries ask for
  // more; the complex work space has a spare tail for the same reason as
  // above. zhegvd keeps the size it is queried for at 8 mx also on the planar
  // cell (order 4 mx): its rounding, and the last printed digits, depend on it.
  const long n = n8;
  lwork = static_cast<int>(std::max(1L, 2 * n + n * n));
  lrwork = static_cast<int>(1 + 5 * n + 2 * n * n);
  liwork = static_cast<int>(3 + 5 * n);
  lwork_lowest = static_cast<int>(std::max(1L, 2 * n));
  if (mx > 0) {
    const int itype = 1, order = static_cast<int>(n), query = -1, il = 1, iu = mx;
    const double vl = 0, vu = 0, abstol = 0;
    int info = 0, iopt = 0, found = 0, idum = 0;
    cplx opt = 0;
    double ropt = 0, w = 0;
    zhegvd_(&itype, "V", "U", &order, HT.data(), &order, SO.data(), &order, &w, &opt, &query, &ropt, &query, &iopt,
            &query, &info, 1, 1);
    if (info == 0) {
      lwork = std::max(lwork, static_cast<int>(opt.real()));
      lrwork = std::max(lrwork, static_cast<int>(ropt));
      liwork = std::max(liwork, iopt);
    }
    info = 0;
    zhegvx_(&itype, "V", "I", "U", &order, HT.data(), &order, SO.data(), &order, &vl, &vu, &il, &iu, &abstol, &found,
            &w, Z.data(), &order, &opt, &query, &ropt, &idum, &idum, &info, 1, 1, 1);
    if (info == 0) lwork_lowest = std::max(lwork_lowest, static_cast<int>(opt.real()));
  }
  // zhegvx's real and integer work spaces, 7n and 5n, lie within zhegvd's.
  lrwork = std::max(lrwork, static_cast<int>(7 * n));
  liwork = std::max(liwork, static_cast<int>(5 * n));
  WORK.assign(static_cast<std::size_t>(std::max(lwork, lwork_lowest)) + static_cast<std::size_t>(2 * n8), cplx(0));
  RWORK.assign(static_cast<std::size_t>(lrwork), 0.0);
  IWORK.assign(static_cast<std::size_t>(liwork), 0);
  IFAIL.assign(static_cast<std::size_t>(n8), 0);
}

eigen_status all_eigenpairs(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  const int itype = 1;
  int info = 0;
  zhegvd_(&itype, "V", "U", &n, A, &lda, B, &ldb, W, ws.WORK.data(), &ws.lwork, ws.RWORK.data(), &ws.lrwork,
          ws.IWORK.data(), &ws.liwork, &info, 1, 1);
  return {"zhegvd", info, info == 0 ? n : 0, {}};
}

eigen_status lowest_eigenpairs(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  const int itype = 1, il = 1, iu = std::min(ws.mx, n), ldz = static_cast<int>(ws.Z.extent(0));
  // The bisection's tolerance that LAPACK names the most accurate, twice the
  // underflow threshold (every eigenvalue to full relative precision); it
  // took no longer than its default, eps times the norm of the tridiagonal
  // matrix, in bench/interp.
  const double vl = 0, vu = 0, abstol = 2 * std::numeric_limits<double>::min();
  int found = 0, info = 0;
  zhegvx_(&itype, "V", "I", "U", &n, A, &lda, B, &ldb, &vl, &vu, &il, &iu, &abstol, &found, W, ws.Z.data(), &ldz,
          ws.WORK.data(), &ws.lwork_lowest, ws.RWORK.data(), ws.IWORK.data(), ws.IFAIL.data(), &info, 1, 1, 1);
  eigen_status st{"zhegvx", info, 0, {}};
  if (info == 0) {
    st.pairs = found;
    for (int j = 1; j <= found; ++j) std::copy(ws.Z.ptr(1, j), ws.Z.ptr(1, j) + n, A + static_cast<long>(j - 1) * lda);
  } else if (info <= n) {
    st.unconverged.assign(ws.IFAIL.begin(), ws.IFAIL.begin() + std::min(info, iu));
  }
  return st;
}

eigen_status generalised_eigen(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws) {
  if (n == 8 * ws.mx) return lowest_eigenpairs(n, A, lda, B, ldb, W, ws);
  return all_eigenpairs(n, A, lda, B, ldb, W, ws);
}

void locate_point(double ak, int mk, int& i, double& f) {
  // Shifted by 10 periods so that the remainder of a point slightly below 0
  // is not negative; points further below are refused.
  const double shifted = ak + static_cast<double>(10 * mk);
  if (!(shifted >= 0.0) || !std::isfinite(shifted)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", ak);
    fail("k point coordinate ", buf, " lies more than 10 grid periods (", mk, " points) below 0");
  }
  const double x = std::fmod(shifted, static_cast<double>(mk));
  i = static_cast<int>(x) + 1;
  f = x + 1 - i;
}

void cell_weights(double f1, double f2, double f3, double weight_power, std::array<double, 27>& w27) {
  const double p = 2.0 * weight_power;
  const double f[3] = {f1, f2, f3};
  double F[3][3];
  for (int a = 0; a < 3; ++a) {
    F[a][0] = std::pow(blend_window(f[a]), p);
    F[a][1] = 1.0;
    F[a][2] = std::pow(blend_window(1.0 - f[a]), p);
  }
  double sum = 0;
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o2 = -1; o2 <= 1; ++o2)
      for (int o3 = -1; o3 <= 1; ++o3) {
        const double w = F[0][o1 + 1] * F[1][o2 + 1] * F[2][o3 + 1];
        w27[13 + o1 + 3 * o2 + 9 * o3] = w;
        sum += w;
      }
  for (double& w : w27) w /= sum;
}

void cell_weights_planar(double f1, double f2, double weight_power, std::array<double, 27>& w27) {
  const double p = 2.0 * weight_power;
  const double f[2] = {f1, f2};
  double F[2][3];
  for (int a = 0; a < 2; ++a) {
    F[a][0] = std::pow(blend_window(f[a]), p);
    F[a][1] = 1.0;
    F[a][2] = std::pow(blend_window(1.0 - f[a]), p);
  }
  w27.fill(0.0);
  double sum = 0;
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o2 = -1; o2 <= 1; ++o2) {
      const double w = F[0][o1 + 1] * F[1][o2 + 1];
      w27[13 + o1 + 3 * o2] = w;
      sum += w;
    }
  for (double& w : w27) w /= sum;
}

void interp_sub_zgem2(double ak1, double ak2, double ak3, farray<cplx, 2>& VO, farray<double, 1>& EE,
                      const band_data& bd, int ispin, double weight_power, farray<cplx, 2>& SO2,
                      farray<cplx, 3>& VU, interp_workspace& ws) {
  const interp_point p = start("interp_sub_zgem2", ak1, ak2, ak3, VO, EE, bd, ispin, SO2, VU, ws);
  std::array<double, 27>& W27 = WEIGHT27_cell;
  cell_weights(p.f[0], p.f[1], p.f[2], weight_power, W27);

  // 64 projections in place of the 216 corners of the 27 shifted cells.
  corner_pair_weights wt = {};
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o2 = -1; o2 <= 1; ++o2)
      for (int o3 = -1; o3 <= 1; ++o3) {
        const double wo = W27[13 + o1 + 3 * o2 + 9 * o3];
        for (int c1 = 0; c1 <= 1; ++c1)
          for (int c2 = 0; c2 <= 1; ++c2)
            for (int c3 = 0; c3 <= 1; ++c3)
              wt[o1 + c1 + 1][o2 + c2 + 1][o3 + c3 + 1] +=
                  lin(c1, p.f[0] - o1) * wo * lin(c2, p.f[1] - o2) * lin(c3, p.f[2] - o3);
      }

  blend_hamiltonians(p, wt, -1, 2, bd, ispin, ws);
  corner_overlaps(p, 8, bd, ispin, SO2);
  solve_corner_basis(p, 8, VO, EE, bd, SO2, VU, ws);
}

void interp_sub_zgem2_MM1(double ak1, double ak2, double ak3, farray<cplx, 2>& VO, farray<double, 1>& EE,
                          const band_data& bd, int ispin, double weight_power, farray<cplx, 2>& SO2,
                          farray<cplx, 3>& VU, interp_workspace& ws) {
  const interp_point p = start("interp_sub_zgem2_MM1", ak1, ak2, ak3, VO, EE, bd, ispin, SO2, VU, ws);
  std::array<double, 27>& W27 = WEIGHT27_planar;
  cell_weights_planar(p.f[0], p.f[1], weight_power, W27);

  // The plane c3 = 0, o3 = 0: 16 projections in place of 36.
  corner_pair_weights wt = {};
  for (int o1 = -1; o1 <= 1; ++o1)
    for (int o2 = -1; o2 <= 1; ++o2) {
      const double wo = W27[13 + o1 + 3 * o2];
      for (int c1 = 0; c1 <= 1; ++c1)
        for (int c2 = 0; c2 <= 1; ++c2) wt[o1 + c1 + 1][o2 + c2 + 1][1] += lin(c1, p.f[0] - o1) * wo * lin(c2, p.f[1] - o2);
    }

  blend_hamiltonians(p, wt, 0, 0, bd, ispin, ws);
  corner_overlaps(p, 4, bd, ispin, SO2);
  solve_corner_basis(p, 4, VO, EE, bd, SO2, VU, ws);
}
