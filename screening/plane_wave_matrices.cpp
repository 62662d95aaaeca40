#include "screening/plane_wave_matrices.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <string>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/lapack.hpp"
#include "screening/wavefunction_files.hpp"

// ---------------------------------------------------------------------------
// Exact tolerance search

namespace {

constexpr double cell_scale = 1024.0;        // cells of 2^-10 per axis
constexpr double cell_limit = 1073741824.0;  // 2^30: no cell index beyond

std::size_t cell_hash(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::uint64_t h = static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ULL ^
                    static_cast<std::uint64_t>(b) * 0xC2B2AE3D27D4EB4FULL ^
                    static_cast<std::uint64_t>(c) * 0x165667B19E3779F9ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h);
}

bool finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

bool has_cell(double x, double y, double z) {
  return std::abs(x) < cell_limit && std::abs(y) < cell_limit && std::abs(z) < cell_limit;
}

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
  if (!finite3(tx, ty, tz) || !has_cell(2 * tx, 2 * ty, 2 * tz)) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    scan(all.data(), all.data() + n);
  } else {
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

// ---------------------------------------------------------------------------
// Pairs, rotation and matrices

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
    pairs.start.push_back(static_cast<long>(pairs.i1.size()));
    const long num = pairs.start[static_cast<std::size_t>(iG)] - pairs.start[static_cast<std::size_t>(iG - 1)];
    if (num == 0) {
      free_write({"zero num: iG_sh,num", iG, 0, ngk, ikpt, Gx, Gy, Gz});
      stop_run();
    }
  }
}

void rotation_targets(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                      const farray<double, 1>& AGZ, const farray<double, 2>& SMATRC0, std::vector<int>& target) {
  const vector_lookup lookup(AGX.data(), AGY.data(), AGZ.data(), numG, rotation_tolerance);
  target.assign(static_cast<std::size_t>(numG) + 1, 0);
  for (int iG = 1; iG <= numG; ++iG) {
    const double G[3] = {AGX(iG), AGY(iG), AGZ(iG)};
    double Gp[3];
    for (int i = 1; i <= 3; ++i) Gp[i - 1] = SMATRC0(1, i) * G[0] + SMATRC0(2, i) * G[1] + SMATRC0(3, i) * G[2];
    const int iG2 = lookup.last_within(Gp[0], Gp[1], Gp[2]);
    if (iG2 == 0) {
      free_write({"aGx,y,z", Gp[0], Gp[1], Gp[2]});
      free_write({"iG_sh not found, something wrong, rotation"});
      stop_run();
    }
    target[static_cast<std::size_t>(iG)] = iG2;
  }
}

namespace {

// Gathered columns of one vector's pairs: A(m, p) = ug(m, i1_p),
// B(n, p) = ug(n, i2_p); then C = B A^H, C(n, m) = sum_p conj(ug(m, i1_p)) ug(n, i2_p).
struct gather_work {
  farray<cplx, 2> A, B, C;
  gather_work(const pw_pairs& pairs, int mx) {
    long maxnum = 1;
    for (std::size_t iG = 1; iG < pairs.start.size(); ++iG)
      maxnum = std::max(maxnum, pairs.start[iG] - pairs.start[iG - 1]);
    A.resize({mx, maxnum});
    B.resize({mx, maxnum});
    C.resize({mx, mx});
  }
};

// Sum over the pairs of vector iG into w.C (transposed, without vol).
void pair_sum(const pw_pairs& pairs, int iG, const farray<cplx, 2>& ug, int mx, gather_work& w) {
  const long p0 = pairs.start[static_cast<std::size_t>(iG - 1)];
  const int num = static_cast<int>(pairs.start[static_cast<std::size_t>(iG)] - p0);
  for (int p = 1; p <= num; ++p) {
    const int i1 = pairs.i1[static_cast<std::size_t>(p0 + p - 1)];
    const int i2 = pairs.i2[static_cast<std::size_t>(p0 + p - 1)];
    std::copy(ug.ptr(1, i1), ug.ptr(1, i1) + mx, w.A.ptr(1, p));
    std::copy(ug.ptr(1, i2), ug.ptr(1, i2) + mx, w.B.ptr(1, p));
  }
  if (num == 0) {
    w.C.fill(0);
    return;
  }
  zgemm('N', 'C', mx, mx, num, 1.0, w.B.data(), mx, w.A.data(), mx, 0.0, w.C.data(), mx);
}

// dest(m, n, iG) = vol * C(n, m): the sum first, then one product with vol.
void store_matrix(const gather_work& w, double vol, int mx, farray<cplx, 3>& dest, int iG) {
  for (int n = 1; n <= mx; ++n)
    for (int m = 1; m <= mx; ++m) dest(m, n, iG) = vol * w.C(n, m);
}

}  // namespace

