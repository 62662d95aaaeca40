// gridxsf from end to end: the grid file, the answer to the state question,
// REPORT and the atom configuration file, separated by "@@FILE@@"; the XSF
// file is written when everything has been read.
#include <cstdint>
#include <sstream>

#include "fuzz/fuzz_support.hpp"
#include "grid_to_xsf/crystal_structure.hpp"
#include "grid_to_xsf/grid_file.hpp"
#include "grid_to_xsf/xsf_writer.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split_files(data, size, 4);
  write_parts({"grid.dat", "", "REPORT", "atom.config"}, parts);
  std::istringstream answers(std::string(parts.size() > 1 ? parts[1] : std::string_view()));
  refusal_is_fine([&] {
    const char* argv[] = {"gridxsf", "grid.dat", nullptr};
    const std::string FILENAME = grid_file_argument(2, argv);
    grid_header h;
    grid_values VR;
    {
      record_reader grid = open_grid_file(FILENAME);
      h = read_grid_header(grid);
      check_state_count(h, grid.name());
      text_input console(answers, "standard input");
      const int istate = choose_state(h, console, grid.name());
      read_grid_state(grid, h, istate, VR);
      check_grid_cell(h, grid.name());
    }
    const crystal_structure crystal = read_crystal_structure();
    write_xsf(xsf_file_name(FILENAME), crystal, h.AL, VR);
  });
  return 0;
}
