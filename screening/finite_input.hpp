// Reals of the binary inputs that are not finite numbers (NaN, the
// infinities): every value that feeds the result is checked as it is read,
// so that such a file is refused naming the value instead of spreading NaN
// through the sums.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>

// Whether n doubles are all finite: x * 0 is zero for a finite x and NaN for
// an infinity or NaN, so the sums stay zero exactly when all are finite. Four
// independent sums and no branch: some 1 ns a value, for the overlaps of a
// whole k-grid.
inline bool all_finite(const double* v, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += v[i] * 0.0;
    s1 += v[i + 1] * 0.0;
    s2 += v[i + 2] * 0.0;
    s3 += v[i + 3] * 0.0;
  }
  for (; i < n; ++i) s0 += v[i] * 0.0;
  return (s0 + s1) + (s2 + s3) == 0.0;
}

// Index (from 0) of the first value that is not finite (for a complex value:
// either part), or v.size() when every value is.
inline std::size_t first_not_finite(std::span<const double> v) {
  if (all_finite(v.data(), v.size())) return v.size();
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i])) return i;
  return v.size();
}
inline std::size_t first_not_finite(std::span<const std::complex<double>> v) {
  // A complex value is two doubles, the real part first.
  if (all_finite(reinterpret_cast<const double*>(v.data()), 2 * v.size())) return v.size();
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i].real()) || !std::isfinite(v[i].imag())) return i;
  return v.size();
}
