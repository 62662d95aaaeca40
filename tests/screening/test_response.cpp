#include "screening/response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fileformats/failure.hpp"
#include "test_response_fixture.hpp"
#include "test_response_oracle.hpp"

namespace {

const cplx I(0, 1);

}  // namespace

TEST(WorkSplit, RoundRobinByGlobalItemNumber) {
  // 3 processes, 8 full-grid points: inode 1 takes 1, 4, 7; inode 2 takes
  // 2, 5, 8; inode 3 takes 3, 6; spin 2 continues the numbering.
  const struct {
    int ispin, iext, owner;
  } cases[] = {{1, 1, 1}, {1, 4, 1}, {1, 7, 1}, {1, 2, 2}, {1, 5, 2}, {1, 8, 2},
               {1, 3, 3}, {1, 6, 3}, {2, 1, 3}, {2, 2, 1}, {2, 8, 1}};
  for (const auto& c : cases)
    for (int inode = 1; inode <= 3; ++inode)
      EXPECT_EQ(owns_item(c.ispin, c.iext, 8, 3, inode), inode == c.owner)
          << "spin " << c.ispin << " point " << c.iext << " inode " << inode;
}

TEST(TransitionTest, StrictMarginsOnBothSidesAndOrder) {
  // E_fermi 0, E_margin 0.5: occupied below -1.0, empty above 1.0.
  const double nan = std::nan("");
  const struct {
    double em, en;
    bool counts;
  } cases[] = {{-2.0, 2.0, true},     {-1.0, 2.0, false},     {std::nextafter(-1.0, -2.0), 2.0, true},
               {-2.0, 1.0, false},    {-2.0, std::nextafter(1.0, 2.0), true}, {2.0, -2.0, false},
               {nan, 2.0, false},     {-2.0, nan, false}};
  for (const auto& c : cases)
    EXPECT_EQ(transition_counts(c.em, c.en, 0.0, 0.5), c.counts) << c.em << " -> " << c.en;
}

TEST(CornerWeights, FactorsOffsetsAndCornerPoints) {
  // KPT_EXT_TABLE entries encode their own position: 100*i1 + 10*i2 + i3.
  auto encode = [](synthetic_problem& p) {
    for (int i3 = 1; i3 <= p.bd.mk3; ++i3)
      for (int i2 = 1; i2 <= p.bd.mk2; ++i2)
        for (int i1 = 1; i1 <= p.bd.mk1; ++i1) p.mom.KPT_EXT_TABLE(i1, i2, i3) = 100 * i1 + 10 * i2 + i3;
  };
  {
    // One sub-point per cell: the cell centre, every factor 1/8.
    synthetic_problem p(2, 2, 2, 1, 1, 0, 1, 1, 1);
    encode(p);
    const auto x = sub_point(0, 0, 0, 2, 1, 2, p.in);
    EXPECT_EQ(x, (std::array<double, 3>{1.5, 0.5, 1.5}));
    const auto cw = corner_weights(x[0], x[1], x[2], p.in);
    for (int c = 0; c < 8; ++c) {
      EXPECT_DOUBLE_EQ(cw.t[c], 0.125);
      EXPECT_DOUBLE_EQ(cw.w[c], 0.125 / 8);
    }
    // The cell at the upper edge along axes 1 and 3 wraps to index 1.
    const int expected[8] = {212, 112, 222, 122, 211, 111, 221, 121};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(cw.iext[c], expected[c]) << "corner " << c + 1;
  }
  {
    // Two sub-points along axis 1: factors 0.75/0.25, then 0.25/0.75.
    synthetic_problem p(4, 2, 2, 1, 1, 0, 2, 1, 1);
    encode(p);
    const auto a = corner_weights(0.25, 0.5, 0.5, p.in);
    const auto b = corner_weights(0.75, 0.5, 0.5, p.in);
    EXPECT_DOUBLE_EQ(a.t[0] / 0.25, 0.75);
    EXPECT_DOUBLE_EQ(a.t[1] / 0.25, 0.25);
    EXPECT_DOUBLE_EQ(b.t[0] / 0.25, 0.25);
    EXPECT_DOUBLE_EQ(b.t[1] / 0.25, 0.75);
    EXPECT_DOUBLE_EQ(a.w[0], a.t[0] / (2 * 16));
  }
  {
    // Grid size 1 along axis 3 with two sub-points: the offsets 0.75 and 0.25
    // give the factors 0.25/0.75 and 0.75/0.25; on every axis the two factors
    // add up to 1, so the eight corners of a sub-point do too.
    synthetic_problem p(2, 2, 1, 1, 1, 0, 1, 1, 2);
    encode(p);
    const auto a = corner_weights(0.5, 0.5, 0.75, p.in);
    EXPECT_DOUBLE_EQ(a.off[2], 0.75);
    EXPECT_DOUBLE_EQ(a.t[0], 0.25 * 0.25);
    EXPECT_DOUBLE_EQ(a.t[4], 0.25 * 0.75);
    const auto b = corner_weights(0.5, 0.5, 0.25, p.in);
    EXPECT_DOUBLE_EQ(b.off[2], 0.25);
    EXPECT_DOUBLE_EQ(b.t[0], 0.25 * 0.75);
    EXPECT_DOUBLE_EQ(b.t[4], 0.25 * 0.25);
    for (const auto* cw : {&a, &b}) {
      double sum = 0;
      for (double t : cw->t) sum += t;
      EXPECT_DOUBLE_EQ(sum, 1.0);
    }
    const auto c = corner_weights(0.5, 0.5, 0.5, p.in);
    EXPECT_DOUBLE_EQ(c.off[2], 0.5);
    EXPECT_EQ(c.iext[0], c.iext[4]);
  }
}

