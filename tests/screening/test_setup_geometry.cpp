// Gauss-Jordan inversion, symmetry operations, lattice and the local-field G list.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/gauss_jordan.hpp"
#include "screening/geometry.hpp"
#include "test_setup_fixture.hpp"
#include "tests/support/failure_of.hpp"

using namespace setup_test;

namespace {

constexpr double two_pi_over_10 = 6.283185307179586 / 10;

// Runs f in a child process whose standard input is the null device and whose
// standard output goes to a pipe; every time the child announces its
// background wait the parent sends the SIGTERM it asks for. Returns the
// child's output and sets status to its exit status.
std::string run_in_background_child(const std::function<void()>& f, int& status) {
  int fd[2];
  if (pipe(fd) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    dup2(fd[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    f();
    std::fflush(stdout);
    _exit(0);
  }
  close(fd[1]);
  std::string out, line;
  char c;
  while (read(fd[0], &c, 1) == 1) {
    out += c;
    if (c != '\n') continue;
    if (out.ends_with("execute 'kill -15 " + std::to_string(pid) + "'\n")) kill(pid, SIGTERM);
  }
  close(fd[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return out;
}

geometry cubic_geometry(double EcutG) {
  geometry geo;
  for (int i = 1; i <= 3; ++i) geo.ALI(i, i) = 0.1;  // a cubic cell of 10 Bohr
  testing::internal::CaptureStdout();
  make_G_list(geo, EcutG, 1);
  testing::internal::GetCapturedStdout();
  return geo;
}

void expect_G(const geometry& geo, int i, int m1, int m2, int m3) {
  EXPECT_NEAR(geo.AGX(i), m1 * two_pi_over_10, 1e-14) << "entry " << i;
  EXPECT_NEAR(geo.AGY(i), m2 * two_pi_over_10, 1e-14) << "entry " << i;
  EXPECT_NEAR(geo.AGZ(i), m3 * two_pi_over_10, 1e-14) << "entry " << i;
}

}  // namespace

// ---- gaussj -------------------------------------------------------------------

TEST(SetupGaussj, IdentityStaysTheIdentity) {
  double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double b[3] = {1, 2, 3};
  gaussj(a, 3, 3, b, 1, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], i % 4 == 0 ? 1.0 : 0.0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[2], 3);
}

TEST(SetupGaussj, OffDiagonalPivotIsSwappedBackIntoPlace) {
  // rows (0, 2) and (1, 0), column-major; inverse rows (0, 1) and (0.5, 0)
  double a[4] = {0, 1, 2, 0};
  double b[2] = {4, 3};  // solution of a x = b: x = (3, 2)
  gaussj(a, 2, 2, b, 1, 1);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(a[1], 0.5);
  EXPECT_EQ(a[2], 1.0);
  EXPECT_EQ(a[3], 0.0);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 2);
}

TEST(SetupGaussj, GeneralMatrixWithinALargerLeadingDimension) {
  // leading dimension 4, order 3: the fourth row is neither read nor written
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double a[12] = {2, 1, 0, nan, 1, 3, 1, nan, 0, 1, 4, nan};
  const double orig[12] = {2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 0};
  double b[8] = {1, 2, 3, nan, 7, 7, 7, 7};  // m = 1: the second column is untouched
  gaussj(a, 3, 4, b, 1, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += orig[i + 4 * k] * a[k + 4 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  EXPECT_TRUE(std::isnan(a[3]) && std::isnan(a[7]) && std::isnan(a[11]) && std::isnan(b[3]));
  EXPECT_EQ(b[4], 7);
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += orig[i + 4 * k] * b[k];
    EXPECT_NEAR(s, i + 1.0, 1e-14);
  }
}

TEST(SetupGaussj, NoRightHandSideLeavesBUntouched) {
  double a[4] = {4, 0, 0, 2};
  gaussj(a, 2, 2, nullptr, 0, 0);
  EXPECT_EQ(a[0], 0.25);
  EXPECT_EQ(a[3], 0.5);
}

TEST(SetupGaussj, DiagonalLatticeGivesReciprocalLengths) {
  farray<double, 2> AL({3, 3}), ALI;
  AL(1, 1) = 2;
  AL(2, 2) = 4;
  AL(3, 3) = 8;
  get_ALI(AL, ALI);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(ALI(i, j), i == j ? 1.0 / AL(i, i) : 0.0);
}

TEST(SetupGaussj, ReciprocalLatticeIsTheInverseTranspose) {
  farray<double, 2> AL({3, 3}), ALI;
  const double v[9] = {0, 5, 5, 5, 0, 5, 5, 5, 0};  // fcc vectors as columns
  std::copy(v, v + 9, AL.data());
  get_ALI(AL, ALI);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const double dot = AL(1, i) * ALI(1, j) + AL(2, i) * ALI(2, j) + AL(3, i) * ALI(3, j);
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15);
    }
}

TEST(SetupGaussj, ZeroLatticeWaitsAtThePausePromptUntilSigterm) {
  int status = -1;
  const std::string out = run_in_background_child(
      [] {
        farray<double, 2> AL({3, 3}), ALI;
        get_ALI(AL, ALI);
        std::printf("resumed\n");
      },
      status);
  EXPECT_EQ(status, 0);
  // Step 1 takes the zero pivot (3,3) (ties go to the last element) and
  // spreads NaN. The later searches accept nothing and reuse (3,3); step 3
  // meets the twice-chosen column 3 in each of its three visited rows, and its
  // pivot, scaled by 1/inf in step 2, is zero again.
  ASSERT_TRUE(out.starts_with("Singular matrix. 2\nPAUSE prompt> To continue from background, execute 'kill -15 "))
      << out;
  const auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto p = out.find(s); p != std::string::npos; p = out.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Singular matrix. 2\n"), 2u);
  EXPECT_EQ(count("Singular matrix 1\n"), 3u);
  EXPECT_EQ(count("PAUSE prompt> "), 5u);
  EXPECT_TRUE(out.ends_with("resumed\n")) << out;
}

TEST(SetupGaussj, SubnormalPivotCountsAsZero) {
  int status = -1;
  const std::string out = run_in_background_child(
      [] {
        set_flush_to_zero();
        double a[1] = {1e-310};
        gaussj(a, 1, 1, nullptr, 0, 0);
      },
      status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("Singular matrix. 2\nPAUSE prompt> ")) << out;
}

TEST(SetupGaussj, AnswerThatIsNotContinueEndsWithNonzeroStatus) {
  // a socket pair stands in for a terminal: the answer is read from it
  for (const auto& [answer, resumes] : std::vector<std::pair<std::string, bool>>{
           {"c\n", true}, {"  Cont  \n", true}, {"\n", true}, {"stop\n", false}, {"", false}}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[0], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    shutdown(sv[0], SHUT_WR);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(sv[1], STDIN_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      try {
        pause_prompt("Singular matrix. 2");
      } catch (const program_stop&) {
        _exit(1);
      }
      _exit(0);
    }
    close(sv[1]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(sv[0]);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), resumes ? 0 : 1) << "answer '" << answer << "'";
  }
}