void pair_matrices(const pw_pairs& pairs, const farray<cplx, 2>& ug, double vol, int mx,
                   const std::vector<int>& target, farray<cplx, 3>& cdot) {
  const int numG = static_cast<int>(target.size()) - 1;
  // The matrix of a vector goes where its rotated vector lies; of several
  // vectors with the same target the last one's stays, so only that one is formed.
  std::vector<int> source(static_cast<std::size_t>(numG) + 1, 0);
  for (int iG = 1; iG <= numG; ++iG) source[static_cast<std::size_t>(target[static_cast<std::size_t>(iG)])] = iG;
  gather_work w(pairs, mx);
  for (int iG2 = 1; iG2 <= numG; ++iG2) {
    const int iG = source[static_cast<std::size_t>(iG2)];
    if (iG == 0) continue;
    pair_sum(pairs, iG, ug, mx, w);
    store_matrix(w, vol, mx, cdot, iG2);
  }
}

namespace {

void check_arguments(int mx, int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                     const farray<double, 1>& AGZ, const farray<cplx, 3>& cdot, const farray<double, 2>& SMATRC0) {
  if (numG < 0 || numG > AGX.extent(0) || numG > AGY.extent(0) || numG > AGZ.extent(0))
    fail("ug_momentG: " + std::to_string(numG) + " local-field vectors, the G list holds " +
         std::to_string(std::min({AGX.extent(0), AGY.extent(0), AGZ.extent(0)})));
  if (cdot.extent(0) != mx || cdot.extent(1) != mx || cdot.extent(2) < numG)
    fail("ug_momentG: the result array is not sized for " + std::to_string(mx) + " bands and " +
         std::to_string(numG) + " vectors");
  if (SMATRC0.extent(0) != 3 || SMATRC0.extent(1) != 3) fail("ug_momentG: the operation matrix is not 3 x 3");
}

}  // namespace

void ug_momentG_core(const plane_wave_list& pw, const farray<cplx, 2>& ug, double vol, int mx, int numG,
                     const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                     farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0) {
  check_arguments(mx, numG, AGX, AGY, AGZ, cdot, SMATRC0);
  if (ug.extent(0) != mx || ug.extent(1) != pw.size())
    fail("ug_momentG: coefficients for " + std::to_string(ug.extent(0)) + " bands on " +
         std::to_string(ug.extent(1)) + " plane waves, expected " + std::to_string(mx) + " on " +
         std::to_string(pw.size()));
  pw_pairs pairs;
  find_pairs(pw, numG, AGX, AGY, AGZ, ikpt, pairs);
  std::vector<int> target;
  rotation_targets(numG, AGX, AGY, AGZ, SMATRC0, target);
  pair_matrices(pairs, ug, vol, mx, target, cdot);
}

// ---------------------------------------------------------------------------
// Files and the per-process store of recently read k-points

namespace {

// A file as the file system knows it: a rewritten or replaced file differs.
struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtime_s = 0, mtime_ns = 0;
  bool operator==(const file_id&) const = default;
};

bool identify(const std::string& path, file_id& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
  return true;
}

