// ug_momentG on files of many k-points, the k-points asked for in random
// order: the time and the system calls of one call should not depend on how
// many k-points the files hold.
//
//   OPENBLAS_NUM_THREADS=1 ./bench_kpoint [--nkpt "100 1000 4000"] [--calls N] [--dir D]
//
// Per k-point count: writes OUT.GKK and IN.WG (8 bands, 257 plane waves in two
// blocks of 130 slots, cubic cell of 10 Bohr) into a scratch folder, then calls
// ug_momentG for N distinct k-points (default 100) in random order, each one a
// fresh read of both files, with the 57 lattice vectors n1^2+n2^2+n3^2 <= 6 as
// local-field vectors. Prints the time per call, the system calls per call
// (all of them, and lseek and read apart, counted by the kernel's syscall
// tracepoints through perf_event_open; "-" where the kernel does not offer
// them), the bytes read per call (/proc/self/io) and a checksum of the bits of
// every result, which must not change with the way the files are read.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "screening/plane_wave_matrices.hpp"
#include "tests/support/ground_state_files.hpp"
#include "tests/support/bytes_read.hpp"

namespace fs = std::filesystem;
namespace gs = ground_state;

namespace {

constexpr int mx = 8, nblock = 2, slots = 130;
constexpr double a_bohr = 10.0;
const double b = 2 * std::acos(-1.0) / a_bohr;  // reciprocal spacing, 1/Bohr with 2 pi

std::vector<std::array<int, 3>> sphere(int r2) {
  std::vector<std::array<int, 3>> v;
  for (int i = -5; i <= 5; ++i)
    for (int j = -5; j <= 5; ++j)
      for (int k = -5; k <= 5; ++k)
        if (i * i + j * j + k * k <= r2) v.push_back({i, j, k});
  return v;
}

// The plane waves k + n b of the 257 integer vectors n with n^2 <= 16, split
// between the two blocks differently at each k-point; coefficients encode
// k-point, band and wave.
void write_files(int nkpt, std::mt19937& rng) {
  const auto waves = sphere(16);
  const int ngk = static_cast<int>(waves.size());
  farray<double, 2> AL({3, 3});
  for (int i = 1; i <= 3; ++i) AL(i, i) = a_bohr * 0.529177;
  std::uniform_real_distribution<double> frac(0.0, 0.5);

  gs::vector_file_data v;
  v.npw_block_max = slots, v.nblock = nblock, v.nkpt = nkpt, v.islda = 1, v.AL = AL;
  v.npw_block.resize({nblock, nkpt});
  for (auto* g : {&v.gkx, &v.gky, &v.gkz}) g->resize({slots, nblock, nkpt});
  gs::coefficient_file_data c;
  c.mx = mx, c.npw_block_max = slots, c.nblock = nblock, c.nkpt = nkpt, c.islda = 1, c.AL = AL;
  c.ug.resize({slots, nblock, mx, nkpt});
  for (int k = 1; k <= nkpt; ++k) {
    const double kf[3] = {frac(rng), frac(rng), frac(rng)};
    const int first = 127 + k % 3;
    v.npw_block(1, k) = first;
    v.npw_block(2, k) = ngk - first;
    for (int i = 0; i < ngk; ++i) {
      const int blk = i < first ? 1 : 2, s = i < first ? i + 1 : i - first + 1;
      v.gkx(s, blk, k) = b * (waves[i][0] + kf[0]);
      v.gky(s, blk, k) = b * (waves[i][1] + kf[1]);
      v.gkz(s, blk, k) = b * (waves[i][2] + kf[2]);
      for (int m = 1; m <= mx; ++m)
        c.ug(s, blk, m, k) = cplx(std::sin(0.37 * k + 1.1 * m + 0.013 * i), std::cos(0.11 * k - 0.7 * m + 0.029 * i));
    }
  }
  c.npw_block = v.npw_block;
  gs::write_vector_file("OUT.GKK", v);
  gs::write_coefficient_file("IN.WG", c);
}

// Kernel counters of this process's system calls, or none.
class syscall_counter {
 public:
  explicit syscall_counter(const char* event) {
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
      std::ifstream in(std::string(root) + event + "/id");
      long id = -1;
      if (!(in >> id)) continue;
      perf_event_attr attr;
      std::memset(&attr, 0, sizeof attr);
      attr.size = sizeof attr;
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.config = static_cast<std::uint64_t>(id);
      attr.disabled = 1;
      fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
      if (fd_ >= 0) {
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        return;
      }
    }
  }
  ~syscall_counter() {
    if (fd_ >= 0) close(fd_);
  }
  syscall_counter(const syscall_counter&) = delete;
  syscall_counter& operator=(const syscall_counter&) = delete;
  long long value() const {
    long long n = -1;
    if (fd_ < 0 || read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
    return n;
  }

 private:
  int fd_ = -1;
};


std::string per_call(long long before, long long after, int calls) {
  if (before < 0 || after < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(after - before) / calls);
  return buf;
}

std::uint64_t fnv(std::uint64_t h, const void* p, std::size_t n) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 0x100000001b3ULL;
  return h;
}

