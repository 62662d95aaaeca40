// screenmat: static RPA dielectric matrix with local fields. Run it in the
// working directory of a finished ground-state calculation, as one process
// (`screenmat`) or several (`mpirun -np N screenmat`).
#include <cstdio>
#include <exception>
#include <new>

#include <mpi.h>

#include "fileformats/failure.hpp"
#include "screening/driver.hpp"

int main(int argc, char** argv) {
  set_flush_to_zero();
  MPI_Init(&argc, &argv);
  process_identity proc;
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  proc.inode = rank + 1;
  proc.nnodes = size;
  try {
    screenmat_driver(proc);
  } catch (const run_failure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: %s\n", e.what());
    return 1;
  } catch (const program_stop&) {
    std::fflush(stdout);
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "screenmat: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
