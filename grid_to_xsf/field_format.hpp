// Fixed-width numeric fields of the XSF file, formatted without streams or
// locale: the exact binary value is rounded to the field's decimals, ties to
// even, and a value that does not fit fills the field with asterisks (the
// data values, which must stay readable, never do: put_data_field).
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

// A data value of the grid in 12 columns at out[0..11]; 8 million of them go
// through here for a 200^3 grid. The value is an F12.6 field where that
// leaves a blank before it (a value that rounds to more than -1000 and less
// than 10000; NaN and the infinities), so that the values of a line stay
// apart; any other value is written by put_exponent_12.
//   put_data_field(-0.5)  -> "   -0.500000"
//   put_data_field(2e5)   -> "  2.00000E05"
//   put_data_field(-2e4)  -> " -2.00000E04"
void put_data_field(char* out, double x);

// x in 12 columns behind at least one blank: sign, d.ddddd, E and the
// exponent in at least two digits with its sign only when negative, a form
// every XSF reader takes. Six significant digits, five when a negative value
// has a three-digit exponent:
//   put_exponent_12(1e100)  -> " 1.00000E100"
//   put_exponent_12(-1e100) -> " -1.0000E100"
void put_exponent_12(char* out, double x);
