/*
 * Fills one upf_record from a tagged pseudopotential file, section by section. The header supplies
 * the counts and flags, the mesh section settles the number of radial points, and the later
 * readers size their arrays from these before scanning data into them. The order matters:
 * projector data must exist before the augmentation and spin-orbit parts use or replace the
 * angular momenta. Array sizes pass through size_array, which checks them against the file's
 * length. A final optional step rescales the local potential and core charge in memory.
 */
#include "pseudopotential/read_upf_v2.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <span>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/text_field.hpp"
#include "pseudopotential/element_table.hpp"
#include "pseudopotential/tagged_file.hpp"

namespace {

// A cut-off below 1e-5 in single precision counts as not given.
constexpr double tiny_cutoff = static_cast<double>(1e-5f);  // 9.999999747378752e-06

// 4*pi rounded to single precision and widened (12.566370964050293): the
// rescaled core charge is defined with this constant, not the double 4*pi.
constexpr double four_pi_single = static_cast<double>(static_cast<float>(4.0 * std::numbers::pi));

// Callers scan with presence::optional and test the result, so that a missing section is reported
// in this wording before the run stops.
[[noreturn]] void not_found(const char* tag) {
  free_write({std::string("Not found the tag: \"") + tag + "\" "});
  stop_run();
}

// All values of an array, or of one of its slices, as the destination of a data tag.
template <typename A>
std::span<double> whole(A&& a) {
  // The span only refers to the array's storage, so the array has to be sized before this call and
  // not resized while the span is in use.
  return {a.data(), a.size()};
}

// Sizes one array of the record. A record is filled once, and an array may
// hold no more values than the file has bytes: every value the file supplies
// takes at least one character, so larger counts are corrupt and are refused
// before anything is allocated.
template <typename T, std::size_t R>
void size_array(const tagged_file& tf, upf_array<T, R>& a, const char* name, const std::array<long, R>& ext,
                const std::array<long, R>& lo) {
  // upf_array::allocate refuses a second allocation too, but it does not know the file; testing
  // here first puts the file name into the message.
  if (a.allocated())
    fail(quoted(tf.file_name()), ": array ", name,
         " of the pseudopotential record is already allocated (a record is filled once)");
  const long bytes = static_cast<long>(tf.byte_count());
  // An extent of zero or less means no values at all. The size test is skipped then, which also
  // keeps n from becoming zero and being divided by.
  bool empty = false;
  for (long e : ext) empty = empty || e <= 0;
  if (!empty) {
    long n = 1;
    for (long e : ext) {
      // Dividing instead of multiplying asks whether n * e exceeds bytes without forming a product
      // that could overflow. With 1000 bytes and extents 100 and 11, the first passes (100 <=
      // 1000), then 11 > 1000 / 100 = 10 is refused. After each pass n is at most bytes.
      if (e > bytes / n) {
        std::string dims;
        for (long d : ext) dims += failure_text(dims.empty() ? "" : ", ", d);
        fail(quoted(tf.file_name()), ": the counts of the file give ", name, " the extents (", dims,
             "), more values than its ", bytes, " bytes can hold");
      }
      n *= e;
    }
  }
  // Negative extents are still possible here; allocate turns them into 0.
  a.allocate(name, ext, lo);
}

template <typename T, std::size_t R>
void size_array(const tagged_file& tf, upf_array<T, R>& a, const char* name, const std::array<long, R>& ext) {
  // Indices start at 1 unless the caller gives other lower bounds, as read_augmentation does for
  // the last dimension of pp_qijl.
  std::array<long, R> lo;
  lo.fill(1);
  size_array(tf, a, name, ext, lo);
}

// Header tag PP_HEADER, the element lookup and the cut-off defaults.
void read_header(tagged_file& tf, upf_record& upf) {
  tag_attributes attr;
  if (!tf.scan_empty("PP_HEADER", &attr, presence::optional)) not_found("PP_HEADER");

  attr.read("generated", upf.generated, 80, "");
  attr.read("author", upf.author, 80, "anonymous");
  attr.read("date", upf.date, 80, "");
  attr.read("comment", upf.comment, 80, "");

  // The symbol is moved to the left before it is cut to its two characters,
  // so that " Si" stays silicon.
  std::string element;
  // Read with 80 columns so that leading blanks cannot push the symbol out before it is shifted
  // left.
  attr.read("element", element, 80, "");
  upf.element = fixed_width(strip_blanks(element), 2);
  if (upf.element == "  ") {
    free_write({"please add the 'element' in the tag 'PP_HEADER' "});
    stop_run();
  }
  // Symbols compare case-sensitively, blanks included: "Si" matches, "si" not.
  long row = 0;
  // The loop ends at the first match because row is then no longer 0. The view needs its explicit
  // length 2, as the stored symbol has no terminating zero.
  for (long j = 1; j <= elements.extent(0) && row == 0; ++j)
    if (std::string_view(elements(j).symbol.data(), 2) == upf.element) row = j;
  if (row == 0)
    fail(quoted(tf.file_name()), ": the element '", trim_right(upf.element),
         "' of the tag PP_HEADER is not in the element table");
  // The atomic number comes from the table row, not from the file, and the cut-off defaults and
  // the mass below are looked up with it.
  upf.atomic_number = elements(row).atomic_number;

  attr.read("pseudo_type", upf.pseudo_type, 20);
  attr.read("relativistic", upf.relativistic, 6);
  attr.read("is_ultrasoft", upf.is_ultrasoft);
  attr.read("has_so", upf.has_so, false);
  attr.read("has_wfc", upf.has_wfc, false);
  attr.read("core_correction", upf.core_correction);
  attr.read("functional", upf.functional, 25);
  attr.read("z_valence", upf.z_valence);
  attr.read("total_psenergy", upf.total_psenergy, 0.0);

  // Cut-off defaults: norm-conserving from the first table value, ultrasoft
  // from the second. A charge cut-off left out of an ultrasoft file is four
  // times the wave-function default, one written as (near) zero twice it.
  const element_record& el = elements(upf.atomic_number);
  const double ecut = upf.is_ultrasoft ? el.ecutwfc[1] : el.ecutwfc[0];
  attr.read("wfc_cutoff", upf.wfc_cutoff, ecut);
  // A cut-off that is present but practically zero gets past the default of read, so it is
  // replaced separately.
  if (std::abs(upf.wfc_cutoff) < tiny_cutoff) upf.wfc_cutoff = ecut;
  // Both defaults build on the table value, not on the wfc_cutoff just read. For silicon, an
  // ultrasoft file (20) without rho_cutoff gets 80 and one that writes 0 gets 40; a
  // norm-conserving file (24) gets 48 either way.
  attr.read("rho_cutoff", upf.rho_cutoff, (upf.is_ultrasoft ? 4.0 : 2.0) * ecut);
  if (std::abs(upf.rho_cutoff) < tiny_cutoff) upf.rho_cutoff = 2.0 * ecut;

  attr.read("l_max", upf.l_max, 0);
  // The test includes the + 1 because read_augmentation computes 2 * l_max + 1 in int as the
  // default of nqlc. The largest l_max that passes is 1073741823.
  const long two_l_max = 2L * upf.l_max;
  if (two_l_max + 1 > std::numeric_limits<std::int32_t>::max() || two_l_max < std::numeric_limits<std::int32_t>::min())
    fail(quoted(tf.file_name()), ": l_max ", upf.l_max, " of the tag PP_HEADER is out of range");
  attr.read("l_max_rho", upf.l_max_rho, static_cast<int>(two_l_max));
  attr.read("l_local", upf.l_local, 0);
  // Provisional: read_mesh may replace this count by the one in PP_MESH.
  attr.read("mesh_size", upf.mesh);
  attr.read("number_of_wfc", upf.number_of_wfc);
  attr.read("number_of_proj", upf.number_of_proj);

  upf.mass = elements(upf.atomic_number).mass;
}

// PP_MESH with the radial grid.
void read_mesh(tagged_file& tf, upf_record& upf) {
  tag_attributes attr;
  if (!tf.scan_begin("PP_MESH", &attr, presence::optional)) not_found("PP_MESH");
  attr.read("dx", upf.dx, 0.0);
  // The header's mesh_size stays in force when PP_MESH has no count of its own. From here on mesh
  // is final, and the radial arrays are sized by it.
  attr.read("mesh", upf.mesh, upf.mesh);
  attr.read("xmin", upf.xmin, 0.0);
  attr.read("rmax", upf.rmax, 0.0);
  attr.read("zmesh", upf.zmesh, 0.0);
  size_array(tf, upf.pp_r, "pp_r", {upf.mesh});
  size_array(tf, upf.pp_rab, "pp_rab", {upf.mesh});
  tf.scan_dat("PP_R", whole(upf.pp_r));
  tf.scan_dat("PP_RAB", whole(upf.pp_rab));
  tf.scan_end("PP_MESH");
}

// PP_AUGMENTATION of an ultrasoft file, inside PP_NONLOCAL.
void read_augmentation(tagged_file& tf, upf_record& upf) {
  const long nbeta = upf.number_of_proj;
  const long mesh = upf.mesh;
  tag_attributes attr;
  tf.scan_begin("PP_AUGMENTATION", &attr);
  attr.read("q_with_l", upf.q_with_l);
  attr.read("nqf", upf.nqf);
  attr.read("nqlc", upf.nqlc, 2 * upf.l_max + 1);
  attr.read("augmentation_epsilon", upf.augmentation_epsilon, -1.0);

  // Only pairs with i <= j are stored, so 3 projectors give 6 columns.
  const long npair = nbeta * (nbeta + 1) / 2;
  size_array(tf, upf.pp_rinner, "pp_rinner", {upf.nqlc});
  size_array(tf, upf.pp_q, "pp_q", {nbeta, nbeta});
  if (upf.q_with_l)
    size_array(tf, upf.pp_qijl, "pp_qijl", {mesh, npair, 2L * upf.l_max + 1}, {1, 1, 0});
  else
    size_array(tf, upf.pp_qij, "pp_qij", {mesh, npair});

  tf.scan_dat("PP_Q", whole(upf.pp_q));
  if (upf.nqf > 0) {
    size_array(tf, upf.pp_qfcoef, "pp_qfcoef", {upf.nqf, upf.nqlc, nbeta, nbeta});
    tf.scan_dat("PP_QFCOEF", whole(upf.pp_qfcoef), &attr);
    tf.scan_dat("PP_RINNER", whole(upf.pp_rinner), &attr);
  } else {
    // Without expansion coefficients the inner radii are set to zero, and pp_qfcoef gets a single
    // element so that it is still allocated.
    upf.pp_rinner.fill(0.0);
    size_array(tf, upf.pp_qfcoef, "pp_qfcoef", {1, 1, 1, 1});
  }

  // A function the file leaves out stays zero (the arrays start zeroed).
  for (long i = 1; i <= nbeta; ++i) {
    for (long j = i; j <= nbeta; ++j) {
      // Column of the pair in the packed upper triangle: with 3 projectors, (1,1) is column 1,
      // (2,3) is 3*2/2 + 2 = 5 and (3,3) is 6.
      const long c = j * (j - 1) / 2 + i;
      if (upf.q_with_l) {
        // These are the momenta from the PP_BETA tags; read_spin_orb replaces them only after this
        // section has been read.
        const long li = upf.beta_angular_momentum(i);
        const long lj = upf.beta_angular_momentum(j);
        const long lmin = std::abs(li - lj);
        // The last index of pp_qijl ends at 2*l_max, so a higher layer would fall outside the
        // array. The first condition limits the refusal to pairs for which the loop below runs at
        // all.
        if (lmin <= li + lj && li + lj > 2L * upf.l_max)
          fail(quoted(tf.file_name()), ": projectors ", i, " and ", j, " with angular momenta ", li, " and ", lj,
               " need augmentation layers up to ", li + lj, ", beyond 2*l_max = ", 2L * upf.l_max);
        // l goes from |li - lj| to li + lj in steps of 2: momenta 1 and 1 give layers 0 and 2,
        // momenta 1 and 2 give 1 and 3. Layers in between are not looked for and stay zero.
        for (long l = lmin; l <= li + lj; l += 2)
          tf.scan_dat("PP_QIJL" + tag_index({static_cast<int>(i), static_cast<int>(j), static_cast<int>(l)}),
                      whole(upf.pp_qijl.slice(c, l)), nullptr, presence::optional);
      } else {
        tf.scan_dat("PP_QIJ" + tag_index({static_cast<int>(i), static_cast<int>(j)}), whole(upf.pp_qij.slice(c)),
                    nullptr, presence::optional);
      }
    }
  }
  tf.scan_end("PP_AUGMENTATION");
}

// Projectors: PP_NONLOCAL, or one-element arrays for a file without them.
void read_nonlocal(tagged_file& tf, upf_record& upf) {
  const long mesh = upf.mesh;
  const long nbeta = upf.number_of_proj;
  // With no projectors, PP_NONLOCAL is not looked for and read_augmentation does not run, so the
  // arrays that function would size are allocated here too. A norm-conserving file with
  // projectors, by contrast, leaves pp_rinner, pp_q, pp_qij and pp_qfcoef unallocated.
  if (nbeta == 0) {
    size_array(tf, upf.beta_cutoff_radius_index, "beta_cutoff_radius_index", {1});
    size_array(tf, upf.beta_angular_momentum, "beta_angular_momentum", {1});
    size_array(tf, upf.beta_label, "beta_label", {1});
    size_array(tf, upf.beta_cutoff_radius, "beta_cutoff_radius", {1});
    size_array(tf, upf.beta_ultrasoft_cutoff_radius, "beta_ultrasoft_cutoff_radius", {1});
    size_array(tf, upf.pp_rinner, "pp_rinner", {1});
    size_array(tf, upf.pp_dij, "pp_dij", {1, 1});
    size_array(tf, upf.pp_q, "pp_q", {1, 1});
    size_array(tf, upf.pp_beta, "pp_beta", {mesh, 1});
    size_array(tf, upf.pp_qij, "pp_qij", {mesh, 1});
    size_array(tf, upf.pp_qfcoef, "pp_qfcoef", {1, 1, 1, 1});
    upf.nqf = 0;
    upf.nqlc = 0;
    upf.augmentation_epsilon = -1.0;
    upf.max_cutoff_radius_index = 0;
    return;
  }

  if (!tf.scan_begin("PP_NONLOCAL", nullptr, presence::optional)) not_found("PP_NONLOCAL");
  size_array(tf, upf.beta_cutoff_radius_index, "beta_cutoff_radius_index", {nbeta});
  size_array(tf, upf.beta_angular_momentum, "beta_angular_momentum", {nbeta});
  size_array(tf, upf.beta_cutoff_radius, "beta_cutoff_radius", {nbeta});
  size_array(tf, upf.beta_ultrasoft_cutoff_radius, "beta_ultrasoft_cutoff_radius", {nbeta});
  size_array(tf, upf.beta_label, "beta_label", {nbeta});
  size_array(tf, upf.pp_beta, "pp_beta", {mesh, nbeta});
  size_array(tf, upf.pp_dij, "pp_dij", {nbeta, nbeta});

  tag_attributes attr;
  for (long i = 1; i <= nbeta; ++i) {
    // Column i of pp_beta receives the data, and attr the attributes of the same tag, so they are
    // read before the next scan reuses attr.
    tf.scan_dat("PP_BETA" + tag_index({static_cast<int>(i)}), whole(upf.pp_beta.slice(i)), &attr);
    attr.read("label", upf.beta_label(i), 2, "Xn");
    attr.read("angular_momentum", upf.beta_angular_momentum(i));
    // A projector without an index is taken to reach the last radial point, which then also makes
    // max_cutoff_radius_index at least mesh.
    attr.read("cutoff_radius_index", upf.beta_cutoff_radius_index(i), upf.mesh);
    attr.read("cutoff_radius", upf.beta_cutoff_radius(i), 0.0);
    attr.read("ultrasoft_cutoff_radius", upf.beta_ultrasoft_cutoff_radius(i), 0.0);
    // A radius that is missing or written as zero is looked for once more under its other
    // attribute name, and stays 0 if that is missing too.
    if (upf.beta_ultrasoft_cutoff_radius(i) == 0.0)
      attr.read("norm_conserving_radius", upf.beta_ultrasoft_cutoff_radius(i), 0.0);
  }
  tf.scan_dat("PP_DIJ", whole(upf.pp_dij), &attr);

  // The augmentation section lies inside PP_NONLOCAL, so it is read before scan_end below. It
  // needs the angular momenta filled by the loop above.
  if (upf.is_ultrasoft) read_augmentation(tf, upf);

  // The largest cut-off index; 0 for an empty list (a negative projector count).
  const auto& index = upf.beta_cutoff_radius_index;
  // For an empty range max_element returns the end pointer, which must not be dereferenced, so
  // emptiness is tested first.
  upf.max_cutoff_radius_index = index.empty() ? 0 : *std::max_element(index.data(), index.data() + index.size());
  tf.scan_end("PP_NONLOCAL");
}

// Pseudo-wavefunctions; a file without PP_PSWFC leaves their arrays unsized.
void read_pswfc(tagged_file& tf, upf_record& upf) {
  // Unlike a missing header or mesh, this only writes a message and reading goes on. Code that
  // uses pp_chi or the chi arrays has to allow for them being unallocated.
  if (!tf.scan_begin("PP_PSWFC", nullptr, presence::optional)) {
    free_write({"Not found the tag: \"PP_PSWFC\" "});
    return;
  }
  const long mesh = upf.mesh;
  const long nwfc = upf.number_of_wfc;
  size_array(tf, upf.pp_chi, "pp_chi", {mesh, nwfc});
  size_array(tf, upf.chi_label, "chi_label", {nwfc});
  size_array(tf, upf.chi_occupation, "chi_occupation", {nwfc});
  size_array(tf, upf.chi_l, "chi_l", {nwfc});
  size_array(tf, upf.chi_n, "chi_n", {nwfc});
  size_array(tf, upf.chi_cutoff_radius, "chi_cutoff_radius", {nwfc});
  size_array(tf, upf.chi_ultrasoft_cutoff_radius, "chi_ultrasoft_cutoff_radius", {nwfc});
  size_array(tf, upf.chi_pseudo_energy, "chi_pseudo_energy", {nwfc});
  tag_attributes attr;
  for (long i = 1; i <= nwfc; ++i) {
    tf.scan_dat("PP_CHI" + tag_index({static_cast<int>(i)}), whole(upf.pp_chi.slice(i)), &attr);
    attr.read("label", upf.chi_label(i), 2, "Xn");
    attr.read("l", upf.chi_l(i));
    attr.read("occupation", upf.chi_occupation(i));
    // The default of n is computed from chi_l(i), so l has to be read before n.
    attr.read("n", upf.chi_n(i), upf.chi_l(i) - 1);
    attr.read("pseudo_energy", upf.chi_pseudo_energy(i), 0.0);
    attr.read("cutoff_radius", upf.chi_cutoff_radius(i), 0.0);
    attr.read("ultrasoft_cutoff_radius", upf.chi_ultrasoft_cutoff_radius(i), 0.0);
  }
  tf.scan_end("PP_PSWFC");
}

// All-electron and pseudo partial waves, one per projector.
void read_full_wfc(tagged_file& tf, upf_record& upf) {
  const long mesh = upf.mesh;
  const long nbeta = upf.number_of_proj;
  tag_attributes attr;
  tf.scan_begin("PP_FULL_WFC");
  size_array(tf, upf.pp_aewfc, "pp_aewfc", {mesh, nbeta});
  for (long i = 1; i <= nbeta; ++i)
    tf.scan_dat("PP_AEWFC" + tag_index({static_cast<int>(i)}), whole(upf.pp_aewfc.slice(i)), &attr);
  // The indexed PP_PSWFC tags in this section hold one partial wave per projector and go to
  // pp_pswfc; the section PP_PSWFC handled by read_pswfc fills pp_chi instead.
  size_array(tf, upf.pp_pswfc, "pp_pswfc", {mesh, nbeta});
  for (long i = 1; i <= nbeta; ++i)
    tf.scan_dat("PP_PSWFC" + tag_index({static_cast<int>(i)}), whole(upf.pp_pswfc.slice(i)), &attr);
  tf.scan_end("PP_FULL_WFC");
}

// Spin-orbit data; lll of each PP_RELBETA replaces the projector's angular momentum.
void read_spin_orb(tagged_file& tf, upf_record& upf) {
  const long nwfc = upf.number_of_wfc;
  const long nbeta = upf.number_of_proj;
  tag_attributes attr;
  tf.scan_begin("PP_SPIN_ORB");
  // Sized by the header's count, so these two arrays exist even when the file had no PP_PSWFC
  // section.
  size_array(tf, upf.nn, "nn", {nwfc});
  size_array(tf, upf.jchi, "jchi", {nwfc});
  for (long i = 1; i <= nwfc; ++i) {
    tf.scan_empty("PP_RELWFC" + tag_index({static_cast<int>(i)}), &attr);
    attr.read("nn", upf.nn(i));
    attr.read("jchi", upf.jchi(i));
  }
  size_array(tf, upf.jjj, "jjj", {nbeta});
  for (long i = 1; i <= nbeta; ++i) {
    tf.scan_empty("PP_RELBETA" + tag_index({static_cast<int>(i)}), &attr);
    // Writes into the array that read_nonlocal sized, so this function can only run after it.
    attr.read("lll", upf.beta_angular_momentum(i));
    attr.read("jjj", upf.jjj(i));
  }
  tf.scan_end("PP_SPIN_ORB");
}

}  // namespace

