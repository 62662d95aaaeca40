// Band interpolation inside a cell of the coarse k-grid.
//
// The bands at a point inside a cell are expanded in the corner basis: the mx
// bands of each of the 8 corners of the cell (8*mx states; 4 corners and
// 4*mx states for a planar grid, mk3 = 1). The Hamiltonian in that basis is
// blended from the band energies at the corners of the 27 cells around the
// point (9 for a planar grid), each projected through the neighbour overlaps
// s_m onto the bands of the nearest corner of the central cell; the overlap
// matrix of the basis comes from s_m too, and the generalised eigenproblem
// H x = e S x gives the interpolated bands. Energies are in eV.
//
// Corner c = (c1, c2, c3), each 0 or 1, has the corner number c1 + 2*c2 + 4*c3
// (c1 fastest); block r of the corner basis is rows/columns r*mx+1 .. r*mx+mx
// of VO, SO2, and the transform of corner r is VU(., ., r+1). Shifted cell
// o = (o1, o2, o3), each -1, 0 or 1, has the weight entry 14 + o1 + 3*o2 + 9*o3
// (o1 fastest) of WEIGHT27.
//
// Work arrays live in an interp_workspace that the caller obtains once and
// passes to every call.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "screening/band_data.hpp"

struct interp_workspace;

// Outcome of an eigen-solution.
struct eigen_status {
  const char* routine = "";  // the LAPACK routine that reported last
  int info = 0;              // its INFO: 0 success, above n: B is not positive definite
  int pairs = 0;             // eigenpairs found: W(1..pairs), columns 1..pairs of A
  // INFO in 1..n from a routine that names them (zhegvx's IFAIL): the
  // eigenvectors, counted from the lowest, that did not converge.
  std::vector<int> unconverged;
};

// The eigensolvers of the interpolation, each for the generalised problem
// A x = lambda B x of order n <= 8 ws.mx from the upper triangles, with
// eigenvalues ascending in W and eigenvectors, normalised to x^H B x = 1, in
// the columns of A; B is overwritten. What is not listed as found holds no
// result: the solver's work or what was there before.
//
// Every pair (zhegvd, divide and conquer): W(1..n), columns 1..n of A.
eigen_status all_eigenpairs(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws);
// The ws.mx lowest pairs (zhegvx: bisection and inverse iteration after the
// reduction to tridiagonal form): W(1..mx), columns 1..mx of A.
eigen_status lowest_eigenpairs(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws);
// The interpolation's choice: the mx lowest pairs, the only ones it reads, on
// the cell of eight corners (n = 8 ws.mx), where a call with
// lowest_eigenpairs takes about three quarters of the time of one with
// all_eigenpairs; every pair on a planar cell
// (n = 4 ws.mx), where the lowest pairs are a quarter of the problem and
// finding them alone saves nothing. bench/interp/README.md has the figures.
eigen_status generalised_eigen(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws);

// An eigensolver for the interpolation, with the contract above; it finds at
// least the ws.mx lowest pairs.
using eigen_solver = eigen_status (*)(int n, cplx* A, int lda, cplx* B, int ldb, double* W, interp_workspace& ws);

struct interp_workspace {
  interp_workspace() = default;
  explicit interp_workspace(int mx) { resize(mx); }
  // Sizes every array for mx bands; nothing happens when mx is unchanged.
  void resize(int mx);

  int mx = 0;
  // The eigensolver of the interpolation: generalised_eigen, for which the
  // work space below is sized (it serves all_eigenpairs and
  // lowest_eigenpairs at any order up to 8 mx). Tests put all_eigenpairs
  // here to see every pair; the benchmark puts other LAPACK routes here to
  // time and compare them inside the same call.
  eigen_solver solver = generalised_eigen;
  // Named in the message of linearly dependent corner bands, after the band
  // count (the caller's knowledge of the ground-state basis, e.g. the fewest
  // plane waves of a k-point); empty: nothing is added.
  std::string basis_note;
  int lwork = 0, lrwork = 0, liwork = 0;  // zhegvd's sizes
  int lwork_lowest = 0;                   // zhegvx's complex work space
  std::vector<cplx> WORK;     // eigensolver work space (the larger of the two)
  std::vector<double> RWORK;  // its real work space (lrwork entries, enough for both)
  std::vector<int> IWORK;     // its integer work space (liwork entries, enough for both)
  std::vector<int> IFAIL;     // (8mx) eigenvectors of zhegvx that did not converge
  farray<cplx, 2> Z;          // (8mx, mx) eigenvectors of zhegvx, copied into A
  farray<cplx, 2> UO;         // (mx, mx) band transform of one grid point and slot
  farray<cplx, 2> HP;         // (mx, mx) UO scaled by the shifted energies
  // (mx, mx, 0:1, 0:1, 0:1): Hamiltonian accumulated at corner b of the
  // central cell, in the bands of that corner.
  farray<cplx, 5> HC;
  farray<cplx, 2> HT;  // (8mx, 8mx) blockdiag(HC) * SO2
  farray<cplx, 2> SO;  // (8mx, 8mx) overlap matrix, destroyed by the eigensolver
};

