#include "grid_to_xsf/grid_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/text_field.hpp"
#include "grid_to_xsf/cell_volume.hpp"
#include "grid_to_xsf/finite_values.hpp"

namespace {
constexpr std::size_t filename_width = 40;
constexpr std::int64_t real_bytes = 8;
constexpr std::int64_t frame_bytes = 8;  // leading and trailing byte counts of a record
constexpr std::size_t check_piece = 32768;  // values (256 KB)
}  // namespace

std::string grid_file_argument(int argc, const char* const* argv) {
  std::string name = argc > 1 && argv[1] ? argv[1] : "";
  if (name.size() < filename_width) name.resize(filename_width, ' ');
  return name;
}

record_reader open_grid_file(const std::string& FILENAME) {
  const std::string path = trim_right(FILENAME);
  if (path.empty()) fail("no grid file: its name, the first command-line argument, is blank");
  return record_reader(path);
}

grid_header read_grid_header(record_reader& file) {
  grid_header h;
  const std::int64_t nbytes = file.begin();
  if (nbytes >= 5 * 4) {
    file.get(h.ngrid1), file.get(h.ngrid2), file.get(h.ngrid3), file.get(h.nnode), file.get(h.nstates);
  } else if (nbytes >= 4 * 4) {
    file.get(h.ngrid1), file.get(h.ngrid2), file.get(h.ngrid3), file.get(h.nnode);
    h.nstates = 1;
  } else {
    file.fail_here("the header holds ", nbytes, " bytes, fewer than the four integers ngrid1, ngrid2, ngrid3, nnode");
  }
  file.end();

  const std::string sizes = failure_text(h.ngrid1, " x ", h.ngrid2, " x ", h.ngrid3);
  if (h.ngrid1 < 1 || h.ngrid2 < 1 || h.ngrid3 < 1)
    file.fail_here("grid size ", sizes, ": every size must be at least 1");
  if (h.nnode < 1) file.fail_here("nnode = ", h.nnode, ": a state needs at least 1 record");
  // The point count is a 4-byte integer in the file's producer and here.
  // Three sizes below 2^31 can overflow even 8 bytes: count in floating point
  // (exact up to 2^53) and form the exact count only once it is known to fit.
  const double npoint_real = static_cast<double>(h.ngrid1) * h.ngrid2 * h.ngrid3;
  if (npoint_real > std::numeric_limits<std::int32_t>::max()) {
    char count[32];
    std::snprintf(count, sizeof count, "%.0f", npoint_real);
    file.fail_here("grid ", sizes, " has ", count, " points, more than 2147483647");
  }
  const std::int64_t npoint = std::int64_t{h.ngrid1} * h.ngrid2 * h.ngrid3;
  if (npoint % h.nnode != 0)
    file.fail_here("the ", npoint, " points of the grid ", sizes, " are not a multiple of nnode = ", h.nnode);
  h.nr = static_cast<long>(npoint / h.nnode);

  // vector 1 (x, y, z), vector 2, vector 3: the column-major order of AL
  file.read(std::span<double>(h.AL.data(), h.AL.size()));
  for (int j = 1; j <= 3; ++j)
    for (int c = 1; c <= 3; ++c)
      if (!std::isfinite(h.AL(c, j)))
        file.fail_here("lattice vector ", j, ", component ", c, " is ", non_finite_text(h.AL(c, j)),
                       ", not a finite number");
  return h;
}

void check_state_count(const grid_header& h, const std::string& grid_name) {
  if (h.nstates < 1)
    fail(quoted(grid_name), ", record 1: the state count is ", h.nstates, ": the file must hold at least 1 state");
}

void check_grid_cell(const grid_header& h, const std::string& grid_name) {
  const cell_measure cell = measure_cell(h.AL);
  if (cell.flat)
    fail(quoted(grid_name), ", record 2: the lattice vectors span no volume (",
         cell_text(cell, "", " in the file's length unit"), "): they must be three independent vectors");
}

int choose_state(const grid_header& h, text_input& answers, const std::string& grid_name) {
  if (h.nstates == 1) return 1;
  free_write({"there are ", h.nstates, " states"});
  free_write({"input the state index to be plotted"});
  int istate = 0;  // an answer of a null value leaves it 0, refused below
  answers.read(istate);
  if (istate < 1 || (h.nstates > 0 && istate > h.nstates)) {
    const std::string range = h.nstates > 0 ? failure_text("1 to ", h.nstates) : "1 or more";
    fail(quoted(grid_name), " holds ", h.nstates, " states: the state index ", istate, " is not ", range);
  }
  return istate;
}

void read_grid_state(record_reader& file, const grid_header& h, int istate, grid_values& VR) {
  // Every record is at least nr values long, so the file must hold this many
  // bytes; checked before the grid is allocated.
  const std::int64_t record_min = h.nr * real_bytes + frame_bytes;
  const std::int64_t state_min = std::int64_t{h.nnode} * record_min;
  const std::uint64_t left = file.bytes_left();
  if (static_cast<std::uint64_t>(istate) > left / static_cast<std::uint64_t>(state_min))
    fail(quoted(file.name()), ": state ", istate, " needs at least ", istate, " x ", h.nnode, " records of ", h.nr,
         " values after the lattice record, but only ", left, " bytes follow it");

  VR.resize(h.ngrid1, h.ngrid2, h.ngrid3);
  for (int s = 1; s <= istate; ++s) {
    for (long k = 1; k <= h.nnode; ++k) {
      const std::int64_t nbytes = file.begin();
      if (nbytes < h.nr * real_bytes)
        file.fail_here("record ", k, " of state ", s, " holds ", nbytes / real_bytes, " values, fewer than nr = ",
                       h.nr);
      if (s == istate) {
        // Read in pieces that are still in the cache when they are checked.
        const std::span<double> values = VR.record(k, h.nr);
        for (std::size_t at = 0; at < values.size(); at += check_piece) {
          const std::span<double> piece = values.subspan(at, std::min(check_piece, values.size() - at));
          file.get(piece);
          const std::size_t m = first_non_finite(piece);
          if (m == piece.size()) continue;
          // point g in file order: the third index fastest
          const long g = (k - 1) * h.nr + static_cast<long>(at + m);
          const long n23 = long{h.ngrid2} * h.ngrid3;
          file.fail_here("grid value (", g / n23 + 1, ",", g % n23 / h.ngrid3 + 1, ",", g % h.ngrid3 + 1,
                         ") of state ", s, " is ", non_finite_text(piece[m]), ", not a finite number");
        }
      }
      file.end();
    }
  }
}
