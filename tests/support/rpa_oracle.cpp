#include "tests/support/rpa_oracle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>

#include "fileformats/failure.hpp"

extern "C" void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
extern "C" void zgetri_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv,
                        std::complex<double>* work, const int* lwork, int* info);

namespace rpa_oracle {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double ev_per_hartree = 27.21138602;
constexpr double angstrom_per_bohr = 0.52917721067;

using vec3 = std::array<double, 3>;

vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Lattice vectors a_j (Bohr) of a lattice in Angstrom, column j = a_j.
std::array<vec3, 3> lattice_bohr(const farray<double, 2>& A) {
  std::array<vec3, 3> a{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) a[j][i] = A(i + 1, j + 1) / angstrom_per_bohr;
  return a;
}

// Reciprocal vectors b_j (1/Bohr, 2 pi included): a_i . b_j = 2 pi delta_ij.
std::array<vec3, 3> reciprocal_bohr(const std::array<vec3, 3>& a) {
  const double det = dot(a[0], cross(a[1], a[2]));
  std::array<vec3, 3> b{cross(a[1], a[2]), cross(a[2], a[0]), cross(a[0], a[1])};
  for (vec3& v : b)
    for (double& x : v) x *= 2 * pi / det;
  return b;
}

std::int64_t key(int n1, int n2, int n3) {
  return ((static_cast<std::int64_t>(n1) + 4096) * 8192 + (n2 + 4096)) * 8192 + (n3 + 4096);
}

// One counting pair of a sub-point.
struct transition {
  int m, n;        // occupied and empty band, 1-based
  double delta;    // Hartree
};

// The inverse of the square matrix a. The factorisation works on a copy with
// a spare column, since some optimised BLAS kernels read a little past the
// end of the matrices they are given.
farray<cplx, 2> inverse(const farray<cplx, 2>& a) {
  const int n = static_cast<int>(a.extent(0));
  farray<cplx, 2> x;
  x.resize_padded({n, n}, static_cast<std::size_t>(n) + 2);
  std::copy(a.data(), a.data() + a.size(), x.data());
  std::vector<int> ipiv(n);
  int info = 0;
  zgetrf_(&n, &n, x.data(), &n, ipiv.data(), &info);
  if (info != 0) fail("rpa oracle: zgetrf returned INFO = ", info);
  int lwork = -1;
  cplx query;
  zgetri_(&n, x.data(), &n, ipiv.data(), &query, &lwork, &info);
  lwork = std::max(n, static_cast<int>(query.real()));
  std::vector<cplx> work(static_cast<std::size_t>(lwork) + 2 * static_cast<std::size_t>(n));
  zgetri_(&n, x.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) fail("rpa oracle: zgetri returned INFO = ", info);
  return x;
}

// Work arrays reused from one sub-point to the next.
struct scratch {
  std::unordered_map<std::int64_t, int> where;      // plane wave -> position at this k
  std::vector<std::pair<int, int>> pairs;           // (position of G1, position of G1 + G)
  std::vector<transition> trans;
  std::vector<vec3> kg;                             // k + G of each plane wave, Cartesian
  std::vector<cplx> psum;                           // px + py + pz of each transition
  farray<cplx, 2> rho;                              // (numG, ntrans)
};

// Adds the counting pairs of the states st, of weight w, to the sums of r.
void add_states(const model::bloch_state& st, double w, const settings& s, scratch& x, result& r) {
  const int mx = static_cast<int>(st.e.size());
  const int numG = static_cast<int>(r.G.size());
  const double vol_wf = model::cell_volume();
  const std::array<vec3, 3> b = reciprocal_bohr(lattice_bohr(model::lattice_angstrom()));
  const double lo = (s.E_fermi - s.E_margin) - s.E_margin, hi = (s.E_margin + s.E_margin) + s.E_fermi;

  x.trans.clear();
  for (int m = 1; m <= mx; ++m)
    for (int n = 1; n <= mx; ++n) {
      const double em = st.e[m - 1], en = st.e[n - 1];
      if (em < lo && en > hi && en > em) x.trans.push_back({m, n, (en - em) / ev_per_hartree});
    }
  if (x.trans.empty()) return;
  const int nt = static_cast<int>(x.trans.size());
  r.transitions += nt;

  // Head and directional heads, with p = vol sum conj(c_m(G)) (k + G) c_n(G),
  // 1/Bohr, of the counting pairs only.
  x.kg.resize(st.npw());
  for (int i = 1; i <= st.npw(); ++i) {
    const std::array<int, 3>& g = st.G[i - 1];
    for (int c = 0; c < 3; ++c)
      x.kg[i - 1][c] = (st.k[0] + g[0]) * b[0][c] + (st.k[1] + g[1]) * b[1][c] + (st.k[2] + g[2]) * b[2][c];
  }
  x.psum.resize(nt);
  for (int t = 0; t < nt; ++t) {
    const auto [m, n, delta] = x.trans[t];
    cplx px = 0, py = 0, pz = 0;
    for (int i = 1; i <= st.npw(); ++i) {
      const cplx cc = std::conj(st.c(i, m)) * st.c(i, n);
      px += cc * x.kg[i - 1][0];
      py += cc * x.kg[i - 1][1];
      pz += cc * x.kg[i - 1][2];
    }
    px *= vol_wf;
    py *= vol_wf;
    pz *= vol_wf;
    const double d3 = delta * delta * delta;
    r.head_sum -= w * (std::norm(px) + std::norm(py) + std::norm(pz)) / 3 / d3;
    for (int dir = 0; dir < 3; ++dir) {
      const std::array<cplx, 3>& u = s.polar[dir];
      r.head_dir_sum[dir] -= w * std::norm(u[0] * px + u[1] * py + u[2] * pz) / d3;
    }
    x.psum[t] = px + py + pz;
  }
  if (numG == 0) return;

  // Plane-wave matrices of the counting pairs: the wave G1 of band m meets the
  // wave G1 + G of band n, both integer triples at the same k.
  x.where.clear();
  for (int i = 1; i <= st.npw(); ++i) x.where.emplace(key(st.G[i - 1][0], st.G[i - 1][1], st.G[i - 1][2]), i);
  x.rho.resize({numG, nt});
  for (int iG = 1; iG <= numG; ++iG) {
    const std::array<int, 3>& g = r.G[iG - 1].m;
    x.pairs.clear();
    for (int i = 1; i <= st.npw(); ++i) {
      const std::array<int, 3>& g1 = st.G[i - 1];
      const auto it = x.where.find(key(g1[0] + g[0], g1[1] + g[1], g1[2] + g[2]));
      if (it != x.where.end()) x.pairs.emplace_back(i, it->second);
    }
    for (int t = 0; t < nt; ++t) {
      const int m = x.trans[t].m, n = x.trans[t].n;
      cplx sum = 0;
      for (const auto& [i1, i2] : x.pairs) sum += std::conj(st.c(i1, m)) * st.c(i2, n);
      x.rho(iG, t + 1) = vol_wf * sum;
    }
  }

  // Wings and body.
  for (int t = 0; t < nt; ++t) {
    const double delta = x.trans[t].delta;
    const cplx q = x.psum[t] * (w / std::sqrt(3.0)) / (delta * delta);
    for (int iG = 1; iG <= numG; ++iG) r.wing_sum(iG) += std::conj(x.rho(iG, t + 1)) * q;
    const double f = w / delta;
    for (int i = 1; i <= numG; ++i) {
      const cplx ri = f * x.rho(i, t + 1);
      for (int j = 1; j <= numG; ++j) r.body_sum(j, i) += std::conj(x.rho(j, t + 1)) * ri;
    }
  }
}

}  // namespace

