#include "screening/band_data.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/finite_input.hpp"
#include "screening/memory_limit.hpp"
#include "screening/size_check.hpp"

namespace {

void read_eigen(band_data& bd) {
  record_reader in("OUT.EIGEN");
  int sixth = 0;
  in.read(bd.islda, bd.nkpt, bd.mx, bd.nref_tot_8, bd.natom, sixth);
  // Every loop over spins runs islda times, whatever else the file holds.
  if (bd.islda < 1 || bd.islda > 2)
    in.fail_here("islda = " + std::to_string(bd.islda) + ": the number of spins must be 1 or 2");
  require_nonnegative(in, "nkpt", bd.nkpt);
  require_nonnegative(in, "mx", bd.mx);
  // per spin and k-point: a k-point record of 40 bytes and mx band energies, each framed by 8 bytes
  require_bytes(in, count_product({double(bd.islda), double(bd.nkpt), 48.0 + 8.0 + 8.0 * bd.mx}),
                "islda = " + std::to_string(bd.islda) + ", nkpt = " + std::to_string(bd.nkpt) +
                    ", mx = " + std::to_string(bd.mx));
  for (auto* v : {&bd.weighkpt_2, &bd.akx_2, &bd.aky_2, &bd.akz_2}) v->assign(bd.nkpt, 0.0);
  bd.e_st.resize({bd.mx, bd.nkpt, bd.islda});
  bd.e_st.named("e_st");
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int ikpt = 1; ikpt <= bd.nkpt; ++ikpt) {
      std::int32_t i1, i2;
      // no spin index: the values of spin 2 replace those of spin 1
      in.read(i1, i2, bd.weighkpt_2[ikpt - 1], bd.akx_2[ikpt - 1], bd.aky_2[ikpt - 1], bd.akz_2[ikpt - 1]);
      const auto e = bd.e_st.slice(ikpt, ispin);
      in.read(std::span<double>(e.data(), e.size()));
      // NaN would pass every occupation test unnoticed and stop the
      // interpolation's eigen-solution far from its cause.
      if (const std::size_t m = first_not_finite(std::span<const double>(e.data(), e.size())); m < e.size())
        in.fail_here("the energy of band ", m + 1, " at k-point ", ikpt, ", spin ", ispin, " is ",
                     real_text(e.data()[m]), ", not a finite number");
    }
}

struct full_grid_record {
  int iext = 0, ikpt = 0, isym = 0;
  double SMATRC[9] = {}, trans[3] = {}, kext[3] = {}, kref[3] = {};
};

// kext should equal R = sign(isym) * SMATRC^T kref within the single-precision
// 1e-4; otherwise the warning's five lines. Whether the difference is a
// reciprocal-lattice vector (a valid record) is decided once the lattice is read.
full_grid_operation rotated_k(const full_grid_record& r) {
  full_grid_operation op;
  op.iext = r.iext;
  op.ikpt = r.ikpt;
  op.isym = r.isym;
  std::copy(std::begin(r.SMATRC), std::end(r.SMATRC), op.SMATRC.begin());
  std::copy(std::begin(r.kext), std::end(r.kext), op.kext.begin());
  std::copy(std::begin(r.kref), std::end(r.kref), op.kref.begin());
  double* R = op.R.data();
  for (int i = 0; i < 3; ++i) {
    const double* col = r.SMATRC + 3 * i;
    R[i] = (col[0] * r.kref[0] + col[1] * r.kref[1]) + col[2] * r.kref[2];
    if (r.isym < 0) R[i] = -R[i];
  }
  const double err = (std::abs(r.kext[0] - R[0]) + std::abs(r.kext[1] - R[1])) + std::abs(r.kext[2] - R[2]);
  op.large_err = err > 9.999999747378752e-05;
  if (op.large_err) {
    free_write({"Large err"});
    free_write({r.iext, r.ikpt, r.isym});
    free_write({r.kext[0], r.kext[1], r.kext[2]});
    free_write({r.kref[0], r.kref[1], r.kref[2]});
    free_write({R[0], R[1], R[2]});
  }
  return op;
}

// A translation is a fraction of a lattice vector; ground-state codes write
// it within one lattice vector of the origin. Up to a thousand lattice
// vectors the phase exp(-i G.t) of the plane-wave matrices still holds some
// twelve digits; a value beyond is no translation of a real file.
constexpr double largest_translation = 1000.0;

