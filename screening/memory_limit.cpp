#include "screening/memory_limit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "fileformats/failure.hpp"
#include "screening/band_data.hpp"
#include "screening/geometry.hpp"
#include "screening/lapack.hpp"

namespace {

// The work buffer OpenBLAS 0.3.21 (Debian 12) maps for a thread at its first
// call, measured.
constexpr double blas_buffer_bytes = 134217728.0;

// Room beside the estimate for what it leaves out: read buffers, the plane
// waves of a k-point while its matrices are formed, the heap's own fragments,
// the MPI library's buffers of its first exchanges. The peaks of whole runs
// (the models of bench/memory at 1 and 4 processes) stayed within 6 MB of the
// address space after the BLAS call plus the arrays.
double margin_bytes(double arrays) { return 16e6 + 0.05 * arrays; }

// The limit in bytes; infinite when none is set.
double address_space_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return INFINITY;
  return static_cast<double>(r.rlim_cur);
}

// Bytes mapped by the process now (the first field of /proc/self/statm, in
// pages); negative when it cannot be read, and then nothing is checked.
double address_space_in_use() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  return read ? static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) : -1;
}

// Threads of the BLAS library: OpenBLAS reports them; another library counts
// as one.
int blas_threads() {
  using count_function = int (*)();
  const auto count = reinterpret_cast<count_function>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  return count ? std::max(1, count()) : 1;
}

// A one-process run started without mpirun forks while MPI starts; the BLAS
// library joins its threads before the fork and starts them again at its next
// threaded call, with new stacks (and one more buffer, as the main thread
// holds one while its workers take theirs). Those stacks, of the default size
// of new threads and a guard page each.
double blas_thread_stack_bytes() {
  const int threads = blas_threads();
  if (threads <= 1) return 0;
  std::size_t stack = std::size_t(8) << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  return double(threads - 1) * (double(stack) + double(sysconf(_SC_PAGESIZE)));
}

// MB (10^6 bytes) to the nearest (below 10 MB to a tenth), or rounded up for a need.
std::string megabytes(double bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, bytes < 9.95e6 ? "%.1f" : "%.0f", bytes / 1e6);
  return buf;
}
std::string megabytes_up(double bytes) { return std::to_string(static_cast<long long>(std::ceil(bytes / 1e6))); }
// KiB, the unit of ulimit -v, rounded up.
std::string kib_up(double bytes) { return std::to_string(static_cast<long long>(std::ceil(bytes / 1024))); }

std::string limit_text(double limit) {
  return "the address-space limit (ulimit -v) is " + std::to_string(std::llround(limit / 1024)) + " KiB (" +
         megabytes(limit) + " MB)";
}

// What the first check found: the address space in use before the BLAS call,
// and what that call took or will take. Every later check starts from these,
// so that the arrays allocated since are not counted twice.
struct start_state {
  double in_use = -1, buffer = 0;
} at_start;

// Refuses the run when the address space in use, the BLAS buffer, the
// stacks of restarted BLAS threads, the arrays and the margin exceed the limit.
void require_room(double limit, const start_state& s, const band_data& bd, int numG) {
  const double arrays = run_array_bytes(bd, numG), margin = margin_bytes(arrays);
  const double stacks = blas_thread_stack_bytes();
  const double need = s.in_use + s.buffer + stacks + arrays + margin;
  if (need <= limit) return;
  std::string parts = megabytes(s.in_use) + " MB in use after start-up (program, MPI and BLAS libraries), " +
                      megabytes(s.buffer) + " MB for the work buffer of the BLAS library, ";
  if (stacks > 0)
    parts += failure_text(megabytes(stacks), " MB for the stacks of its ", blas_threads() - 1, " further threads, ");
  parts += failure_text(megabytes(arrays), " MB for the arrays of ", bd.mx, " bands on the k-grid ", grid_text(bd),
                        " (", bd.islda, bd.islda == 1 ? " spin, " : " spins, ", bd.nkpt, " irreducible k-points");
  if (numG > 0) parts += failure_text(", ", numG, " local-field vectors");
  parts += ") and a margin of " + megabytes(margin) + " MB";
  fail("each process of this run needs about ", megabytes_up(need), " MB of address space: ", parts, "; but ",
       limit_text(limit), ": set it to at least ", kib_up(need), " KiB, or leave it unlimited");
}

}  // namespace

