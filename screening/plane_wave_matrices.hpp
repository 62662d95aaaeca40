// Plane-wave matrix elements for the local-field vectors:
//
//   cdot(m, n, iG2) = vol * sum over pairs (i1, i2) of conj(ug(m, i1)) ug(n, i2)
//
// where the pairs are the plane waves of irreducible k-point ikpt whose
// vectors differ by G = (AGX, AGY, AGZ)(iG) (k+G_i2 = k+G_i1 + G within an L1
// distance of 1e-5 in single precision, the lowest i2 taken), and iG2 is the
// vector of the list equal to SMATRC0^T G (L1 distance 1e-4, the last match
// taken): the matrices are built at the irreducible point and filed under the
// rotated vector of the full-grid point.
//
// Vectors in 1/Bohr with 2 pi included; vol in Bohr^3 from the coefficient
// file's lattice.
#pragma once

#include <cstdint>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

// L1 tolerances: the single-precision values of 1e-5 and 1e-4.
inline constexpr double pair_tolerance = 9.999999747378752e-06;
inline constexpr double rotation_tolerance = 9.999999747378752e-05;

// Exact search for points within an L1 distance of a target: |x - tx| +
// |y - ty| + |z - tz| < tol, summed in that order. Selects exactly what a scan
// of the whole list in increasing (first_within) or decreasing (last_within)
// order selects. Points are binned in cells of 2^-10 per axis (a power of two,
// so the cell index of a point is the exact floor of its scaled coordinate);
// a query visits the cells that the box of half-width 2 tol around the target
// touches, and points too large for a cell index are always scanned.
class vector_lookup {
 public:
  vector_lookup(const double* x, const double* y, const double* z, int n, double tol);
  // 1-based position of the lowest (highest) point within tol, 0 when none.
  int first_within(double tx, double ty, double tz) const { return find(tx, ty, tz, true); }
  int last_within(double tx, double ty, double tz) const { return find(tx, ty, tz, false); }

 private:
  struct cell {
    std::int64_t k[3];
    int begin, end;  // range of members_
  };
  int find(double tx, double ty, double tz, bool first) const;
  bool within(int i, double tx, double ty, double tz) const;
  const cell* find_cell(std::int64_t a, std::int64_t b, std::int64_t c) const;

  std::vector<double> x_, y_, z_;
  double tol_;
  std::vector<int> members_;  // 0-based positions, grouped by cell, ascending in each
  std::vector<cell> cells_;
  std::vector<int> table_;  // open-addressing hash of cells_, -1 empty
  std::vector<int> far_;    // positions with a coordinate beyond the cell range
};

// Plane-wave list of one k-point: k+G of position i at gkx[i - 1], ...
struct plane_wave_list {
  std::vector<double> gkx, gky, gkz;
  int size() const { return static_cast<int>(gkx.size()); }
};

// Pairs of every local-field vector, in list order: vector iG (1-based) owns
// entries start[iG - 1] .. start[iG] - 1 of i1 and i2 (1-based positions).
struct pw_pairs {
  std::vector<long> start;
  std::vector<int> i1, i2;
};

// Pairs of the vectors 1..numG. A vector without any pair prints
// "zero num: iG_sh,num" with the vector number, 0, ngk, ikpt and the vector,
// and stops the run.
void find_pairs(const plane_wave_list& pw, int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                const farray<double, 1>& AGZ, int ikpt, pw_pairs& pairs);

// target[iG] (1-based, entry 0 unused) = the last list vector within 1e-4 of
// SMATRC0^T G(iG). A rotated vector outside the list prints "aGx,y,z" with its
// components and "iG_sh not found, something wrong, rotation", and stops.
void rotation_targets(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                      const farray<double, 1>& AGZ, const farray<double, 2>& SMATRC0, std::vector<int>& target);

// The matrices of the pairs filed under their targets; when several vectors
// share a target the last one's matrix stays, and slices that no vector
// reaches keep their contents. ug(m, i): band m on plane wave i; mx bands.
void pair_matrices(const pw_pairs& pairs, const farray<cplx, 2>& ug, double vol, int mx,
                   const std::vector<int>& target, farray<cplx, 3>& cdot);

// The whole computation on a plane-wave list and coefficients in memory.
void ug_momentG_core(const plane_wave_list& pw, const farray<cplx, 2>& ug, double vol, int mx, int numG,
                     const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                     farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0);

// From the files of the working directory: plane waves from OUT.GKK (both
// spins), coefficients from IN.WG (iislda = 1) or IN.WG_2 (any other value).
// nkpt, islda, hdr_reserved are set from the vector file's header and then
// from the coefficient file's, mx from the coefficient file's (which must
// equal mx on entry). cdot is (mx, mx, >= numG). inode is not used.
//
// The plane-wave lists and coefficients of the last few (file, k-point) pairs
// are kept for the process, with the per-G matrices formed from them for the
// G list of the call: another full-grid point of the same irreducible k-point
// and spin (another operation) then only re-indexes them, without reading or
// summing again. A file whose size, time stamp or identity changed is read
// again; matrices larger than 128 MB are formed straight into cdot, not kept.
//
// Refused (run_failure): ikpt outside 1..nkpt of either file, a coefficient
// file whose mx differs from mx on entry, files whose block tables give the
// k-point different plane waves, arrays too small for mx and numG.
void ug_momentG(int& nkpt, int& islda, int& hdr_reserved, int& mx, int inode, int numG,
                const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0, int iislda);

// The translation of a full-grid point's operation {R|t}: its states are
// psi'(r) = psi(R^-1 (r - t)), so the coefficient on plane wave R(k+G) is
// c(G) exp(-i R(k+G).t) and the plane-wave matrix at local-field vector Q,
// filed under Q by ug_momentG, gains the factor exp(-i Q.t). G(1..3, iG): the
// vectors (1/Bohr, 2 pi included); t: Cartesian, Bohr. t = 0 changes nothing.
void translation_phase(const farray<double, 2>& G, const double* t, int numG, farray<cplx, 3>& cdot);

// Drops the kept plane-wave lists and coefficients.
void ug_momentG_forget_files();
