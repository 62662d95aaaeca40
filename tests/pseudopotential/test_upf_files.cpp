// Real UPF files written by public pseudopotential generators. The folder is
// named by UPF_DATA_DIR; without it these tests are skipped. Every expected
// value is copied from the file's own text (or is the default the reader must
// supply where the file is silent, noted as such).
#include "pseudopotential/read_upf_v2.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "fileformats/failure.hpp"
#include "pseudopotential/element_table.hpp"

namespace {

// One row of expected values, paired with one real file. The suite at the end turns each row into
// its own parameter, the fixture finds and reads the file it names, and two tests compare the
// resulting record with the row. The rows use designated initializers, so the entries must follow
// the order of declaration here. Doubles are compared for exact equality, so an expected value
// needs the full digits of the file's text, not a rounded form.
struct upf_file_case {
  const char* file;
  // Compared without trimming, so a one-letter symbol needs its trailing blank: "H " matches and
  // "H" does not.
  const char* element;  // as stored: moved left, two characters
  int atomic_number;
  const char* pseudo_type;
  const char* relativistic;
  // is_ultrasoft is also true in the PAW row, because such a file carries augmentation functions
  // too. It is this flag, not pseudo_type, that selects the augmentation checks.
  bool is_ultrasoft, core_correction, has_so, has_wfc;
  double z_valence;
  // A wfc_cutoff that is absent or zero takes the element table's value, and a zero rho_cutoff
  // takes twice that value. For the Al file both are zero in the text, so the row expects 20 and
  // 40.
  double wfc_cutoff, rho_cutoff;  // after the defaults
  // l_max is -1 in the row without projectors. Where the file gives no l_max_rho the row expects
  // 2*l_max, for instance 6 for l_max 3, but a value the file does state is kept even when it
  // differs, as with 0 for l_max 2 in the Al row.
  int l_max, l_max_rho, l_local;
  int mesh, number_of_wfc, number_of_proj;
  // Zero where the file leaves out these mesh attributes, which says nothing about the grid
  // itself: the rows with rmax 0 still have a nonzero r_last.
  double dx, xmin, rmax, zmesh;
  // Both ends of each radial array are pinned, so a shifted start or a lost last value shows
  // without storing the whole array.
  double r_first, r_last, rab_first, rab_last;
  double local_first, local_last, rhoatom_first, rhoatom_last;
  double nlcc_first;  // 0 without core correction
  // Both labels are nullptr in the row without projectors, so they may only be compared after
  // checking that there is at least one.
  const char* beta_label_first;
  const char* beta_label_last;
  int beta_l_last;
  double beta_us_radius_first;
  int max_cutoff_radius_index;
  const char* chi_label_first;  // "" when there is no wavefunction
  // Where the file omits n the reader supplies l - 1, so an s function gives -1. In the row with
  // no wavefunctions the value is a filler and is not compared.
  int chi_n_first;
  bool q_with_l;
  // Compared only for ultrasoft rows and for the row without projectors. In the ultrasoft rows
  // nqlc equals 2*l_max + 1, for example 5 for l_max 2.
  int nqf, nqlc;
  // Can be smaller than the number of stored columns, since a column of zeros does not count:
  // three projectors give six pairs in the Au ultrasoft file, but one pair is all zeros, which
  // leaves 5.
  int augmentation_columns;  // functions the file writes with a nonzero value
  // These last values and nn_last are compared only when has_so is true; elsewhere the zeros are
  // fillers.
  double jjj_last, jchi_last;
  int nn_last;
};

// Fields absent from a file are given as the reader's default, with a note.
const upf_file_case cases[] = {
    {.file = "Si_ONCV_PBE-1.2.upf", .element = "Si", .atomic_number = 14, .pseudo_type = "NC",
     .relativistic = "scalar", .is_ultrasoft = false, .core_correction = false, .has_so = false, .has_wfc = false,
     .z_valence = 4.0, .wfc_cutoff = 24.0 /* absent: table */, .rho_cutoff = 6.01, .l_max = 1,
     .l_max_rho = 2 /* absent: 2*l_max */, .l_local = -1, .mesh = 602, .number_of_wfc = 0, .number_of_proj = 4,
     .dx = 0, .xmin = 0, .rmax = 0, .zmesh = 0, .r_first = 0.0, .r_last = 6.01, .rab_first = 0.01, .rab_last = 0.01,
     .local_first = -2.5160304129e+01, .local_last = -1.3311155093e+00, .rhoatom_first = 0.0,
     .rhoatom_last = 4.8349926083E-02, .nlcc_first = 0, .beta_label_first = "Xn", .beta_label_last = "Xn",
     .beta_l_last = 1, .beta_us_radius_first = 0.0, .max_cutoff_radius_index = 360, .chi_label_first = "",
     .chi_n_first = 0, .q_with_l = false, .nqf = 0, .nqlc = 0, .augmentation_columns = 0, .jjj_last = 0,
     .jchi_last = 0, .nn_last = 0},
    {.file = "H.pbe-rrkjus_psl.1.0.0.UPF", .element = "H ", .atomic_number = 1, .pseudo_type = "USPP",
     .relativistic = "scalar", .is_ultrasoft = true, .core_correction = false, .has_so = false, .has_wfc = false,
     .z_valence = 1.0, .wfc_cutoff = 4.565575245953494E+001, .rho_cutoff = 2.209107369069167E+002, .l_max = 1,
     .l_max_rho = 2, .l_local = 1, .mesh = 929, .number_of_wfc = 1, .number_of_proj = 2, .dx = 1.25e-2,
     .xmin = -7.0, .rmax = 100.0, .zmesh = 1.0, .r_first = 9.118819655545162E-004,
     .r_last = 9.948431564193395E+001, .rab_first = 1.139852456943145E-005, .rab_last = 1.243553945524174E+000,
     .local_first = -7.398233839359741E+000, .local_last = -2.010367140366429E-002,
     .rhoatom_first = 2.265080304657709E-006, .rhoatom_last = 2.721102172971623E-058, .nlcc_first = 0,
     .beta_label_first = "1S", .beta_label_last = "1S", .beta_l_last = 0, .beta_us_radius_first = 1.0,
     .max_cutoff_radius_index = 571, .chi_label_first = "1S", .chi_n_first = 1, .q_with_l = true, .nqf = 0,
     .nqlc = 3, .augmentation_columns = 3, .jjj_last = 0, .jchi_last = 0, .nn_last = 0},
    {.file = "Al.pbe-sp-van.UPF", .element = "Al", .atomic_number = 13, .pseudo_type = "US", .relativistic = "no",
     .is_ultrasoft = true, .core_correction = false, .has_so = false, .has_wfc = false, .z_valence = 11.0,
     .wfc_cutoff = 20.0 /* 0: table */, .rho_cutoff = 40.0 /* 0: twice the table */, .l_max = 2, .l_max_rho = 0,
     .l_local = 0, .mesh = 893, .number_of_wfc = 4, .number_of_proj = 5, .dx = 0 /* absent */,
     .xmin = 0 /* absent */, .rmax = 2.006810756590e2, .zmesh = 13.0, .r_first = 0.0,
     .r_last = 2.006810756590000e2, .rab_first = 1.169079443020000e-6, .rab_last = 3.344685763390000e0,
     .local_first = 3.456089057550000e0, .local_last = -1.096266796840000e-1, .rhoatom_first = 0.0,
     .rhoatom_last = 0.0, .nlcc_first = 0, .beta_label_first = "2S", .beta_label_last = "</" /* &lt;/ */,
     .beta_l_last = 2, .beta_us_radius_first = 1.4, .max_cutoff_radius_index = 617, .chi_label_first = "2S",
     .chi_n_first = 0, .q_with_l = false, .nqf = 8, .nqlc = 5, .augmentation_columns = 15, .jjj_last = 0,
     .jchi_last = 0, .nn_last = 0},
    {.file = "Au.pz-rrkjus_aewfc.UPF", .element = "Au", .atomic_number = 79, .pseudo_type = "USPP",
     .relativistic = "scalar", .is_ultrasoft = true, .core_correction = false, .has_so = false, .has_wfc = true,
     .z_valence = 11.0, .wfc_cutoff = 2.278263766196461E+001, .rho_cutoff = 2.965868509776528E+002, .l_max = 2,
     .l_max_rho = 4, .l_local = 0, .mesh = 1279, .number_of_wfc = 3, .number_of_proj = 3, .dx = 1.25e-2,
     .xmin = -7.0, .rmax = 100.0, .zmesh = 79.0, .r_first = 1.154280969056350E-005,
     .r_last = 1.000382034501488E+002, .rab_first = 1.442851211320437E-007, .rab_last = 1.250477543126860E+000,
     .local_first = -1.154562602979889E+001, .local_last = -2.199159818212526E-001,
     .rhoatom_first = 1.655569844908758E-012, .rhoatom_last = 2.345540054893537E-056, .nlcc_first = 0,
     .beta_label_first = "6P", .beta_label_last = "5D", .beta_l_last = 2,
     .beta_us_radius_first = 3.3 /* norm_conserving_radius */, .max_cutoff_radius_index = 1017,
     .chi_label_first = "6P", .chi_n_first = 2, .q_with_l = false, .nqf = 0, .nqlc = 5,
     .augmentation_columns = 5 /* six tags; PP_QIJ.1.1 holds zeros */,
     .jjj_last = 0, .jchi_last = 0, .nn_last = 0},
    {.file = "Ptrel.RRKJ3.UPF", .element = "Pt", .atomic_number = 78, .pseudo_type = "USPP", .relativistic = "full",
     .is_ultrasoft = true, .core_correction = true, .has_so = true, .has_wfc = false, .z_valence = 10.0,
     .wfc_cutoff = 2.779749632346541E+001, .rho_cutoff = 2.286556822702076E+002, .l_max = 2, .l_max_rho = 4,
     .l_local = 0, .mesh = 1277, .number_of_wfc = 5, .number_of_proj = 6, .dx = 1.25e-2, .xmin = -7.0,
     .rmax = 100.0, .zmesh = 78.0, .r_first = 1.169079443018611E-005, .r_last = 9.881912642446828E+001,
     .rab_first = 1.461349303773263E-007, .rab_last = 1.235239080305853E+000,
     .local_first = -7.117344956607653E+000, .local_last = -2.023899707201894E-001,
     .rhoatom_first = 3.776241826046565E-012, .rhoatom_last = 2.639023294188558E-058,
     .nlcc_first = 2.225188772161621E+000, .beta_label_first = "5D", .beta_label_last = "6P", .beta_l_last = 1,
     .beta_us_radius_first = 2.4 /* norm_conserving_radius */, .max_cutoff_radius_index = 1017,
     .chi_label_first = "5D", .chi_n_first = 3, .q_with_l = false, .nqf = 0, .nqlc = 5,
     .augmentation_columns = 6 /* 21 tags, 15 is_null */, .jjj_last = 1.5, .jchi_last = 0.5, .nn_last = 1},
    {.file = "Ne.upf", .element = "Ne", .atomic_number = 10, .pseudo_type = "PAW", .relativistic = "scalar",
     .is_ultrasoft = true, .core_correction = true, .has_so = false, .has_wfc = true, .z_valence = 8.0,
     .wfc_cutoff = 5.396072665855e1, .rho_cutoff = 2.641268272408e2, .l_max = 1, .l_max_rho = 2, .l_local = -1,
     .mesh = 1113, .number_of_wfc = 2, .number_of_proj = 4, .dx = 1.25e-2, .xmin = -7.0, .rmax = 100.0,
     .zmesh = 10.0, .r_first = 9.118819655545161e-5, .r_last = 9.922747156050264e1,
     .rab_first = 1.139852456943145e-6, .rab_last = 1.240343394506283e0, .local_first = -3.821054107574481e1,
     .local_last = -1.612456737131305e-1, .rhoatom_first = 3.536107320757138e-7, .rhoatom_last = 0.0,
     .nlcc_first = 5.356868056297388e-2, .beta_label_first = "2S", .beta_label_last = "2P", .beta_l_last = 1,
     .beta_us_radius_first = 1.4, .max_cutoff_radius_index = 783, .chi_label_first = "2S", .chi_n_first = 1,
     .q_with_l = true, .nqf = 0, .nqlc = 3, .augmentation_columns = 13, .jjj_last = 0, .jchi_last = 0,
     .nn_last = 0},
    {.file = "Au_ONCV_PBE_FR_.upf", .element = "Au", .atomic_number = 79, .pseudo_type = "NC",
     .relativistic = "full", .is_ultrasoft = false, .core_correction = true, .has_so = true, .has_wfc = false,
     .z_valence = 19.0, .wfc_cutoff = 54.0 /* absent: table */, .rho_cutoff = 13.55, .l_max = 3,
     .l_max_rho = 6 /* absent: 2*l_max */, .l_local = -1, .mesh = 1356, .number_of_wfc = 6, .number_of_proj = 12,
     .dx = 0, .xmin = 0, .rmax = 0, .zmesh = 0, .r_first = 0.0, .r_last = 13.55, .rab_first = 0.01,
     .rab_last = 0.01, .local_first = -4.7189965457E+01, .local_last = -2.8044279458E+00, .rhoatom_first = 0.0,
     .rhoatom_last = 1.4318208023E-06, .nlcc_first = 7.8787080706E+00, .beta_label_first = "Xn",
     .beta_label_last = "Xn", .beta_l_last = 3, .beta_us_radius_first = 0.0, .max_cutoff_radius_index = 164,
     .chi_label_first = "5S", .chi_n_first = -1 /* absent: l - 1 */, .q_with_l = false, .nqf = 0, .nqlc = 0,
     .augmentation_columns = 0, .jjj_last = 3.5, .jchi_last = 0.5, .nn_last = 4},
    {.file = "H.pbe-hgh.UPF", .element = "H ", .atomic_number = 1, .pseudo_type = "NC", .relativistic = "scalar",
     .is_ultrasoft = false, .core_correction = false, .has_so = false, .has_wfc = false, .z_valence = 1.0,
     .wfc_cutoff = 36.0 /* 0: table */, .rho_cutoff = 72.0 /* 0: twice the table */, .l_max = -1, .l_max_rho = 0,
     .l_local = -3, .mesh = 929, .number_of_wfc = 1, .number_of_proj = 0, .dx = 1.25e-2, .xmin = -7.0,
     .rmax = 9.948431564193386E+001, .zmesh = 1.0, .r_first = 9.118819655545162E-004,
     .r_last = 9.948431564193386E+001, .rab_first = 1.139852456943145E-005, .rab_last = 1.243553945524173E+000,
     .local_first = -1.633650184805339E+001, .local_last = -2.010367148926715E-002,
     .rhoatom_first = 2.432831238080566E-006, .rhoatom_last = 2.772746768584331E-058, .nlcc_first = 0,
     .beta_label_first = nullptr, .beta_label_last = nullptr, .beta_l_last = 0, .beta_us_radius_first = 0,
     .max_cutoff_radius_index = 0, .chi_label_first = "1S", .chi_n_first = 1, .q_with_l = false, .nqf = 0,
     .nqlc = 0, .augmentation_columns = 0, .jjj_last = 0, .jchi_last = 0, .nn_last = 0},
    {.file = "Fe.pz-n-nc.UPF", .element = "Fe", .atomic_number = 26, .pseudo_type = "NC", .relativistic = "scalar",
     .is_ultrasoft = false, .core_correction = true, .has_so = false, .has_wfc = false, .z_valence = 8.0,
     .wfc_cutoff = 50.0 /* 0: table */, .rho_cutoff = 100.0 /* 0: twice the table */, .l_max = 2, .l_max_rho = 4,
     .l_local = 0, .mesh = 1191, .number_of_wfc = 3, .number_of_proj = 2, .dx = 1.25e-2, .xmin = -7.0,
     .rmax = 100.0, .zmesh = 26.0, .r_first = 3.507238329055831E-005, .r_last = 1.011802380884283E+002,
     .rab_first = 4.384047911319790E-007, .rab_last = 1.264752976105354E+000,
     .local_first = -6.423452964021346E+000, .local_last = -1.581336463213681E-001,
     .rhoatom_first = 3.416733094717073E-011, .rhoatom_last = 9.250689465878336E-054,
     .nlcc_first = 3.435203212335310E+000, .beta_label_first = "4P", .beta_label_last = "3D", .beta_l_last = 2,
     .beta_us_radius_first = 2.4, .max_cutoff_radius_index = 901, .chi_label_first = "4P", .chi_n_first = 2,
     .q_with_l = false, .nqf = 0, .nqlc = 0, .augmentation_columns = 0, .jjj_last = 0, .jchi_last = 0,
     .nn_last = 0},
    {.file = "14_Si_4_1.9_1.9_pbe_n_v1.0.upf", .element = "Si", .atomic_number = 14, .pseudo_type = "NC",
     .relativistic = "scalar", .is_ultrasoft = false, .core_correction = true, .has_so = false, .has_wfc = false,
     .z_valence = 4.0, .wfc_cutoff = 24.0 /* absent: table */, .rho_cutoff = 15.23, .l_max = 2,
     .l_max_rho = 4 /* absent: 2*l_max */, .l_local = -1, .mesh = 1524, .number_of_wfc = 2, .number_of_proj = 6,
     .dx = 0, .xmin = 0, .rmax = 0, .zmesh = 0, .r_first = 0.0, .r_last = 15.23, .rab_first = 0.01,
     .rab_last = 0.01, .local_first = -9.6342126619E+00, .local_last = -5.2527907286E-01, .rhoatom_first = 0.0,
     .rhoatom_last = 2.1080205701E-06, .nlcc_first = 2.1247131103E-01, .beta_label_first = "Xn",
     .beta_label_last = "Xn", .beta_l_last = 2, .beta_us_radius_first = 0.0, .max_cutoff_radius_index = 196,
     .chi_label_first = "3S", .chi_n_first = -1 /* absent: l - 1 */, .q_with_l = false, .nqf = 0, .nqlc = 0,
     .augmentation_columns = 0, .jjj_last = 0, .jchi_last = 0, .nn_last = 0},
    {.file = "O.upf", .element = "O ", .atomic_number = 8, .pseudo_type = "NC", .relativistic = "scalar",
     .is_ultrasoft = false, .core_correction = true, .has_so = false, .has_wfc = false, .z_valence = 6.0,
     .wfc_cutoff = 60.0 /* absent: table */, .rho_cutoff = 9.25, .l_max = 2, .l_max_rho = 4 /* absent: 2*l_max */,
     .l_local = -1, .mesh = 926, .number_of_wfc = 2, .number_of_proj = 5, .dx = 0, .xmin = 0, .rmax = 0,
     .zmesh = 0, .r_first = 0.0, .r_last = 9.25, .rab_first = 0.01, .rab_last = 0.01,
     .local_first = -2.0431456145E+01, .local_last = -1.2972976549E+00, .rhoatom_first = 0.0,
     .rhoatom_last = 6.3653328637E-06, .nlcc_first = 3.4803482311E+00, .beta_label_first = "Xn",
     .beta_label_last = "Xn", .beta_l_last = 2, .beta_us_radius_first = 0.0, .max_cutoff_radius_index = 152,
     .chi_label_first = "2S", .chi_n_first = -1 /* absent: l - 1 */, .q_with_l = false, .nqf = 0, .nqlc = 0,
     .augmentation_columns = 0, .jjj_last = 0, .jchi_last = 0, .nn_last = 0},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as upf_file_case. A failing case is then reported by its file name rather than as a
// dump of the struct's bytes.
void PrintTo(const upf_file_case& c, std::ostream* os) { *os << c.file; }

// For an empty or all-blank string find_last_not_of returns npos, and npos + 1 wraps to 0, so the
// result is empty. Only trailing spaces are cut; leading ones stay and would fail a comparison.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Columns (and layers) of the augmentation functions that hold a nonzero value.
int nonzero_columns(const upf_record& u) {
  int n = 0;
  // Which of the two arrays exists depends on the file, and norm-conserving files with projectors
  // have neither, so allocation is checked before any extent is asked for. With neither array the
  // count is 0.
  if (u.pp_qij.allocated()) {
    for (long c = 1; c <= u.pp_qij.extent(1); ++c) {
      bool nz = false;
      for (long k = 1; k <= u.pp_qij.extent(0); ++k) nz = nz || u.pp_qij(k, c) != 0.0;
      // The bool adds 0 or 1, so a column counts once however many nonzero points it has.
      n += nz;
    }
  }
  if (u.pp_qijl.allocated()) {
    // The third index is the angular momentum, so the loop takes its bounds from the array instead
    // of starting at 1 as the other two do. The same pair counts again in each layer where it is
    // nonzero, which is how the Ne file reaches 13 with only 10 pairs.
    for (long l = u.pp_qijl.lbound(2); l <= u.pp_qijl.ubound(2); ++l)
      for (long c = 1; c <= u.pp_qijl.extent(1); ++c) {
        bool nz = false;
        for (long k = 1; k <= u.pp_qijl.extent(0); ++k) nz = nz || u.pp_qijl(k, c, l) != 0.0;
        n += nz;
      }
  }
  return n;
}

// Fixture shared by both tests. SetUp turns the row's file name into path_, and the test bodies
// then call read as often as they need, each time with a record of their own.
class upf_file : public ::testing::TestWithParam<upf_file_case> {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on
  // path_ naming an existing file.
  void SetUp() override {
    const char* dir = std::getenv("UPF_DATA_DIR");
    // An empty variable counts as unset. The null test must come first, because the second operand
    // dereferences the pointer.
    if (!dir || !*dir) GTEST_SKIP() << "UPF_DATA_DIR is not set: it names the folder of the real UPF files";
    path_ = (std::filesystem::path(dir) / GetParam().file).string();
    // Once the folder is named, a missing file is a failure and not a skip, so an incomplete data
    // folder cannot pass unnoticed.
    ASSERT_TRUE(std::filesystem::exists(path_)) << path_ << " is missing from UPF_DATA_DIR";
  }

  // Reads the file; the reader writes nothing for these files.
  void read(upf_record& u, int iflag) {
    ::testing::internal::CaptureStdout();
    // Standard output is being captured at this point. Turning the reader's two exception types
    // into test failures lets control reach GetCapturedStdout below, which ends the capture;
    // GoogleTest allows only one stdout capture at a time, so one left open would break the next
    // read. ADD_FAILURE is not fatal: the caller goes on with whatever the record holds, and its
    // own ASSERT on the mesh size must stop it before it indexes arrays.
    try {
      read_upf_v2(path_, u, iflag);
    } catch (const run_failure& e) {
      ADD_FAILURE() << e.what();
    } catch (const program_stop&) {
      ADD_FAILURE() << "the reader stopped";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }

  std::string path_;
};

}  // namespace

// Reads with iflag 0 and compares the record with the row, part by part. Sizes are checked with
// ASSERT where later lines index up to them, since going on with a wrong size would read outside
// the arrays; independent values use EXPECT so that one run reports as many differences as
// possible.
TEST_P(upf_file, ReadsWhatTheFileStates) {
  const upf_file_case& c = GetParam();
  upf_record u;
  read(u, 0);

  EXPECT_EQ(u.element, c.element);
  EXPECT_EQ(u.atomic_number, c.atomic_number);
  // The expected mass comes from the element table, looked up by atomic number, so the row has no
  // field for it.
  EXPECT_EQ(u.mass, elements(c.atomic_number).mass);
  EXPECT_EQ(trimmed(u.pseudo_type), c.pseudo_type);
  EXPECT_EQ(trimmed(u.relativistic), c.relativistic);
  EXPECT_EQ(u.is_ultrasoft, c.is_ultrasoft);
  EXPECT_EQ(u.core_correction, c.core_correction);
  EXPECT_EQ(u.has_so, c.has_so);
  EXPECT_EQ(u.has_wfc, c.has_wfc);
  // Exact equality holds because the literal in the row and the number in the file are the same
  // decimal text and should convert to the same double. A tolerance would hide lost digits in the
  // parsing.
  EXPECT_EQ(u.z_valence, c.z_valence);
  EXPECT_EQ(u.wfc_cutoff, c.wfc_cutoff);
  EXPECT_EQ(u.rho_cutoff, c.rho_cutoff);
  EXPECT_EQ(u.l_max, c.l_max);
  EXPECT_EQ(u.l_max_rho, c.l_max_rho);
  EXPECT_EQ(u.l_local, c.l_local);
  EXPECT_EQ(u.number_of_wfc, c.number_of_wfc);
  EXPECT_EQ(u.number_of_proj, c.number_of_proj);
  // These two strings are expected at a fixed length, 80 and 25 characters, whatever text the file
  // holds.
  EXPECT_EQ(u.generated.size(), 80u);
  EXPECT_EQ(u.functional.size(), 25u);

  // Radial mesh and the functions on it.
  ASSERT_EQ(u.mesh, c.mesh);
  EXPECT_EQ(u.dx, c.dx);
  EXPECT_EQ(u.xmin, c.xmin);
  EXPECT_EQ(u.rmax, c.rmax);
  EXPECT_EQ(u.zmesh, c.zmesh);
  // The accesses at c.mesh below depend on these extents. pp_nlcc is in the list because it must
  // have full mesh length even when the file has no core correction.
  for (auto* a : {&u.pp_r, &u.pp_rab, &u.pp_nlcc, &u.pp_local, &u.pp_rhoatom}) ASSERT_EQ(a->extent(0), c.mesh);
  EXPECT_EQ(u.pp_r(1), c.r_first);
  EXPECT_EQ(u.pp_r(c.mesh), c.r_last);
  EXPECT_EQ(u.pp_rab(1), c.rab_first);
  EXPECT_EQ(u.pp_rab(c.mesh), c.rab_last);
  EXPECT_EQ(u.pp_local(1), c.local_first);
  EXPECT_EQ(u.pp_local(c.mesh), c.local_last);
  EXPECT_EQ(u.pp_rhoatom(1), c.rhoatom_first);
  EXPECT_EQ(u.pp_rhoatom(c.mesh), c.rhoatom_last);
  EXPECT_EQ(u.pp_nlcc(1), c.nlcc_first);
  // Without core correction the array must be zero throughout, not just at its first point. ASSERT
  // stops at the first wrong point instead of reporting up to a thousand or more.
  if (!c.core_correction) {
    for (long k = 1; k <= c.mesh; ++k) ASSERT_EQ(u.pp_nlcc(k), 0.0);
  }

  // Projectors; a file without them has one-element arrays.
  const long nb = c.number_of_proj;
  const long nb_ext = nb == 0 ? 1 : nb;
  EXPECT_EQ(u.pp_beta.extent(0), c.mesh);
  EXPECT_EQ(u.pp_beta.extent(1), nb_ext);
  EXPECT_EQ(u.pp_dij.extent(0), nb_ext);
  EXPECT_EQ(u.pp_dij.extent(1), nb_ext);
  EXPECT_EQ(u.beta_label.extent(0), nb_ext);
  EXPECT_EQ(u.max_cutoff_radius_index, c.max_cutoff_radius_index);
  // With nb equal to 0 the index nb would lie below the first element, and the row's expected
  // labels are null pointers.
  if (nb > 0) {
    EXPECT_EQ(u.beta_label(1), c.beta_label_first);
    EXPECT_EQ(u.beta_label(nb), c.beta_label_last);
    EXPECT_EQ(u.beta_angular_momentum(nb), c.beta_l_last);
    EXPECT_EQ(u.beta_ultrasoft_cutoff_radius(1), c.beta_us_radius_first);
    // Shows only that no projector's index exceeds the maximum; the value of the maximum itself is
    // compared with the row above.
    for (long i = 1; i <= nb; ++i) EXPECT_LE(u.beta_cutoff_radius_index(i), c.max_cutoff_radius_index);
  }

  // Augmentation.
  EXPECT_EQ(u.pp_q.allocated(), c.is_ultrasoft || nb == 0);
  // An ultrasoft file fills exactly one of the two arrays, chosen by q_with_l. The file without
  // projectors is not ultrasoft but still has pp_q and pp_qij allocated, hence the nb == 0 terms
  // in the neighbouring checks.
  EXPECT_EQ(u.pp_qijl.allocated(), c.is_ultrasoft && c.q_with_l);
  EXPECT_EQ(u.pp_qij.allocated(), (c.is_ultrasoft && !c.q_with_l) || nb == 0);
  if (c.is_ultrasoft) {
    EXPECT_EQ(u.q_with_l, c.q_with_l);
    EXPECT_EQ(u.nqf, c.nqf);
    EXPECT_EQ(u.nqlc, c.nqlc);
    EXPECT_EQ(u.pp_rinner.extent(0), c.nqlc);
    // Number of pairs i <= j, since a pair and its mirror image share one function: 5 projectors
    // give 5*6/2 = 15 columns.
    const long npair = nb * (nb + 1) / 2;
    if (c.q_with_l) {
      EXPECT_EQ(u.pp_qijl.extent(1), npair);
      // Two projectors with angular momenta up to l_max couple to at most 2*l_max, so that is the
      // last layer: 2 for l_max 1.
      EXPECT_EQ(u.pp_qijl.ubound(2), 2 * c.l_max);
    } else {
      EXPECT_EQ(u.pp_qij.extent(1), npair);
    }
    if (c.nqf > 0) {
      // One coefficient for each combination of nqf, nqlc and an ordered pair of projectors, not
      // just i <= j. The Al file has 8*5*5*5 = 1000.
      EXPECT_EQ(u.pp_qfcoef.size(), static_cast<std::size_t>(c.nqf * c.nqlc * nb * nb));
    } else {
      // With nqf 0 there are no expansion coefficients: pp_qfcoef shrinks to one element, while
      // pp_rinner keeps its nqlc entries, which must be zero.
      EXPECT_EQ(u.pp_qfcoef.size(), 1u);
      for (long a = 1; a <= c.nqlc; ++a) EXPECT_EQ(u.pp_rinner(a), 0.0);
    }
  } else if (nb == 0) {
    EXPECT_EQ(u.nqf, 0);
    EXPECT_EQ(u.nqlc, 0);
    // The value expected when there is no augmentation section to read it from.
    EXPECT_EQ(u.augmentation_epsilon, -1.0);
  }
  EXPECT_EQ(nonzero_columns(u), c.augmentation_columns);

  // Pseudo-wavefunctions (every file here has PP_PSWFC).
  const long nw = c.number_of_wfc;
  // Must be allocated even when number_of_wfc is 0, as in the first row; the array then has zero
  // columns, and the nw > 0 test below guards the element checks.
  ASSERT_TRUE(u.pp_chi.allocated());
  EXPECT_EQ(u.pp_chi.extent(0), c.mesh);
  EXPECT_EQ(u.pp_chi.extent(1), nw);
  EXPECT_EQ(u.chi_label.extent(0), nw);
  if (nw > 0) {
    EXPECT_EQ(u.chi_label(1), c.chi_label_first);
    EXPECT_EQ(u.chi_n(1), c.chi_n_first);
  }

  // Full wavefunctions: one column per projector.
  EXPECT_EQ(u.pp_aewfc.allocated(), c.has_wfc);
  if (c.has_wfc) {
    // Counted by projectors, not by pseudo-wavefunctions: the Ne file has 4 columns here but only
    // 2 wavefunctions in pp_chi.
    EXPECT_EQ(u.pp_aewfc.extent(1), nb);
    EXPECT_EQ(u.pp_pswfc.extent(1), nb);
  }

  // Spin-orbit data.
  EXPECT_EQ(u.jjj.allocated(), c.has_so);
  if (c.has_so) {
    // jjj has one entry per projector, while jchi and nn have one per pseudo-wavefunction. The Pt
    // file has 6 and 5, so mixing up the two counts would show.
    EXPECT_EQ(u.jjj.extent(0), nb);
    EXPECT_EQ(u.jchi.extent(0), nw);
    EXPECT_EQ(u.jjj(nb), c.jjj_last);
    EXPECT_EQ(u.jchi(nw), c.jchi_last);
    EXPECT_EQ(u.nn(nw), c.nn_last);
  }
}

// iflag 1: r*V(r) and 4*pi*r^2*rho_c(r) (4*pi in single precision), zero at
// the first point, everything else as with iflag 0.
TEST_P(upf_file, PostProcessingRescalesByTheRadius) {
  const upf_file_case& c = GetParam();
  upf_record as_read, scaled;
  // Two separate reads of the same file: the unscaled record supplies both the radius and the raw
  // values from which the expected results are computed, so no scaled numbers need storing in the
  // rows.
  read(as_read, 0);
  read(scaled, 1);
  ASSERT_EQ(scaled.mesh, c.mesh);
  // This is 4*pi rounded to single precision and then widened, so it departs from the double value
  // 12.566370614... in the eighth digit. The more accurate constant would make the exact
  // comparisons below fail.
  const double four_pi = 12.566370964050293;
  // The first point is zero by rule and not as a product: several files start at a nonzero radius,
  // where r*V would not vanish. The loop therefore begins at the second point.
  EXPECT_EQ(scaled.pp_local(1), 0.0);
  EXPECT_EQ(scaled.pp_nlcc(1), 0.0);
  for (long k = 2; k <= c.mesh; ++k) {
    const double r = as_read.pp_r(k);
    ASSERT_EQ(scaled.pp_local(k), as_read.pp_local(k) * r) << k;
    // The parentheses fix the order of the multiplications. Floating-point products are not
    // associative, so another grouping could differ in the last bit and fail the exact comparison.
    ASSERT_EQ(scaled.pp_nlcc(k), c.core_correction ? ((four_pi * r) * r) * as_read.pp_nlcc(k) : 0.0) << k;
    ASSERT_EQ(scaled.pp_rhoatom(k), as_read.pp_rhoatom(k)) << k;
  }
}

// Runs both tests once per row. The lambda supplies the last part of each test name, so
// H.pbe-hgh.UPF appears as H_pbe_hgh_UPF.
INSTANTIATE_TEST_SUITE_P(Real, upf_file, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<upf_file_case>& info) {
                           std::string name = info.param.file;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique, so two files differing
                           // only in punctuation would collide. The cast to unsigned char is
                           // needed because isalnum is undefined for negative values other than
                           // EOF.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
