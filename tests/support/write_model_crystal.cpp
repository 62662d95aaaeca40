// write_model_crystal: writes the ground-state directory of the silicon model.
//
//   write_model_crystal [--dir D] [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2]
//                       [--ecut RY] [--time-reversal] [--moment-source 0|1]
//
// --grid with MK3 = 1 samples only the plane of b1 and b2 (a planar grid).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fileformats/failure.hpp"
#include "tests/support/model_crystal.hpp"

namespace {

const char* usage =
    "usage: write_model_crystal [--dir D] [--bands MX] [--grid MK1 MK2 MK3] [--spins 1|2]\n"
    "                           [--ecut RY] [--time-reversal] [--moment-source 0|1]\n";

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
      } else if (a == "--time-reversal") {
        opt.time_reversal = true;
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
    if (!std::filesystem::is_directory(dir)) fail("no such directory " + quoted(dir));
    const model::crystal x = model::build_crystal(opt);
    model::write_ground_state(x, dir);
    std::printf("silicon model: %d bands, grid %d x %d x %d, %d irreducible k points, %d spin(s), into %s\n",
                opt.mx, opt.mk1, opt.mk2, opt.mk3, x.nkpt, opt.islda, dir.c_str());
    return 0;
  } catch (const run_failure& e) {
    std::fprintf(stderr, "write_model_crystal: error: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_model_crystal: error: %s\n", e.what());
    return 1;
  }
}
