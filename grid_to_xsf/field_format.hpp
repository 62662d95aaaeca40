// Fixed-width numeric fields of the XSF file, formatted without streams or
// locale: the exact binary value is rounded to the field's decimals, ties to
// even, and a value that does not fit fills the field with asterisks. These
// are the Fortran fields; the XSF file writes its reals in the readable forms
// below, without asterisks or an exponent that lacks its letter.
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

// Fields a viewer reads: where the Fortran field leaves a blank before the
// value (so that it cannot run into the field before it) and has an exponent
// letter, the field exactly as above; otherwise the value in put_exponent's
// form in the same width, to `digits` significant digits (d for the exponent
// field, as many as it shows). NaN and the infinities as above.
//   readable_fixed_field(1e9, 18, 10, 10)         -> "    1.000000000E09"
//   readable_fixed_field(-1234567.5, 18, 10, 10)  -> "   -1.234567500E06"
//   readable_exponent_field(1e300, 13, 5)         -> "   1.0000E300"  (E13.5 drops its E there)
//   readable_exponent_field(-1e-300, 13, 5)       -> " -1.0000E-300"
std::string readable_fixed_field(double x, int w, int d, int digits);
std::string readable_exponent_field(double x, int w, int d);

// A data value of the grid in 12 columns at out[0..11]; 8 million of them go
// through here for a 200^3 grid. The value is an F12.6 field where that
// leaves a blank before it (a value that rounds to more than -1000 and less
// than 10000; NaN and the infinities), so that the values of a line stay
// apart; any other value is written by put_exponent in 12 columns to six
// significant digits: readable_fixed_field(x, 12, 6, 6), faster.
//   put_data_field(-0.5)  -> "   -0.500000"
//   put_data_field(2e5)   -> "  2.00000E05"
//   put_data_field(-2e4)  -> " -2.00000E04"
void put_data_field(char* out, double x);

// A finite x right-justified in w columns at out[0..w-1] behind at least one
// blank: sign, d.ddd, E and the exponent in at least two digits with its sign
// only when negative, a form every XSF reader and a plain float() take. It
// has `digits` significant digits, or fewer, one by one, until it leaves the
// blank (asterisks if not even one digit does):
//   put_exponent(out, 12, 6, 1e100)  -> " 1.00000E100"
//   put_exponent(out, 12, 6, -1e100) -> " -1.0000E100"
//   put_exponent(out, 12, 6, 2e-7)   -> " 2.00000E-07"
void put_exponent(char* out, int w, int digits, double x);
