// screenmat under an address-space limit (ulimit -v, as batch systems set it
// per job). A limit too small for a process is refused at the start: status
// 1, the need and the limit on standard error, and the folder as it was (the
// outputs of an earlier run keep their contents). A limit that holds the need
// the refusal names lets the run end as it ends without a limit.
//
// The BLAS library retries a failed allocation of its work buffer without
// end, and so once did these runs: each runs under `timeout`, and a run that
// hangs ends there with status 124 and fails the test.
//
// The sanitizers reserve terabytes of address space at the start, so that no
// limit can be set under them: skipped in that build.
#include <sched.h>

#include "screenmat_fixture.hpp"

using namespace audit;

namespace {

const std::string mpirun =
    std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x OPENBLAS_NUM_THREADS -np 2 ";

// screenmat (by `launcher`, with OPENBLAS_NUM_THREADS=threads) under a limit
// of `kib` KiB for each process.
std::string limited(long kib, const std::string& launcher = "", int threads = 1) {
  return "OPENBLAS_NUM_THREADS=" + std::to_string(threads) + " timeout 120 " + launcher + "bash -c 'ulimit -v " +
         std::to_string(kib) + "; exec " SCREENMAT_EXE "'";
}

// The limit a refusal asks for, in KiB; 0 when it names none.
long asked_kib(const std::string& err) {
  const std::string at_least = "set it to at least ";
  const std::size_t at = err.find(at_least);
  return at == std::string::npos ? 0 : std::strtol(err.c_str() + at + at_least.size(), nullptr, 10);
}

// More than the need a refusal names: its start-up part varies by a few MB
// from run to run.
constexpr long slack_kib = 16000;

}  // namespace

class audit_address_limit : public audit_test {
 protected:
  void SetUp() override {
    audit_test::SetUp();
#ifdef SCREENMAT_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
#endif
  }

  // Runs `command` in the folder and checks a refusal under `kib` KiB: status
  // 1, the need, the limit and pieces of the message, the folder as it was.
  // Returns the limit the refusal asks for.
  long expect_refused(const fs::path& d, const std::string& command, long kib,
                      const std::vector<std::string>& pieces, const std::string& what) {
    const auto before = snapshot(d);
    const run_result r = run_in(d, command);
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("screenmat: error: each process of this run needs "), std::string::npos) << what << r.err;
    EXPECT_NE(r.err.find("the address-space limit (ulimit -v) is " + std::to_string(kib) + " KiB"),
              std::string::npos)
        << what << r.err;
    for (const auto& piece : pieces)
      EXPECT_NE(r.err.find(piece), std::string::npos) << what << ": " << piece << "\n" << r.err;
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << what;
    return asked_kib(r.err);
  }
};

// Limits at which the first matrix product used to spin for ever: refused
// before the overlaps are allocated, in one process and in a job of two.
TEST_F(audit_address_limit, TooSmallALimitIsRefusedAtTheStart) {
  const struct {
    const char* what;
    int spins, iflag_moment;
    long kib;
    std::string launcher, arrays;
  } cases[] = {
      {"300 MB, one process", 1, 1, 300000, "", "MB for the arrays of 5 bands on the k-grid 2 x 2 x 2 (1 spin, "},
      {"350 MB, two spins, momentum matrices to compute", 2, 0, 350000, "", "(2 spins, "},
      {"300 MB for each of two processes", 1, 1, 300000, mpirun, "(1 spin, "},
  };
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    model_folder(d, c.spins, c.iflag_moment);
    const long asked = expect_refused(d, limited(c.kib, c.launcher), c.kib,
                                      {"MB for the work buffer of the BLAS library", c.arrays}, c.what);
    EXPECT_GT(asked, c.kib) << c.what;
  }
}

// The local-field vectors are counted before the momentum phase writes
// moment.matrix: a limit that holds the band data but not the 1224 vectors
// of EcutG 6 leaves moment.matrix of an earlier run as it was.
TEST_F(audit_address_limit, TheLocalFieldArraysAreCountedBeforeAnyOutput) {
  const fs::path d = fresh("case");
  model_folder(d, 1, 0);
  replace_line(d / "RPA.input", 4, "0.01 6");
  const long band_data = expect_refused(d, limited(300000), 300000, {}, "300 MB");
  ASSERT_GT(band_data, 300000);
  const long kib = band_data + slack_kib;
  const long asked = expect_refused(d, limited(kib), kib, {"1224 local-field vectors"}, "the band data's need");
  EXPECT_GT(asked, kib);
}

// Under the limit a refusal asks for, the run ends and writes what it writes
// without a limit.
TEST_F(audit_address_limit, TheLimitARefusalAsksForHoldsTheRun) {
  const fs::path free_run = fresh("unlimited"), d = fresh("case");
  model_folder(free_run, 1, 1);
  model_folder(d, 1, 1);
  const run_result unlimited = run_in(free_run, SCREENMAT_EXE);
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  const long asked = expect_refused(d, limited(350000), 350000, {}, "350 MB");
  ASSERT_GT(asked, 350000);
  const run_result r = run_in(d, limited(asked + slack_kib));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, unlimited.out);
  EXPECT_EQ(read_file(d / "OUT.inv_diel_matrix"), read_file(free_run / "OUT.inv_diel_matrix"));
}

// With four BLAS threads each takes its own buffer while the program loads,
// and a one-process run starts them again after MPI's fork: under 300 MB some
// of them find no room before MPI starts; under 700 MB all do, but not the
// restarted threads. Both refused, and the limit asked for under 700 MB holds
// the run.
TEST_F(audit_address_limit, SeveralBlasThreadsAreCounted) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 4)
    GTEST_SKIP() << "fewer than four processors: the BLAS library would run fewer threads";
  const struct {
    const char* what;
    long kib;
    std::vector<std::string> pieces;
  } cases[] = {
      {"300 MB", 300000, {"BLAS library"}},
      {"700 MB", 700000, {"MB for the stacks of its 3 further threads"}},
  };
  long asked = 0;
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    model_folder(d, 1, 1);
    asked = expect_refused(d, limited(c.kib, "", 4), c.kib, c.pieces, c.what);
  }
  const fs::path d = fresh("case");
  model_folder(d, 1, 1);
  const run_result r = run_in(d, limited(asked + slack_kib, "", 4));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}
