// gridxsf run as a program in a folder of its own: console, exit status and
// the whole XSF text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "grid_fixtures.hpp"

namespace {

class gridxsf_program : public scratch_test {
 public:
  // A 2x2x2 grid of three states in two records each; a grid lattice in
  // other units than the atom configuration file's.
  void write_case(const std::string& grid = "grid.dat") {
    grid_fixture g{{2, 2, 2, 2, 3}, {10.2, 0, 0, -5.1, 8.83, 0, 0, 0, -0.00125}, 3};
    write_grid_file(path(grid), g);
    write_text("REPORT", "  NUM_BAND = 8\n  in.atom\t=   atom.config\n  IN.ATOM = second.config\n");
    write_text("atom.config", atom_config_text);
  }
  bool xsf_exists() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".xsf") return true;
    return false;
  }
};

const char* expected_xsf_state2 =
    " CRYSTAL\n"
    " PRIMVEC\n"
    "      3.0000000000      0.0000000000      0.0000000000\n"
    "     -1.5000000000      2.5980760000      0.0000000000\n"
    "      0.0000000000      0.0000000000      4.9000000000\n"
    " PRIMCOORD\n"
    "           2           1\n"
    "  14      0.0000000000      0.0000000000      0.0000000000\n"
    "  14      1.1250000000      0.6495190000      0.4900000000\n"
    "     BEGIN_BLOCK_DATAGRID_3D\n"
    "                    XSF_FILE\n"
    "  BEGIN_DATAGRID_3D_XSF_FILE\n"
    "    3      3      3\n"
    "   0.00000E+00    0.00000E+00    0.00000E+00\n"
    "   0.10200E+02    0.00000E+00    0.00000E+00\n"
    "  -0.51000E+01    0.88300E+01    0.00000E+00\n"
    "   0.00000E+00    0.00000E+00   -0.12500E-02\n"
    "\n"
    // (1,1,1) (2,1,1) (1,1,1) (1,2,1) (2,2,1) (1,2,1) (1,1,1) (2,1,1) (1,1,1), then i3 = 2, then i3 = 1 again
    " 2111.000000 2211.000000 2111.000000 2121.000000 2221.000000 2121.000000\n"
    " 2111.000000 2211.000000 2111.000000 2112.000000 2212.000000 2112.000000\n"
    " 2122.000000 2222.000000 2122.000000 2112.000000 2212.000000 2112.000000\n"
    " 2111.000000 2211.000000 2111.000000 2121.000000 2221.000000 2121.000000\n"
    " 2111.000000 2211.000000 2111.000000\n"
    "             END_DATAGRID_3D\n"
    "       END_BLOCK_DATAGRID_3D\n";

const std::string echo_grid_dat = " grid.dat" + std::string(32, ' ') + "\n";
const std::string question = " there are            3  states\n input the state index to be plotted\n";

}  // namespace