double lattice_volume() {
  const std::array<vec3, 3> a = lattice_bohr(model::lattice_angstrom());
  return std::abs(dot(a[0], cross(a[1], a[2])));
}

std::vector<local_field_vector> local_field_vectors(const farray<double, 2>& lattice, double EcutG) {
  const std::array<vec3, 3> a = lattice_bohr(lattice);
  const std::array<vec3, 3> b = reciprocal_bohr(a);
  const double b1 = std::sqrt(dot(b[0], b[0]));
  // 2 pi^2 |b1 / 2 pi|^2 EcutG^2 = 0.5 (EcutG |b1|)^2.
  const double ecut = 2 * pi * pi * (b1 / (2 * pi)) * (b1 / (2 * pi)) * EcutG * EcutG;
  // G . a_j = 2 pi m_j, so |m_j| <= |G| |a_j| / 2 pi with |G| < |EcutG| |b1|.
  std::array<int, 3> nmax{};
  for (int j = 0; j < 3; ++j)
    nmax[j] = static_cast<int>(std::ceil(std::abs(EcutG) * b1 * std::sqrt(dot(a[j], a[j])) / (2 * pi))) + 1;

  std::vector<local_field_vector> list;
  for (int m3 = -nmax[2]; m3 <= nmax[2]; ++m3)
    for (int m2 = -nmax[1]; m2 <= nmax[1]; ++m2)
      for (int m1 = -nmax[0]; m1 <= nmax[0]; ++m1) {
        local_field_vector g;
        g.m = {m1, m2, m3};
        for (int c = 0; c < 3; ++c) g.cart[c] = m1 * b[0][c] + m2 * b[1][c] + m3 * b[2][c];
        const double g2 = dot(g.cart, g.cart);
        // The second test removes G = 0 (the threshold is 1e-7 in single precision).
        if (!(0.5 * g2 < ecut && g2 > 1.0000000116860974e-07)) continue;
        g.norm = std::sqrt(g2);
        list.push_back(g);
      }
  return list;
}

