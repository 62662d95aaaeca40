// The atom configuration file:
//   line 1      atom count (first item)
//   line 2      heading that contains LATTICE
//   lines 3-5   lattice vectors 1, 2, 3 in Angstrom (x y z)
//   line 6      heading
//   then        one line per atom: atomic number, three fractional coordinates
#pragma once

#include "fileformats/farray.hpp"
#include "fileformats/free_read.hpp"

// Lattice block found by the keyword LATTICE: the three lines after the first
// line that holds it fill columns 1..3 of AL (Angstrom). Returns false, with
// AL untouched and nothing read, when no line holds the keyword. An AL that
// is not 3 x 3 from index 1 is made so before it is filled.
bool read_lattice_by_keyword(text_input& file, farray<double, 2>& AL);

struct atom_config {
  int natom = 0;
  farray<double, 2> LATTICE_ANG{{3, 3}};
  farray<int, 1> ATOMIC_NUMBER;            // (natom)
  farray<double, 2> ATOMIC_POSITION_FRAC;  // (3, natom)
};

// The whole file read by line position.
atom_config read_atom_config_by_position(text_input& file);
