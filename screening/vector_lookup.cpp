/*
 * Bins points into hashed cubic cells so that a tolerance search looks at a few cells instead of
 * the whole list, and puts that search to two uses. find_pairs builds a lookup over one k-point's
 * plane waves and stops the run when a local-field vector has no pair at all. local_field_list
 * keeps one lookup for its lifetime and throws at the first turned vector without a match. A
 * lookup is filled in its constructor and only read afterwards; positions are 0-based inside it
 * and 1-based in results.
 */
#include "screening/vector_lookup.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"

namespace {

constexpr double cell_scale = 1024.0;        // cells of 2^-10 per axis
// Coordinates below this give indices of at most 2^40 in magnitude, so the cast in cell_index
// cannot overflow.
constexpr double cell_limit = 1073741824.0;  // 2^30: no cell index beyond

std::size_t cell_hash(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::uint64_t h = static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ULL ^
                    static_cast<std::uint64_t>(b) * 0xC2B2AE3D27D4EB4FULL ^
                    static_cast<std::uint64_t>(c) * 0x165667B19E3779F9ULL;
  // The table uses only the low bits of the hash, and the low bits of a product depend only on the
  // low bits of its factors; the shift brings the high bits in.
  h ^= h >> 29;
  return static_cast<std::size_t>(h);
}

bool finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

bool has_cell(double x, double y, double z) {
  return std::abs(x) < cell_limit && std::abs(y) < cell_limit && std::abs(z) < cell_limit;
}

// Floor keeps the cells equally wide across zero: -0.0005 scales to -0.512 and lands in cell -1,
// where truncation would give 0.
std::int64_t cell_index(double v) { return static_cast<std::int64_t>(std::floor(v * cell_scale)); }

}  // namespace

vector_lookup::vector_lookup(const double* x, const double* y, const double* z, int n, double tol)
    : x_(x, x + n), y_(y, y + n), z_(z, z + n), tol_(tol) {
  struct keyed {
    std::int64_t k[3];
    int i;
  };
  std::vector<keyed> pts;
  pts.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A point with a non-finite coordinate is within no distance of anything.
    if (!finite3(x_[i], y_[i], z_[i])) continue;
    if (has_cell(x_[i], y_[i], z_[i])) pts.push_back({{cell_index(x_[i]), cell_index(y_[i]), cell_index(z_[i])}, i});
    else far_.push_back(i);
  }
  // Sorting by cell makes each cell one contiguous run; the tie-break on i keeps positions
  // ascending inside it, which the early exit of scan in find relies on.
  std::sort(pts.begin(), pts.end(), [](const keyed& a, const keyed& b) {
    if (a.k[0] != b.k[0]) return a.k[0] < b.k[0];
    if (a.k[1] != b.k[1]) return a.k[1] < b.k[1];
    if (a.k[2] != b.k[2]) return a.k[2] < b.k[2];
    return a.i < b.i;
  });
  members_.reserve(pts.size());
  for (std::size_t p = 0; p < pts.size(); ++p) {
    const bool same = !cells_.empty() && pts[p].k[0] == cells_.back().k[0] && pts[p].k[1] == cells_.back().k[1] &&
                      pts[p].k[2] == cells_.back().k[2];
    if (!same) cells_.push_back({{pts[p].k[0], pts[p].k[1], pts[p].k[2]}, static_cast<int>(p), static_cast<int>(p)});
    members_.push_back(pts[p].i);
    cells_.back().end = static_cast<int>(p) + 1;
  }
  // A power of two, so that size - 1 works as a mask, and at least twice the number of cells: 5
  // cells give 16 slots. The empty slots that remain end every probe in find_cell.
  std::size_t size = 8;
  while (size < 2 * cells_.size()) size *= 2;
  table_.assign(size, -1);
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    std::size_t h = cell_hash(cells_[c].k[0], cells_[c].k[1], cells_[c].k[2]) & (size - 1);
    while (table_[h] >= 0) h = (h + 1) & (size - 1);
    table_[h] = static_cast<int>(c);
  }
}

const vector_lookup::cell* vector_lookup::find_cell(std::int64_t a, std::int64_t b, std::int64_t c) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t h = cell_hash(a, b, c) & mask;; h = (h + 1) & mask) {
    const int id = table_[h];
    if (id < 0) return nullptr;
    const cell& cl = cells_[static_cast<std::size_t>(id)];
    if (cl.k[0] == a && cl.k[1] == b && cl.k[2] == c) return &cl;
  }
}

bool vector_lookup::within(int i, double tx, double ty, double tz) const {
  return std::abs(x_[i] - tx) + std::abs(y_[i] - ty) + std::abs(z_[i] - tz) < tol_;
}

