// BLAS and LAPACK entry points (Fortran calling convention: every argument by
// reference, hidden string lengths at the end).
#pragma once

#include <complex>
#include <cstddef>

extern "C" {
// The two unnamed size_t arguments are the lengths of transa and transb, in that order, passed by
// value unlike everything before them.
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta,
            std::complex<double>* c, const int* ldc, std::size_t, std::size_t);
// alpha and beta are double here, not complex as in zgemm_, because only real factors keep the
// result Hermitian. Only the triangle of c named by uplo is written, so a caller that needs the
// full matrix must mirror it.
void zherk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const std::complex<double>* a, const int* lda, const double* beta, std::complex<double>* c,
            const int* ldc, std::size_t, std::size_t);
// Both matrices are overwritten: b comes back holding its Cholesky factor, so keep a copy if it is
// needed again.
void zhegv_(const int* itype, const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
            const int* lda, std::complex<double>* b, const int* ldb, double* w, std::complex<double>* work,
            const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
// Three work arrays, each with its own length argument, must all be large enough.
void zhegvd_(const int* itype, const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
             const int* lda, std::complex<double>* b, const int* ldb, double* w, std::complex<double>* work,
             const int* lwork, double* rwork, const int* lrwork, int* iwork, const int* liwork, int* info,
             std::size_t, std::size_t);
// The eigenvectors go to z, not to a, yet a and b are still destroyed. Three string lengths follow
// info, one per character argument.
void zhegvx_(const int* itype, const char* jobz, const char* range, const char* uplo, const int* n,
             std::complex<double>* a, const int* lda, std::complex<double>* b, const int* ldb, const double* vl,
             const double* vu, const int* il, const int* iu, const double* abstol, int* m, double* w,
             std::complex<double>* z, const int* ldz, std::complex<double>* work, const int* lwork, double* rwork,
             int* iwork, int* ifail, int* info, std::size_t, std::size_t, std::size_t);
// Must run before zhegst_, whose b is the factor left here, with the same uplo.
void zpotrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* info, std::size_t);
void zhegst_(const int* itype, const char* uplo, const int* n, std::complex<double>* a, const int* lda,
             const std::complex<double>* b, const int* ldb, int* info, std::size_t);
void zheevr_(const char* jobz, const char* range, const char* uplo, const int* n, std::complex<double>* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu, const double* abstol,
             int* m, double* w, std::complex<double>* z, const int* ldz, int* isuppz, std::complex<double>* work,
             const int* lwork, double* rwork, const int* lrwork, int* iwork, const int* liwork, int* info,
             std::size_t, std::size_t, std::size_t);
// ifail is filled per eigenvector, so check it together with info.
void zheevx_(const char* jobz, const char* range, const char* uplo, const int* n, std::complex<double>* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu, const double* abstol,
             int* m, double* w, std::complex<double>* z, const int* ldz, std::complex<double>* work, const int* lwork,
             double* rwork, int* iwork, int* ifail, int* info, std::size_t, std::size_t, std::size_t);
// The solution replaces b. The four lengths match the four character arguments.
void ztrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            std::complex<double>* b, const int* ldb, std::size_t, std::size_t, std::size_t, std::size_t);
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
// Takes a and ipiv as zgetrf_ left them, so that call must come first and have succeeded.
void zgetri_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv,
             std::complex<double>* work, const int* lwork, int* info);
}

// zgemm with value arguments.
inline void zgemm(char transa, char transb, int m, int n, int k, std::complex<double> alpha,
                  const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
                  std::complex<double> beta, std::complex<double>* c, int ldc) {
  // The by-value parameters give the Fortran routine addresses that stay valid until it returns.
  // Each character argument has length 1, hence the closing 1, 1. c must not overlap a or b.
  zgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}
