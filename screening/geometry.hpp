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
};

// Reads nsymm and SMATR; more than 48 operations are refused.
void read_symmetry_operations(const std::string& file, geometry& geo);
// AL from the LATTICE block of the atom configuration file (Angstrom -> Bohr),
// vol and ALI. A file without a LATTICE line is refused.
void read_lattice(const std::string& file, geometry& geo);
void make_SMATRC(geometry& geo);
// Half-widths of the box of (m1, m2, m3) that holds every G with
// 0.5 |G|^2 < Ecut, from the reciprocal lattice ALI (1/Bohr, without 2 pi).
std::array<int, 3> G_box(const farray<double, 2>& ALI, double Ecut);
// The G list: the nonzero G = 2 pi (m1 b1 + m2 b2 + m3 b3) with
// 0.5 |G|^2 < Ecut, m3 outermost and m1 fastest over the box of G_box (any
// larger box gives the same list in the same order); the process with inode 1
// prints its length. A 5001st vector prints "numG.gt.5000,reduce EcutG" with
// Ecut and stops.
void make_G_list(geometry& geo, double EcutG, int inode);

// The whole phase, in that order.
void geometry_phase(const std::string& FILE_SYMM, const std::string& FILE_XATOM, double EcutG, int inode,
                    geometry& geo);
