#include "screening/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "keyword_input/atom_config.hpp"
#include "screening/gauss_jordan.hpp"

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
    fail(quoted(file), ": no line holds the keyword LATTICE, so the lattice vectors cannot be read");
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) geo.AL(i, j) /= bohr_angstrom;
  const auto& AL = geo.AL;
  geo.vol = std::abs((AL(2, 2) * AL(3, 3) - AL(3, 2) * AL(2, 3)) * AL(1, 1) +
                     (AL(3, 2) * AL(1, 3) - AL(3, 3) * AL(1, 2)) * AL(2, 1) +
                     (AL(2, 3) * AL(1, 2) - AL(2, 2) * AL(1, 3)) * AL(3, 1));
  // Vectors that span no volume (all zero, or one in the plane of the other
  // two) have no reciprocal lattice; the inversion would stop at its
  // singular-matrix prompt. Measured against the product of the lengths, so
  // that rounding of dependent vectors counts as no volume.
  double lengths = 1;
  for (int j = 1; j <= 3; ++j) lengths *= std::sqrt(AL(1, j) * AL(1, j) + AL(2, j) * AL(2, j) + AL(3, j) * AL(3, j));
  if (!(geo.vol > 1e-10 * lengths) || !std::isfinite(geo.vol))
    fail(quoted(file), ": the lattice vectors after the LATTICE line span no volume (cell volume ",
         std::to_string(geo.vol), " Bohr^3); they must be three independent vectors");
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

std::array<int, 3> G_box(const farray<double, 2>& ALI, double Ecut) {
  // A vector G = 2 pi sum_j m_j b_j has m_j = G . a_j / (2 pi), so the sphere
  // |G| < sqrt(2 Ecut) lies within |m_j| <= sqrt(2 Ecut) |a_j| / (2 pi), with
  // |a_j| = |b_k x b_l| / |det(b1, b2, b3)| from the reciprocal vectors
  // b_j = ALI(:, j). One more layer covers the rounding of the test; the cap
  // keeps the bounds integers (a sphere that large holds more than 5000
  // vectors anyway).
  constexpr double cap = 1e6;
  auto b = [&](int j) { return std::array<double, 3>{ALI(1, j), ALI(2, j), ALI(3, j)}; };
  auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  auto norm = [](const std::array<double, 3>& u) { return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]); };
  const std::array<double, 3> b23 = cross(b(2), b(3));
  const std::array<double, 3> b1 = b(1);
  const double det = std::abs(b1[0] * b23[0] + b1[1] * b23[1] + b1[2] * b23[2]);
  const double Gmax = std::sqrt(2.0 * std::max(Ecut, 0.0));
  std::array<int, 3> n{};
  for (int j = 1; j <= 3; ++j) {
    const double len = norm(cross(b(j % 3 + 1), b((j + 1) % 3 + 1))) / det;
    const double m = Gmax * len / 6.283185307179586;
    n[j - 1] = std::isnan(m) ? 0 : static_cast<int>(std::min(std::floor(m) + 1, cap));
  }
  return n;
}

void make_G_list(geometry& geo, double EcutG, int inode) {
  const auto& ALI = geo.ALI;
  constexpr double two_pi = 6.283185307179586;
  constexpr double two_pi_sq = 19.739208802178716;  // 2 pi^2
  constexpr double zero_G2 = 1.0000000116860974e-07;  // single-precision 1e-7
  geo.Ecut = ((ALI(1, 1) * ALI(1, 1) + ALI(2, 1) * ALI(2, 1)) + ALI(3, 1) * ALI(3, 1)) * two_pi_sq * EcutG * EcutG;
  geo.numG = 0;
  const std::array<int, 3> box = G_box(geo.ALI, geo.Ecut);
  for (int m3 = -box[2]; m3 <= box[2]; ++m3)
    for (int m2 = -box[1]; m2 <= box[1]; ++m2)
      for (int m1 = -box[0]; m1 <= box[0]; ++m1) {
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
  geo.SMATR.named("SMATR");
  geo.SMATRC.named("SMATRC");
  geo.AGX.named("AGX");
  geo.AGY.named("AGY");
  geo.AGZ.named("AGZ");
  read_symmetry_operations(FILE_SYMM, geo);
  read_lattice(FILE_XATOM, geo);
  make_SMATRC(geo);
  make_G_list(geo, EcutG, inode);
}
