/*
 * Builds the momentum matrices from plane-wave vectors and wavefunction coefficients. The vectors
 * of every spin are loaded and checked first; then one coefficient file per spin is opened,
 * checked against them, and read k-point by k-point, with moment_matrix called for x, y and z.
 * Every process does this work, but only the one with inode 1 opens the output and writes. The
 * output is committed after the last spin, so any earlier stop leaves it uncommitted.
 */
#include "screening/momentum_matrices.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/output_file.hpp"
#include "screening/lapack.hpp"
#include "screening/wavefunction_files.hpp"

namespace {

// Plane-wave vectors k+G of every k-point of one spin, held for the whole call.
struct spin_vectors {
  wavefunction_header hdr;
  // Kept beside the vectors because the file object ends with read_vector_file, while the
  // coefficient files are compared with this table later.
  farray<int, 2> npw_block;
  std::vector<std::vector<double>> gkx, gky, gkz;  // [k-1][plane wave]
};

// with_mx is false for the vector files, whose mx takes no part in the comparisons.
std::string header_text(const wavefunction_header& h, bool with_mx) {
  std::string s = "npw_block_max = " + std::to_string(h.npw_block_max) + ", nblock = " + std::to_string(h.nblock) +
                  ", nkpt = " + std::to_string(h.nkpt) + ", islda = " + std::to_string(h.islda);
  return with_mx ? "mx = " + std::to_string(h.mx) + ", " + s : s;
}

// The size test comes first so that std::equal cannot run past the end of b. Only the element
// count is compared, not the shape; callers compare the header counts before.
bool same_tables(const farray<int, 2>& a, const farray<int, 2>& b) {
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

spin_vectors read_vector_file(const std::string& path, int nkpt, int islda) {
  wavefunction_file f(path, wavefunction_file::kind::vectors);
  spin_vectors v;
  v.hdr = f.header();
  // Checked before the loop below, so later code may index the vectors with the k-points of
  // OUT.EIGEN.
  if (v.hdr.nkpt != nkpt || v.hdr.islda != islda)
    fail(quoted(path), ": header gives nkpt = ", v.hdr.nkpt, ", islda = ", v.hdr.islda,
         " but OUT.EIGEN gives nkpt = ", nkpt, ", islda = ", islda);
  v.npw_block = f.npw_block();
  v.gkx.resize(static_cast<std::size_t>(v.hdr.nkpt));
  v.gky.resize(v.gkx.size());
  v.gkz.resize(v.gkx.size());
  for (int k = 1; k <= v.hdr.nkpt; ++k) f.read_vectors(k, v.gkx[k - 1], v.gky[k - 1], v.gkz[k - 1]);
  return v;
}

// M = vol * conj(U * (U D)^H) with U = ug (mx x ngk), D = diag(gk): element
// (m, n) is vol * sum_g conj(U(m, g)) gk(g) U(n, g). Real gk keeps the
// conjugation exact.
void moment_matrix(const farray<cplx, 2>& ug, const std::vector<double>& gk, double vol, farray<cplx, 2>& V,
                   farray<cplx, 2>& M) {
  const int mx = static_cast<int>(ug.extent(0));
  const int ngk = static_cast<int>(ug.extent(1));
  M.fill(cplx(0, 0));
  // M is already zero here, which is the right sum over no plane waves; the return also keeps a
  // leading dimension of 0 from zgemm.
  if (mx == 0 || ngk == 0) return;
  for (int g = 1; g <= ngk; ++g)
    for (int n = 1; n <= mx; ++n) V(n, g) = ug(n, g) * gk[static_cast<std::size_t>(g - 1)];
  zgemm('N', 'C', mx, mx, ngk, cplx(1, 0), ug.data(), mx, V.data(), mx, cplx(0, 0), M.data(), mx);
  // zgemm leaves the conjugate of the wanted sum. With one plane wave, U(1) = 1, U(2) = i, gk = 2
  // and vol = 3, it gives -2i for element (1, 2); conjugated and scaled that is 6i, equal to 3 *
  // conj(1) * 2 * i.
  for (std::size_t i = 0; i < M.size(); ++i) M.data()[i] = vol * std::conj(M.data()[i]);
}

}  // namespace

wavefunction_counts ug_moment_sub(int eigen_nkpt, int eigen_islda, int eigen_mx, int inode,
                                  const std::string& out_file) {
  if (!file_exists("OUT.GKK")) {
    write_text_line("OUT.GKK NOT EXISTS!");
    stop_run();
  }
  std::vector<spin_vectors> vec;
  vec.push_back(read_vector_file("OUT.GKK", eigen_nkpt, eigen_islda));
  // Read whenever it exists, even for one spin, and then it must agree with OUT.GKK.
  if (file_exists("OUT.GKK_2")) {
    vec.push_back(read_vector_file("OUT.GKK_2", eigen_nkpt, eigen_islda));
    const auto &h1 = vec[0].hdr, &h2 = vec[1].hdr;
    if (h2.npw_block_max != h1.npw_block_max || h2.nblock != h1.nblock ||
        !same_tables(vec[0].npw_block, vec[1].npw_block))
      fail("'OUT.GKK_2': header (", header_text(h2, false), ") or block table differs from 'OUT.GKK' (",
           header_text(h1, false), ")");
  }
  const int nspin = vec.back().hdr.islda;
  if (nspin > 2)
    fail(quoted(vec.size() == 2 ? "OUT.GKK_2" : "OUT.GKK"), ": islda = ", nspin,
         "; the wavefunction files hold at most 2 spins");
  if (nspin == 2 && vec.size() < 2)
    fail("'OUT.GKK' gives islda = 2 but 'OUT.GKK_2', the plane waves of the second spin, does not exist");

  wavefunction_counts read;
  farray<cplx, 2> ug, V, Mx, My, Mz;
  // moment.matrix takes its name only once complete: a run that fails or is
  // ended part way (a missing IN.WG_2, a short record, another process's
  // abort) leaves the file of an earlier run as it was.
  std::optional<output_file> file;
  std::optional<record_writer> out;  // after file: its writer ends first
  // Spins are the outer loop, which gives the record order of the output.
  for (int ispin = 1; ispin <= nspin; ++ispin) {
    const std::string path = ispin == 1 ? "IN.WG" : "IN.WG_2";
    if (!file_exists(path)) coefficient_file_missing(path, ispin, "the momentum matrices (RPA.input line 1 = 0)");
    wavefunction_file wg(path, wavefunction_file::kind::coefficients);
    const wavefunction_header& h = wg.header();
    const spin_vectors& sv = vec[static_cast<std::size_t>(ispin - 1)];
    const std::string gkk = ispin == 1 ? "'OUT.GKK'" : "'OUT.GKK_2'";
    if (h.mx != eigen_mx || h.nkpt != eigen_nkpt || h.islda != eigen_islda)
      fail(quoted(path), ": header gives mx = ", h.mx, ", nkpt = ", h.nkpt, ", islda = ", h.islda,
           " but OUT.EIGEN gives mx = ", eigen_mx, ", nkpt = ", eigen_nkpt, ", islda = ", eigen_islda);
    // Column g of the coefficients is multiplied by vector g, so both files must divide their
    // plane waves into the same blocks. Otherwise the sums would pair the wrong vectors.
    if (h.npw_block_max != sv.hdr.npw_block_max || h.nblock != sv.hdr.nblock ||
        !same_tables(wg.npw_block(), sv.npw_block))
      fail(quoted(path), ": header (", header_text(h, true), ") or block table differs from ", gkk, " (",
           header_text(sv.hdr, false), ")");
    // Sizing once is enough, since each later header must give the same mx. The output is opened
    // only after the first coefficient header has passed its checks.
    if (ispin == 1) {
      Mx.resize({h.mx, h.mx});
      My.resize({h.mx, h.mx});
      Mz.resize({h.mx, h.mx});
      if (inode == 1) {
        file.emplace(out_file);
        out.emplace(*file);
        out->write(h.nkpt, h.islda, h.mx);
      }
    }
    const double vol = wg.vol();
    for (int k = 1; k <= h.nkpt; ++k) {
      wg.read_coefficients(k, ug);
      // The number of plane waves can change with the k-point, so V follows ug each time.
      V.resize({ug.extent(0), ug.extent(1)});
      moment_matrix(ug, sv.gkx[k - 1], vol, V, Mx);
      moment_matrix(ug, sv.gky[k - 1], vol, V, My);
      moment_matrix(ug, sv.gkz[k - 1], vol, V, Mz);
      // out is empty on processes other than inode 1, which form the matrices but write nothing.
      if (out)
        for (const auto* M : {&Mx, &My, &Mz}) out->write(std::span<const cplx>(M->data(), M->size()));
    }
    read = {h.nkpt, h.islda, h.mx, h.hdr_reserved};
  }
  if (file) file->commit();
  return read;
}
