// Model crystal for tests and for the bundled example: diamond silicon in the
// empirical pseudopotential model with the local form factors of Cohen and
// Bergstresser (V_S(3) = -0.21 Ry, V_S(8) = 0.04 Ry, V_S(11) = 0.08 Ry,
// antisymmetric factors zero, a = 5.43 Angstrom), solved by zheev on a
// Gamma-centred mk1 x mk2 x mk3 grid, and written out as a complete
// ground-state directory.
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
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

namespace model {

constexpr double angstrom_per_bohr_wavefunction = 0.529177;
constexpr double angstrom_per_bohr = 0.52917721067;
constexpr double ev_per_rydberg = 27.21138602 / 2;
constexpr double lattice_constant_angstrom = 5.43;
// Valence bands of silicon (8 electrons per primitive cell, two per band).
constexpr int valence_bands = 4;

struct options {
  // Bands kept per k point. The interpolation works in a basis of the bands
  // of eight cell corners; 8 mx must stay well below the plane-wave count
  // (65 to 92 at 7 Ry), or that basis is linearly dependent.
  int mx = 8;
  int mk1 = 4, mk2 = 4, mk3 = 4;    // k grid; mk3 = 1 samples only the plane of b1 and b2
  int islda = 1;                    // spin channels
  double ecut_ry = 7.0;             // plane waves with |k+G|^2 < ecut_ry (Rydberg), about 80 at this value
  double spin_shift_ry = 0.01;      // added to V_S(3) for the second spin channel
  bool time_reversal = false;       // irreducible set by k -> -k (isym = -1 with the identity)
  int nblock = 2;                   // plane-wave blocks per k point in OUT.GKK / IN.WG
  int density_grid = 12;            // points per axis of the valence density file
  int iflag_moment = 1;             // momentum source written to RPA.input
};

// Eigenstates at one k point.
struct bloch_state {
  std::array<double, 3> k{};               // fractional coordinates of the k vector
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
  int nkpt = 0, num_ext_kpt = 0;
  farray<int, 2> ikpt123_ext;   // (3, num_ext_kpt): grid indices of each full-grid point
  farray<int, 2> ext_kpt_indx;  // (2, num_ext_kpt): irreducible k point, signed operation
  std::vector<int> irr_iext;    // full-grid point of irreducible k point ikpt, at [ikpt - 1]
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

// Lattice (Angstrom) and reciprocal lattice (1/Bohr, 2 pi) of the model.
farray<double, 2> lattice_angstrom();
farray<double, 2> reciprocal_lattice();
// Cell volume in Bohr^3 (0.529177 Angstrom per Bohr).
double cell_volume();
// Cartesian vector (1/Bohr, 2 pi) of fractional coordinates f.
std::array<double, 3> cartesian(const std::array<double, 3>& f);

// Exact eigenstates at fractional k for spin channel ispin (1 or 2): the mx
// lowest bands of the plane-wave Hamiltonian with |k+G|^2 < ecut.
bloch_state solve_k(const options& opt, const std::array<double, 3>& k, int ispin);
// The mx lowest band energies (eV) at fractional k.
std::vector<double> exact_bands(const options& opt, const std::array<double, 3>& k, int ispin);

// vol * <u_m(a) | u_n(b)> for the cell-periodic parts of a and b taken
// relative to the nominal k vectors ka and kb (fractional). Each nominal
// vector must differ from its state's own k by a reciprocal lattice vector
// G0; the state's coefficients are then shifted by G0, which is how a
// neighbour across the zone boundary is compared. (mx, mx) result.
farray<cplx, 2> overlap(const bloch_state& a, const std::array<double, 3>& ka, const bloch_state& b,
                        const std::array<double, 3>& kb, double vol);

// The state the full grid uses at point iext: its irreducible state, or its
// time-reversed image (k -> -k, G -> -G, c -> conj c) when isym is -1.
bloch_state full_grid_state(const crystal& x, int iext, int ispin);

// Momentum matrices (mx, mx, 3): vol * sum conj(c_m) (k+G)_x,y,z c_n.
farray<cplx, 3> momentum(const bloch_state& s, double vol);

// Valence density of one spin channel (electrons per Bohr^3) on the
// density_grid^3 points r = sum_a (i_a - 1)/N a_a: the lowest four bands,
// averaged over the full grid; with one spin channel it holds both spins.
farray<double, 3> valence_density(const crystal& x, int ispin);

crystal build_crystal(const options& opt);

// Writes OUT.EIGEN, OUT.overlap_uk.2, OUT.GKK, IN.WG (and OUT.GKK_2, IN.WG_2
// for two spins), the OUT.momentK files, symm.input, atom.config, RPA.input,
// REPORT and the valence density OUT.RHO into the existing folder dir.
void write_ground_state(const crystal& x, const std::string& dir);

// Name of the valence density file.
inline constexpr const char* density_file_name = "OUT.RHO";

}  // namespace model
