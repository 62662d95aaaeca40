/*
 * Turns the response sums that each process gathered into the dielectric matrix, inverts it and
 * writes the inverse. The sums are added over the processes and scaled in place, then the matrix
 * is built, checked, inverted in its own storage and checked again. Every process does this work
 * on the same totals, so all take the same branches; the result lines and the file come from inode
 * 1.
 */
#include "screening/dielectric_output.hpp"

#include <cmath>
#include <span>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/output_file.hpp"
#include "fileformats/record_file.hpp"
#include "screening/lapack.hpp"

// Overwrites the sums, so it must run once only, after the reduction. With islda = 1 and vol =
// 200, a sum of 50 becomes 4 * 50 / 200 = 1; with islda = 2 it becomes 0.5.
void scale_response(response_sums& sums, int islda, double vol) {
  const double f = islda == 1 ? 4.0 : 2.0;
  for (double* h : {&sums.chi_head, &sums.chi_head_dir1, &sums.chi_head_dir2, &sums.chi_head_dir3})
    *h = islda == 1 ? (4.0 * *h) / vol : (*h + *h) / vol;
  for (std::size_t k = 0; k < sums.CHI01Z.size(); ++k) sums.CHI01Z.data()[k] = (f * sums.CHI01Z.data()[k]) / vol;
  for (std::size_t k = 0; k < sums.CHI11Z.size(); ++k) sums.CHI11Z.data()[k] = (f * sums.CHI11Z.data()[k]) / vol;
}

// Collective: every process of comm must call it with arrays of the same size, or the reductions
// do not match up. All of them receive the totals.
void reduce_response(response_sums& sums, int islda, double vol, MPI_Comm comm) {
  for (double* h : {&sums.chi_head, &sums.chi_head_dir1, &sums.chi_head_dir2, &sums.chi_head_dir3}) {
    double r = 0;
    // MPI forbids the same buffer for sending and receiving without MPI_IN_PLACE, hence the
    // separate r.
    MPI_Allreduce(h, &r, 1, MPI_DOUBLE, MPI_SUM, comm);
    *h = r;
  }
  // In place: the body is the largest array of the run.
  MPI_Allreduce(MPI_IN_PLACE, sums.CHI01Z.data(), static_cast<int>(sums.CHI01Z.size()), MPI_C_DOUBLE_COMPLEX,
                MPI_SUM, comm);
  MPI_Allreduce(MPI_IN_PLACE, sums.CHI11Z.data(), static_cast<int>(sums.CHI11Z.size()), MPI_C_DOUBLE_COMPLEX,
                MPI_SUM, comm);
  scale_response(sums, islda, vol);
}

// Row and column 1 stand for G = 0, and local-field vector i sits at 1 + i; the AG arrays count
// from 0, hence i - 1.
farray<cplx, 2> dielectric_matrix(const response_sums& sums, const local_field_vectors& g) {
  const int N = g.numG + 1;
  farray<cplx, 2> EPSZ({N, N});
  for (int i = 1; i <= N; ++i) EPSZ(i, i) = cplx(1, 0);
  EPSZ(1, 1) -= cplx(four_pi * sums.chi_head, 0);
  std::vector<double> len(g.numG + 1);
  for (int i = 1; i <= g.numG; ++i)
    len[i] = std::sqrt((g.AGX[i - 1] * g.AGX[i - 1] + g.AGY[i - 1] * g.AGY[i - 1]) + g.AGZ[i - 1] * g.AGZ[i - 1]);
  for (int i = 1; i <= g.numG; ++i) {
    // The wings are divided by one length, the body by two: lengths 2 and 4 divide a body element
    // by 8. A zero vector in the list would divide by zero. The first row takes the conjugate of
    // the first column's term.
    EPSZ(1 + i, 1) += four_pi * sums.CHI01Z(i) / len[i];
    EPSZ(1, 1 + i) += four_pi * std::conj(sums.CHI01Z(i)) / len[i];
  }
  for (int i = 1; i <= g.numG; ++i)
    for (int j = 1; j <= g.numG; ++j) EPSZ(1 + j, 1 + i) += (four_pi * sums.CHI11Z(j, i) / len[j]) / len[i];
  return EPSZ;
}

void print_head_lines(const farray<cplx, 2>& EPSZ, const response_sums& sums) {
  free_write({"epsilon(1,1)=", EPSZ(1, 1)});
  free_write({"three directions specified in RPA.input(polar)"});
  free_write({"epsilon_dir1(1,1)=", 1.0 - four_pi * sums.chi_head_dir1});
  free_write({"epsilon_dir2(1,1)=", 1.0 - four_pi * sums.chi_head_dir2});
  free_write({"epsilon_dir3(1,1)=", 1.0 - four_pi * sums.chi_head_dir3});
}

