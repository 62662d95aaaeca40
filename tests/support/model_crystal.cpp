#include "tests/support/model_crystal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <unordered_map>

#include "fileformats/failure.hpp"

extern "C" void zheevr_(const char* jobz, const char* range, const char* uplo, const int* n, std::complex<double>* a,
                        const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
                        const double* abstol, int* m, double* w, std::complex<double>* z, const int* ldz, int* isuppz,
                        std::complex<double>* work, const int* lwork, double* rwork, const int* lrwork, int* iwork,
                        const int* liwork, int* info, std::size_t, std::size_t, std::size_t);
extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a, const int* lda,
                       double* w, std::complex<double>* work, const int* lwork, double* rwork, int* info,
                       std::size_t, std::size_t);

namespace model {

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

using imat = std::array<std::array<int, 3>, 3>;

// Form factor (Rydberg) of one atom of species z at a reciprocal lattice
// vector of squared length g2, in units of (2 pi / a)^2. Each atom carries
// half of V_S + V_A (cation) or V_S - V_A (anion), so that with the cation at
// -tau and the anion at +tau, tau = a/8 (1,1,1), the potential is
// V(G) = V_S cos(G.tau) + i V_A sin(G.tau). The anion's part is the deeper
// one (V_A(3) > 0): in GaAs, As holds V_S - V_A, and the valence charge
// leans towards it. Ga on the origin and As at a/4 (1,1,1) are the cation at
// -tau and the anion at +tau about the bond centre tau.
double atom_form_factor(const options& opt, int z, int g2, int ispin) {
  const double shift = ispin == 2 ? opt.spin_shift_ry : 0.0;
  double vs = 0, va = 0;
  if (opt.kind == crystal_kind::silicon) {
    if (g2 == 3) vs = -0.21 + shift;
    else if (g2 == 8) vs = 0.04;
    else if (g2 == 11) vs = 0.08;
  } else {
    if (g2 == 3) vs = -0.252 + shift, va = 0.07;
    else if (g2 == 4) va = 0.05;
    else if (g2 == 11) vs = 0.06, va = 0.01;
  }
  if (vs == 0 && va == 0) return 0;
  if (z == 14) return vs / 2;
  return (z == 31 ? vs + va : vs - va) / 2;
}

// V(n) = sum over the atoms of their form factor times exp(-i G_n . r_j),
// G_n . r_j = 2 pi n . f_j with f_j the atom's lattice coordinates.
cplx form_factor(const options& opt, const std::vector<site>& atoms, const std::array<int, 3>& n, int ispin) {
  // b1 = (-1,1,1), b2 = (1,-1,1), b3 = (1,1,-1) in units of 2 pi / a.
  const int x = -n[0] + n[1] + n[2], y = n[0] - n[1] + n[2], z = n[0] + n[1] - n[2];
  const int g2 = x * x + y * y + z * z;
  cplx v = 0;
  for (const site& a : atoms) {
    const double w = atom_form_factor(opt, a.z, g2, ispin);
    if (w == 0) continue;
    const double nf = n[0] * a.frac[0] + n[1] * a.frac[1] + n[2] * a.frac[2];
    v += w * std::polar(1.0, -two_pi * nf);
  }
  return v;
}

// Real 3 x 3 products and inverse, row-major.
using dmat = std::array<std::array<double, 3>, 3>;

dmat product(const dmat& a, const dmat& b) {
  dmat c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

dmat inverse(const dmat& a) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  dmat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cofactor of (j, i) over the determinant.
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      r[i][j] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  return r;
}

dmat transposed(const dmat& a) {
  dmat t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

imat to_integer(const dmat& a) {
  imat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = static_cast<int>(std::lround(a[i][j]));
      if (std::abs(a[i][j] - r[i][j]) > 1e-9) fail("model: a cubic operation is not integral on the lattice");
    }
  return r;
}

dmat to_real(const imat& a) {
  dmat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j];
  return r;
}

