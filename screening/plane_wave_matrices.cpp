#include "screening/plane_wave_matrices.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/lapack.hpp"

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
    const auto a = ug.slice(pairs.i1[static_cast<std::size_t>(p0 + p - 1)]);
    const auto b = ug.slice(pairs.i2[static_cast<std::size_t>(p0 + p - 1)]);
    std::copy(a.begin(), a.end(), w.A.ptr(1, p));
    std::copy(b.begin(), b.end(), w.B.ptr(1, p));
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
                   const farray<int, 1>& target, farray<cplx, 3>& cdot) {
  const int numG = static_cast<int>(target.extent(0));
  // The matrix of a vector goes where its rotated vector lies; of several
  // vectors with the same target the last one's stays, so only that one is formed.
  farray<int, 1> source({numG});
  source.named("source");
  for (int iG = 1; iG <= numG; ++iG) source(target(iG)) = iG;
  gather_work w(pairs, mx);
  for (int iG2 = 1; iG2 <= numG; ++iG2) {
    const int iG = source(iG2);
    if (iG == 0) continue;
    pair_sum(pairs, iG, ug, mx, w);
    store_matrix(w, vol, mx, cdot, iG2);
  }
}

namespace {

void check_arguments(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                     const farray<double, 1>& AGZ) {
  if (numG < 0 || numG > AGX.extent(0) || numG > AGY.extent(0) || numG > AGZ.extent(0))
    fail("ug_momentG: ", numG, " local-field vectors, the G list holds ",
         std::min({AGX.extent(0), AGY.extent(0), AGZ.extent(0)}));
}

void check_result(int mx, int numG, const farray<cplx, 3>& cdot, const farray<double, 2>& SMATRC0) {
  if (cdot.extent(0) != mx || cdot.extent(1) != mx || cdot.extent(2) < numG)
    fail("ug_momentG: the result array is not sized for ", mx, " bands and ", numG, " vectors");
  if (SMATRC0.extent(0) != 3 || SMATRC0.extent(1) != 3) fail("ug_momentG: the operation matrix is not 3 x 3");
}

}  // namespace

void ug_momentG_core(const plane_wave_list& pw, const farray<cplx, 2>& ug, double vol, int mx, int numG,
                     const farray<double, 1>& AGX, const farray<double, 1>& AGY, const farray<double, 1>& AGZ,
                     farray<cplx, 3>& cdot, int ikpt, const farray<double, 2>& SMATRC0) {
  check_arguments(numG, AGX, AGY, AGZ);
  check_result(mx, numG, cdot, SMATRC0);
  if (ug.extent(0) != mx || ug.extent(1) != pw.size())
    fail("ug_momentG: coefficients for ", ug.extent(0), " bands on ", ug.extent(1), " plane waves, expected ", mx,
         " on ", pw.size());
  pw_pairs pairs;
  find_pairs(pw, numG, AGX, AGY, AGZ, ikpt, pairs);
  const local_field_list G(numG, AGX, AGY, AGZ);
  pair_matrices(pairs, ug, vol, mx, G.rotation_targets(SMATRC0), cdot);
}

// ---------------------------------------------------------------------------
// The source of a run's spin

namespace {

// Eight corners of a cell name at most eight irreducible points and
// neighbouring cells share half of them.
constexpr std::size_t keep_count = 16;
constexpr std::size_t keep_bytes = std::size_t(512) << 20;

local_field_list checked_list(int numG, const farray<double, 1>& AGX, const farray<double, 1>& AGY,
                              const farray<double, 1>& AGZ) {
  check_arguments(numG, AGX, AGY, AGZ);
  return local_field_list(numG, AGX, AGY, AGZ);
}

}  // namespace

std::size_t plane_wave_source::kept_kpoint::bytes() const {
  return sizeof(int) * (pairs.i1.size() + pairs.i2.size()) + sizeof(long) * pairs.start.size() +
         sizeof(cplx) * (ug.size() + (M ? M->size() : 0));
}

plane_wave_source::plane_wave_source(int ispin, int mx, int numG, const farray<double, 1>& AGX,
                                     const farray<double, 1>& AGY, const farray<double, 1>& AGZ)
    : mx_(mx), ispin_(ispin), wg_(ispin == 1 ? "IN.WG" : "IN.WG_2"), G_(checked_list(numG, AGX, AGY, AGZ)) {}

wavefunction_file& plane_wave_source::open_vectors() {
  if (!vectors_) {
    if (!file_exists("OUT.GKK")) {
      write_text_line("OUT.GKK NOT EXISTS!");
      stop_run();
    }
    vectors_.emplace("OUT.GKK", wavefunction_file::kind::vectors);
  }
  return *vectors_;
}

