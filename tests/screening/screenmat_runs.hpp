// Whole screenmat runs for the tests: run under the MPI launcher in a
// folder, the console values and OUT.inv_diel_matrix read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileformats/record_file.hpp"

namespace screenmat_runs {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct run_result {
  int status = -1;
  std::string out, err;
};

inline run_result run_screenmat(const fs::path& dir, int np) {
  // This process is an MPI singleton: the launcher must not see its
  // variables, or it takes itself for a child of this job.
  const std::string cmd = "for v in $(env | grep -oE '^(OMPI|PMIX|ORTE|OPAL)_[A-Za-z0-9_]*'); do unset $v; done; "
                          "cd '" + dir.string() + "' && OPENBLAS_NUM_THREADS=1 timeout 300 " MPIEXEC_EXE " -np " +
                          std::to_string(np) + " --allow-run-as-root --oversubscribe " SCREENMAT_EXE
                          " > stdout.txt 2> stderr.txt";
  run_result r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

// The console from the first head line on (the other lines of the run come
// in the launcher's order).
inline std::string result_lines(const std::string& out) {
  const auto at = out.find(" epsilon(1,1)=");
  if (at == std::string::npos) return std::string();
  // The launcher forwards each process's lines on its own: a progress line
  // of another process may still arrive among the result lines.
  std::string kept, line;
  for (std::size_t from = at; from < out.size();) {
    std::size_t to = out.find('\n', from);
    to = to == std::string::npos ? out.size() : to + 1;
    line = out.substr(from, to - from);
    if (line.rfind(" ext_kpt ", 0) != 0) kept += line;
    from = to;
  }
  return kept;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The real parts printed after a label (a complex value wraps to the next line).
inline double value_after(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return std::nan("");
  std::string rest = out.substr(at + label.size());
  for (char& ch : rest)
    if (ch == '(' || ch == ',') ch = ' ';
  return std::strtod(rest.c_str(), nullptr);
}

struct inv_file {
  std::int32_t N = 0;
  std::string vectors;  // records 2-4 with their frames
  std::vector<cplx> inv;
};

inline inv_file read_inv(const fs::path& dir) {
  record_reader in((dir / "OUT.inv_diel_matrix").string());
  inv_file f;
  in.read(f.N);
  f.inv.resize(static_cast<std::size_t>(f.N) * f.N);
  std::vector<double> rec(5000);
  for (int r = 0; r < 3; ++r) {
    in.read(rec);
    f.vectors.append(reinterpret_cast<const char*>(rec.data()), rec.size() * sizeof(double));
  }
  in.begin();
  EXPECT_EQ(in.remaining(), static_cast<std::int64_t>(16 * f.inv.size()));
  in.get(f.inv);
  in.end();
  EXPECT_TRUE(in.at_end());
  return f;
}

inline double max_abs(const std::vector<cplx>& v) {
  double m = 0;
  for (const cplx& z : v) m = std::max(m, std::abs(z));
  return m;
}


}  // namespace screenmat_runs