TEST(Head, ArithmeticOfOneTransition) {
  // Delta = 1 Hartree, w_c = 0.5, p = (2, 0, 0), polar 1 = (1, 0, 0).
  const std::vector<transition> pairs{{1, 2, 1.0}};
  const int mx = 2;
  std::vector<cplx> X(4), Y(4), Z(4);
  X[2] = 2.0;  // (m, n) = (1, 2)
  std::array<polar_vector, 3> polar{polar_vector{1.0, 0.0, 0.0}, polar_vector{1.0, I, 0.0},
                                    polar_vector{0.0, 0.0, 1.0}};
  std::array<double, 4> head{};
  add_head(head, pairs, X.data(), Y.data(), Z.data(), mx, 0.5, polar);
  EXPECT_DOUBLE_EQ(head[0], -4.0 * 0.5 / 3.0);
  EXPECT_DOUBLE_EQ(head[1], -2.0);
  EXPECT_DOUBLE_EQ(head[3], 0.0);

  // polar (1, i, 0) with p = (1, i, 0): q = 1 + i*i = 0, the polarisation
  // vector is not conjugated (conjugated, q would be 2).
  X[2] = 1.0;
  Y[2] = I;
  head = {};
  add_head(head, pairs, X.data(), Y.data(), Z.data(), mx, 1.0, polar);
  EXPECT_DOUBLE_EQ(head[2], 0.0);
  EXPECT_DOUBLE_EQ(head[1], -1.0);
}

TEST(PointContribution, WingAndBodyArithmetic) {
  // mx 2, one counting pair (1, 2).
  const int mx = 2;
  auto index = [](int m, int n) { return (m - 1) + 2 * (n - 1); };
  {
    // Wing: Delta = 1, w_c = 1, X = Y = Z = 1, CDOTGG(1, 2, 1) = i:
    // CHI01Z(1) gains conj(i) * 3 / sqrt(3) = -1.7320508 i.
    farray<cplx, 3> cdot({mx, mx, 1});
    cdot(1, 2, 1) = I;
    cdot(2, 1, 1) = 7.0;  // a pair that does not count
    std::vector<cplx> P(4, 3.0);
    std::vector<double> Wb(4, 0.0), Ww(4, 0.0);
    Wb[index(1, 2)] = 1.0 / 1.0;
    Ww[index(1, 2)] = (1.0 / 1.7320508075688772) / (1.0 * 1.0);
    response_sums s;
    s.reset(1);
    add_point_contribution(cdot, P.data(), Wb.data(), Ww.data(), mx, 1, s);
    complete_body(s);
    EXPECT_NEAR(s.CHI01Z(1).real(), 0.0, 1e-15);
    EXPECT_NEAR(s.CHI01Z(1).imag(), -1.7320508075688772, 1e-15);
    EXPECT_NEAR(s.CHI11Z(1, 1).real(), 1.0, 1e-15);
  }
  {
    // Body: Delta = 2, w_c = 1, CDOTGG(1, 2, 1) = 1, CDOTGG(1, 2, 2) = i:
    // CHI11Z(2, 1) gains -0.5 i, CHI11Z(1, 2) +0.5 i, the diagonal 0.5 each.
    farray<cplx, 3> cdot({mx, mx, 2});
    cdot(1, 2, 1) = 1.0;
    cdot(1, 2, 2) = I;
    std::vector<cplx> P(4, 0.0);
    std::vector<double> Wb(4, 0.0), Ww(4, 0.0);
    Wb[index(1, 2)] = 1.0 / 2.0;
    response_sums s;
    s.reset(2);
    add_point_contribution(cdot, P.data(), Wb.data(), Ww.data(), mx, 2, s);
    complete_body(s);
    const cplx expected[2][2] = {{0.5, 0.5 * I}, {-0.5 * I, 0.5}};  // [j][i]
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 2; ++i) {
        EXPECT_NEAR(s.CHI11Z(j, i).real(), expected[j - 1][i - 1].real(), 1e-15) << j << "," << i;
        EXPECT_NEAR(s.CHI11Z(j, i).imag(), expected[j - 1][i - 1].imag(), 1e-15) << j << "," << i;
      }
    EXPECT_EQ(s.CHI01Z(1), cplx(0, 0));
  }
}

