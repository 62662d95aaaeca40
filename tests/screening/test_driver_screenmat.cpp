// The screenmat executable through the set-up phases, as a single process and
// under mpirun, each run in a fresh working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <sys/wait.h>

#include "fileformats/free_write.hpp"
#include "test_setup_fixture.hpp"

using namespace setup_test;

namespace {

struct result {
  int status = -1;
  std::vector<std::string> out, err;  // per process, by rank
};

int exit_status(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128; }

// np 0: started without mpirun (MPI singleton).
result run_screenmat(int np) {
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  result r;
  std::string cmd;
  if (np == 0) {
    cmd = std::string(SCREENMAT_EXE) + " > stdout.txt 2> stderr.txt < /dev/null";
    r.status = exit_status(std::system(cmd.c_str()));
    r.out.push_back(read_text("stdout.txt"));
    r.err.push_back(read_text("stderr.txt"));
    return r;
  }
  cmd = std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x OPENBLAS_NUM_THREADS -np " +
        std::to_string(np) + " --output-filename mpi_out " + SCREENMAT_EXE + " > mpirun.txt 2>&1 < /dev/null";
  r.status = exit_status(std::system(cmd.c_str()));
  for (int rank = 0; rank < np; ++rank) {
    const fs::path d = fs::path("mpi_out") / "1" / ("rank." + std::to_string(rank));
    r.out.push_back(read_text(d / "stdout"));
    r.err.push_back(read_text(d / "stderr"));
  }
  fs::remove_all("mpi_out");
  return r;
}

// The fixture of these runs: overlaps the interpolation accepts, and no
// local-field vectors (EcutG 0), since the plane waves of the small fixture
// hold no pairs that differ by a G vector. With its neighbour overlaps of 0.5
// the two interpolated bands lie near 4 and 12.5 eV at every sub-point:
// E_fermi between them counts transitions (a run that counts none is refused).
small_run driver_fixture(int spins) {
  small_run run(spins, true);
  run.rpa.EcutG = 0.0;
  run.rpa.E_fermi = 8.0;
  return run;
}

// Console of the set-up phases: E_width 0.5, band energies from -10 eV up to
// 10 eV (one spin) or 10.5 eV (two spins).
std::string first_process_lines(int spins = 1) {
  const double Emax = spins == 1 ? 26.0 : 26.5;
  const int nb = spins == 1 ? 62 : 61;
  return free_format({"input param from RPA.input"}) + free_format({"nkpt=", 3}) +
         free_format({"Emin,Emax,nb,dE=", -6.0, Emax, nb, (Emax - -6.0) * 2.0 / 4000.0}) +
         free_format({"num of G for local field (not zero)", 0});
}

// The console up to the end of the set-up phases: as many lines as `expected` has.
std::string setup_part(const std::string& out, const std::string& expected) {
  const long lines = std::count(expected.begin(), expected.end(), '\n');
  std::size_t pos = 0;
  for (long i = 0; i < lines && pos != std::string::npos; ++i) {
    pos = out.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return out.substr(0, pos);
}

}  // namespace

TEST(DriverScreenmat, SingleProcessRunsThroughTheFullGridPhase) {
  for (const int iflag : {0, 1}) {
    temp_dir dir;
    small_run run = driver_fixture(1);
    run.rpa.iflag_moment = iflag;
    run.write_all();
    const result r = run_screenmat(0);
    EXPECT_EQ(r.status, 0) << r.err[0];
    EXPECT_EQ(setup_part(r.out[0], first_process_lines()), first_process_lines());
    EXPECT_EQ(r.err[0], "");
    EXPECT_EQ(fs::exists("moment.matrix"), iflag == 0);
  }
}

TEST(DriverScreenmat, OneAndThreeProcessesPrintTheSameLinesAndOneMomentMatrix) {
  std::string reference;
  for (const int np : {1, 3}) {
    temp_dir dir;
    small_run run = driver_fixture(2);
    run.write_all();
    const result r = run_screenmat(np);
    ASSERT_EQ(r.status, 0) << read_text("mpirun.txt");
    // the set-up lines; what follows them belongs to the main loop
    EXPECT_EQ(setup_part(r.out[0], first_process_lines(2)), first_process_lines(2)) << np << " processes";
    const std::string others = free_format({"nkpt=", 3});
    for (int rank = 1; rank < np; ++rank) EXPECT_EQ(setup_part(r.out[rank], others), others) << "rank " << rank;
    // written by the first process alone, before any process read it back
    const std::string mm = read_text("moment.matrix");
    EXPECT_EQ(mm.size(), 4 + 12 + 4 + 2u * 3 * 3 * (4 + 64 + 4));
    if (reference.empty())
      reference = mm;
    else
      EXPECT_EQ(mm, reference);
  }
}

TEST(DriverScreenmat, MissingRunParametersStopEveryProcessWithNonzeroStatus) {
  temp_dir dir;
  small_run run = driver_fixture(1);
  run.write_all();
  fs::remove("RPA.input");
  const result r = run_screenmat(2);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out[0], " input param from RPA.input\n The RPA.input file not found, stop\n");
  EXPECT_EQ(r.out[1], " The RPA.input file not found, stop\n");
  EXPECT_FALSE(fs::exists("RPA.input"));
}

TEST(DriverScreenmat, RefusalsEndTheRunWithTheirMessageOnStandardError) {
  temp_dir dir;
  small_run run = driver_fixture(1);
  run.rpa.iflag_moment = 1;
  run.write_all();
  fs::remove(gs::momentK_name(2, 1));
  result r = run_screenmat(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out[0], free_format({"input param from RPA.input"}) + free_format({"nkpt=", 3}) +
                          free_format({"OUT.momentK.xxx does not exist stop"}));

  run.write_momentK();
  gs::write_symmetry_file(run.rpa.FILE_SYMM, {run.ops[0]});  // isym 2 and 3 name no operation
  r = run_screenmat(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err[0],
            "screenmat: error: 'OUT.overlap_uk.2': full-grid point 2 names symmetry operation isym = 2; |isym| "
            "must lie in 1..nsymm = 1\n");
}
