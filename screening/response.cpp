/*
 * Computes the head, wings and body of a density response by summing over pairs of occupied and
 * empty bands, at sub-points interpolated between the points of a k-grid. It works in two passes.
 * The first finds the counting pairs at each sub-point, adds their head terms directly, and files
 * their body and wing weights under the eight surrounding grid points. The weight tables are then
 * summed over the processes, because those corners may be items of other processes. The second
 * pass builds the plane-wave matrices once per weighted grid point and applies the collected
 * weights, so it must not start before that exchange.
 */
#include "screening/response.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/consistency.hpp"
#include "screening/dielectric_output.hpp"
#include "screening/driver.hpp"
#include "screening/band_interpolation.hpp"
#include "screening/lapack.hpp"
#include "screening/plane_wave_matrices.hpp"
#include "screening/wavefunction_files.hpp"

namespace {

// 1/sqrt(3) of the wing: the three Cartesian components of the corner's
// momentum matrices enter as their plain sum.
constexpr double sqrt3 = 1.7320508075688772;

// Periodic grid index (1-based) of the position base + j (base 0-based).
int wrap(int base, int j, int mk) { return (base + j + mk) % mk + 1; }

// Sub-points of all items: n_sub1 * num_ext_kpt * n_sub2 * n_sub3, in that
// order of factors.
std::int64_t sub_point_count(const response_input& in) {
  // The first factor is widened to 64 bits, so the whole product is formed in 64 bits and the
  // range check in check_response_input sees the true count.
  return std::int64_t{in.par.n_sub1} * in.bd.num_ext_kpt * in.par.n_sub2 * in.par.n_sub3;
}

}  // namespace

// add_point_contribution adds into both arrays (beta = 1) and nothing later in the loop clears
// them, so a new calculation has to start here.
void response_sums::reset(int numG) {
  chi_head = chi_head_dir1 = chi_head_dir2 = chi_head_dir3 = 0.0;
  CHI01Z.resize({numG});
  CHI11Z.resize({numG, numG});
  CHI01Z.named("CHI01Z");
  CHI11Z.named("CHI11Z");
}

// Every process holds the tables for all grid points, not just for its own items, because a
// sub-point also deposits weights on neighbouring points. Row 1 of head is the average over
// directions, rows 2 to 4 are the three polarisation directions.
void corner_weight_tables::reset(int mx, int num_ext_kpt, int islda) {
  Wbody.resize({mx, mx, num_ext_kpt, islda});
  Wwing.resize({mx, mx, num_ext_kpt, islda});
  head.resize({4, num_ext_kpt, islda});
  transitions = 0;
  Wbody.named("Wbody");
  Wwing.named("Wwing");
  head.named("head");
}

void check_response_input(const response_input& in) {
  const band_data& bd = in.bd;
  if (bd.mk3 == 1 && (bd.mk1 == 1 || bd.mk2 == 1))
    fail("OUT.overlap_uk.2: the k-grid ", grid_text(bd),
         " has a single point along axis 3 and along axis 1 or 2; the band interpolation needs at least two "
         "points along two axes");
  if (bd.mk1 < 1 || bd.mk2 < 1 || bd.mk3 < 1 || bd.num_ext_kpt != bd.mk1 * bd.mk2 * bd.mk3)
    fail("OUT.overlap_uk.2: ", bd.num_ext_kpt, " full-grid points do not fill the k-grid ", grid_text(bd));

  const std::int64_t nw = sub_point_count(in);
  // corner_weights narrows this count to 32 bits before dividing by it, so a larger one would
  // spoil every weight. For example, 100 x 100 x 100 sub-points on 4096 grid points make 4.096e9
  // and are refused.
  if (nw > std::numeric_limits<std::int32_t>::max() || nw < std::numeric_limits<std::int32_t>::min())
    fail("RPA.input: the sub-point count n_sub1*n_sub2*n_sub3 = ",
         std::int64_t{in.par.n_sub1} * in.par.n_sub2 * in.par.n_sub3, " times ", bd.num_ext_kpt,
         " full-grid points exceeds 2147483647");

  check_grid_tables(bd, in.mom.KPT_EXT_TABLE);
  check_full_grid_points(bd, in.geo.nsymm);
}

