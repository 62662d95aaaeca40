// Every failure of screenmat as a (single-process) program: the message (a
// console line of the program's own, or a diagnostic on standard error naming
// the file and the values), a nonzero status, and a folder left exactly as it
// was: OUT.inv_diel_matrix and moment.matrix of an earlier run keep their
// contents, a missing input is not created, no temporary file stays behind.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include "fileformats/free_write.hpp"
#include "screenmat_fixture.hpp"
#include "tests/support/ground_state_files.hpp"

using namespace audit;

namespace {

struct failure_case {
  const char* what;
  int spins, iflag_moment;
  std::function<void(const fs::path&)> damage;
  std::string out_tail;   // the last console lines, exactly ("": not checked, the diagnostic is on standard error)
  std::string err_piece;  // part of the diagnostic ("": standard error stays empty)
};

const std::string eigen = "OUT.EIGEN", overlap = "OUT.overlap_uk.2";

}  // namespace

class audit_screenmat : public audit_test {
 protected:
  // Runs screenmat in a model folder damaged as the case says and checks what
  // every failure shares: status 1, the diagnostic on standard error (or none)
  // and a folder left as it was. The console is the caller's to check.
  run_result run_damaged(const failure_case& c) {
    const fs::path d = fresh("case");
    model_folder(d, c.spins, c.iflag_moment);
    c.damage(d);
    const auto before = snapshot(d);
    const run_result r = run_in(d, SCREENMAT_EXE);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    if (c.err_piece.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_EQ(r.err.rfind("screenmat: error: ", 0), 0u) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find(c.err_piece), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << c.what;
    EXPECT_EQ(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse) << c.what;
    EXPECT_EQ(read_file(d / "moment.matrix"), earlier_moments) << c.what;
    return r;
  }
};

TEST_F(audit_screenmat, EveryFailureLeavesTheFolderAsItWas) {
  const int mx = small_model(1, 1).opt.mx, nkpt = small_model(1, 1).nkpt;
  const failure_case cases[] = {
      // band data
      {"OUT.EIGEN missing", 1, 1, [](auto& d) { fs::remove(d / eigen); }, "", "'OUT.EIGEN'"},
      {"OUT.overlap_uk.2 missing", 1, 1, [](auto& d) { fs::remove(d / overlap); }, "", "'OUT.overlap_uk.2'"},
      {"OUT.overlap_uk.2 cut short", 1, 1, [](auto& d) { truncate_to(d / overlap, 0.5); }, "",
       "'OUT.overlap_uk.2', record"},
      {"band count of the overlaps differs", 1, 1, [=](auto& d) { patch_int(d / overlap, header_int(7), mx + 1); },
       free_format({"nkpt,islda,mx changed, stop", nkpt, nkpt, 1, 1, mx + 1, mx}),
       "'OUT.overlap_uk.2' and 'OUT.EIGEN' disagree: mx = " + std::to_string(mx + 1) + " against " +
           std::to_string(mx) + " ("},
      {"spin count 3", 1, 1, [](auto& d) { patch_int(d / eigen, header_int(1), 3); }, "", "islda = 3"},
      {"grid index outside the grid", 1, 1,
       [](auto& d) { patch_int(d / overlap, header_int(1), 1), patch_int(d / overlap, header_int(4), 4); }, "",
       "outside 1..1"},
      // run parameters
      {"RPA.input missing", 1, 1, [](auto& d) { fs::remove(d / "RPA.input"); },
       " input param from RPA.input\n The RPA.input file not found, stop\n", ""},
      {"malformed number in RPA.input", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 2, "0.1 x"); }, "",
       "'RPA.input', line 2"},
      {"RPA.input ends early", 1, 1, [](auto& d) { truncate_to(d / "RPA.input", 0.3); }, "", "'RPA.input'"},
      {"RPA.input is a folder", 1, 1,
       [](auto& d) { fs::remove(d / "RPA.input"), fs::create_directory(d / "RPA.input"); },
       " input param from RPA.input\n The RPA.input file not found, stop\n", ""},
      // the name cut to 50 characters is that of another file, which the run would read
      {"file name longer than 50 characters", 1, 1,
       [](auto& d) {
         fs::copy_file(d / "atom.config", d / "silicon_conventional_cell_relaxed_at_zero_pressure");
         replace_line(d / "RPA.input", 6, "'symm.input' 'silicon_conventional_cell_relaxed_at_zero_pressure.config'");
       },
       "",
       "'RPA.input', line 6: the atom configuration file name "
       "'silicon_conventional_cell_relaxed_at_zero_pressure.config' has 57 characters; a file name in RPA.input "
       "takes at most 50"},
      {"momentum source 2", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 1, "2"); }, "", "iflag_moment = 2"},
      // values that cannot give a result: refused before the momentum phase
      {"sub-point count 0", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 3, "0 2 2"); }, "",
       "'RPA.input', line 3: sub-point counts n_sub1, n_sub2, n_sub3 = 0, 2, 2: each must be at least 1"},
      {"sub-point count -1", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 3, "-1 2 2"); }, "",
       "'RPA.input', line 3: sub-point counts n_sub1, n_sub2, n_sub3 = -1, 2, 2"},
      {"sub-point counts ended by a slash", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 3, "2 /"); }, "",
       "'RPA.input', line 3: sub-point counts n_sub1, n_sub2, n_sub3 = 2, 0, 0"},
      {"E_fermi nan", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 2, "0.1 nan"); }, "",
       "'RPA.input', line 2: E_fermi = nan is not a finite number"},
      {"E_fermi infinite", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 2, "0.1 -inf"); }, "",
       "'RPA.input', line 2: E_fermi = -inf is not a finite number"},
      {"E_width infinite", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 2, "inf 5"); }, "",
       "'RPA.input', line 2: E_width = inf is not a finite number"},
      {"E_margin nan", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 4, "nan 1.2"); }, "",
       "'RPA.input', line 4: E_margin = nan is not a finite number"},
      {"EcutG nan", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 nan"); }, "",
       "'RPA.input', line 4: EcutG = nan is not a finite number"},
      {"EcutG negative", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 -1"); }, "",
       "'RPA.input', line 4: EcutG = -1 is negative"},
      {"polarisation component nan", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 9, "0 0 0 0 1 nan"); }, "",
       "'RPA.input', line 9: value 6 of polarisation vector 3 = nan is not a finite"},
      {"polarisation component beyond single precision", 1, 0,
       [](auto& d) { replace_line(d / "RPA.input", 7, "1 0 1e39 0 0 0"); }, "",
       "'RPA.input', line 7: value 3 of polarisation vector 1 = 1e+39 is not a finite single-precision number"},
      // a zero vector has no direction: its head would print 1
      {"polarisation vector zero", 1, 0, [](auto& d) { replace_line(d / "RPA.input", 7, "0 0 0 0 0 0"); }, "",
       "'RPA.input', line 7: polarisation vector 1 is zero (in single precision); it gives the direction of "
       "epsilon_dir1"},
      {"polarisation vector zero in single precision", 1, 0,
       [](auto& d) { replace_line(d / "RPA.input", 8, "1e-50 0 0 0 0 0"); }, "",
       "'RPA.input', line 8: polarisation vector 2 is zero"},
      // a device in place of a text file: refused at the first line, without reading it to its end
      {"RPA.input is /dev/zero", 1, 0,
       [](auto& d) { fs::remove(d / "RPA.input"), fs::create_symlink("/dev/zero", d / "RPA.input"); }, "",
       "'RPA.input', line 1: the line is longer than 262144 characters"},
      {"symmetry file is /dev/zero", 1, 1,
       [](auto& d) { fs::remove(d / "symm.input"), fs::create_symlink("/dev/zero", d / "symm.input"); }, "",
       "'symm.input', line 1: the line is longer than"},
      {"atom configuration file is /dev/zero", 1, 1,
       [](auto& d) { fs::remove(d / "atom.config"), fs::create_symlink("/dev/zero", d / "atom.config"); }, "",
       "'atom.config', line 1: the line is longer than"},
      // no band pair counts anywhere: E_fermi above or below every band
      {"E_fermi above every band", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 2, "0.1 1000"); }, "",
       "no occupied-to-empty band pair counts at any sub-point: E_fermi = 1000.0000 eV (RPA.input, line 2)"},
      {"E_fermi below every band (Hartree for eV, negative)", 1, 1,
       [](auto& d) { replace_line(d / "RPA.input", 2, "0.1 -3"); }, "", "and as empty above -2.9800 eV, and the"},
      // momentum sources
      {"OUT.momentK file missing", 1, 1, [](auto& d) { fs::remove(d / "OUT.momentK.002.1"); },
       " OUT.momentK.xxx does not exist stop\n",
       "'OUT.momentK.002.1' does not exist or cannot be opened: the momentum matrices of k-point 2, spin 1"},
      {"OUT.momentK file is a folder", 1, 1,
       [](auto& d) { fs::remove(d / "OUT.momentK.002.1"), fs::create_directory(d / "OUT.momentK.002.1"); },
       " OUT.momentK.xxx does not exist stop\n", "'OUT.momentK.002.1' does not exist or cannot be opened"},
      {"OUT.momentK record short", 1, 1, [](auto& d) { truncate_to(d / "OUT.momentK.001.1", 0.6); }, "",
       "'OUT.momentK.001.1'"},
      {"OUT.GKK missing", 1, 0, [](auto& d) { fs::remove(d / "OUT.GKK"); }, "OUT.GKK NOT EXISTS!\n", ""},
      {"IN.WG missing", 1, 0, [](auto& d) { fs::remove(d / "IN.WG"); }, " IN.WG NOT EXISTS!\n",
       "'IN.WG', the plane-wave coefficients of spin 1, does not exist; the momentum matrices"},
      {"IN.WG_2 missing, after the first spin's matrices", 2, 0, [](auto& d) { fs::remove(d / "IN.WG_2"); },
       " IN.WG NOT EXISTS!\n", "'IN.WG_2', the plane-wave coefficients of spin 2, does not exist"},
      {"OUT.GKK_2 missing with two spins", 2, 0, [](auto& d) { fs::remove(d / "OUT.GKK_2"); }, "", "'OUT.GKK_2'"},
      {"band count of IN.WG differs", 1, 0, [=](auto& d) { patch_int(d / "IN.WG", header_int(4), mx + 1); }, "",
       "'IN.WG'"},
      {"IN.WG cut short", 1, 0, [](auto& d) { truncate_to(d / "IN.WG", 0.7); }, "", "'IN.WG'"},
      // geometry
      {"symmetry file missing", 1, 1, [](auto& d) { fs::remove(d / "symm.input"); }, "", "'symm.input'"},
      {"49 symmetry operations", 1, 1, [](auto& d) { replace_line(d / "symm.input", 1, "49"); }, "",
       "49 symmetry operations"},
      {"atom configuration file missing", 1, 1, [](auto& d) { fs::remove(d / "atom.config"); }, "", "'atom.config'"},
      {"no LATTICE line", 1, 1, [](auto& d) { replace_line(d / "atom.config", 2, "vectors"); }, "", "LATTICE"},
      {"lattice vectors that span no volume", 1, 1,
       [](auto& d) {
         for (int line = 3; line <= 5; ++line) replace_line(d / "atom.config", line, "0 0 0");
       },
       "", "'atom.config': the lattice vectors after the LATTICE line span no volume"},
      {"lattice line malformed", 1, 1, [](auto& d) { replace_line(d / "atom.config", 4, "1.0 2.0 y"); }, "",
       "'atom.config', line 4"},
      {"lattice vectors of 1e200 Angstrom", 1, 1,
       [](auto& d) {
         replace_line(d / "atom.config", 3, "1e200 0 0");
         replace_line(d / "atom.config", 4, "0 1e200 0");
         replace_line(d / "atom.config", 5, "0 0 1e200");
       },
       "", "'atom.config': the lattice vectors after the LATTICE line (lengths 1e+200, 1e+200, 1e+200 Angstrom) or "
           "their cell volume are not finite numbers"},
      {"lattice vector not a number", 1, 1, [](auto& d) { replace_line(d / "atom.config", 4, "nan 0 0"); }, "",
       ", nan, "},
      {"5001st local-field vector", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 100"); }, "",
       "EcutG = 100 (RPA.input, line 4) gives more than 5000 local-field vectors, the most a run takes"},
      // so large that a row of the search holds more candidates than it takes; Ecut itself overflows
      {"EcutG 1e7", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 1e7"); }, "",
       "EcutG = 1e+07 (RPA.input, line 4) gives more than 5000 local-field vectors"},
      {"EcutG 1e155", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 1e155"); },
       free_format({"numG.gt.5000,reduce EcutG", std::numeric_limits<double>::infinity()}),
       "EcutG = 1e+155 (RPA.input, line 4) gives more than 5000 local-field vectors"},
      {"EcutG 1e300", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 1e300"); },
       free_format({"numG.gt.5000,reduce EcutG", std::numeric_limits<double>::infinity()}),
       "EcutG = 1e+300 (RPA.input, line 4) gives more than 5000 local-field vectors"},
      // full grid
      {"full-grid count other than the grid product", 1, 1,
       [](auto& d) { patch_int(d / overlap, header_int(3), 3); },
       free_format({"num_ext_kpt.ne.mk1*mk2*mk3", 8, 2, 2, 3}),
       "'OUT.overlap_uk.2': its header gives num_ext_kpt = 8 full-grid points, but the k-grid 2 x 2 x 3 has 12"},
      {"symmetry file without operations", 1, 1, [](auto& d) { replace_line(d / "symm.input", 1, "0"); }, "",
       "'symm.input', line 1: 0 symmetry operations announced; at least 1 is needed"},
      {"symmetry file with -2 operations", 1, 1, [](auto& d) { replace_line(d / "symm.input", 1, "-2"); }, "",
       "'symm.input', line 1: -2 symmetry operations announced; at least 1 is needed"},
      {"sub-point count beyond the integers", 1, 1, [](auto& d) { replace_line(d / "RPA.input", 3, "2000 2000 2000"); },
       "", "exceeds 2147483647"},
      {"OUT.GKK for another k-point count", 1, 0, [=](auto& d) { patch_int(d / "OUT.GKK", header_int(6), nkpt - 1); },
       "", "but OUT.EIGEN gives nkpt = "},
      // The second spin's first two full-grid records trade cells (the cell
      // is the grid index of a record's first neighbour entry): the full-grid
      // table, made from the first spin, no longer gives the cell back.
      {"second spin's full-grid points in each other's cells", 2, 1,
       [](auto& d) {
         const int points = int_at(d / overlap, header_int(4)), bands = int_at(d / overlap, header_int(7));
         const std::size_t point_bytes = 164 + 27 * (44 + 16 * static_cast<std::size_t>(bands * bands) + 8);
         const std::size_t g1 = 36 + points * point_bytes + 164 + 4, g2 = g1 + point_bytes;
         for (std::size_t c = 0; c < 12; c += 4) {
           const std::int32_t a = int_at(d / overlap, g1 + c), b = int_at(d / overlap, g2 + c);
           patch_int(d / overlap, g1 + c, b);
           patch_int(d / overlap, g2 + c, a);
         }
       },
       " ikpt has changed! stop\n" + free_format({2, 1, 1, 2, 1, 1}) + free_format({1, 2}), ""},
      // read only in the main loop when the momentum matrices come from the OUT.momentK files
      {"OUT.GKK missing, momentum from files", 1, 1, [](auto& d) { fs::remove(d / "OUT.GKK"); },
       "OUT.GKK NOT EXISTS!\n", ""},
      {"IN.WG missing, momentum from files", 1, 1, [](auto& d) { fs::remove(d / "IN.WG"); }, " IN.WG NOT EXISTS!\n",
       "'IN.WG', the plane-wave coefficients of spin 1, does not exist; the plane-wave matrices of the local fields"},
      // the first overlap: after record 1 (36 bytes), the first full-grid
      // record (164), its first neighbour's indices (44) and a record count;
      // refused as it is read
      {"overlap that is not a number", 1, 1,
       [](auto& d) { patch_value(d / overlap, 248, std::numeric_limits<double>::quiet_NaN()); }, "",
       "'OUT.overlap_uk.2', record 4: overlap (1,1) of grid point (1,1,1) with its neighbour in slot 1, spin 1 is "
       "(nan, 0), not a finite number"},
      // record 1 of an OUT.momentK file holds 32 bytes: the first value of
      // the x matrix follows at 4 + 32 + 4 + 4
      {"momentum matrix element that is not a number", 1, 1,
       [](auto& d) { patch_value(d / "OUT.momentK.001.1", 44, std::numeric_limits<double>::quiet_NaN()); }, "",
       "'OUT.momentK.001.1', record 2: element (1,1) of the x momentum matrix of k-point 1, spin 1 is (nan, 0), "
       "not a finite number"},
      {"band count of IN.WG differs, momentum from files", 1, 1,
       [=](auto& d) { patch_int(d / "IN.WG", header_int(4), mx - 1); }, "", "'IN.WG' holds"},
  };
  for (const auto& c : cases) {
    const run_result r = run_damaged(c);
    if (!c.out_tail.empty()) {
      const int lines = std::max(2, static_cast<int>(std::count(c.out_tail.begin(), c.out_tail.end(), '\n')));
      EXPECT_TRUE(last_lines(r.out, lines).ends_with(c.out_tail)) << c.what << ":\n" << r.out;
    }
  }
}