wavefunction_file& plane_wave_source::open_coefficients() {
  if (!coefficients_) {
    if (!file_exists(wg_)) coefficient_file_missing(wg_, ispin_, "the plane-wave matrices of the local fields");
    wavefunction_file f(wg_, wavefunction_file::kind::coefficients);
    if (f.header().mx != mx_)
      fail("ug_momentG: ", quoted(wg_), " holds ", f.header().mx, " bands per k-point, the run ", mx_);
    vol_ = f.vol();
    coefficients_.emplace(std::move(f));
  }
  return *coefficients_;
}

namespace {

void require_kpoint(const wavefunction_file& f, int ikpt) {
  if (ikpt < 1 || ikpt > f.header().nkpt)
    fail("ug_momentG: k-point ", ikpt, " outside 1..", f.header().nkpt, " of ", quoted(f.name()));
}

// The block tables of both files give the k-point the same plane waves.
void require_same_blocks(const wavefunction_file& vec, const wavefunction_file& coef, int ikpt) {
  const long nv = vec.npw_block().extent(0), nc = coef.npw_block().extent(0);
  auto at = [ikpt](const wavefunction_file& f, long b) {
    return b <= f.npw_block().extent(0) ? std::to_string(f.npw_block()(b, ikpt)) : std::string("-");
  };
  for (long b = 1; b <= std::max(nv, nc); ++b)
    if (b > nv || b > nc || vec.npw_block()(b, ikpt) != coef.npw_block()(b, ikpt))
      fail("ug_momentG: ", quoted(vec.name()), " and ", quoted(coef.name()),
           " describe different plane waves at k-point ", ikpt, " (", nv, " and ", nc, " blocks; block ", b,
           " holds ", at(vec, b), " and ", at(coef, b), ")");
}

}  // namespace

// Drops the least recently used entries beyond the count or the bytes; the
// entry in use (the first) stays.
void plane_wave_source::trim_kept() {
  std::size_t total = 0;
  for (const auto& e : kept_) total += e.bytes();
  while (kept_.size() > 1 && (kept_.size() > keep_count || total > keep_bytes)) {
    total -= kept_.back().bytes();
    kept_.pop_back();
  }
}

// The kept entry of k-point ikpt, read when there is none: the plane waves
// and their pairs, then the coefficients; small enough matrices are formed at
// once and then only they are kept.
plane_wave_source::kept_kpoint& plane_wave_source::kpoint(int ikpt) {
  wavefunction_file& vec = open_vectors();
  require_kpoint(vec, ikpt);
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (it->ikpt == ikpt) {
      kept_.splice(kept_.begin(), kept_, it);
      return kept_.front();
    }
  kept_kpoint k;
  k.ikpt = ikpt;
  plane_wave_list pw;
  vec.read_vectors(ikpt, pw.gkx, pw.gky, pw.gkz);
  const int numG = G_.numG();
  find_pairs(pw, numG, G_.AGX(), G_.AGY(), G_.AGZ(), ikpt, k.pairs);

  wavefunction_file& coef = open_coefficients();
  require_kpoint(coef, ikpt);
  require_same_blocks(vec, coef, ikpt);
  coef.read_coefficients(ikpt, k.ug);

  // Matrices too large to keep besides the result are formed on every call.
  const double M_bytes = double(sizeof(cplx)) * mx_ * mx_ * numG;
  if (!(M_bytes > double(keep_bytes / 4))) {
    farray<cplx, 3> M({mx_, mx_, numG});
    gather_work w(k.pairs, mx_);
    for (int iG = 1; iG <= numG; ++iG) {
      pair_sum(k.pairs, iG, k.ug, mx_, w);
      store_matrix(w, vol_, mx_, M, iG);
    }
    k.M = std::move(M);
    k.pairs = pw_pairs();
    k.ug = farray<cplx, 2>();
  }
  kept_.push_front(std::move(k));
  trim_kept();
  return kept_.front();
}

void plane_wave_source::ug_momentG(int ikpt, const farray<double, 2>& SMATRC0, farray<cplx, 3>& cdot,
                                   const std::array<double, 3>& t) {
  const int numG = G_.numG();
  check_result(mx_, numG, cdot, SMATRC0);
  const kept_kpoint& k = kpoint(ikpt);
  const farray<int, 1> target = G_.rotation_targets(SMATRC0);
  if (k.M) {
    // In increasing order: of several vectors with one target the last stays.
    for (int iG = 1; iG <= numG; ++iG) {
      const auto from = k.M->slice(iG);
      std::copy(from.begin(), from.end(), cdot.ptr(1, 1, target(iG)));
    }
  } else {
    pair_matrices(k.pairs, k.ug, vol_, mx_, target, cdot);
  }

  if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) return;
  for (int iG = 1; iG <= numG; ++iG) {
    const double angle = (G_.AGX()(iG) * t[0] + G_.AGY()(iG) * t[1]) + G_.AGZ()(iG) * t[2];
    const cplx phase = std::polar(1.0, -angle);
    for (cplx& v : cdot.slice(iG)) v *= phase;
  }
}
