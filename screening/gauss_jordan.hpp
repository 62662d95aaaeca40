// Gauss-Jordan inversion with full pivoting, in place, and the reciprocal
// lattice built with it.
#pragma once

#include <string>

#include "fileformats/farray.hpp"

// Inverts the leading n x n part of a (leading dimension np) in place and
// solves for the first m columns of b (leading dimension np; mp is its
// declared column count). Ties in the pivot search go to the element visited
// last (rows, then columns, in increasing order). A singular matrix does not
// stop the routine: it shows the pause prompt ("Singular matrix 1" or
// "Singular matrix. 2") and goes on with what it has when resumed. A matrix
// whose first pivot search finds nothing but NaN is refused (run_failure).
void gaussj(double* a, int n, int np, double* b, int m, int mp);

// ALI = (AL^T)^-1: column j is the reciprocal vector b_j without 2 pi,
// AL(:, i) . b_j = delta_ij.
void get_ALI(const farray<double, 2>& AL, farray<double, 2>& ALI);

// Ends a console line left unfinished (by the prompt of an earlier pause),
// writes msg, a line end and "PAUSE prompt> ", then waits: on a terminal or
// socket for an answer line (empty or a leading part of CONTINUE resumes; any
// other answer or the end of input ends the run with a nonzero status), else
// for SIGTERM, announced by "To continue from background, execute 'kill -15 <pid>'".
void pause_prompt(const std::string& msg);
