#include "screening/consistency.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/wavefunction_files.hpp"

namespace {

constexpr double two_pi = 6.283185307179586;

std::string vector_text(double x, double y, double z) {
  return "(" + real_text(x) + ", " + real_text(y) + ", " + real_text(z) + ")";
}

// A value for a message, to six significant digits.
std::string short_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

wavefunction_file::kind kind_of(const std::string& name) {
  return name.rfind("OUT.GKK", 0) == 0 ? wavefunction_file::kind::vectors : wavefunction_file::kind::coefficients;
}

// The lattice of file f against the atom configuration file's, in Angstrom.
void compare_lattice(const wavefunction_file& f, const geometry& geo) {
  const std::string& xatom = geo.lattice_file;
  int worst_i = 1, worst_j = 1;
  double worst = 0;
  bool agree = true;
  for (int j = 1; j <= 3; ++j) {
    double a[3], b[3];
    for (int i = 1; i <= 3; ++i) {
      a[i - 1] = f.AL()(i, j) * bohr_angstrom_wf;
      b[i - 1] = geo.AL(i, j) * bohr_angstrom;
    }
    const double length = std::max(std::hypot(a[0], a[1], a[2]), std::hypot(b[0], b[1], b[2]));
    for (int i = 1; i <= 3; ++i) {
      const double diff = std::abs(a[i - 1] - b[i - 1]);
      if (!(diff <= lattice_tolerance * length)) agree = false;
      if (diff > worst) worst = diff, worst_i = i, worst_j = j;
    }
  }
  if (agree) return;
  fail(quoted(f.name()), " and ", quoted(xatom), " describe different lattices: component ", worst_i,
       " of lattice vector ", worst_j, " is ", real_text(f.AL()(worst_i, worst_j) * bohr_angstrom_wf), " Angstrom in ",
       quoted(f.name()), " and ", real_text(geo.AL(worst_i, worst_j) * bohr_angstrom), " in ", quoted(xatom),
       " (the largest difference, ", short_text(worst), " Angstrom; the files of one ground-state run agree within ",
       real_text(lattice_tolerance), " of a vector's length): the ground-state files and the atom configuration "
       "file must describe the same crystal");
}

// m = AL^T d / 2 pi: the components of d (1/Bohr, 2 pi included) along the
// reciprocal vectors, integers for a reciprocal-lattice vector.
std::array<double, 3> reciprocal_components(const geometry& geo, const std::array<double, 3>& d) {
  std::array<double, 3> m{};
  for (int j = 1; j <= 3; ++j)
    m[j - 1] = ((geo.AL(1, j) * d[0] + geo.AL(2, j) * d[1]) + geo.AL(3, j) * d[2]) / two_pi;
  return m;
}

// The k-vector check of one record that printed "Large err".
void check_k_difference(const full_grid_operation& op, const geometry& geo, const run_parameters& par) {
  const std::array<double, 3> d{op.kext[0] - op.R[0], op.kext[1] - op.R[1], op.kext[2] - op.R[2]};
  const std::array<double, 3> m = reciprocal_components(geo, d);
  std::array<double, 3> n{};
  for (int j = 0; j < 3; ++j) n[j] = std::nearbyint(m[j]);
  double residual = 0;  // L1 distance to the nearest reciprocal-lattice vector, as the warning measures
  for (int c = 1; c <= 3; ++c) {
    const double G = two_pi * ((geo.ALI(c, 1) * n[0] + geo.ALI(c, 2) * n[1]) + geo.ALI(c, 3) * n[2]);
    residual += std::abs(d[static_cast<std::size_t>(c - 1)] - G);
  }
  if (residual <= 9.999999747378752e-05) return;
  stop_run(quoted("OUT.overlap_uk.2"), ", full-grid record ", op.record, " of spin ", op.ispin, " (point iext = ",
           op.iext, ", k-point ", op.ikpt, ", isym = ", op.isym, "): kext ",
           vector_text(op.kext[0], op.kext[1], op.kext[2]), " differs from kref turned by the record's operation ",
           vector_text(op.R[0], op.R[1], op.R[2]), " by ", vector_text(d[0], d[1], d[2]),
           " 1/Bohr, which is no reciprocal-lattice vector of the lattice of ", quoted(par.FILE_XATOM),
           " (it lies ", short_text(residual), " 1/Bohr from the nearest, at most 1e-4): the record's k vectors, "
           "operation and the sign of isym do not belong together");
}

// Whether some plane wave of the list lies within pair_tolerance of t, by
// the distance of the main loop's pair search (vector_lookup::within).
bool holds_near(const plane_wave_list& pw, double tx, double ty, double tz) {
  for (int i = 0; i < pw.size(); ++i)
    if (std::abs(pw.gkx[i] - tx) + std::abs(pw.gky[i] - ty) + std::abs(pw.gkz[i] - tz) < pair_tolerance) return true;
  return false;
}

// Local-field vector G pairs two plane waves of the list: some plane wave i1
// has a k+G_i2 within pair_tolerance of k+G_i1 + G, as the main loop's pairs
// are found. The plane wave farthest against G is tried first: in a sphere
// of plane waves it has a partner for every G shorter than the sphere's
// diameter, so that the lookup over all of them (built when first needed) is
// left to the vectors that have none.
bool has_pair(const plane_wave_list& pw, std::optional<vector_lookup>& lookup, double Gx, double Gy, double Gz) {
  const int n = pw.size();
  if (n == 0) return false;
  int far = 0;
  double least = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    const double s = (pw.gkx[i] * Gx + pw.gky[i] * Gy) + pw.gkz[i] * Gz;
    if (s < least) least = s, far = i;
  }
  if (holds_near(pw, pw.gkx[far] + Gx, pw.gky[far] + Gy, pw.gkz[far] + Gz)) return true;
  if (!lookup) lookup.emplace(pw.gkx.data(), pw.gky.data(), pw.gkz.data(), n, pair_tolerance);
  for (int i = 0; i < n; ++i)
    if (lookup->first_within(pw.gkx[i] + Gx, pw.gky[i] + Gy, pw.gkz[i] + Gz) > 0) return true;
  return false;
}

