// The element table (data groups element_type and default_element): symbol,
// default cut-offs and mass of every element by atomic number.
#pragma once

#include <array>
#include <cstdint>

#include "fileformats/farray.hpp"

struct element_record {
  std::array<char, 2> symbol{};      // "H " for hydrogen: one-letter symbols end in a blank
  std::array<double, 2> ecutwfc{};   // default cut-offs: norm-conserving, ultrasoft
  double mass = 0;                   // single-precision mass widened to double
  std::int32_t atomic_number = 0;    // equal to the row
};

// Rows 1..108 by atomic number; all zero (symbols zero bytes) until the first
// initial_elements().
extern farray<element_record, 1> elements;

// Fills every row of elements from the constant tables; refilling gives the
// same contents.
void initial_elements();
