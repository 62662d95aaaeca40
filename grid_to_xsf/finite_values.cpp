#include "grid_to_xsf/finite_values.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

std::size_t first_non_finite(std::span<const double> v) {
  // A double is not finite when its 11 exponent bits are all set; then
  // adding one unit of the lowest exponent bit to them carries into bit 63.
  // Blocks of integer operations without a branch let the compiler use the
  // vector unit; only a block that holds such a value is searched.
  constexpr std::uint64_t exponent_bits = 0x7ff0000000000000;
  constexpr std::uint64_t exponent_one = 0x0010000000000000;
  constexpr std::size_t block = 512;
  const std::size_t n = v.size();
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t len = n - start < block ? n - start : block;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < len; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, &v[start + i], sizeof bits);
      carry |= (bits & exponent_bits) + exponent_one;
    }
    if (carry >> 63)
      for (std::size_t i = start; i < start + len; ++i)
        if (!std::isfinite(v[i])) return i;
  }
  return n;
}

std::string non_finite_text(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-Infinity" : "Infinity";
}
