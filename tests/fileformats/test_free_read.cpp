#include "fileformats/free_read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "fileformats/failure.hpp"
#include "scratch.hpp"
#include "tests/support/failure_of.hpp"

namespace {

using free_read = scratch_test;
using cplx = std::complex<double>;

// One case: the input text and its reads, each read a list of item kinds
// ('i' integer, 'r' real, 'c' complex, 's' character); "" is a read with no
// items. Items start from preset values, so that null values, a slash and a
// short list show as values left unchanged.
struct read_case {
  std::string text;
  std::vector<std::string> reads;
};

const read_case cases[] = {
    {"1 2 3\n", {"iii"}},
    {"1,2,3\n", {"iii"}},
    {"1\t2 , 3\n", {"iii"}},
    {" 1\t,\t, 3\n", {"iii"}},              // blanks and tabs around a comma; a null value
    {"  1 2\n3 4\n5\n", {"iii", "i"}},      // continuation; the rest of the last line is ignored
    {"1 2 3 junk words\n9\n", {"ii", "i"}},  // rest of the line ignored
    {"1\n\n2\n", {"ii"}},                    // an empty line inside a read
    {"1,,3\n", {"iii"}},
    {",2\n", {"ii"}},
    {"1,\n,3\n", {"iii"}},  // a comma opening a line after a comma: null
    {"1\n,2\n", {"ii"}},    // a comma opening a line after a value: separator
    {"3*7\n", {"iii"}},
    {"2*,5\n", {"iii"}},
    {"2* 5\n", {"iii"}},
    {"1 2*\n4\n", {"iiii"}},
    {"1 /\n", {"iii"}},
    {"1, 2/ 3\n", {"iii"}},
    {"/\n", {"ii"}},
    {"'it''s' abc\n", {"ss"}},
    {"\"a b\",c/d\n", {"sss"}},
    {"abc,def ghi\n", {"sss"}},
    {"'x', 2*'y'\n", {"sss"}},
    {"'a',,'c'\n", {"sss"}},
    {"1.5 .5 5. 1.0D-3\n", {"rrrr"}},
    {"1e3 +3 -2.5E+2 1.0d0\n", {"rrrr"}},
    {"0.1 -0 1.0e-310 123456789.123456789\n", {"rrrr"}},
    {"2*1.5 7\n", {"rrr"}},
    {"-12 +7\n", {"ii"}},
    {"(1.5,-2) ( .5 , 3e1 )\n", {"cc"}},
    {"(1.0,\n2.0)\n", {"c"}},
    {"2*(1,2) 5\n", {"cci"}},
    {"3 4.5 name (1,2)\n", {"irsc"}},
    {"skip me\n4\n", {"", "i"}},
    {"1\n2\n3\n", {"", "", "i"}},
};

int preset_int(int k) { return -100 - k; }
double preset_real(int k) { return -1000.5 - k; }
cplx preset_cplx(int k) { return {-1.5 - k, 2.5 + k}; }
std::string preset_text(int k) { return "keep" + std::to_string(k); }

// The Fortran program reads every case with list-directed reads and prints
// each item on a line of its own (reals with 17 significant digits, texts
// between brackets).
std::string fortran_reader() {
  std::string src = "program lr\n  implicit none\n";
  src += "  integer :: i1, i2, i3, i4\n  real(8) :: r1, r2, r3, r4\n";
  src += "  complex(8) :: c1, c2, c3, c4\n  character(len=40) :: s1, s2, s3, s4\n";
  int ic = 0;
  for (const read_case& rc : cases) {
    ++ic;
    src += "  open(10, file='case" + std::to_string(ic) + ".txt', status='old')\n";
    for (const std::string& kinds : rc.reads) {
      std::string list, out;
      std::array<int, 4> n{};
      for (char k : kinds) {
        const int j = ++n[std::string("irsc").find(k)];
        const std::string v = std::string(1, k) + std::to_string(j);
        std::ostringstream preset;
        preset.precision(17);
        if (k == 'i') preset << v << " = " << preset_int(j);
        if (k == 'r') preset << v << " = " << preset_real(j) << "d0";
        if (k == 'c') preset << v << " = cmplx(" << preset_cplx(j).real() << "d0, " << preset_cplx(j).imag() << "d0, kind=8)";
        if (k == 's') preset << v << " = '" << preset_text(j) << "'";
        src += "  " + preset.str() + "\n";
        list += (list.empty() ? "" : ", ") + v;
        if (k == 'i') out += "  write(*, '(I0)') " + v + "\n";
        if (k == 'r') out += "  write(*, '(ES26.17E3)') " + v + "\n";
        if (k == 'c') out += "  write(*, '(ES26.17E3)') real(" + v + "), aimag(" + v + ")\n";
        if (k == 's') out += "  write(*, '(3A)') '[', trim(" + v + "), ']'\n";
      }
      src += "  read(10, *) " + list + "\n" + out;
    }
    src += "  close(10)\n";
  }
  return src + "end program\n";
}

}  // namespace

