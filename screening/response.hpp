// Response accumulation over the k-grid: the main loop of screenmat.
//
// Work items are (spin, full-grid point) pairs, dealt round-robin to the
// processes by their global number (ispin - 1) * num_ext_kpt + iext. For an
// item, the cell that starts at the item's grid point is cut into
// n_sub1 x n_sub2 x n_sub3 sub-points; at each one the bands are interpolated
// and every occupied -> empty transition adds to
//   head   chi_head, chi_head_dir1..3  (momentum matrices in the interpolated basis)
//   wings  CHI01Z(iG)                   (momentum matrices of the corner, unrotated)
//   body   CHI11Z(j, i)                 (plane-wave matrices of the corner)
//
// Cell corners: corner c = 1 + j1 + 2*j2 + 4*j3 sits at grid position
// (i1 + j1, i2 + j2, i3 + j3), taken periodically; c runs j1 fastest.
//
// The body and the wings of a corner depend on the sub-point only through the
// weight w_c / Delta of each counting band pair, so they are not summed pair by
// pair: the loop runs in two halves.
//   1. accumulate_items: for the process's own items, interpolation, head, and
//      the per-pair weights of every corner, filed under the corner's
//      full-grid point (a full-grid point is a corner of eight cells).
//   2. exchange_weights: one all-reduce of the weight tables.
//   3. apply_point_weights: for the process's own full-grid points, the
//      plane-wave matrices are built once and applied once, as a Hermitian
//      rank-k update (body) and a matrix-vector product (wings).
// The head of every item is kept apart and summed in item order, so that the
// head does not depend on the number of processes.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include <mpi.h>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"
#include "screening/band_data.hpp"
#include "screening/geometry.hpp"
#include "screening/momentum_sources.hpp"
#include "screening/run_parameters.hpp"

// Exponent parameter of the interpolation's cell blending, the same for every
// call of a run: the window 0.5 cos(pi f) + 0.5 of each shifted cell is raised
// to 2 weight_power. With 0 every one of the 27 cells weighs 1/27 wherever the
// point lies, and the bands of a grid point come back shifted (by about 0.8 eV
// on a 6^3 silicon grid, enough to pull conduction bands below a Fermi level
// in the gap). With 1 the cell that holds the point dominates near its faces
// and a grid point's own bands come back exactly. Against exact model bands
// the error of eps(1,1) at weight_power 0 / 0.5 / 1 / 2 / 4 was 14 / 3.6 /
// 1.6 / 1.0 / 12 % on a 4^3 silicon grid and 0.7 / 0.35 / 0.2 / 0.16 /
// 0.12 % on 8^3; 1 is near the best at every grid and makes the result
// insensitive to band phases and to where E_fermi lies in the gap.
inline constexpr double weight_power = 1.0;

// eV per Hartree: the transition energies of the sums are in Hartree.
inline constexpr double hartree_ev = 27.21138602;

using polar_vector = std::array<cplx, 3>;  // complex x, y, z components

struct response_sums {
  double chi_head = 0;
  double chi_head_dir1 = 0, chi_head_dir2 = 0, chi_head_dir3 = 0;
  farray<cplx, 1> CHI01Z;  // (numG) wings
  farray<cplx, 2> CHI11Z;  // (numG, numG) body: CHI11Z(j, i) pairs vector j (row) with i (column)

  void reset(int numG);
};

// Interpolation at the sub-point (x1, x2, x3) (grid units from 0) for spin
// ispin: fills EE(1..mx) (eV) and VU(., ., c) for the corners it treats.
using interpolation_fn =
    std::function<void(double x1, double x2, double x3, int ispin, farray<double, 1>& EE, farray<cplx, 3>& VU)>;
// Plane-wave matrices of irreducible point ikpt turned by SMATRC0, spin ispin,
// with the phase of the operation's Cartesian translation t (Bohr): fills
// cdot(m, n, iG) for every band pair and local-field vector.
using plane_wave_fn = std::function<void(int ikpt, const farray<double, 2>& SMATRC0, const std::array<double, 3>& t,
                                         int ispin, farray<cplx, 3>& cdot)>;

// What the main loop reads from the earlier phases, which own it, and the
// three hooks it calls.
struct response_input {
  const band_data& bd;        // grid, bands, full-grid points and their operations
  const geometry& geo;        // operations SMATRC, lattice AL, local-field vectors
  const momentum_data& mom;   // KPT_EXT_TABLE and the full-grid momentum matrices CDOT_GK?2
  const run_parameters& par;  // sub-points, E_fermi, E_margin, polarisation vectors

  interpolation_fn interpolate;         // three-dimensional grids (mk3 > 1)
  interpolation_fn interpolate_planar;  // mk3 = 1: fills VU(., ., 1..4) only
  plane_wave_fn plane_wave_matrices;
};

// Refuses, before the loop, inputs on which it or the interpolation would
// index outside their arrays or read band data that nothing sets
// (run_failure naming the file).
void check_response_input(const response_input& in);

// True when the item (ispin, iext) belongs to process inode (1-based).
bool owns_item(int ispin, int iext, int num_ext_kpt, int nnodes, int inode);

// Occupied band m -> empty band n, with the margin on both sides of E_fermi.
inline bool transition_counts(double em, double en, double E_fermi, double E_margin) {
  return em < (E_fermi - E_margin) - E_margin && en > (E_margin + E_margin) + E_fermi && en > em;
}