// The reals of a full-grid record that feed the run are finite, and the
// translation is a translation.
void check_full_grid_record(const record_reader& in, const full_grid_record& r) {
  const struct {
    const char* what;
    const double* v;
    int n;
  } fields[] = {{"operation matrix SMATRC", r.SMATRC, 9}, {"translation", r.trans, 3}, {"kext", r.kext, 3},
                {"kref", r.kref, 3}};
  for (const auto& f : fields)
    if (const std::size_t i = first_not_finite(std::span<const double>(f.v, f.n)); i < std::size_t(f.n))
      in.fail_here("value ", i + 1, " of the ", f.what, " of full-grid point ", r.iext, " is ", real_text(f.v[i]),
                   ", not a finite number");
  for (int c = 0; c < 3; ++c)
    if (std::abs(r.trans[c]) > largest_translation)
      in.fail_here("component ", c + 1, " of the translation of full-grid point ", r.iext, " is ",
                   real_text(r.trans[c]), " lattice vectors; a translation lies within ",
                   static_cast<int>(largest_translation), " lattice vectors of the origin");
}

// The band interpolation blends, along every axis, the bands of the grid
// points on both sides of a sub-point: a single point along an axis has no
// such pair. Only axis 3 may hold a single point, on a planar grid, whose
// interpolation works in the plane of axes 1 and 2.
void require_interpolation_grid(const record_reader& in, const band_data& bd) {
  const int mk[3] = {bd.mk1, bd.mk2, bd.mk3};
  for (int axis = 1; axis <= 2; ++axis)
    if (mk[axis - 1] < 2)
      fail(in.name(), ": the k-grid ", grid_text(bd), " has a single point along axis ", axis,
           "; the band interpolation needs at least two points along every axis, except along axis 3 of a planar "
           "grid (mk3 = 1, with mk1 and mk2 at least 2)");
}

