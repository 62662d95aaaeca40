/*
 * Takes generated grid files through the reading sequence: open, header and lattice, choice of a
 * state, then the values of that state. load() runs these steps on one record_reader, in that
 * order, because each continues where the one before left the file. Accepted files are compared
 * point by point with point_value, so a misplaced value shows where it came from. Refused files
 * are judged by the text of the failure, which has to name the file or the record at fault.
 */
#include "grid_to_xsf/grid_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "fileformats/failure.hpp"
#include "grid_fixtures.hpp"
#include "tests/support/failure_of.hpp"

namespace {

using grid_file = scratch_test;

// What one pass through the reading sequence leaves behind; console holds just the output of
// choose_state.
struct loaded {
  grid_header h;
  grid_values VR;
  int istate = 0;
  std::string console;
};

// Header, state choice and state, with answer as standard input.
loaded load(const std::string& file, const std::string& answer = "") {
  loaded r;
  record_reader f = open_grid_file(file);
  r.h = read_grid_header(f);
  std::istringstream in(answer);
  text_input console(in, "standard input");
  // The capture spans choose_state alone, so a failure in the other steps cannot leave it open.
  testing::internal::CaptureStdout();
  try {
    r.istate = choose_state(r.h, console, f.name());
  } catch (...) {
    // Ends the capture before the failure travels on; googletest allows one stdout capture at a
    // time, and the refusal loop calls load() again in the same process.
    r.console = testing::internal::GetCapturedStdout();
    throw;
  }
  r.console = testing::internal::GetCapturedStdout();
  read_grid_state(f, r.h, r.istate, r.VR);
  return r;
}

// Sizes are checked before values, since a failed ASSERT returns from this helper and so keeps the
// loops from indexing outside VR. The calling test carries on after such a return.
void expect_state(const loaded& r, int s, long n1, long n2, long n3) {
  ASSERT_EQ(r.VR.ngrid(1), n1);
  ASSERT_EQ(r.VR.ngrid(2), n2);
  ASSERT_EQ(r.VR.ngrid(3), n3);
  for (long i3 = 1; i3 <= n3; ++i3)
    for (long i2 = 1; i2 <= n2; ++i2)
      for (long i1 = 1; i1 <= n1; ++i1)
        ASSERT_EQ(r.VR(i1, i2, i3), point_value(s, i1, i2, i3)) << i1 << "," << i2 << "," << i3;
}

}  // namespace