// M v for an integer matrix, adding only its nonzero terms, so that a signed
// permutation moves and negates the components exactly.
std::array<double, 3> times(const imat& M, const std::array<double, 3>& v) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i) {
    bool first = true;
    for (int j = 0; j < 3; ++j) {
      if (M[i][j] == 0) continue;
      const double term = M[i][j] == 1 ? v[j] : M[i][j] == -1 ? -v[j] : M[i][j] * v[j];
      r[i] = first ? term : r[i] + term;
      first = false;
    }
  }
  return r;
}

// x mod 1 in [0, 1), with values within 1e-12 of an integer taken as 0.
double wrap(double x) {
  double r = x - std::floor(x);
  if (r < 1e-12 || r > 1 - 1e-12) r = 0;
  return r;
}

// The translation t (lattice coordinates, in [0, 1)) with which S maps the
// atoms onto atoms of the same species, if there is one: t = f_j - S f_1 for
// some atom j of the species of atom 1.
std::optional<std::array<double, 3>> translation(const std::vector<site>& atoms, const imat& S) {
  auto same_site = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(a[c] - b[c] - std::round(a[c] - b[c])) > 1e-9) return false;
    return true;
  };
  const std::array<double, 3> s1 = times(S, atoms[0].frac);
  for (const site& cand : atoms) {
    if (cand.z != atoms[0].z) continue;
    std::array<double, 3> t{};
    for (int c = 0; c < 3; ++c) t[c] = wrap(cand.frac[c] - s1[c]);
    bool maps = true;
    for (const site& a : atoms) {
      std::array<double, 3> y = times(S, a.frac);
      for (int c = 0; c < 3; ++c) y[c] += t[c];
      bool found = false;
      for (const site& b : atoms) found = found || (b.z == a.z && same_site(y, b.frac));
      maps = maps && found;
    }
    if (maps) return t;
  }
  return std::nullopt;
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

double cell_volume(double alat) {
  const farray<double, 2> A = lattice_angstrom(alat);
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) +
                     A(2, 1) * (A(3, 2) * A(1, 3) - A(3, 3) * A(1, 2)) +
                     A(3, 1) * (A(2, 3) * A(1, 2) - A(2, 2) * A(1, 3));
  return std::abs(det) / std::pow(angstrom_per_bohr_wavefunction, 3);
}

namespace {

void check_options(const options& o) {
  if (o.mx < 1) fail("model: band count must be at least 1, got ", o.mx);
  if (o.mk1 < 1 || o.mk2 < 1 || o.mk3 < 1) fail("model: every grid size must be at least 1");
  if (static_cast<long>(o.mk1) * o.mk2 * o.mk3 > 20000) fail("model: at most 20000 grid points");
  if (o.islda != 1 && o.islda != 2) fail("model: spin channels must be 1 or 2, got ", o.islda);
  if (!(o.ecut_ry > 0) || o.ecut_ry > 200) fail("model: plane-wave cut-off must lie in (0, 200] Ry");
  if (o.nblock < 1) fail("model: block count must be at least 1");
  if (o.density_grid < 1 || o.density_grid > 200) fail("model: density grid must lie in 1..200");
  if (o.time_reversal && o.space_group) fail("model: choose one reduction, time reversal or the space group");
  if (o.n_sub1 < 1 || o.n_sub2 < 1 || o.n_sub3 < 0) fail("model: sub-divisions must be at least 1");
  if (o.fermi_ev && !std::isfinite(*o.fermi_ev)) fail("model: the Fermi level must be a finite number");
  if (!(o.ecut_g >= 0) || !std::isfinite(o.ecut_g)) fail("model: EcutG must be a finite number >= 0");
}

}  // namespace

double lattice_constant(const options& opt) {
  return opt.kind == crystal_kind::gaas ? gaas_lattice_constant_angstrom : lattice_constant_angstrom;
}

farray<double, 2> lattice_angstrom(double alat) {
  // Face-centred cubic primitive vectors a/2 (0,1,1), a/2 (1,0,1), a/2 (1,1,0).
  farray<double, 2> A({3, 3});
  const double h = alat / 2;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) A(i, j) = (i == j) ? 0.0 : h;
  return A;
}