// Stops inside the main loop: the lines of the stop end the console, the
// single process exits with status 1 and nothing on standard error (no job
// abort notice), and nothing is written.
TEST_F(audit_screenmat, MainLoopFailuresLeaveTheFolderAsItWas) {
  const failure_case cases[] = {
      // 1.2 |b1| keeps the 14 shortest vectors; 3 |b1| reaches vectors that no
      // two plane waves of the small model differ by: found before the main
      // loop, with the largest EcutG the plane waves allow
      {"local-field vector without a plane-wave pair", 1, 1,
       [](auto& d) { replace_line(d / "RPA.input", 4, "0.01 3.0"); }, "",
       "EcutG = 3 (RPA.input, line 4) asks for local-field vectors that the plane waves of 'OUT.GKK' do not reach: "
       "no two plane waves of k-point 1 (27 plane waves) differ by local-field vector 18 "},
      // a shear is no symmetry of the G list
      {"rotated vector outside the list", 1, 1, [](auto& d) { replace_line(d / "symm.input", 3, "1 1 0"); },
       " iG_sh not found, something wrong, rotation\n",
       "symmetry operation 1 of 'symm.input', the operation of full-grid point 1 (grid point (1,1,1), spin 1) of "
       "'OUT.overlap_uk.2', turns local-field vector 1 ("},
  };
  for (const auto& c : cases) {
    const run_result r = run_damaged(c);
    if (!c.out_tail.empty()) {
      EXPECT_TRUE(r.out.ends_with(c.out_tail)) << c.what << ":\n" << r.out;
    } else {
      EXPECT_EQ(last_lines(r.out, 2).rfind(" zero num: iG_sh,num", 0), 0u) << c.what << ":\n" << r.out;
    }
  }
}

