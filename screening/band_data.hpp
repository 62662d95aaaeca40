// Coarse-grid band data (interp_2nd_module): the k-grid, the band energies of
// the irreducible k-points and, for every full-grid point, the overlaps of its
// bands with those of its 26 grid neighbours and itself.
//
// Neighbour slot of a displacement d = (d1, d2, d3), each -1, 0 or 1:
//   slot = 14 + 9*d1 + 3*d2 + d3   (slot 14 is the point itself, d3 fastest).
//
// The overlap tables carry a spin index (last dimension): OUT.overlap_uk.2
// holds one block per spin, and each spin is interpolated with its own block.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

// A full-grid record of OUT.overlap_uk.2 as far as it concerns the
// operation that gives the point its bands: kept for the checks against the
// symmetry-operation file and the lattice, which are read after the band data.
struct full_grid_operation {
  int ispin = 0, record = 0;  // spin block and position in it (from 1)
  int iext = 0, ikpt = 0, isym = 0;
  std::array<double, 9> SMATRC{};  // as the record holds it (column-major), before the sign of isym
  std::array<double, 3> kext{}, kref{};
  std::array<double, 3> R{};  // sign(isym) SMATRC^T kref, the kref turned to the point
  bool large_err = false;     // kext differs from R by more than the single-precision 1e-4
};

struct band_data {
  int islda = 0;  // spins
  int nkpt = 0;   // irreducible k-points
  int mx = 0;     // bands per k-point
  int nref_tot_8 = 0;
  int natom = 0;
  int mk1 = 0, mk2 = 0, mk3 = 0;  // coarse grid
  int num_ext_kpt = 0;            // full-grid points
  double e_max = 0;               // largest band energy + 5 eV

  std::vector<double> weighkpt_2, akx_2, aky_2, akz_2;  // (nkpt)
  farray<double, 3> e_st;                               // (mx, nkpt, islda), eV
  farray<int, 3> ikpt123_ext;                           // (3, num_ext_kpt, islda)
  farray<int, 2> ext_kpt_indx;                          // (2, num_ext_kpt): ikpt, signed isym
  // (3, num_ext_kpt): translation t of the operation that takes each
  // full-grid point's irreducible point to it, fractional in the lattice
  // vectors. The point's states are psi'(r) = psi(R^-1 (r - t)), R the
  // operation's Cartesian matrix times the sign of isym.
  farray<double, 2> ext_kpt_trans;
  farray<cplx, 7> s_m;                                  // (mx, mx, 27, mk1, mk2, mk3, islda)
  farray<int, 5> ikpt_ind;                              // (27, mk1, mk2, mk3, islda)
  farray<int, 5> ispin_ind;                             // (27, mk1, mk2, mk3, islda)
  farray<int, 5> ikpt_ext_ind;                          // (27, mk1, mk2, mk3, islda)
  std::vector<full_grid_operation> full_grid_ops;       // every full-grid record, in file order
};

// Loads OUT.EIGEN and OUT.overlap_uk.2 from the working directory. Refused,
// naming the file and the record: a band energy, overlap, operation matrix or
// k vector that is not a finite number, a translation beyond a thousand
// lattice vectors, and a k-grid the band interpolation cannot work on (a
// single point along an axis, but for axis 3 of a planar grid).
void interp_init(band_data& bd);

// Lowest and highest band energy (eV) over bands 1..mx, k-points 1..nkpt and
// spins 1..islda, starting from 100000 and -100000.
std::array<double, 2> band_energy_range(const band_data& bd);

// Range checks of the grid tables, for the reader and for the phases that
// index with them. Each failure is a run_failure naming OUT.overlap_uk.2.

// "mk1 x mk2 x mk3"
std::string grid_text(const band_data& bd);
// Axis (1..3) of the first of g1, g2, g3 outside 1..mk of its axis; 0 when
// the position lies on the grid.
int off_grid_axis(const band_data& bd, int g1, int g2, int g3);
// Every full-grid point names an irreducible k-point in 1..nkpt, an operation
// with 1 <= |isym| <= nsymm and, in the first spin block, a grid position.
void check_full_grid_points(const band_data& bd, int nsymm);
// Every grid position holds a full-grid point of KPT_EXT_TABLE (mk1, mk2,
// mk3), every grid point names itself an irreducible k-point in 1..nkpt (slot
// 14 of ikpt_ind), and the cell indices of every spin lie on the grid.
void check_grid_tables(const band_data& bd, const farray<int, 3>& KPT_EXT_TABLE);
