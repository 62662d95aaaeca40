// Exact tolerance search over lists of vectors, and its two uses in the
// plane-wave matrices: the pairs of plane waves that differ by a local-field
// vector, and where a turned local-field vector lies in the list.
//
// Vectors in 1/Bohr with 2 pi included.
#pragma once

#include <cstdint>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/farray.hpp"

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

// Pairs of the vectors 1..numG: for each plane wave i1 the lowest i2 with
// k+G_i2 within pair_tolerance of k+G_i1 + G. A vector without any pair
// prints "zero num: iG_sh,num" with the vector number, 0, ngk, ikpt and the
// vector, and stops the run.
void find_pairs(const plane_wave_list& pw, int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                const farray<double, 1>& AGZ, int ikpt, pw_pairs& pairs);

// The stop of a turned local-field vector that is not in the list, after its
// console lines: vector iG turned to Gp. The caller, which knows the
// operation and the full-grid point, names them.
struct rotation_not_found : program_stop {
  rotation_not_found(int iG, const double (&Gp)[3]) : iG(iG), Gp{Gp[0], Gp[1], Gp[2]} {}
  int iG;
  double Gp[3];
};

// The local-field vectors G(1..numG) and the search over them.
class local_field_list {
 public:
  local_field_list(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                   const farray<double, 1>& AGZ);
  int numG() const { return numG_; }
  const farray<double, 1>& AGX() const { return AGX_; }
  const farray<double, 1>& AGY() const { return AGY_; }
  const farray<double, 1>& AGZ() const { return AGZ_; }
  // target(iG) = the last vector within rotation_tolerance of SMATRC0^T G(iG).
  // A turned vector outside the list prints "aGx,y,z" with its components
  // and "iG_sh not found, something wrong, rotation", and stops
  // (rotation_not_found).
  farray<int, 1> rotation_targets(const farray<double, 2>& SMATRC0) const;

 private:
  int numG_;
  farray<double, 1> AGX_, AGY_, AGZ_;
  vector_lookup lookup_;
};