// A value for a bound that must not be exceeded: v rounded down to four
// significant digits.
std::string rounded_down(double v) {
  if (!(v > 0) || !std::isfinite(v)) return real_text(v);
  const double unit = std::pow(10.0, std::floor(std::log10(v)) - 3);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", std::floor(v / unit * (1 - 1e-12)) * unit);
  return buf;
}

// Every local-field vector pairs plane waves of vec (OUT.GKK) at every irreducible
// k-point that a full-grid point takes its bands from. The vectors are tried
// from the shortest, at each k-point only those shorter than the shortest
// one found without a pair so far: its length bounds the EcutG that the plane
// waves allow, at the cost of one pair search per vector and k-point.
void check_plane_wave_reach(const band_data& bd, const geometry& geo, const run_parameters& par,
                            wavefunction_file& vec) {
  const int numG = geo.numG;
  std::vector<double> length(static_cast<std::size_t>(numG));
  for (int iG = 1; iG <= numG; ++iG)
    length[iG - 1] = std::sqrt((geo.AGX(iG) * geo.AGX(iG) + geo.AGY(iG) * geo.AGY(iG)) + geo.AGZ(iG) * geo.AGZ(iG));
  std::vector<int> order(static_cast<std::size_t>(numG));
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return length[a - 1] < length[b - 1]; });

  std::set<int> kpoints;
  for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) kpoints.insert(bd.ext_kpt_indx(1, iext));
  double shortest = std::numeric_limits<double>::infinity();
  int bad_k = 0, bad_G = 0, bad_ngk = 0;
  plane_wave_list pw;
  for (const int ikpt : kpoints) {
    vec.read_vectors(ikpt, pw.gkx, pw.gky, pw.gkz);
    std::optional<vector_lookup> lookup;
    for (const int iG : order) {
      if (!(length[iG - 1] < shortest)) break;
      if (has_pair(pw, lookup, geo.AGX(iG), geo.AGY(iG), geo.AGZ(iG))) continue;
      if (bad_k == 0) bad_k = ikpt, bad_G = iG, bad_ngk = pw.size();
      shortest = length[iG - 1];
      break;
    }
  }
  if (bad_k == 0) return;
  free_write({"zero num: iG_sh,num", bad_G, 0, bad_ngk, bad_k, geo.AGX(bad_G), geo.AGY(bad_G), geo.AGZ(bad_G)});
  const double b1 = two_pi * std::hypot(geo.ALI(1, 1), geo.ALI(2, 1), geo.ALI(3, 1));
  stop_run("EcutG = ", real_text(par.EcutG), " (RPA.input, line 4) asks for local-field vectors that the plane waves "
           "of 'OUT.GKK' do not reach: no two plane waves of k-point ", bad_k, " (", bad_ngk,
           " plane waves) differ by local-field vector ", bad_G, " ",
           vector_text(geo.AGX(bad_G), geo.AGY(bad_G), geo.AGZ(bad_G)), " 1/Bohr, of length ",
           short_text(length[bad_G - 1]), " 1/Bohr. The plane waves of the ground-state run allow EcutG up to ",
           rounded_down(shortest / b1), " (local-field vectors shorter than ", short_text(shortest),
           " 1/Bohr); a larger EcutG needs a ground-state run with a higher plane-wave cut-off");
}

