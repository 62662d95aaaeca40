/*
 * Writes plain structs out as binary record files and as text files. A binary writer puts the
 * header record from the struct's count fields, then walks the array extents in file order with
 * one record per write call, and closes the file. A text writer gets its stream from open_text,
 * prints reals through num and tests the stream once at the end. The calls share no state, so
 * files can be written in any order. Order within a writer matters, since the data records carry
 * no names and a reader finds them by position.
 */
#include "tests/support/ground_state_files.hpp"

#include <cstdio>
#include <fstream>
#include <span>
#include <stdexcept>

namespace ground_state {

namespace {

// Checks the number of elements, not the shape. The span points into AL, which must outlive its
// use.
std::span<const double> lattice(const farray<double, 2>& AL) {
  if (AL.size() != 9) throw std::invalid_argument("lattice must be 3 x 3");
  return {AL.data(), 9};
}

// Real in a form that reads back to the same double.
std::string num(double x) {
  // The longest result of %.17g has 24 characters, such as a negative number with a three-digit
  // exponent, so 40 are enough.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::ofstream open_text(const std::string& path) {
  // Binary mode keeps each line end a single \n on any platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  return out;
}

// Count and table form one record. A negative nblock_record4 means nblock; another value lets the
// record contradict the header. An empty table leaves the count alone.
void write_block_table(record_writer& w, int nblock, int nblock_record4, const farray<int, 2>& npw_block) {
  w.begin();
  w.put(static_cast<std::int32_t>(nblock_record4 < 0 ? nblock : nblock_record4));
  w.put(std::span<const int>(npw_block.data(), npw_block.size()));
  w.end();
}

}  // namespace

void write_eigen(const std::string& path, const eigen_data& d) {
  record_writer w(path);
  w.write(d.islda, d.nkpt, d.mx, d.nref_tot_8, d.natom, d.extra);
  // The loops go by the extents of e_st, not by d.nkpt and d.islda, which appear in the header
  // only.
  const long nkpt = d.e_st.extent(1), nspin = d.e_st.extent(2);
  for (long s = 1; s <= nspin; ++s) {
    for (long k = 1; k <= nkpt; ++k) {
      eigen_kpoint kp;
      // With nkpt = 3 and 6 entries, spin 2, k-point 1 takes entry 3 (from 0); with 3 entries it
      // takes entry 0 again.
      const std::size_t i = d.kpoints.size() > static_cast<std::size_t>(nkpt)
                                ? static_cast<std::size_t>((s - 1) * nkpt + (k - 1))
                                : static_cast<std::size_t>(k - 1);
      // An index past the end of the list leaves kp at its zeros, so the record is still written
      // and the order holds.
      if (i < d.kpoints.size()) kp = d.kpoints[i];
      w.write(kp.i1, kp.i2, kp.weight, kp.kx, kp.ky, kp.kz);
      const auto e = d.e_st.slice(k, s);
      w.write(std::span<const double>(e.data(), e.size()));
    }
  }
  w.close();
}

void write_overlap(const std::string& path, const overlap_data& d) {
  record_writer w(path);
  w.write(d.mk1, d.mk2, d.mk3, d.num_ext_kpt, d.nkpt, d.islda, d.mx);
  for (const overlap_point& p : d.points) {
    // All of this is one record: 3 integers and 9 + 3 + 3 + 3 = 18 reals.
    w.write(p.iext, p.ikpt, p.isym, std::span<const double>(p.smatrc), std::span<const double>(p.trans),
            std::span<const double>(p.kext), std::span<const double>(p.kref));
    for (const overlap_neighbour& n : p.neighbours) {
      w.write(n.g1, n.g2, n.g3, n.d1, n.d2, n.d3, n.ispin, n.ikpt_nb, n.iext_nb);
      w.write(std::span<const cplx>(n.s.data(), n.s.size()));
    }
  }
  w.close();
}

void write_vector_file(const std::string& path, const vector_file_data& d) {
  record_writer w(path);
  w.write(d.unused_header[0], d.unused_header[1], d.unused_header[2], d.npw_block_max, d.nblock, d.nkpt,
          d.hdr_reserved, d.islda);
  w.write(d.unused_real);
  w.write(lattice(d.AL));
  write_block_table(w, d.nblock, d.nblock_record4, d.npw_block);
  // The record length is the array's first extent, which may differ from the npw_block_max in the
  // header. gky and gkz, and unused if filled, must have the same extents as gkx.
  const std::size_t n = static_cast<std::size_t>(d.gkx.extent(0));
  const std::vector<double> zeros(n, 0.0);
  for (long k = 1; k <= d.gkx.extent(2); ++k) {
    for (long b = 1; b <= d.gkx.extent(1); ++b) {
      // The first of the four records has to be there even without data, or the records after it
      // would move up by one.
      if (d.unused.empty())
        w.write(zeros);
      else
        w.write(std::span<const double>(d.unused.ptr(1, b, k), n));
      w.write(std::span<const double>(d.gkx.ptr(1, b, k), n));
      w.write(std::span<const double>(d.gky.ptr(1, b, k), n));
      w.write(std::span<const double>(d.gkz.ptr(1, b, k), n));
    }
  }
  w.close();
}

void write_coefficient_file(const std::string& path, const coefficient_file_data& d) {
  record_writer w(path);
  w.write(d.unused_header[0], d.unused_header[1], d.unused_header[2], d.mx, d.npw_block_max, d.nblock, d.nkpt,
          d.hdr_reserved, d.islda);
  w.write(d.unused_real);
  w.write(lattice(d.AL));
  write_block_table(w, d.nblock, d.nblock_record4, d.npw_block);
  const std::size_t n = static_cast<std::size_t>(d.ug.extent(0));
  // Bands run inside blocks in the file, while the array has them the other way round. With two of
  // each, records 5 to 8 are (b, m) = (1,1), (1,2), (2,1), (2,2).
  for (long k = 1; k <= d.ug.extent(3); ++k)
    for (long b = 1; b <= d.ug.extent(1); ++b)
      for (long m = 1; m <= d.ug.extent(2); ++m) w.write(std::span<const cplx>(d.ug.ptr(1, b, m, k), n));
  w.close();
}

void write_moment_matrix(const std::string& path, const moment_data& d) {
  record_writer w(path);
  w.write(d.nkpt, d.islda, d.mx);
  // Each matrix lies in one piece in memory, so a pointer to its first element and this length
  // cover it.
  const std::size_t n = static_cast<std::size_t>(d.M.extent(0) * d.M.extent(1));
  for (long s = 1; s <= d.M.extent(4); ++s)
    for (long k = 1; k <= d.M.extent(3); ++k)
      for (long c = 1; c <= 3; ++c) w.write(std::span<const cplx>(d.M.ptr(1, 1, c, k, s), n));
  w.close();
}

std::string momentK_name(int ikpt, int ispin) {
  char buf[32];
  // K-point 7 of spin 1 gives OUT.momentK.007.1; numbers above 999 simply get longer.
  std::snprintf(buf, sizeof buf, "OUT.momentK.%03d.%d", ikpt, ispin);
  return buf;
}

void write_momentK(const std::string& path, const farray<cplx, 3>& M) {
  record_writer w(path);
  // The literal types set the layout: 0 is written as an integer, 0.0 as a double.
  w.write(0, 0, 0.0, 0.0, 0.0);
  const std::size_t n = static_cast<std::size_t>(M.extent(0) * M.extent(1));
  for (int c = 1; c <= 3; ++c) w.write(std::span<const cplx>(M.ptr(1, 1, c), n));
  w.close();
}

void write_rpa_input(const std::string& path, const rpa_input& p) {
  std::ofstream out = open_text(path);
  out << p.iflag_moment << "\n";
  out << num(p.E_width) << " " << num(p.E_fermi) << "\n";
  out << p.n_sub1 << " " << p.n_sub2 << " " << p.n_sub3 << "\n";
  out << num(p.E_margin) << " " << num(p.EcutG) << "\n";
  out << num(p.unused) << "\n";
  // The quotes keep a name with blanks in one piece.
  out << "'" << p.FILE_SYMM << "' '" << p.FILE_XATOM << "'\n";
  for (const auto& v : p.polar) {
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << num(v[i]);
    out << "\n";
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_symmetry_file(const std::string& path, const std::vector<symm_op>& ops, int nsymm) {
  std::ofstream out = open_text(path);
  // Only a negative nsymm is replaced by the number of operations. With nsymm = 5 and two
  // operations the line says 5 and two follow.
  out << (nsymm < 0 ? static_cast<int>(ops.size()) : nsymm) << "\n";
  int i = 0;
  for (const symm_op& op : ops) {
    out << "operation " << ++i << "\n";
    for (const auto& r : op.rows) out << num(r[0]) << " " << num(r[1]) << " " << num(r[2]) << "\n";
    out << num(op.trans[0]) << " " << num(op.trans[1]) << " " << num(op.trans[2]) << "\n";
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_atom_config(const std::string& path, const farray<double, 2>& AL, const std::vector<atom>& atoms) {
  std::ofstream out = open_text(path);
  out << atoms.size() << " atoms\n";
  out << "Lattice vector\n";
  // Each line is one lattice vector, a column of AL, so the first index runs along the line.
  for (int j = 1; j <= 3; ++j) out << num(AL(1, j)) << " " << num(AL(2, j)) << " " << num(AL(3, j)) << "\n";
  out << "Position\n";
  for (const atom& a : atoms)
    out << a.z << " " << num(a.frac[0]) << " " << num(a.frac[1]) << " " << num(a.frac[2]) << " 1 1 1\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_report(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::ofstream out = open_text(path);
  // Pairs keep their order, and a key given twice is written twice.
  for (const auto& [k, v] : keys) out << k << " = " << v << "\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace ground_state
