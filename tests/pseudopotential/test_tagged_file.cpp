/*
 * Checks the layer that walks through a tagged text, using short files written by each test. A
 * file is opened first, which gives the root name; sections are then entered with scan_begin and
 * left with scan_end, and scan_empty and scan_dat look among the children of the section that is
 * open. Attributes are handed out in an object that can be read afterwards and still reports the
 * file, line and tag. Failures are caught as text and searched for the part that matters, while
 * optional lookups answer with false.
 */
#include "pseudopotential/tagged_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../fileformats/scratch.hpp"
#include "fileformats/failure.hpp"
#include "tests/support/failure_of.hpp"

namespace {

using tagged = scratch_test;


}  // namespace

// A file that cannot be used is reported through a nonzero return value and not a failure, so a
// caller can word its own message. One object is opened again for each case with no closing call
// in between.
TEST_F(tagged, OpenGivesTheRootNameOrAnErrorCode) {
  tagged_file tf;
  std::string root;
  EXPECT_EQ(tf.open_read(write_text("a.upf", "<?xml version=\"1.0\"?>\n<UPF version=\"2.0.1\">\n</UPF>\n"), root), 0);
  EXPECT_EQ(root, "UPF");
  EXPECT_NE(tf.open_read(path("missing.upf"), root), 0);
  EXPECT_NE(tf.open_read(write_text("empty.upf", ""), root), 0);
  EXPECT_NE(tf.open_read(write_text("plain.upf", "no tags at all\n"), root), 0);
  EXPECT_NE(tf.open_read(dir_.string(), root), 0);  // a folder
}

TEST_F(tagged, BrokenTextAfterTheRootNamesFileAndLine) {
  tagged_file tf;
  std::string root;
  const std::string p = write_text("b.upf", "<UPF>\n<PP_A>\n1 2\n</PP_B>\n</UPF>\n");
  const std::string msg = failure_of([&] { tf.open_read(p, root); });
  EXPECT_NE(msg.find("'" + p + "', line 4"), std::string::npos) << msg;
}

