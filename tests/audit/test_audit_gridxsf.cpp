// Every failure of gridxsf as a program: the message (a console line of its
// own, or a diagnostic on standard error naming the file and the values),
// status 1, and a folder left exactly as it was; in particular an XSF file of
// an earlier run keeps its contents and a missing input is not created. A
// request for the usage touches no file either.
#include <csignal>
#include <functional>
#include <limits>

#include "audit_support.hpp"
#include "fileformats/record_file.hpp"
#include "tests/support/ground_state_files.hpp"

using namespace audit;

namespace {

const std::string earlier_xsf = "XSF of an earlier run\n";
const std::string question = " there are            3  states\n input the state index to be plotted\n";

// A grid file: header (any number of integers), lattice, then per state nnode
// records of nr values each (value 1000 s + point).
void write_grid(const fs::path& p, const std::vector<std::int32_t>& header, int nstates, int nr, int nnode) {
  record_writer w(p.string());
  w.write(std::span<const std::int32_t>(header));
  w.write(std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 3});
  for (int s = 1; s <= nstates; ++s)
    for (int k = 0; k < nnode; ++k) {
      std::vector<double> rec(static_cast<std::size_t>(nr));
      for (int m = 0; m < nr; ++m) rec[static_cast<std::size_t>(m)] = 1000.0 * s + k * nr + m;
      w.write(rec);
    }
  w.close();
}

// The folder of a run that succeeds: a 2 x 2 x 2 grid of three states in two
// records each, REPORT and the atom configuration file, and an earlier XSF file.
void good_folder(const fs::path& d) {
  write_grid(d / "grid.dat", {2, 2, 2, 2, 3}, 3, 4, 2);
  ground_state::write_report((d / "REPORT").string(), {{"IN.ATOM", "atom.config"}});
  farray<double, 2> AL({3, 3});
  for (int i = 1; i <= 3; ++i) AL(i, i) = 2.5;
  ground_state::write_atom_config((d / "atom.config").string(), AL, {{14, {0, 0, 0}}, {8, {0.5, 0.5, 0.5}}});
  write_file(d / "grid.dat.xsf", earlier_xsf);
}

// Byte offsets in the grid file of good_folder: the lattice values, and the
// values of record k of state s (a header of five integers, records of four values).
constexpr std::size_t lattice_at = (4 + 20 + 4) + 4;
std::size_t state_record_at(int s, int k) { return lattice_at + 72 + 4 + ((s - 1) * 2 + (k - 1)) * (4 + 32 + 4) + 4; }
const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Lattice vectors 1, 2, 3 of the grid file in place of its own.
void patch_grid_lattice(const fs::path& grid, const std::vector<double>& AL) {
  for (std::size_t k = 0; k < AL.size(); ++k) patch_value(grid, lattice_at + 8 * k, AL[k]);
}
// Linearly dependent (vector 3 = 2 vector 2 - vector 1), but rounded to a
// determinant of 1.7e-17 rather than 0.
const std::vector<double> dependent_lattice = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};

struct failure_case {
  const char* what;
  std::function<void(const fs::path&)> damage;
  std::string answer;
  std::string out_tail;   // the last console lines, exactly ("": only the echo and the question, if any)
  std::string err_piece;  // part of the diagnostic on standard error ("": standard error stays empty)
};

}  // namespace

class audit_gridxsf : public audit_test {};

