// Checks of counts read from a file against the file's size, made before the
// counts size any array.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "fileformats/record_file.hpp"

// Product of counts in floating point: no overflow, exact far beyond any file size.
inline double count_product(std::initializer_list<double> factors) {
  double p = 1;
  for (double f : factors) p *= f;
  return p;
}

// Refuses (naming the file and the record) unless `bytes` more bytes are left
// in the file; `what` says which counts asked for them.
void require_bytes(const record_reader& in, double bytes, const std::string& what);

// Refuses a negative count read from the file.
void require_nonnegative(const record_reader& in, const std::string& name, long value);
