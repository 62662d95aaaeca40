// Momentum matrices of the irreducible k-points, from moment.matrix or the
// OUT.momentK files, and their rotation to every point of the full k-grid.
//
// OUT.momentK.kkk.s (k-point kkk in three digits, spin s): record 1 holds two
// integers and three reals (not used), records 2-4 the x, y and z matrices,
// mx*mx complex values each, column-major.
#pragma once

#include <string>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"
#include "screening/band_data.hpp"
#include "screening/geometry.hpp"

struct momentum_data {
  farray<cplx, 4> CDOT_GKX, CDOT_GKY, CDOT_GKZ;     // (mx, mx, nkpt, islda): irreducible k-points
  farray<int, 3> KPT_EXT_TABLE;                     // (mk1, mk2, mk3): full-grid point at a grid position, 0: none
  farray<cplx, 4> CDOT_GKX2, CDOT_GKY2, CDOT_GKZ2;  // (mx, mx, num_ext_kpt, islda): full-grid points
};

std::string momentK_name(int ikpt, int ispin);

// After the barrier that follows ug_moment_sub: prints "nkpt=" and fills
// CDOT_GKX.. from moment.matrix (iflag_moment 0) or the OUT.momentK files
// (iflag_moment 1). A moment.matrix whose counts differ from those of the
// band data is refused; so is a k-point count above 999 or a spin count above
// 9, which the OUT.momentK names cannot hold. An OUT.momentK file that is
// missing, a folder or unreadable prints "OUT.momentK.xxx does not exist
// stop" and stops.
void read_momentum_matrices(band_data& bd, int iflag_moment, momentum_data& mom,
                            const std::string& moment_file = "moment.matrix");

// Checks num_ext_kpt = mk1*mk2*mk3 (its message and a stop), refuses
// full-grid points whose k-point, operation or grid position lies outside its
// range, fills KPT_EXT_TABLE, and turns the matrices of each full-grid point
// by its operation:  (X2, Y2, Z2) = sign(isym) * SMATRC(:, :, |isym|)^T (X, Y, Z).
void full_grid_phase(const band_data& bd, const geometry& geo, momentum_data& mom);