namespace {

// Lines of a text file, from 1.
std::vector<std::string> lines_of(const fs::path& p) {
  std::istringstream in(read_file(p));
  std::vector<std::string> lines{""};
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 1; i < lines.size(); ++i) out += lines[i] + "\n";
  write_file(p, out);
}

// Every number of a line times f ("1 0 0" times -1: "-1 -0 -0").
std::string scaled_line(const std::string& line, double f) {
  std::istringstream in(line);
  std::string out;
  for (double v; in >> v;) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v * f);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

// The three matrix lines of operation i of a symmetry file: lines 5 i - 2 .. 5 i.
int first_matrix_line(int i) { return 5 * i - 2; }

void scale_lattice(const fs::path& file, double f) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const std::size_t at = lattice_value(file.filename().string(), i, j);
      patch_value(file, at, double_at(file, at) * f);
    }
}

struct crystal_case {
  const char* what;
  std::function<void(const fs::path&)> folder;
  std::function<void(const fs::path&)> damage;
  std::string err_piece;    // part of the diagnostic
  std::string out_piece;    // part of the console ("": not checked)
  std::string not_reached;  // console text of a later phase that the run must not print ("": not checked)
};

auto small_folder(int spins, int iflag_moment) {
  return [=](const fs::path& d) { model_folder(d, spins, iflag_moment); };
}
auto kind_folder(const model_kind& k) {
  return [=](const fs::path& d) { model_folder(d, k); };
}

}  // namespace