// Free text with a bare '&' (namelists, "A & B") is read as text; entities and
// CDATA still work around it.
TEST_F(tagged, BareAmpersandInFreeText) {
  const std::string p = write_text("amp.upf",
                                   "<UPF>\n<PP_INFO>\n Group A & B\n <PP_INPUTFILE>\n&input\n x=1 &amp; y\n/\n"
                                   "</PP_INPUTFILE>\n<![CDATA[ & more ]]>\n</PP_INFO>\n"
                                   "<PP_HEADER label=\"&lt;/\" note=\"a & b\"/>\n</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  ASSERT_TRUE(tf.scan_begin("PP_INFO"));
  ASSERT_TRUE(tf.scan_begin("PP_INPUTFILE"));
  // The inner section has to be left before the outer one, as scan_end accepts just the tag opened
  // last.
  tf.scan_end("PP_INPUTFILE");
  tf.scan_end("PP_INFO");
  tag_attributes a;
  tf.scan_empty("PP_HEADER", &a);
  std::string s;
  // The number is the width of the result: the entity turns into one character, so "</" fills 2
  // exactly, and "a & b" below gets three blanks to reach 8.
  a.read("label", s, 2);
  EXPECT_EQ(s, "</");
  a.read("note", s, 8);
  EXPECT_EQ(s, "a & b   ");
}

// <T .../> is an empty tag; <T ...></T> is not, even with nothing inside. A '>'
// inside a quoted value does not end the opening tag.
TEST_F(tagged, EmptyTagAndOpenClosePairAreToldApart) {
  // The value of B ends in a slash and holds a '>', and C has "/>" inside single quotes and runs
  // over two lines. Looking for the nearest bracket, or the character before it, would sort both
  // wrongly.
  const std::string p = write_text("e.upf",
                                   "<UPF>\n<A x=\"1\"/>\n<B x=\"a>b/\"></B>\n<C x='/>'\n   y=\"2\" />\n"
                                   "<D>\n</D>\n</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  tag_attributes a;
  EXPECT_TRUE(tf.scan_empty("A", &a, presence::optional));
  EXPECT_FALSE(tf.scan_empty("B", &a, presence::optional));
  EXPECT_TRUE(tf.scan_empty("C", &a, presence::optional));
  EXPECT_FALSE(tf.scan_empty("D", &a, presence::optional));
  // Entering a tag accepts both forms.
  EXPECT_TRUE(tf.scan_begin("A", nullptr, presence::optional));
  // A tag entered in its empty form still has to be left, like a pair.
  tf.scan_end("A");
  EXPECT_TRUE(tf.scan_begin("B", nullptr, presence::optional));
  tf.scan_end("B");
  // Without the optional mark the same lookup fails where it returned false before.
  const std::string msg = failure_of([&] { tf.scan_empty("D", &a); });
  EXPECT_NE(msg.find("empty tag D not found"), std::string::npos) << msg;
  EXPECT_NE(msg.find("'" + p + "'"), std::string::npos) << msg;
}

// Children are found after the one taken last, wrapping round to the first,
// and only among the children of the current tag.
TEST_F(tagged, ChildrenInAnyOrderAndOnlyAtTheCurrentLevel) {
  const std::string p = write_text("o.upf",
                                   "<UPF>\n<OUTER>\n<INNER>1</INNER>\n</OUTER>\n<A>1</A>\n<B>2</B>\n</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  double v[1];
  // INNER is in the file, but inside OUTER, and so out of reach from the root.
  EXPECT_FALSE(tf.scan_dat("INNER", v, nullptr, presence::optional));
  tf.scan_dat("B", v);
  EXPECT_EQ(v[0], 2.0);
  // A stands before B in the file, so the search has to go past the end and start again from the
  // first child.
  tf.scan_dat("A", v);
  EXPECT_EQ(v[0], 1.0);
  tf.scan_dat("B", v);  // again after A
  EXPECT_EQ(v[0], 2.0);
  tf.scan_begin("OUTER");
  tf.scan_dat("INNER", v);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_FALSE(tf.scan_dat("A", v, nullptr, presence::optional));
  // The failed call leaves OUTER open, which is why the correct call below still succeeds.
  const std::string wrong = failure_of([&] { tf.scan_end("INNER"); });
  EXPECT_NE(wrong.find("end of tag INNER looked for, but the open tag is OUTER"), std::string::npos) << wrong;
  tf.scan_end("OUTER");
  // The root does not count as an open tag here, although the message for a missing tag names it
  // as the place of the search.
  const std::string none = failure_of([&] { tf.scan_end("OUTER"); });
  EXPECT_NE(none.find("no tag is open"), std::string::npos) << none;
  const std::string missing = failure_of([&] { tf.scan_begin("PP_LOST"); });
  EXPECT_NE(missing.find("'" + p + "', inside tag UPF of line 1: tag PP_LOST not found"), std::string::npos)
      << missing;
}

// Numbers in the forms Fortran reads, separated by blanks, line ends or commas.
TEST_F(tagged, DataInFortranNumberForms) {
  const std::string p = write_text("n.upf",
                                   "<UPF>\n<V>\n 1.0E-3 1.0D-3\t1.0d-3, 1.0e+2\n .5  5. -2 +3\n"
                                   " 1.5-100 2.0+3 0.0 -0.25Q1\n</V>\n</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  // Filled with a value that is not in the file, so an element left unwritten is noticed.
  std::vector<double> v(12, -99.0);
  tf.scan_dat("V", v);
  // A sign without a letter starts an exponent: 1.5-100 is 1.5e-100 and 2.0+3 is 2000. The letter
  // Q works like D, giving -2.5. A comma followed by a blank separates once, otherwise the count
  // would not be 12.
  const double expect[] = {1e-3, 1e-3, 1e-3, 100.0, 0.5, 5.0, -2.0, 3.0, 1.5e-100, 2000.0, 0.0, -2.5};
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_DOUBLE_EQ(v[i], expect[i]) << i;
}

TEST_F(tagged, DataCountMustMatchExactly) {
  const std::string p = write_text("c.upf",
                                   "<UPF>\n<THREE>1 2 3</THREE>\n<BAD>1 2 x3</BAD>\n"
                                   "<NULL is_null=\"T\"/>\n<NULL2 is_null=\".true.\"></NULL2>\n"
                                   "<NOTNULL is_null=\"F\"/>\n<BARE/>\n<HOLDS><X/></HOLDS>\n<ODD is_null=\"perhaps\"/>\n"
                                   "</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  std::vector<double> two(2, 7.0), four(4, 7.0), none;
  // The message gives the full count of 3 even though the destination has room for 2.
  std::string m = failure_of([&] { tf.scan_dat("THREE", two); });
  EXPECT_NE(m.find("'" + p + "', line 2: data tag THREE holds 3 values, expected 2"), std::string::npos) << m;
  m = failure_of([&] { tf.scan_dat("THREE", four); });
  EXPECT_NE(m.find("data tag THREE holds 3 values, expected 4"), std::string::npos) << m;
  // Three values are asked for, so the count matches and the failure comes from the third value
  // itself.
  m = failure_of([&] { tf.scan_dat("BAD", std::span<double>(four.data(), 3)); });
  EXPECT_NE(m.find("value 3 of data tag BAD does not read as a real: 'x3'"), std::string::npos) << m;

  // An empty tag marked is_null gives zeros; unmarked it holds no values.
  tf.scan_dat("NULL", four);
  EXPECT_EQ(four, std::vector<double>(4, 0.0));
  // The vector holds zeros from the call before; without this the next check would pass even if
  // nothing were written. NULL2 is written as a pair, so the mark works in that form too.
  four.assign(4, 7.0);
  tf.scan_dat("NULL2", four);
  EXPECT_EQ(four, std::vector<double>(4, 0.0));
  m = failure_of([&] { tf.scan_dat("NOTNULL", four); });
  EXPECT_NE(m.find("data tag NOTNULL holds 0 values, expected 4"), std::string::npos) << m;
  m = failure_of([&] { tf.scan_dat("BARE", four); });
  EXPECT_NE(m.find("data tag BARE holds 0 values, expected 4"), std::string::npos) << m;
  tf.scan_dat("BARE", none);  // nothing asked, nothing held
  m = failure_of([&] { tf.scan_dat("HOLDS", four); });
  EXPECT_NE(m.find("data tag HOLDS holds the tag X instead of numbers"), std::string::npos) << m;
  m = failure_of([&] { tf.scan_dat("ODD", four); });
  EXPECT_NE(m.find("line 9: attribute 'is_null' of tag ODD does not read as a logical: 'perhaps'"), std::string::npos)
      << m;

  // A missing optional tag leaves the destination as it was.
  four.assign(4, 7.0);
  EXPECT_FALSE(tf.scan_dat("ABSENT", four, nullptr, presence::optional));
  EXPECT_EQ(four, std::vector<double>(4, 7.0));
  m = failure_of([&] { tf.scan_dat("ABSENT", four); });
  EXPECT_NE(m.find("data tag ABSENT not found"), std::string::npos) << m;
}

TEST_F(tagged, AttributesAsFortranReadsThem) {
  const std::string p = write_text("a.upf",
                                   "<UPF>\n<H\n i1=\"  602\" i2=\"-3\" i3=\"6.0\" i4=\"\" i5=\"99999999999\"\n"
                                   " r1=\" 1.0D-3\" r2=\"4\" r3=\"1.2.3\"\n"
                                   " l1=\"T\" l2=\"F\" l3=\".true.\" l4=\".FALSE.\" l5=\"true\" l6=\" f\" l7=\"yes\"\n"
                                   " t1=\"abcdef\" t2=\" x\"/>\n</UPF>\n");
  tagged_file tf;
  std::string root;
  ASSERT_EQ(tf.open_read(p, root), 0);
  tag_attributes a;
  tf.scan_empty("H", &a);

  int i = 0;
  a.read("i1", i);
  EXPECT_EQ(i, 602);
  a.read("i2", i);
  EXPECT_EQ(i, -3);
  a.read("absent", i, 17);
  EXPECT_EQ(i, 17);
  // A decimal point, an empty value and a number above 2147483647 are each refused. The line
  // quoted is 2, where the tag opens, although the attributes stand on the lines after it.
  for (const char* bad : {"i3", "i4", "i5"}) {
    const std::string m = failure_of([&] { a.read(bad, i); });
    EXPECT_NE(m.find("'" + p + "', line 2: attribute '" + bad + "' of tag H does not read as an integer"),
              std::string::npos)
        << m;
  }

  double r = 0;
  a.read("r1", r);
  EXPECT_EQ(r, 1e-3);
  a.read("r2", r);
  EXPECT_EQ(r, 4.0);
  a.read("absent", r, -1.0);
  EXPECT_EQ(r, -1.0);
  EXPECT_NE(failure_of([&] { a.read("r3", r); }).find("attribute 'r3' of tag H does not read as a real: '1.2.3'"),
            std::string::npos);

  const struct {
    const char* name;
    bool value;
  } logicals[] = {{"l1", true}, {"l2", false}, {"l3", true}, {"l4", false}, {"l5", true}, {"l6", false}};
  for (const auto& c : logicals) {
    // Starts from the opposite value, so a read that leaves b untouched fails the check.
    bool b = !c.value;
    a.read(c.name, b);
    EXPECT_EQ(b, c.value) << c.name;
  }
  bool b = true;
  a.read("absent", b, false);
  EXPECT_FALSE(b);
  EXPECT_NE(failure_of([&] { a.read("l7", b); }).find("attribute 'l7' of tag H does not read as a logical: 'yes'"),
            std::string::npos);

  std::string t;
  a.read("t1", t, 4);
  EXPECT_EQ(t, "abcd");
  // The leading blank is kept; padding is added on the right.
  a.read("t2", t, 4);
  EXPECT_EQ(t, " x  ");
  a.read("absent", t, 5, "anon");
  EXPECT_EQ(t, "anon ");

  // With no default given, an absent attribute is a failure.
  const std::string m = failure_of([&] { a.read("z_valence", r); });
  EXPECT_NE(m.find("'" + p + "', line 2: attribute 'z_valence' of tag H is missing"), std::string::npos) << m;
}

TEST(TagIndex, DotAndDigitsPerIndex) {
  // Indices are written without padding, so 12 takes two digits and 0 is written out.
  EXPECT_EQ(tag_index({3}), ".3");
  EXPECT_EQ(tag_index({1, 2}), ".1.2");
  EXPECT_EQ(tag_index({1, 12, 0}), ".1.12.0");
}