// Deals the (spin, point) items out in turn, with inode counted from 1. With 64 points and 3
// processes, point 1 of spin 2 has global number 64, and 64 % 3 = 1 gives it to inode 2. Both
// passes use this rule, and exactly one process owns an item, which the head sums rely on.
bool owns_item(int ispin, int iext, int num_ext_kpt, int nnodes, int inode) {
  const std::int64_t global = (iext - 1) + std::int64_t{ispin - 1} * num_ext_kpt;
  return global % nnodes == inode - 1;
}

// Coordinates are in grid steps, with grid point i at i - 1. The sub-points are the midpoints of
// the equal parts of the cell above the point: for i1 = 3 and n_sub1 = 2 they lie at 2.25 and
// 2.75.
std::array<double, 3> sub_point(int s1, int s2, int s3, int i1, int i2, int i3, const response_input& in) {
  const run_parameters& par = in.par;
  return {(s1 + 0.5) / par.n_sub1 + (i1 - 1), (s2 + 0.5) / par.n_sub2 + (i2 - 1), (s3 + 0.5) / par.n_sub3 + (i3 - 1)};
}

// Trilinear weights of the eight grid points around a sub-point. The t of the corners add up to 1
// and the w to 1/nw, so the w of all sub-points of one spin add up to 1. An axis at 2.25 has base
// 2, offset 0.25 and the factors 0.75 and 0.25.
sub_point_corners corner_weights(double x1, double x2, double x3, const response_input& in) {
  sub_point_corners r;
  const std::array<int, 3> mk{in.bd.mk1, in.bd.mk2, in.bd.mk3};
  const std::array<double, 3> x{x1, x2, x3};
  for (int d = 0; d < 3; ++d) {
    // The cast truncates toward zero, which equals rounding down only for a non-negative argument;
    // adding 2 * mk ensures that for x down to -2 * mk. With mk = 4, x = 2.25 gives 10 % 4 = 2.
    r.base[d] = static_cast<std::int32_t>(x[d] + 2 * mk[d]) % mk[d];
    // The offset from the lower corner, in [0, 1) for a point of the grid's
    // range: the two factors of the axis, 1 - off and off, add up to 1. (It
    // is not moved to a nearer periodic image: on a grid of size 1 both
    // corners are the same grid point, and an offset of -0.25 would give the
    // factors 1.25 and 0.25.)
    r.off[d] = x[d] - r.base[d];
  }
  const double nw = static_cast<double>(static_cast<std::int32_t>(sub_point_count(in)));
  for (int j3 = 0; j3 <= 1; ++j3)
    for (int j2 = 0; j2 <= 1; ++j2)
      for (int j1 = 0; j1 <= 1; ++j1) {
        // Axis 1 runs fastest. The slices of VU are read in this same order, shifted by one, and
        // the planar copy in accumulate_items relies on j3 being the step of 4.
        const int c = j1 + 2 * j2 + 4 * j3;
        // The upper corner wraps round the grid: with mk = 4, base 3 and j = 1 give index 1.
        r.iext[c] = in.mom.KPT_EXT_TABLE(wrap(r.base[0], j1, mk[0]), wrap(r.base[1], j2, mk[1]),
                                         wrap(r.base[2], j3, mk[2]));
        r.t[c] = std::abs((1 - j1) - r.off[0]) * std::abs((1 - j2) - r.off[1]) * std::abs((1 - j3) - r.off[2]);
        r.w[c] = r.t[c] / nw;
      }
  return r;
}

