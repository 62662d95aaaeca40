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
#include <filesystem>
#include <string>

#include "fileformats/failure.hpp"
#include "tests/support/model_crystal.hpp"
#include "tests/support/model_size_flags.hpp"
#include "tests/support/tool_arguments.hpp"

namespace {

const char* usage =
    "usage: write_model_crystal [--dir D] [--crystal silicon|gaas] [--origin bond|atom]\n"
    "                           [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2] [--ecut RY]\n"
    "                           [--reduce none|time-reversal|space-group] [--time-reversal] [--twin]\n"
    "                           [--gauge SEED]\n"
    "                           [--moment-source 0|1] [--fermi EV] [--sub N1 N2 N3] [--ecutg X]\n";

}  // namespace

int main(int argc, char** argv) {
  try {
    model::options opt;
    std::string dir = ".";
    std::string origin;
    tool_arguments args(argc, argv, usage);
    while (args.next()) {
      if (take_model_size_flag(args, opt)) continue;
      if (args.is("--dir", 1)) {
        dir = args.text();
      } else if (args.is("--ecut", 1)) {
        opt.ecut_ry = args.real();
      } else if (args.is("--crystal", 1)) {
        const std::string v = args.text();
        if (v == "silicon") opt.kind = model::crystal_kind::silicon;
        else if (v == "gaas") opt.kind = model::crystal_kind::gaas;
        else fail("--crystal must be silicon or gaas, got ", v);
      } else if (args.is("--origin", 1)) {
        origin = args.text();
        if (origin != "bond" && origin != "atom") fail("--origin must be bond or atom, got ", origin);
      } else if (args.is("--reduce", 1)) {
        const std::string v = args.text();
        if (v != "none" && v != "time-reversal" && v != "space-group")
          fail("--reduce must be none, time-reversal or space-group, got ", v);
        opt.time_reversal = v == "time-reversal";
        opt.space_group = v == "space-group";
      } else if (args.is("--time-reversal")) {
        opt.time_reversal = true;
        opt.space_group = false;
      } else if (args.is("--twin")) {
        opt.twin = true;
      } else if (args.is("--gauge", 1)) {
        opt.gauge_seed = static_cast<unsigned>(args.integer());
      } else if (args.is("--fermi", 1)) {
        opt.fermi_ev = args.real();
      } else if (args.is("--sub", 3)) {
        opt.n_sub1 = args.integer();
        opt.n_sub2 = args.integer();
        opt.n_sub3 = args.integer();
        if (opt.n_sub1 < 1 || opt.n_sub2 < 1 || opt.n_sub3 < 1) fail("--sub: every sub-division must be at least 1");
      } else if (args.is("--ecutg", 1)) {
        opt.ecut_g = args.real();
      } else if (args.is("--moment-source", 1)) {
        opt.iflag_moment = args.integer();
        if (opt.iflag_moment != 0 && opt.iflag_moment != 1) fail("--moment-source must be 0 or 1");
      } else if (args.is_help()) {
        std::fputs(usage, stdout);
        return 0;
      } else {
        args.unknown();
      }
    }
    const bool gaas = opt.kind == model::crystal_kind::gaas;
    if (gaas && origin == "bond") fail("--origin bond: GaAs has Ga on the origin");
    opt.origin_on_atom = origin == "atom";
    if (!std::filesystem::is_directory(dir)) fail("no such directory ", quoted(dir));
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
