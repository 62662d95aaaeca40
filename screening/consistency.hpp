// Do the files of a run describe one crystal? The band data, the
// wavefunction files, the symmetry-operation file and the atom configuration
// file come from different writers (the ground-state code, the user); a
// lattice, an operation or a k vector that one of them gives differently
// would still run to a confident wrong answer. These checks compare them, and
// find what would stop the main loop, before the work that depends on them.
//
// Each refusal names both files, the record or operation and the largest
// difference; where the run has a console line of its own for the condition
// (a missing file, "Large err", "zero num", a turned vector outside the G
// list), that line is printed as the main loop would print it.
#pragma once

#include <string>
#include <vector>

#include "screening/band_data.hpp"
#include "screening/geometry.hpp"
#include "screening/run_parameters.hpp"
#include "screening/vector_lookup.hpp"

// Lattice vectors of two files of one ground-state run agree within this
// fraction of their length: the files carry the lattice of the atom
// configuration file, turned into Bohr and back with the Bohr radius of one
// code or another (0.529177, 0.52917721067, 0.529177249: at most 5e-7
// apart). A lattice 0.01 % off, which already leaves the longer local-field
// vectors without plane-wave pairs, is ten times beyond.
inline constexpr double lattice_tolerance = 1e-5;

// The Cartesian matrix of an operation in a full-grid record and the one the
// symmetry-operation file gives on the lattice of the atom configuration
// file agree within this (largest element difference). Their elements are
// cosines and sines of the rotation's angles (magnitudes up to 1), so
// rounding of a lattice written to six digits moves them by some 1e-6, while
// two different operations of a crystal differ by at least 0.47 in some
// element (two rotations R1 != R2 have |R1 - R2|^2 >= 2 summed over the nine
// elements) and an operation and its negative by at least 1.15.
inline constexpr double operation_tolerance = 1e-3;

// The wavefunction files that exist among `files` (OUT.GKK, OUT.GKK_2,
// IN.WG, IN.WG_2) carry the lattice of the atom configuration file.
void check_wavefunction_lattices(const std::vector<std::string>& files, const geometry& geo);

// The files the momentum matrices are computed from (RPA.input line 1 = 0):
// their lattices, before the momentum phase reads them in full.
void check_momentum_files(const band_data& bd, const geometry& geo);

// Every full-grid record of OUT.overlap_uk.2 has a kext that differs from
// its turned kref by a reciprocal-lattice vector at most (its "Large err"
// lines were printed when the record was read).
void check_full_grid_k(const band_data& bd, const geometry& geo, const run_parameters& par);

// After the G list and the full-grid phase: the operation of every
// full-grid point turns the G list into itself (the main loop's console
// lines otherwise); every full-grid record carries the Cartesian matrix of
// the operation of the symmetry-operation file that it names; and, with
// local-field vectors, the wavefunction files that the main loop reads agree
// with OUT.EIGEN in their counts, with each other in their block tables and
// with the atom configuration file in their lattice, and at every
// irreducible k-point that a full-grid point takes its bands from two plane
// waves of OUT.GKK differ by each local-field vector ("zero num" otherwise,
// with the largest EcutG that the plane waves allow). A missing wavefunction
// file is left to the main loop, which says so where it needs the file.
void check_before_main_loop(const band_data& bd, const geometry& geo, const run_parameters& par);

// The stop of a turned local-field vector outside the G list, after its
// console lines: names the operation, the full-grid point and both files.
[[noreturn]] void stop_turned_vector_outside(const rotation_not_found& e, const band_data& bd, const geometry& geo,
                                             const run_parameters& par, int iext, int ispin);