// Collects the ordered pairs (m, n), with m the occupied and n the empty band, and their gap in
// hartree. Only the first mx entries of EE are read. The gap is a divisor later, cubed in
// add_head, so transition_counts has to keep zero gaps out.
void counting_transitions(const farray<double, 1>& EE, int mx, double E_fermi, double E_margin,
                          std::vector<transition>& out) {
  out.clear();
  for (int m = 1; m <= mx; ++m)
    for (int n = 1; n <= mx; ++n)
      if (transition_counts(EE(m), EE(n), E_fermi, E_margin)) out.push_back({m, n, (EE(n) - EE(m)) / hartree_ev});
}

// Forms out = VU_c^H M VU_c in two products, taking a corner's matrix from the bands of the grid
// point to the interpolated bands, which are the columns of VU_c. zgemm does not allow its result
// to overlap its inputs, so tmp and out must be separate from each other and from M and VU_c.
void rotate_to_interpolated(const cplx* VU_c, const cplx* M, cplx* tmp, cplx* out, int mx) {
  zgemm('C', 'N', mx, mx, mx, cplx(1, 0), VU_c, mx, M, mx, cplx(0, 0), tmp, mx);
  zgemm('N', 'N', mx, mx, mx, cplx(1, 0), tmp, mx, VU_c, mx, cplx(0, 0), out, mx);
}

// Subtracts w |p|^2 / delta^3 for each pair, so the head entries come out negative or zero. With p
// = (1, 0, 0), w_c = 0.5 and delta = 0.5, head[0] loses 0.5 / 3 / 0.125 = 1.333, and a direction
// along x loses 4. For three orthonormal directions head[0] is the mean of the other three.
void add_head(std::array<double, 4>& head, const std::vector<transition>& pairs, const cplx* X, const cplx* Y,
              const cplx* Z, int mx, double w_c, const std::array<polar_vector, 3>& polar) {
  for (const transition& p : pairs) {
    const std::size_t k = static_cast<std::size_t>(p.m - 1) + static_cast<std::size_t>(p.n - 1) * mx;
    const cplx px = X[k], py = Y[k], pz = Z[k];
    const double d3 = p.delta * (p.delta * p.delta);
    const double ax = std::abs(px), ay = std::abs(py), az = std::abs(pz);
    head[0] -= (((ax * ax + ay * ay) + az * az) * w_c) / 3.0 / d3;
    for (int d = 0; d < 3; ++d) {
      const polar_vector& u = polar[d];
      // plain products: the polarisation vector is not conjugated
      const double q = std::abs((u[0] * px + u[1] * py) + u[2] * pz);
      head[1 + d] -= ((w_c * q) * q) / d3;
    }
  }
}

