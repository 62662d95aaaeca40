/*
 * Inverts a small dense matrix in place by Gauss-Jordan elimination, solving for right-hand sides
 * alongside, and builds the reciprocal lattice from it. When the elimination meets a singular
 * matrix it calls the pause prompt, which holds the process until someone lets it go on or ends
 * it. The prompt picks its way of waiting from standard input: an answer line where someone can
 * type, otherwise SIGTERM, whose handler and mask are borrowed for the wait and then put back.
 */
#include "screening/gauss_jordan.hpp"

#include <csignal>
#include <cstdio>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"

namespace {

volatile std::sig_atomic_t sigterm_seen = 0;

extern "C" void on_sigterm(int) { sigterm_seen = 1; }

bool interactive_stdin() {
  if (isatty(STDIN_FILENO)) return true;
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One answer line: at most 79 characters, up to the line end or a NUL.
bool read_answer(std::string& answer) {
  answer.clear();
  int c;
  bool any = false;
  // Characters past the 79th are still consumed, so the tail of a long line cannot pass for the
  // answer to a later prompt.
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n' || c == '\0') break;
    if (answer.size() < 79) answer.push_back(static_cast<char>(c));
  }
  return any;
}

bool resumes(std::string answer) {
  for (char& ch : answer)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  const auto first = answer.find_first_not_of(' ');
  if (first == std::string::npos) return true;
  const auto last = answer.find_last_not_of(' ');
  answer = answer.substr(first, last - first + 1);
  return std::string("CONTINUE").starts_with(answer);
}

// Waits until SIGTERM arrives; SIGTERM resumes the process instead of ending it.
void wait_for_sigterm() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // Blocked before the flag is cleared and the message shown: a SIGTERM sent between the flag test
  // and sigsuspend stays pending and ends the wait, where otherwise it would be lost and the
  // process would sleep on.
  sigprocmask(SIG_BLOCK, &block, &old);
  struct sigaction sa{}, old_sa{};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &old_sa);
  sigterm_seen = 0;
  try {
    console_write("To continue from background, execute 'kill -15 " + std::to_string(getpid()) + "'\n");
  } catch (...) {
    sigaction(SIGTERM, &old_sa, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  sigset_t wait_mask = old;
  sigdelset(&wait_mask, SIGTERM);
  while (!sigterm_seen) sigsuspend(&wait_mask);
  sigaction(SIGTERM, &old_sa, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void pause_prompt(const std::string& msg) {
  end_console_line();  // the prompt of an earlier pause, after its answer
  console_write(msg + "\nPAUSE prompt> ");
  if (interactive_stdin()) {
    std::string answer;
    if (!read_answer(answer) || !resumes(answer)) stop_run();
  } else {
    wait_for_sigterm();
  }
}

void gaussj(double* a_, int n, int np, double* b_, int m, int /*mp*/) {
  // a(r, c) and b(r, c), 1-based, leading dimension np.
  auto a = [&](int r, int c) -> double& { return a_[(r - 1) + static_cast<long>(c - 1) * np]; };
  auto b = [&](int r, int c) -> double& { return b_[(r - 1) + static_cast<long>(c - 1) * np]; };
  std::vector<int> IPIV(static_cast<std::size_t>(n) + 1, 0), INDXR(IPIV.size()), INDXC(IPIV.size());
  int irow = 0, icol = 0;  // kept between steps: a search that accepts nothing reuses them
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (IPIV[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (IPIV[k] == 0) {
          // With big starting at 0, >= accepts a zero element too, so an all-zero remainder still
          // yields a pivot and reaches the zero test below.
          if (std::abs(a(j, k)) >= big) {  // false for NaN
            big = std::abs(a(j, k));
            irow = j;
            icol = k;
          }
        } else if (IPIV[k] > 1) {
          pause_prompt("Singular matrix 1");
        }
      }
    }
    if (icol == 0) fail("gaussj: no pivot: every element of the ", n, " x ", n, " matrix is not a number");
    ++IPIV[icol];
    if (irow != icol) {
      // Rows alone are swapped to bring the pivot to the diagonal; the matching column exchange is
      // only recorded in INDXR and INDXC.
      for (int l = 1; l <= n; ++l) std::swap(a(irow, l), a(icol, l));
      for (int l = 1; l <= m; ++l) std::swap(b(irow, l), b(icol, l));
    }
    INDXR[i] = irow;
    INDXC[i] = icol;
    if (a(icol, icol) == 0.0) pause_prompt("Singular matrix. 2");
    const double pivinv = 1.0 / a(icol, icol);
    // The 1 makes room for the inverse in the same storage: a pivot of 4 becomes 1 * 0.25.
    a(icol, icol) = 1.0;
    for (int l = 1; l <= n; ++l) a(icol, l) *= pivinv;
    for (int l = 1; l <= m; ++l) b(icol, l) *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a(ll, icol);
      a(ll, icol) = 0.0;
      for (int l = 1; l <= n; ++l) a(ll, l) -= a(icol, l) * dum;
      for (int l = 1; l <= m; ++l) b(ll, l) -= b(icol, l) * dum;
    }
  }
  // Undoes the recorded exchanges in reverse order. For rows (0, 2) and (4, 0), step 1 records 2
  // and 1, elimination leaves diag(0.25, 0.5), and swapping columns gives (0, 0.25) and (0.5, 0).
  for (int l = n; l >= 1; --l)
    if (INDXR[l] != INDXC[l])
      for (int k = 1; k <= n; ++k) std::swap(a(k, INDXR[l]), a(k, INDXC[l]));
}

void get_ALI(const farray<double, 2>& AL, farray<double, 2>& ALI) {
  ALI.resize({3, 3});
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ALI(i, j) = AL(j, i);
  // A dummy right-hand side; its solution is discarded.
  double TMP[3] = {1.0, 1.0, 1.0};
  gaussj(ALI.data(), 3, 3, TMP, 1, 1);
}