// The signed operation of every full-grid point turns the G list into
// itself, as the main loop's plane-wave matrices need.
void check_operations_keep_G_list(const band_data& bd, const geometry& geo, const run_parameters& par) {
  const local_field_list G(geo.numG, geo.AGX, geo.AGY, geo.AGZ);
  std::set<int> done;
  farray<double, 2> SMATRC0({3, 3});
  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int iext = 1; iext <= bd.num_ext_kpt; ++iext) {
      const int isym = bd.ext_kpt_indx(2, iext);
      if (!done.insert(isym).second) continue;
      const double s = isym < 0 ? -1.0 : 1.0;
      for (int b = 1; b <= 3; ++b)
        for (int a = 1; a <= 3; ++a) SMATRC0(a, b) = s * geo.SMATRC(a, b, std::abs(isym));
      try {
        G.rotation_targets(SMATRC0);
      } catch (const rotation_not_found& e) {
        stop_turned_vector_outside(e, bd, geo, par, iext, ispin);
      }
    }
}

// Every full-grid record carries the Cartesian matrix of the operation that
// it names; records whose operation lies outside 1..nsymm are left to the
// full-grid phase.
void check_full_grid_operations(const band_data& bd, const geometry& geo, const run_parameters& par) {
  for (const full_grid_operation& op : bd.full_grid_ops) {
    const int i = std::abs(op.isym);
    if (i < 1 || i > geo.nsymm) continue;
    double worst = 0;
    bool agree = true;
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a) {
        const double diff = std::abs(op.SMATRC[static_cast<std::size_t>((a - 1) + 3 * (b - 1))] - geo.SMATRC(a, b, i));
        if (!(diff <= operation_tolerance)) agree = false;
        worst = std::max(worst, diff);
      }
    if (agree) continue;
    fail(quoted("OUT.overlap_uk.2"), " and ", quoted(par.FILE_SYMM), " disagree on symmetry operation ", i,
         ": full-grid record ", op.record, " of spin ", op.ispin, " (point iext = ", op.iext, ", isym = ", op.isym,
         ") carries its Cartesian matrix, and it differs from the one that ", quoted(par.FILE_SYMM),
         " gives on the lattice of ", quoted(par.FILE_XATOM), " by up to ", short_text(worst),
         " (the files of one ground-state run agree within ", real_text(operation_tolerance),
         "): the symmetry-operation file must list the operations of the ground-state run, in its order");
  }
}