// First pass over the items of this process. The head is filed under the item itself, the body and
// wing weights under the corner points, so before exchange_weights these two tables hold only
// partial sums.
void accumulate_items(const response_input& in, int inode, int nnodes, corner_weight_tables& wt) {
  const band_data& bd = in.bd;
  const momentum_data& mom = in.mom;
  const run_parameters& par = in.par;
  const int mx = bd.mx;
  farray<double, 1> EE({8 * mx});
  farray<cplx, 3> VU({mx, mx, 8});
  farray<cplx, 2> tmp({mx, mx}), X({mx, mx}), Y({mx, mx}), Z({mx, mx});
  EE.named("EE");
  VU.named("VU");
  std::vector<transition> pairs;
  const std::array<int, 3> mk{bd.mk1, bd.mk2, bd.mk3};

  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
      if (!owns_item(ispin, iext, bd.num_ext_kpt, nnodes, inode)) continue;
      free_write({"ext_kpt", iext, bd.num_ext_kpt});
      const int i1 = bd.ikpt123_ext(1, iext, ispin);
      const int i2 = bd.ikpt123_ext(2, iext, ispin);
      const int i3 = bd.ikpt123_ext(3, iext, ispin);
      // The item's own cell must hold the item's point.
      const int k1 = wrap(i1 - 1, 0, mk[0]), k2 = wrap(i2 - 1, 0, mk[1]), k3 = wrap(i3 - 1, 0, mk[2]);
      const int iext1 = mom.KPT_EXT_TABLE(k1, k2, k3);
      // The table and ikpt123_ext must agree on the numbering of the points; otherwise the corner
      // weights would be filed under the wrong grid points.
      if (iext1 != iext) {
        free_write({"ikpt has changed! stop"});
        free_write({i1, i2, i3, k1, k2, k3});
        free_write({iext, iext1});
        stop_run();
      }

      std::array<double, 4> head{};
      for (int s1 = 0; s1 < par.n_sub1; ++s1)
        for (int s2 = 0; s2 < par.n_sub2; ++s2)
          for (int s3 = 0; s3 < par.n_sub3; ++s3) {
            const auto x = sub_point(s1, s2, s3, i1, i2, i3, in);
            if (bd.mk3 != 1) {
              in.interpolate(x[0], x[1], x[2], ispin, EE, VU);
            } else {
              in.interpolate_planar(x[0], x[1], x[2], ispin, EE, VU);
              // On a planar grid the corners j3 = 1 are the grid points of the
              // corners j3 = 0.
              for (int c = 1; c <= 4; ++c) {
                const auto lower = VU.slice(c);
                std::copy(lower.begin(), lower.end(), VU.slice(c + 4).begin());
              }
            }
            counting_transitions(EE, mx, par.E_fermi, par.E_margin, pairs);
            // Without a counting pair the sub-point adds nothing, so the eight corners with their
            // six matrix products each are skipped.
            if (pairs.empty()) continue;
            // Counted once per sub-point, before the loop over corners, so the total is not
            // multiplied by eight.
            wt.transitions += static_cast<std::int64_t>(pairs.size());
            const sub_point_corners cw = corner_weights(x[0], x[1], x[2], in);
            for (int c = 1; c <= 8; ++c) {
              const int iext_c = cw.iext[c - 1];
              const double w = cw.w[c - 1];
              const cplx* VU_c = VU.ptr(1, 1, c);
              rotate_to_interpolated(VU_c, mom.CDOT_GKX2.ptr(1, 1, iext_c, ispin), tmp.data(), X.data(), mx);
              rotate_to_interpolated(VU_c, mom.CDOT_GKY2.ptr(1, 1, iext_c, ispin), tmp.data(), Y.data(), mx);
              rotate_to_interpolated(VU_c, mom.CDOT_GKZ2.ptr(1, 1, iext_c, ispin), tmp.data(), Z.data(), mx);
              add_head(head, pairs, X.data(), Y.data(), Z.data(), mx, w, par.polar);
              double* wb = wt.Wbody.ptr(1, 1, iext_c, ispin);
              double* ww = wt.Wwing.ptr(1, 1, iext_c, ispin);
              for (const transition& p : pairs) {
                const std::size_t k = static_cast<std::size_t>(p.m - 1) + static_cast<std::size_t>(p.n - 1) * mx;
                // The weights are filed by band numbers (m, n) and the matrices are left for
                // apply_point_weights, so any number of sub-points costs one matrix build per grid
                // point. For w = 0.01 and delta = 0.5 the body gains 0.02 and the wing 0.01 /
                // 1.732 / 0.25 = 0.0231.
                wb[k] += w / p.delta;
                ww[k] += (w / sqrt3) / (p.delta * p.delta);
              }
            }
          }
      // A plain assignment is enough, as no other item or process writes this entry.
      for (int h = 1; h <= 4; ++h) wt.head(h, iext, ispin) = head[h - 1];
    }
}

