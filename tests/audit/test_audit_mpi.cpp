// A fault that one process of a screenmat job meets alone ends the whole job
// with a nonzero status and the failing process's message, instead of
// leaving the others waiting in a collective operation. Three processes in
// mpirun's multi-program form: the first works in a folder of its own in
// which one input is damaged (or with a standard output that takes nothing),
// the other two in an undamaged copy.
//
// The job runs under `timeout`: a job that hangs ends there with status 124
// and fails the test; no time is asserted otherwise.
#include <functional>
#include <vector>

#include "screenmat_fixture.hpp"
#include "tests/support/ground_state_files.hpp"

using namespace audit;

namespace {

struct fault_case {
  const char* what;
  std::function<void(const fs::path&)> damage;
  std::string message;  // seen in the job's output
  std::string first = SCREENMAT_EXE;  // the first process's command
};

}  // namespace

class audit_mpi : public audit_test {};

TEST_F(audit_mpi, AFaultOfOneProcessEndsTheWholeJob) {
  const fault_case cases[] = {
      // before the first barrier: the others would wait there
      {"RPA.input missing for the first process", [](auto& d) { fs::remove(d / "RPA.input"); },
       "The RPA.input file not found, stop"},
      // inside the main loop, where only the first process reads IN.WG for its
      // own items: the others would wait in the first all-reduce
      {"IN.WG cut short for the first process", [](auto& d) { truncate_to(d / "IN.WG", 0.5); },
       "screenmat: error: 'IN.WG'"},
      // its first console line, before the first barrier
      {"a standard output that takes nothing for the first process", [](auto&) {},
       "screenmat: error: cannot write to standard output", "sh -c 'exec " SCREENMAT_EXE " > /dev/full'"},
  };
  for (const auto& c : cases) {
    const fs::path damaged = fresh("damaged"), intact = fresh("intact");
    model_folder(damaged, 1, 1);
    model_folder(intact, 1, 1);
    c.damage(damaged);
    const std::string mpirun = std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x OPENBLAS_NUM_THREADS";
    const run_result r = run_in(root_, "timeout 300 " + mpirun + " -np 1 --wdir '" + damaged.string() + "' " +
                                           c.first + " : -np 2 --wdir '" + intact.string() + "' " +
                                           SCREENMAT_EXE);
    const std::string console = r.out + r.err;
    EXPECT_NE(r.status, 0) << c.what << "\n" << console;
    EXPECT_NE(r.status, 124) << c.what << ": the job did not end\n" << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
    EXPECT_EQ(read_file(intact / "OUT.inv_diel_matrix"), earlier_inverse) << c.what;
    EXPECT_EQ(read_file(damaged / "OUT.inv_diel_matrix"), earlier_inverse) << c.what;
  }
}

// Whether any band pair counts is decided on the sums of the whole job. With
// E_fermi at -1.5 eV only the items of the first two of four processes count
// pairs (the lowest band of the small model rises from -1.8 eV): the run
// goes on. With E_fermi below or above every band no process counts one:
// refused by every process count, the earlier output intact.
TEST_F(audit_mpi, ARunWithoutAnyCountingPairIsRefusedWhateverTheProcessCount) {
  const struct {
    const char* E_fermi;
    bool refused;
  } cases[] = {{"-1.5", false}, {"-1.7", true}, {"1000", true}};
  for (const auto& c : cases)
    for (const int np : {1, 4}) {
      const fs::path d = fresh("case");
      model_folder(d, 1, 1);
      replace_line(d / "RPA.input", 2, std::string("0.1 ") + c.E_fermi);
      const std::string mpirun =
          std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x OPENBLAS_NUM_THREADS";
      const run_result r = run_in(d, "timeout 300 " + mpirun + " -np " + std::to_string(np) + " " SCREENMAT_EXE);
      const std::string what = std::string("E_fermi ") + c.E_fermi + ", " + std::to_string(np) + " processes";
      EXPECT_NE(r.status, 124) << what << ": the job did not end\n" << r.out << r.err;
      if (c.refused) {
        EXPECT_NE(r.status, 0) << what;
        EXPECT_NE(r.err.find("screenmat: error: no occupied-to-empty band pair counts at any sub-point"),
                  std::string::npos)
            << what << "\n" << r.err;
        EXPECT_EQ(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse) << what;
      } else {
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_NE(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse) << what;
      }
    }
}

// Files that disagree are refused by every process of a job before the work,
// whatever the process count: the job ends with a nonzero status and the
// message, and the outputs of an earlier run stay.
TEST_F(audit_mpi, FilesThatDisagreeEndTheJobWhateverTheProcessCount) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string message;
  } cases[] = {
      {"symmetry file of identity matrices",
       [](auto& d) {
         ground_state::write_symmetry_file((d / "symm.input").string(), std::vector<ground_state::symm_op>(24));
       },
       "screenmat: error: 'OUT.overlap_uk.2' and 'symm.input' disagree on symmetry operation "},
      {"EcutG beyond the plane waves", [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 5.0"); },
       "screenmat: error: EcutG = 5 (RPA.input, line 4) asks for local-field vectors that the plane waves of "
       "'OUT.GKK' do not reach"},
  };
  for (const auto& c : cases)
    for (const int np : {1, 4}) {
      const fs::path d = fresh("case");
      model_folder(d, space_group_kind(1));
      c.damage(d);
      const std::string mpirun =
          std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x OPENBLAS_NUM_THREADS";
      const run_result r = run_in(d, "timeout 300 " + mpirun + " -np " + std::to_string(np) + " " SCREENMAT_EXE);
      const std::string what = std::string(c.what) + ", " + std::to_string(np) + " processes";
      EXPECT_NE(r.status, 0) << what;
      EXPECT_NE(r.status, 124) << what << ": the job did not end\n" << r.out << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(r.out.find("ext_kpt"), std::string::npos) << what << "\n" << r.out;
      EXPECT_EQ(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse) << what;
    }
}
