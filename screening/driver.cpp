#include "screening/driver.hpp"

#include <mpi.h>

#include "fileformats/free_write.hpp"
#include "fileformats/output_file.hpp"
#include "screening/consistency.hpp"
#include "screening/memory_limit.hpp"
#include "screening/response.hpp"
#include "screening/momentum_matrices.hpp"

void work_arrays::allocate(int mx) {
  // Spare columns after the matrices handed to LAPACK: OpenBLAS's AVX-512
  // zgemv reads past the end of the matrix it is given.
  VO.resize_padded({8L * mx, 8L * mx}, static_cast<std::size_t>(16L * mx));
  SO2.resize_padded({8L * mx, 8L * mx}, static_cast<std::size_t>(16L * mx));
  VO.named("VO");
  SO2.named("SO2");
}

void setup_phases(screening_run& run) {
  const int inode = run.proc.inode;
  interp_init(run.bd);

  if (inode == 1) free_write({"input param from RPA.input"});
  run.par = read_rpa_input();
  // A run that cannot write its results stops before it computes them.
  if (inode == 1) {
    output_file::check_can_write("OUT.inv_diel_matrix");
    if (run.par.iflag_moment == 0) output_file::check_can_write("moment.matrix");
  }
  // The symmetry operations and the lattice are read now, the G list after
  // the momentum phase: files that describe different crystals, or arrays
  // beyond the address-space limit, stop the run before any file is read in
  // full.
  read_crystal(run.par.FILE_SYMM, run.par.FILE_XATOM, run.geo);
  check_address_space(run.bd, run.geo, run.par.EcutG);
  check_full_grid_k(run.bd, run.geo, run.par);
  if (run.par.iflag_moment == 0) check_momentum_files(run.bd, run.geo);

  // Momentum source. Every process enters the barrier, whatever the source,
  // so that moment.matrix is complete and closed before anyone opens it.
  // The headers it reads give the counts of the band data again (it refuses
  // others): nothing of what it returns is needed here.
  if (run.par.iflag_moment == 0) ug_moment_sub(run.bd.nkpt, run.bd.islda, run.bd.mx, inode);
  MPI_Barrier(MPI_COMM_WORLD);
  read_momentum_matrices(run.bd, run.par.iflag_moment, run.mom);

  const energy_grid eg = make_energy_grid(run.bd, run.par.E_width);
  if (inode == 1) free_write({"Emin,Emax,nb,dE=", eg.Emin, eg.Emax, eg.nb, eg.dE});

  make_G_list(run.geo, run.par.EcutG, inode);

  // The full-grid check comes first: once num_ext_kpt = mk1*mk2*mk3 holds, the
  // overlaps of OUT.overlap_uk.2 have bounded mx by the file's size, and the
  // work arrays (about 2 KiB per mx^2) cannot ask for more than a few times that.
  full_grid_phase(run.bd, run.geo, run.mom);
  // Operations, plane waves and local fields: what the main loop would stop
  // at, or compute a wrong answer from.
  check_before_main_loop(run.bd, run.geo, run.par);

  run.work.allocate(run.bd.mx);
}

void screenmat_driver(const process_identity& proc) {
  screening_run run;
  run.proc = proc;
  setup_phases(run);
  MPI_Barrier(MPI_COMM_WORLD);

  main_loop_and_output(run);

  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
}
