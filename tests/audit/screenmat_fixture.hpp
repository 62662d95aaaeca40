// Ground-state folders of the silicon model for whole screenmat runs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "audit_support.hpp"
#include "tests/support/model_crystal.hpp"

namespace audit {

// A small model: 5 bands on a 2 x 2 x 2 grid, few plane waves. Built once per
// kind and written into as many folders as the cases need.
// With planar, the grid is 1 x 2 x 1 (a single point along two axes).
inline const model::crystal& small_model(int spins, int iflag_moment, bool planar = false) {
  static std::unique_ptr<model::crystal> built[2][2][2];
  auto& m = built[spins - 1][iflag_moment][planar];
  if (!m) {
    model::options opt;
    opt.mx = 5;
    opt.mk1 = opt.mk2 = opt.mk3 = 2;
    if (planar) opt.mk1 = opt.mk3 = 1;
    opt.islda = spins;
    opt.ecut_ry = 3.0;
    opt.time_reversal = true;
    opt.iflag_moment = iflag_moment;
    opt.density_grid = 4;
    m = std::make_unique<model::crystal>(model::build_crystal(opt));
  }
  return *m;
}

// Other models, built once per set of options that the cases name.
struct model_kind {
  std::string name;
  model::options opt;
};

inline const model::crystal& model_of(const model_kind& k) {
  static std::map<std::string, std::unique_ptr<model::crystal>> built;
  auto& m = built[k.name];
  if (!m) m = std::make_unique<model::crystal>(model::build_crystal(k.opt));
  return *m;
}

// GaAs reduced by its 24 operations: 5 bands on a 3 x 3 x 3 grid, enough
// plane waves (6 Ry) for the interpolation to run.
inline model_kind space_group_kind(int iflag_moment) {
  model::options opt;
  opt.kind = model::crystal_kind::gaas;
  opt.mx = 5;
  opt.mk1 = opt.mk2 = opt.mk3 = 3;
  opt.ecut_ry = 6.0;
  opt.space_group = true;
  opt.iflag_moment = iflag_moment;
  opt.density_grid = 4;
  return {"gaas_space_group_" + std::to_string(iflag_moment), opt};
}

// The small silicon model on another grid.
inline model_kind grid_kind(int mk1, int mk2, int mk3) {
  model::options opt;
  opt.mx = 5;
  opt.mk1 = mk1, opt.mk2 = mk2, opt.mk3 = mk3;
  opt.ecut_ry = 3.0;
  opt.time_reversal = true;
  opt.density_grid = 4;
  return {"grid_" + std::to_string(mk1) + std::to_string(mk2) + std::to_string(mk3), opt};
}

inline const std::string earlier_inverse = "OUT.inv_diel_matrix of an earlier run\n";
inline const std::string earlier_moments = "moment.matrix of an earlier run\n";

// The model's files and the outputs of an earlier run.
inline void model_folder(const fs::path& d, int spins, int iflag_moment, bool planar = false) {
  model::write_ground_state(small_model(spins, iflag_moment, planar), d.string());
  write_file(d / "OUT.inv_diel_matrix", earlier_inverse);
  write_file(d / "moment.matrix", earlier_moments);
}

// The model's files and the outputs of an earlier run.
inline void model_folder(const fs::path& d, const model_kind& k) {
  model::write_ground_state(model_of(k), d.string());
  write_file(d / "OUT.inv_diel_matrix", earlier_inverse);
  write_file(d / "moment.matrix", earlier_moments);
}

// Byte offsets of header integers: record 1 starts after its 4-byte count.
inline std::size_t header_int(int position) { return 4 + 4 * static_cast<std::size_t>(position - 1); }

// Byte offset of lattice value i (1..3) of vector j (1..3), record 3 of a
// wavefunction file: after the header record (8 integers in OUT.GKK, 9 in
// IN.WG) and record 2 (one real), each framed by 8 bytes.
inline std::size_t lattice_value(const std::string& file, int i, int j) {
  const std::size_t header = file.rfind("OUT.GKK", 0) == 0 ? 32 : 36;
  return 8 + header + 16 + 4 + 8 * static_cast<std::size_t>((i - 1) + 3 * (j - 1));
}

// Byte offset of full-grid record p (1-based, in file order) of
// OUT.overlap_uk.2 with mx bands: after the header record (36 bytes) and the
// records of the points before it, each a full-grid record (164 bytes) and
// 27 neighbour (44) and overlap (16 mx^2 + 8) records. Its fields follow the
// record's count: iext, ikpt, isym (12 bytes), SMATRC (72), the translation,
// kext and kref (24 each).
inline std::size_t full_grid_record(int p, int mx) {
  const std::size_t point_bytes = 164 + 27 * (44 + 16 * static_cast<std::size_t>(mx * mx) + 8);
  return 36 + static_cast<std::size_t>(p - 1) * point_bytes;
}
inline constexpr std::size_t isym_field = 4 + 8, translation_field = 4 + 12 + 72, kext_field = 4 + 12 + 72 + 24;

}  // namespace audit
