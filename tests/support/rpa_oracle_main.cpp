// rpa_oracle: prints the brute-force dielectric constants of the silicon model.
//
//   rpa_oracle --efermi EV [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]
//              [--sub N1 N2 N3] [--emargin EV] [--ecutg X]
//
// Polarisation vectors x, y, z. --grid with MK3 = 1 samples only the plane k3 = 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileformats/failure.hpp"
#include "tests/support/rpa_oracle.hpp"

namespace {

const char* usage =
    "usage: rpa_oracle --efermi EV [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]\n"
    "                  [--sub N1 N2 N3] [--emargin EV] [--ecutg X]\n";

int to_int(const std::string& flag, const char* s) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < -1000000 || v > 1000000) fail(flag + ": not an integer: " + s);
  return static_cast<int>(v);
}

double to_real(const std::string& flag, const char* s) {
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || !std::isfinite(v)) fail(flag + ": not a number: " + s);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    model::options opt;
    rpa_oracle::settings s;
    bool have_fermi = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto need = [&](int n) {
        if (i + n >= argc) fail(a + " needs " + std::to_string(n) + " value(s)\n" + usage);
      };
      if (a == "--efermi") {
        need(1);
        s.E_fermi = to_real(a, argv[++i]);
        have_fermi = true;
      } else if (a == "--bands") {
        need(1);
        opt.mx = to_int(a, argv[++i]);
      } else if (a == "--grid") {
        need(3);
        opt.mk1 = to_int(a, argv[++i]);
        opt.mk2 = to_int(a, argv[++i]);
        opt.mk3 = to_int(a, argv[++i]);
      } else if (a == "--spins") {
        need(1);
        opt.islda = to_int(a, argv[++i]);
      } else if (a == "--ecut") {
        need(1);
        opt.ecut_ry = to_real(a, argv[++i]);
      } else if (a == "--sub") {
        need(3);
        s.n_sub1 = to_int(a, argv[++i]);
        s.n_sub2 = to_int(a, argv[++i]);
        s.n_sub3 = to_int(a, argv[++i]);
      } else if (a == "--emargin") {
        need(1);
        s.E_margin = to_real(a, argv[++i]);
      } else if (a == "--ecutg") {
        need(1);
        s.EcutG = to_real(a, argv[++i]);
      } else if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        return 0;
      } else {
        fail("unknown argument " + a + "\n" + usage);
      }
    }
    if (!have_fermi) fail(std::string("--efermi is required\n") + usage);

    const rpa_oracle::result r = rpa_oracle::compute(opt, s);
    std::printf("num of G for local field (not zero) %zu\n", r.G.size());
    std::printf("counting transitions %ld\n", r.transitions);
    std::printf("epsilon(1,1)= %.12f %.12f\n", r.eps_head.real(), r.eps_head.imag());
    for (int d = 0; d < 3; ++d) std::printf("epsilon_dir%d(1,1)= %.12f\n", d + 1, r.eps_dir[d]);
    std::printf("macroscopic dielectric constant 1/epsilon^-1(1,1)= %.12f %.12f\n", r.macroscopic.real(),
                r.macroscopic.imag());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rpa_oracle: error: %s\n", e.what());
    return 1;
  }
}
