// Brute-force static RPA dielectric matrix of the model crystal, for tests:
// the exact bands, momentum matrices and plane-wave matrices are solved at
// every sub-point of every grid cell and summed directly, with no band
// interpolation. It shares nothing with screenmat's code, so a fault in the
// program's physics shows up as a difference from it.
//
// Conventions, the same as screenmat's:
// - Sub-point (s1, s2, s3) of cell (i1, i2, i3) sits at x_d = (s_d + 0.5)/n_sub_d
//   + (i_d - 1) grid units, the fractional k_d = x_d / mk_d; an axis with
//   mk_d = 1 samples only the plane k_d = 0. Every sub-point has the weight
//   1 / (n_sub1 n_sub2 n_sub3 mk1 mk2 mk3). The sub-points come in pairs k, -k
//   (modulo the reciprocal lattice); the model's potential is real, so the
//   states at -k are the complex conjugates of those at k and each pair costs
//   one eigensolution.
// - Bands: the opt.mx lowest. A count that splits a degenerate level at some
//   sub-point leaves the sums depending on the eigensolver's choice of basis
//   inside that level, as any such truncation does.
// - A pair (m, n) counts when e_m < E_fermi - 2 E_margin, e_n > E_fermi + 2
//   E_margin and e_n > e_m; Delta = (e_n - e_m) in Hartree.
// - Sums before scaling, p the momentum matrix element of the pair and
//   rho(G) = vol sum conj(c_m(G1)) c_n(G1 + G):
//     head          -= w |p|^2 / 3 / Delta^3
//     head_dir(k)   -= w |u_k . p|^2 / Delta^3       (u_k not conjugated)
//     wing(G)       += conj(rho(G)) (px + py + pz) w / sqrt(3) / Delta^2
//     body(Gj, Gi)  += w conj(rho(Gj)) rho(Gi) / Delta
//   then every sum is scaled by f / vol, f = 4 for one spin channel and 2 for
//   two, and the dielectric matrix over G = 0 and the local-field vectors is
//     eps(1, 1) = 1 - 4 pi head,  eps(1 + i, 1) = 4 pi wing(i) / |G_i|,
//     eps(1, 1 + i) = conj of that, eps(1 + j, 1 + i) = delta_ji + 4 pi body(j, i) / (|G_j| |G_i|).
// - Local-field vectors: the nonzero G = m1 b1 + m2 b2 + m3 b3 with
//   0.5 |G|^2 < 2 pi^2 |b1 / 2 pi|^2 EcutG^2, in the order m3 outermost, m1
//   innermost, each ascending; Cartesian in 1/Bohr with 2 pi, the lattice taken
//   from Angstrom with 0.52917721067 Angstrom per Bohr. vol of the scaling is
//   the volume of that lattice; the matrix elements use the model's own
//   normalisation volume (model::cell_volume), which makes them exact overlaps.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "fileformats/farray.hpp"
#include "tests/support/model_crystal.hpp"

namespace rpa_oracle {

using cplx = std::complex<double>;

struct settings {
  double E_fermi = 0;      // eV
  double E_margin = 0.01;  // eV
  int n_sub1 = 2, n_sub2 = 2, n_sub3 = 2;
  double EcutG = 1.2;      // in units of |b1| (with 2 pi)
  // Polarisation vectors of the three directional heads, Cartesian (x, y, z).
  std::array<std::array<cplx, 3>, 3> polar{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

struct local_field_vector {
  std::array<int, 3> m{};       // integer coordinates on b1, b2, b3
  std::array<double, 3> cart{};  // 1/Bohr with 2 pi
  double norm = 0;               // |G|
};

struct result {
  std::vector<local_field_vector> G;   // the local-field vectors, in list order
  double vol = 0;                      // Bohr^3, the volume of the scaling
  long transitions = 0;                // counting pairs over all sub-points and spins

  // Sums before the scaling by f / vol.
  double head_sum = 0;
  std::array<double, 3> head_dir_sum{};
  farray<cplx, 1> wing_sum;            // (numG)
  farray<cplx, 2> body_sum;            // (numG, numG): (j, i) pairs row G_j with column G_i

  cplx eps_head;                       // eps(1, 1)
  std::array<double, 3> eps_dir{};     // 1 - 4 pi head_dir(k) f / vol
  farray<cplx, 2> eps;                 // (N, N), N = numG + 1: the dielectric matrix
  farray<cplx, 2> eps_inv;             // (N, N): its inverse
  cplx macroscopic;                    // 1 / eps_inv(1, 1)
};

// The local-field vectors for EcutG of a lattice in Angstrom (3, 3), column j = a_j.
std::vector<local_field_vector> local_field_vectors(const farray<double, 2>& lattice, double EcutG);

// Volume (Bohr^3) of the model's lattice with 0.52917721067 Angstrom per Bohr.
double lattice_volume();

// The whole computation for the model crystal of opt on its mk1 x mk2 x mk3
// grid, every spin channel of opt.islda, opt.mx bands.
result compute(const model::options& opt, const settings& s);

// The steps of compute(), open to tests of the sums themselves: a result with
// the G list and zero sums; the sums of the states st of one k point with the
// weight w; then the scaling for islda spin channels, the dielectric matrix and
// its inverse.
result start(const settings& s);
void add_states(const model::bloch_state& st, double w, const settings& s, result& r);
void finish(int islda, result& r);

}  // namespace rpa_oracle
