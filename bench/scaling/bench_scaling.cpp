// The phases of one screenmat run, timed under the MPI launcher: every phase
// of the program in its order, with a barrier before each so that a phase's
// time is that of its slowest process. Run it like screenmat, in the folder
// of a ground-state run:
//
//   mpirun -np N bench_scaling > /dev/null      (the report goes to standard error)
//
// The console of the phases goes to standard output as in screenmat; the
// report gives, per phase, the longest and the shortest time over the
// processes and its share of the run.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/dielectric_output.hpp"
#include "screening/driver.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/response.hpp"
#include "screening/momentum_matrices.hpp"

namespace {

struct phase_clock {
  std::vector<std::pair<std::string, double>> times;
  double t0 = 0;
  void start() {
    MPI_Barrier(MPI_COMM_WORLD);
    t0 = MPI_Wtime();
  }
  void stop(const char* name) {
    times.emplace_back(name, MPI_Wtime() - t0);
    start();
  }
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  process_identity proc;
  MPI_Comm_rank(MPI_COMM_WORLD, &proc.inode);
  MPI_Comm_size(MPI_COMM_WORLD, &proc.nnodes);
  ++proc.inode;
  try {
    screening_run run;
    run.proc = proc;
    phase_clock clock;
    const double begin = MPI_Wtime();
    clock.start();
    interp_init(run.bd);
    clock.stop("band data (OUT.EIGEN, OUT.overlap_uk.2)");
    run.par = read_rpa_input();
    if (run.par.iflag_moment == 0)
      ug_moment_sub(run.bd.nkpt, run.bd.islda, run.bd.mx, proc.inode);
    clock.stop("momentum matrices from the wavefunction files");
    read_momentum_matrices(run.bd, run.par.iflag_moment, run.mom);
    clock.stop("momentum matrices read back");
    geometry_phase(run.par.FILE_SYMM, run.par.FILE_XATOM, run.par.EcutG, proc.inode, run.geo);
    full_grid_phase(run.bd, run.geo, run.mom);
    run.work.allocate(run.bd.mx);
    clock.stop("geometry, full grid, work arrays");

    interp_workspace ws;
    const response_input in = bind_response_input(run, ws);
    check_response_input(in);
    response_sums sums;
    sums.reset(run.geo.numG);
    corner_weight_tables wt;
    wt.reset(run.bd.mx, run.bd.num_ext_kpt, run.bd.islda);
    accumulate_items(in, proc.inode, proc.nnodes, wt);
    clock.stop("main loop, first half (interpolation, head, weights)");
    exchange_weights(wt, MPI_COMM_WORLD);
    clock.stop("weight exchange");
    apply_point_weights(in, proc.inode, proc.nnodes, wt, sums);
    clock.stop("main loop, second half (plane-wave matrices, wings, body)");
    if (proc.inode == 1) {
      const auto h = total_head(wt);
      sums.chi_head = h[0], sums.chi_head_dir1 = h[1], sums.chi_head_dir2 = h[2], sums.chi_head_dir3 = h[3];
    }
    const geometry& geo = run.geo;
    dielectric_output(sums, {geo.numG, geo.AGX.data(), geo.AGY.data(), geo.AGZ.data()}, run.bd.islda, geo.vol,
                      proc.inode, MPI_COMM_WORLD);
    clock.stop("reduction, inversion, OUT.inv_diel_matrix");
    const double total = MPI_Wtime() - begin;

    for (const auto& [name, t] : clock.times) {
      double tmax = 0, tmin = 0;
      MPI_Reduce(&t, &tmax, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
      MPI_Reduce(&t, &tmin, 1, MPI_DOUBLE, MPI_MIN, 0, MPI_COMM_WORLD);
      if (proc.inode == 1)
        std::fprintf(stderr, "%-58s %9.3f s (fastest process %9.3f s) %5.1f %%\n", name.c_str(), tmax, tmin,
                     100 * tmax / total);
    }
    if (proc.inode == 1) std::fprintf(stderr, "%-58s %9.3f s on %d processes\n", "whole run", total, proc.nnodes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scaling: %s\n", e.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  MPI_Finalize();
  return 0;
}