int vector_lookup::find(double tx, double ty, double tz, bool first) const {
  const int n = static_cast<int>(x_.size());
  // Both start values lose against any real position. Cells are not visited in position order, so
  // the best is kept across all of them.
  int best = first ? INT_MAX : -1;
  auto take = [&](int i) { best = first ? std::min(best, i) : std::max(best, i); };
  auto scan = [&](const int* begin, const int* end) {
    if (first) {
      for (const int* p = begin; p != end; ++p)
        if (within(*p, tx, ty, tz)) return take(*p);
    } else {
      for (const int* p = end; p != begin; --p)
        if (within(p[-1], tx, ty, tz)) return take(p[-1]);
    }
  };
  // A point within tol of t lies inside t +- tol exactly, so inside the box
  // t +- 2 tol as rounded, as long as the rounding of t +- 2 tol (half an ulp
  // of t) stays below tol: true up to |t| = 2^29 for any tolerance above
  // 1e-7. Targets beyond are checked against every point.
  const double margin = 2 * tol_;
  // Doubling the target tests |t| < 2^29, the bound given above, and leaves room for the margin
  // below the cell limit.
  if (!finite3(tx, ty, tz) || !has_cell(2 * tx, 2 * ty, 2 * tz)) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    scan(all.data(), all.data() + n);
  } else {
    // With tol 1e-4 the box is 4e-4 wide against a cell of about 9.8e-4, so it touches at most two
    // cells per axis, eight in all.
    const std::int64_t lo[3] = {cell_index(tx - margin), cell_index(ty - margin), cell_index(tz - margin)};
    const std::int64_t hi[3] = {cell_index(tx + margin), cell_index(ty + margin), cell_index(tz + margin)};
    for (std::int64_t a = lo[0]; a <= hi[0]; ++a)
      for (std::int64_t b = lo[1]; b <= hi[1]; ++b)
        for (std::int64_t c = lo[2]; c <= hi[2]; ++c)
          if (const cell* cl = find_cell(a, b, c)) scan(members_.data() + cl->begin, members_.data() + cl->end);
    scan(far_.data(), far_.data() + far_.size());
  }
  if (first) return best == INT_MAX ? 0 : best + 1;
  return best + 1;
}

void find_pairs(const plane_wave_list& pw, int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                const farray<double, 1>& AGZ, int ikpt, pw_pairs& pairs) {
  const int ngk = pw.size();
  const vector_lookup lookup(pw.gkx.data(), pw.gky.data(), pw.gkz.data(), ngk, pair_tolerance);
  pairs.start.assign(1, 0);
  pairs.i1.clear();
  pairs.i2.clear();
  for (int iG = 1; iG <= numG; ++iG) {
    const double Gx = AGX(iG), Gy = AGY(iG), Gz = AGZ(iG);
    for (int i1 = 1; i1 <= ngk; ++i1) {
      const std::size_t p = static_cast<std::size_t>(i1 - 1);
      const int i2 = lookup.first_within(pw.gkx[p] + Gx, pw.gky[p] + Gy, pw.gkz[p] + Gz);
      if (i2 > 0) {
        pairs.i1.push_back(i1);
        pairs.i2.push_back(i2);
      }
    }
    // Closes the range of iG: starts of 0, 3, 5 give vector 2 the entries 3 and 4.
    pairs.start.push_back(static_cast<long>(pairs.i1.size()));
    const long num = pairs.start[static_cast<std::size_t>(iG)] - pairs.start[static_cast<std::size_t>(iG - 1)];
    if (num == 0) {
      free_write({"zero num: iG_sh,num", iG, 0, ngk, ikpt, Gx, Gy, Gz});
      stop_run();
    }
  }
}

namespace {

farray<double, 1> leading(const farray<double, 1>& a, int n) {
  farray<double, 1> r({n});
  std::copy(a.data(), a.data() + n, r.data());
  return r;
}

}  // namespace

// lookup_ is built from the stored arrays, so it must stay declared after them; it copies the
// coordinates.
local_field_list::local_field_list(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                                   const farray<double, 1>& AGZ)
    : numG_(numG),
      AGX_(leading(AGX, numG).named("AGX")),
      AGY_(leading(AGY, numG).named("AGY")),
      AGZ_(leading(AGZ, numG).named("AGZ")),
      lookup_(AGX_.data(), AGY_.data(), AGZ_.data(), numG, rotation_tolerance) {}

farray<int, 1> local_field_list::rotation_targets(const farray<double, 2>& SMATRC0) const {
  farray<int, 1> target({numG_});
  target.named("target");
  for (int iG = 1; iG <= numG_; ++iG) {
    const double G[3] = {AGX_(iG), AGY_(iG), AGZ_(iG)};
    double Gp[3];
    // The row index of SMATRC0 is summed, which applies the transpose.
    for (int i = 1; i <= 3; ++i) Gp[i - 1] = SMATRC0(1, i) * G[0] + SMATRC0(2, i) * G[1] + SMATRC0(3, i) * G[2];
    const int iG2 = lookup_.last_within(Gp[0], Gp[1], Gp[2]);
    if (iG2 == 0) {
      free_write({"aGx,y,z", Gp[0], Gp[1], Gp[2]});
      free_write({"iG_sh not found, something wrong, rotation"});
      std::fflush(stdout);
      throw rotation_not_found(iG, Gp);
    }
    target(iG) = iG2;
  }
  return target;
}
