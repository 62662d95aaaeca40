/*
 * Decides what the program does with the arguments it was given: a lone help flag prints the use
 * text, everything else is refused. Each process gets the same exit status for the same arguments,
 * while the text comes from inode 1 alone.
 */
#include "screening/command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const char* const use_text =
    "usage: screenmat                  (one process)\n"
    "       mpirun -np N screenmat     (N processes)\n"
    "\n"
    "screenmat takes no argument. Run in the folder of a finished ground-state\n"
    "calculation, it computes the static RPA dielectric matrix with local fields.\n"
    "It reads OUT.EIGEN, OUT.overlap_uk.2, RPA.input, the symmetry-operation and\n"
    "atom configuration files that RPA.input names, OUT.GKK and IN.WG (OUT.GKK_2\n"
    "and IN.WG_2 for a second spin) and, with line 1 of RPA.input = 1, the\n"
    "OUT.momentK.kkk.s files. It prints the dielectric constants and writes\n"
    "OUT.inv_diel_matrix (and moment.matrix with line 1 of RPA.input = 0).\n"
    "RPA.input and the run are described in README.md of the source tree:\n"
    "  " SCREENMAT_README "\n";

bool asks_for_help(std::string_view a) { return a == "-h" || a == "--help"; }

}  // namespace

int answer_arguments(int argc, const char* const* argv, int inode) {
  // Help counts only as the sole argument: "-h x" gives argc 3 and is refused.
  if (argc == 2 && asks_for_help(argv[1])) {
    if (inode != 1) return 0;
    // The flush brings out a write error that buffering would hide, such as a full disk, so that
    // status 0 means the text went out.
    if (std::fputs(use_text, stdout) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "screenmat: error: cannot write to standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (inode == 1) {
    std::string given;
    // Quotes each argument and puts a space before all but the first: a and b become 'a' 'b'.
    for (int i = 1; i < argc; ++i) given += (i > 1 ? " '" : "'") + std::string(argv[i]) + "'";
    std::fprintf(stderr,
                 "screenmat: error: screenmat takes no argument, and was given %s; nothing was read or written "
                 "(screenmat --help prints its use)\n",
                 given.c_str());
  }
  return 1;
}