TEST_F(free_read, AgreesWithGfortranListDirectedInput) {
  int ic = 0;
  for (const read_case& rc : cases) write_text("case" + std::to_string(++ic) + ".txt", rc.text);
  std::string out;
  SKIP_WITHOUT_GFORTRAN(run_fortran(fortran_reader(), out));
  std::istringstream ref(out);
  auto ref_line = [&] {
    std::string s;
    std::getline(ref, s);
    return s;
  };
  auto ref_real = [&] { return std::strtod(ref_line().c_str(), nullptr); };

  ic = 0;
  for (const read_case& rc : cases) {
    text_input in(path("case" + std::to_string(++ic) + ".txt"));
    for (const std::string& kinds : rc.reads) {
      SCOPED_TRACE("input '" + rc.text + "', read '" + kinds + "'");
      std::array<int, 4> ints{};
      std::array<double, 4> reals{};
      std::array<cplx, 4> cplxs{};
      std::array<std::string, 4> texts{};
      for (int j = 1; j <= 4; ++j) {
        ints[j - 1] = preset_int(j);
        reals[j - 1] = preset_real(j);
        cplxs[j - 1] = preset_cplx(j);
        texts[j - 1] = preset_text(j);
      }
      std::vector<text_input::item> items;
      std::array<int, 4> n{};
      for (char k : kinds) {
        const int j = n[std::string("irsc").find(k)]++;
        if (k == 'i') items.emplace_back(&ints[j]);
        if (k == 'r') items.emplace_back(&reals[j]);
        if (k == 's') items.emplace_back(&texts[j]);
        if (k == 'c') items.emplace_back(&cplxs[j]);
      }
      in.read_items(items);
      n = {};
      for (char k : kinds) {
        const int j = n[std::string("irsc").find(k)]++;
        if (k == 'i') {
          EXPECT_EQ(ints[j], std::stoi(ref_line()));
        } else if (k == 'r') {
          EXPECT_EQ(reals[j], ref_real());
        } else if (k == 's') {
          EXPECT_EQ("[" + texts[j] + "]", ref_line());
        } else {
          const double re = ref_real();
          EXPECT_EQ(cplxs[j], cplx(re, ref_real()));
        }
      }
    }
  }
}

// The same reads against values written out, so that the rules hold also
// where no gfortran is installed.
TEST_F(free_read, RulesOfTheRead) {
  text_input in(write_text("in.txt",
                           "1\t2 , 3 tail\n"
                           "4,,6\n"
                           "2*9 /\n"
                           "'don''t' path/x \"a b\"\n"
                           "1.5 .5 5. 1.0D-3 1e3 +3\n"
                           "(1,\n -2.5)\n"
                           "heading\n"
                           "7\n"));
  int a = 0, b = 0, c = 0;
  in.read(a, b, c);
  EXPECT_EQ((std::array{a, b, c}), (std::array{1, 2, 3}));
  b = -1;
  in.read(a, b, c);
  EXPECT_EQ((std::array{a, b, c}), (std::array{4, -1, 6}));
  c = -1;
  in.read(a, b, c);
  EXPECT_EQ((std::array{a, b, c}), (std::array{9, 9, -1}));
  std::string s1, s2 = "keep";
  in.read(s1, s2);
  EXPECT_EQ(s1, "don't");
  EXPECT_EQ(s2, "path");
  std::array<double, 6> r{};
  in.read(r[0], r[1], r[2], r[3], r[4], r[5]);
  EXPECT_EQ(r, (std::array{1.5, 0.5, 5.0, 1.0e-3, 1.0e3, 3.0}));
  cplx z;
  in.read(z);
  EXPECT_EQ(z, cplx(1.0, -2.5));
  in.read();
  in.read(a);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(in.line_number(), 9);
}

