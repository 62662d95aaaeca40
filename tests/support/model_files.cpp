// Output of the model crystal as a ground-state directory.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fileformats/failure.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/model_crystal.hpp"

namespace model {

namespace {

std::string path_in(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

void write_eigen_file(const crystal& x, const std::string& dir) {
  ground_state::eigen_data d;
  d.islda = x.opt.islda;
  d.nkpt = x.nkpt;
  d.mx = x.opt.mx;
  d.natom = 2;
  d.e_st.resize({x.opt.mx, x.nkpt, x.opt.islda});
  for (int s = 1; s <= x.opt.islda; ++s)
    for (int k = 1; k <= x.nkpt; ++k) {
      const bloch_state& st = x.state(k, s);
      int count = 0;
      for (int iext = 1; iext <= x.num_ext_kpt; ++iext) count += (x.ext_kpt_indx(1, iext) == k);
      // k vector Cartesian (1/Bohr, 2 pi); weights add up to 1 over the set.
      const std::array<double, 3> kc = cartesian(st.k, st.alat);
      d.kpoints.push_back({k, s, static_cast<double>(count) / x.num_ext_kpt, kc[0], kc[1], kc[2]});
      for (int m = 1; m <= x.opt.mx; ++m) d.e_st(m, k, s) = st.e[m - 1];
    }
  ground_state::write_eigen(path_in(dir, "OUT.EIGEN"), d);
}

void write_overlap_file(const crystal& x, const std::string& dir) {
  ground_state::overlap_data d;
  d.mk1 = x.opt.mk1;
  d.mk2 = x.opt.mk2;
  d.mk3 = x.opt.mk3;
  d.num_ext_kpt = x.num_ext_kpt;
  d.nkpt = x.nkpt;
  d.islda = x.opt.islda;
  d.mx = x.opt.mx;
  const long mx = x.opt.mx;
  for (int s = 1; s <= x.opt.islda; ++s) {
    const farray<cplx, 6>& sm = x.s_m[s - 1];
    for (int iext = 1; iext <= x.num_ext_kpt; ++iext) {
      ground_state::overlap_point p;
      p.iext = iext;
      p.ikpt = x.ext_kpt_indx(1, iext);
      p.isym = x.ext_kpt_indx(2, iext);  // operation 1 is the identity; a negative index the operation times -1
      const bloch_state& ref = x.state(p.ikpt, s);
      p.kref = cartesian(ref.k, ref.alat);
      // SMATRC = A^T (column-major), whatever the sign; kext = R kref with
      // R = +-A, exact for a signed permutation.
      const space_op& op = x.ops[static_cast<std::size_t>(std::abs(p.isym) - 1)];
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) p.smatrc[static_cast<std::size_t>(i + 3 * j)] = op.A[j][i];
      std::array<std::array<int, 3>, 3> R = op.A;
      if (p.isym < 0)
        for (auto& row : R)
          for (int& v : row) v = -v;
      for (int i = 0; i < 3; ++i) {
        bool first = true;
        for (int j = 0; j < 3; ++j) {
          if (R[i][j] == 0) continue;
          const double term = R[i][j] * p.kref[j];
          p.kext[i] = first ? term : p.kext[i] + term;
          first = false;
        }
      }
      for (int a = 0; a < 3; ++a) p.trans[a] = x.trans_ext(a + 1, iext);
      const int g1 = x.ikpt123_ext(1, iext), g2 = x.ikpt123_ext(2, iext), g3 = x.ikpt123_ext(3, iext);
      for (int d1 = -1; d1 <= 1; ++d1)
        for (int d2 = -1; d2 <= 1; ++d2)
          for (int d3 = -1; d3 <= 1; ++d3) {
            const int slot = ground_state::neighbour_slot(d1, d2, d3);
            ground_state::overlap_neighbour n;
            n.g1 = g1;
            n.g2 = g2;
            n.g3 = g3;
            n.d1 = d1;
            n.d2 = d2;
            n.d3 = d3;
            n.ispin = s;
            n.ikpt_nb = x.ikpt_ind(slot, g1, g2, g3);
            n.iext_nb = x.iext_ind(slot, g1, g2, g3);
            n.s.resize({mx, mx});
            std::copy(sm.ptr(1, 1, slot, g1, g2, g3), sm.ptr(1, 1, slot, g1, g2, g3) + mx * mx, n.s.data());
            p.neighbours.push_back(std::move(n));
          }
      d.points.push_back(std::move(p));
    }
  }
  ground_state::write_overlap(path_in(dir, "OUT.overlap_uk.2"), d);
}

// Plane waves of each k point fill the blocks in order, npw_block_max slots
// each; a short list leaves its last blocks partly filled or empty.
struct block_layout {
  int npw_block_max = 0, nblock = 0;
  farray<int, 2> npw_block;  // (nblock, nkpt)
  // Block and slot of plane wave i (1-based).
  int block(int i) const { return (i - 1) / npw_block_max + 1; }
  int slot(int i) const { return (i - 1) % npw_block_max + 1; }
};

block_layout layout_of(const crystal& x) {
  block_layout L;
  L.nblock = x.opt.nblock;
  int npw_max = 0;
  for (int k = 1; k <= x.nkpt; ++k) npw_max = std::max(npw_max, x.state(k, 1).npw());
  L.npw_block_max = (npw_max + L.nblock - 1) / L.nblock;
  L.npw_block.resize({L.nblock, x.nkpt});
  for (int k = 1; k <= x.nkpt; ++k) {
    int left = x.state(k, 1).npw();
    for (int b = 1; b <= L.nblock; ++b) {
      L.npw_block(b, k) = std::min(left, L.npw_block_max);
      left -= L.npw_block(b, k);
    }
  }
  return L;
}

// The header and block table that the vector and coefficient files share.
template <typename File>
void set_block_header(File& f, const crystal& x, const block_layout& L) {
  f.npw_block_max = L.npw_block_max;
  f.nblock = L.nblock;
  f.nkpt = x.nkpt;
  f.islda = x.opt.islda;
  f.AL = x.AL;
  f.npw_block = L.npw_block;
}

void write_wavefunction_files(const crystal& x, const std::string& dir) {
  const block_layout L = layout_of(x);
  const int nb = L.nblock, nmax = L.npw_block_max;

  ground_state::vector_file_data v;
  set_block_header(v, x, L);
  v.gkx.resize({nmax, nb, x.nkpt});
  v.gky.resize({nmax, nb, x.nkpt});
  v.gkz.resize({nmax, nb, x.nkpt});
  for (int k = 1; k <= x.nkpt; ++k) {
    const bloch_state& st = x.state(k, 1);
    for (int i = 1; i <= st.npw(); ++i) {
      const std::array<int, 3>& g = st.G[i - 1];
      const std::array<double, 3> K = cartesian({st.k[0] + g[0], st.k[1] + g[1], st.k[2] + g[2]}, st.alat);
      v.gkx(L.slot(i), L.block(i), k) = K[0];
      v.gky(L.slot(i), L.block(i), k) = K[1];
      v.gkz(L.slot(i), L.block(i), k) = K[2];
    }
  }
  ground_state::write_vector_file(path_in(dir, "OUT.GKK"), v);
  if (x.opt.islda == 2) ground_state::write_vector_file(path_in(dir, "OUT.GKK_2"), v);

  for (int s = 1; s <= x.opt.islda; ++s) {
    ground_state::coefficient_file_data c;
    set_block_header(c, x, L);
    c.mx = x.opt.mx;
    c.ug.resize({nmax, nb, x.opt.mx, x.nkpt});
    for (int k = 1; k <= x.nkpt; ++k) {
      const bloch_state& st = x.state(k, s);
      for (int m = 1; m <= x.opt.mx; ++m)
        for (int i = 1; i <= st.npw(); ++i) c.ug(L.slot(i), L.block(i), m, k) = st.c(i, m);
    }
    ground_state::write_coefficient_file(path_in(dir, s == 1 ? "IN.WG" : "IN.WG_2"), c);
  }
}

void write_moment_files(const crystal& x, const std::string& dir) {
  for (int s = 1; s <= x.opt.islda; ++s)
    for (int k = 1; k <= x.nkpt; ++k)
      ground_state::write_momentK(path_in(dir, ground_state::momentK_name(k, s)), momentum(x.state(k, s), x.vol));
}

// Fermi level for RPA.input: midgap between the highest valence and the
// lowest conduction energy of the grid; with no conduction band kept, 0.5 eV
// above the valence maximum.
double fermi_level(const crystal& x) {
  double vbm = -std::numeric_limits<double>::infinity(), cbm = std::numeric_limits<double>::infinity();
  for (int s = 1; s <= x.opt.islda; ++s)
    for (int k = 1; k <= x.nkpt; ++k) {
      const std::vector<double>& e = x.state(k, s).e;
      for (int m = 1; m <= x.opt.mx; ++m) {
        if (m <= valence_bands) vbm = std::max(vbm, e[m - 1]);
        else cbm = std::min(cbm, e[m - 1]);
      }
    }
  return x.opt.mx <= valence_bands ? vbm + 0.5 : 0.5 * (vbm + cbm);
}

// Grid file: header (N1, N2, N3, nnode = 1, nstates = islda), lattice in
// Angstrom, then one record per state with the third index fastest.
void write_density_file(const crystal& x, const std::string& dir) {
  const int N = x.opt.density_grid;
  record_writer w(path_in(dir, density_file_name));
  w.write(N, N, N, 1, x.opt.islda);
  w.write(std::span<const double>(x.AL.data(), 9));
  std::vector<double> rec(static_cast<std::size_t>(N) * N * N);
  for (int s = 1; s <= x.opt.islda; ++s) {
    const farray<double, 3> rho = valence_density(x, s);
    std::size_t i = 0;
    for (int i1 = 1; i1 <= N; ++i1)
      for (int i2 = 1; i2 <= N; ++i2)
        for (int i3 = 1; i3 <= N; ++i3) rec[i++] = rho(i1, i2, i3);
    w.write(rec);
  }
  w.close();
}

void write_text_inputs(const crystal& x, const std::string& dir) {
  ground_state::rpa_input p;
  p.iflag_moment = x.opt.iflag_moment;
  p.E_width = 0.1;
  p.E_fermi = x.opt.fermi_ev ? *x.opt.fermi_ev : fermi_level(x);
  p.n_sub1 = x.opt.n_sub1;
  p.n_sub2 = x.opt.n_sub2;
  p.n_sub3 = x.opt.n_sub3 != 0 ? x.opt.n_sub3 : x.opt.mk3 == 1 ? 1 : 2;
  p.E_margin = 0.01;
  p.EcutG = x.opt.ecut_g;
  ground_state::write_rpa_input(path_in(dir, "RPA.input"), p);
  // Matrix lines: the rows of S (lattice coordinates), then the translation.
  std::vector<ground_state::symm_op> ops;
  for (const space_op& op : x.ops) {
    ground_state::symm_op o;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) o.rows[i][j] = op.S[i][j];
    o.trans = op.t;
    ops.push_back(o);
  }
  ground_state::write_symmetry_file(path_in(dir, p.FILE_SYMM), ops);
  // Positions in [0, 1): the bond-centred silicon's atom at -tau is written at 1 - 1/8.
  std::vector<ground_state::atom> atoms;
  for (const site& a : x.atoms) {
    ground_state::atom at{a.z, a.frac};
    for (double& f : at.frac) f -= std::floor(f);
    atoms.push_back(at);
  }
  ground_state::write_atom_config(path_in(dir, p.FILE_XATOM), x.AL, atoms);
  ground_state::write_report(path_in(dir, "REPORT"), {{"IN.ATOM", p.FILE_XATOM}});
}

}  // namespace

void write_ground_state(const crystal& x, const std::string& dir) {
  // The OUT.momentK names have room for 999 k-points: beyond that the
  // momentum matrices can only come from the wavefunction files.
  const bool moment_files = x.nkpt <= 999;
  if (!moment_files && x.opt.iflag_moment == 1)
    fail("model: ", x.nkpt, " k points; the OUT.momentK names have room for 999 (use momentum source 0)");
  write_eigen_file(x, dir);
  write_overlap_file(x, dir);
  write_wavefunction_files(x, dir);
  if (moment_files) write_moment_files(x, dir);
  write_text_inputs(x, dir);
  write_density_file(x, dir);
}

}  // namespace model