// Corners and weights of one sub-point.
struct sub_point_corners {
  std::array<int, 3> base{};    // grid index - 1 of the lower corner
  std::array<double, 3> off{};  // offset of the point from it, in [0, 1)
  std::array<double, 8> t{};    // trilinear factor of each corner
  std::array<double, 8> w{};    // t / (n_sub1 * num_ext_kpt * n_sub2 * n_sub3)
  std::array<int, 8> iext{};    // full-grid point of each corner
};
sub_point_corners corner_weights(double x1, double x2, double x3, const response_input& in);

// Sub-point (s1, s2, s3) of the cell with indices (i1, i2, i3), grid units from 0.
std::array<double, 3> sub_point(int s1, int s2, int s3, int i1, int i2, int i3, const response_input& in);

// One counting transition of an interpolated point.
struct transition {
  int m, n;      // occupied, empty band
  double delta;  // energy difference, Hartree
};
void counting_transitions(const farray<double, 1>& EE, int mx, double E_fermi, double E_margin,
                          std::vector<transition>& out);

// out = VU_c^H * M * VU_c, all mx x mx; tmp is scratch.
void rotate_to_interpolated(const cplx* VU_c, const cplx* M, cplx* tmp, cplx* out, int mx);

// Head of one corner: subtracts the contributions of the transitions, with
// the momentum matrices X, Y, Z in the interpolated basis. head = chi_head,
// then the three directional sums.
void add_head(std::array<double, 4>& head, const std::vector<transition>& pairs, const cplx* X, const cplx* Y,
              const cplx* Z, int mx, double w_c, const std::array<polar_vector, 3>& polar);

// Per-pair weights of every corner, filed by full-grid point:
//   Wbody(m, n, iext, ispin) = sum of w_c / Delta
//   Wwing(m, n, iext, ispin) = sum of (w_c / sqrt 3) / Delta^2
// and the head of every item, head(1..4, iext, ispin).
struct corner_weight_tables {
  farray<double, 4> Wbody, Wwing;  // (mx, mx, num_ext_kpt, islda)
  farray<double, 3> head;          // (4, num_ext_kpt, islda)
  std::int64_t transitions = 0;    // counting pairs over all sub-points

  void reset(int mx, int num_ext_kpt, int islda);
};

// First half of the loop, on the process's own items.
void accumulate_items(const response_input& in, int inode, int nnodes, corner_weight_tables& wt);

// Wings and body of one full-grid point from its plane-wave matrices
// cdot(mx, mx, numG), its unrotated momentum matrices (P = X + Y + Z, mx x mx)
// and its weights (mx x mx each). Only the upper triangle of CHI11Z is
// updated; complete_body fills the lower one.
void add_point_contribution(const farray<cplx, 3>& cdot, const cplx* P, const double* Wbody, const double* Wwing,
                            int mx, int numG, response_sums& sums);
void complete_body(response_sums& sums);

// Bands of a full-grid point closer in energy than this (eV) are one
// degenerate group: 0.1 meV, above the scatter of degenerate eigenvalues
// that a ground-state run leaves, below any splitting the response resolves.
inline constexpr double degenerate_ev = 1e-4;
// The wings and the body take their matrix elements in the bands of the
// corner, with the weight of the interpolated pair (m, n). Inside a group of
// degenerate bands of the corner any unitary mix is as good a basis as
// another, so the weights W(m, n) (mx x mx, column-major) are replaced by
// their mean over each block (group of m, group of n): the sums then do not
// depend on that choice. e: the corner's mx band energies, eV.
void average_over_degenerate_bands(const double* e, int mx, double* W);

// Second half of the loop, on the process's own full-grid points; ends with
// the body completed.
void apply_point_weights(const response_input& in, int inode, int nnodes, const corner_weight_tables& wt,
                         response_sums& sums);

// Head of all items, summed in item order.
std::array<double, 4> total_head(const corner_weight_tables& wt);

// Sum of the weight tables and of the transition counts over all processes.
void exchange_weights(corner_weight_tables& wt, MPI_Comm comm);

// A run in which no pair counted at any sub-point of any process (E_fermi
// below or above every band, in Hartree where eV is meant) would print 1 for
// every constant: refused (run_failure) with E_fermi, the occupation window
// and the range of the band energies.
void require_transitions(const corner_weight_tables& wt, const response_input& in);

// The whole main loop on this process: sums holds its partial sums afterwards
// (the head on the process with inode 1 only). A failure inside the loop is
// thrown to the caller, whose process then ends the whole job (main).
void response_main_loop(const response_input& in, int inode, int nnodes, MPI_Comm comm, response_sums& sums);

struct screening_run;
struct interp_workspace;
// The main loop's input from a run whose earlier phases are done, with hooks
// to interp_sub_zgem2, interp_sub_zgem2_MM1 and the plane_wave_source of each
// spin (which the hooks own); the result and its hooks refer to run and ws,
// which must outlive it. Reads the header and block table of OUT.GKK of the
// working directory, when it is there, for ws.basis_note: the fewest plane
// waves of a k-point, named when the corner bands are linearly dependent.
response_input bind_response_input(screening_run& run, interp_workspace& ws);
// The main loop and the output phase of such a run.
void main_loop_and_output(screening_run& run);
