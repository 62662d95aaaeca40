/*
 * Pins down, character by character, the lines free_format makes of a list of items, and then what
 * reaches standard output from free_write and write_text_line. An integer takes 12 columns and a
 * real 24, right-aligned, and an item that would pass column 80 starts a new line. A line that
 * starts with a text gets one blank in front, which write_text_line leaves out.
 */
#include "fileformats/free_write.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

namespace {

// One row of the table: the items of a single call and the complete text expected, line ends
// included; what labels the row when it fails.
struct write_case {
  const char* what;
  std::vector<fw_item> items;
  std::string expect;
};

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

TEST(FreeWrite, ColumnRules) {
  const std::string one = "        1.00000000000000";  // 1.0 in its 24 columns
  // The opening blank counts towards the 80 columns: 1 + 7 letters + 3 * 24 = 80 still fits, and
  // an eighth letter moves the last real down. In the energy grid rows 1 + 16 + 24 + 24 + 12 = 77
  // columns are taken, so the fourth number wraps. Fixed notation is chosen on the value rounded
  // to 15 digits, which is why 0.09999999999999999 prints as 0.1 does, while zero takes the
  // exponent form.
  const write_case rows[] = {
      {"text, integer, text", {"there are ", 3, " states"}, " there are            3  states\n"},
      {"energy grid line; the fourth number wraps",
       {"Emin,Emax,nb,dE=", -6.0, 36.0, 47, 0.021},
       " Emin,Emax,nb,dE=       -6.00000000000000        36.0000000000000          47\n"
       "   2.10000000000000E-002\n"},
      {"energy grid line, no width",
       {"Emin,Emax,nb,dE=", -4.0, 34.0, 0, 0.019},
       " Emin,Emax,nb,dE=       -4.00000000000000        34.0000000000000           0\n"
       "   1.90000000000000E-002\n"},
      {"fixed from 0.1", {0.1}, blanks(7) + "0.100000000000000\n"},
      {"rounds up to 0.1: fixed", {0.09999999999999999}, blanks(7) + "0.100000000000000\n"},
      {"below 0.1: exponent", {0.0999}, blanks(3) + "9.99000000000000E-002\n"},
      {"negative below 0.1", {-0.05}, blanks(2) + "-5.00000000000000E-002\n"},
      {"largest fixed keeps its point", {999999999999999.0}, blanks(8) + "999999999999999.\n"},
      {"15 significant digits", {123456789012.5}, blanks(8) + "123456789012.500\n"},
      {"rounded to 15 digits", {2.0 / 3.0}, blanks(7) + "0.666666666666667\n"},
      {"1e15: exponent", {1e15}, blanks(3) + "1.00000000000000E+015\n"},
      {"three-digit exponent", {-1.5e-300}, blanks(2) + "-1.50000000000000E-300\n"},
      {"large exponent", {1e100}, blanks(3) + "1.00000000000000E+100\n"},
      {"zero", {0.0}, blanks(3) + "0.00000000000000E+000\n"},
      {"integers in 12 columns", {-2147483648, 0, 47}, " -2147483648           0          47\n"},
      {"complex", {std::complex<double>(1.0, -0.5)}, "(" + one + "," + blanks(6) + "-0.500000000000000)\n"},
      {"text after text: no blank", {"a", "b"}, " ab\n"},
      {"text after a number: one blank", {5, "x"}, blanks(11) + "5 x\n"},
      {"exactly 80 columns fit", {"abcdefg", 1.0, 1.0, 1.0}, " abcdefg" + one + one + one + "\n"},
      {"81 columns wrap a number", {"abcdefgh", 1.0, 1.0, 1.0}, " abcdefgh" + one + one + "\n" + one + "\n"},
      {"a text that fits ends the line", {1.0, 1.0, 1.0, "abcdefg"}, one + one + one + " abcdefg\n"},
      {"a text that does not fit starts a line with one blank",
       {1.0, 1.0, 1.0, "abcdefgh"},
       one + one + one + "\n abcdefgh\n"},
      {"seven integers wrap after six",
       {1, 2, 3, 4, 5, 6, 7},
       blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" + blanks(11) +
           "6\n" + blanks(11) + "7\n"},
  };
  for (const write_case& r : rows) EXPECT_EQ(free_format(r.items), r.expect) << r.what;
}

TEST(FreeWrite, ConsoleOutput) {
  testing::internal::CaptureStdout();
  free_write({"nkpt=", 8});
  write_text_line("OUT.GKK NOT EXISTS!");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " nkpt=           8\nOUT.GKK NOT EXISTS!\n");
}
