// The atom configuration file, read both ways: the lattice block by keyword
// (screenmat) and the whole file by position (gridxsf), with the Cartesian
// positions gridxsf makes of it.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "grid_to_xsf/crystal_structure.hpp"
#include "keyword_input/atom_config.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file("atom.config", std::string_view(reinterpret_cast<const char*>(data), size));
  refusal_is_fine([&] {
    text_input in("atom.config");
    farray<double, 2> AL;
    (void)read_lattice_by_keyword(in, AL);
  });
  refusal_is_fine([&] {
    text_input in("atom.config");
    const atom_config c = read_atom_config_by_position(in);
    (void)cartesian_positions(c);
  });
  return 0;
}