// Expects a record that has not been filled before: a second read into the same one ends in the
// refusal of size_array. An iflag of 1 asks for the rescaling at the end; with other values the
// data stay as read.
void read_upf_v2(const std::string& filename, upf_record& upf, int iflag) {
  // Must come before read_header, which searches the table for the element's symbol.
  initial_elements();

  const std::string name = trim_right(filename);
  tagged_file tf;
  std::string root;
  // The file is accepted only if it opens and the name of its root tag contains "UPF".
  if (tf.open_read(name, root) != 0 || root.find("UPF") == std::string::npos) {
    free_write({"upfv2: something wrong with the file ", name});
    tf.close_read();
    stop_run();
  }

  // Free text about the generation; nothing in it is read.
  if (tf.scan_begin("PP_INFO", nullptr, presence::optional)) {
    if (tf.scan_begin("PP_INPUTFILE", nullptr, presence::optional)) tf.scan_end("PP_INPUTFILE");
    tf.scan_end("PP_INFO");
  }

  read_header(tf, upf);
  read_mesh(tf, upf);
  // Taken after read_mesh, since PP_MESH may have changed the header's count.
  const long mesh = upf.mesh;

  // Allocated in either case, so that users of the record can read a core charge of zero without
  // testing core_correction.
  size_array(tf, upf.pp_nlcc, "pp_nlcc", {mesh});
  if (upf.core_correction)
    tf.scan_dat("PP_NLCC", whole(upf.pp_nlcc));
  else
    upf.pp_nlcc.fill(0.0);

  size_array(tf, upf.pp_local, "pp_local", {mesh});
  tf.scan_dat("PP_LOCAL", whole(upf.pp_local));

  read_nonlocal(tf, upf);
  read_pswfc(tf, upf);
  if (upf.has_wfc) read_full_wfc(tf, upf);

  size_array(tf, upf.pp_rhoatom, "pp_rhoatom", {mesh});
  tf.scan_dat("PP_RHOATOM", whole(upf.pp_rhoatom));

  if (upf.has_so) read_spin_orb(tf, upf);
  // What follows works on the record in memory only.
  tf.close_read();

  if (iflag == 1) {
    // r*V_loc(r) and 4*pi*r^2*rho_c(r); the first point is set to zero.
    if (mesh < 1)
      fail(quoted(name), ": the radial mesh has ", mesh,
           " points; the rescaling of the local potential needs at least one");
    // Starts at point 2 because point 1 is set to zero below whatever the file gave. The loop
    // needs pp_r as read by read_mesh.
    for (long i = 2; i <= mesh; ++i) upf.pp_local(i) = upf.pp_local(i) * upf.pp_r(i);
    upf.pp_local(1) = 0.0;
    // Without a core correction pp_nlcc is already zero throughout, so there is nothing to scale.
    if (upf.core_correction) {
      upf.pp_nlcc(1) = 0.0;
      // The parentheses fix the order of the products; floating-point multiplication is not
      // associative, so regrouping could change the last digits.
      for (long i = 2; i <= mesh; ++i) upf.pp_nlcc(i) = ((four_pi_single * upf.pp_r(i)) * upf.pp_r(i)) * upf.pp_nlcc(i);
    }
  }
}
