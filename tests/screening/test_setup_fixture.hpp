// A small ground-state directory for the set-up phases of screenmat: a cubic
// cell of 10 Bohr, a 2 x 2 x 2 k-grid with 3 irreducible points, 2 bands,
// 2 plane-wave blocks of 3 slots, one or two spins. Values encode their own
// indices so that a transposition or a wrong slot shows; unoccupied slots hold
// 999 so that reading one shows too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tests/support/ground_state_files.hpp"

namespace setup_test {

namespace fs = std::filesystem;
namespace gs = ground_state;

// A fresh directory that is the working directory while the object lives.
class temp_dir {
 public:
  temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "screenmat_setup_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(path_);
  }
  ~temp_dir() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_, old_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Angstrom lengths of the fixtures: the driver's lattice is 10 Bohr with
// 0.52917721067 Angstrom per Bohr, the wavefunction files' with 0.529177.
constexpr double cell_angstrom = 5.2917721067;
constexpr double cell_angstrom_wf = 5.29177;

inline farray<double, 2> cubic(double a) {
  farray<double, 2> AL({3, 3});
  for (int i = 1; i <= 3; ++i) AL(i, i) = a;
  return AL;
}

struct small_run {
  int islda = 1;
  int nkpt = 3, mx = 2;
  int mk1 = 2, mk2 = 2, mk3 = 2;
  int npw_block_max = 3, nblock = 2;
  // signed operation of full-grid point iext (1..8): identity, 90 degrees about z, its inverse
  int isym_of[8] = {1, 2, -1, 3, -3, 2, -2, 1};

  gs::eigen_data eigen;
  gs::overlap_data overlap;
  gs::vector_file_data gkk[2];
  gs::coefficient_file_data wg[2];
  gs::rpa_input rpa;
  std::vector<gs::symm_op> ops;

  // Overlaps of orthonormal bands (1 at the point itself, 0.5 towards every
  // neighbour), on which the band interpolation of the main loop works,
  // instead of values that encode their indices.
  bool unit_overlaps = false;

  explicit small_run(int spins = 1, bool unit = false) : islda(spins), unit_overlaps(unit) { build(); }

  static int ikpt_of(int iext) { return 1 + (iext - 1) % 3; }
  // Position of full-grid point iext: iext = i1 + 2 (i2 - 1) + 4 (i3 - 1).
  static std::array<int, 3> position_of(int iext) {
    return {1 + (iext - 1) % 2, 1 + ((iext - 1) / 2) % 2, 1 + (iext - 1) / 4};
  }
  static cplx overlap_value(int m, int n, int slot, int iext, int s) {
    return cplx(m + 10 * n + 100 * slot, iext + 10 * s);
  }

  void build() {
    eigen.islda = islda;
    eigen.nkpt = nkpt;
    eigen.mx = mx;
    eigen.e_st.resize({mx, nkpt, islda});
    for (int s = 1; s <= islda; ++s)
      for (int k = 1; k <= nkpt; ++k) {
        gs::eigen_kpoint kp;
        kp.weight = 0.1 * k + s;
        kp.kx = k;
        kp.ky = 10 * k + s;
        kp.kz = -k;
        eigen.kpoints.push_back(kp);
        for (int m = 1; m <= mx; ++m) eigen.e_st(m, k, s) = -10.0 + 15.0 * (m - 1) + 2.5 * (k - 1) + 0.5 * (s - 1);
      }

    ops.resize(3);
    ops[1].rows = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    ops[2].rows = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};

    overlap.mk1 = mk1;
    overlap.mk2 = mk2;
    overlap.mk3 = mk3;
    overlap.num_ext_kpt = mk1 * mk2 * mk3;
    overlap.nkpt = nkpt;
    overlap.islda = islda;
    overlap.mx = mx;
    for (int s = 1; s <= islda; ++s)
      for (int iext = overlap.num_ext_kpt; iext >= 1; --iext) {  // file order differs from iext order
        gs::overlap_point p;
        p.iext = iext;
        p.ikpt = ikpt_of(iext);
        p.isym = isym_of[iext - 1];
        p.kref = {0.1 * p.ikpt, 0.2, 0.3};
        // On the cubic lattice the Cartesian matrix of an operation is the
        // transpose of its rows: SMATRC(i, j) = rows[j][i]; kext = sg rows kref.
        const auto& rows = ops[static_cast<std::size_t>(std::abs(p.isym) - 1)].rows;
        const double sg = p.isym < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i) {
          p.kext[i] = 0;
          for (int j = 0; j < 3; ++j) {
            p.smatrc[static_cast<std::size_t>(i + 3 * j)] = rows[j][i];
            p.kext[i] += sg * rows[i][j] * p.kref[j];
          }
        }
        const auto g = position_of(iext);
        for (int slot = 27; slot >= 1; --slot) {  // any slot order
          gs::overlap_neighbour n;
          n.g1 = g[0];
          n.g2 = g[1];
          n.g3 = g[2];
          n.d1 = (slot - 1) / 9 - 1;
          n.d2 = ((slot - 1) / 3) % 3 - 1;
          n.d3 = (slot - 1) % 3 - 1;
          n.ispin = s;
          n.ikpt_nb = 1 + slot % 3;
          n.iext_nb = 1 + slot % 8;
          n.s.resize({mx, mx});
          for (int b = 1; b <= mx; ++b)
            for (int a = 1; a <= mx; ++a)
              n.s(a, b) = !unit_overlaps ? overlap_value(a, b, slot, iext, s)
                                         : a != b ? 0.0
                                         : slot == 14 ? 1.0 : 0.5;
          p.neighbours.push_back(n);
        }
        overlap.points.push_back(p);
      }

