/*
 * Loads the momentum matrices of the irreducible k-points and turns them into matrices for the
 * full grid, with momentum_data as the shared state. read_momentum_matrices must run first,
 * because full_grid_phase reads the arrays it fills. Both file sources are checked for size before
 * anything is allocated, and both then pass through read_matrices, which refuses values that are
 * not finite. The rotated matrices go to separate arrays, so the irreducible ones stay unchanged.
 */
#include "screening/momentum_sources.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "screening/finite_input.hpp"
#include "screening/size_check.hpp"

// k-point 27 of spin 1 gives OUT.momentK.027.1: 27 / 100 = 0, 27 % 100 / 10 = 2, 27 % 10 = 7.
std::string momentK_name(int ikpt, int ispin) {
  // three digits: hundreds, tens, units
  std::string s = "OUT.momentK.";
  // Valid only for ikpt up to 999: 1000 would give '0' + 10, which is no digit. read_momentK_files
  // checks this range before it asks for a name.
  s += static_cast<char>('0' + ikpt / 100);
  s += static_cast<char>('0' + (ikpt % 100) / 10);
  s += static_cast<char>('0' + ikpt % 10);
  s += '.';
  s += static_cast<char>('0' + ispin);
  return s;
}

namespace {

// The x, y and z matrices of one k-point and spin, one record each.
void read_matrices(record_reader& in, momentum_data& mom, int ikpt, int ispin) {
  const char xyz[] = "xyz";
  int c = 0;
  // The order here must match the records in the files and the letters of xyz, which c follows for
  // the message.
  for (auto* C : {&mom.CDOT_GKX, &mom.CDOT_GKY, &mom.CDOT_GKZ}) {
    const auto M = C->slice(ikpt, ispin);
    in.read(std::span<cplx>(M.data(), M.size()));
    // An index equal to the size means that every value is finite. Otherwise the column-major
    // index is turned into a 1-based element: with mx = 4, i = 6 gives row 6 % 4 + 1 = 3 and
    // column 6 / 4 + 1 = 2.
    if (const std::size_t i = first_not_finite(std::span<const cplx>(M.data(), M.size())); i < M.size()) {
      const long mx = C->extent(0);
      in.fail_here("element (", static_cast<long>(i) % mx + 1, ",", static_cast<long>(i) / mx + 1, ") of the ",
                   xyz[c], " momentum matrix of k-point ", ikpt, ", spin ", ispin, " is (", real_text(M.data()[i].real()),
                   ", ", real_text(M.data()[i].imag()), "), not a finite number");
    }
    ++c;
  }
}

// The matrices are sized only once the source is known to hold them, so that
// the counts of OUT.EIGEN cannot ask for more memory than the files have bytes.
void allocate_matrices(const band_data& bd, momentum_data& mom) {
  for (auto* C : {&mom.CDOT_GKX, &mom.CDOT_GKY, &mom.CDOT_GKZ}) C->resize({bd.mx, bd.mx, bd.nkpt, bd.islda});
  mom.CDOT_GKX.named("CDOT_GKX");
  mom.CDOT_GKY.named("CDOT_GKY");
  mom.CDOT_GKZ.named("CDOT_GKZ");
}

void read_moment_matrix(band_data& bd, momentum_data& mom, const std::string& path) {
  record_reader in(path);
  int nkpt = 0, islda = 0, mx = 0;
  in.read(nkpt, islda, mx);
  // Equal counts let the loops below use the file's nkpt and islda on arrays sized from bd.
  if (nkpt != bd.nkpt || islda != bd.islda || mx != bd.mx)
    in.fail_here("nkpt, islda, mx = " + std::to_string(nkpt) + ", " + std::to_string(islda) + ", " +
                 std::to_string(mx) + " differ from those of the band data: " + std::to_string(bd.nkpt) + ", " +
                 std::to_string(bd.islda) + ", " + std::to_string(bd.mx));
  // Computed in double so that large counts cannot overflow an int. For nkpt = 2, islda = 1 and mx
  // = 10 it asks for 3 * 1 * 2 * (8 + 1600) = 9648 bytes.
  require_bytes(in, count_product({3.0, double(islda), double(nkpt), 8.0 + 16.0 * mx * mx}),
                "the matrices of nkpt = " + std::to_string(nkpt) + ", islda = " + std::to_string(islda) +
                    ", mx = " + std::to_string(mx));
  allocate_matrices(bd, mom);
  for (int ispin = 1; ispin <= islda; ++ispin)
    for (int ikpt = 1; ikpt <= nkpt; ++ikpt) read_matrices(in, mom, ikpt, ispin);
}

void read_momentK_files(const band_data& bd, momentum_data& mom) {
  if (bd.nkpt > 999 || bd.islda > 9)
    fail("OUT.EIGEN gives nkpt = ", bd.nkpt, ", islda = ", bd.islda,
         "; the OUT.momentK file names hold k-points 1..999 and spins 1..9");
  // Widened before the multiplication, as mx * mx could overflow an int.
  const std::size_t n = static_cast<std::size_t>(bd.mx) * static_cast<std::size_t>(bd.mx);
  // First pass, in the reading order: every file exists and its three matrix
  // records are long enough, checked by their byte counts alone.
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int ikpt = 1; ikpt <= bd.nkpt; ++ikpt) {
      const std::string path = momentK_name(ikpt, ispin);
      if (!opens_for_reading(path)) {
        free_write({"OUT.momentK.xxx does not exist stop"});
        stop_run(quoted(path), " does not exist or cannot be opened: the momentum matrices of k-point ", ikpt,
                 ", spin ", ispin, " (RPA.input line 1 = 1 reads them from the OUT.momentK files; 0 computes them)");
      }
      record_reader in(path);
      in.skip();
      for (int r = 2; r <= 4; ++r) {
        const std::int64_t len = in.begin();
        // Only a shorter record is refused; a longer one passes.
        if (static_cast<double>(len) < 16.0 * static_cast<double>(n))
          in.fail_here("the record holds " + std::to_string(len) + " bytes, fewer than the mx*mx = " +
                       std::to_string(n) + " complex values of a matrix");
        in.end();
      }
    }
  // Reached only when every file has passed, so a missing last file stops the run before any
  // matrix is allocated or read.
  allocate_matrices(bd, mom);
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int ikpt = 1; ikpt <= bd.nkpt; ++ikpt) {
      record_reader in(momentK_name(ikpt, ispin));
      // The file is opened anew, so record 1 must be skipped again to put read_matrices at the x
      // matrix.
      in.skip();
      read_matrices(in, mom, ikpt, ispin);
    }
}

}  // namespace

