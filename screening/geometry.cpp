#include "screening/geometry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "keyword_input/atom_config.hpp"
#include "screening/gauss_jordan.hpp"

void read_symmetry_operations(const std::string& file, geometry& geo) {
  text_input in(file);
  in.read(geo.nsymm);
  if (geo.nsymm > max_symm)
    in.fail_here(std::to_string(geo.nsymm) + " symmetry operations announced; at most " +
                 std::to_string(max_symm) + " are supported");
  // Every full-grid point of OUT.overlap_uk.2 takes its bands through one of
  // these operations (the identity at least).
  if (geo.nsymm < 1)
    in.fail_here(geo.nsymm, " symmetry operations announced; at least 1 is needed (the identity), since every "
                 "full-grid point of OUT.overlap_uk.2 names the operation that gives its bands");
  for (int i = 1; i <= geo.nsymm; ++i) {
    in.read();
    for (int j = 1; j <= 3; ++j) in.read(geo.SMATR(1, j, i), geo.SMATR(2, j, i), geo.SMATR(3, j, i));
    double t1 = 0, t2 = 0, t3 = 0;
    in.read(t1, t2, t3);
  }
}

void read_lattice(const std::string& file, geometry& geo) {
  geo.lattice_file = file;
  text_input in(file);
  geo.AL.fill(0.0);
  if (!read_lattice_by_keyword(in, geo.AL))
    fail(quoted(file), ": no line holds the keyword LATTICE, so the lattice vectors cannot be read");
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) geo.AL(i, j) /= bohr_angstrom;
  const auto& AL = geo.AL;
  geo.vol = std::abs((AL(2, 2) * AL(3, 3) - AL(3, 2) * AL(2, 3)) * AL(1, 1) +
                     (AL(3, 2) * AL(1, 3) - AL(3, 3) * AL(1, 2)) * AL(2, 1) +
                     (AL(2, 3) * AL(1, 2) - AL(2, 2) * AL(1, 3)) * AL(3, 1));
  // Vectors that span no volume (all zero, or one in the plane of the other
  // two) have no reciprocal lattice; the inversion would stop at its
  // singular-matrix prompt. Measured against the product of the lengths, so
  // that rounding of dependent vectors counts as no volume.
  double length[3], lengths = 1;
  for (int j = 1; j <= 3; ++j) {
    length[j - 1] = std::hypot(AL(1, j), AL(2, j), AL(3, j));
    lengths *= length[j - 1];
  }
  // Vectors beyond some 1e100 Bohr overflow the volume (and a NaN in a
  // vector spoils it): not a flat cell but one the arithmetic cannot hold.
  if (!std::isfinite(geo.vol) || !std::isfinite(lengths))
    fail(quoted(file), ": the lattice vectors after the LATTICE line (lengths ", real_text(length[0] * bohr_angstrom),
         ", ", real_text(length[1] * bohr_angstrom), ", ", real_text(length[2] * bohr_angstrom),
         " Angstrom) or their cell volume are not finite numbers in Bohr and Bohr^3");
  if (!(geo.vol > 1e-10 * lengths))
    fail(quoted(file), ": the lattice vectors after the LATTICE line span no volume (cell volume ",
         real_text(geo.vol), " Bohr^3); they must be three independent vectors");
  get_ALI(geo.AL, geo.ALI);
}

void make_SMATRC(geometry& geo) {
  for (int i = 1; i <= geo.nsymm; ++i) {
    double T[3][3];  // T = AL * S_i^T
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) s += geo.AL(a, c) * geo.SMATR(b, c, i);
        T[a - 1][b - 1] = s;
      }
    for (int a = 1; a <= 3; ++a)  // SMATRC = ALI * T^T
      for (int b = 1; b <= 3; ++b) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) s += geo.ALI(a, c) * T[b - 1][c - 1];
        geo.SMATRC(a, b, i) = s;
      }
  }
}