result start(const settings& s) {
  result r;
  r.G = local_field_vectors(model::lattice_angstrom(), s.EcutG);
  r.vol = lattice_volume();
  const long numG = static_cast<long>(r.G.size());
  r.wing_sum.resize({numG});
  r.body_sum.resize({numG, numG});
  return r;
}

void add_states(const model::bloch_state& st, double w, const settings& s, result& r) {
  scratch x;
  add_states(st, w, s, x, r);
}

result compute(const model::options& opt, const settings& s) {
  if (s.n_sub1 < 1 || s.n_sub2 < 1 || s.n_sub3 < 1) fail("rpa oracle: every sub-point count must be at least 1");
  if (opt.mk1 < 1 || opt.mk2 < 1 || opt.mk3 < 1) fail("rpa oracle: every grid size must be at least 1");

  result r = start(s);
  const int mk[3] = {opt.mk1, opt.mk2, opt.mk3};
  const int nsub[3] = {s.n_sub1, s.n_sub2, s.n_sub3};
  const double w = 1.0 / (static_cast<double>(s.n_sub1) * s.n_sub2 * s.n_sub3 * opt.mk1 * opt.mk2 * opt.mk3);

  scratch work;
  // Sub-point (s_d, i_d) of axis d has the fine index a_d = (i_d - 1) n_sub_d + s_d,
  // at x_d = (a_d + 0.5) / n_sub_d. Its image under k -> -k is a_d' = mk_d n_sub_d - 1 - a_d
  // (x_d' = mk_d - x_d; on an axis with mk_d = 1 both sit at k_d = 0). The potential is
  // real, so the states at -k are the complex conjugates of those at k: each pair of
  // images is solved once, and a sub-point that is its own image once.
  const int na[3] = {mk[0] * nsub[0], mk[1] * nsub[1], mk[2] * nsub[2]};
  auto flat = [&](int a1, int a2, int a3) {
    return a1 + static_cast<long>(na[0]) * (a2 + static_cast<long>(na[1]) * a3);
  };
  for (int spin = 1; spin <= opt.islda; ++spin)
    for (int a3 = 0; a3 < na[2]; ++a3)
      for (int a2 = 0; a2 < na[1]; ++a2)
        for (int a1 = 0; a1 < na[0]; ++a1) {
          const int a[3] = {a1, a2, a3};
          const long here = flat(a1, a2, a3), image = flat(na[0] - 1 - a1, na[1] - 1 - a2, na[2] - 1 - a3);
          if (image < here) continue;
          std::array<double, 3> k{};
          for (int d = 0; d < 3; ++d)
            k[d] = mk[d] == 1 ? 0.0 : ((a[d] % nsub[d] + 0.5) / nsub[d] + a[d] / nsub[d]) / mk[d];
          model::bloch_state st = model::solve_k(opt, k, spin, model::eigensolver::lowest);
          add_states(st, w, s, work, r);
          if (image == here) continue;
          for (double& v : st.k) v = -v;
          for (auto& g : st.G)
            for (int& v : g) v = -v;
          for (std::size_t i = 0; i < st.c.size(); ++i) st.c.data()[i] = std::conj(st.c.data()[i]);
          add_states(st, w, s, work, r);
        }
  finish(opt.islda, r);
  return r;
}

void finish(int islda, result& r) {
  const int numG = static_cast<int>(r.G.size());
  const double scale = (islda == 1 ? 4.0 : 2.0) / r.vol;
  const double four_pi = 4 * pi;
  const int N = numG + 1;
  r.eps.resize({N, N});
  for (int i = 1; i <= N; ++i) r.eps(i, i) = 1;
  r.eps(1, 1) -= four_pi * scale * r.head_sum;
  for (int dir = 0; dir < 3; ++dir) r.eps_dir[dir] = 1 - four_pi * scale * r.head_dir_sum[dir];
  for (int i = 1; i <= numG; ++i) {
    const cplx wing = four_pi * scale * r.wing_sum(i) / r.G[i - 1].norm;
    r.eps(1 + i, 1) += wing;
    r.eps(1, 1 + i) += std::conj(wing);
  }
  for (int i = 1; i <= numG; ++i)
    for (int j = 1; j <= numG; ++j)
      r.eps(1 + j, 1 + i) += four_pi * scale * r.body_sum(j, i) / (r.G[j - 1].norm * r.G[i - 1].norm);
  r.eps_head = r.eps(1, 1);

  r.eps_inv = inverse(r.eps);
  r.macroscopic = 1.0 / r.eps_inv(1, 1);
}

}  // namespace rpa_oracle
