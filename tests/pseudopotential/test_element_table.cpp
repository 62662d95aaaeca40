/*
 * Checks the global table of 108 elements, indexed from 1, before and after initial_elements fills
 * it. The tests share that one table within a process, so the test for zeros has to run before any
 * fill, while the others call the fill themselves and do not depend on order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "pseudopotential/element_table.hpp"

namespace {

// The two characters carry no terminating zero, so the length is given. The view points into the
// table and shows later changes to it.
std::string_view symbol(long z) { return {elements(z).symbol.data(), 2}; }

}  // namespace

// Runs first in this program (and alone under ctest): nothing has filled the table.
TEST(ElementTable, ZeroBeforeTheFirstFill) {
  ASSERT_EQ(elements.extent(0), 108);
  for (long z = 1; z <= 108; ++z) {
    // The length 2 is needed: built from the literal alone, the view would stop at the first zero
    // byte and be empty.
    EXPECT_EQ(symbol(z), std::string_view("\0\0", 2)) << z;
    EXPECT_EQ(elements(z).ecutwfc[0], 0.0);
    EXPECT_EQ(elements(z).mass, 0.0);
    EXPECT_EQ(elements(z).atomic_number, 0);
  }
}

TEST(ElementTable, RowsAfterTheFill) {
  initial_elements();
  struct row {
    long z;
    const char* symbol;
    double ecut_nc;
    double mass;  // the single-precision mass widened
  } rows[] = {
      {1, "H ", 36.0, 1.0080000162124634},    {2, "He", 49.0, 4.0026021003723145},
      {8, "O ", 60.0, 15.99899959564209},     {10, "Ne", 36.0, static_cast<double>(20.197f)},
      {14, "Si", 24.0, 28.084999084472656},   {49, "In", 64.0, static_cast<double>(114.818f)},
      {79, "Au", 54.0, static_cast<double>(196.96657f)}, {90, "Th", 10.0, 232.03805541992188},
      {108, "Hs", 10.0, 277.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.z);
    EXPECT_EQ(symbol(r.z), std::string_view(r.symbol, 2));
    EXPECT_EQ(elements(r.z).ecutwfc[0], r.ecut_nc);
    EXPECT_EQ(elements(r.z).ecutwfc[1], 20.0);
    EXPECT_EQ(elements(r.z).mass, r.mass);
    EXPECT_EQ(elements(r.z).atomic_number, r.z);
  }
  EXPECT_NE(elements(10).mass, static_cast<double>(20.1797f));
}

TEST(ElementTable, EveryRowIsWholeAndNumbered) {
  initial_elements();
  for (long z = 1; z <= 108; ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(elements(z).atomic_number, z);
    EXPECT_EQ(elements(z).ecutwfc[1], 20.0);
    EXPECT_GE(elements(z).ecutwfc[0], 10.0);
    // An uppercase letter, then a lowercase letter or a blank (never a zero byte).
    EXPECT_TRUE(symbol(z)[0] >= 'A' && symbol(z)[0] <= 'Z');
    EXPECT_TRUE(symbol(z)[1] == ' ' || (symbol(z)[1] >= 'a' && symbol(z)[1] <= 'z'));
    // Positive, and exactly a single-precision value.
    EXPECT_GT(elements(z).mass, 0.0);
    // Narrowing and widening again gives the same number only if it fits single precision; 1.008
    // stored as a double would fail.
    EXPECT_EQ(elements(z).mass, static_cast<double>(static_cast<float>(elements(z).mass)));
  }
}

TEST(ElementTable, RefillLeavesTheTableUnchanged) {
  initial_elements();
  // A copy, because the refill overwrites the table in place. It counts from 0, hence z - 1 below.
  std::vector<element_record> first(elements.data(), elements.data() + elements.size());
  // Spoiling one row exposes a fill that does nothing once the table is filled.
  elements(14).mass = -1;  // a refill rewrites every row
  initial_elements();
  for (long z = 1; z <= 108; ++z) {
    EXPECT_EQ(std::memcmp(&first[z - 1].symbol, &elements(z).symbol, 2), 0);
    EXPECT_EQ(first[z - 1].ecutwfc, elements(z).ecutwfc);
    EXPECT_EQ(first[z - 1].mass, elements(z).mass);
    EXPECT_EQ(first[z - 1].atomic_number, elements(z).atomic_number);
  }
}