// A flag other than 0 or 1 reads no file and only sizes the matrices.
void read_momentum_matrices(band_data& bd, int iflag_moment, momentum_data& mom, const std::string& moment_file) {
  free_write({"nkpt=", bd.nkpt});
  if (iflag_moment == 0)
    read_moment_matrix(bd, mom, moment_file);
  else if (iflag_moment == 1)
    read_momentK_files(bd, mom);
  else
    allocate_matrices(bd, mom);
}

void full_grid_phase(const band_data& bd, const geometry& geo, momentum_data& mom) {
  // The product is formed in long, so it is not cut to int before the comparison.
  if (static_cast<long>(bd.num_ext_kpt) != static_cast<long>(bd.mk1) * bd.mk2 * bd.mk3) {
    free_write({"num_ext_kpt.ne.mk1*mk2*mk3", bd.num_ext_kpt, bd.mk1, bd.mk2, bd.mk3});
    stop_run("'OUT.overlap_uk.2': its header gives num_ext_kpt = ", bd.num_ext_kpt, " full-grid points, but the k-grid ",
             bd.mk1, " x ", bd.mk2, " x ", bd.mk3, " has ", static_cast<long>(bd.mk1) * bd.mk2 * bd.mk3);
  }
  // Must come before the loops below, which use these values as array indices without a test of
  // their own.
  check_full_grid_points(bd, geo.nsymm);

  mom.KPT_EXT_TABLE.resize({bd.mk1, bd.mk2, bd.mk3});
  mom.KPT_EXT_TABLE.named("KPT_EXT_TABLE");
  // Inverts ikpt123_ext: from a grid position back to the index of its full-grid point.
  for (int iext = 1; iext <= bd.num_ext_kpt; ++iext)
    mom.KPT_EXT_TABLE(bd.ikpt123_ext(1, iext, 1), bd.ikpt123_ext(2, iext, 1), bd.ikpt123_ext(3, iext, 1)) = iext;

  for (auto* C : {&mom.CDOT_GKX2, &mom.CDOT_GKY2, &mom.CDOT_GKZ2})
    C->resize({bd.mx, bd.mx, bd.num_ext_kpt, bd.islda});
  mom.CDOT_GKX2.named("CDOT_GKX2");
  mom.CDOT_GKY2.named("CDOT_GKY2");
  mom.CDOT_GKZ2.named("CDOT_GKZ2");
  const std::size_t n = static_cast<std::size_t>(bd.mx) * static_cast<std::size_t>(bd.mx);
  // With no bands the arrays are already sized, and no pointer to a first element is taken.
  if (n == 0) return;
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
      // The sign and the operation number share one integer: isym = -3 means operation 3 with all
      // three matrices negated.
      const int ikpt = bd.ext_kpt_indx(1, iext), isym = bd.ext_kpt_indx(2, iext);
      const double sg = isym >= 0 ? 1.0 : -1.0;
      const int op = std::abs(isym);
      double R[3][3];
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) R[i - 1][j - 1] = geo.SMATRC(i, j, op);
      // Several full-grid points may share one irreducible k-point, so X, Y and Z are only read.
      const cplx* X = mom.CDOT_GKX.ptr(1, 1, ikpt, ispin);
      const cplx* Y = mom.CDOT_GKY.ptr(1, 1, ikpt, ispin);
      const cplx* Z = mom.CDOT_GKZ.ptr(1, 1, ikpt, ispin);
      cplx* X2 = mom.CDOT_GKX2.ptr(1, 1, iext, ispin);
      cplx* Y2 = mom.CDOT_GKY2.ptr(1, 1, iext, ispin);
      cplx* Z2 = mom.CDOT_GKZ2.ptr(1, 1, iext, ispin);
      for (std::size_t i = 0; i < n; ++i) {
        // R is applied transposed, so its first index runs over the source components. With
        // R[0][1] = -1, R[1][0] = 1, R[2][2] = 1, zeros elsewhere and sg = 1, the result is X2 =
        // Y, Y2 = -X and Z2 = Z.
        X2[i] = sg * ((R[0][0] * X[i] + R[1][0] * Y[i]) + R[2][0] * Z[i]);
        Y2[i] = sg * ((R[0][1] * X[i] + R[1][1] * Y[i]) + R[2][1] * Z[i]);
        Z2[i] = sg * ((R[0][2] * X[i] + R[1][2] * Y[i]) + R[2][2] * Z[i]);
      }
    }
}