// With four integers the state count defaults to 1, and nr is 3 * 2 * 4 / 4 = 6. Reading the
// second state by mistake would give values from 2111 up instead of 1111.
TEST_F(grid_file, FourIntegerHeaderIsOneStateWithoutQuestion) {
  // A second state is present but must not be reached.
  write_grid_file(path("g"), {{3, 2, 4, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 2});
  const loaded r = load(path("g"));
  EXPECT_EQ(r.h.nstates, 1);
  EXPECT_EQ(r.h.nr, 6);
  EXPECT_EQ(r.console, "");
  for (int j = 1; j <= 3; ++j)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(r.h.AL(c, j), 3 * (j - 1) + c);
  expect_state(r, 1, 3, 2, 4);
}

// The records of a state tile the grid in file order, third index fastest,
// whatever the records per state; longer records and headers are read in part.
TEST_F(grid_file, RecordsFillTheGridInFileOrder) {
  // The fourth case has 4 * 3 * 2 / 6 = 4 values per record but stores 7, and a sixth header
  // integer; the surplus must be skipped at each record, or the next one starts wrong. A count of
  // 1 written out asks no question either.
  struct {
    std::vector<std::int32_t> header;
    long extra;
  } cases[] = {
      {{2, 2, 2, 2, 1}, 0}, {{2, 2, 2, 1, 1}, 0}, {{3, 1, 5, 3}, 0}, {{4, 3, 2, 6, 1, 99}, 3}, {{1, 1, 1, 1}, 2},
  };
  for (const auto& c : cases) {
    grid_fixture g{c.header};
    g.extra_values = c.extra;
    write_grid_file(path("g"), g);
    const loaded r = load(path("g"));
    EXPECT_EQ(r.console, "");
    expect_state(r, 1, c.header[0], c.header[1], c.header[2]);
  }
}

TEST_F(grid_file, TwoByTwoByTwoWithTwoRecordsPerState) {
  write_grid_file(path("g"), {{2, 2, 2, 2}});
  const loaded r = load(path("g"));
  EXPECT_EQ(r.h.nr, 4);
  // record 1 = (1,1,1) (1,1,2) (1,2,1) (1,2,2); record 2 = the same with i1 = 2
  EXPECT_EQ(r.VR(1, 1, 2), 1112);
  EXPECT_EQ(r.VR(1, 2, 1), 1121);
  EXPECT_EQ(r.VR(2, 1, 1), 1211);
  EXPECT_EQ(r.VR(2, 2, 2), 1222);
}

// The empty braces make the lattice all zero here, not the unit cell of the fixture, so these
// loads also rely on the reading steps accepting a flat cell.
TEST_F(grid_file, TheAnswerChoosesTheState) {
  write_grid_file(path("g"), {{2, 3, 2, 2, 3}, {}, 3});
  for (int s = 1; s <= 3; ++s) {
    const loaded r = load(path("g"), " " + std::to_string(s) + "  trailing words\n");
    EXPECT_EQ(r.console, " there are            3  states\n input the state index to be plotted\n");
    EXPECT_EQ(r.istate, s);
    expect_state(r, s, 2, 3, 2);
  }
}

// A count below 1 sets no upper limit on the answer: state 2 is accepted because the file really
// stores it. The count is printed right-aligned in 12 columns, so -2 has ten padding blanks.
TEST_F(grid_file, StateCountZeroOrNegativeStillAsks) {
  for (int n : {0, -2}) {
    write_grid_file(path("g"), {{2, 2, 2, 1, n}, {}, 2});
    const loaded r = load(path("g"), "2\n");
    EXPECT_EQ(r.console, " there are " + std::string(12 - std::to_string(n).size(), ' ') + std::to_string(n) +
                             "  states\n input the state index to be plotted\n");
    expect_state(r, 2, 2, 2, 2);
  }
}

// The cases follow the order of the steps: header checks, then the answer, then whether enough
// bytes follow for the chosen state. A comma as answer is a null value and leaves the index at 0,
// which is refused like a typed 0.
TEST_F(grid_file, RefusesInconsistentFilesNamingFileAndValues) {
  struct refusal {
    const char* what;
    grid_fixture g;
    std::string answer;
    std::vector<std::string> message;  // pieces the message must hold
  };
  // 1290^3 < 2^31 points: the header alone would ask for 17 GB.
  const refusal cases[] = {
      {"three-integer header", {{2, 2, 2}}, "", {"record 1", "12 bytes", "fewer than the four integers"}},
      {"nnode 0", {{2, 2, 2, 0}}, "", {"record 1", "nnode = 0"}},
      {"nnode negative", {{2, 2, 2, -1, 1}}, "", {"nnode = -1"}},
      {"size 0", {{2, 0, 2, 1}}, "", {"grid size 2 x 0 x 2", "at least 1"}},
      {"size negative", {{-2, -2, 2, 1}}, "", {"grid size -2 x -2 x 2"}},
      {"too many points", {{2000, 2000, 1000, 1}}, "", {"4000000000 points", "2147483647"}},
      {"not a multiple of nnode", {{3, 3, 3, 2}}, "", {"27 points", "not a multiple of nnode = 2"}},
      {"answer 0", {{2, 2, 2, 1, 3}, {}, 3}, "0\n", {"holds 3 states", "state index 0 is not 1 to 3"}},
      {"answer above the count", {{2, 2, 2, 1, 3}, {}, 3}, "4\n", {"state index 4 is not 1 to 3"}},
      {"null answer", {{2, 2, 2, 1, 3}, {}, 3}, ",\n", {"state index 0"}},
      {"negative answer, count 0", {{2, 2, 2, 1, 0}, {}, 1}, "-1\n", {"holds 0 states", "-1 is not 1 or more"}},
      {"answer beyond the states stored", {{2, 2, 2, 1, 0}, {}, 2}, "3\n", {"state 3 needs", "bytes follow"}},
      {"no state at all", {{2, 2, 2, 2}, {}, 0}, "", {"state 1 needs at least 1 x 2 records of 4 values"}},
      {"header promising a huge grid", {{1290, 1290, 1290, 1}, {}, 0}, "", {"state 1 needs"}},
  };
  for (const auto& c : cases) {
    write_grid_file(path("g"), c.g);
    const std::string msg = failure_of([&] { load(path("g"), c.answer); });
    EXPECT_NE(msg.find(quoted(path("g"))), std::string::npos) << c.what << ": " << msg;
    for (const auto& piece : c.message) EXPECT_NE(msg.find(piece), std::string::npos) << c.what << ": " << msg;
  }
}

// The state records hold 4 + 3 + 5 + 5 = 17 values where two states need 16, so the check on the
// file's length passes and the record's own length has to reveal the fault. With answer 2 the
// short record is merely passed over, yet must still be refused. It is record 4 because header and
// lattice come first.
TEST_F(grid_file, RefusesShortStateRecordsAlsoInPassedStates) {
  // State 1, record 2 is one value short; state 2 is whole, with a value to
  // spare in each record so that the file is long enough for two states.
  for (int answer : {1, 2}) {
    record_writer w(path("g"));
    w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{2, 2, 2, 2, 2}));
    w.write(std::span<const double>(std::vector<double>(9, 1.0)));
    w.write(std::span<const double>(std::vector<double>(4, 1.0)));
    w.write(std::span<const double>(std::vector<double>(3, 1.0)));
    w.write(std::span<const double>(std::vector<double>(5, 2.0)));
    w.write(std::span<const double>(std::vector<double>(5, 2.0)));
    w.close();
    const std::string msg = failure_of([&] { load(path("g"), std::to_string(answer)); });
    EXPECT_NE(msg.find("record 4: record 2 of state 1 holds 3 values, fewer than nr = 4"), std::string::npos)
        << msg;
  }
}

