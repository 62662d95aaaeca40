// write_model_crystal: writes the ground-state directory of a model crystal.
//
//   write_model_crystal [--dir D] [--crystal silicon|gaas] [--origin bond|atom]
//                       [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]
//                       [--reduce none|time-reversal|space-group] [--time-reversal] [--twin]
//                       [--moment-source 0|1] [--fermi EV] [--sub N1 N2 N3] [--ecutg X]
//                       [--gauge SEED]
//
// --grid with MK3 = 1 samples only the plane of b1 and b2 (a planar grid).
// --origin: silicon's origin at the bond centre (default) or on an atom; GaAs
// always has Ga on the origin. --time-reversal is --reduce time-reversal.
// --twin writes the states of the reduced grid with every full-grid point as
// its own irreducible point. --fermi, --sub and --ecutg set E_fermi (default
// mid-gap), the sub-divisions and EcutG of RPA.input. --gauge gives every
// irreducible state a random phase per band and a random unitary mix inside
// each degenerate group.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fileformats/failure.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

const char* usage =
    "usage: write_model_crystal [--dir D] [--crystal silicon|gaas] [--origin bond|atom]\n"
    "                           [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]\n"
    "                           [--reduce none|time-reversal|space-group] [--time-reversal] [--twin]\n"
    "                           [--gauge SEED]\n"
    "                           [--moment-source 0|1] [--fermi EV] [--sub N1 N2 N3] [--ecutg X]\n";

int to_int(const std::string& flag, const char* s) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < -1000000 || v > 1000000) fail(flag + ": not an integer: " + s);
  return static_cast<int>(v);
}

double to_real(const std::string& flag, const char* s) {
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || *end != '\0') fail(flag + ": not a number: " + s);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    model::options opt;
    std::string dir = ".";
    std::string origin;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto need = [&](int n) {
        if (i + n >= argc) fail(a + " needs " + std::to_string(n) + " value(s)\n" + usage);
      };
      if (a == "--dir") {
        need(1);
        dir = argv[++i];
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
      } else if (a == "--crystal") {
        need(1);
        const std::string v = argv[++i];
        if (v == "silicon") opt.kind = model::crystal_kind::silicon;
        else if (v == "gaas") opt.kind = model::crystal_kind::gaas;
        else fail("--crystal must be silicon or gaas, got " + v);
      } else if (a == "--origin") {
        need(1);
        origin = argv[++i];
        if (origin != "bond" && origin != "atom") fail("--origin must be bond or atom, got " + origin);
      } else if (a == "--reduce") {
        need(1);
        const std::string v = argv[++i];
        if (v != "none" && v != "time-reversal" && v != "space-group")
          fail("--reduce must be none, time-reversal or space-group, got " + v);
        opt.time_reversal = v == "time-reversal";
        opt.space_group = v == "space-group";
      } else if (a == "--time-reversal") {
        opt.time_reversal = true;
        opt.space_group = false;
      } else if (a == "--twin") {
        opt.twin = true;
      } else if (a == "--gauge") {
        need(1);
        opt.gauge_seed = static_cast<unsigned>(to_int(a, argv[++i]));
      } else if (a == "--fermi") {
        need(1);
        opt.fermi_ev = to_real(a, argv[++i]);
      } else if (a == "--sub") {
        need(3);
        opt.n_sub1 = to_int(a, argv[++i]);
        opt.n_sub2 = to_int(a, argv[++i]);
        opt.n_sub3 = to_int(a, argv[++i]);
        if (opt.n_sub1 < 1 || opt.n_sub2 < 1 || opt.n_sub3 < 1) fail("--sub: every sub-division must be at least 1");
      } else if (a == "--ecutg") {
        need(1);
        opt.ecut_g = to_real(a, argv[++i]);
      } else if (a == "--moment-source") {
        need(1);
        opt.iflag_moment = to_int(a, argv[++i]);
        if (opt.iflag_moment != 0 && opt.iflag_moment != 1) fail("--moment-source must be 0 or 1");
      } else if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        return 0;
      } else {
        fail("unknown argument " + a + "\n" + usage);
      }
    }
    const bool gaas = opt.kind == model::crystal_kind::gaas;
    if (gaas && origin == "bond") fail("--origin bond: GaAs has Ga on the origin");
    opt.origin_on_atom = origin == "atom";
    if (!std::filesystem::is_directory(dir)) fail("no such directory " + quoted(dir));
    const model::crystal x = model::build_crystal(opt);
    model::write_ground_state(x, dir);
    std::printf("%s model: %d bands, grid %d x %d x %d, %d irreducible k points, %d symmetry operation(s)%s, "
                "%d spin(s), into %s\n",
                gaas ? "GaAs" : "silicon", opt.mx, opt.mk1, opt.mk2, opt.mk3, x.nkpt, static_cast<int>(x.ops.size()),
                opt.twin ? " (twin)" : "", opt.islda, dir.c_str());
    return 0;
  } catch (const run_failure& e) {
    std::fprintf(stderr, "write_model_crystal: error: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_model_crystal: error: %s\n", e.what());
    return 1;
  }
}
