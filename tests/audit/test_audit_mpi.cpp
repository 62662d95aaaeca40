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

#include "screenmat_fixture.hpp"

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
