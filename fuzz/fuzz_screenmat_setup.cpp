// screenmat's whole set-up, as the driver runs it on a single process: band
// data, RPA.input, the momentum source (ug_moment_sub or the OUT.momentK
// files), the energy-grid line, the geometry, the full-grid phase and the
// work arrays of the main loop. The input holds the files of a run folder,
// separated by "@@FILE@@", in the order of `names` below; an empty part is a
// missing file. RPA.input names the symmetry and atom configuration files,
// normally symm.input and atom.config.
//
// MPI is started once (a singleton) for the barrier of the set-up; standard
// input is at its end, so the pause prompt of a singular lattice ends the run.
// Run it with LSAN_OPTIONS=suppressions=fuzz/lsan_mpi.supp for the allocations
// Open MPI keeps until the process ends.
#include <cstdint>
#include <string>
#include <vector>

#include <mpi.h>
#include <sanitizer/lsan_interface.h>

#include "fuzz/fuzz_support.hpp"
#include "screening/driver.hpp"

namespace {

const std::vector<std::string> names = {
    "OUT.EIGEN",         "OUT.overlap_uk.2",  "RPA.input",         "symm.input",        "atom.config",
    "OUT.GKK",           "IN.WG",             "OUT.GKK_2",         "IN.WG_2",           "OUT.momentK.001.1",
    "OUT.momentK.002.1", "OUT.momentK.001.2", "OUT.momentK.002.2", "moment.matrix"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  stdin_at_end();
  // What MPI allocates for itself at its start lives until the process ends.
  __lsan_disable();
  MPI_Init(argc, argv);
  __lsan_enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_parts(names, split_files(data, size, names.size()), true);
  refusal_is_fine([&] {
    screening_run run;
    setup_phases(run);
  });
  return 0;
}
