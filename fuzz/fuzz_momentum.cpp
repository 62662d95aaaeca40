// The momentum matrices read back from moment.matrix (iflag_moment 0) or from
// the OUT.momentK files (iflag_moment 1). Input: a byte each for the band
// data's nkpt (0..3), islda (0..2), mx (0..31) and iflag_moment (0 or 1), then
// moment.matrix and the OUT.momentK files of k-points 1..3, spin 1, then
// spin 2, separated by "@@FILE@@".
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/momentum_sources.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_prefix in(data, size);
  band_data bd;
  bd.nkpt = in.byte() % 4;
  bd.islda = in.byte() % 3;
  bd.mx = in.byte() % 32;
  const int iflag_moment = in.byte() % 2;
  const std::string_view rest = in.rest();
  write_parts({"moment.matrix", "OUT.momentK.001.1", "OUT.momentK.002.1", "OUT.momentK.003.1",
               "OUT.momentK.001.2", "OUT.momentK.002.2", "OUT.momentK.003.2"},
              split_files(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), 7));
  refusal_is_fine([&] {
    momentum_data mom;
    read_momentum_matrices(bd, iflag_moment, mom, "moment.matrix");
  });
  return 0;
}
