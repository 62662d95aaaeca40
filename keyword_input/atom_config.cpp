#include "keyword_input/atom_config.hpp"

#include <algorithm>
#include <vector>

#include "keyword_input/keyword_file.hpp"

bool read_lattice_by_keyword(text_input& file, farray<double, 2>& AL) {
  if (!scan_key_words(file, "LATTICE", 7)) return false;
  if (AL.extent(0) != 3 || AL.extent(1) != 3 || AL.lbound(0) != 1 || AL.lbound(1) != 1) AL.resize({3, 3});
  for (int j = 1; j <= 3; ++j) file.read(AL(1, j), AL(2, j), AL(3, j));
  return true;
}

atom_config read_atom_config_by_position(text_input& file) {
  atom_config c;
  file.read(c.natom);
  file.read();
  for (int j = 1; j <= 3; ++j) file.read(c.LATTICE_ANG(1, j), c.LATTICE_ANG(2, j), c.LATTICE_ANG(3, j));
  file.read();
  // Atoms are collected as they are read, so that a count larger than the
  // file holds ends at the file's end instead of sizing an array by it.
  std::vector<int> z_read;
  std::vector<double> frac;
  for (int i = 1; i <= c.natom; ++i) {
    int z = 0;
    double f1 = 0, f2 = 0, f3 = 0;
    file.read(z, f1, f2, f3);
    z_read.push_back(z);
    frac.insert(frac.end(), {f1, f2, f3});
  }
  const long n = c.natom > 0 ? c.natom : 0;
  c.ATOMIC_NUMBER.named("ATOMIC_NUMBER").resize({n});
  std::copy(z_read.begin(), z_read.end(), c.ATOMIC_NUMBER.data());
  c.ATOMIC_POSITION_FRAC.named("ATOMIC_POSITION_FRAC").resize({3, n});
  std::copy(frac.begin(), frac.end(), c.ATOMIC_POSITION_FRAC.data());
  return c;
}