TEST_F(gridxsf_program, WritesTheChosenStateAsXsf) {
  write_case();
  // An older, longer output file must leave nothing behind.
  write_text("grid.dat.xsf", std::string(5000, 'x') + "\n");
  const run_result r = run_gridxsf(dir_, "grid.dat", "2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, echo_grid_dat + question);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_all(path("grid.dat.xsf")), expected_xsf_state2);
}

TEST_F(gridxsf_program, ReadOnlyGridFileConverts) {
  write_case();
  fs::permissions(path("grid.dat"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = read_all(path("grid.dat"));
  // root may write any file whatever its mode: run as an ordinary user then.
  std::string prefix;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is needed to drop root";
    fs::permissions(dir_, fs::perms::all);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  const run_result r = run_gridxsf(dir_, "grid.dat", "2\n", prefix);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(path("grid.dat.xsf")), expected_xsf_state2);
  EXPECT_EQ(read_all(path("grid.dat")), before);
}

// A name longer than 40 characters is taken whole, even where a file holds
// its first 40 characters (the grid of another state count here).
TEST_F(gridxsf_program, NameIsTakenWholeAndLeadingBlanksLeaveTheOutputName) {
  const std::string forty(40, 'g'), whole = forty + "tail";
  write_case(whole);
  write_grid_file(path(forty), grid_fixture{{2, 2, 2, 2, 1}});
  run_result r = run_gridxsf(dir_, "'" + whole + "'", "2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " " + whole + "\n" + question);
  EXPECT_EQ(read_all(path(whole + ".xsf")), expected_xsf_state2);
  EXPECT_FALSE(fs::exists(path(forty + ".xsf")));

  write_case("  grid");
  r = run_gridxsf(dir_, "'  grid'", "3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("grid.xsf")));
}

// Byte-order marks at the start of REPORT (whose key is on its first line),
// of the atom configuration file and of the answer on standard input: the
// same XSF file as without them.
TEST_F(gridxsf_program, ByteOrderMarksAreSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  write_case();
  write_text("REPORT", bom + "IN.ATOM = atom.config\n");
  write_text("atom.config", bom + atom_config_text);
  const run_result r = run_gridxsf(dir_, "grid.dat", bom + "2\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, echo_grid_dat + question);
  EXPECT_EQ(read_all(path("grid.dat.xsf")), expected_xsf_state2);
}

// A crystal without atoms is refused (see the audit of the failures).
TEST_F(gridxsf_program, SinglePointAxisRepeats) {
  grid_fixture g{{1, 2, 1, 1}};
  write_grid_file(path("g1"), g);
  write_text("REPORT", "IN.ATOM=one.config\n");
  write_text("one.config", "1\nLATTICE\n1 0 0\n0 1 0\n0 0 1\nPOSITION\n3 0.5 0 0\n");
  const run_result r = run_gridxsf(dir_, "g1", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " g1" + std::string(38, ' ') + "\n");
  const std::string xsf = read_all(path("g1.xsf"));
  EXPECT_NE(xsf.find(" PRIMCOORD\n           1           1\n"
                     "   3      0.5000000000      0.0000000000      0.0000000000\n     BEGIN_BLOCK_DATAGRID_3D\n"),
            std::string::npos)
      << xsf;
  EXPECT_NE(xsf.find("    2      3      2\n"), std::string::npos);
  // 12 values: (1,1,1) twice, (1,2,1) twice, (1,1,1) twice, and again for k3 = 2
  const std::string a = " 1111.000000", b = " 1121.000000";
  EXPECT_NE(xsf.find("\n\n" + a + a + b + b + a + a + "\n" + a + a + b + b + a + a + "\n" +
                     "             END_DATAGRID_3D\n"),
            std::string::npos)
      << xsf;
}

// The first and the last element: every atomic number from 1 to 118 is an
// element and is written (0, 119 and beyond are refused, see the audit).
TEST_F(gridxsf_program, AtomicNumbersOneAnd118AreWritten) {
  write_grid_file(path("g1"), grid_fixture{{1, 1, 1, 1}});
  write_text("REPORT", "IN.ATOM=two.config\n");
  write_text("two.config", "2\nLATTICE\n1 0 0\n0 1 0\n0 0 1\nPOSITION\n1 0 0 0\n118 0.5 0 0\n");
  const run_result r = run_gridxsf(dir_, "g1", "");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string xsf = read_all(path("g1.xsf"));
  EXPECT_NE(xsf.find(" PRIMCOORD\n           2           1\n"
                     "   1      0.0000000000      0.0000000000      0.0000000000\n"
                     " 118      0.5000000000      0.0000000000      0.0000000000\n"),
            std::string::npos)
      << xsf;
}

// Only the state written must hold finite numbers: a NaN and an infinity in
// the states passed over change nothing.
TEST_F(gridxsf_program, StatesPassedOverMayHoldAnyValue) {
  write_case();
  {
    std::fstream f(path("grid.dat"), std::ios::in | std::ios::out | std::ios::binary);
    // header (5 integers) and lattice records, then records of 4 values, each framed by 8 bytes
    const auto value_at = [](int record, int m) { return 28 + 80 + record * 40 + 4 + 8 * m; };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    f.seekp(value_at(0, 2)).write(reinterpret_cast<const char*>(&nan), 8);  // state 1, record 1
    f.seekp(value_at(5, 3)).write(reinterpret_cast<const char*>(&inf), 8);  // state 3, record 2
  }
  const run_result r = run_gridxsf(dir_, "grid.dat", "2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_all(path("grid.dat.xsf")), expected_xsf_state2);
  EXPECT_NE(run_gridxsf(dir_, "grid.dat", "3\n").err.find("record 8: grid value (2,2,2) of state 3 is Infinity"),
            std::string::npos);
}

// Every stop prints its line (or a diagnostic on standard error), ends with
// status 1 and leaves no XSF file.
TEST_F(gridxsf_program, FailuresStopWithStatusOneAndWriteNothing) {
  struct failure_case {
    const char* what;
    std::function<void(gridxsf_program&)> setup;
    std::string args, answer;
    std::string out;          // standard output after the echo line, exactly
    std::string err_piece;    // part of standard error ("" for none at all)
  };
  const std::string report_missing = " \"REPORT\" not exist.\n";
  const failure_case cases[] = {
      {"no REPORT, told after the state was read", [](auto& t) { t.write_case(); fs::remove(t.path("REPORT")); },
       "grid.dat", "2\n", question + report_missing, ""},
      {"REPORT without IN.ATOM", [](auto& t) { t.write_case(); t.write_text("REPORT", "MY_IN.ATOM = x\nIN.ATOM x\n"); },
       "grid.dat", "2\n", question + " Please specify the \"IN.ATOM\" in \"REPORT\"\n", ""},
      {"atom file missing, value keeps its comment",
       [](auto& t) { t.write_case(); t.write_text("REPORT", "IN.ATOM = atom.config # note\n"); }, "grid.dat", "2\n",
       question + " \"atom.config # note\" not exist.\n", ""},
      {"blank IN.ATOM value", [](auto& t) { t.write_case(); t.write_text("REPORT", "IN.ATOM =\n"); }, "grid.dat", "2\n",
       question + " \"\" not exist.\n", ""},
      {"grid file missing", [](auto& t) { t.write_case(); }, "absent.dat", "", "", "'absent.dat'"},
      {"state beyond the file", [](auto& t) { t.write_case(); }, "grid.dat", "4\n", question,
       "state index 4 is not 1 to 3"},
      {"answer not an integer", [](auto& t) { t.write_case(); }, "grid.dat", "two\n", question, "standard input"},
      {"no answer", [](auto& t) { t.write_case(); }, "grid.dat", "", question, "standard input"},
      {"header refused", [](auto& t) { t.write_case(); write_grid_file(t.path("grid.dat"), {{3, 3, 3, 2}}); },
       "grid.dat", "", "", "not a multiple of nnode = 2"},
      {"atom file short", [](auto& t) { t.write_case(); t.write_text("atom.config", "3\nLATTICE\n1 0 0\n0 1 0\n0 0 1\nP\n14 0 0 0\n"); },
       "grid.dat", "2\n", question, "'atom.config'"},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    c.setup(*this);
    const run_result r = run_gridxsf(dir_, c.args, c.answer);
    EXPECT_EQ(r.status, 1) << c.what;
    const std::string echo = " " + c.args + std::string(40 - c.args.size(), ' ') + "\n";
    EXPECT_EQ(r.out, echo + c.out) << c.what;
    if (c.err_piece.empty())
      EXPECT_EQ(r.err, "") << c.what;
    else
      EXPECT_NE(r.err.find("gridxsf: error: "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.err_piece), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(xsf_exists()) << c.what;
    EXPECT_FALSE(fs::exists(path("absent.dat"))) << c.what;
  }
}

TEST_F(gridxsf_program, NoArgumentIsAFailure) {
  const run_result r = run_gridxsf(dir_, "", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " " + std::string(40, ' ') + "\n");
  EXPECT_NE(r.err.find("gridxsf: error: "), std::string::npos) << r.err;
  EXPECT_FALSE(xsf_exists());
}

TEST_F(gridxsf_program, OutputFileThatCannotBeWrittenIsAFailure) {
  write_case();
  fs::create_directory(path("grid.dat.xsf"));
  run_result r = run_gridxsf(dir_, "grid.dat", "2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gridxsf: error: cannot open 'grid.dat.xsf' for writing"), std::string::npos) << r.err;

  // A write that fails part way (here: a file size limit of 512 bytes, with
  // the limit's signal ignored) leaves the XSF file of an earlier run as it was.
  fs::remove(path("grid.dat.xsf"));
  write_text("grid.dat.xsf", "earlier\n");
  r = run_gridxsf(dir_, "grid.dat", "2\n", "trap '' XFSZ; ulimit -f 1;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gridxsf: error: write to 'grid.dat.xsf' failed"), std::string::npos) << r.err;
  EXPECT_EQ(read_all(path("grid.dat.xsf")), "earlier\n");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("grid.dat.xsf."), std::string::npos) << e.path();
}
