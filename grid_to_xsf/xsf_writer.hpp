// The XSF file: a periodic crystal (primitive vectors and atoms, Angstrom) and
// one 3-D data grid whose values repeat the first point of each axis after its
// last (periodic closure).
//
//    CRYSTAL
//    PRIMVEC
//   3 lines      lattice vector j of the atom configuration file     3F18.10 (readable_fixed_field)
//    PRIMCOORD
//   natom, 1                                                          free-format integers
//   per atom     1X, atomic number I3, Cartesian position             3F18.10 (readable_fixed_field)
//   BEGIN_BLOCK_DATAGRID_3D, XSF_FILE, " BEGIN_DATAGRID_3D_XSF_FILE"  A28 each
//   ngrid1+1, ngrid2+1, ngrid3+1                                      I5,2X,I5,2X,I5
//   origin 0 0 0, then spanning vector j = AL(:, j) of the grid file  3(1X,E13.5,1X), last blank dropped
//                                                                     (readable_exponent_field)
//   an empty line
//   the values, k1 fastest, k3 slowest, six per line                  12 columns each (put_data_field)
//   END_DATAGRID_3D, END_BLOCK_DATAGRID_3D                            A28 each
//
// Value order: for k3 = 1..ngrid3+1, k2 = 1..ngrid2+1, k1 = 1..ngrid1+1 the
// point VR(mod(k1-1, ngrid1)+1, mod(k2-1, ngrid2)+1, mod(k3-1, ngrid3)+1); the
// lines of six run on without regard to where an index wraps.
#pragma once

#include <string>

#include "fileformats/farray.hpp"
#include "grid_to_xsf/crystal_structure.hpp"
#include "grid_to_xsf/grid_file.hpp"

// FILENAME left-adjusted, trailing blanks removed, then ".xsf".
std::string xsf_file_name(const std::string& FILENAME);

// Writes the crystal and the grid as the file at path, which replaces an
// earlier file of that name only once complete. A failure to create or write
// it is a failure naming the file, and the earlier file stays as it was.
void write_xsf(const std::string& path, const crystal_structure& crystal, const farray<double, 2>& AL,
               const grid_values& VR);