// The wavefunction files of the plane-wave matrices, as far as they exist.
void check_plane_wave_files(const band_data& bd, const geometry& geo, const run_parameters& par) {
  if (!file_exists("OUT.GKK")) return;
  wavefunction_file vec("OUT.GKK", wavefunction_file::kind::vectors);
  if (vec.header().nkpt != bd.nkpt)
    fail("'OUT.GKK': header gives nkpt = ", vec.header().nkpt, " but OUT.EIGEN gives nkpt = ", bd.nkpt);
  compare_lattice(vec, geo);
  for (int ispin = 1; ispin <= bd.islda; ++ispin) {
    const std::string wg = ispin == 1 ? "IN.WG" : "IN.WG_2";
    if (!file_exists(wg)) continue;
    const wavefunction_file coef(wg, wavefunction_file::kind::coefficients);
    if (coef.header().mx != bd.mx)
      fail(quoted(wg), " holds ", coef.header().mx, " bands per k-point, OUT.EIGEN ", bd.mx,
           ": the files must come from one ground-state run");
    if (coef.header().nkpt != bd.nkpt)
      fail(quoted(wg), ": header gives nkpt = ", coef.header().nkpt, " but OUT.EIGEN gives nkpt = ", bd.nkpt);
    const farray<int, 2>&tv = vec.npw_block(), &tc = coef.npw_block();
    if (tv.extent(0) != tc.extent(0) || tv.extent(1) != tc.extent(1) ||
        !std::equal(tv.data(), tv.data() + tv.size(), tc.data()))
      fail(quoted(wg), " and 'OUT.GKK' describe different plane waves: their block tables differ (",
           tc.extent(0), " and ", tv.extent(0), " blocks of up to ", coef.header().npw_block_max, " and ",
           vec.header().npw_block_max, " plane waves)");
    compare_lattice(coef, geo);
  }
  check_plane_wave_reach(bd, geo, par, vec);
}

}  // namespace

void check_wavefunction_lattices(const std::vector<std::string>& files, const geometry& geo) {
  for (const std::string& name : files) {
    if (!file_exists(name)) continue;  // the phase that reads it says so
    compare_lattice(wavefunction_file(name, kind_of(name)), geo);
  }
}

void check_momentum_files(const band_data& bd, const geometry& geo) {
  std::vector<std::string> files{"OUT.GKK", "OUT.GKK_2", "IN.WG"};
  if (bd.islda == 2) files.push_back("IN.WG_2");
  check_wavefunction_lattices(files, geo);
}

void check_full_grid_k(const band_data& bd, const geometry& geo, const run_parameters& par) {
  for (const full_grid_operation& op : bd.full_grid_ops)
    if (op.large_err) check_k_difference(op, geo, par);
}

void check_before_main_loop(const band_data& bd, const geometry& geo, const run_parameters& par) {
  if (geo.numG > 0) check_operations_keep_G_list(bd, geo, par);
  check_full_grid_operations(bd, geo, par);
  if (geo.numG > 0) check_plane_wave_files(bd, geo, par);
}

void stop_turned_vector_outside(const rotation_not_found& e, const band_data& bd, const geometry& geo,
                                const run_parameters& par, int iext, int ispin) {
  const int isym = bd.ext_kpt_indx(2, iext);
  stop_run("symmetry operation ", std::abs(isym), " of ", quoted(par.FILE_SYMM), isym < 0 ? " times -1" : "",
           ", the operation of full-grid point ", iext, " (grid point (", bd.ikpt123_ext(1, iext, ispin), ",",
           bd.ikpt123_ext(2, iext, ispin), ",", bd.ikpt123_ext(3, iext, ispin), "), spin ", ispin,
           ") of 'OUT.overlap_uk.2', turns local-field vector ", e.iG, " (", real_text(geo.AGX(e.iG)), ", ",
           real_text(geo.AGY(e.iG)), ", ", real_text(geo.AGZ(e.iG)), ") 1/Bohr into (", real_text(e.Gp[0]), ", ",
           real_text(e.Gp[1]), ", ", real_text(e.Gp[2]),
           "), which is not in the G list: the operation is no symmetry of the lattice of ", quoted(par.FILE_XATOM));
}