farray<double, 2> reciprocal_lattice(double alat) {
  // b_j = 2 pi / a * (1,1,1) - 4 pi / a * e_j, so that a_i . b_j = 2 pi delta_ij.
  farray<double, 2> B({3, 3});
  const double g = two_pi / (alat / angstrom_per_bohr);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) B(i, j) = (i == j) ? -g : g;
  return B;
}

std::array<double, 3> cartesian(const std::array<double, 3>& f, double alat) {
  const farray<double, 2> B = reciprocal_lattice(alat);
  std::array<double, 3> v{};
  for (int i = 1; i <= 3; ++i) v[i - 1] = B(i, 1) * f[0] + B(i, 2) * f[1] + B(i, 3) * f[2];
  return v;
}

std::vector<site> basis(const options& opt) {
  // Silicon with the bond centre on the origin keeps the atoms at -tau and
  // +tau exactly (not at 1 - 1/8), so that V(G) = V_S cos(G.tau) to the bit.
  if (opt.kind == crystal_kind::gaas) return {{31, {0, 0, 0}}, {33, {0.25, 0.25, 0.25}}};
  if (opt.origin_on_atom) return {{14, {0, 0, 0}}, {14, {0.25, 0.25, 0.25}}};
  return {{14, {0.125, 0.125, 0.125}}, {14, {-0.125, -0.125, -0.125}}};
}

