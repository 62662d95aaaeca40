/*
 * Checks two ways of reading a lattice from an atom configuration text: by searching for the word
 * LATTICE and taking the three lines after it, and by taking each line for what its place says.
 * The second also reads the atoms. Where both run on one text_input they share its position, so
 * the tests rewind before the positional read. Lattices are compared as plain arrays, copied out
 * of the 1-based farray by a helper.
 */
#include "keyword_input/atom_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../fileformats/scratch.hpp"
#include "fileformats/failure.hpp"
#include "tests/support/failure_of.hpp"

namespace {

using atom_config_file = scratch_test;
using mat3 = std::array<std::array<double, 3>, 3>;  // [column][row]

// Lattice vector j holds (j + 0.1, j + 0.2, j + 0.3): a transposition shows.
const std::string lattice_lines = "1.1 1.2 1.3\n2.1 2.2 2.3\n3.1 3.2 3.3\n";
// Spelled with the same decimals as lattice_lines, so both give the same doubles and exact
// comparison holds.
const mat3 lattice = {{{1.1, 1.2, 1.3}, {2.1, 2.2, 2.3}, {3.1, 3.2, 3.3}}};

// Column j of the farray is lattice vector j, so the result can be written vector by vector:
// m[1][2] is a(3, 2).
mat3 columns(const farray<double, 2>& a) {
  mat3 m{};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) m[j - 1][i - 1] = a(i, j);
  return m;
}

// The fill with -1 shows whether a failed search wrote anything to AL. EXPECT is used because
// ASSERT cannot return from a function with a value.
mat3 by_keyword(text_input& in, bool expect_found = true) {
  farray<double, 2> AL({3, 3});
  AL.fill(-1.0);
  EXPECT_EQ(read_lattice_by_keyword(in, AL), expect_found);
  return columns(AL);
}

}  // namespace

TEST_F(atom_config_file, BothReadsOfTheLayout) {
  text_input in(write_text("atom.config",
                           "  2 atoms\n"
                           " Lattice vector\n" +
                               lattice_lines +
                               " Position, move_x, move_y, move_z\n"
                               " 14  0.00 0.25 0.50  1 1 1\n"
                               "  8, 0.75,0.5,0.125\n"
                               "trailing text nobody reads\n"));
  EXPECT_EQ(by_keyword(in), lattice);
  in.rewind();
  const atom_config c = read_atom_config_by_position(in);
  EXPECT_EQ(c.natom, 2);
  EXPECT_EQ(columns(c.LATTICE_ANG), lattice);
  EXPECT_EQ(std::vector<int>(c.ATOMIC_NUMBER.begin(), c.ATOMIC_NUMBER.end()), (std::vector<int>{14, 8}));
  ASSERT_EQ(c.ATOMIC_POSITION_FRAC.extent(0), 3);
  ASSERT_EQ(c.ATOMIC_POSITION_FRAC.extent(1), 2);
  const std::array<double, 6> frac = {0.0, 0.25, 0.5, 0.75, 0.5, 0.125};
  // frac lists the atoms one after another: i = 2, k = 1 reads frac[3], which is 0.75.
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(c.ATOMIC_POSITION_FRAC(k, i), frac[3 * (i - 1) + k - 1]);
}

TEST_F(atom_config_file, KeywordOnLineOneShiftsOnlyTheKeywordRead) {
  text_input in(write_text("a.cfg", "0 atoms, lattice in Angstrom\n7 8 9\n" + lattice_lines + "head\n"));
  const mat3 shifted = {{{7, 8, 9}, lattice[0], lattice[1]}};
  EXPECT_EQ(by_keyword(in), shifted);
  in.rewind();
  EXPECT_EQ(columns(read_atom_config_by_position(in).LATTICE_ANG), lattice);
}

