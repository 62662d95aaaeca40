// Model crystals for tests and for the bundled example, in the empirical
// pseudopotential model with the local form factors of Cohen and Bergstresser,
// solved by zheev on a Gamma-centred mk1 x mk2 x mk3 grid and written out as a
// complete ground-state directory:
// - diamond silicon: V_S(3) = -0.21 Ry, V_S(8) = 0.04 Ry, V_S(11) = 0.08 Ry,
//   no antisymmetric factors, a = 5.43 Angstrom; the origin at the bond centre
//   (atoms at +-a/8 (1,1,1), a real Hamiltonian) or on an atom (atoms at 0 and
//   a/4 (1,1,1));
// - zincblende GaAs: V_S(3) = -0.252, V_S(8) = 0, V_S(11) = 0.06,
//   V_A(3) = 0.07, V_A(4) = 0.05, V_A(11) = 0.01 Ry, a = 5.65 Angstrom, Ga on
//   the origin and As at a/4 (1,1,1).
//
// Conventions:
// - k points are given as fractions f = (f1, f2, f3) of the reciprocal lattice
//   vectors b1, b2, b3; grid point g (1-based) of the full grid sits at
//   f_a = (g_a - 1) / mk_a.
// - Plane waves are integer triples n: the wave exp(i (k + n1 b1 + n2 b2 + n3 b3) r).
// - Cartesian wave vectors are in 1/Bohr with 2 pi included, taking the
//   lattice from Angstrom with 0.52917721067 Angstrom per Bohr (the screening
//   program's own G list uses that constant, so k + G of the plane waves and
//   its local-field vectors agree to rounding).
// - Coefficients are normalised so that vol * sum |c|^2 = 1 with vol in Bohr^3
//   from 0.529177 Angstrom per Bohr, the constant of the wavefunction readers.
// - Energies are in eV (13.60569301 eV per Rydberg).
// - Symmetry: a full-grid point takes the bands of irreducible point ikpt
//   through the space-group element {R | t} of its signed operation isym:
//   R = A or -A (isym > 0 or < 0) with A the Cartesian matrix of operation
//   |isym|, t the translation of the full-grid record. Its states are
//   psi'(r) = psi(R^-1 (r - t)): k' = R k, and the plane wave R(k+G) carries
//   c(G) exp(-i R(k+G) . t). Nothing is complex-conjugated.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

