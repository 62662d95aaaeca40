// The wavefunction files through ug_moment_sub, which reads all four of them
// in full and writes moment.matrix. Input: the counts nkpt, islda, mx of
// OUT.EIGEN (three 4-byte integers) that the headers must match, then OUT.GKK,
// IN.WG, OUT.GKK_2 and IN.WG_2, separated by "@@FILE@@".
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/momentum_matrices.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_prefix in(data, size);
  const int nkpt = in.int32(), islda = in.int32(), mx = in.int32();
  const std::string_view rest = in.rest();
  write_parts({"OUT.GKK", "IN.WG", "OUT.GKK_2", "IN.WG_2", "moment.matrix"},
              split_files(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), 4));
  refusal_is_fine([&] { ug_moment_sub(nkpt, islda, mx, 1, "moment.matrix"); });
  return 0;
}