void read_overlaps(band_data& bd) {
  record_reader in("OUT.overlap_uk.2");
  int nkpt = 0, islda = 0, mx = 0;
  in.read(bd.mk1, bd.mk2, bd.mk3, bd.num_ext_kpt, nkpt, islda, mx);
  if (nkpt != bd.nkpt || islda != bd.islda || mx != bd.mx) {
    free_write({"nkpt,islda,mx changed, stop", nkpt, bd.nkpt, islda, bd.islda, mx, bd.mx});
    std::string differ;
    const auto compare = [&](const char* name, int here, int eigen) {
      if (here != eigen) differ += failure_text(differ.empty() ? "" : ", ", name, " = ", here, " against ", eigen);
    };
    compare("nkpt", nkpt, bd.nkpt);
    compare("islda", islda, bd.islda);
    compare("mx", mx, bd.mx);
    stop_run("'OUT.overlap_uk.2' and 'OUT.EIGEN' disagree: ", differ,
             " (the overlaps and the band energies must come from the same ground-state run)");
  }
  // A grid has at least one point along each axis; with that, a full-grid
  // count equal to mk1*mk2*mk3 makes the overlaps below bound mx by the file size.
  if (bd.mk1 < 1 || bd.mk2 < 1 || bd.mk3 < 1)
    in.fail_here("grid size mk1, mk2, mk3 = " + std::to_string(bd.mk1) + ", " + std::to_string(bd.mk2) + ", " +
                 std::to_string(bd.mk3) + ": every size must be at least 1");
  require_nonnegative(in, "num_ext_kpt", bd.num_ext_kpt);
  const double overlap_bytes = 8.0 + 16.0 * bd.mx * bd.mx;
  const double point_bytes = 8.0 + 156.0 + 27.0 * ((8.0 + 36.0) + overlap_bytes);
  require_bytes(in, count_product({double(bd.islda), double(bd.num_ext_kpt), point_bytes}),
                "num_ext_kpt = " + std::to_string(bd.num_ext_kpt) + ", islda = " + std::to_string(bd.islda) +
                    ", mx = " + std::to_string(bd.mx));
  reserve_address_space(bd);
  bd.ikpt123_ext.resize({3, bd.num_ext_kpt, bd.islda});
  bd.ext_kpt_indx.resize({2, bd.num_ext_kpt});
  bd.ext_kpt_trans.resize({3, bd.num_ext_kpt});
  bd.ikpt123_ext.named("ikpt123_ext");
  bd.ext_kpt_indx.named("ext_kpt_indx");
  bd.ext_kpt_trans.named("ext_kpt_trans");
  // The grid tables are sized by mk1*mk2*mk3. When that product is not the
  // number of full-grid points the file holds, the run stops at the full-grid
  // check before anything reads them, so they are not allocated and the
  // overlaps are passed over; otherwise the file size checked above bounds them.
  const bool keep = static_cast<double>(bd.mk1) * bd.mk2 * bd.mk3 == static_cast<double>(bd.num_ext_kpt);
  const long kept_spins = keep ? bd.islda : 0;
  bd.s_m.resize({bd.mx, bd.mx, 27, bd.mk1, bd.mk2, bd.mk3, kept_spins});
  for (auto* t : {&bd.ikpt_ind, &bd.ispin_ind, &bd.ikpt_ext_ind}) t->resize({27, bd.mk1, bd.mk2, bd.mk3, kept_spins});
  bd.s_m.named("s_m");
  bd.ikpt_ind.named("ikpt_ind");
  bd.ispin_ind.named("ispin_ind");
  bd.ikpt_ext_ind.named("ikpt_ext_ind");

  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int p = 1; p <= bd.num_ext_kpt; ++p) {
      full_grid_record r;
      in.read(r.iext, r.ikpt, r.isym, std::span<double>(r.SMATRC), std::span<double>(r.trans),
              std::span<double>(r.kext), std::span<double>(r.kref));
      if (r.iext < 1 || r.iext > bd.num_ext_kpt)
        in.fail_here("full-grid point iext = " + std::to_string(r.iext) + " outside 1.." +
                     std::to_string(bd.num_ext_kpt));
      check_full_grid_record(in, r);
      bd.ext_kpt_indx(1, r.iext) = r.ikpt;
      bd.ext_kpt_indx(2, r.iext) = r.isym;
      for (int c = 0; c < 3; ++c) bd.ext_kpt_trans(c + 1, r.iext) = r.trans[c];
      full_grid_operation op = rotated_k(r);
      op.ispin = ispin;
      op.record = p;
      bd.full_grid_ops.push_back(op);
      for (int nb = 1; nb <= 27; ++nb) {
        std::int32_t g[3], d[3], ispin_nb, ikpt_nb, iext_nb;
        in.read(g[0], g[1], g[2], d[0], d[1], d[2], ispin_nb, ikpt_nb, iext_nb);
        const int mk[3] = {bd.mk1, bd.mk2, bd.mk3};
        for (int c = 0; c < 3; ++c) {
          if (g[c] < 1 || g[c] > mk[c])
            in.fail_here("grid index g" + std::to_string(c + 1) + " = " + std::to_string(g[c]) + " outside 1.." +
                         std::to_string(mk[c]) + " (full-grid point " + std::to_string(r.iext) + ")");
          if (d[c] < -1 || d[c] > 1)
            in.fail_here("displacement d" + std::to_string(c + 1) + " = " + std::to_string(d[c]) +
                         " outside -1..1 (full-grid point " + std::to_string(r.iext) + ")");
        }
        if (nb == 1)
          for (int c = 0; c < 3; ++c) bd.ikpt123_ext(c + 1, r.iext, ispin) = g[c];
        const int slot = 14 + 9 * d[0] + 3 * d[1] + d[2];
        if (!keep) {
          in.skip();
          continue;
        }
        bd.ispin_ind(slot, g[0], g[1], g[2], ispin) = ispin_nb;
        bd.ikpt_ind(slot, g[0], g[1], g[2], ispin) = ikpt_nb;
        bd.ikpt_ext_ind(slot, g[0], g[1], g[2], ispin) = iext_nb;
        const auto overlap = bd.s_m.slice(slot, g[0], g[1], g[2], ispin);
        in.read(std::span<cplx>(overlap.data(), overlap.size()));
        if (const std::size_t i = first_not_finite(std::span<const cplx>(overlap.data(), overlap.size()));
            i < overlap.size()) {
          const cplx v = overlap.data()[i];
          in.fail_here("overlap (", i % bd.mx + 1, ",", i / bd.mx + 1, ") of grid point (", g[0], ",", g[1], ",",
                       g[2], ") with its neighbour in slot ", slot, ", spin ", ispin, " is (", real_text(v.real()),
                       ", ", real_text(v.imag()), "), not a finite number");
        }
      }
    }
  require_interpolation_grid(in, bd);
}

}  // namespace

