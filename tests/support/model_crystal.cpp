#include "tests/support/model_crystal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>

#include "fileformats/failure.hpp"

extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a, const int* lda,
                       double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info,
                       std::size_t, std::size_t);

namespace model {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// Symmetric form factor (Rydberg) of a reciprocal lattice vector n, from its
// squared length in units of (2 pi / a)^2. With the two atoms at +-tau,
// tau = a/8 (1,1,1), the structure factor is cos(G . tau) = cos(pi/4 (n1+n2+n3)).
double form_factor(const std::array<int, 3>& n, int ispin, double spin_shift) {
  // b1 = (-1,1,1), b2 = (1,-1,1), b3 = (1,1,-1) in units of 2 pi / a.
  const int x = -n[0] + n[1] + n[2], y = n[0] - n[1] + n[2], z = n[0] + n[1] - n[2];
  const int g2 = x * x + y * y + z * z;
  double vs = 0;
  if (g2 == 3) vs = -0.21 + (ispin == 2 ? spin_shift : 0.0);
  else if (g2 == 8) vs = 0.04;
  else if (g2 == 11) vs = 0.08;
  else return 0;
  return vs * std::cos(std::numbers::pi / 4 * (n[0] + n[1] + n[2]));
}

// Integer vector ka - kb, which must be a reciprocal lattice vector.
std::array<int, 3> lattice_shift(const std::array<double, 3>& ka, const std::array<double, 3>& kb) {
  std::array<int, 3> d{};
  for (int a = 0; a < 3; ++a) {
    const double x = ka[a] - kb[a];
    d[a] = static_cast<int>(std::lround(x));
    if (std::abs(x - d[a]) > 1e-9)
      fail("model: nominal k differs from the state's k by no reciprocal lattice vector");
  }
  return d;
}

std::int64_t key(const std::array<int, 3>& n) {
  return ((static_cast<std::int64_t>(n[0]) + 4096) * 8192 + (n[1] + 4096)) * 8192 + (n[2] + 4096);
}

}  // namespace

double cell_volume() {
  const farray<double, 2> A = lattice_angstrom();
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) +
                     A(2, 1) * (A(3, 2) * A(1, 3) - A(3, 3) * A(1, 2)) +
                     A(3, 1) * (A(2, 3) * A(1, 2) - A(2, 2) * A(1, 3));
  return std::abs(det) / std::pow(angstrom_per_bohr_wavefunction, 3);
}

namespace {

void check_options(const options& o) {
  if (o.mx < 1) fail("model: band count must be at least 1, got " + std::to_string(o.mx));
  if (o.mk1 < 1 || o.mk2 < 1 || o.mk3 < 1) fail("model: every grid size must be at least 1");
  if (static_cast<long>(o.mk1) * o.mk2 * o.mk3 > 20000) fail("model: at most 20000 grid points");
  if (o.islda != 1 && o.islda != 2) fail("model: spin channels must be 1 or 2, got " + std::to_string(o.islda));
  if (!(o.ecut_ry > 0) || o.ecut_ry > 200) fail("model: plane-wave cut-off must lie in (0, 200] Ry");
  if (o.nblock < 1) fail("model: block count must be at least 1");
  if (o.density_grid < 1 || o.density_grid > 200) fail("model: density grid must lie in 1..200");
}

}  // namespace

farray<double, 2> lattice_angstrom() {
  // Face-centred cubic primitive vectors a/2 (0,1,1), a/2 (1,0,1), a/2 (1,1,0).
  farray<double, 2> A({3, 3});
  const double h = lattice_constant_angstrom / 2;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) A(i, j) = (i == j) ? 0.0 : h;
  return A;
}

farray<double, 2> reciprocal_lattice() {
  // b_j = 2 pi / a * (1,1,1) - 4 pi / a * e_j, so that a_i . b_j = 2 pi delta_ij.
  farray<double, 2> B({3, 3});
  const double g = two_pi / (lattice_constant_angstrom / angstrom_per_bohr);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) B(i, j) = (i == j) ? -g : g;
  return B;
}

std::array<double, 3> cartesian(const std::array<double, 3>& f) {
  const farray<double, 2> B = reciprocal_lattice();
  std::array<double, 3> v{};
  for (int i = 1; i <= 3; ++i) v[i - 1] = B(i, 1) * f[0] + B(i, 2) * f[1] + B(i, 3) * f[2];
  return v;
}