// Answered at a terminal, a prompt leaves its line open; the next pause ends
// it before its message.
TEST(SetupGaussj, EveryPauseMessageStartsALine) {
  int sv[2], out[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);  // stands in for a terminal
  ASSERT_EQ(pipe(out), 0);
  const std::string answers = "\nc\n\ncont\n\n";
  ASSERT_EQ(write(sv[0], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  shutdown(sv[0], SHUT_WR);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    farray<double, 2> AL({3, 3}), ALI;
    get_ALI(AL, ALI);  // the five pauses of the zero lattice
    _exit(0);
  }
  close(sv[1]);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  close(sv[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  const std::string s1 = "Singular matrix 1\nPAUSE prompt> ", s2 = "Singular matrix. 2\nPAUSE prompt> ";
  EXPECT_EQ(text, s2 + "\n" + s1 + "\n" + s1 + "\n" + s1 + "\n" + s2);
}

TEST(SetupGaussj, MatrixOfNothingButNaNIsRefused) {
  double a[1] = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_NE(failure_of([&] { gaussj(a, 1, 1, nullptr, 0, 0); }).find("no pivot"), std::string::npos);
}

// ---- symmetry operations and lattice -----------------------------------------

TEST(SetupGeometry, CartesianOperationsOnACubicLattice) {
  temp_dir dir;
  small_run run;
  run.write_geometry();
  geometry geo;
  read_symmetry_operations(run.rpa.FILE_SYMM, geo);
  read_lattice(run.rpa.FILE_XATOM, geo);
  make_SMATRC(geo);
  EXPECT_EQ(geo.nsymm, 3);
  EXPECT_EQ(geo.SMATR(2, 1, 2), -1.0);  // number 2 of matrix line 1 of operation 2
  EXPECT_EQ(geo.SMATR(1, 2, 2), 1.0);
  EXPECT_NEAR(geo.AL(1, 1), 10.0, 1e-14);
  EXPECT_NEAR(geo.vol, 1000.0, 1e-10);
  EXPECT_NEAR(geo.ALI(2, 2), 0.1, 1e-16);
  // identity, then lines 0 -1 0 / 1 0 0 / 0 0 1: (x, y, z) -> (-y, x, z) through SMATRC^T
  const double expect[2][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}};
  for (int i = 1; i <= 2; ++i)
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(geo.SMATRC.data()[9 * (i - 1) + k], expect[i - 1][k], 1e-15);
  EXPECT_EQ(geo.SMATRC(1, 2, 2), 1.0);
  EXPECT_EQ(geo.SMATRC(2, 1, 2), -1.0);
}

TEST(SetupGeometry, MoreThan48OperationsAreRefused) {
  temp_dir dir;
  gs::write_symmetry_file("symm", std::vector<gs::symm_op>(49));
  geometry geo;
  EXPECT_NE(failure_of([&] { read_symmetry_operations("symm", geo); })
                .find("'symm', line 1: 49 symmetry operations announced; at most 48"),
            std::string::npos);
  gs::write_symmetry_file("symm", std::vector<gs::symm_op>(48));
  read_symmetry_operations("symm", geo);
  EXPECT_EQ(geo.nsymm, 48);
}

TEST(SetupGeometry, AtomFileWithoutLatticeLineIsRefused) {
  temp_dir dir;
  std::ofstream("atoms") << "1\n# LATTICE in a comment\n1 0 0\n0 1 0\n0 0 1\n";
  geometry geo;
  EXPECT_NE(failure_of([&] { read_lattice("atoms", geo); }).find("'atoms': no line holds the keyword LATTICE"),
            std::string::npos);
}

TEST(SetupGeometry, LatticeThatSpansNoVolumeIsRefused) {
  const struct {
    const char* what;
    const char* vectors;
  } cases[] = {
      {"all zero", "0 0 0\n0 0 0\n0 0 0\n"},
      {"third vector the sum of the others", "1 0 0\n0 2 0\n1 2 0\n"},
      {"two equal vectors", "2.7 2.7 0\n0 2.7 2.7\n2.7 2.7 0\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    std::ofstream("atoms") << "1\nLATTICE\n" << c.vectors;
    geometry geo;
    EXPECT_NE(failure_of([&] { read_lattice("atoms", geo); })
                  .find("'atoms': the lattice vectors after the LATTICE line span no volume"),
              std::string::npos)
        << c.what;
  }
}

TEST(SetupGeometry, MissingInputFilesAreFailuresAndAreNotCreated) {
  temp_dir dir;
  geometry geo;
  EXPECT_NE(failure_of([&] { read_symmetry_operations("nosymm", geo); }).find("'nosymm'"), std::string::npos);
  EXPECT_NE(failure_of([&] { read_lattice("noatoms", geo); }).find("'noatoms'"), std::string::npos);
  EXPECT_FALSE(fs::exists("nosymm"));
  EXPECT_FALSE(fs::exists("noatoms"));
}

// ---- G list ----------------------------------------------------------------------

TEST(SetupGeometry, GListOfACubicCell) {
  const geometry g18 = cubic_geometry(1.5);
  ASSERT_EQ(g18.numG, 18);
  const int first[6][3] = {{0, -1, -1}, {-1, 0, -1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {-1, -1, 0}};
  for (int i = 0; i < 6; ++i) expect_G(g18, i + 1, first[i][0], first[i][1], first[i][2]);
  expect_G(g18, 18, 0, 1, 1);
  EXPECT_EQ(cubic_geometry(2.5).numG, 80);
  EXPECT_EQ(cubic_geometry(0.0).numG, 0);
  const geometry g = cubic_geometry(10.0);
  for (int i = 1; i <= g.numG; ++i) EXPECT_LE(std::abs(g.AGX(i)), 10 * two_pi_over_10 + 1e-12);
}

TEST(SetupGeometry, GListHoldsTheWholeSphereOfALongCell) {
  constexpr double two_pi = 6.283185307179586;
  // A 3 x 3 x 30 Angstrom slab with EcutG 2.0: the sphere reaches m3 = +-20,
  // beyond a box of -10..10. Counted here by brute force over a box far
  // larger than the sphere.
  geometry geo;
  const double a[3] = {3.0 / bohr_angstrom, 3.0 / bohr_angstrom, 30.0 / bohr_angstrom};
  for (int i = 1; i <= 3; ++i) geo.ALI(i, i) = 1.0 / a[i - 1];
  make_G_list(geo, 2.0, 2);
  int count = 0, m3max = 0;
  const double gmax2 = 4.0 * (two_pi / a[0]) * (two_pi / a[0]);  // |G| < EcutG |b1|
  for (int m3 = -100; m3 <= 100; ++m3)
    for (int m2 = -20; m2 <= 20; ++m2)
      for (int m1 = -20; m1 <= 20; ++m1) {
        const double g2 = std::pow(two_pi * m1 / a[0], 2) + std::pow(two_pi * m2 / a[1], 2) +
                          std::pow(two_pi * m3 / a[2], 2);
        if (g2 < gmax2 && g2 > 0) {
          ++count;
          m3max = std::max(m3max, std::abs(m3));
        }
      }
  EXPECT_EQ(count, 294);
  EXPECT_EQ(m3max, 19);
  EXPECT_EQ(geo.numG, count);
  // the same order as before for the vectors of the box
  EXPECT_NEAR(geo.AGZ(1), -19 * two_pi / a[2], 1e-12);
}

TEST(SetupGeometry, NumberOfVectorsIsPrintedByTheFirstProcessOnly) {
  geometry geo;
  for (int i = 1; i <= 3; ++i) geo.ALI(i, i) = 0.1;
  testing::internal::CaptureStdout();
  make_G_list(geo, 0.0, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " num of G for local field (not zero)           0\n");
  testing::internal::CaptureStdout();
  make_G_list(geo, 1.5, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SetupGeometry, The5001stVectorStops) {
  geometry geo;
  for (int i = 1; i <= 3; ++i) geo.ALI(i, i) = 0.1;
  testing::internal::CaptureStdout();
  EXPECT_THROW(make_G_list(geo, 30.0, 1), program_stop);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with(" numG.gt.5000,reduce EcutG        177.652879219")) << out;
  // The box holds the whole sphere (m up to 30 on each axis here): the 5000
  // vectors before the stop end with (-11, -13, -22); the 5001st is (-10, -13, -22).
  expect_G(geo, 5000, -11, -13, -22);
}

// Every EcutG that asks for more than 5000 vectors ends alike: the console
// line with Ecut, and a detail naming EcutG and the limit. So does one so
// large that the search gives up before any vector is tested (a row of more
// than 2 million candidates at 10^7; an infinite Ecut at 1e300).
TEST(SetupGeometry, EveryEcutGBeyondTheLimitStopsNamingIt) {
  const struct {
    double EcutG;
    std::string console, detail;
  } cases[] = {
      {30, " numG.gt.5000,reduce EcutG        177.652879219", "EcutG = 30 (RPA.input, line 4)"},
      {1e7, " numG.gt.5000,reduce EcutG        19739208802178", "EcutG = 1e+07 (RPA.input, line 4)"},
      {1e300, free_format({"numG.gt.5000,reduce EcutG", std::numeric_limits<double>::infinity()}),
       "EcutG = 1e+300 (RPA.input, line 4)"},
  };
  for (const auto& c : cases) {
    geometry geo;
    for (int i = 1; i <= 3; ++i) geo.ALI(i, i) = 0.1;
    testing::internal::CaptureStdout();
    try {
      make_G_list(geo, c.EcutG, 2);
      ADD_FAILURE() << c.EcutG << " accepted";
    } catch (const program_stop& s) {
      EXPECT_EQ(s.detail(), c.detail + " gives more than 5000 local-field vectors, the most a run takes; reduce EcutG");
    } catch (const run_failure& e) {
      ADD_FAILURE() << c.EcutG << ": " << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with(c.console)) << out;
  }
}

// The rows of the sphere are taken from its quadratic form; a plain loop over
// a box that holds the sphere (|m_j| <= |G|max |a_j| / 2 pi) must give the
// same list in the same order, on oblique and strongly skewed cells.
TEST(SetupGeometry, GListEqualsAPlainLoopOverABoxThatHoldsTheSphere) {
  constexpr double two_pi = 6.283185307179586;
  const double cells[][9] = {
      {0, 2.715, 2.715, 2.715, 0, 2.715, 2.715, 2.715, 0},       // fcc
      {3.1, 0, 0, -1.55, 2.6847, 0, 0, 0, 5.0},                 // hexagonal
      {4.0, 0, 0, 3.9, 0.7, 0, 0.3, 0.2, 6.0},                  // nearly parallel a1, a2
      {2.0, 0.3, -0.4, 0.5, 3.0, 0.2, -1.1, 0.6, 12.0},         // triclinic, long a3
  };
  for (const auto& c : cells) {
    geometry geo;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) geo.AL(i, j) = c[i - 1 + 3 * (j - 1)] / bohr_angstrom;
    get_ALI(geo.AL, geo.ALI);
    for (double EcutG : {1.2, 2.5}) {
      testing::internal::CaptureStdout();
      make_G_list(geo, EcutG, 2);
      testing::internal::GetCapturedStdout();
      std::vector<std::array<double, 3>> want;
      int n[3];
      for (int j = 1; j <= 3; ++j)
        n[j - 1] = static_cast<int>(std::sqrt(2 * geo.Ecut) *
                                    std::sqrt(geo.AL(1, j) * geo.AL(1, j) + geo.AL(2, j) * geo.AL(2, j) +
                                              geo.AL(3, j) * geo.AL(3, j)) /
                                    two_pi) +
                   1;
      for (int m3 = -n[2]; m3 <= n[2]; ++m3)
        for (int m2 = -n[1]; m2 <= n[1]; ++m2)
          for (int m1 = -n[0]; m1 <= n[0]; ++m1) {
            double G[3];
            for (int k = 1; k <= 3; ++k)
              G[k - 1] = (geo.ALI(k, 1) * m1 + (geo.ALI(k, 2) * m2 + geo.ALI(k, 3) * m3)) * two_pi;
            const double G2 = (G[0] * G[0] + G[1] * G[1]) + G[2] * G[2];
            if (0.5 * G2 < geo.Ecut && G2 > 1.0000000116860974e-07) want.push_back({G[0], G[1], G[2]});
          }
      ASSERT_EQ(geo.numG, static_cast<int>(want.size())) << c[0] << " " << EcutG;
      for (int i = 1; i <= geo.numG; ++i) {
        EXPECT_EQ(geo.AGX(i), want[i - 1][0]) << i;
        EXPECT_EQ(geo.AGY(i), want[i - 1][1]) << i;
        EXPECT_EQ(geo.AGZ(i), want[i - 1][2]) << i;
      }
    }
  }
}

// Two lattice vectors 1e6 and 1e7 Angstrom long and nearly parallel (a
// fuzzed atom configuration file): a box that holds the sphere has 10^6
// points along two axes, the sphere itself more than 5000 vectors, found
// row by row at once.
TEST(SetupGeometry, NearlyParallelHugeLatticeVectorsReachThe5001stVectorAtOnce) {
  geometry geo;
  const double c[9] = {0, 2.715, 2.715, 2.7149999999, 0, 999999, 0, 0, 9999999};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) geo.AL(i, j) = c[i - 1 + 3 * (j - 1)] / bohr_angstrom;
  get_ALI(geo.AL, geo.ALI);
  testing::internal::CaptureStdout();
  EXPECT_THROW(make_G_list(geo, 1.2, 1), program_stop);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with(" numG.gt.5000,reduce EcutG"));
}

// A lattice vector of 7e15 Angstrom beside vectors of 5 (a fuzzed file): the
// rows of the sphere along it are left empty by rounding, a million at a
// time; the search is refused, naming the file, instead of running for ever.
TEST(SetupGeometry, LatticeBeyondASearchIsRefused) {
  geometry geo;
  geo.lattice_file = "atom.config";
  const double c[9] = {0, 2.715, 2.8, 2.715, 7.15e15, 0, 2.715, 24, 80};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) geo.AL(i, j) = c[i - 1 + 3 * (j - 1)] / bohr_angstrom;
  get_ALI(geo.AL, geo.ALI);
  EXPECT_NE(failure_of([&] { make_G_list(geo, 1.2, 1); })
                .find("the lattice of 'atom.config' with EcutG = 1.2 gives more than 2000000 candidate"),
            std::string::npos);
}