struct kept_kpoint {
  std::string path;
  file_id id;
  int ikpt = 0;
  wavefunction_header hdr;
  std::vector<int> npw;  // npw_block(1..nblock, ikpt)
  plane_wave_list pw;    // vector files
  farray<cplx, 2> ug;    // coefficient files: (mx, ngk)
  double vol = 0;        // coefficient files
  // Coefficient files: the per-G matrices of the k-point, once formed, for the
  // G list gl (AGX, then AGY, then AGZ) and the vector file vec_id. A full-grid
  // point differs from the others of its irreducible point only by the
  // operation, which only re-indexes them.
  bool has_M = false;
  std::vector<double> gl;
  file_id vec_id;
  farray<cplx, 3> M;  // (mx, mx, numG)
  std::size_t bytes() const {
    return 24 * pw.gkx.size() + sizeof(cplx) * (ug.size() + M.size()) + sizeof(double) * gl.size();
  }
};

// Most recently used first. Eight corners of a cell name at most eight
// irreducible points and neighbouring cells share half of them.
constexpr std::size_t keep_count = 16;
constexpr std::size_t keep_bytes = std::size_t(512) << 20;
std::list<kept_kpoint> kept;

// Drops the least recently used entries beyond the count or the bytes; the
// entry in use (the first) stays.
void trim_kept() {
  std::size_t total = 0;
  for (const auto& e : kept) total += e.bytes();
  while (kept.size() > 1 && (kept.size() > keep_count || total > keep_bytes)) {
    total -= kept.back().bytes();
    kept.pop_back();
  }
}

const kept_kpoint* find_kept(const std::string& path, int ikpt) {
  file_id id;
  if (!identify(path, id)) return nullptr;
  for (const auto& e : kept)
    if (e.path == path && e.id == id && e.ikpt == ikpt) return &e;
  return nullptr;
}

std::vector<double> g_list(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                           const farray<double, 1>& AGZ) {
  std::vector<double> g;
  g.reserve(3 * static_cast<std::size_t>(numG));
  for (const auto* a : {&AGX, &AGY, &AGZ}) g.insert(g.end(), a->data(), a->data() + numG);
  return g;
}

// Header, block counts and the records of k-point ikpt, read or taken from
// the store. ikpt outside 1..nkpt is refused before any record is read.
kept_kpoint& kpoint_records(const std::string& path, wavefunction_file::kind kind, int ikpt) {
  file_id id;
  if (!identify(path, id)) fail("cannot read " + quoted(path));
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->path == path && it->id == id && it->ikpt == ikpt) {
      kept.splice(kept.begin(), kept, it);
      return kept.front();
    }
  // the header decides whether ikpt exists; a kept entry of another
  // k-point of the same file carries it
  wavefunction_file f(path, kind);
  kept_kpoint k;
  k.path = path;
  k.id = id;
  k.ikpt = ikpt;
  k.hdr = f.header();
  if (ikpt < 1 || ikpt > k.hdr.nkpt)
    fail("ug_momentG: k-point " + std::to_string(ikpt) + " outside 1.." + std::to_string(k.hdr.nkpt) + " of " +
         quoted(path));
  for (int b = 1; b <= k.hdr.nblock; ++b) k.npw.push_back(f.npw_block()(b, ikpt));
  if (kind == wavefunction_file::kind::vectors) {
    f.read_vectors(ikpt, k.pw.gkx, k.pw.gky, k.pw.gkz);
  } else {
    f.read_coefficients(ikpt, k.ug);
    k.vol = f.vol();
  }
  kept.push_front(std::move(k));
  trim_kept();
  return kept.front();
}

}  // namespace

void ug_momentG_forget_files() { kept.clear(); }