bloch_state solve_k(const options& opt, const std::array<double, 3>& k, int ispin) {
  check_options(opt);
  bloch_state st;
  st.k = k;

  // Plane waves inside the cut-off sphere; |k_a + n_a| <= |K| |a_a| / (2 pi).
  const double kmax = std::sqrt(opt.ecut_ry);
  const double alen = lattice_constant_angstrom / std::sqrt(2.0) / angstrom_per_bohr;
  const int nmax = static_cast<int>(std::ceil(kmax * alen / two_pi)) + 2;
  std::vector<double> kin;
  for (int n3 = -nmax; n3 <= nmax; ++n3)
    for (int n2 = -nmax; n2 <= nmax; ++n2)
      for (int n1 = -nmax; n1 <= nmax; ++n1) {
        const std::array<double, 3> K = cartesian({k[0] + n1, k[1] + n2, k[2] + n3});
        const double k2 = K[0] * K[0] + K[1] * K[1] + K[2] * K[2];
        if (k2 < opt.ecut_ry) {
          st.G.push_back({n1, n2, n3});
          kin.push_back(k2);
        }
      }
  const int npw = st.npw();
  if (npw < opt.mx)
    fail("model: only " + std::to_string(npw) + " plane waves at k = (" + std::to_string(k[0]) + ", " +
         std::to_string(k[1]) + ", " + std::to_string(k[2]) + "), fewer than " + std::to_string(opt.mx) +
         " bands; raise the cut-off");

  // H(i, j) = |k+G_i|^2 delta_ij + V(G_i - G_j), Rydberg (hbar^2/2m = 1 Ry Bohr^2).
  // Two spare columns here and in the work space: the AVX-512 zgemv kernel of
  // OpenBLAS 0.3.21, called by zhetrd inside zheev, reads up to a column past
  // the end of the matrices it is given.
  farray<cplx, 2> H({npw, npw + 2});
  for (int j = 1; j <= npw; ++j)
    for (int i = 1; i <= npw; ++i) {
      const std::array<int, 3> d{st.G[i - 1][0] - st.G[j - 1][0], st.G[i - 1][1] - st.G[j - 1][1],
                                 st.G[i - 1][2] - st.G[j - 1][2]};
      H(i, j) = (i == j) ? kin[i - 1] : form_factor(d, ispin, opt.spin_shift_ry);
    }

  std::vector<double> w(npw);
  std::vector<double> rwork(std::max(1, 3 * npw - 2));
  int info = 0, lwork = -1;
  cplx query;
  zheev_("V", "U", &npw, H.data(), &npw, w.data(), &query, &lwork, rwork.data(), &info, 1, 1);
  lwork = std::max(1, static_cast<int>(query.real()));
  std::vector<cplx> work(static_cast<std::size_t>(lwork) + 2 * static_cast<std::size_t>(npw));
  zheev_("V", "U", &npw, H.data(), &npw, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
  if (info != 0) fail("model: zheev returned INFO = " + std::to_string(info));

  const double scale = 1 / std::sqrt(cell_volume());
  st.c.resize({npw, opt.mx});
  st.e.resize(opt.mx);
  for (int m = 1; m <= opt.mx; ++m) {
    st.e[m - 1] = w[m - 1] * ev_per_rydberg;
    for (int i = 1; i <= npw; ++i) st.c(i, m) = H(i, m) * scale;
  }
  return st;
}

std::vector<double> exact_bands(const options& opt, const std::array<double, 3>& k, int ispin) {
  return solve_k(opt, k, ispin).e;
}

farray<cplx, 2> overlap(const bloch_state& a, const std::array<double, 3>& ka, const bloch_state& b,
                        const std::array<double, 3>& kb, double vol) {
  // Relative to a nominal vector k0 = k + D the cell-periodic part has the
  // coefficient c(G + D) on the plane wave G.
  const std::array<int, 3> da = lattice_shift(ka, a.k), db = lattice_shift(kb, b.k);
  std::unordered_map<std::int64_t, int> where;
  for (int j = 1; j <= b.npw(); ++j) where.emplace(key(b.G[j - 1]), j);
  const long mxa = a.c.extent(1), mxb = b.c.extent(1);
  farray<cplx, 2> s({mxa, mxb});
  for (int i = 1; i <= a.npw(); ++i) {
    const std::array<int, 3>& g = a.G[i - 1];
    const auto it = where.find(key({g[0] - da[0] + db[0], g[1] - da[1] + db[1], g[2] - da[2] + db[2]}));
    if (it == where.end()) continue;
    const int j = it->second;
    for (long n = 1; n <= mxb; ++n)
      for (long m = 1; m <= mxa; ++m) s(m, n) += std::conj(a.c(i, m)) * b.c(j, n);
  }
  for (long n = 1; n <= mxb; ++n)
    for (long m = 1; m <= mxa; ++m) s(m, n) *= vol;
  return s;
}

bloch_state full_grid_state(const crystal& x, int iext, int ispin) {
  const bloch_state& ref = x.state(x.ext_kpt_indx(1, iext), ispin);
  if (x.ext_kpt_indx(2, iext) > 0) return ref;
  // psi_{-k}(r) = conj psi_k(r): the wave -(k+G) carries conj c(G).
  bloch_state st = ref;
  for (int a = 0; a < 3; ++a) st.k[a] = -ref.k[a];
  for (auto& g : st.G)
    for (int& v : g) v = -v;
  for (std::size_t i = 0; i < st.c.size(); ++i) st.c.data()[i] = std::conj(st.c.data()[i]);
  return st;
}

farray<cplx, 3> momentum(const bloch_state& s, double vol) {
  const long mx = s.c.extent(1);
  farray<cplx, 3> M({mx, mx, 3});
  for (int i = 1; i <= s.npw(); ++i) {
    const std::array<int, 3>& g = s.G[i - 1];
    const std::array<double, 3> K = cartesian({s.k[0] + g[0], s.k[1] + g[1], s.k[2] + g[2]});
    for (long n = 1; n <= mx; ++n)
      for (long m = 1; m <= mx; ++m) {
        const cplx p = std::conj(s.c(i, m)) * s.c(i, n);
        for (int d = 1; d <= 3; ++d) M(m, n, d) += p * K[d - 1];
      }
  }
  for (std::size_t i = 0; i < M.size(); ++i) M.data()[i] *= vol;
  return M;
}

farray<double, 3> valence_density(const crystal& x, int ispin) {
  // rho(r) = sum over the Fourier components rho(D) exp(i D.r), with
  // rho(D) = sum_k w_k sum_n sum_{G - G' = D} conj(c(G')) c(G). A point and its
  // time-reversed image have the same |psi|^2, so the irreducible points with
  // their full-grid counts as weights give the full-grid average.
  options vopt = x.opt;
  vopt.mx = std::max(x.opt.mx, valence_bands);
  std::vector<int> count(x.nkpt, 0);
  for (int iext = 1; iext <= x.num_ext_kpt; ++iext) ++count[x.ext_kpt_indx(1, iext) - 1];
  const double occ = (x.opt.islda == 1 ? 2.0 : 1.0) / x.num_ext_kpt;

  std::map<std::array<int, 3>, cplx> rho_g;
  for (int ikpt = 1; ikpt <= x.nkpt; ++ikpt) {
    const bloch_state& kept = x.state(ikpt, ispin);
    const bloch_state st = (x.opt.mx >= valence_bands) ? kept : solve_k(vopt, kept.k, ispin);
    const double w = occ * count[ikpt - 1];
    for (int j = 1; j <= st.npw(); ++j)
      for (int i = 1; i <= st.npw(); ++i) {
        cplx sum = 0;
        for (int n = 1; n <= valence_bands; ++n) sum += std::conj(st.c(j, n)) * st.c(i, n);
        const std::array<int, 3> d{st.G[i - 1][0] - st.G[j - 1][0], st.G[i - 1][1] - st.G[j - 1][1],
                                   st.G[i - 1][2] - st.G[j - 1][2]};
        rho_g[d] += w * sum;
      }
  }

  const int N = x.opt.density_grid;
  farray<double, 3> rho({N, N, N});
  // Phase tables exp(2 pi i d (i_a - 1) / N) per axis, d in -dmax..dmax.
  int dmax = 0;
  for (const auto& [d, v] : rho_g) dmax = std::max({dmax, std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
  farray<cplx, 2> ph({2L * dmax + 1, N}, {-dmax, 1});
  for (int i = 1; i <= N; ++i)
    for (int d = -dmax; d <= dmax; ++d) {
      // Reduce d (i - 1) mod N first so that the angle stays exact for large products.
      const long r = ((static_cast<long>(d) * (i - 1)) % N + N) % N;
      ph(d, i) = std::polar(1.0, two_pi * static_cast<double>(r) / N);
    }
  for (int i3 = 1; i3 <= N; ++i3)
    for (int i2 = 1; i2 <= N; ++i2)
      for (int i1 = 1; i1 <= N; ++i1) {
        cplx sum = 0;
        for (const auto& [d, v] : rho_g) sum += v * ph(d[0], i1) * ph(d[1], i2) * ph(d[2], i3);
        rho(i1, i2, i3) = sum.real();
      }
  return rho;
}

crystal build_crystal(const options& opt) {
  check_options(opt);
  crystal x;
  x.opt = opt;
  x.AL = lattice_angstrom();
  x.B = reciprocal_lattice();
  x.vol = cell_volume();
  const int mk[3] = {opt.mk1, opt.mk2, opt.mk3};
  x.num_ext_kpt = opt.mk1 * opt.mk2 * opt.mk3;

  // Full grid in the order g1 fastest; with time reversal a point whose
  // image -k (on the grid: (mk - j) mod mk) comes earlier takes that image's
  // bands with isym = -1.
  x.ikpt123_ext.resize({3, x.num_ext_kpt});
  x.ext_kpt_indx.resize({2, x.num_ext_kpt});
  for (int g3 = 1; g3 <= opt.mk3; ++g3)
    for (int g2 = 1; g2 <= opt.mk2; ++g2)
      for (int g1 = 1; g1 <= opt.mk1; ++g1) {
        const int iext = x.iext_of(g1, g2, g3);
        x.ikpt123_ext(1, iext) = g1;
        x.ikpt123_ext(2, iext) = g2;
        x.ikpt123_ext(3, iext) = g3;
        const int g[3] = {g1, g2, g3};
        int p[3];
        for (int a = 0; a < 3; ++a) p[a] = (mk[a] - (g[a] - 1)) % mk[a] + 1;
        const int partner = x.iext_of(p[0], p[1], p[2]);
        if (opt.time_reversal && partner < iext) {
          x.ext_kpt_indx(1, iext) = x.ext_kpt_indx(1, partner);
          x.ext_kpt_indx(2, iext) = -1;
        } else {
          x.irr_iext.push_back(iext);
          x.ext_kpt_indx(1, iext) = static_cast<int>(x.irr_iext.size());
          x.ext_kpt_indx(2, iext) = 1;
        }
      }
  x.nkpt = static_cast<int>(x.irr_iext.size());

  auto frac = [&](int iext) {
    return std::array<double, 3>{static_cast<double>(x.ikpt123_ext(1, iext) - 1) / opt.mk1,
                                 static_cast<double>(x.ikpt123_ext(2, iext) - 1) / opt.mk2,
                                 static_cast<double>(x.ikpt123_ext(3, iext) - 1) / opt.mk3};
  };

  x.irr.resize(opt.islda);
  for (int s = 1; s <= opt.islda; ++s)
    for (int ikpt = 1; ikpt <= x.nkpt; ++ikpt) x.irr[s - 1].push_back(solve_k(opt, frac(x.irr_iext[ikpt - 1]), s));

  // Neighbour tables and overlaps. The neighbour g + d is compared at the
  // unwrapped nominal vector k_g + d/mk, so across the zone boundary its
  // coefficients are shifted by the reciprocal lattice vector of the wrap.
  x.ikpt_ind.resize({27, opt.mk1, opt.mk2, opt.mk3});
  x.iext_ind.resize({27, opt.mk1, opt.mk2, opt.mk3});
  x.s_m.resize(opt.islda);
  for (int s = 1; s <= opt.islda; ++s) {
    std::vector<bloch_state> full;
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) full.push_back(full_grid_state(x, iext, s));
    farray<cplx, 6>& sm = x.s_m[s - 1];
    sm.resize({opt.mx, opt.mx, 27, opt.mk1, opt.mk2, opt.mk3});
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
      const int g[3] = {x.ikpt123_ext(1, iext), x.ikpt123_ext(2, iext), x.ikpt123_ext(3, iext)};
      const std::array<double, 3> kg = frac(iext);
      for (int d1 = -1; d1 <= 1; ++d1)
        for (int d2 = -1; d2 <= 1; ++d2)
          for (int d3 = -1; d3 <= 1; ++d3) {
            const int d[3] = {d1, d2, d3};
            int n[3];
            std::array<double, 3> kn{};
            for (int a = 0; a < 3; ++a) {
              n[a] = (g[a] - 1 + d[a] + mk[a]) % mk[a] + 1;
              kn[a] = kg[a] + static_cast<double>(d[a]) / mk[a];
            }
            const int nb = x.iext_of(n[0], n[1], n[2]);
            const int slot = 14 + 9 * d1 + 3 * d2 + d3;
            const farray<cplx, 2> o = overlap(full[iext - 1], kg, full[nb - 1], kn, x.vol);
            std::copy(o.data(), o.data() + o.size(), sm.ptr(1, 1, slot, g[0], g[1], g[2]));
            x.ikpt_ind(slot, g[0], g[1], g[2]) = x.ext_kpt_indx(1, nb);
            x.iext_ind(slot, g[0], g[1], g[2]) = nb;
          }
    }
  }
  return x;
}

}  // namespace model
