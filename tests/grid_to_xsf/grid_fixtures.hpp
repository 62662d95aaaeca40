// Test fixtures for gridxsf: a scratch folder per test, grid files whose
// values encode their own point and state, REPORT and atom configuration
// files, and a runner for the gridxsf executable.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../fileformats/scratch.hpp"
#include "fileformats/record_file.hpp"

// State s at point (i1, i2, i3): the digits s i1 i2 i3, so that a value read
// into the wrong place or from the wrong state shows which one it came from.
inline double point_value(int s, long i1, long i2, long i3) { return 1000.0 * s + 100 * i1 + 10 * i2 + i3; }

struct grid_fixture {
  std::vector<std::int32_t> header;  // ngrid1, ngrid2, ngrid3, nnode [, nstates]
  std::array<double, 9> AL{1, 0, 0, 0, 1, 0, 0, 0, 1};
  int states_written = 1;            // states actually stored in the file
  long extra_values = 0;             // values appended to every state record
};

// The records of state s in file order (third index fastest), nnode of them.
inline std::vector<std::vector<double>> state_records(int s, long n1, long n2, long n3, long nnode) {
  std::vector<double> all;
  for (long i1 = 1; i1 <= n1; ++i1)
    for (long i2 = 1; i2 <= n2; ++i2)
      for (long i3 = 1; i3 <= n3; ++i3) all.push_back(point_value(s, i1, i2, i3));
  const long nr = static_cast<long>(all.size()) / nnode;
  std::vector<std::vector<double>> recs;
  for (long k = 0; k < nnode; ++k) recs.emplace_back(all.begin() + k * nr, all.begin() + (k + 1) * nr);
  return recs;
}

inline void write_grid_file(const std::string& path, const grid_fixture& g) {
  record_writer w(path);
  w.write(std::span<const std::int32_t>(g.header));
  w.write(std::span<const double>(g.AL));
  if (g.header.size() < 4) return w.close();
  const long n1 = g.header[0], n2 = g.header[1], n3 = g.header[2], nnode = g.header[3];
  // Headers that are refused get no states, as do grids too large for a test.
  const bool fillable = n1 >= 1 && n2 >= 1 && n3 >= 1 && nnode >= 1 && n1 * n2 * n3 <= 1000000 && n1 * n2 * n3 % nnode == 0;
  if (fillable) {
    for (int s = 1; s <= g.states_written; ++s)
      for (auto rec : state_records(s, n1, n2, n3, nnode)) {
        for (long e = 0; e < g.extra_values; ++e) rec.push_back(-1);
        w.write(std::span<const double>(rec));
      }
  }
  w.close();
}

// Two silicon atoms in a hexagonal-looking cell with a line 1 and atom lines
// carrying extra items.
inline const char* atom_config_text =
    "2 atoms\n"
    "Lattice vector\n"
    "  3.0   0.0        0.0\n"
    " -1.5   2.598076   0.0\n"
    "  0.0   0.0        4.9\n"
    "Position, move_x, move_y, move_z\n"
    " 14   0.0   0.0   0.0   1 1 1\n"
    " 14   0.5   0.25  0.1   1 1 1\n";

struct run_result {
  int status = -1;
  std::string out, err;
};

// Runs gridxsf in the scratch folder with the arguments (already quoted for
// the shell) and the given standard input. prefix goes before the command
// (for example a change of user).
inline run_result run_gridxsf(const fs::path& dir, const std::string& args, const std::string& input,
                              const std::string& prefix = "") {
  {
    std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
  }
  const std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" + GRIDXSF_EXE + "' " + args +
                          " < stdin.txt > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}