TEST_F(audit_gridxsf, EveryFailureLeavesTheFolderAsItWas) {
  const failure_case cases[] = {
      // messages of the program's own
      {"no REPORT", [](auto& d) { fs::remove(d / "REPORT"); }, "2\n", " \"REPORT\" not exist.\n", ""},
      {"no IN.ATOM key", [](auto& d) { write_file(d / "REPORT", "IN.ATOMS = atom.config\n"); }, "2\n",
       " Please specify the \"IN.ATOM\" in \"REPORT\"\n", ""},
      {"atom configuration file missing", [](auto& d) { fs::remove(d / "atom.config"); }, "2\n",
       " \"atom.config\" not exist.\n", ""},
      // input failures
      {"grid file missing", [](auto& d) { fs::remove(d / "grid.dat"); }, "", "", "'grid.dat'"},
      {"grid file ends inside the lattice", [](auto& d) { truncate_to(d / "grid.dat", 0.05); }, "", "", "'grid.dat'"},
      {"answer not an integer", [](auto&) {}, "two\n", question, "standard input"},
      {"no answer", [](auto&) {}, "", question, "standard input"},
      {"atom configuration file short",
       [](auto& d) { write_file(d / "atom.config", "2\nLATTICE\n1 0 0\n0 1 0\n0 0 1\nPOSITION\n14 0 0 0\n"); }, "2\n",
       question, "'atom.config'"},
      // refusals of what the format leaves open
      {"header of three integers", [](auto& d) { write_grid(d / "grid.dat", {2, 2, 2}, 1, 8, 1); }, "", "",
       "fewer than the four integers"},
      {"nnode 0", [](auto& d) { write_grid(d / "grid.dat", {2, 2, 2, 0, 1}, 1, 8, 1); }, "", "", "nnode = 0"},
      {"grid size 0", [](auto& d) { write_grid(d / "grid.dat", {2, 0, 2, 1, 1}, 1, 0, 1); }, "", "", "grid size 2 x 0 x 2"},
      {"more than 2^31 - 1 points",
       [](auto& d) { write_grid(d / "grid.dat", {2000000000, 2000000000, 2000000000, 1}, 0, 0, 1); }, "", "",
       "more than 2147483647"},
      {"points not a multiple of nnode", [](auto& d) { write_grid(d / "grid.dat", {3, 3, 3, 2, 1}, 0, 0, 1); }, "", "",
       "not a multiple of nnode = 2"},
      {"state record shorter than nr, the file long enough",
       [](auto& d) {
         record_writer w((d / "grid.dat").string());
         w.write(std::vector<std::int32_t>{2, 2, 2, 2, 1});
         w.write(std::vector<double>(9, 1.0));
         w.write(std::vector<double>(3, 1.0));
         w.write(std::vector<double>(5, 1.0));
         w.close();
       },
       "", "", "holds 3 values, fewer than nr = 4"},
      {"answer 0", [](auto&) {}, "0\n", question, "state index 0 is not 1 to 3"},
      {"answer beyond the states", [](auto&) {}, "4\n", question, "state index 4 is not 1 to 3"},
      {"file holds fewer states than its header",
       [](auto& d) { write_grid(d / "grid.dat", {2, 2, 2, 2, 3}, 2, 4, 2); }, "3\n", question, "state 3 needs"},
      // numbers no viewer reads, and a crystal without atoms
      {"grid file lattice NaN", [](auto& d) { patch_value(d / "grid.dat", lattice_at + 8 * 5, not_a_number); }, "", "",
       "'grid.dat', record 2: lattice vector 2, component 3 is NaN, not a finite number"},
      {"grid file lattice infinite", [](auto& d) { patch_value(d / "grid.dat", lattice_at + 8 * 6, infinity); }, "", "",
       "lattice vector 3, component 1 is Infinity"},
      {"grid values infinite and NaN, the first in file order named",
       [](auto& d) {
         patch_value(d / "grid.dat", state_record_at(2, 2) + 8 * 1, not_a_number);  // point 5 of the file: (2,1,2)
         patch_value(d / "grid.dat", state_record_at(2, 1) + 8 * 3, -infinity);  // point 3: (1,2,2)
       },
       "2\n", question, "'grid.dat', record 5: grid value (1,2,2) of state 2 is -Infinity, not a finite number"},
      {"atom configuration lattice NaN", [](auto& d) { replace_line(d / "atom.config", 4, "0 nan 0"); }, "2\n",
       question, "'atom.config': lattice vector 2, component 2 is NaN, not a finite number"},
      {"atom position infinite", [](auto& d) { replace_line(d / "atom.config", 8, "8 0.5 0.5 -inf 1 1 1"); }, "2\n",
       question, "'atom.config': position of atom 2, coordinate 3 is -Infinity"},
      {"Cartesian atom position overflows",
       [](auto& d) {
         replace_line(d / "atom.config", 3, "1e300 1e300 0");
         replace_line(d / "atom.config", 8, "8 1e10 0.5 0.5 1 1 1");
       },
       "2\n", question, "'atom.config': Cartesian position of atom 2, component 1"},
      {"atom count -1", [](auto& d) { replace_line(d / "atom.config", 1, "-1 atoms"); }, "2\n", question,
       "'atom.config': the atom count (line 1) is -1: the crystal needs at least one atom"},
      {"atom count 0", [](auto& d) { replace_line(d / "atom.config", 1, "0"); }, "2\n", question,
       "'atom.config': the atom count (line 1) is 0"},
      // elements that do not exist (an I3 field of asterisks), cells without
      // volume, and a header that promises no state (refused before the question)
      {"atomic number 1000", [](auto& d) { replace_line(d / "atom.config", 7, "1000 0 0 0"); }, "2\n", question,
       "'atom.config': atom 1 has the atomic number 1000, which no element has (1 to 118)"},
      {"atomic number -100", [](auto& d) { replace_line(d / "atom.config", 8, "-100 0.5 0.5 0.5"); }, "2\n",
       question, "'atom.config': atom 2 has the atomic number -100,"},
      {"atomic number 0", [](auto& d) { replace_line(d / "atom.config", 7, "0 0 0 0"); }, "2\n", question,
       "'atom.config': atom 1 has the atomic number 0,"},
      {"atomic number 119", [](auto& d) { replace_line(d / "atom.config", 8, "119 0.5 0.5 0.5"); }, "2\n", question,
       "'atom.config': atom 2 has the atomic number 119,"},
      {"atom configuration lattice all zero",
       [](auto& d) {
         for (int line = 3; line <= 5; ++line) replace_line(d / "atom.config", line, "0 0 0");
       },
       "2\n", question,
       "'atom.config': the lattice vectors span no volume (cell volume 0 Angstrom^3, lengths 0, 0, 0 Angstrom)"},
      {"atom configuration lattice dependent, rounded apart",
       [](auto& d) {
         replace_line(d / "atom.config", 3, "0.1 0.2 0.3");
         replace_line(d / "atom.config", 4, "0.4 0.5 0.6");
         replace_line(d / "atom.config", 5, "0.7 0.8 0.9");
       },
       "2\n", question, "'atom.config': the lattice vectors span no volume (cell volume 1.73472e-17 Angstrom^3"},
      {"grid file lattice all zero", [](auto& d) { patch_grid_lattice(d / "grid.dat", std::vector<double>(9, 0.0)); },
       "2\n", question,
       "'grid.dat', record 2: the lattice vectors span no volume (cell volume 0, lengths 0, 0, 0 in the file's "
       "length unit)"},
      {"grid file lattice dependent, rounded apart",
       [](auto& d) { patch_grid_lattice(d / "grid.dat", dependent_lattice); }, "2\n", question,
       "'grid.dat', record 2: the lattice vectors span no volume (cell volume 1.73472e-17,"},
      {"state count 0", [](auto& d) { write_grid(d / "grid.dat", {2, 2, 2, 2, 0}, 1, 4, 2); }, "1\n", "",
       "'grid.dat', record 1: the state count is 0: the file must hold at least 1 state"},
      {"state count -5", [](auto& d) { write_grid(d / "grid.dat", {2, 2, 2, 2, -5}, 1, 4, 2); }, "1\n", "",
       "'grid.dat', record 1: the state count is -5:"},
  };
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    good_folder(d);
    c.damage(d);
    const auto before = snapshot(d);
    const run_result r = run_in(d, GRIDXSF_EXE " grid.dat", c.answer);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    const std::string echo = " grid.dat" + std::string(32, ' ') + "\n";
    if (c.out_tail.empty())
      EXPECT_EQ(r.out, echo) << c.what;
    else if (c.out_tail == question)
      EXPECT_EQ(r.out, echo + question) << c.what;
    else
      EXPECT_EQ(r.out, echo + question + c.out_tail) << c.what;
    if (c.err_piece.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_EQ(r.err.rfind("gridxsf: error: ", 0), 0u) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find(c.err_piece), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << c.what;
    EXPECT_EQ(read_file(d / "grid.dat.xsf"), earlier_xsf) << c.what;
  }
}