TEST_F(atom_config_file, CommentedKeywordIsSearchedFurther) {
  // no later line holds the word: not found, AL untouched
  text_input none(write_text("a.cfg", "1\n# LATTICE\n" + lattice_lines + "head\n5 0 0 0\n"));
  const mat3 untouched = {{{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}};
  EXPECT_EQ(by_keyword(none, false), untouched);
  none.rewind();
  EXPECT_EQ(columns(read_atom_config_by_position(none).LATTICE_ANG), lattice);

  // a later heading with the word: the three lines after it
  text_input later(write_text("b.cfg", "1\n# LATTICE\n" + lattice_lines + "lattice again\n4 5 6\n7 8 9\n1 2 3\n"));
  const mat3 after_heading = {{{4, 5, 6}, {7, 8, 9}, {1, 2, 3}}};
  EXPECT_EQ(by_keyword(later), after_heading);
}

// A count of zero or less must stop before the atom lines: reading "not an atom line" as an atom
// would fail.
TEST_F(atom_config_file, AtomCountsThatReadNoAtoms) {
  for (const std::string count : {"0", "-3"}) {
    text_input in(write_text("a.cfg", count + "\nLATTICE\n" + lattice_lines + "head\nnot an atom line\n"));
    const atom_config c = read_atom_config_by_position(in);
    EXPECT_TRUE(c.ATOMIC_NUMBER.empty()) << count;
    EXPECT_EQ(c.ATOMIC_POSITION_FRAC.size(), 0u) << count;
    EXPECT_EQ(columns(c.LATTICE_ANG), lattice) << count;
  }
}

TEST_F(atom_config_file, ShortLatticeLineShiftsTheLaterReads) {
  // vector 1 takes its third value from line 4; the heading skip then takes
  // the atom line, and the atom read finds the end of the file
  text_input in(write_text("a.cfg", "1\nLATTICE\n1 2\n3 4 5\n6 7 8\n9 10 11\n14 0 0 0\n"));
  const mat3 shifted = {{{1, 2, 3}, {6, 7, 8}, {9, 10, 11}}};
  EXPECT_EQ(by_keyword(in), shifted);
  in.rewind();
  const std::string msg = failure_of([&] { read_atom_config_by_position(in); });
  EXPECT_NE(msg.find("end of file after line 7"), std::string::npos) << msg;
}

TEST_F(atom_config_file, FailuresOfThePositionalRead) {
  struct row {
    const char* what;
    // The count of 2000000000 must be answered with the end of the file, not with a failure to
    // allocate arrays of that size.
    std::string text;
    std::string expect;
  } rows[] = {
      {"comment character in a value position", "1\nLATTICE\n# 1 0 0\n0 1 0\n0 0 1\nhead\n",
       "line 3: '#' is not a real number"},
      {"atom count larger than the file", "2000000000\nLATTICE\n" + lattice_lines + "head\n14 0 0 0\n",
       "end of file after line 7"},
      {"file ends inside the lattice", "1\nLATTICE\n1 0 0\n", "end of file after line 3"},
      {"atom count not an integer", "two\nLATTICE\n", "line 1: 'two' is not an integer"},
  };
  for (const row& r : rows) {
    const std::string p = write_text("bad.cfg", r.text);
    const std::string msg = failure_of([&] {
      text_input in(p);
      read_atom_config_by_position(in);
    });
    // rfind with start 0 finds the text only at the very beginning, so the message must open with
    // the quoted path.
    EXPECT_EQ(msg.rfind("'" + p + "'", 0), 0u) << r.what << ": " << msg;
    EXPECT_NE(msg.find(r.expect), std::string::npos) << r.what << ": " << msg;
  }
}

// AL has no extents here, so the reader must give it its 3 x 3 shape. ASSERT stops the test before
// columns() would index an empty array. The file ends right after the vectors, which the keyword
// read accepts.
TEST_F(atom_config_file, KeywordReadSizesAnUnsizedLattice) {
  text_input in(write_text("a.cfg", "1\nLATTICE\n" + lattice_lines));
  farray<double, 2> AL;
  ASSERT_TRUE(read_lattice_by_keyword(in, AL));
  EXPECT_EQ(columns(AL), lattice);
}