// Adds one grid point to the wings and to the upper triangle of the body. The pairs with a nonzero
// weight are first packed into the rows of A, so that both sums become single matrix products over
// np rows instead of mx * mx.
void add_point_contribution(const farray<cplx, 3>& cdot, const cplx* P, const double* Wbody, const double* Wwing,
                            int mx, int numG, response_sums& sums) {
  std::vector<int> m_of, n_of;
  for (int n = 1; n <= mx; ++n)
    for (int m = 1; m <= mx; ++m) {
      const std::size_t k = static_cast<std::size_t>(m - 1) + static_cast<std::size_t>(n - 1) * mx;
      if (Wbody[k] != 0.0 || Wwing[k] != 0.0) {
        m_of.push_back(m);
        n_of.push_back(n);
      }
    }
  const int np = static_cast<int>(m_of.size());
  // BLAS requires leading dimensions of at least 1, so the empty cases must leave before the calls
  // below.
  if (np == 0 || numG == 0) return;

  // Rows: the counting pairs; columns: the local-field vectors.
  farray<cplx, 2> A({np, numG});
  for (int iG = 1; iG <= numG; ++iG)
    for (int k = 1; k <= np; ++k) A(k, iG) = cdot(m_of[k - 1], n_of[k - 1], iG);

  // Wings: CHI01Z(iG) += sum_k conj(A(k, iG)) * P_k * Wwing_k.
  std::vector<cplx> v(np);
  std::vector<double> wb(np);
  for (int k = 0; k < np; ++k) {
    const std::size_t mn = static_cast<std::size_t>(m_of[k] - 1) + static_cast<std::size_t>(n_of[k] - 1) * mx;
    v[k] = P[mn] * Wwing[mn];
    wb[k] = Wbody[mn];
  }
  // This has to come before the scaling of A below, since the wing needs the bare matrix elements
  // and the scaling is done in place.
  zgemm('C', 'N', numG, 1, np, cplx(1, 0), A.data(), np, v.data(), np, cplx(1, 0), sums.CHI01Z.data(), numG);

  // Body: CHI11Z += B^H B with B(k, iG) = sqrt(Wbody_k) * A(k, iG); the
  // weights are sums of positive terms.
  for (int iG = 1; iG <= numG; ++iG)
    for (int k = 1; k <= np; ++k) A(k, iG) *= std::sqrt(wb[k - 1]);
  const char uplo = 'U', trans = 'C';
  const double one = 1.0;
  // Only the upper triangle of CHI11Z is updated; complete_body fills the rest. Each row enters
  // twice, so a weight of 0.04 is applied as 0.2 * 0.2. The two trailing ones are the lengths of
  // the character arguments.
  zherk_(&uplo, &trans, &numG, &np, &one, A.data(), &np, &one, sums.CHI11Z.data(), &numG, 1, 1);
}

// Replaces the weights in each block of degenerate m and n bands by their mean, which keeps the
// block's sum. States within a degenerate group are fixed only up to a unitary mixing, and with
// equal weights the sum over the block does not depend on that choice. If bands 2 and 3 are
// degenerate and carry 0.02 and 0.06 toward a single band 5, both get 0.04.
void average_over_degenerate_bands(const double* e, int mx, double* W) {
  // Groups of adjacent bands whose energies differ by less than the tolerance.
  std::vector<int> first(static_cast<std::size_t>(mx));
  // Only neighbours are compared, so e must be in order of energy. Groups chain: energies at 0,
  // 0.6 and 1.2 tolerances form one group although its ends are further apart than the tolerance.
  for (int m = 0; m < mx; ++m)
    first[m] = (m > 0 && std::abs(e[m] - e[m - 1]) < degenerate_ev) ? first[m - 1] : m;
  auto last_of = [&](int m) {
    int l = m;
    while (l + 1 < mx && first[l + 1] == first[m]) ++l;
    return l;
  };
  for (int n0 = 0; n0 < mx;) {
    const int n1 = last_of(n0);
    for (int m0 = 0; m0 < mx;) {
      const int m1 = last_of(m0);
      if (m1 > m0 || n1 > n0) {
        double sum = 0;
        for (int n = n0; n <= n1; ++n)
          for (int m = m0; m <= m1; ++m) sum += W[m + static_cast<std::size_t>(n) * mx];
        const double mean = sum / ((m1 - m0 + 1) * (n1 - n0 + 1));
        for (int n = n0; n <= n1; ++n)
          for (int m = m0; m <= m1; ++m) W[m + static_cast<std::size_t>(n) * mx] = mean;
      }
      m0 = m1 + 1;
    }
    n0 = n1 + 1;
  }
}