// Factorises EPSZ into LU and builds the inverse from the factors, both in place, so the original
// matrix is lost. A positive info reports an exactly zero pivot, a negative one the position of a
// bad argument.
void invert_dielectric_matrix(farray<cplx, 2>& EPSZ, int inode) {
  const int N = static_cast<int>(EPSZ.extent(0));
  std::vector<int> IPIV(N);
  std::vector<cplx> WORKC(N);
  int info = 0;
  zgetrf_(&N, &N, EPSZ.data(), &N, IPIV.data(), &info);
  // Names the routine that info belongs to; zgetri runs only on a complete factorisation.
  const char* step = "zgetrf";
  if (info == 0) {
    zgetri_(&N, EPSZ.data(), &N, IPIV.data(), WORKC.data(), &N, &info);
    step = "zgetri";
  }
  if (info > 0) {
    if (inode == 1)
      free_write({std::string("singular dielectric matrix (") + step + " info " + std::to_string(info) +
                  "): OUT.inv_diel_matrix not written, stop"});
    stop_run();
  }
  if (info < 0) fail(step, " refused argument ", -info);
}

// The record has a fixed length: slot 0 stays 0 for G = 0, matching row 1 of the matrix, and
// unused slots are 0. With numG = 2 it holds 0, AG[0], AG[1], 0 and so on.
std::vector<double> vector_record(const double* AG, int numG) {
  std::vector<double> rec(vector_record_length, 0.0);
  const int n = std::min(numG, vector_record_length - 1);
  for (int i = 1; i <= n; ++i) rec[i] = AG[i - 1];
  return rec;
}

// Readers depend on this order: matrix size, x, y and z components, then the matrix in its storage
// order.
void write_inv_diel_matrix(const std::string& path, const farray<cplx, 2>& EPSZ, const local_field_vectors& g) {
  output_file file(path);
  record_writer out(file);
  out.write(static_cast<std::int32_t>(g.numG + 1));
  out.write(vector_record(g.AGX, g.numG));
  out.write(vector_record(g.AGY, g.numG));
  out.write(vector_record(g.AGZ, g.numG));
  out.write(std::span<const cplx>(EPSZ.data(), EPSZ.size()));
  file.commit();
}

namespace {

bool finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

[[noreturn]] void not_finite(const std::string& what) {
  fail(what, " is not a finite number (a NaN or an infinity in the input files or the sums): OUT.inv_diel_matrix "
       "not written");
}

// Every process meets the same values, so every process stops here.
void require_finite(const farray<cplx, 2>& M, const std::string& what) {
  for (long i = 1; i <= M.extent(1); ++i)
    for (long j = 1; j <= M.extent(0); ++j)
      if (!finite(M(j, i))) not_finite(what + "(" + std::to_string(j) + "," + std::to_string(i) + ")");
}

}  // namespace

void check_finite_before_inversion(const farray<cplx, 2>& EPSZ, const response_sums& sums) {
  require_finite(EPSZ, "the dielectric matrix epsilon");
  const double dir[3] = {sums.chi_head_dir1, sums.chi_head_dir2, sums.chi_head_dir3};
  // The directional heads do not enter EPSZ, so the matrix check cannot catch a bad one.
  for (int d = 0; d < 3; ++d)
    if (!std::isfinite(1.0 - four_pi * dir[d])) not_finite("epsilon_dir" + std::to_string(d + 1) + "(1,1)");
}

void check_finite_after_inversion(const farray<cplx, 2>& EPSZ) {
  require_finite(EPSZ, "the inverse dielectric matrix epsilon^-1");
  // A finite but zero element passes the matrix check, yet its reciprocal is not finite.
  if (!finite(cplx(1, 0) / EPSZ(1, 1))) not_finite("the macroscopic dielectric constant 1/epsilon^-1(1,1)");
}

void dielectric_output(response_sums& sums, const local_field_vectors& g, int islda, double vol, int inode,
                       MPI_Comm comm) {
  reduce_response(sums, islda, vol, comm);
  farray<cplx, 2> EPSZ = dielectric_matrix(sums, g);
  check_finite_before_inversion(EPSZ, sums);
  if (inode == 1) print_head_lines(EPSZ, sums);
  invert_dielectric_matrix(EPSZ, inode);
  check_finite_after_inversion(EPSZ);
  if (inode == 1) {
    // EPSZ holds the inverse by now, so its reciprocal first element includes the local fields,
    // unlike the epsilon(1,1) printed earlier.
    free_write({"macroscopic dielectric constant 1/epsilon^-1(1,1)=", cplx(1, 0) / EPSZ(1, 1)});
    free_write({"The inverse diel constant matrix is stored in: OUT.inv_diel_matrix"});
    write_inv_diel_matrix("OUT.inv_diel_matrix", EPSZ, g);
  }
}