void interp_init(band_data& bd) {
  read_eigen(bd);
  read_overlaps(bd);
  double big = -1.0000000200408773e20;  // single-precision -1e20
  for (std::size_t i = 0; i < bd.e_st.size(); ++i) big = std::max(big, bd.e_st.data()[i]);
  bd.e_max = 5.0 + big;
}

std::array<double, 2> band_energy_range(const band_data& bd) {
  std::array<double, 2> r{100000.0, -100000.0};
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int ikpt = 1; ikpt <= bd.nkpt; ++ikpt)
      for (int m = 1; m <= bd.mx; ++m) {
        r[0] = std::min(r[0], bd.e_st(m, ikpt, ispin));
        r[1] = std::max(r[1], bd.e_st(m, ikpt, ispin));
      }
  return r;
}

std::string grid_text(const band_data& bd) {
  return std::to_string(bd.mk1) + " x " + std::to_string(bd.mk2) + " x " + std::to_string(bd.mk3);
}

int off_grid_axis(const band_data& bd, int g1, int g2, int g3) {
  const int g[3] = {g1, g2, g3}, mk[3] = {bd.mk1, bd.mk2, bd.mk3};
  for (int axis = 1; axis <= 3; ++axis)
    if (g[axis - 1] < 1 || g[axis - 1] > mk[axis - 1]) return axis;
  return 0;
}

void check_full_grid_points(const band_data& bd, int nsymm) {
  const int mk[3] = {bd.mk1, bd.mk2, bd.mk3};
  for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
    const std::string point = "'OUT.overlap_uk.2': full-grid point " + std::to_string(iext);
    const int ikpt = bd.ext_kpt_indx(1, iext), isym = bd.ext_kpt_indx(2, iext);
    if (ikpt < 1 || ikpt > bd.nkpt) fail(point, " names irreducible k-point ", ikpt, ", outside 1..", bd.nkpt);
    if (isym == 0 || std::abs(isym) > nsymm)
      fail(point, " names symmetry operation isym = ", isym, "; |isym| must lie in 1..nsymm = ", nsymm);
    const int axis = off_grid_axis(bd, bd.ikpt123_ext(1, iext, 1), bd.ikpt123_ext(2, iext, 1),
                                   bd.ikpt123_ext(3, iext, 1));
    if (axis != 0)
      fail(point, " has grid index ", bd.ikpt123_ext(axis, iext, 1), " along axis ", axis, ", outside 1..",
           mk[axis - 1], " (no record of the first spin block names it)");
  }
}

namespace {

std::string position_text(int a, int b, int c) {
  return "(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ")";
}

}  // namespace

void check_grid_tables(const band_data& bd, const farray<int, 3>& KPT_EXT_TABLE) {
  const std::string overlap = "OUT.overlap_uk.2";
  for (int i3 = 1; i3 <= bd.mk3; ++i3)
    for (int i2 = 1; i2 <= bd.mk2; ++i2)
      for (int i1 = 1; i1 <= bd.mk1; ++i1) {
        const int iext = KPT_EXT_TABLE(i1, i2, i3);
        if (iext < 1 || iext > bd.num_ext_kpt)
          fail(overlap, ": grid position ", position_text(i1, i2, i3), " of the k-grid ", grid_text(bd),
               " holds no full-grid point");
      }

  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int i3 = 1; i3 <= bd.mk3; ++i3)
      for (int i2 = 1; i2 <= bd.mk2; ++i2)
        for (int i1 = 1; i1 <= bd.mk1; ++i1) {
          const int ikpt = bd.ikpt_ind(14, i1, i2, i3, ispin);
          if (ikpt < 1 || ikpt > bd.nkpt)
            fail(overlap, ": grid point ", position_text(i1, i2, i3), " of spin ", ispin,
                 " names irreducible k-point ", ikpt, " for itself, outside 1..", bd.nkpt);
        }

  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
      const int g1 = bd.ikpt123_ext(1, iext, ispin), g2 = bd.ikpt123_ext(2, iext, ispin),
                g3 = bd.ikpt123_ext(3, iext, ispin);
      if (off_grid_axis(bd, g1, g2, g3) != 0)
        fail(overlap, ": full-grid point ", iext, " of spin ", ispin, " has cell indices ", position_text(g1, g2, g3),
             " outside the k-grid ", grid_text(bd));
    }
}