// Asked for its usage, gridxsf prints it and touches no file; only the first
// argument is looked at, so a later one is ignored as before.
TEST_F(audit_gridxsf, HelpPrintsTheUsageAndTouchesNothing) {
  for (const std::string arg : {"--help", "-h"}) {
    const fs::path d = fresh("case");
    good_folder(d);
    const auto before = snapshot(d);
    const run_result r = run_in(d, GRIDXSF_EXE " " + arg, "2\n");
    EXPECT_EQ(r.status, 0) << arg << "\n" << r.err;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_EQ(r.out.rfind("usage: gridxsf GRIDFILE\n", 0), 0u) << arg << ": " << r.out;
    EXPECT_NE(r.out.find("GRIDFILE.xsf"), std::string::npos) << arg << ": " << r.out;
    EXPECT_NE(r.out.find("README.md"), std::string::npos) << arg << ": " << r.out;
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << arg;
  }
  const fs::path d = fresh("case");
  good_folder(d);
  const run_result r = run_in(d, GRIDXSF_EXE " grid.dat --help", "3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(d / "grid.dat.xsf"), earlier_xsf);
}

// The fixture itself converts, replacing the earlier XSF file.
TEST_F(audit_gridxsf, TheUndamagedFolderConverts) {
  const fs::path d = fresh("case");
  good_folder(d);
  const run_result r = run_in(d, GRIDXSF_EXE " grid.dat", "3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string xsf = read_file(d / "grid.dat.xsf");
  EXPECT_NE(xsf, earlier_xsf);
  EXPECT_NE(xsf.find(" 3000.000000 3004.000000 3000.000000"), std::string::npos) << xsf;
}

// A write that fails on the way (a file-size limit of 2 KB stands in for a
// full disk; the console text fits in it, the XSF file of a 12 x 12 x 12 grid
// does not): the message names the XSF file, no temporary file
// stays behind and the XSF file of an earlier run keeps its contents.
TEST_F(audit_gridxsf, AFullDiskLeavesTheFolderAsItWas) {
  const fs::path d = fresh("case");
  good_folder(d);
  write_grid(d / "grid.dat", {12, 12, 12, 1, 1}, 1, 1728, 1);
  const auto before = snapshot(d);
  const run_result r = run_in(d, "(trap '' XFSZ; ulimit -f 4; exec " GRIDXSF_EXE " grid.dat)", "1\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "gridxsf: error: write to 'grid.dat.xsf' failed: File too large\n");
  EXPECT_EQ(changed_files(before, snapshot(d)), "");
}

// A writer killed part way (the signal of the file-size limit ends it while
// it writes) leaves no file behind and the earlier XSF file as it was.
TEST_F(audit_gridxsf, AWriterKilledPartWayLeavesNothingBehind) {
  const fs::path d = fresh("case");
  good_folder(d);
  write_grid(d / "grid.dat", {12, 12, 12, 1, 1}, 1, 1728, 1);
  const auto before = snapshot(d);
  const run_result r = run_in(d, "(ulimit -f 4; exec " GRIDXSF_EXE " grid.dat)", "1\n");
  EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.out << r.err;
  EXPECT_EQ(changed_files(before, snapshot(d)), "");
}

// A standard output that takes nothing is a failure like any other: the run
// ends at the echo line, before any file is touched.
TEST_F(audit_gridxsf, AConsoleThatTakesNothingEndsTheRun) {
  const fs::path d = fresh("case");
  good_folder(d);
  const auto before = snapshot(d);
  const run_result r = run_in(d, "(exec " GRIDXSF_EXE " grid.dat > /dev/full)", "2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gridxsf: error: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(changed_files(before, snapshot(d)), "");
}

// A device or a binary file in place of a text input: refused at its first
// line, which no text file comes near, instead of read into memory to its end.
TEST_F(audit_gridxsf, ATextInputWithoutLineEndsIsRefusedAtItsFirstLine) {
  const struct {
    const char* what;
    std::string command, err;
  } cases[] = {
      {"state number from /dev/zero", "(exec " GRIDXSF_EXE " grid.dat < /dev/zero)",
       "gridxsf: error: 'standard input', line 1: the line is longer than 262144 characters"},
      {"REPORT is /dev/zero", "ln -sf /dev/zero REPORT && echo 2 | " GRIDXSF_EXE " grid.dat",
       "gridxsf: error: 'REPORT', line 1: the line is longer than 262144 characters"},
      {"atom configuration file is /dev/zero", "ln -sf /dev/zero atom.config && echo 2 | " GRIDXSF_EXE " grid.dat",
       "gridxsf: error: 'atom.config', line 1: the line is longer than 262144 characters"},
  };
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    good_folder(d);
    const run_result r = run_in(d, "timeout 60 sh -c '" + c.command + "'");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(d / "grid.dat.xsf"), earlier_xsf) << c.what;
  }
}