// Mirrors the upper triangle as its conjugate, overwriting whatever the lower one holds, so it
// belongs after the last rank update.
void complete_body(response_sums& sums) {
  const long numG = sums.CHI11Z.extent(0);
  for (long i = 1; i <= numG; ++i)
    for (long j = i + 1; j <= numG; ++j) sums.CHI11Z(j, i) = std::conj(sums.CHI11Z(i, j));
}

namespace {

// Cartesian translation (Bohr) of the operation of full-grid point iext; zero
// when its fractional translation is.
std::array<double, 3> point_translation(const response_input& in, int iext) {
  const farray<double, 2>& tr = in.bd.ext_kpt_trans;
  std::array<double, 3> t{};
  if (tr(1, iext) == 0.0 && tr(2, iext) == 0.0 && tr(3, iext) == 0.0) return t;
  const farray<double, 2>& AL = in.geo.AL;
  // The columns of AL are the lattice vectors: the fractions (0.5, 0, 0) give half of the first
  // column.
  for (int i = 1; i <= 3; ++i)
    t[i - 1] = (AL(i, 1) * tr(1, iext) + AL(i, 2) * tr(2, iext)) + AL(i, 3) * tr(3, iext);
  return t;
}

}  // namespace

// Second pass, over the same items as the first but with weights that now include the deposits of
// all processes. The matrices used here are those of the grid point's own bands, not interpolated
// ones.
void apply_point_weights(const response_input& in, int inode, int nnodes, const corner_weight_tables& wt,
                         response_sums& sums) {
  const band_data& bd = in.bd;
  const int mx = bd.mx, numG = in.geo.numG;
  const std::size_t mm = std::size_t(mx) * mx;
  if (numG > 0) {
    farray<cplx, 3> cdot({mx, mx, numG});
    farray<double, 2> SMATRC0({3, 3});
    cdot.named("cdot");
    std::vector<cplx> P(mm);
    std::vector<double> wb(mm), ww(mm);
    for (int ispin = 1; ispin <= bd.islda; ++ispin)
      for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
        if (!owns_item(ispin, iext, bd.num_ext_kpt, nnodes, inode)) continue;
        const auto Wbody = wt.Wbody.slice(iext, ispin), Wwing = wt.Wwing.slice(iext, ispin);
        // The averaging below works in place and the tables are constant here, hence the copies.
        std::copy(Wbody.begin(), Wbody.end(), wb.begin());
        std::copy(Wwing.begin(), Wwing.end(), ww.begin());
        bool any = false;
        for (std::size_t k = 0; k < mm && !any; ++k) any = wb[k] != 0.0 || ww[k] != 0.0;
        // Leaving here avoids the costly plane-wave matrices for points that no counting
        // transition touched.
        if (!any) continue;

        const int ikpt = bd.ext_kpt_indx(1, iext);
        // Energies are stored for irreducible points only, so the full-grid point uses those of
        // the point it is turned from.
        const double* energies = bd.e_st.ptr(1, ikpt, ispin);
        average_over_degenerate_bands(energies, mx, wb.data());
        average_over_degenerate_bands(energies, mx, ww.data());
        const int isym = bd.ext_kpt_indx(2, iext);
        const double s = isym < 0 ? -1.0 : 1.0;
        // A negative index selects the same operation with all signs reversed: isym = -3 gives
        // minus matrix 3.
        for (int b = 1; b <= 3; ++b)
          for (int a = 1; a <= 3; ++a) SMATRC0(a, b) = s * in.geo.SMATRC(a, b, std::abs(isym));
        // The call is given the irreducible point and the operation but not iext, so the full-grid
        // point can be named in the message only from here.
        try {
          in.plane_wave_matrices(ikpt, SMATRC0, point_translation(in, iext), ispin, cdot);
        } catch (const rotation_not_found& e) {
          stop_turned_vector_outside(e, bd, in.geo, in.par, iext, ispin);
        }

        const cplx* X = in.mom.CDOT_GKX2.ptr(1, 1, iext, ispin);
        const cplx* Y = in.mom.CDOT_GKY2.ptr(1, 1, iext, ispin);
        const cplx* Z = in.mom.CDOT_GKZ2.ptr(1, 1, iext, ispin);
        for (std::size_t k = 0; k < mm; ++k) P[k] = (X[k] + Y[k]) + Z[k];
        add_point_contribution(cdot, P.data(), wb.data(), ww.data(), mx, numG, sums);
      }
  }
  complete_body(sums);
}

