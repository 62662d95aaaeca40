#include <gtest/gtest.h>

#include "fileformats/free_write.hpp"

TEST(FreeWrite, QuotedConsoleLines) {
  EXPECT_EQ(free_format({"there are ", 3, " states"}), " there are            3  states\n");
  EXPECT_EQ(free_format({"nkpt=", 8}), " nkpt=           8\n");
}
