// Writes a gridxsf benchmark case into the current folder: bench.grid (one
// state of N x N x N points in nnode records), REPORT and atom.config.
//   make_bench_grid [N [nnode]]      defaults: 200 4
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "fileformats/record_file.hpp"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 200;
  const long nnode = argc > 2 ? std::atol(argv[2]) : 4;
  if (n < 1 || nnode < 1 || (n * n * n) % nnode != 0) {
    std::fprintf(stderr, "make_bench_grid: N^3 must be a multiple of nnode\n");
    return 1;
  }
  const double a = 10.26;  // Bohr
  record_writer w("bench.grid");
  w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{int(n), int(n), int(n), int(nnode), 1}));
  w.write(std::span<const double>(std::vector<double>{0, a / 2, a / 2, a / 2, 0, a / 2, a / 2, a / 2, 0}));
  // A density-like field with values from about 0.001 to a few hundred.
  const long nr = n * n * n / nnode;
  std::vector<double> rec(static_cast<std::size_t>(nr));
  long g = 0;
  for (long k = 0; k < nnode; ++k) {
    for (long m = 0; m < nr; ++m, ++g) {
      const long i1 = g / (n * n), i2 = g / n % n, i3 = g % n;
      const double x = 2 * M_PI * static_cast<double>(i1) / n, y = 2 * M_PI * static_cast<double>(i2) / n,
                   z = 2 * M_PI * static_cast<double>(i3) / n;
      rec[static_cast<std::size_t>(m)] = 0.001 + 40 * std::pow(1.2 + std::cos(x) * std::cos(y) * std::cos(z), 3) +
                                         std::sin(x + 2 * y + 3 * z);
    }
    w.write(std::span<const double>(rec));
  }
  w.close();
  std::ofstream("REPORT") << "IN.ATOM = atom.config\n";
  std::ofstream("atom.config") << "2 atoms\nLattice vector\n 0.0 2.715 2.715\n 2.715 0.0 2.715\n 2.715 2.715 0.0\n"
                                  "Position\n 14 0.0 0.0 0.0\n 14 0.25 0.25 0.25\n";
  return 0;
}
