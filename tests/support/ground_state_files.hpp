// Writers of the files a ground-state run leaves for the screening program,
// in their exact layouts, for test fixtures and model crystals.
//
// Each writer takes a plain struct and writes what it holds, unchecked: a
// test that wants an inconsistent file (a wrong count, an index out of range)
// simply fills the struct that way. Headers take the count fields of the
// struct; the records that follow them are written from the arrays, as many
// as the arrays' extents give (so a header may claim more than the file holds).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

namespace ground_state {

// ---- OUT.EIGEN -------------------------------------------------------------
// header: islda, nkpt, mx, nref_tot_8, natom, extra (6 integers)
// then per spin (outer) and k-point (inner): a k-point record of 2 integers and
// 4 reals (weight, kx, ky, kz), and a record of mx band energies (eV).
struct eigen_kpoint {
  int i1 = 0, i2 = 0;
  double weight = 0, kx = 0, ky = 0, kz = 0;
};

struct eigen_data {
  int islda = 1, nkpt = 0, mx = 0, nref_tot_8 = 0, natom = 0, extra = 0;
  // (nkpt, islda) entries, k-point fastest; when it holds only nkpt entries
  // they are written again for every spin.
  std::vector<eigen_kpoint> kpoints;
  farray<double, 3> e_st;  // (mx, nkpt, islda)
};

void write_eigen(const std::string& path, const eigen_data& d);

// ---- OUT.overlap_uk.2 -----------------------------------------------------
// header: mk1, mk2, mk3, num_ext_kpt, nkpt, islda, mx (7 integers)
// then per spin block and full-grid point: a full-grid record (iext, ikpt,
// isym; SMATRC column-major; translation; kext; kref), then 27 pairs of a
// neighbour record (g1 g2 g3 d1 d2 d3 ispin ikpt_nb iext_nb) and an overlap
// record of mx*mx complex values.
struct overlap_neighbour {
  int g1 = 1, g2 = 1, g3 = 1;
  int d1 = 0, d2 = 0, d3 = 0;
  int ispin = 1, ikpt_nb = 1, iext_nb = 1;
  farray<cplx, 2> s;  // (mx, mx)
};

struct overlap_point {
  int iext = 1, ikpt = 1, isym = 1;
  std::array<double, 9> smatrc{1, 0, 0, 0, 1, 0, 0, 0, 1};  // SMATRC(i, j) at i + 3(j-1)
  std::array<double, 3> trans{}, kext{}, kref{};
  std::vector<overlap_neighbour> neighbours;  // written in this order (normally 27)
};

struct overlap_data {
  int mk1 = 1, mk2 = 1, mk3 = 1, num_ext_kpt = 0;
  int nkpt = 0, islda = 1, mx = 0;
  std::vector<overlap_point> points;  // all spin blocks, in file order
};

void write_overlap(const std::string& path, const overlap_data& d);

// Slot number of a neighbour displacement: 14 + 9*d1 + 3*d2 + d3.
inline int neighbour_slot(int d1, int d2, int d3) { return 14 + 9 * d1 + 3 * d2 + d3; }

// ---- OUT.GKK / OUT.GKK_2 ----------------------------------------------------
// records: header (3 unused, npw_block_max, nblock, nkpt, hdr_reserved, islda);
// one real; AL (Angstrom, 9 reals column-major); block table (count, then
// npw_block(b, k), b fastest); then per k-point and block 4 records of
// npw_block_max reals: unused, gkx, gky, gkz.
struct vector_file_data {
  std::array<int, 3> unused_header{};
  int npw_block_max = 0, nblock = 0, nkpt = 0, hdr_reserved = 0, islda = 1;
  int nblock_record4 = -1;  // block count at the start of record 4; -1: nblock
  double unused_real = 0;
  farray<double, 2> AL{{3, 3}};  // Angstrom, column j = lattice vector j
  farray<int, 2> npw_block;      // (nblock, nkpt)
  farray<double, 3> unused, gkx, gky, gkz;  // (npw_block_max, nblock, nkpt); unused may stay empty
};

void write_vector_file(const std::string& path, const vector_file_data& d);

// ---- IN.WG / IN.WG_2 --------------------------------------------------------
// records: header (3 unused, mx, npw_block_max, nblock, nkpt, hdr_reserved,
// islda); one real; AL; block table; then per k-point (outer), block and band
// (inner) one record of npw_block_max complex coefficients.
struct coefficient_file_data {
  std::array<int, 3> unused_header{};
  int mx = 0, npw_block_max = 0, nblock = 0, nkpt = 0, hdr_reserved = 0, islda = 1;
  int nblock_record4 = -1;
  double unused_real = 0;
  farray<double, 2> AL{{3, 3}};
  farray<int, 2> npw_block;  // (nblock, nkpt)
  farray<cplx, 4> ug;        // (npw_block_max, nblock, mx, nkpt)
};

void write_coefficient_file(const std::string& path, const coefficient_file_data& d);

// ---- moment.matrix -----------------------------------------------------------
// record 1: nkpt, islda, mx; then per spin (outer) and k-point (inner) three
// records of mx*mx complex values: Mx, My, Mz.
struct moment_data {
  int nkpt = 0, islda = 1, mx = 0;
  farray<cplx, 5> M;  // (mx, mx, 3, nkpt, islda); third index: x, y, z
};

void write_moment_matrix(const std::string& path, const moment_data& d);

// ---- OUT.momentK.kkk.s -------------------------------------------------------
// record 1: 2 integers and 3 reals (unused); records 2-4: the x, y, z matrices.
std::string momentK_name(int ikpt, int ispin);
// M: (mx, mx, 3), third index x, y, z.
void write_momentK(const std::string& path, const farray<cplx, 3>& M);

// ---- RPA.input -------------------------------------------------------------
struct rpa_input {
  int iflag_moment = 0;
  double E_width = 0, E_fermi = 0;
  int n_sub1 = 1, n_sub2 = 1, n_sub3 = 1;
  double E_margin = 0.01, EcutG = 1.0;
  double unused = 0;
  std::string FILE_SYMM = "symm.input", FILE_XATOM = "atom.config";
  // polar[i] = a1 b1 a2 b2 a3 b3: x = a1 + i b1, y = a2 + i b2, z = a3 + i b3
  std::array<std::array<double, 6>, 3> polar{{{1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0}}};
};

// Nine lines; reals with 17 significant digits, file names quoted.
void write_rpa_input(const std::string& path, const rpa_input& p);

// ---- symmetry-operation file ---------------------------------------------------
// count line, then per operation: a heading line, three matrix lines (rows, in
// lattice coordinates) and a translation line.
struct symm_op {
  std::array<std::array<double, 3>, 3> rows{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::array<double, 3> trans{};
};

// nsymm: the count written on line 1 (-1: ops.size()).
void write_symmetry_file(const std::string& path, const std::vector<symm_op>& ops, int nsymm = -1);

// ---- atom configuration file ----------------------------------------------------
struct atom {
  int z = 1;
  std::array<double, 3> frac{};
};

// AL: column j = lattice vector j, Angstrom.
void write_atom_config(const std::string& path, const farray<double, 2>& AL, const std::vector<atom>& atoms);

// ---- REPORT -----------------------------------------------------------------
// One "KEY = value" line per pair.
void write_report(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace ground_state
