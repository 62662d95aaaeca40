// Ground-state folders of the silicon model for whole screenmat runs.
#pragma once

#include <memory>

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

inline const std::string earlier_inverse = "OUT.inv_diel_matrix of an earlier run\n";
inline const std::string earlier_moments = "moment.matrix of an earlier run\n";

// The model's files and the outputs of an earlier run.
inline void model_folder(const fs::path& d, int spins, int iflag_moment, bool planar = false) {
  model::write_ground_state(small_model(spins, iflag_moment, planar), d.string());
  write_file(d / "OUT.inv_diel_matrix", earlier_inverse);
  write_file(d / "moment.matrix", earlier_moments);
}

// Byte offsets of header integers: record 1 starts after its 4-byte count.
inline std::size_t header_int(int position) { return 4 + 4 * static_cast<std::size_t>(position - 1); }

}  // namespace audit