namespace {

// Integer range [lo, hi] that holds every integer within half-width hw of
// centre c, one more on each side for the rounding of the bounds (the
// sphere's own test decides); empty (lo > hi) when hw is not a number >= 0.
// The cap keeps the bounds integers: a row that long holds more than 5000
// vectors anyway.
std::array<int, 2> row_range(double c, double hw) {
  constexpr double cap = 1e6;
  if (!(hw >= 0) || !std::isfinite(c)) return {1, 0};
  const double lo = std::max(std::ceil(c - hw) - 1, -cap), hi = std::min(std::floor(c + hw) + 1, cap);
  if (lo > hi) return {1, 0};
  return {static_cast<int>(lo), static_cast<int>(hi)};
}

// 0.5 |G|^2 < Ecut keeps G; |G|^2 at most this (single-precision 1e-7) counts as G = 0.
constexpr double zero_G2 = 1.0000000116860974e-07;

// A number of vectors that the G list of Ecut holds at least, whatever the
// search: the cells b1, b2, b3 (with 2 pi) put at the lattice points inside
// the sphere of radius R = sqrt(2 Ecut) cover the sphere of radius R - D, D =
// |b1| + |b2| + |b3| the longest diagonal a cell can have, and the cells of the
// points counted as zero lie inside the sphere of radius sqrt(zero_G2) + D.
// The difference of the two volumes over the cell volume is a lower bound; 0
// when R is too small for it to say anything. It overflows to infinity for a
// sphere of any astronomical size (Ecut itself infinite).
double fewest_vectors_in_sphere(const farray<double, 2>& ALI, double Ecut) {
  constexpr double two_pi = 6.283185307179586, pi = 3.141592653589793;
  double D = 0;
  for (int j = 1; j <= 3; ++j) D += two_pi * std::hypot(ALI(1, j), ALI(2, j), ALI(3, j));
  const double det = ALI(1, 1) * (ALI(2, 2) * ALI(3, 3) - ALI(3, 2) * ALI(2, 3)) -
                     ALI(1, 2) * (ALI(2, 1) * ALI(3, 3) - ALI(3, 1) * ALI(2, 3)) +
                     ALI(1, 3) * (ALI(2, 1) * ALI(3, 2) - ALI(3, 1) * ALI(2, 2));
  const double cell = two_pi * two_pi * two_pi * std::abs(det);
  const double outer = std::sqrt(2.0 * std::max(Ecut, 0.0)) - D, inner = std::sqrt(zero_G2) + D;
  if (!(outer > inner) || !(cell > 0) || !std::isfinite(D)) return 0;
  return 4.0 / 3.0 * pi * (outer * outer * outer - inner * inner * inner) / cell;
}

// The stop of an EcutG whose list would pass max_numG vectors; every process
// meets it. The console line gives the internal cut-off Ecut; the detail
// names the value the user wrote, in its shortest form (100, 1.2, 1e+300).
[[noreturn]] void stop_too_many_vectors(const geometry& geo, double EcutG) {
  free_write({"numG.gt.5000,reduce EcutG", geo.Ecut});
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, EcutG).ptr;
  stop_run("EcutG = ", std::string_view(text, static_cast<std::size_t>(end - text)),
           " (RPA.input, line 4) gives more than ", max_numG,
           " local-field vectors, the most a run takes; reduce EcutG");
}

}  // namespace

G_sphere::G_sphere(const farray<double, 2>& ALI, double Ecut) : R2(2.0 * std::max(Ecut, 0.0)) {
  constexpr double two_pi = 6.283185307179586;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double d = 0;
      for (int c = 1; c <= 3; ++c) d += ALI(c, i + 1) * ALI(c, j + 1);
      M[i][j] = two_pi * two_pi * d;
    }
  // |m3| <= R sqrt((M^-1)(3,3)), (M^-1)(3,3) = det of the leading 2 x 2 block / det M.
  detA = M[0][0] * M[1][1] - M[0][1] * M[0][1];
  const double detM = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[1][2]) -
                      M[0][1] * (M[0][1] * M[2][2] - M[1][2] * M[0][2]) +
                      M[0][2] * (M[0][1] * M[1][2] - M[1][1] * M[0][2]);
  m3 = row_range(0.0, std::sqrt(R2 * detA / detM));
}

std::array<int, 2> G_sphere::m2_range(int m3v) const {
  // The ellipse of (m1, m2) at this m3: centre -A^-1 c, c = m3 (M13, M23).
  const double c1 = M[0][2] * m3v, c2 = M[1][2] * m3v;
  const double x1 = -(M[1][1] * c1 - M[0][1] * c2) / detA, x2 = -(M[0][0] * c2 - M[0][1] * c1) / detA;
  const double least = M[2][2] * m3v * m3v + (c1 * x1 + c2 * x2);
  return row_range(x2, std::sqrt((R2 - least) * M[0][0] / detA));
}

std::array<int, 2> G_sphere::m1_range(int m2v, int m3v) const {
  const double b = M[0][1] * m2v + M[0][2] * m3v;
  const double rest = M[1][1] * m2v * m2v + 2 * M[1][2] * m2v * m3v + M[2][2] * m3v * m3v;
  return row_range(-b / M[0][0], std::sqrt((R2 - rest + b * b / M[0][0]) / M[0][0]));
}