double run_array_bytes(const band_data& bd, int numG) {
  const double m2 = double(bd.mx) * bd.mx, s = bd.islda;
  // The grid arrays exist only when the header's full-grid count fills the
  // grid; otherwise the run stops at the full-grid check before they are used.
  const double mk = double(bd.mk1) * bd.mk2 * bd.mk3;
  const double N = mk == double(bd.num_ext_kpt) ? mk : 0;
  const double overlaps = 432 * m2 * N * s;
  const double momentum = 48 * m2 * (N + bd.nkpt) * s;
  const double weights = 16 * m2 * N * s;
  const double interpolation = 6144 * m2;
  const double matrix = 16 * m2 * numG;  // one plane-wave matrix
  const double plane_waves = std::min(16 * matrix, 536870912.0) * s + 2 * matrix;
  const double body = 48 * double(numG) * numG;
  return overlaps + momentum + weights + interpolation + plane_waves + body;
}

void check_address_space_at_start() {
  const double limit = address_space_limit();
  if (std::isinf(limit) || blas_threads() <= 1) return;
  // The threads map their buffers while the program starts: wait until the
  // address space has stayed the same for 20 ms (or 1 s has passed), so that
  // every thread has its buffer or is retrying for it.
  double in_use = address_space_in_use();
  for (int stable = 0, tries = 0; stable < 10 && tries < 500; ++tries) {
    usleep(2000);
    const double now = address_space_in_use();
    stable = now == in_use ? stable + 1 : 0;
    in_use = now;
  }
  if (in_use < 0 || in_use + blas_buffer_bytes <= limit) return;
  std::fprintf(stderr,
               "screenmat: error: each process of this run needs more than %s MB of address space: %s MB in use "
               "at the start, with the %d threads of the BLAS library, and %s MB for one more work buffer of it; "
               "but %s: set OPENBLAS_NUM_THREADS=1, or raise the limit\n",
               megabytes_up(in_use + blas_buffer_bytes).c_str(), megabytes(in_use).c_str(), blas_threads(),
               megabytes(blas_buffer_bytes).c_str(), limit_text(limit).c_str());
  // Not exit(): the BLAS library's own clean-up would join the thread that
  // retries its allocation, and wait forever.
  std::_Exit(1);
}

void reserve_address_space(const band_data& bd) {
  const double limit = address_space_limit();
  if (std::isinf(limit)) return;
  start_state s{address_space_in_use(), blas_buffer_bytes};
  if (s.in_use < 0) return;
  require_room(limit, s, bd, 0);
  const cplx one(1.0);
  cplx c(0.0);
  zgemm('N', 'N', 1, 1, 1, one, &one, 1, &one, 1, cplx(0.0), &c, 1);
  // Whatever the call took, or the buffer a restarted thread will take.
  s.buffer = std::max(blas_buffer_bytes, address_space_in_use() - s.in_use);
  at_start = s;
}

void check_address_space(const band_data& bd, const geometry& geo, double EcutG) {
  const double limit = address_space_limit();
  if (std::isinf(limit)) return;
  start_state s = at_start;
  if (s.in_use < 0) s = {address_space_in_use(), blas_buffer_bytes};
  if (s.in_use < 0) return;
  geometry counted = geo;  // count_G_list sets its Ecut
  int numG = count_G_list(counted, EcutG);
  if (numG > max_numG) numG = 0;
  require_room(limit, s, bd, numG);
}