std::vector<space_op> space_group(const std::vector<site>& atoms) {
  if (atoms.empty()) fail("model: no atoms");
  // Row-major lattice matrix, column j = lattice vector j (the shape of the
  // fcc lattice; the operations do not depend on its size).
  const farray<double, 2> L = lattice_angstrom(1.0);
  dmat AL{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) AL[i][j] = L(i + 1, j + 1);
  const dmat ALi = inverse(AL);

  std::vector<space_op> ops;
  std::array<int, 3> perm{0, 1, 2};
  do {
    for (int signs = 0; signs < 8; ++signs) {
      space_op op;
      for (int i = 0; i < 3; ++i) op.A[i][perm[i]] = (signs >> i) & 1 ? -1 : 1;
      const dmat A = to_real(op.A);
      op.S = to_integer(product(ALi, product(A, AL)));
      // P = AL^T A AL^-T carries fractional k vectors: R (B f) = B (P f).
      op.P = to_integer(product(transposed(AL), product(A, transposed(ALi))));
      const auto t = translation(atoms, op.S);
      if (!t) continue;
      op.t = *t;
      ops.push_back(op);
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  return ops;
}

namespace {

void fill_hamiltonian(const options& opt, const std::array<double, 3>& k, const std::vector<std::array<int, 3>>& G,
                      int ispin, farray<cplx, 2>& H) {
  const std::vector<site> atoms = basis(opt);
  const double alat = lattice_constant(opt);
  const int npw = static_cast<int>(G.size());
  for (int j = 1; j <= npw; ++j)
    for (int i = 1; i <= npw; ++i) {
      if (i == j) {
        const std::array<double, 3> K = cartesian({k[0] + G[i - 1][0], k[1] + G[i - 1][1], k[2] + G[i - 1][2]}, alat);
        H(i, j) = K[0] * K[0] + K[1] * K[1] + K[2] * K[2];
      } else {
        const std::array<int, 3> d{G[i - 1][0] - G[j - 1][0], G[i - 1][1] - G[j - 1][1], G[i - 1][2] - G[j - 1][2]};
        H(i, j) = form_factor(opt, atoms, d, ispin);
      }
    }
}

}  // namespace

farray<cplx, 2> hamiltonian(const options& opt, const std::array<double, 3>& k,
                            const std::vector<std::array<int, 3>>& G, int ispin) {
  farray<cplx, 2> H({static_cast<long>(G.size()), static_cast<long>(G.size())});
  fill_hamiltonian(opt, k, G, ispin, H);
  return H;
}

bloch_state solve_k(const options& opt, const std::array<double, 3>& k, int ispin, eigensolver solver) {
  check_options(opt);
  const double alat = lattice_constant(opt);
  bloch_state st;
  st.k = k;
  st.alat = alat;

  // Plane waves inside the cut-off sphere; |k_a + n_a| <= |K| |a_a| / (2 pi).
  const double kmax = std::sqrt(opt.ecut_ry);
  const double alen = alat / std::sqrt(2.0) / angstrom_per_bohr;
  const int nmax = static_cast<int>(std::ceil(kmax * alen / two_pi)) + 2;
  for (int n3 = -nmax; n3 <= nmax; ++n3)
    for (int n2 = -nmax; n2 <= nmax; ++n2)
      for (int n1 = -nmax; n1 <= nmax; ++n1) {
        const std::array<double, 3> K = cartesian({k[0] + n1, k[1] + n2, k[2] + n3}, alat);
        const double k2 = K[0] * K[0] + K[1] * K[1] + K[2] * K[2];
        if (k2 < opt.ecut_ry) st.G.push_back({n1, n2, n3});
      }
  const int npw = st.npw();
  if (npw < opt.mx)
    fail("model: only ", npw, " plane waves at k = (", std::to_string(k[0]), ", ", std::to_string(k[1]), ", ",
         std::to_string(k[2]), "), fewer than ", opt.mx, " bands; raise the cut-off");

  // Rydberg (hbar^2/2m = 1 Ry Bohr^2). Two spare columns here and in the work
  // space: the AVX-512 zgemv kernel of OpenBLAS 0.3.21, called by zhetrd
  // inside zheev, reads up to a column past the end of the matrices it is given.
  farray<cplx, 2> H({npw, npw + 2});
  fill_hamiltonian(opt, k, st.G, ispin, H);

  std::vector<double> w(npw);
  int info = 0;
  if (solver == eigensolver::full) {
    std::vector<double> rwork(std::max(1, 3 * npw - 2));
    int lwork = -1;
    cplx query;
    zheev_("V", "U", &npw, H.data(), &npw, w.data(), &query, &lwork, rwork.data(), &info, 1, 1);
    lwork = std::max(1, static_cast<int>(query.real()));
    std::vector<cplx> work(static_cast<std::size_t>(lwork) + 2 * static_cast<std::size_t>(npw));
    zheev_("V", "U", &npw, H.data(), &npw, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    if (info != 0) fail("model: zheev returned INFO = ", info);
  } else {
    // The mx lowest pairs only, into the leading columns of a copy.
    farray<cplx, 2> Z({npw, opt.mx + 2});
    std::vector<int> isuppz(2 * static_cast<std::size_t>(opt.mx));
    const int il = 1, iu = opt.mx;
    const double vl = 0, vu = 0, abstol = 0;
    int found = 0, lwork = -1, lrwork = -1, liwork = -1, iq = 0;
    cplx query;
    double rquery = 0;
    zheevr_("V", "I", "U", &npw, H.data(), &npw, &vl, &vu, &il, &iu, &abstol, &found, w.data(), Z.data(), &npw,
            isuppz.data(), &query, &lwork, &rquery, &lrwork, &iq, &liwork, &info, 1, 1, 1);
    lwork = std::max(1, static_cast<int>(query.real()));
    lrwork = std::max(1, static_cast<int>(rquery));
    liwork = std::max(1, iq);
    std::vector<cplx> work(static_cast<std::size_t>(lwork) + 2 * static_cast<std::size_t>(npw));
    std::vector<double> rwork(static_cast<std::size_t>(lrwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    zheevr_("V", "I", "U", &npw, H.data(), &npw, &vl, &vu, &il, &iu, &abstol, &found, w.data(), Z.data(), &npw,
            isuppz.data(), work.data(), &lwork, rwork.data(), &lrwork, iwork.data(), &liwork, &info, 1, 1, 1);
    if (info != 0 || found != opt.mx)
      fail("model: zheevr returned INFO = ", info, " with ", found, " pairs");
    for (int m = 1; m <= opt.mx; ++m)
      for (int i = 1; i <= npw; ++i) H(i, m) = Z(i, m);
  }

  const double scale = 1 / std::sqrt(cell_volume(alat));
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

bloch_state image(const bloch_state& s, const std::array<std::array<int, 3>, 3>& P,
                  const std::array<double, 3>& t) {
  bloch_state r = s;
  r.k = times(P, s.k);
  for (std::size_t i = 0; i < s.G.size(); ++i) {
    const std::array<double, 3> g = times(P, {static_cast<double>(s.G[i][0]), static_cast<double>(s.G[i][1]),
                                              static_cast<double>(s.G[i][2])});
    for (int a = 0; a < 3; ++a) r.G[i][a] = static_cast<int>(std::lround(g[a]));
  }
  if (t[0] == 0 && t[1] == 0 && t[2] == 0) return r;
  // R(k+G) . t_cart = 2 pi (k' + G') . t with t in lattice coordinates.
  for (int i = 1; i <= r.npw(); ++i) {
    const std::array<int, 3>& g = r.G[i - 1];
    const double kt = (r.k[0] + g[0]) * t[0] + (r.k[1] + g[1]) * t[1] + (r.k[2] + g[2]) * t[2];
    const cplx phase = std::polar(1.0, -two_pi * kt);
    for (long m = 1; m <= r.c.extent(1); ++m) r.c(i, m) *= phase;
  }
  return r;
}

namespace {

// The image of ref (the irreducible state of full-grid point iext, or one
// with more bands at the same k) under the point's element.
bloch_state image_at(const crystal& x, const bloch_state& ref, int iext) {
  const int isym = x.ext_kpt_indx(2, iext);
  const std::array<double, 3> t{x.trans_ext(1, iext), x.trans_ext(2, iext), x.trans_ext(3, iext)};
  if (isym == 1 && t[0] == 0 && t[1] == 0 && t[2] == 0) return ref;
  imat P = x.ops[static_cast<std::size_t>(std::abs(isym) - 1)].P;
  if (isym < 0)
    for (auto& row : P)
      for (int& v : row) v = -v;
  return image(ref, P, t);
}

}  // namespace

bloch_state full_grid_state(const crystal& x, int iext, int ispin) {
  return image_at(x, x.state(x.ext_kpt_indx(1, iext), ispin), iext);
}

farray<cplx, 3> momentum(const bloch_state& s, double vol) {
  const long mx = s.c.extent(1);
  farray<cplx, 3> M({mx, mx, 3});
  for (int i = 1; i <= s.npw(); ++i) {
    const std::array<int, 3>& g = s.G[i - 1];
    const std::array<double, 3> K = cartesian({s.k[0] + g[0], s.k[1] + g[1], s.k[2] + g[2]}, s.alat);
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
  // rho(D) = sum_k w_k sum_n sum_{G - G' = D} conj(c(G')) c(G), summed over
  // the states of the whole grid: an image psi(R^-1 (r - t)) carries the
  // density moved by {R | t}, not that of its irreducible point.
  options vopt = x.opt;
  vopt.mx = std::max(x.opt.mx, valence_bands);
  std::vector<bloch_state> more;  // the irreducible points with the valence bands, when mx is short of them
  if (x.opt.mx < valence_bands)
    for (int ikpt = 1; ikpt <= x.nkpt; ++ikpt) more.push_back(solve_k(vopt, x.state(ikpt, ispin).k, ispin));
  const double w = (x.opt.islda == 1 ? 2.0 : 1.0) / x.num_ext_kpt;

  std::map<std::array<int, 3>, cplx> rho_g;
  for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
    const int ikpt = x.ext_kpt_indx(1, iext);
    const bloch_state st = image_at(x, more.empty() ? x.state(ikpt, ispin) : more[ikpt - 1], iext);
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

namespace {

// Bands whose energies differ by less than this (eV) are one degenerate group.
constexpr double degenerate_ev = 1e-6;

// A random unitary of order n: Gram-Schmidt on complex Gaussian columns
// (phases included, so n = 1 gives a random phase).
farray<cplx, 2> random_unitary(int n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  farray<cplx, 2> U({n, n});
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) U(i, j) = cplx(g(rng), g(rng));
    for (int q = 1; q < j; ++q) {
      cplx s = 0;
      for (int i = 1; i <= n; ++i) s += std::conj(U(i, q)) * U(i, j);
      for (int i = 1; i <= n; ++i) U(i, j) -= s * U(i, q);
    }
    double norm = 0;
    for (int i = 1; i <= n; ++i) norm += std::norm(U(i, j));
    for (int i = 1; i <= n; ++i) U(i, j) /= std::sqrt(norm);
  }
  return U;
}

// c(:, group) <- c(:, group) U for each group of degenerate bands.
void regauge(bloch_state& st, std::mt19937& rng) {
  const int mx = static_cast<int>(st.e.size());
  for (int first = 1; first <= mx;) {
    int last = first;
    while (last < mx && st.e[last] - st.e[last - 1] < degenerate_ev) ++last;
    const int n = last - first + 1;
    const farray<cplx, 2> U = random_unitary(n, rng);
    std::vector<cplx> row(n);
    for (int i = 1; i <= st.npw(); ++i) {
      for (int b = 1; b <= n; ++b) {
        row[b - 1] = 0;
        for (int a = 1; a <= n; ++a) row[b - 1] += st.c(i, first + a - 1) * U(a, b);
      }
      for (int b = 1; b <= n; ++b) st.c(i, first + b - 1) = row[b - 1];
    }
    first = last + 1;
  }
}

}  // namespace

crystal build_crystal(const options& opt) {
  check_options(opt);
  crystal x;
  x.opt = opt;
  const double alat = lattice_constant(opt);
  x.AL = lattice_angstrom(alat);
  x.B = reciprocal_lattice(alat);
  x.vol = cell_volume(alat);
  x.atoms = basis(opt);
  const int mk[3] = {opt.mk1, opt.mk2, opt.mk3};
  x.num_ext_kpt = opt.mk1 * opt.mk2 * opt.mk3;

  space_op identity;
  for (int i = 0; i < 3; ++i) identity.A[i][i] = identity.S[i][i] = identity.P[i][i] = 1;
  x.ops = opt.space_group ? space_group(x.atoms) : std::vector<space_op>{identity};
  // Time reversal takes -k through the identity times -1, that is inversion
  // in space, with the translation that inversion needs.
  std::array<double, 3> t_inversion{};
  if (opt.time_reversal) {
    imat minus{};
    for (int i = 0; i < 3; ++i) minus[i][i] = -1;
    const auto t = translation(x.atoms, minus);
    if (!t) fail("model: the crystal has no centre of inversion, so k -> -k cannot reduce its grid; use its space group");
    t_inversion = *t;
  }

  // Full grid in the order g1 fastest. With time reversal a point whose image
  // -k (on the grid: (mk - j) mod mk) comes earlier takes that image's bands
  // with isym = -1. With the space group a point k that is the image P k_i
  // of an earlier irreducible point k_i takes its bands with the first
  // operation that maps k_i onto it: k_i = P^-1 k = S^T k (mod 1).
  x.ikpt123_ext.named("ikpt123_ext").resize({3, x.num_ext_kpt});
  x.ext_kpt_indx.named("ext_kpt_indx").resize({2, x.num_ext_kpt});
  x.trans_ext.named("trans_ext").resize({3, x.num_ext_kpt});
  std::vector<int> irr_points;  // the full-grid point of each irreducible point found so far
  auto frac = [&](int iext) {
    return std::array<double, 3>{static_cast<double>(x.ikpt123_ext(1, iext) - 1) / opt.mk1,
                                 static_cast<double>(x.ikpt123_ext(2, iext) - 1) / opt.mk2,
                                 static_cast<double>(x.ikpt123_ext(3, iext) - 1) / opt.mk3};
  };
  for (int g3 = 1; g3 <= opt.mk3; ++g3)
    for (int g2 = 1; g2 <= opt.mk2; ++g2)
      for (int g1 = 1; g1 <= opt.mk1; ++g1) {
        const int iext = x.iext_of(g1, g2, g3);
        x.ikpt123_ext(1, iext) = g1;
        x.ikpt123_ext(2, iext) = g2;
        x.ikpt123_ext(3, iext) = g3;
        const int g[3] = {g1, g2, g3};
        int ikpt = 0, isym = 1;
        std::array<double, 3> t{};
        if (opt.time_reversal) {
          int p[3];
          for (int a = 0; a < 3; ++a) p[a] = (mk[a] - (g[a] - 1)) % mk[a] + 1;
          const int partner = x.iext_of(p[0], p[1], p[2]);
          if (partner < iext) ikpt = x.ext_kpt_indx(1, partner), isym = -1, t = t_inversion;
        } else if (opt.space_group) {
          const std::array<double, 3> k = frac(iext);
          for (std::size_t o = 0; o < x.ops.size() && ikpt == 0; ++o) {
            imat ST{};
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) ST[i][j] = x.ops[o].S[j][i];
            const std::array<double, 3> ki = times(ST, k);
            int q[3];
            bool on_grid = true;
            for (int a = 0; a < 3; ++a) {
              const double v = ki[a] * mk[a];
              const long n = std::lround(v);
              on_grid = on_grid && std::abs(v - static_cast<double>(n)) < 1e-9;
              q[a] = static_cast<int>(((n % mk[a]) + mk[a]) % mk[a]) + 1;
            }
            if (!on_grid) continue;
            const int from = x.iext_of(q[0], q[1], q[2]);
            if (from < iext && x.ext_kpt_indx(2, from) == 1 && irr_points[x.ext_kpt_indx(1, from) - 1] == from)
              ikpt = x.ext_kpt_indx(1, from), isym = static_cast<int>(o) + 1, t = x.ops[o].t;
          }
        }
        if (ikpt == 0) {
          irr_points.push_back(iext);
          ikpt = static_cast<int>(irr_points.size());
        }
        x.ext_kpt_indx(1, iext) = ikpt;
        x.ext_kpt_indx(2, iext) = isym;
        for (int a = 0; a < 3; ++a) x.trans_ext(a + 1, iext) = t[a];
      }
  x.nkpt = static_cast<int>(irr_points.size());
  x.irr_iext.named("irr_iext").resize({x.nkpt});
  std::copy(irr_points.begin(), irr_points.end(), x.irr_iext.data());

  x.irr.resize(opt.islda);
  for (int s = 1; s <= opt.islda; ++s)
    for (int ikpt = 1; ikpt <= x.nkpt; ++ikpt) x.irr[s - 1].push_back(solve_k(opt, frac(x.irr_iext(ikpt)), s));

  if (opt.gauge_seed != 0) {
    std::mt19937 rng(opt.gauge_seed);
    for (auto& spin : x.irr)
      for (bloch_state& st : spin) regauge(st, rng);
  }

  if (opt.twin) {
    // Every full-grid point becomes its own irreducible point, holding the
    // state the reduction gave it.
    std::vector<std::vector<bloch_state>> full(opt.islda);
    for (int s = 1; s <= opt.islda; ++s)
      for (int iext = 1; iext <= x.num_ext_kpt; ++iext) full[s - 1].push_back(full_grid_state(x, iext, s));
    x.irr = std::move(full);
    x.nkpt = x.num_ext_kpt;
    x.irr_iext.resize({x.num_ext_kpt});
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
      x.irr_iext(iext) = iext;
      x.ext_kpt_indx(1, iext) = iext;
      x.ext_kpt_indx(2, iext) = 1;
      for (int a = 1; a <= 3; ++a) x.trans_ext(a, iext) = 0;
    }
  }

  // Neighbour tables and overlaps. The neighbour g + d is compared at the
  // unwrapped nominal vector k_g + d/mk, so across the zone boundary its
  // coefficients are shifted by the reciprocal lattice vector of the wrap.
  x.ikpt_ind.named("ikpt_ind").resize({27, opt.mk1, opt.mk2, opt.mk3});
  x.iext_ind.named("iext_ind").resize({27, opt.mk1, opt.mk2, opt.mk3});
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