namespace model {

constexpr double angstrom_per_bohr_wavefunction = 0.529177;
constexpr double angstrom_per_bohr = 0.52917721067;
constexpr double ev_per_rydberg = 27.21138602 / 2;
constexpr double lattice_constant_angstrom = 5.43;       // silicon
constexpr double gaas_lattice_constant_angstrom = 5.65;
// Valence bands (8 electrons per primitive cell, two per band).
constexpr int valence_bands = 4;

enum class crystal_kind { silicon, gaas };

struct options {
  // Bands kept per k point. The interpolation works in a basis of the bands
  // of eight cell corners; 8 mx must stay well below the plane-wave count
  // (65 to 92 at 7 Ry), or that basis is linearly dependent.
  int mx = 8;
  int mk1 = 4, mk2 = 4, mk3 = 4;    // k grid; mk3 = 1 samples only the plane of b1 and b2
  int islda = 1;                    // spin channels
  double ecut_ry = 7.0;             // plane waves with |k+G|^2 < ecut_ry (Rydberg), about 80 at this value
  double spin_shift_ry = 0.01;      // added to V_S(3) for the second spin channel
  bool time_reversal = false;       // irreducible set by k -> -k (isym = -1: the identity times -1)
  int nblock = 2;                   // plane-wave blocks per k point in OUT.GKK / IN.WG
  int density_grid = 12;            // points per axis of the valence density file
  int iflag_moment = 1;             // momentum source written to RPA.input
  crystal_kind kind = crystal_kind::silicon;
  bool origin_on_atom = false;      // silicon only: atoms at 0 and a/4 (1,1,1); GaAs always has Ga on the origin
  bool space_group = false;         // irreducible set by the crystal's space group (not with time_reversal)
  // Every full-grid point written as its own irreducible point, with exactly
  // the states (plane-wave order, phases), energies and overlaps that the
  // reduction chosen above gives it; the symmetry file stays that of the
  // reduction.
  bool twin = false;
  // Nonzero: every irreducible state gets another gauge before anything is
  // written, a random phase per band and a random unitary mix inside each
  // group of degenerate bands (the same bands; results must not change).
  unsigned gauge_seed = 0;
  std::optional<double> fermi_ev = std::nullopt;  // E_fermi of RPA.input (eV); by default mid-gap
  int n_sub1 = 2, n_sub2 = 2, n_sub3 = 0;  // sub-divisions of RPA.input; n_sub3 = 0: 1 on a planar grid, else 2
  double ecut_g = 1.2;              // EcutG of RPA.input: 1.2 |b1| keeps the (111) and (200) vectors
};

// An atom of the basis: atomic number and position in lattice coordinates.
struct site {
  int z = 0;
  std::array<double, 3> frac{};
};

// Element {R | t} of the space group: A is the Cartesian matrix (a signed
// permutation, A[i][j] = row i, column j), S = AL^-1 A AL the same operation
// on lattice coordinates (f -> S f + t), P = (S^-1)^T its action on
// fractional k vectors, t in [0, 1).
struct space_op {
  std::array<std::array<int, 3>, 3> A{}, S{}, P{};
  std::array<double, 3> t{};
};

// Eigenstates at one k point.
struct bloch_state {
  std::array<double, 3> k{};               // fractional coordinates of the k vector
  double alat = lattice_constant_angstrom; // lattice constant (Angstrom) of the crystal
  std::vector<std::array<int, 3>> G;       // plane waves, in list order
  farray<cplx, 2> c;                       // (npw, mx) coefficients
  std::vector<double> e;                   // mx energies (eV), ascending
  int npw() const { return static_cast<int>(G.size()); }
};

struct crystal {
  options opt;
  farray<double, 2> AL;   // (3, 3) lattice in Angstrom, column j = lattice vector j
  farray<double, 2> B;    // (3, 3) reciprocal lattice, column j = b_j, 1/Bohr with 2 pi
  double vol = 0;         // Bohr^3, 0.529177 Angstrom per Bohr
  std::vector<site> atoms;
  // Operations of the symmetry file, the identity first: the space group with
  // space_group reduction (also for its twin), else the identity alone.
  std::vector<space_op> ops;
  int nkpt = 0, num_ext_kpt = 0;
  farray<int, 2> ikpt123_ext;   // (3, num_ext_kpt): grid indices of each full-grid point
  farray<int, 2> ext_kpt_indx;  // (2, num_ext_kpt): irreducible k point, signed operation
  farray<double, 2> trans_ext;  // (3, num_ext_kpt): translation t of the point's element, lattice coordinates
  farray<int, 1> irr_iext;      // (nkpt): full-grid point of irreducible k point ikpt
  // Irreducible states of spin s at [s - 1][ikpt - 1].
  std::vector<std::vector<bloch_state>> irr;
  // Neighbour overlaps per spin at [s - 1]: (mx, mx, 27, mk1, mk2, mk3),
  // s_m(m, n, slot, g) = vol * <u_m at g | u_n at g + d>.
  std::vector<farray<cplx, 6>> s_m;
  // ikpt_ind / ikpt_ext_ind: (27, mk1, mk2, mk3) irreducible and full-grid
  // point of each neighbour.
  farray<int, 4> ikpt_ind, iext_ind;

