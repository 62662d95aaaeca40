/*
 * Finds the first NaN or infinity in a run of doubles and words such a value for messages.
 */
#include "grid_to_xsf/finite_values.hpp"

#include <algorithm>
#include <cmath>

std::size_t first_non_finite(std::span<const double> v) {
  return static_cast<std::size_t>(std::find_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }) -
                                  v.begin());
}

std::string non_finite_text(double x) {
  // NaN goes first: it compares false with 0 and would come out as Infinity.
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-Infinity" : "Infinity";
}