// Files of different ground-state runs, or edited by hand, that disagree
// with each other: refused naming both files and the largest difference,
// before the work that would use them ("nkpt=" opens the momentum phase,
// "ext_kpt" the main loop), with the outputs of an earlier run intact.
TEST_F(audit_screenmat, FilesThatDisagreeAreRefusedBeforeTheWork) {
  const model_kind gaas = space_group_kind(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const crystal_case cases[] = {
      // lattices
      {"IN.WG lattice doubled, momentum from files", small_folder(1, 1),
       [](auto& d) { scale_lattice(d / "IN.WG", 2.0); },
       "'IN.WG' and 'atom.config' describe different lattices: component 2 of lattice vector 1 is 5.43 Angstrom in "
       "'IN.WG' and 2.715 in 'atom.config' (the largest difference, 2.715 Angstrom; the files of one ground-state "
       "run agree within 1e-05 of a vector's length)",
       "", "ext_kpt"},
      {"IN.WG lattice doubled, momentum computed", small_folder(1, 0),
       [](auto& d) { scale_lattice(d / "IN.WG", 2.0); }, "'IN.WG' and 'atom.config' describe different lattices", "",
       "nkpt="},
      {"IN.WG lattice all zero", small_folder(1, 1), [](auto& d) { scale_lattice(d / "IN.WG", 0.0); },
       "'IN.WG' and 'atom.config' describe different lattices: component 2 of lattice vector 1 is 0 Angstrom", "",
       "ext_kpt"},
      {"OUT.GKK_2 lattice doubled", small_folder(2, 0), [](auto& d) { scale_lattice(d / "OUT.GKK_2", 2.0); },
       "'OUT.GKK_2' and 'atom.config' describe different lattices", "", "nkpt="},
      {"atom configuration 0.01 % larger", small_folder(1, 0),
       [](auto& d) {
         for (int line = 3; line <= 5; ++line)
           replace_line(d / "atom.config", line, scaled_line(lines_of(d / "atom.config")[line], 1.0001));
       },
       "'OUT.GKK' and 'atom.config' describe different lattices: component 2 of lattice vector 1 is 2.715 Angstrom "
       "in 'OUT.GKK' and 2.7152715 in 'atom.config'",
       "", "nkpt="},
      {"lattice of IN.WG not a number", small_folder(1, 1),
       [=](auto& d) { patch_value(d / "IN.WG", lattice_value("IN.WG", 3, 2), nan); },
       "'IN.WG', record 3: lattice vector 2, component 3 is nan, not a finite number", "", "ext_kpt"},
      // the operations of the symmetry file against those of the full-grid records
      {"symmetry file of identity matrices", kind_folder(gaas),
       [](auto& d) { ground_state::write_symmetry_file((d / "symm.input").string(), std::vector<ground_state::symm_op>(24)); },
       "'OUT.overlap_uk.2' and 'symm.input' disagree on symmetry operation ", "", "ext_kpt"},
      {"symmetry operation 2 negated", kind_folder(gaas),
       [](auto& d) {
         auto l = lines_of(d / "symm.input");
         for (int k = 0; k < 3; ++k) l[first_matrix_line(2) + k] = scaled_line(l[first_matrix_line(2) + k], -1);
         write_lines(d / "symm.input", l);
       },
       "disagree on symmetry operation 2: full-grid record ", "", "ext_kpt"},
      {"symmetry operations 2 and 3 swapped", kind_folder(gaas),
       [](auto& d) {
         auto l = lines_of(d / "symm.input");
         for (int k = 0; k < 3; ++k) std::swap(l[first_matrix_line(2) + k], l[first_matrix_line(3) + k]);
         write_lines(d / "symm.input", l);
       },
       "disagree on symmetry operation ", "", "ext_kpt"},
      // kext against the turned kref: on the 3 x 3 x 3 grid k and -k of full-grid
      // point 2 differ by no reciprocal-lattice vector
      {"sign of isym of a full-grid record flipped", kind_folder(gaas),
       [](auto& d) {
         const std::size_t at = full_grid_record(2, 5) + isym_field;
         patch_int(d / overlap, at, -int_at(d / overlap, at));
       },
       "'OUT.overlap_uk.2', full-grid record 2 of spin 1 (point iext = 2, ", " Large err\n", "nkpt="},
      // reals that feed the result and are no numbers, or no translation
      {"k+G of OUT.GKK not a number, momentum from files", small_folder(1, 1),
       [=](auto& d) { patch_value(d / "OUT.GKK", record_data(d / "OUT.GKK", 6) + 8, nan); },
       "'OUT.GKK', record 6: component x of k+G of plane wave 2 at k-point 1 is nan, not a finite number", "",
       "ext_kpt"},
      {"translation of 1e300", small_folder(1, 1),
       [](auto& d) { patch_value(d / overlap, full_grid_record(1, 5) + translation_field + 8, 1e300); },
       "'OUT.overlap_uk.2', record 2: component 2 of the translation of full-grid point 1 is 1e+300 lattice vectors; "
       "a translation lies within 1000 lattice vectors of the origin",
       "", "input param"},
      {"band energy not a number", small_folder(1, 1),
       [=](auto& d) { patch_value(d / eigen, record_data(d / eigen, 5) + 16, nan); },
       "'OUT.EIGEN', record 5: the energy of band 3 at k-point 2, spin 1 is nan, not a finite number", "",
       "input param"},
      {"band energy infinite", small_folder(1, 1),
       [](auto& d) { patch_value(d / eigen, record_data(d / eigen, 3), -std::numeric_limits<double>::infinity()); },
       "'OUT.EIGEN', record 3: the energy of band 1 at k-point 1, spin 1 is -inf, not a finite number", "",
       "input param"},
      // a single point along an axis: no interpolation (mk3 = 1 alone is a planar grid)
      {"k-grid 1 x 1 x 2", kind_folder(grid_kind(1, 1, 2)), [](auto&) {},
       "OUT.overlap_uk.2: the k-grid 1 x 1 x 2 has a single point along axis 1; the band interpolation needs at "
       "least two points along every axis, except along axis 3 of a planar grid",
       "", "input param"},
      {"k-grid 2 x 1 x 2", kind_folder(grid_kind(2, 1, 2)), [](auto&) {},
       "the k-grid 2 x 1 x 2 has a single point along axis 2", "", "input param"},
      {"k-grid 1 x 2 x 2", kind_folder(grid_kind(1, 2, 2)), [](auto&) {},
       "the k-grid 1 x 2 x 2 has a single point along axis 1", "", "input param"},
      {"k-grid 1 x 1 x 3", kind_folder(grid_kind(1, 1, 3)), [](auto&) {},
       "the k-grid 1 x 1 x 3 has a single point along axis 1", "", "input param"},
  };
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    c.folder(d);
    c.damage(d);
    const auto before = snapshot(d);
    const run_result r = run_in(d, SCREENMAT_EXE);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.rfind("screenmat: error: ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.err_piece), std::string::npos) << c.what << ": " << r.err;
    if (!c.out_piece.empty()) {
      EXPECT_NE(r.out.find(c.out_piece), std::string::npos) << c.what << ":\n" << r.out;
    }
    if (!c.not_reached.empty()) {
      EXPECT_EQ(r.out.find(c.not_reached), std::string::npos) << c.what << ":\n" << r.out;
    }
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << c.what;
    EXPECT_EQ(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse) << c.what;
  }
}

// A kext that differs from the turned kref by a reciprocal-lattice vector is
// a valid record (a point folded back into the zone): its "Large err" lines
// are printed and the run gives the result of the file without the shift.
TEST_F(audit_screenmat, AKVectorShiftedByAReciprocalLatticeVectorIsValid) {
  const fs::path plain = fresh("plain"), shifted = fresh("shifted");
  model_folder(plain, 1, 1);
  model_folder(shifted, 1, 1);
  // b1 with 2 pi, in 1/Bohr, of the fcc lattice a/2 (0,1,1), (1,0,1), (1,1,0)
  const double a = model::lattice_constant_angstrom / model::angstrom_per_bohr, b = 6.283185307179586 / a;
  const double b1[3] = {-b, b, b};
  const std::size_t kext = full_grid_record(3, 5) + kext_field;
  for (int c = 0; c < 3; ++c)
    patch_value(shifted / overlap, kext + 8 * c, double_at(shifted / overlap, kext + 8 * c) + b1[c]);
  const run_result r0 = run_in(plain, SCREENMAT_EXE), r = run_in(shifted, SCREENMAT_EXE);
  ASSERT_EQ(r0.status, 0) << r0.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r0.out.find("Large err"), std::string::npos);
  EXPECT_EQ(r.out.rfind(" Large err\n" + free_format({3, int_at(shifted / overlap, full_grid_record(3, 5) + 8),
                                                       int_at(shifted / overlap, full_grid_record(3, 5) + isym_field)}),
                        0),
            0u)
      << r.out;
  EXPECT_EQ(read_file(shifted / "OUT.inv_diel_matrix"), read_file(plain / "OUT.inv_diel_matrix"));
}

