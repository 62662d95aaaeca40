// screenmat: static RPA dielectric matrix with local fields. Run it in the
// working directory of a finished ground-state calculation, as one process
// (`screenmat`) or several (`mpirun -np N screenmat`), without arguments
// (`screenmat --help` prints its use).
#include <cstdio>
#include <exception>
#include <new>

#include <mpi.h>

#include "fileformats/failure.hpp"
#include "screening/command_line.hpp"
#include "screening/driver.hpp"
#include "screening/memory_limit.hpp"

namespace {

// Ends a process that met a failure, with status 1. In a job of several
// processes the others may be waiting for this one in a barrier or a
// reduction, or may have met nothing at all (a file damaged in this
// process's working directory only): MPI_Abort ends the whole job whatever
// launcher started it. A single process finalises MPI and returns.
int end_failed_process(int nnodes) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (nnodes > 1) MPI_Abort(MPI_COMM_WORLD, 1);
  MPI_Finalize();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  set_flush_to_zero();
  check_address_space_at_start();
  MPI_Init(&argc, &argv);
  process_identity proc;
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  proc.inode = rank + 1;
  proc.nnodes = size;
  if (argc > 1) {  // no argument is taken: answered before any file is touched
    const int status = answer_arguments(argc, argv, proc.inode);
    MPI_Finalize();
    return status;
  }
  try {
    screenmat_driver(proc);
  } catch (const run_failure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: %s\n", e.what());
    return end_failed_process(size);
  } catch (const program_stop& s) {
    if (!s.detail().empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "screenmat: error: %s\n", s.detail().c_str());
    }
    return end_failed_process(size);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: out of memory\n");
    return end_failed_process(size);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: %s\n", e.what());
    return end_failed_process(size);
  }
  return 0;
}
