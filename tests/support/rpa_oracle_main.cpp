// rpa_oracle: prints the brute-force dielectric constants of the silicon model.
//
//   rpa_oracle --efermi EV [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]
//              [--sub N1 N2 N3] [--emargin EV] [--ecutg X]
//
// Polarisation vectors x, y, z. --grid with MK3 = 1 samples only the plane k3 = 0.
#include <cstdio>

#include "fileformats/failure.hpp"
#include "tests/support/model_size_flags.hpp"
#include "tests/support/rpa_oracle.hpp"
#include "tests/support/tool_arguments.hpp"

namespace {

const char* usage =
    "usage: rpa_oracle --efermi EV [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]\n"
    "                  [--sub N1 N2 N3] [--emargin EV] [--ecutg X]\n";

}  // namespace

int main(int argc, char** argv) {
  try {
    model::options opt;
    rpa_oracle::settings s;
    bool have_fermi = false;
    tool_arguments args(argc, argv, usage);
    while (args.next()) {
      if (take_model_size_flag(args, opt)) continue;
      if (args.is("--efermi", 1)) {
        s.E_fermi = args.finite_real();
        have_fermi = true;
      } else if (args.is("--ecut", 1)) {
        opt.ecut_ry = args.finite_real();
      } else if (args.is("--sub", 3)) {
        s.n_sub1 = args.integer();
        s.n_sub2 = args.integer();
        s.n_sub3 = args.integer();
      } else if (args.is("--emargin", 1)) {
        s.E_margin = args.finite_real();
      } else if (args.is("--ecutg", 1)) {
        s.EcutG = args.finite_real();
      } else if (args.is_help()) {
        std::fputs(usage, stdout);
        return 0;
      } else {
        args.unknown();
      }
    }
    if (!have_fermi) fail("--efermi is required\n", usage);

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