// Meaningful only after exchange_weights, since before it the entries of other processes' items
// are absent.
std::array<double, 4> total_head(const corner_weight_tables& wt) {
  std::array<double, 4> h{};
  const long nk = wt.head.extent(1), ns = wt.head.extent(2);
  for (long ispin = 1; ispin <= ns; ++ispin)
    for (long iext = 1; iext <= nk; ++iext)
      for (int d = 0; d < 4; ++d) h[d] += wt.head(d + 1, iext, ispin);
  return h;
}

namespace {

// MPI counts are of type int, so long arrays go in pieces of 2^28 doubles. With 200 bands, 4000
// points and 2 spins a table has 3.2e8 entries and takes two calls. All processes must pass the
// same n, or their numbers of collective calls would differ.
void allreduce_sum(double* data, std::size_t n, MPI_Comm comm) {
  constexpr std::size_t chunk = std::size_t{1} << 28;
  for (std::size_t at = 0; at < n; at += chunk) {
    const int count = static_cast<int>(std::min(chunk, n - at));
    MPI_Allreduce(MPI_IN_PLACE, data + at, count, MPI_DOUBLE, MPI_SUM, comm);
  }
}

}  // namespace

// Collective: every process has to call it, and just once per accumulation, because a second call
// would add up sums that are already complete.
void exchange_weights(corner_weight_tables& wt, MPI_Comm comm) {
  // Each item's head has a single contributor, so its sum is exact.
  allreduce_sum(wt.head.data(), wt.head.size(), comm);
  allreduce_sum(wt.Wbody.data(), wt.Wbody.size(), comm);
  allreduce_sum(wt.Wwing.data(), wt.Wwing.size(), comm);
  MPI_Allreduce(MPI_IN_PLACE, &wt.transitions, 1, MPI_INT64_T, MPI_SUM, comm);
}

// Tests the count summed over all processes, because a single process may rightly find no pair
// among its own items. After the exchange all of them reach the same decision.
void require_transitions(const corner_weight_tables& wt, const response_input& in) {
  if (wt.transitions > 0) return;
  const run_parameters& par = in.par;
  const auto [lowest, highest] = band_energy_range(in.bd);
  const auto ev = [](double e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f eV", e);
    return std::string(buf);
  };
  // The limits lie two margins from E_fermi on either side: with E_fermi = 5 and E_margin = 0.1,
  // occupied means below 4.8 eV and empty above 5.2 eV.
  fail("no occupied-to-empty band pair counts at any sub-point: E_fermi = ", ev(par.E_fermi),
       " (RPA.input, line 2) takes a band as occupied below ", ev((par.E_fermi - par.E_margin) - par.E_margin),
       " and as empty above ", ev((par.E_margin + par.E_margin) + par.E_fermi), ", and the ", in.bd.mx,
       " bands of OUT.EIGEN lie between ", ev(lowest), " and ", ev(highest),
       "; E_fermi (in eV) must lie between the occupied and the empty bands: OUT.inv_diel_matrix not written");
}