// Grid cell and fraction of a point along one axis: x = fmod(ak + 10*mk, mk),
// i = int(x) + 1 (1-based lower corner), f = x + 1 - i in [0, 1).
// Refused (run_failure) when ak + 10*mk < 0 or ak is not finite.
void locate_point(double ak, int mk, int& i, double& f);

// Blend weights of the 27 shifted cells of a point with fractions f1, f2, f3:
// per axis F(-1) = cw(f)^p, F(0) = 1, F(+1) = cw(1 - f)^p with
// cw(t) = 0.5 cos(pi t) + 0.5 and p = 2 weight_power; entry o is
// F1(o1) F2(o2) F3(o3), normalised to sum 1.
void cell_weights(double f1, double f2, double f3, double weight_power, std::array<double, 27>& w27);
// The same over the nine cells of the plane o3 = 0 (axes 1 and 2 only); the
// eighteen entries with o3 = +-1 are 0.
void cell_weights_planar(double f1, double f2, double weight_power, std::array<double, 27>& w27);

// Interpolation at the point (ak1, ak2, ak3), in coarse-grid units, 0-based
// (grid point i of axis a sits at i - 1), for spin ispin, with the overlaps
// and neighbour table of that spin. With p the pairs that ws.solver finds
// (mx with generalised_eigen, 8mx with all_eigenpairs):
//   EE  (8mx):      EE(1..p) eigenvalues + e_max, ascending (eV); EE(p+1..8mx)
//                   are set to NaN
//   VO  (8mx, 8mx): columns 1..p the eigenvectors of EE(1..p); the other
//                   columns hold no result
//   SO2 (8mx, 8mx): overlap matrix of the corner basis
//   VU  (mx, mx, 8): corner transforms, columns orthonormalised
// The main loop reads EE(1..mx) and VU. The caller checks beforehand that
// ispin is a spin of bd and that every ikpt_ind entry lies in 1..nkpt. A
// failed eigen-solution or a column of zero norm in an orthonormalisation is
// a run_failure naming the k point; linearly dependent corner bands (an
// overlap matrix that is not positive definite) are named as such, with
// ws.basis_note and the remedy.
void interp_sub_zgem2(double ak1, double ak2, double ak3, farray<cplx, 2>& VO, farray<double, 1>& EE,
                      const band_data& bd, int ispin, double weight_power, farray<cplx, 2>& SO2,
                      farray<cplx, 3>& VU, interp_workspace& ws);

// The planar form (mk3 = 1): four corners with c3 = 0, nine shifted cells with
// o3 = 0. The grid has a single point along axis 3, so the bands do not
// depend on the position along it: the weights of the plane add up to 1
// whatever f3 is. Takes the arrays at their full sizes; the eigenproblem has
// order 4mx, and generalised_eigen finds all its pairs (p = 4mx): EE(1..p)
// and EE(p+1..8mx) as above, VO zero outside its leading 4mx x 4mx block and
// columns 1..p of that block the eigenvectors, the leading 4mx x 4mx block of
// SO2 and VU(., ., 1..4); VU(., ., 5..8) are left as they were.
void interp_sub_zgem2_MM1(double ak1, double ak2, double ak3, farray<cplx, 2>& VO, farray<double, 1>& EE,
                          const band_data& bd, int ispin, double weight_power, farray<cplx, 2>& SO2,
                          farray<cplx, 3>& VU, interp_workspace& ws);