  int iext_of(int g1, int g2, int g3) const {
    return g1 + opt.mk1 * ((g2 - 1) + opt.mk2 * (g3 - 1));
  }
  const bloch_state& state(int ikpt, int ispin) const { return irr[ispin - 1][ikpt - 1]; }
};

// Lattice constant (Angstrom) of the crystal the options choose.
double lattice_constant(const options& opt);
// Lattice (Angstrom) and reciprocal lattice (1/Bohr, 2 pi) of the fcc
// lattice with lattice constant alat.
farray<double, 2> lattice_angstrom(double alat = lattice_constant_angstrom);
farray<double, 2> reciprocal_lattice(double alat = lattice_constant_angstrom);
// Cell volume in Bohr^3 (0.529177 Angstrom per Bohr).
double cell_volume(double alat = lattice_constant_angstrom);
// Cartesian vector (1/Bohr, 2 pi) of fractional coordinates f.
std::array<double, 3> cartesian(const std::array<double, 3>& f, double alat = lattice_constant_angstrom);

// The two atoms of the crystal the options choose.
std::vector<site> basis(const options& opt);
// The operations of the 48 of the cubic group that, each with some
// translation, map the atoms onto atoms of the same species, in a fixed order
// that starts with the identity.
std::vector<space_op> space_group(const std::vector<site>& atoms);

// Plane-wave Hamiltonian (Rydberg) at fractional k on the plane waves G in
// their order: H(i, j) = |k+G_i|^2 delta_ij + V(G_i - G_j).
farray<cplx, 2> hamiltonian(const options& opt, const std::array<double, 3>& k,
                            const std::vector<std::array<int, 3>>& G, int ispin);

// Exact eigenstates at fractional k for spin channel ispin (1 or 2): the mx
// lowest bands of the plane-wave Hamiltonian with |k+G|^2 < ecut.
// full: every eigenpair by zheev (the states the files are written from);
// lowest: only the mx lowest pairs, by zheevr (several times faster; the same
// bands, with eigenvectors in another gauge).
enum class eigensolver { full, lowest };
bloch_state solve_k(const options& opt, const std::array<double, 3>& k, int ispin,
                    eigensolver solver = eigensolver::full);
// The mx lowest band energies (eV) at fractional k.
std::vector<double> exact_bands(const options& opt, const std::array<double, 3>& k, int ispin);

// vol * <u_m(a) | u_n(b)> for the cell-periodic parts of a and b taken
// relative to the nominal k vectors ka and kb (fractional). Each nominal
// vector must differ from its state's own k by a reciprocal lattice vector
// G0; the state's coefficients are then shifted by G0, which is how a
// neighbour across the zone boundary is compared. (mx, mx) result.
farray<cplx, 2> overlap(const bloch_state& a, const std::array<double, 3>& ka, const bloch_state& b,
                        const std::array<double, 3>& kb, double vol);

// The image psi(R^-1 (r - t)) of a state under {R | t}, R given by P (its
// action on fractional k vectors) and t in lattice coordinates: k' = P k, the
// plane waves P G in the same order, coefficients c(G) exp(-2 pi i (k'+P G) . t).
bloch_state image(const bloch_state& s, const std::array<std::array<int, 3>, 3>& P,
                  const std::array<double, 3>& t);

// The state the full grid uses at point iext: the image of its irreducible
// state under the point's element (the state itself for the identity).
bloch_state full_grid_state(const crystal& x, int iext, int ispin);

// Momentum matrices (mx, mx, 3): vol * sum conj(c_m) (k+G)_x,y,z c_n.
farray<cplx, 3> momentum(const bloch_state& s, double vol);

// Valence density of one spin channel (electrons per Bohr^3) on the
// density_grid^3 points r = sum_a (i_a - 1)/N a_a: the lowest four bands of
// every full-grid state, averaged; with one spin channel it holds both spins.
farray<double, 3> valence_density(const crystal& x, int ispin);

crystal build_crystal(const options& opt);

// Writes OUT.EIGEN, OUT.overlap_uk.2, OUT.GKK, IN.WG (and OUT.GKK_2, IN.WG_2
// for two spins), the OUT.momentK files, symm.input, atom.config, RPA.input,
// REPORT and the valence density OUT.RHO into the existing folder dir.
void write_ground_state(const crystal& x, const std::string& dir);

// Name of the valence density file.
inline constexpr const char* density_file_name = "OUT.RHO";

}  // namespace model
