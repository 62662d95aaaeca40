#include "screening/geometry.hpp"

#include <cmath>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "keyword_input/atom_config.hpp"
#include "screening/gaussj.hpp"

void read_symmetry_operations(const std::string& file, geometry& geo) {
  text_input in(file);
  in.read(geo.nsymm);
  if (geo.nsymm > max_symm)
    in.fail_here(std::to_string(geo.nsymm) + " symmetry operations announced; at most " +
                 std::to_string(max_symm) + " are supported");
  for (int i = 1; i <= geo.nsymm; ++i) {
    in.read();
    for (int j = 1; j <= 3; ++j) in.read(geo.SMATR(1, j, i), geo.SMATR(2, j, i), geo.SMATR(3, j, i));
    double t1 = 0, t2 = 0, t3 = 0;
    in.read(t1, t2, t3);
  }
}

void read_lattice(const std::string& file, geometry& geo) {
  text_input in(file);
  geo.AL.fill(0.0);
  if (!read_lattice_by_keyword(in, geo.AL))
    fail(quoted(file) + ": no line holds the keyword LATTICE, so the lattice vectors cannot be read");
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) geo.AL(i, j) /= bohr_angstrom;
  const auto& AL = geo.AL;
  geo.vol = std::abs((AL(2, 2) * AL(3, 3) - AL(3, 2) * AL(2, 3)) * AL(1, 1) +
                     (AL(3, 2) * AL(1, 3) - AL(3, 3) * AL(1, 2)) * AL(2, 1) +
                     (AL(2, 3) * AL(1, 2) - AL(2, 2) * AL(1, 3)) * AL(3, 1));
  get_ALI(geo.AL, geo.ALI);
}

void make_SMATRC(geometry& geo) {
  for (int i = 1; i <= geo.nsymm; ++i) {
    double T[3][3];  // T = AL * S_i^T
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) s += geo.AL(a, c) * geo.SMATR(b, c, i);
        T[a - 1][b - 1] = s;
      }
    for (int a = 1; a <= 3; ++a)  // SMATRC = ALI * T^T
      for (int b = 1; b <= 3; ++b) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) s += geo.ALI(a, c) * T[b - 1][c - 1];
        geo.SMATRC(a, b, i) = s;
      }
  }
}

void make_G_list(geometry& geo, double EcutG, int inode) {
  const auto& ALI = geo.ALI;
  constexpr double two_pi = 6.283185307179586;
  constexpr double two_pi_sq = 19.739208802178716;  // 2 pi^2
  constexpr double zero_G2 = 1.0000000116860974e-07;  // single-precision 1e-7
  geo.Ecut = ((ALI(1, 1) * ALI(1, 1) + ALI(2, 1) * ALI(2, 1)) + ALI(3, 1) * ALI(3, 1)) * two_pi_sq * EcutG * EcutG;
  geo.numG = 0;
  // The box is fixed: it does not grow with EcutG.
  for (int m3 = -10; m3 <= 10; ++m3)
    for (int m2 = -10; m2 <= 10; ++m2)
      for (int m1 = -10; m1 <= 10; ++m1) {
        double G[3];
        for (int c = 1; c <= 3; ++c) G[c - 1] = (ALI(c, 1) * m1 + (ALI(c, 2) * m2 + ALI(c, 3) * m3)) * two_pi;
        const double G2 = (G[0] * G[0] + G[1] * G[1]) + G[2] * G[2];
        if (!(0.5 * G2 < geo.Ecut && G2 > zero_G2)) continue;
        ++geo.numG;
        if (geo.numG > max_numG) {
          free_write({"numG.gt.5000,reduce EcutG", geo.Ecut});
          stop_run();
        }
        geo.AGX(geo.numG) = G[0];
        geo.AGY(geo.numG) = G[1];
        geo.AGZ(geo.numG) = G[2];
      }
  if (inode == 1) free_write({"num of G for local field (not zero)", geo.numG});
}

void geometry_phase(const std::string& FILE_SYMM, const std::string& FILE_XATOM, double EcutG, int inode,
                    geometry& geo) {
  read_symmetry_operations(FILE_SYMM, geo);
  read_lattice(FILE_XATOM, geo);
  make_SMATRC(geo);
  make_G_list(geo, EcutG, inode);
}
