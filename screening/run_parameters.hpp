// Run parameters of screenmat, read from RPA.input (nine free-format reads,
// no keywords):
//   1  iflag_moment                 0: compute the momentum matrices, 1: read OUT.momentK files
//   2  E_width E_fermi              eV
//   3  n_sub1 n_sub2 n_sub3         subdivisions of a k-grid cell
//   4  E_margin EcutG               eV; multiples of |2 pi b1|
//   5  one real, not used
//   6  FILE_SYMM FILE_XATOM         file names (at most 50 characters each, quote a path)
//   7-9  a1 b1 a2 b2 a3 b3          polarisation vector (a1 + i b1, a2 + i b2, a3 + i b3),
//                                   normalised to unit length
#pragma once

#include <array>
#include <string>

#include "fileformats/record_file.hpp"
#include "screening/band_data.hpp"

// MPI identity of this process: inode = rank + 1.
struct process_identity {
  int inode = 1;
  int nnodes = 1;
};

struct run_parameters {
  int iflag_moment = 0;
  double E_width = 0, E_fermi = 0;
  int n_sub1 = 0, n_sub2 = 0, n_sub3 = 0;
  double E_margin = 0, EcutG = 0;
  std::string FILE_SYMM, FILE_XATOM;
  std::array<std::array<cplx, 3>, 3> polar{};  // polar[k][c]: unit vector k, component x, y, z
};

// Longest file name of line 6.
inline constexpr std::size_t max_file_name = 50;

// Smallest occupation margin (eV): the single-precision value of 1e-4.
inline constexpr double E_margin_floor = 9.999999747378752e-05;

// Reads the file in the working directory. A file that is missing, a folder
// or unreadable prints "The RPA.input file not found, stop" and stops.
// Refused, naming the line and the value: an iflag_moment other than 0 and 1,
// a sub-point count below 1, a value of lines 2, 4 or 7-9 that is not a
// finite number (a polarisation component also in single precision), a
// negative EcutG, a file name longer than max_file_name, a polarisation
// vector that is zero. The components of a polarisation vector are rounded to
// single precision; a vector not of unit length within that rounding is then
// divided by its norm sqrt(sum |c|^2).
run_parameters read_rpa_input(const std::string& path = "RPA.input");

// The energy-grid line of the run's start, from all band energies.
struct energy_grid {
  double Emin = 0, Emax = 0;
  int nb = 0;
  double dE = 0;
};
energy_grid make_energy_grid(const band_data& bd, double E_width);
