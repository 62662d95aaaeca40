#include "screening/run_parameters.hpp"

#include <cmath>
#include <limits>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/text_field.hpp"

namespace {

// A file name of RPA.input takes at most 50 characters; trailing blanks are
// no part of the name. A longer name is refused rather than cut: the cut name
// may be that of another file, which the run would then read without a word.
std::string file_name_field(const text_input& in, const char* what, const std::string& s) {
  std::string name = trim_right(s);
  if (name.size() > max_file_name)
    in.fail_here("the ", what, " file name '", name, "' has ", name.size(), " characters; a file name in ",
                 in.name(), " takes at most ", max_file_name, " (a shorter path, or a link with a shorter name)");
  return name;
}

// The polarisation components are kept at single precision. The volatile
// store keeps the rounding: GCC 12's SLP vectoriser drops the float round
// trip of this loop at -O2.
double single(double x) {
  volatile float f = static_cast<float>(x);
  return f;
}

// sqrt(sum |c|^2) of a polarisation vector, a1 b1 a2 b2 a3 b3. Each value is
// a finite single-precision number (at most 3.4e38 in magnitude), so in
// double precision the sum of the squares stays below 7e77 and cannot
// overflow (in single precision 3e38 squared would); a nonzero value squares
// to at least 1e-90, far from underflow.
double polarisation_norm(const double (&a)[6]) {
  double sum = 0;
  for (const double x : a) sum += x * x;
  return std::sqrt(sum);
}

// How far from 1 the norm of a vector taken as it stands may lie. A unit
// vector written with 8 or more significant digits is off by at most 5e-8
// relative in each component, and the rounding to single precision adds at
// most 2^-24 (6e-8): its norm lies within 1.1e-7 of 1. 2^-23 (1.19e-7) takes
// every such vector as it stands (1 0 0 0 0 0, 0.70710678 for 1/sqrt 2, 0.6
// and 0.8), while a vector written with fewer digits (0.707107, 3.5e-7 off)
// or of any other length is normalised.
constexpr double unit_length_tolerance = 1.1920928955078125e-07;  // 2^-23

// A value of lines 2, 4 and 7-9 that is not a finite number gives no result:
// NaN fails every occupation test and the margin's floor, so every constant
// would come out as 1 without a word.
void require_finite(const text_input& in, const char* name, double v) {
  if (!std::isfinite(v)) in.fail_here(name, " = ", real_text(v), " is not a finite number");
}

}  // namespace

run_parameters read_rpa_input(const std::string& path) {
  if (!opens_for_reading(path)) {
    free_write({"The RPA.input file not found, stop"});
    stop_run();
  }
  text_input in(path);
  run_parameters p;
  in.read(p.iflag_moment);
  if (p.iflag_moment != 0 && p.iflag_moment != 1)
    in.fail_here("iflag_moment = " + std::to_string(p.iflag_moment) +
                 "; expected 0 (compute the momentum matrices) or 1 (read the OUT.momentK files)");
  in.read(p.E_width, p.E_fermi);
  require_finite(in, "E_width", p.E_width);
  require_finite(in, "E_fermi", p.E_fermi);
  in.read(p.n_sub1, p.n_sub2, p.n_sub3);
  // A count below 1 (or one a slash left unread) gives a cell no sub-point.
  if (p.n_sub1 < 1 || p.n_sub2 < 1 || p.n_sub3 < 1)
    in.fail_here("sub-point counts n_sub1, n_sub2, n_sub3 = ", p.n_sub1, ", ", p.n_sub2, ", ", p.n_sub3,
                 ": each must be at least 1");
  in.read(p.E_margin, p.EcutG);
  require_finite(in, "E_margin", p.E_margin);
  require_finite(in, "EcutG", p.EcutG);
  if (p.EcutG < 0)
    in.fail_here("EcutG = ", real_text(p.EcutG),
                 " is negative; it is the radius of the local-field sphere in units of |b1| (0: no local fields)");
  double unused = 0;
  in.read(unused);
  std::string symm, xatom;
  in.read(symm, xatom);
  p.FILE_SYMM = file_name_field(in, "symmetry-operation", symm);
  p.FILE_XATOM = file_name_field(in, "atom configuration", xatom);
  p.E_margin = std::max(p.E_margin, E_margin_floor);
  for (auto& v : p.polar) {
    const long iv = &v - p.polar.data() + 1;
    double a[6] = {};
    in.read(a[0], a[1], a[2], a[3], a[4], a[5]);
    for (int k = 0; k < 6; ++k) {
      const double read = a[k];
      a[k] = single(read);  // beyond 3.4e38 it becomes an infinity here
      if (!std::isfinite(a[k]))
        in.fail_here("value ", k + 1, " of polarisation vector ", iv, " = ", real_text(read),
                     " is not a finite single-precision number");
    }
    const double norm = polarisation_norm(a);
    if (norm == 0)
      in.fail_here("polarisation vector ", iv, " is zero (in single precision); it gives the direction of "
                   "epsilon_dir", iv, ", so at least one of its six values must be nonzero");
    // The head along a vector is quadratic in it: only its direction may
    // count. A vector of unit length to the rounding of its components is
    // taken as written, so that unit vectors give the digits they always gave.
    const bool unit = std::abs(norm - 1) <= unit_length_tolerance;
    for (int c = 0; c < 3; ++c)
      v[c] = unit ? cplx(a[2 * c], a[2 * c + 1]) : cplx(a[2 * c] / norm, a[2 * c + 1] / norm);
  }
  return p;
}

energy_grid make_energy_grid(const band_data& bd, double E_width) {
  const auto [Emin0, Emax0] = band_energy_range(bd);
  energy_grid g;
  g.Emax = ((4.0 - Emin0) + Emax0) + 4.0 * E_width;
  g.Emin = -4.0 - 4.0 * E_width;
  g.dE = (g.Emax - g.Emin) * 2.0 / 4000.0;
  const double q = (E_width + E_width) / g.dE;
  // Truncated toward zero; a quotient outside the integer range (a zero dE)
  // is clamped instead of converted undefined.
  if (std::isnan(q))
    g.nb = 0;
  else if (q >= 2147483647.0)
    g.nb = std::numeric_limits<int>::max();
  else if (q <= -2147483648.0)
    g.nb = std::numeric_limits<int>::min();
  else
    g.nb = static_cast<int>(q);
  return g;
}
