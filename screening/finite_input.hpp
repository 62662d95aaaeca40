// Reals of the binary inputs that are not finite numbers (NaN, the
// infinities): every value that feeds the result is checked as it is read,
// so that such a file is refused naming the value instead of spreading NaN
// through the sums.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>

// Index (from 0) of the first value that is not finite (for a complex value:
// either part), or v.size() when every value is.
inline std::size_t first_not_finite(std::span<const double> v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i])) return i;
  return v.size();
}
inline std::size_t first_not_finite(std::span<const std::complex<double>> v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i].real()) || !std::isfinite(v[i].imag())) return i;
  return v.size();
}
