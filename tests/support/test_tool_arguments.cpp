/*
 * Runs short command lines through tool_arguments and compares the values it reads and the
 * messages it fails with. walk turns a word list into an argv, dispatches on each flag and appends
 * what it reads, as text, to seen, so the order of reading is checked too. It returns the failure
 * message, or "(no failure)" when the walk reaches the end.
 */
#include "tests/support/tool_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/failure_of.hpp"

namespace {

const char* usage = "usage: tool [--grid A B C] [--x X]\n";

// Walks the command line "tool args..." as a support tool does.
std::string walk(std::vector<std::string> words, std::vector<std::string>& seen) {
  // Must come before the pointers are taken, since inserting moves the strings. Slot 0 is the
  // program name, which next() steps over.
  words.insert(words.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return failure_of([&] {
    tool_arguments args(static_cast<int>(argv.size()), argv.data(), usage);
    while (args.next()) {
      if (args.is("--grid", 3)) {
        for (int i = 0; i < 3; ++i) seen.push_back(std::to_string(args.integer()));
      } else if (args.is("--x", 1)) {
        seen.push_back(std::to_string(args.real()));
      } else if (args.is("--fx", 1)) {
        seen.push_back(std::to_string(args.finite_real()));
      } else if (args.is("--name", 1)) {
        seen.push_back(args.text());
      } else if (args.is("--flag")) {
        seen.push_back("flag");
      } else if (args.is_help()) {
        seen.push_back("help");
      } else {
        args.unknown();
      }
    }
  });
}

}  // namespace

TEST(ToolArguments, FlagsTakeTheirValuesInOrder) {
  std::vector<std::string> seen;
  // text() takes the next word whatever it looks like, so the second --grid is the value of --name
  // and is not dispatched as a flag.
  EXPECT_EQ(walk({"--grid", "4", "-5", "6", "--flag", "--x", "0.5", "--name", "--grid", "-h"}, seen),
            "(no failure)");
  EXPECT_EQ(seen, (std::vector<std::string>{"4", "-5", "6", "flag", "0.500000", "--grid", "help"}));
}

TEST(ToolArguments, Refusals) {
  // Missing values are found by count before any is read: with --flag --x, argc is 3 and --x sits
  // at index 2, so 2 + 1 >= 3 fails. 1000001 is one past the largest integer accepted.
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--grid", "1", "2"}, std::string("--grid needs 3 value(s)\n") + usage},
      {{"--flag", "--x"}, std::string("--x needs 1 value(s)\n") + usage},
      {{"--grid", "1", "2x", "3"}, "--grid: not an integer: 2x"},
      {{"--grid", "1", "2", "1000001"}, "--grid: not an integer: 1000001"},
      {{"--x", ""}, "--x: not a number: "},
      {{"--x", "1e3y"}, "--x: not a number: 1e3y"},
      {{"--fx", "inf"}, "--fx: not a number: inf"},
      {{"--fx", "nan"}, "--fx: not a number: nan"},
      {{"--bands", "4"}, std::string("unknown argument --bands\n") + usage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    EXPECT_EQ(walk(c.words, seen), c.message) << c.words.front();
  }
  // strtod's infinities are numbers where finiteness is not asked for.
  std::vector<std::string> seen;
  EXPECT_EQ(walk({"--x", "inf"}, seen), "(no failure)");
  EXPECT_EQ(seen, (std::vector<std::string>{"inf"}));
}
