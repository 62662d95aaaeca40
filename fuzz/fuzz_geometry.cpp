// screenmat's geometry phase: the symmetry-operation file, the lattice block
// of the atom configuration file, the reciprocal lattice, the Cartesian
// operations and the G list. Input: EcutG (8 bytes), then the symmetry file
// and the atom configuration file, separated by "@@FILE@@".
//
// A singular lattice reaches the pause prompt of the matrix inversion; with
// standard input at its end the prompt ends the run as a refusal instead of
// waiting for a signal.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/geometry.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  stdin_at_end();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_prefix in(data, size);
  const double EcutG = in.real();
  const std::string_view rest = in.rest();
  write_parts({"symm.input", "atom.config"},
              split_files(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), 2));
  refusal_is_fine([&] {
    geometry geo;
    geometry_phase("symm.input", "atom.config", EcutG, 1, geo);
  });
  return 0;
}
