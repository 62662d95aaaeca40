// The crystal of the XSF file: REPORT of the ground-state run names the atom
// configuration file by its IN.ATOM key; that file gives the lattice and the
// atoms, whose fractional positions are turned into Cartesian ones.
#pragma once

#include <string>

#include "fileformats/farray.hpp"
#include "keyword_input/atom_config.hpp"

struct crystal_structure {
  atom_config atoms;                            // LATTICE_ANG in Angstrom, column j = vector j
  farray<double, 2> ATOMIC_POSITION_CART_ANG;  // (3, natom), Angstrom
};

// Reads REPORT and the atom configuration file from the working directory.
// A missing REPORT, a REPORT without an IN.ATOM line and a missing atom
// configuration file each print their console line and stop the run. An atom
// count below 1, lattice vectors that span no volume (measure_cell), an
// atomic number outside 1 to 118, and a lattice component or an atom position
// (fractional, or Cartesian after the product with the lattice) that is not a
// finite number, are failures naming the atom configuration file.
crystal_structure read_crystal_structure();

// Cartesian position c of atom i: sum over j = 1, 2, 3 of frac(j, i) * LATTICE_ANG(c, j), in that order.
farray<double, 2> cartesian_positions(const atom_config& atoms);