void bench(int nkpt, int calls, std::mt19937& rng) {
  write_files(nkpt, rng);
  const auto G = sphere(6);
  const int numG = static_cast<int>(G.size());
  farray<double, 1> AGX({numG}), AGY({numG}), AGZ({numG});
  for (int i = 1; i <= numG; ++i) AGX(i) = b * G[i - 1][0], AGY(i) = b * G[i - 1][1], AGZ(i) = b * G[i - 1][2];
  farray<double, 2> S({3, 3});
  for (int i = 1; i <= 3; ++i) S(i, i) = 1.0;
  farray<cplx, 3> cdot({mx, mx, numG});

  std::vector<int> order(static_cast<std::size_t>(nkpt));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), rng);
  calls = std::min(calls, nkpt);
  plane_wave_source src(1, mx, numG, AGX, AGY, AGZ);

  const syscall_counter all("raw_syscalls/sys_enter"), lseeks("syscalls/sys_enter_lseek"),
      reads("syscalls/sys_enter_read");
  const long long s0 = all.value(), l0 = lseeks.value(), r0 = reads.value(), b0 = bytes_read_so_far();
  std::uint64_t sum = 0xcbf29ce484222325ULL;
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < calls; ++c) {
    src.ug_momentG(order[static_cast<std::size_t>(c)], S, cdot);
    sum = fnv(sum, cdot.data(), cdot.size() * sizeof(cplx));
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long s1 = all.value(), l1 = lseeks.value(), r1 = reads.value(), b1 = bytes_read_so_far();
  std::printf("nkpt %5d  %4d calls  %9.3f ms per call  syscalls per call %8s (lseek %8s, read %6s)  "
              "kB read per call %9s  checksum %016llx\n",
              nkpt, calls, 1e3 * t / calls, per_call(s0, s1, calls).c_str(), per_call(l0, l1, calls).c_str(),
              per_call(r0, r1, calls).c_str(), per_call(b0 / 1024, b1 / 1024, calls).c_str(),
              static_cast<unsigned long long>(sum));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts{100, 1000, 4000};
  int calls = 100;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--nkpt") {
      counts.clear();
      std::istringstream in(argv[i + 1]);
      for (int n; in >> n;) counts.push_back(n);
    } else if (opt == "--calls") {
      calls = std::atoi(argv[i + 1]);
    } else if (opt == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: bench_kpoint [--nkpt \"100 1000 4000\"] [--calls N] [--dir D]\n");
      return 2;
    }
  }
  if (calls < 1) calls = 1;
  const bool scratch = dir.empty();
  if (scratch) {
    char templ[] = "/tmp/bench_kpoint_XXXXXX";
    if (!mkdtemp(templ)) return 1;
    dir = templ;
  }
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::mt19937 rng(2024);
  for (const int n : counts) bench(n, calls, rng);
  fs::current_path(home);
  if (scratch) fs::remove_all(dir);
  return 0;
}