// The production path against the term-by-term loops, for several shapes and
// process counts: every element to 1e-10 relative.
TEST(Accumulation, ProductionAgreesWithTermByTermLoops) {
  const struct {
    int mk1, mk2, mk3, islda, mx, numG, n1, n2, n3, nnodes;
  } cases[] = {
      {2, 2, 2, 1, 4, 5, 1, 1, 1, 1},  // one sub-point per cell
      {2, 3, 2, 1, 4, 5, 2, 1, 2, 3},  // sub-points, uneven grid, 3 processes
      {3, 2, 2, 2, 3, 4, 1, 2, 1, 4},  // two spins
      {3, 2, 1, 1, 4, 6, 2, 2, 2, 2},  // planar grid, offsets beyond one half along axis 3
      {2, 2, 3, 2, 2, 3, 1, 1, 2, 50}, // more processes than items
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("grid " + std::to_string(c.mk1) + "x" + std::to_string(c.mk2) + "x" + std::to_string(c.mk3) +
                 " spins " + std::to_string(c.islda) + " processes " + std::to_string(c.nnodes));
    synthetic_problem p(c.mk1, c.mk2, c.mk3, c.islda, c.mx, c.numG, c.n1, c.n2, c.n3);
    check_response_input(p.in);
    testing::internal::CaptureStdout();
    const response_sums fast = production_in_one_process(p.in, c.nnodes);
    const long built = p.pw_calls;
    const response_sums ref = oracle_in_one_process(p.in, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(fast.chi_head, 0.0);
    EXPECT_TRUE(std::isfinite(fast.chi_head));
    expect_same_sums(fast, ref, 1e-10);
    // Each full-grid point's plane-wave matrices are built once per spin.
    EXPECT_LE(built, long{c.islda} * c.mk1 * c.mk2 * c.mk3);
  }
}

TEST(Accumulation, WithoutLocalFieldVectorsOnlyTheHeadChanges) {
  synthetic_problem p(2, 2, 2, 1, 3, 0, 1, 1, 1);
  testing::internal::CaptureStdout();
  const response_sums fast = production_in_one_process(p.in, 2);
  const response_sums ref = oracle_in_one_process(p.in, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fast.CHI01Z.size(), 0u);
  EXPECT_EQ(fast.CHI11Z.size(), 0u);
  EXPECT_EQ(p.pw_calls, 8 * 8);  // the oracle's calls only
  EXPECT_NE(fast.chi_head_dir2, 0.0);
  expect_same_sums(fast, ref, 1e-10);
}

TEST(Accumulation, NoCountingTransitionLeavesEverySumZero) {
  synthetic_problem p(2, 2, 2, 1, 3, 4, 1, 1, 1);
  p.par.E_fermi = 50.0;  // every band occupied
  testing::internal::CaptureStdout();
  const response_sums fast = production_in_one_process(p.in, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fast.chi_head, 0.0);
  EXPECT_EQ(fast.chi_head_dir1, 0.0);
  for (std::size_t k = 0; k < fast.CHI11Z.size(); ++k) EXPECT_EQ(fast.CHI11Z.data()[k], cplx(0, 0));
  EXPECT_EQ(p.pw_calls, 0);
}

TEST(Accumulation, ItemLinesAndIdleProcesses) {
  synthetic_problem p(2, 1, 2, 1, 2, 1, 1, 1, 1);
  corner_weight_tables wt;
  wt.reset(2, 4, 1);
  testing::internal::CaptureStdout();
  accumulate_items(p.in, 2, 3, wt);  // of the four items, point 2 only
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ext_kpt           2           4\n");
  testing::internal::CaptureStdout();
  accumulate_items(p.in, 5, 5, wt);  // five processes, four items: nothing to do
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Accumulation, ItemWhoseCellHoldsAnotherPointStops) {
  // Spin 2 puts point 1 at the position of another point.
  synthetic_problem p(2, 2, 2, 2, 2, 1, 1, 1, 1);
  const int other = p.mom.KPT_EXT_TABLE(2, 1, 1);
  ASSERT_NE(other, 1);
  const int i1 = p.bd.ikpt123_ext(1, 1, 1), i2 = p.bd.ikpt123_ext(2, 1, 1), i3 = p.bd.ikpt123_ext(3, 1, 1);
  ASSERT_FALSE(i1 == 2 && i2 == 1 && i3 == 1);
  p.bd.ikpt123_ext(1, 1, 2) = 2;
  p.bd.ikpt123_ext(2, 1, 2) = 1;
  p.bd.ikpt123_ext(3, 1, 2) = 1;
  corner_weight_tables wt;
  wt.reset(2, 8, 2);
  testing::internal::CaptureStdout();
  EXPECT_THROW(accumulate_items(p.in, 1, 8, wt), program_stop);  // spin 2, point 1 = item 9
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " ext_kpt           1           8\n ext_kpt           1           8\n"
                 " ikpt has changed! stop\n"
                 "           2           1           1           2           1           1\n"
                 "           1" + std::string(12 - std::to_string(other).size(), ' ') + std::to_string(other) + "\n");
  EXPECT_EQ(p.pw_calls, 0);
}

