/*
 * Checks the search for key words in a text file and the two text helpers for upper case and tabs.
 * scan_key_words accepts a key in any place before a comment character within the first 200
 * columns; read_key_words wants the key alone to the left of the first '=' and returns what
 * follows, padded to 200 characters. Both start at the top of the file and leave it after the
 * matching line, or at its end when nothing matches, so a following read depends on the search
 * before it.
 */
#include "keyword_input/keyword_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../fileformats/scratch.hpp"
#include "fileformats/failure.hpp"

namespace {

using keyword_file = scratch_test;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

}  // namespace

// The length argument fixes the size of the result: shorter text is padded with blanks, longer
// text is cut.
TEST(KeywordText, TransformToUpper) {
  EXPECT_EQ(transform_to_upper("abc", 5), "ABC  ");
  EXPECT_EQ(transform_to_upper("abc", 2), "AB");
  EXPECT_EQ(transform_to_upper("a\xe9z{`", 5), "A\xe9Z{`");  // only a..z change
  EXPECT_EQ(transform_to_upper("x", 0), "");
}

TEST(KeywordText, NormalCharReachesEveryTab) {
  std::string t = "\ta\tb\t";
  normal_char(t);
  EXPECT_EQ(t, " a b ");
}

// The keyword line is followed by a line "7 8 9" that tells which line
// matched: the read after the search returns the values of the next line.
TEST_F(keyword_file, ScanKeyWordsMatchesAnywhereOutsideComments) {
  struct row {
    std::string line;
    bool found;
  } rows[] = {
      {"Lattice vector", true},
      {"  lattice", true},
      {"SUPERLATTICE 1", true},
      {"\tLaTtIcE\t", true},
      {"# LATTICE", false},
      {"x ! lattice", false},
      {"x $ lattice", false},
      {"x @ lattice", false},
      {"lattice # comment after the key", true},
      {"LATT ICE", false},
      {blanks(193) + "LATTICE", true},   // ends in column 200
      {blanks(194) + "LATTICE", false},  // would end in column 201
  };
  for (const row& r : rows) {
    text_input in(write_text("f.txt", "first\n" + r.line + "\n7 8 9\n"));
    ASSERT_EQ(scan_key_words(in, "LATTICE", 7), r.found) << "'" << r.line << "'";
    if (r.found) {
      int a = 0, b = 0, c = 0;
      in.read(a, b, c);
      EXPECT_EQ(a + b + c, 24);
    }
  }
}

// The key is given in lower case here and still matches, so key and line are both folded. With
// nchar = 9 it becomes "LATTICE" and two blanks: a line ending after the word matches, "lattice1"
// does not. With 3 it is "LAT", found inside "flat".
TEST_F(keyword_file, ScanKeyWordsKeyLength) {
  // nchar cuts the key or pads it with blanks that must match too
  struct row {
    int nchar;
    std::string line;
    bool found;
  } rows[] = {
      {3, "flat", true},
      {9, "lattice", true},  // blank-padded line
      {9, "lattice1", false},
      {8, "lattice vectors", true},
      {0, "anything", true},  // an empty key is found in the first line
  };
  for (const row& r : rows) {
    text_input in(write_text("f.txt", r.line + "\n"));
    EXPECT_EQ(scan_key_words(in, "lattice", r.nchar), r.found) << r.nchar << " '" << r.line << "'";
  }
}

TEST_F(keyword_file, FirstMatchWinsAndEverySearchStartsAtTheTop) {
  text_input in(write_text("f.txt", "LATTICE\n1\nIN.ATOM = a\n2\nLATTICE\n3\nIN.ATOM = b\n"));
  int v = 0;
  // The second pass starts where the first read left off, behind the first LATTICE; a search that
  // went on from there would find the later one and read 3.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(scan_key_words(in, "LATTICE", 7));
    in.read(v);
    EXPECT_EQ(v, 1);
  }
  std::string value;
  ASSERT_TRUE(read_key_words(in, "IN.ATOM", 7, value));
  EXPECT_EQ(trim_right(value), "a");
  in.read(v);
  EXPECT_EQ(v, 2);  // positioned after the matching line
  EXPECT_FALSE(scan_key_words(in, "NOWHERE", 7));
  EXPECT_THROW(in.read(v), run_failure);  // a failed search leaves the file at its end
}

TEST_F(keyword_file, EmptyFile) {
  text_input in(write_text("f.txt", ""));
  std::string value = "untouched";
  EXPECT_FALSE(scan_key_words(in, "LATTICE", 7));
  EXPECT_FALSE(read_key_words(in, "IN.ATOM", 7, value));
  // A failed search must leave the caller's string alone, not blank it.
  EXPECT_EQ(value, "untouched");
}

// A tab counts as a blank, also inside the value, and blanks before the value are dropped. Case is
// kept, and a comment character does not end the value. In the last row "IN.ATOM = " takes 10 of
// the 200 columns, so 190 characters remain.
TEST_F(keyword_file, ReadKeyWordsValues) {
  struct row {
    std::string line;
    std::string value;
  } rows[] = {
      {"IN.ATOM = atom.config", "atom.config"},
      {"  in.atom\t=   Atom.Config", "Atom.Config"},
      {"IN.ATOM=x", "x"},
      {"IN.ATOM = a = b", "a = b"},
      {"IN.ATOM = atom.config # note", "atom.config # note"},
      {"IN.ATOM =\tv\tw", "v w"},
      {"IN.ATOM =", ""},
      {"IN.ATOM = " + std::string(200, 'v'), std::string(190, 'v')},  // the line view ends at column 200
  };
  for (const row& r : rows) {
    text_input in(write_text("f.txt", r.line + "\n"));
    std::string value;
    ASSERT_TRUE(read_key_words(in, "IN.ATOM", 7, value)) << "'" << r.line << "'";
    EXPECT_EQ(value.size(), 200u);
    EXPECT_EQ(value, r.value + blanks(200 - r.value.size())) << "'" << r.line << "'";
  }
}

TEST_F(keyword_file, ReadKeyWordsSkipsLinesThatDoNotAssignTheKey) {
  text_input in(write_text("f.txt",
                           "MY_IN.ATOM = x\n"
                           "IN.ATOM atom.config\n"
                           "X = IN.ATOM\n"
                           "IN.ATOMS = y\n"
                           "= IN.ATOM\n"
                           "IN.ATOM = found\n"));
  std::string value;
  ASSERT_TRUE(read_key_words(in, "IN.ATOM", 7, value));
  EXPECT_EQ(trim_right(value), "found");
  // The line number proves that the five lines before were passed over: a longer name on the left,
  // no '=', the key on the right, or nothing on the left.
  EXPECT_EQ(in.line_number(), 6);
}