// The transition check stands between the exchange and the second pass, so a run with a misplaced
// E_fermi stops before any plane-wave matrices are formed.
void response_main_loop(const response_input& in, int inode, int nnodes, MPI_Comm comm, response_sums& sums) {
  sums.reset(in.geo.numG);
  corner_weight_tables wt;
  wt.reset(in.bd.mx, in.bd.num_ext_kpt, in.bd.islda);
  accumulate_items(in, inode, nnodes, wt);
  exchange_weights(wt, comm);
  require_transitions(wt, in);
  apply_point_weights(in, inode, nnodes, wt, sums);
  // The whole head on the first process and zero elsewhere: the all-reduce
  // that follows adds zeros to it, exactly.
  if (inode == 1) {
    const auto h = total_head(wt);
    sums.chi_head = h[0];
    sums.chi_head_dir1 = h[1];
    sums.chi_head_dir2 = h[2];
    sums.chi_head_dir3 = h[3];
  }
}

// The interpolation hooks hold references to run and ws, so both must outlive the returned input.
// They also share the one workspace, so they must not run at the same time.
response_input bind_response_input(screening_run& run, interp_workspace& ws) {
  const band_data& bd = run.bd;
  const geometry& geo = run.geo;
  ws.resize(bd.mx);
  // For the message of linearly dependent corner bands: the plane waves that
  // carry the bands, from the header and block table of the vector file.
  if (const int npw = fewest_plane_waves("OUT.GKK"); npw > 0)
    ws.basis_note = "'OUT.GKK' has " + std::to_string(npw) + " plane waves at its k-point with the fewest";
  // One source of plane-wave matrices per spin, shared by the copies of the hook.
  auto sources = std::make_shared<std::vector<plane_wave_source>>();
  // The hook below looks up entry ispin - 1, so the sources have to be added in order of spin,
  // starting from 1.
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    sources->emplace_back(ispin, bd.mx, geo.numG, geo.AGX, geo.AGY, geo.AGZ);

  return {bd,
          geo,
          run.mom,
          run.par,
          [&run, &ws](double x1, double x2, double x3, int ispin, farray<double, 1>& EE, farray<cplx, 3>& VU) {
            interp_sub_zgem2(x1, x2, x3, run.work.VO, EE, run.bd, ispin, weight_power, run.work.SO2, VU, ws);
          },
          [&run, &ws](double x1, double x2, double x3, int ispin, farray<double, 1>& EE, farray<cplx, 3>& VU) {
            interp_sub_zgem2_MM1(x1, x2, x3, run.work.VO, EE, run.bd, ispin, weight_power, run.work.SO2, VU, ws);
          },
          [sources](int ikpt, const farray<double, 2>& SMATRC0, const std::array<double, 3>& t, int ispin,
                    farray<cplx, 3>& cdot) { (*sources)[ispin - 1].ug_momentG(ikpt, SMATRC0, cdot, t); }};
}

// The workspace is declared before the input that refers to it and so is destroyed after it. The
// input is checked before the main loop because the loop uses the grid tables and the sub-point
// count without testing their ranges.
void main_loop_and_output(screening_run& run) {
  interp_workspace ws;
  const response_input in = bind_response_input(run, ws);
  check_response_input(in);
  response_sums sums;
  response_main_loop(in, run.proc.inode, run.proc.nnodes, MPI_COMM_WORLD, sums);
  const geometry& geo = run.geo;
  dielectric_output(sums, {geo.numG, geo.AGX.data(), geo.AGY.data(), geo.AGZ.data()}, run.bd.islda, geo.vol,
                    run.proc.inode, MPI_COMM_WORLD);
}