void ug_momentG(int& nkpt, int& islda, int& hdr_reserved, int& mx, [[maybe_unused]] int inode, int numG,
                const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0, int iislda) {
  check_arguments(mx, numG, AGX, AGY, AGZ, cdot, SMATRC0);

  const std::string gkk = "OUT.GKK";
  if (!file_exists(gkk)) {
    write_text_line("OUT.GKK NOT EXISTS!");
    stop_run();
  }
  // Copies: the store may drop an entry when the next one is read.
  const kept_kpoint vec = kpoint_records(gkk, wavefunction_file::kind::vectors, ikpt);
  nkpt = vec.hdr.nkpt;
  hdr_reserved = vec.hdr.hdr_reserved;
  islda = vec.hdr.islda;

  // Matrices formed before for the same files, k-point and G list need no
  // pairs: those pairs were all found then.
  const std::string wg = iislda == 1 ? "IN.WG" : "IN.WG_2";
  std::vector<double> gl = g_list(numG, AGX, AGY, AGZ);
  const kept_kpoint* before = find_kept(wg, ikpt);
  const bool reuse = before && before->has_M && before->vec_id == vec.id && before->gl == gl &&
                     before->M.extent(0) == mx;

  pw_pairs pairs;
  if (!reuse) find_pairs(vec.pw, numG, AGX, AGY, AGZ, ikpt, pairs);

  if (!file_exists(wg)) {
    free_write({"IN.WG NOT EXISTS!"});
    stop_run();
  }
  kept_kpoint& coef = kpoint_records(wg, wavefunction_file::kind::coefficients, ikpt);
  nkpt = coef.hdr.nkpt;
  hdr_reserved = coef.hdr.hdr_reserved;
  islda = coef.hdr.islda;
  if (coef.hdr.mx != mx)
    fail("ug_momentG: " + quoted(wg) + " holds " + std::to_string(coef.hdr.mx) + " bands per k-point, the run " +
         std::to_string(mx));
  if (coef.npw != vec.npw) {
    std::string blocks;
    for (std::size_t b = 0; b < std::max(coef.npw.size(), vec.npw.size()); ++b) {
      const auto at = [b](const std::vector<int>& v) { return b < v.size() ? std::to_string(v[b]) : "-"; };
      if (b >= coef.npw.size() || b >= vec.npw.size() || coef.npw[b] != vec.npw[b]) {
        blocks = "block " + std::to_string(b + 1) + " holds " + at(vec.npw) + " and " + at(coef.npw);
        break;
      }
    }
    fail("ug_momentG: " + quoted(gkk) + " and " + quoted(wg) + " describe different plane waves at k-point " +
         std::to_string(ikpt) + " (" + std::to_string(vec.npw.size()) + " and " + std::to_string(coef.npw.size()) +
         " blocks; " + blocks + ")");
  }
  mx = coef.hdr.mx;

  std::vector<int> target;
  rotation_targets(numG, AGX, AGY, AGZ, SMATRC0, target);

  if (!reuse) {
    // Matrices too large to keep besides the result are formed straight into it.
    const double M_bytes = double(sizeof(cplx)) * mx * mx * numG;
    if (M_bytes > double(keep_bytes / 4)) {
      coef.has_M = false;
      coef.M = farray<cplx, 3>();
      pair_matrices(pairs, coef.ug, coef.vol, mx, target, cdot);
      return;
    }
    coef.M.resize({mx, mx, numG});
    gather_work w(pairs, mx);
    for (int iG = 1; iG <= numG; ++iG) {
      pair_sum(pairs, iG, coef.ug, mx, w);
      store_matrix(w, coef.vol, mx, coef.M, iG);
    }
    coef.gl = std::move(gl);
    coef.vec_id = vec.id;
    coef.has_M = true;
  }
  // In increasing order: of several vectors with one target the last stays.
  for (int iG = 1; iG <= numG; ++iG)
    std::copy(coef.M.ptr(1, 1, iG), coef.M.ptr(1, 1, iG) + static_cast<std::size_t>(mx) * mx,
              cdot.ptr(1, 1, target[static_cast<std::size_t>(iG)]));
  if (!reuse) trim_kept();
}

void translation_phase(const farray<double, 2>& G, const double* t, int numG, farray<cplx, 3>& cdot) {
  if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) return;
  const std::size_t mm = static_cast<std::size_t>(cdot.extent(0)) * static_cast<std::size_t>(cdot.extent(1));
  for (int iG = 1; iG <= numG; ++iG) {
    const double angle = (G(1, iG) * t[0] + G(2, iG) * t[1]) + G(3, iG) * t[2];
    const cplx phase = std::polar(1.0, -angle);
    cplx* slice = cdot.ptr(1, 1, iG);
    for (std::size_t k = 0; k < mm; ++k) slice[k] *= phase;
  }
}
