// Crystal geometry of a screenmat run: symmetry operations, lattice in Bohr,
// cell volume, reciprocal lattice, Cartesian symmetry matrices and the list of
// local-field vectors G.
//
// Symmetry-operation file (free-format reads): the count nsymm, then per
// operation a skipped line, three matrix lines (rows, lattice coordinates)
// and a translation line (not used).
#pragma once

#include <array>
#include <string>

#include "fileformats/farray.hpp"

inline constexpr int max_symm = 48;     // symmetry operations
inline constexpr int max_numG = 5000;   // local-field vectors
inline constexpr double bohr_angstrom = 0.52917721067;  // Angstrom per Bohr

struct geometry {
  int nsymm = 0;
  farray<double, 3> SMATR{{3, 3, max_symm}};   // SMATR(k, j, i): number k of matrix line j of operation i
  farray<double, 2> AL{{3, 3}};                // column j = lattice vector j, Bohr
  double vol = 0;                              // |det AL|, Bohr^3
  farray<double, 2> ALI{{3, 3}};               // (AL^T)^-1, 1/Bohr without 2 pi
  farray<double, 3> SMATRC{{3, 3, max_symm}};  // ALI * S_i * AL^T; SMATRC^T is the Cartesian operation
  farray<double, 1> AGX{{max_numG}}, AGY{{max_numG}}, AGZ{{max_numG}};  // G, 1/Bohr with 2 pi
  int numG = 0;
  double Ecut = 0;  // 2 pi^2 |ALI(:, 1)|^2 EcutG^2
  std::string lattice_file;  // the atom configuration file the lattice came from
};

// Reads nsymm and SMATR; fewer than 1 or more than 48 operations are refused.
void read_symmetry_operations(const std::string& file, geometry& geo);
// AL from the LATTICE block of the atom configuration file (Angstrom -> Bohr),
// vol and ALI. A file without a LATTICE line is refused.
void read_lattice(const std::string& file, geometry& geo);
void make_SMATRC(geometry& geo);
// The rows of integer vectors m with |G| < sqrt(2 Ecut), G = 2 pi sum_j m_j
// b_j, b_j = ALI(:, j): the quadratic form |G|^2 = m^T M m bounds m3, then m2
// at each m3, then m1 at each (m2, m3). Each range holds one integer more on
// each side than the exact ellipsoid, for rounding.
struct G_sphere {
  G_sphere(const farray<double, 2>& ALI, double Ecut);
  std::array<int, 2> m3;  // [lo, hi]; lo > hi: none
  std::array<int, 2> m2_range(int m3) const;
  std::array<int, 2> m1_range(int m2, int m3) const;

 private:
  double R2;       // 2 Ecut, the squared radius
  double M[3][3];  // (2 pi)^2 b_i . b_j
  double detA;     // det of the leading 2 x 2 block of M
};
// The G list: the nonzero G with 0.5 |G|^2 < Ecut, m3 outermost and m1
// fastest, each ascending (the order of a loop over any box that holds the
// sphere); the process with inode 1 prints its length. A 5001st vector prints
// "numG.gt.5000,reduce EcutG" with Ecut and stops, with a detail naming
// EcutG. More than 2 million candidates before the list is complete stop the
// same way when the sphere surely holds more than 5000 vectors (an EcutG of
// 10^7 or 1e300); otherwise (a lattice of absurdly different vector lengths)
// they are a run_failure naming the atom configuration file.
void make_G_list(geometry& geo, double EcutG, int inode);
// The length of that list, counted up to max_numG + 1 (also for a search
// that passes its candidate limit), without printing or
// storing it; sets geo.Ecut. For the memory a run needs before its geometry
// phase.
int count_G_list(geometry& geo, double EcutG);

// Symmetry operations, lattice and SMATRC: the files of the phase, read
// before the G list.
void read_crystal(const std::string& FILE_SYMM, const std::string& FILE_XATOM, geometry& geo);

// The whole phase, in that order.
void geometry_phase(const std::string& FILE_SYMM, const std::string& FILE_XATOM, double EcutG, int inode,
                    geometry& geo);
