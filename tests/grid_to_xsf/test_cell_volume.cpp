/*
 * Checks where measure_cell draws the line between a flat lattice and a usable one, and how
 * cell_text words the volume and lengths. Both tests build their input with lattice(), so its
 * storage order decides which cell is measured.
 */
#include "grid_to_xsf/cell_volume.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

// Column j of L is vector j, so component 3 of vector 2 comes from element 3 * 1 + 3 - 1 = 5.
farray<double, 2> lattice(const std::array<double, 9>& vectors) {
  farray<double, 2> L({3, 3});
  for (int j = 1; j <= 3; ++j)
    for (int c = 1; c <= 3; ++c) L(c, j) = vectors[static_cast<std::size_t>(3 * (j - 1) + c - 1)];
  return L;
}

}  // namespace

// No volume means |det| <= 1e-10 |a1| |a2| |a3|, at any scale: a plain
// determinant would call a cell of 1e-200 flat (it underflows) and one of
// 1e300 infinite.
TEST(cell_volume, FlatWhenTheVolumeIsNothingAgainstTheLengths) {
  const struct {
    const char* what;
    std::array<double, 9> vectors;
    bool flat;
  } cases[] = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"one zero vector", {2, 0, 0, 0, 3, 0, 0, 0, 0}, true},
      {"dependent, rounded to det 1.7e-17", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, true},
      {"volume 0.7e-10 of the lengths", {1, 0, 0, 0, 1, 0, 1, 1, 1e-10}, true},
      {"volume 1.4e-10 of the lengths", {1, 0, 0, 0, 1, 0, 1, 1, 2e-10}, false},
      {"skewed cell", {0, 2.7, 2.7, 2.7, 0, 2.7, 2.7, 2.7, 0}, false},
      {"cube of 1e-200", {1e-200, 0, 0, 0, 1e-200, 0, 0, 0, 1e-200}, false},
      {"cube of 1e300", {1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300}, false},
      {"1e300 and 1.7e308 with tiny components", {1e300, 0, -1e-300, 0, 1e99, 5.4, 1e-100, 1e-100, -1.7e308}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(measure_cell(lattice(c.vectors)).flat, c.flat) << c.what;
}

TEST(cell_volume, VolumeAndLengthsForTheMessage) {
  // The determinant is -2 * (3 * -4) = 24, and small integers along the axes keep it and the
  // lengths exact.
  const cell_measure m = measure_cell(lattice({0, 2, 0, 3, 0, 0, 0, 0, -4}));
  EXPECT_EQ(m.volume, 24);
  EXPECT_EQ(m.length[0], 2);
  EXPECT_EQ(m.length[1], 3);
  EXPECT_EQ(m.length[2], 4);
  // The first and third vectors sum to twice the second, so this volume is pure rounding residue;
  // reordering the arithmetic in measure_cell can change the text.
  EXPECT_EQ(cell_text(measure_cell(lattice({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9})), " A^3", " A"),
            "cell volume 1.73472e-17 A^3, lengths 0.374166, 0.877496, 1.39284 A");
}
