// Values that are not finite numbers (NaN, the infinities), which no viewer
// takes: gridxsf refuses them before it writes anything.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// Index (from 0) of the first value of v that is not finite, or v.size()
// when all are: some 8 instructions a value, against some 230 for writing
// it to the XSF file.
std::size_t first_non_finite(std::span<const double> v);

// "NaN", "Infinity" or "-Infinity", for a message.
std::string non_finite_text(double x);