TEST(InputChecks, RefusedBeforeTheLoop) {
  const struct {
    const char* what;
    void (*spoil)(synthetic_problem&);
    const char* message;
  } cases[] = {
      {"planar grid with a single point along axis 1",
       [](synthetic_problem& p) { p.bd.mk1 = 1; p.bd.mk3 = 1; }, "single point along axis 3 and along axis 1 or 2"},
      {"grid position without a point", [](synthetic_problem& p) { p.mom.KPT_EXT_TABLE(2, 1, 2) = 0; },
       "grid position (2, 1, 2)"},
      {"isym 0", [](synthetic_problem& p) { p.bd.ext_kpt_indx(2, 3) = 0; },
       "point 3 names symmetry operation isym = 0"},
      {"isym beyond the operations", [](synthetic_problem& p) { p.bd.ext_kpt_indx(2, 2) = -5; },
       "symmetry operation isym = -5; |isym| must lie in 1..nsymm = 4"},
      {"irreducible point out of range", [](synthetic_problem& p) { p.bd.ext_kpt_indx(1, 4) = 4; },
       "irreducible k-point 4, outside 1..3"},
      {"cell index outside the grid", [](synthetic_problem& p) { p.bd.ikpt123_ext(3, 5, 2) = 3; },
       "point 5 of spin 2 has cell indices"},
      {"interpolation k-point out of range", [](synthetic_problem& p) { p.bd.ikpt_ind(14, 1, 2, 1, 2) = 0; },
       "grid point (1, 2, 1) of spin 2 names irreducible k-point 0 for itself"},
      {"sub-point count too large", [](synthetic_problem& p) { p.par.n_sub1 = p.par.n_sub2 = p.par.n_sub3 = 1000; },
       "exceeds 2147483647"},
  };
  for (const auto& c : cases) {
    synthetic_problem p(2, 2, 2, 2, 2, 1, 1, 1, 1);
    c.spoil(p);
    try {
      check_response_input(p.in);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const run_failure& err) {
      EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << c.what << ": " << err.what();
      const std::string msg = err.what();
      EXPECT_TRUE(msg.find("OUT.overlap_uk.2") <= 1 || msg.find("RPA.input") == 0) << msg;
    }
  }
}
