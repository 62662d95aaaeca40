#include "grid_to_xsf/cell_volume.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

cell_measure measure_cell(const farray<double, 2>& L) {
  // Each vector is scaled by a power of two, exactly, so that its largest
  // component lies in [1, 2): the determinant and the lengths of the scaled
  // vectors can neither overflow nor underflow, and their ratio is that of
  // the vectors themselves.
  double a[3][3];  // a[j][c]: component c of scaled vector j
  double scaled_length[3];
  int exponent_sum = 0;
  cell_measure m;
  for (int j = 0; j < 3; ++j) {
    double largest = 0;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(L(c + 1, j + 1)));
    const int e = largest > 0 ? std::ilogb(largest) : 0;
    for (int c = 0; c < 3; ++c) a[j][c] = std::ldexp(L(c + 1, j + 1), -e);
    scaled_length[j] = std::hypot(a[j][0], a[j][1], a[j][2]);
    m.length[j] = std::ldexp(scaled_length[j], e);
    exponent_sum += e;
  }
  const double det = std::fabs((a[1][1] * a[2][2] - a[1][2] * a[2][1]) * a[0][0] +
                               (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * a[0][1] +
                               (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * a[0][2]);
  m.volume = std::ldexp(det, exponent_sum);
  m.flat = !(det > 1e-10 * scaled_length[0] * scaled_length[1] * scaled_length[2]);
  return m;
}

std::string cell_text(const cell_measure& m, const std::string& volume_unit, const std::string& length_unit) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "cell volume %.6g%s, lengths %.6g, %.6g, %.6g%s", m.volume, volume_unit.c_str(),
                m.length[0], m.length[1], m.length[2], length_unit.c_str());
  return buf;
}
