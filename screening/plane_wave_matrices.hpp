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

#include <array>
#include <list>
#include <optional>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"
#include "screening/vector_lookup.hpp"
#include "screening/wavefunction_files.hpp"

// The matrices of the pairs filed under their targets; when several vectors
// share a target the last one's matrix stays, and slices that no vector
// reaches keep their contents. ug(m, i): band m on plane wave i; mx bands.
void pair_matrices(const pw_pairs& pairs, const farray<cplx, 2>& ug, double vol, int mx,
                   const farray<int, 1>& target, farray<cplx, 3>& cdot);

// The whole computation on a plane-wave list and coefficients in memory.
void ug_momentG_core(const plane_wave_list& pw, const farray<cplx, 2>& ug, double vol, int mx, int numG,
                     const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                     farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0);

// The plane-wave matrices of one spin of a run, from the files of the working
// directory: plane waves from OUT.GKK (both spins), coefficients from IN.WG
// (ispin 1) or IN.WG_2 (any other spin). Each file is opened when a call
// first needs it and stays open; its header is checked then. A missing
// OUT.GKK prints "OUT.GKK NOT EXISTS!", a missing coefficient file
// "IN.WG NOT EXISTS!", and the run stops; the vector file is met before the
// pairs of the first k-point are searched, the coefficient file after.
//
// The matrices of the last few irreducible k-points are kept: another
// full-grid point of the same irreducible point (another operation) then only
// re-indexes them, without reading or summing again. Matrices larger than
// 128 MB are formed straight into the result on every call, from the kept
// pairs and coefficients.
//
// Refused (run_failure): ikpt outside 1..nkpt of either file, a coefficient
// file whose mx differs from the run's, files whose block tables give the
// k-point different plane waves, a result array not sized for mx and numG.
class plane_wave_source {
 public:
  plane_wave_source(int ispin, int mx, int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                    const farray<double, 1>& AGZ);

  // cdot(mx, mx, >= numG) of irreducible k-point ikpt turned by SMATRC0. When
  // the operation carries the translation t (Cartesian, Bohr), its states are
  // psi'(r) = psi(R^-1 (r - t)): the coefficient on plane wave R(k+G) is
  // c(G) exp(-i R(k+G).t), and the matrix filed under local-field vector Q
  // gains the factor exp(-i Q.t). t = 0 changes nothing.
  void ug_momentG(int ikpt, const farray<double, 2>& SMATRC0, farray<cplx, 3>& cdot,
                  const std::array<double, 3>& t = {});

  // Headers of the files, once opened.
  const wavefunction_header* vector_header() const { return vectors_ ? &vectors_->header() : nullptr; }
  const wavefunction_header* coefficient_header() const {
    return coefficients_ ? &coefficients_->header() : nullptr;
  }

 private:
  struct kept_kpoint {
    int ikpt = 0;
    // When the matrices are too large to keep: the pairs and the coefficients.
    pw_pairs pairs;
    farray<cplx, 2> ug;  // (mx, ngk)
    std::optional<farray<cplx, 3>> M;  // (mx, mx, numG): the matrix of each vector, at the vector
    std::size_t bytes() const;
  };
  wavefunction_file& open_vectors();
  wavefunction_file& open_coefficients();
  kept_kpoint& kpoint(int ikpt);
  void trim_kept();

  int mx_, ispin_;
  std::string wg_;  // IN.WG or IN.WG_2
  local_field_list G_;
  std::optional<wavefunction_file> vectors_, coefficients_;
  double vol_ = 0;  // Bohr^3, of the coefficient file's lattice
  std::list<kept_kpoint> kept_;  // most recently used first
};
