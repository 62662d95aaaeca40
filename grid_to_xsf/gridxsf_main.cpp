// gridxsf GRIDFILE: one state of a grid file, with the crystal named by
// REPORT, as an XSF file GRIDFILE.xsf.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <iostream>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "grid_to_xsf/crystal_structure.hpp"
#include "grid_to_xsf/grid_file.hpp"
#include "grid_to_xsf/xsf_writer.hpp"

namespace {

const char* const usage =
    "usage: gridxsf GRIDFILE\n"
    "Writes one state of the grid file GRIDFILE, with the crystal of the ground-state\n"
    "run, as the XSF file GRIDFILE.xsf in the working directory. Reads GRIDFILE,\n"
    "REPORT (its IN.ATOM line names the atom configuration file) and that file, and,\n"
    "when GRIDFILE holds several states, the state number from standard input.\n"
    "Documentation: README.md, section \"Running gridxsf\".\n";

bool asks_for_usage(int argc, char** argv) {
  return argc > 1 && argv[1] && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  set_flush_to_zero();
  try {
    if (asks_for_usage(argc, argv)) {
      console_write(usage);
      return 0;
    }
    const std::string FILENAME = grid_file_argument(argc, argv);
    free_write({FILENAME});

    grid_header h;
    grid_values VR;
    {
      record_reader grid = open_grid_file(FILENAME);
      h = read_grid_header(grid);
      check_state_count(h, grid.name());
      text_input console(std::cin, "standard input");
      const int istate = choose_state(h, console, grid.name());
      read_grid_state(grid, h, istate, VR);
      // The cell is judged once the state has been read, so that a grid file
      // broken further on is reported for that first.
      check_grid_cell(h, grid.name());
    }

    const crystal_structure crystal = read_crystal_structure();
    write_xsf(xsf_file_name(FILENAME), crystal, h.AL, VR);
  } catch (const run_failure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "gridxsf: error: %s\n", e.what());
    return 1;
  } catch (const program_stop&) {
    return 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "gridxsf: error: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "gridxsf: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
