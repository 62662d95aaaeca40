// Whether three lattice vectors span a cell. They span none when
// |det| <= 1e-10 * |a1| |a2| |a3|: measured against the lengths, so that
// vectors which are dependent but rounded apart (0.1 0.2 0.3 / 0.4 0.5 0.6 /
// 0.7 0.8 0.9, det 1.7e-17) count as spanning none, whatever the unit.
#pragma once

#include <string>

#include "fileformats/farray.hpp"

struct cell_measure {
  double volume = 0;             // |det|, in the cube of the vectors' unit
  double length[3] = {0, 0, 0};  // |a1|, |a2|, |a3|
  bool flat = true;              // no volume by the rule above
};

// L: 3 x 3 from index 1, column j = vector j, finite components. Vectors
// whose volume or lengths overflow or underflow a double (1e300, 1e-200) are
// judged all the same; only the volume and lengths reported may then be
// infinite or zero.
cell_measure measure_cell(const farray<double, 2>& L);

// "cell volume V<volume_unit>, lengths a, b, c<length_unit>" for a message,
// six significant digits each.
std::string cell_text(const cell_measure& m, const std::string& volume_unit, const std::string& length_unit);
