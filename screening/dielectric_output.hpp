// Dielectric matrix, inversion and OUT.inv_diel_matrix: the last phase of
// screenmat.
//
// EPSZ is (N, N) with N = numG + 1; index 1 stands for G = 0 and 1 + i for
// local-field vector i:
//   EPSZ(1, 1)         = 1 - 4 pi chi_head
//   EPSZ(1 + i, 1)     = 4 pi CHI01Z(i) / |G_i|              (first column)
//   EPSZ(1, 1 + i)     = 4 pi conj(CHI01Z(i)) / |G_i|        (first row)
//   EPSZ(1 + j, 1 + i) = delta_ji + 4 pi CHI11Z(j, i) / |G_j| / |G_i|
//
// OUT.inv_diel_matrix, a framed record file of five records:
//   1  N                                           one 4-byte integer
//   2  0.0, AGX(1..min(numG, 4999)), zeros          5000 reals
//   3  the same with AGY                            5000 reals
//   4  the same with AGZ                            5000 reals
//   5  the inverse EPSZ(1..N, 1..N), column-major   N*N complex
// G components in 1/Bohr with 2 pi included.
#pragma once

#include <string>
#include <vector>

#include <mpi.h>

#include "fileformats/farray.hpp"
#include "screening/response.hpp"

inline constexpr double four_pi = 12.566370614359172;
// Values of each vector record.
inline constexpr int vector_record_length = 5000;

// Local-field vectors, Cartesian, 1/Bohr with 2 pi included.
struct local_field_vectors {
  int numG = 0;
  const double* AGX = nullptr;
  const double* AGY = nullptr;
  const double* AGZ = nullptr;
};

// Scales the summed response by f / vol, f = 4 for one spin channel and 2 for
// two (the spin degeneracy of the occupied bands).
void scale_response(response_sums& sums, int islda, double vol);

// Adds the partial sums of all processes (four head values, the wings, the
// body, in this order) and scales them; every process then holds the totals.
void reduce_response(response_sums& sums, int islda, double vol, MPI_Comm comm);

farray<cplx, 2> dielectric_matrix(const response_sums& sums, const local_field_vectors& g);

// The five lines printed before the inversion.
void print_head_lines(const farray<cplx, 2>& EPSZ, const response_sums& sums);

// A matrix element or a printed constant that is not finite (a NaN in an
// input file spreads to every sum) is a run_failure naming it, before
// anything of it is printed or written.
void check_finite_before_inversion(const farray<cplx, 2>& EPSZ, const response_sums& sums);
void check_finite_after_inversion(const farray<cplx, 2>& EPSZ);

// Inverts EPSZ in place (LU factorisation, then the inverse). An exactly
// singular matrix: the process with inode 1 prints the reason and every
// process stops.
void invert_dielectric_matrix(farray<cplx, 2>& EPSZ, int inode);

// One vector record: 0.0 for G = 0, then the components of the first
// min(numG, 4999) vectors, then zeros.
std::vector<double> vector_record(const double* AG, int numG);

// Writes the five records as an output_file: the name takes the file only
// once the last record is written, and a failed or killed run leaves the file
// of an earlier run as it was.
void write_inv_diel_matrix(const std::string& path, const farray<cplx, 2>& EPSZ, const local_field_vectors& g);

// The whole phase: reduction, EPSZ, head lines, inversion, the macroscopic
// constant and the file (inode 1). The driver's last barrier follows.
void dielectric_output(response_sums& sums, const local_field_vectors& g, int islda, double vol, int inode,
                       MPI_Comm comm);