TEST_F(grid_file, ShortLatticeRecordFails) {
  record_writer w(path("g"));
  w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{1, 1, 1, 1}));
  w.write(std::span<const double>(std::vector<double>(8, 1.0)));
  // The ninth lattice value exists, but in a record of its own; the reader must not carry on into
  // record 3 to complete the lattice.
  w.write(1.0);
  w.close();
  const std::string msg = failure_of([&] { load(path("g")); });
  EXPECT_NE(msg.find(quoted(path("g")) + ", record 2"), std::string::npos) << msg;
}

TEST_F(grid_file, TextFileIsNotAGridFile) {
  write_text("g", "ngrid 2 2 2\nthis is text\n");
  const std::string msg = failure_of([&] { load(path("g")); });
  EXPECT_NE(msg.find(quoted(path("g")) + ", record 1"), std::string::npos) << msg;
}

// The blanks after the name stand for padding as grid_file_argument adds it. A name of 40 blanks
// is what that function returns when no argument is given, and opening it must fail with a message
// about a blank name.
TEST_F(grid_file, MissingOrUnnamedFileIsAFailureAndNothingIsCreated) {
  const std::string msg = failure_of([&] { open_grid_file(path("absent") + "   "); });
  EXPECT_NE(msg.find(quoted(path("absent"))), std::string::npos) << msg;
  EXPECT_FALSE(fs::exists(path("absent")));
  EXPECT_NE(failure_of([] { open_grid_file(std::string(40, ' ')); }).find("blank"), std::string::npos);
}

// Forty is a minimum width, not a limit: 45 characters come back uncut, while "  grid" keeps its
// leading blanks and gains 34 behind it. Arguments after the first are ignored.
TEST(grid_file_argument, WholeOrPaddedToFortyCharacters) {
  const char* none[] = {"gridxsf"};
  EXPECT_EQ(grid_file_argument(1, none), std::string(40, ' '));
  const std::string longname(45, 'x');
  const char* two[] = {"gridxsf", longname.c_str(), "ignored"};
  EXPECT_EQ(grid_file_argument(3, two), longname);
  const char* short_name[] = {"gridxsf", "  grid"};
  EXPECT_EQ(grid_file_argument(2, short_name), "  grid" + std::string(34, ' '));
}
