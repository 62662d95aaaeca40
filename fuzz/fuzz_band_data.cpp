// interp_init: OUT.EIGEN and OUT.overlap_uk.2, separated by "@@FILE@@", then
// the energy-grid line that reads every band energy loaded.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/band_data.hpp"
#include "screening/run_parameters.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_parts({"OUT.EIGEN", "OUT.overlap_uk.2"}, split_files(data, size, 2));
  refusal_is_fine([&] {
    band_data bd;
    interp_init(bd);
    (void)make_energy_grid(bd, 0.5);
  });
  return 0;
}
