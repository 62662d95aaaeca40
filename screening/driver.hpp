// The screenmat run: every phase in its fixed order on every process.
//   1  interp_init: band data from OUT.EIGEN and OUT.overlap_uk.2
//   2  RPA.input; the outputs can be written
//   3  symmetry operations and lattice; the k vectors of the full-grid
//      records; the lattices of the files the momentum matrices come from
//   4  momentum source: ug_moment_sub (iflag_moment 0), barrier, moment.matrix
//      or OUT.momentK files
//   5  energy-grid line
//   6  local-field G list
//   7  full-grid phase; operations, plane waves and local fields checked
//   8  work arrays, barrier
//   9  main loop and output phase
// The process with inode 1 prints the summary lines and writes the files.
#pragma once

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"
#include "screening/band_data.hpp"
#include "screening/geometry.hpp"
#include "screening/momentum_sources.hpp"
#include "screening/run_parameters.hpp"

// Arrays of the main loop's interpolation, sized by mx after the geometry
// phase: the eigenvectors and the overlap matrix of the corner basis.
struct work_arrays {
  farray<cplx, 2> VO, SO2;  // (8 mx, 8 mx)

  void allocate(int mx);
};

// Everything the phases before the main loop leave to it.
struct screening_run {
  process_identity proc;
  band_data bd;
  run_parameters par;
  momentum_data mom;
  geometry geo;
  work_arrays work;
};

// Runs the phases 1-8 but the barrier (MPI is initialised by the caller).
void setup_phases(screening_run& run);

// The whole run after MPI_Init: set-up, main loop and output, last barrier and
// MPI_Finalize.
void screenmat_driver(const process_identity& proc);