    const int table[2][3] = {{3, 0, 2}, {1, 2, 3}};  // npw_block(b, k) = table[b-1][k-1]; block 1 of k-point 2 is empty
    for (int s = 0; s < 2; ++s) {
      auto& v = gkk[s];
      auto& w = wg[s];
      v.npw_block_max = w.npw_block_max = npw_block_max;
      v.nblock = w.nblock = nblock;
      v.nkpt = w.nkpt = nkpt;
      v.islda = w.islda = islda;
      v.hdr_reserved = w.hdr_reserved = 7 + s;
      w.mx = mx;
      v.AL = cubic(cell_angstrom_wf);
      w.AL = cubic(cell_angstrom_wf);
      v.npw_block.resize({nblock, nkpt});
      for (int k = 1; k <= nkpt; ++k)
        for (int b = 1; b <= nblock; ++b) v.npw_block(b, k) = table[b - 1][k - 1];
      w.npw_block = v.npw_block;
      for (auto* a : {&v.unused, &v.gkx, &v.gky, &v.gkz}) a->resize({npw_block_max, nblock, nkpt});
      w.ug.resize({npw_block_max, nblock, mx, nkpt});
      for (int k = 1; k <= nkpt; ++k)
        for (int b = 1; b <= nblock; ++b)
          for (int g = 1; g <= npw_block_max; ++g) {
            const bool occ = g <= v.npw_block(b, k);
            const double base = g + 10 * b + 100 * k + 1000 * s;
            v.unused(g, b, k) = -1;
            v.gkx(g, b, k) = occ ? 0.01 * base : 999;
            v.gky(g, b, k) = occ ? -0.02 * base : 999;
            v.gkz(g, b, k) = occ ? 0.03 * base + 1 : 999;
            for (int m = 1; m <= mx; ++m)
              w.ug(g, b, m, k) = occ ? cplx(0.1 * g + 0.01 * b + m, 0.2 * k - 0.3 * m + 0.05 * s) : cplx(999, 999);
          }
    }

    rpa.iflag_moment = 0;
    rpa.E_width = 0.5;
    rpa.E_fermi = 0.0;
    rpa.EcutG = 1.5;
  }

  // Momentum matrix of component c (1..3) at k-point k, spin s, as the sums define it.
  cplx moment(int c, int m, int n, int k, int s) const {
    const auto& v = gkk[s - 1];
    const auto& w = wg[s - 1];
    const double vol = 1000.0;  // (5.29177 / 0.529177)^3
    cplx sum = 0;
    for (int b = 1; b <= nblock; ++b)
      for (int g = 1; g <= v.npw_block(b, k); ++g) {
        const double gk = c == 1 ? v.gkx(g, b, k) : c == 2 ? v.gky(g, b, k) : v.gkz(g, b, k);
        sum += std::conj(w.ug(g, b, m, k)) * gk * w.ug(g, b, n, k);
      }
    return vol * sum;
  }

  void write_band_data() const {
    gs::write_eigen("OUT.EIGEN", eigen);
    gs::write_overlap("OUT.overlap_uk.2", overlap);
  }
  void write_wavefunctions() const {
    gs::write_vector_file("OUT.GKK", gkk[0]);
    gs::write_coefficient_file("IN.WG", wg[0]);
    if (islda == 2) {
      gs::write_vector_file("OUT.GKK_2", gkk[1]);
      gs::write_coefficient_file("IN.WG_2", wg[1]);
    }
  }
  void write_momentK() const {
    for (int s = 1; s <= islda; ++s)
      for (int k = 1; k <= nkpt; ++k) {
        farray<cplx, 3> M({mx, mx, 3});
        for (int c = 1; c <= 3; ++c)
          for (int n = 1; n <= mx; ++n)
            for (int m = 1; m <= mx; ++m) M(m, n, c) = moment(c, m, n, k, s);
        gs::write_momentK(gs::momentK_name(k, s), M);
      }
  }
  void write_geometry() const {
    gs::write_symmetry_file(rpa.FILE_SYMM, ops);
    gs::write_atom_config(rpa.FILE_XATOM, cubic(cell_angstrom), {{14, {0, 0, 0}}, {14, {0.25, 0.25, 0.25}}});
  }
  void write_all() const {
    write_band_data();
    write_wavefunctions();
    write_momentK();
    write_geometry();
    gs::write_rpa_input("RPA.input", rpa);
  }
};

}  // namespace setup_test
