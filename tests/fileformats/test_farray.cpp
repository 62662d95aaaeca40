#include "fileformats/farray.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Farray, ColumnMajorWithLowerBounds) {
  // corner indices from 0, as the plane-wave element array of a grid cell
  farray<int, 3> a({2, 3, 2}, {1, 1, 0});
  for (int k = 0; k <= 1; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) a(i, j, k) = 100 * i + 10 * j + k;
  const int* p = a.data();
  // the first index runs fastest
  EXPECT_EQ(p[0], 110);
  EXPECT_EQ(p[1], 210);
  EXPECT_EQ(p[2], 120);
  EXPECT_EQ(p[6], 111);
  EXPECT_EQ(a.ptr(1, 2, 1) - p, 8);  // leading element of a column
  EXPECT_EQ(a.lbound(2), 0);
  EXPECT_EQ(a.ubound(2), 1);
}

TEST(Farray, IndexOutsideTheBoundsIsRefused) {
  farray<double, 2> a({3, 3});
  EXPECT_THROW(a(0, 1), std::out_of_range);
  EXPECT_THROW(a(1, 4), std::out_of_range);
  EXPECT_THROW((farray<double, 1>({-1})), std::length_error);
}
