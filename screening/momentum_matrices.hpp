// Momentum matrices of every spin and irreducible k-point, written to
// moment.matrix by the process with inode 1:
//   record 1          nkpt, islda, mx (of the IN.WG header)
//   per spin (outer) and k-point (inner), three records of mx*mx complex
//   values, column-major: Mx, My, Mz with
//     M(m, n) = vol * sum over plane waves g of conj(ug(m, g)) * gk(g) * ug(n, g)
// gk: Cartesian k+G (1/Bohr, with 2 pi) from OUT.GKK / OUT.GKK_2, ug from
// IN.WG / IN.WG_2, vol (Bohr^3) from the coefficient file's lattice.
#pragma once

#include <string>

// The counts of the last coefficient header read.
struct wavefunction_counts {
  int nkpt = 0, islda = 0, mx = 0, hdr_reserved = 0;
};

// nkpt, islda and mx are the counts of OUT.EIGEN; every header of the
// wavefunction files must agree with them and with each other (refused
// otherwise). A missing OUT.GKK prints "OUT.GKK NOT EXISTS!", a missing IN.WG
// or IN.WG_2 "IN.WG NOT EXISTS!", and the run stops.
wavefunction_counts ug_moment_sub(int nkpt, int islda, int mx, int inode,
                                  const std::string& out_file = "moment.matrix");
