// Fixed-width numeric fields of the XSF file, formatted without streams or
// locale: the exact binary value is rounded to the field's decimals, ties to
// even, and a value that does not fit fills the field with asterisks.
//
//   Fw.d   fixed point, d decimals, at least one digit before the point
//          (dropped only when the field is one column short for it)
//            fixed_field(-0.5, 12, 6)     -> "   -0.500000"
//            fixed_field(0.0078125, 12, 6)-> "    0.007812"   (tie to even)
//            fixed_field(100000, 12, 6)   -> "************"
//   Ew.d   0.ddddd, then E and a signed two-digit exponent, or a sign and
//          three digits when the exponent needs them
//            exponent_field(1, 13, 5)     -> "  0.10000E+01"
//            exponent_field(1e100, 13, 5) -> "  0.10000+101"
//   Iw     integer, right-justified
//
// A negative value that rounds to zero keeps its minus sign ("   -0.000000"),
// and so does -0.0. NaN is written "NaN", infinities "Infinity"/"-Infinity"
// (or "Inf" when the field is narrower than that).
#pragma once

#include <string>

std::string fixed_field(double x, int w, int d);
std::string exponent_field(double x, int w, int d);
std::string integer_field(long v, int w);

// The 12 columns of an F12.6 field written at out[0..11]; the data values of
// the grid go through here, 8 million of them for a 200^3 grid.
void put_f12_6(char* out, double x);