// A grid with a single point along axis 3 and along axis 1 has no
// interpolation: refused before the main loop.
TEST_F(audit_screenmat, GridWithTwoSinglePointAxesIsRefused) {
  const fs::path d = fresh("case");
  model_folder(d, 1, 1, true);
  const auto before = snapshot(d);
  const run_result r = run_in(d, SCREENMAT_EXE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("ext_kpt"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("screenmat: error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("1 x 2 x 1"), std::string::npos) << r.err;
  EXPECT_EQ(changed_files(before, snapshot(d)), "");
}

// The 5001st vector of the G list: its line with Ecut is the last of the run.
TEST_F(audit_screenmat, TooManyLocalFieldVectorsStopWithEcut) {
  const fs::path d = fresh("case");
  model_folder(d, 1, 1);
  replace_line(d / "RPA.input", 4, "0.01 100");
  const run_result r = run_in(d, SCREENMAT_EXE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_lines(r.out, 1).rfind(" numG.gt.5000,reduce EcutG", 0), 0u) << r.out;
}

// The undamaged model folder runs to its end and replaces the earlier output.
TEST_F(audit_screenmat, TheUndamagedFolderRuns) {
  const fs::path d = fresh("case");
  model_folder(d, 1, 1);
  const run_result r = run_in(d, SCREENMAT_EXE);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(read_file(d / "OUT.inv_diel_matrix"), earlier_inverse);
  EXPECT_EQ(read_file(d / "moment.matrix"), earlier_moments);  // not a source with iflag_moment 1
}

// screenmat takes no argument. -h or --help alone prints the use on standard
// output, anything else is refused on standard error; neither reads or writes
// a file of the folder (a complete one, which a run would replace the output
// of). Under mpirun the first process alone answers.
TEST_F(audit_screenmat, ArgumentsAreAnsweredWithoutARun) {
  const std::string use = "usage: screenmat ";
  const std::string refusal = "screenmat: error: screenmat takes no argument, and was given ";
  const struct {
    std::string args;
    int np;  // 0: run directly, else under mpirun
    int status;
    std::string err;  // "": the use on standard output, standard error empty
  } cases[] = {
      {"--help", 0, 0, ""},
      {"-h", 0, 0, ""},
      {"--help", 3, 0, ""},
      {"-x", 0, 1, refusal + "'-x'; nothing was read or written (screenmat --help prints its use)\n"},
      {"RPA.input", 0, 1, refusal + "'RPA.input'; nothing was read"},
      {"--help --help", 0, 1, refusal + "'--help' '--help'; nothing was read"},
      {"-x", 3, 1, refusal + "'-x'; nothing was read"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args + (c.np ? " under mpirun -np " + std::to_string(c.np) : "");
    const fs::path d = fresh("case");
    model_folder(d, 1, 0);
    const auto before = snapshot(d);
    const std::string mpirun = std::string(MPIEXEC_EXE) + " --allow-run-as-root --oversubscribe -x "
                               "OPENBLAS_NUM_THREADS -np " + std::to_string(c.np) + " ";
    const run_result r = run_in(d, (c.np ? "timeout 300 " + mpirun : std::string()) + SCREENMAT_EXE " " + c.args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    if (c.err.empty()) {
      EXPECT_TRUE(r.out.starts_with(use)) << what << "\n" << r.out;
      EXPECT_EQ(r.out.find(use, 1), std::string::npos) << what << ": printed more than once\n" << r.out;
      EXPECT_NE(r.out.find("OUT.inv_diel_matrix"), std::string::npos) << what;
      EXPECT_NE(r.out.find("README.md"), std::string::npos) << what;
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_EQ(r.out, "") << what;
      // the first line; under mpirun the launcher's notice of the status follows
      EXPECT_TRUE(r.err.starts_with(c.err)) << what << "\n" << r.err;
      EXPECT_EQ(r.err.find(refusal, 1), std::string::npos) << what << ": printed more than once\n" << r.err;
    }
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << what;
  }
}

// Byte-order marks at the start of RPA.input, the symmetry file and the atom
// configuration file (the first two begin with a number) change nothing: the
// console and OUT.inv_diel_matrix are those of the folder without them.
TEST_F(audit_screenmat, ByteOrderMarksChangeNothing) {
  const fs::path plain = fresh("plain"), marked = fresh("marked");
  model_folder(plain, 1, 1);
  model_folder(marked, 1, 1);
  for (const char* name : {"RPA.input", "symm.input", "atom.config"})
    write_file(marked / name, "\xEF\xBB\xBF" + read_file(marked / name));
  const run_result want = run_in(plain, SCREENMAT_EXE), got = run_in(marked, SCREENMAT_EXE);
  ASSERT_EQ(want.status, 0) << want.out << want.err;
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file(marked / "OUT.inv_diel_matrix"), read_file(plain / "OUT.inv_diel_matrix"));
}

// Outputs that cannot be written: a write that fails (a file-size limit of
// 2 KB stands in for a full disk; the console text and the diagnostic fit in
// it, moment.matrix and OUT.inv_diel_matrix do not; the MPI library keeps its
// start-up data in memory instead of files) or a name taken by a folder. The
// run fails naming the file, no temporary file stays behind and the outputs
// of an earlier run keep their contents.
TEST_F(audit_screenmat, UnwritableOutputsLeaveTheFolderAsItWas) {
  const std::string full_disk = "trap '' XFSZ; ulimit -f 4; PMIX_MCA_gds=hash exec ";
  const struct {
    const char* what;
    int iflag_moment;
    std::string prefix, folder, diagnostic;
  } cases[] = {
      {"full disk at moment.matrix", 0, full_disk, "", "screenmat: error: write to 'moment.matrix' failed"},
      {"full disk at OUT.inv_diel_matrix", 1, full_disk, "",
       "screenmat: error: write to 'OUT.inv_diel_matrix' failed"},
      {"moment.matrix is a folder", 0, "", "moment.matrix",
       "screenmat: error: cannot open 'moment.matrix' for writing: it is a directory\n"},
      {"OUT.inv_diel_matrix is a folder", 1, "", "OUT.inv_diel_matrix",
       "screenmat: error: cannot open 'OUT.inv_diel_matrix' for writing: it is a directory\n"},
  };
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    model_folder(d, 1, c.iflag_moment);
    if (!c.folder.empty()) {
      fs::remove(d / c.folder);
      fs::create_directory(d / c.folder);
    }
    const auto before = snapshot(d);
    const run_result r = run_in(d, "(" + c.prefix + SCREENMAT_EXE + ")");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    // at the start of a line: a signal notice of the MPI library may come first
    EXPECT_TRUE(r.err.starts_with(c.diagnostic) || r.err.find("\n" + c.diagnostic) != std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << c.what;
    if (!c.folder.empty()) {
      EXPECT_TRUE(fs::is_directory(d / c.folder) && fs::is_empty(d / c.folder)) << c.what;
    }
  }
}

// An output that cannot be written is found before any work: the console
// ends at the first line of the run parameters, and nothing is created.
TEST_F(audit_screenmat, UnwritableOutputsAreFoundBeforeTheWork) {
  const struct {
    int iflag_moment;
    const char* folder;
  } cases[] = {{1, "OUT.inv_diel_matrix"}, {0, "OUT.inv_diel_matrix"}, {0, "moment.matrix"}};
  for (const auto& c : cases) {
    const fs::path d = fresh("case");
    model_folder(d, 1, c.iflag_moment);
    fs::remove(d / c.folder);
    fs::create_directory(d / c.folder);
    const auto before = snapshot(d);
    const run_result r = run_in(d, SCREENMAT_EXE);
    EXPECT_EQ(r.status, 1) << c.folder;
    EXPECT_EQ(r.out, " input param from RPA.input\n") << c.folder;
    EXPECT_EQ(r.err, std::string("screenmat: error: cannot open '") + c.folder + "' for writing: it is a directory\n");
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << c.folder;
    EXPECT_TRUE(fs::is_directory(d / c.folder) && fs::is_empty(d / c.folder)) << c.folder;
  }
}

// The dielectric constants exist only on the console: a standard output that
// takes nothing ends the run at its first line, with the outputs of an
// earlier run as they were.
TEST_F(audit_screenmat, AConsoleThatTakesNothingEndsTheRun) {
  const fs::path d = fresh("case");
  model_folder(d, 1, 0);
  const auto before = snapshot(d);
  const run_result r = run_in(d, std::string("(exec ") + SCREENMAT_EXE + " > /dev/full)");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "screenmat: error: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(changed_files(before, snapshot(d)), "");
}

// A writer killed part way (the signal of a file-size limit ends the process
// while it writes, as another process's MPI_Abort would) leaves no file
// behind: the outputs of an earlier run keep their contents.
TEST_F(audit_screenmat, AWriterKilledPartWayLeavesNothingBehind) {
  for (const int iflag_moment : {0, 1}) {  // killed at moment.matrix, at OUT.inv_diel_matrix
    const fs::path d = fresh("case");
    model_folder(d, 1, iflag_moment);
    const auto before = snapshot(d);
    const run_result r = run_in(d, std::string("(ulimit -f 4; PMIX_MCA_gds=hash exec ") + SCREENMAT_EXE + ")");
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << iflag_moment << "\n" << r.out << r.err;
    EXPECT_EQ(changed_files(before, snapshot(d)), "") << iflag_moment;
  }
}
