/*
 * Pins down how farray stores and hands out its elements: column-major order with a lower bound
 * for each dimension, exceptions for bad indices and extents, slices that share the array's
 * memory, and iteration in storage order. Several arrays hold values built from their own indices,
 * so a wrong result shows which element was reached instead.
 */
#include "fileformats/farray.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

TEST(Farray, ColumnMajorWithLowerBounds) {
  // corner indices from 0, as the plane-wave element array of a grid cell
  farray<int, 3> a({2, 3, 2}, {1, 1, 0});
  for (int k = 0; k <= 1; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) a(i, j, k) = 100 * i + 10 * j + k;
  // Element (i, j, k) lies at offset (i - 1) + 2 (j - 1) + 6 k, so p[6] is (1, 1, 1) and (1, 2, 1)
  // is at 0 + 2 + 6 = 8.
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
  // A negative extent is refused at construction, with a different exception type than a bad
  // index.
  EXPECT_THROW((farray<double, 1>({-1})), std::length_error);
}

TEST(Farray, SliceOfTrailingIndicesIsTheContiguousBlockOfTheLeadingOnes) {
  // values that encode their own indices
  farray<int, 4> a({2, 3, 4, 2});
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 4; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 2; ++i) a(i, j, k, s) = 1000 * i + 100 * j + 10 * k + s;
  const auto m = a.slice(3, 2);  // (2, 3) at k = 3, s = 2
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(m(2, 3), 2332);
  EXPECT_EQ(m.data(), a.ptr(1, 1, 3, 2));
  int sum = 0;
  for (int v : m) sum += v;
  // Each i occurs with three j, each j with two i, and k = 3, s = 2 adds 32 to each of the six
  // elements.
  EXPECT_EQ(sum, (1000 + 2000) * 3 + (100 + 200 + 300) * 2 + 6 * 32);
  const auto col = a.slice(2, 4, 1);  // one column
  EXPECT_EQ(col.extent(0), 2);
  EXPECT_EQ(col(1), 1241);
  // The slice is a view, so a write through it, even through a const one, lands in the array.
  m(1, 1) = -1;
  EXPECT_EQ(a(1, 1, 3, 2), -1);

  // an empty leading extent gives an empty slice, without an index failure
  farray<double, 3> e({0, 5, 2});
  EXPECT_TRUE(e.slice(4, 2).empty());
  EXPECT_EQ(e.slice(4, 2).begin(), e.slice(4, 2).end());
}

TEST(Farray, RangeForVisitsEveryElementInStorageOrder) {
  farray<int, 2> a({2, 2});
  int n = 0;
  for (int& v : a) v = ++n;
  EXPECT_EQ(a(1, 2), 3);
  const farray<int, 2>& c = a;
  EXPECT_EQ(*(c.end() - 1), 4);
}

#ifdef FARRAY_CHECK
TEST(Farray, BoundsMessageNamesTheArray) {
  farray<double, 3> VU({2, 2, 8});
  VU.named("VU");
  // Without a name the array is reported as farray and its slice as array, while a slice of VU
  // keeps the name VU.
  farray<double, 2> plain({2, 2});
  const struct {
    std::function<void()> access;
    const char* message;
  } cases[] = {
      {[&] { VU(1, 1, 9); }, "VU: index 9 outside 1..8 in dimension 3"},
      {[&] { VU.slice(0); }, "VU: slice index 0 outside 1..8 in dimension 3"},
      {[&] { VU.slice(8)(3, 1); }, "VU: index 3 outside 1..2 in dimension 1"},
      {[&] { plain(1, 0); }, "farray: index 0 outside 1..2 in dimension 2"},
      {[&] { plain.slice(2)(5); }, "array: index 5 outside 1..2 in dimension 1"},
  };
  for (const auto& c : cases) {
    try {
      c.access();
      ADD_FAILURE() << "no failure: " << c.message;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}
#endif