TEST_F(free_read, FailuresNameFileLineAndText) {
  struct row {
    std::string text;
    std::string kinds;
    std::string expect;
  } rows[] = {
      {"1.2.3\n", "r", "line 1: '1.2.3' is not a real number"},
      {"abc\n", "i", "line 1: 'abc' is not an integer"},
      {"1.5\n", "i", "line 1: '1.5' is not an integer"},
      {"99999999999\n", "i", "line 1: '99999999999' is not an integer"},
      {"'7'\n", "i", "line 1: '7' is not an integer"},
      {"\n\n7 x\n", "ii", "line 3: 'x' is not an integer"},
      {"1.0\n", "c", "line 1: '1.0' is not a complex number"},
      {"(1,x)\n", "c", "line 1: '(1,x)' is not a complex number"},
      {"1e\n", "r", "line 1: '1e' is not a real number"},
      {"0*5\n", "i", "line 1: bad repeat count in '0*'"},
      {"1 2\n", "iii", "end of file after line 1: the read has found 2 of its 3 values"},
      {"1\n", "i", ""},  // the second read below finds no line
      {"", "", "end of file after line 0: there is no line left to skip"},
      // a line one character over the limit, read on as the read continues
      {"1\n" + std::string(max_line_length + 1, '2') + "\n", "ii",
       "line 2: the line is longer than 262144 characters"},
      {std::string(max_line_length + 1, ' ') + "5", "i", "line 1: the line is longer than 262144 characters"},
  };
  for (const row& r : rows) {
    const std::string p = write_text("bad.txt", r.text);
    const std::string msg = failure_of([&] {
      text_input in(p);
      int i = 0;
      double d = 0;
      cplx z;
      std::vector<text_input::item> items;
      for (char k : r.kinds) {
        if (k == 'i') items.emplace_back(&i);
        if (k == 'r') items.emplace_back(&d);
        if (k == 'c') items.emplace_back(&z);
      }
      in.read_items(items);
      if (r.expect.empty()) in.read(i);
    });
    EXPECT_EQ(msg.rfind("'" + p + "'", 0), 0u) << msg;
    const std::string want = r.expect.empty() ? "end of file after line 1: the read finds no line" : r.expect;
    EXPECT_NE(msg.find(want), std::string::npos) << "input '" << r.text << "': " << msg;
  }
}

TEST_F(free_read, MissingFileIsAFailureAndIsNotCreated) {
  const std::string p = path("absent.txt");
  const std::string msg = failure_of([&] { text_input in(p); });
  EXPECT_NE(msg.find("'" + p + "'"), std::string::npos) << msg;
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(free_read, ReadsFromAStreamTheCallerOwns) {
  std::istringstream answer("  2\n");
  text_input in(answer, "standard input");
  int istate = 0;
  in.read(istate);
  EXPECT_EQ(istate, 2);
  const std::string msg = failure_of([&] { in.read(istate); });
  EXPECT_EQ(msg, "'standard input': end of file after line 1: the read finds no line");
}

TEST_F(free_read, ALineAtTheLengthLimitIsRead) {
  text_input in(write_text("long.txt", std::string(max_line_length - 1, ' ') + "7\n8\n"));
  int i = 0;
  in.read(i);
  EXPECT_EQ(i, 7);
  in.read(i);
  EXPECT_EQ(i, 8);
}

TEST_F(free_read, ReadLineAndRewind) {
  text_input in(write_text("l.txt", "first\r\nsecond"));
  std::string line;
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "first");  // a DOS line end is dropped
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "second");  // a last line without its line end still counts
  EXPECT_FALSE(in.read_line(line));
  in.rewind();
  EXPECT_EQ(in.line_number(), 0);
  std::string word;
  in.read(word);
  EXPECT_EQ(word, "first");
}

// A UTF-8 byte-order mark that starts a text is skipped, in a file (again
// after a rewind) and in a stream; anywhere else it is text like any other.
TEST_F(free_read, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  text_input in(write_text("bom.txt", bom + "1 2\n" + bom + "3\n"));
  int a = 0, b = 0;
  in.read(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(failure_of([&] { in.read(a); }), "'" + path("bom.txt") + "', line 2: '" + bom + "3' is not an integer");
  in.rewind();
  std::string line;
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "1 2");

  std::istringstream answer(bom + "\n 7\n");  // a first line of nothing but the mark
  text_input console(answer, "standard input");
  console.read(a);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(console.line_number(), 2);
}