namespace {

// Visits the G list in its order (see make_G_list): take(G) for every vector,
// until take returns false. Sets geo.Ecut. False when the search passed its
// limit of candidates before the end of the sphere (below).
template <typename Take>
bool visit_G_list(geometry& geo, double EcutG, Take take) {
  const auto& ALI = geo.ALI;
  constexpr double two_pi = 6.283185307179586;
  constexpr double two_pi_sq = 19.739208802178716;  // 2 pi^2
  geo.Ecut = ((ALI(1, 1) * ALI(1, 1) + ALI(2, 1) * ALI(2, 1)) + ALI(3, 1) * ALI(3, 1)) * two_pi_sq * EcutG * EcutG;
  // Only the rows of (m1, m2, m3) that reach the sphere are visited, in the
  // order m3, m2, m1 ascending: the list is the one a loop over any box that
  // holds the sphere gives, at a cost of the order of the vectors it keeps.
  const G_sphere sphere(ALI, geo.Ecut);
  // A real cell reaches 5000 vectors, or the end of its sphere, within some
  // 10^5 candidates. The limit is passed by lattice vectors of wildly
  // different lengths (10^15 Angstrom beside 5), whose rows rounding leaves
  // empty by the million, and by an EcutG so large (some 10^7 |b1| and up, or
  // an Ecut that overflows) that the first row, cut to a million on each side
  // of 0, alone holds more candidates.
  constexpr long candidate_limit = 2000000;
  long candidates = 0;
  for (int m3 = sphere.m3[0]; m3 <= sphere.m3[1]; ++m3) {
    const std::array<int, 2> r2 = sphere.m2_range(m3);
    for (int m2 = r2[0]; m2 <= r2[1]; ++m2) {
      const std::array<int, 2> r1 = sphere.m1_range(m2, m3);
      candidates += 1 + std::max(0, r1[1] - r1[0] + 1);
      if (candidates > candidate_limit) return false;
      for (int m1 = r1[0]; m1 <= r1[1]; ++m1) {
        double G[3];
        for (int c = 1; c <= 3; ++c) G[c - 1] = (ALI(c, 1) * m1 + (ALI(c, 2) * m2 + ALI(c, 3) * m3)) * two_pi;
        const double G2 = (G[0] * G[0] + G[1] * G[1]) + G[2] * G[2];
        if (!(0.5 * G2 < geo.Ecut && G2 > zero_G2)) continue;
        if (!take(G)) return true;
      }
    }
  }
  return true;
}

// A search past its limit: an EcutG whose sphere surely holds more than 5000
// vectors stops as any such EcutG does (the lower bound of the vectors in the
// sphere tells it from the lattice); otherwise the lattice is at fault.
[[noreturn]] void stop_search(const geometry& geo, double EcutG) {
  if (fewest_vectors_in_sphere(geo.ALI, geo.Ecut) > max_numG) stop_too_many_vectors(geo, EcutG);
  fail(geo.lattice_file.empty() ? std::string("the lattice") : "the lattice of " + quoted(geo.lattice_file),
       " with EcutG = ", real_text(EcutG), " gives more than 2000000",
       " candidate local-field vectors before the G list is complete: lattice vectors of such different "
       "lengths leave the sphere beyond a search");
}

}  // namespace

void make_G_list(geometry& geo, double EcutG, int inode) {
  geo.numG = 0;
  const bool complete = visit_G_list(geo, EcutG, [&](const double (&G)[3]) {
    ++geo.numG;
    if (geo.numG > max_numG) stop_too_many_vectors(geo, EcutG);
    geo.AGX(geo.numG) = G[0];
    geo.AGY(geo.numG) = G[1];
    geo.AGZ(geo.numG) = G[2];
    return true;
  });
  if (!complete) stop_search(geo, EcutG);
  if (inode == 1) free_write({"num of G for local field (not zero)", geo.numG});
}

int count_G_list(geometry& geo, double EcutG) {
  int n = 0;
  const bool complete = visit_G_list(geo, EcutG, [&n](const double (&)[3]) { return ++n <= max_numG; });
  return complete ? n : max_numG + 1;
}

void read_crystal(const std::string& FILE_SYMM, const std::string& FILE_XATOM, geometry& geo) {
  geo.SMATR.named("SMATR");
  geo.SMATRC.named("SMATRC");
  geo.AGX.named("AGX");
  geo.AGY.named("AGY");
  geo.AGZ.named("AGZ");
  read_symmetry_operations(FILE_SYMM, geo);
  read_lattice(FILE_XATOM, geo);
  make_SMATRC(geo);
}

void geometry_phase(const std::string& FILE_SYMM, const std::string& FILE_XATOM, double EcutG, int inode,
                    geometry& geo) {
  read_crystal(FILE_SYMM, FILE_XATOM, geo);
  make_G_list(geo, EcutG, inode);
}
