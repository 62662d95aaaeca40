/*
 * Builds small UPF texts from an editable fixture, writes them to a scratch folder, reads them
 * back and compares the record, the console text and the failure text with known values. Most
 * tests go through read or read_ok, which start from a fresh record, since a filled one is
 * refused; tests about values present on entry, or about a second read, call read_capturing
 * directly. The outcome separates ok, stopped (a console line) and failed (an error text).
 * Expected array values are built from their indices, so a shifted or swapped index shows up as a
 * wrong number.
 */
#include "pseudopotential/read_upf_v2.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "pseudopotential/tagged_file.hpp"
#include "upf_fixture.hpp"

namespace {

// The record is a member so that a test can look at it after the read. googletest makes a new
// object for each test, so the record carries over between reads of one test but not between
// tests.
class upf_reader : public scratch_test {
 protected:
  // Writes the fixture and reads it into a fresh record.
  read_outcome read(const upf_fixture& f, int iflag = 0) {
    // Several tests read in a loop. Without this reset the second read would meet arrays that are
    // already allocated and fail, as RecordIsFilledOnce shows.
    upf = upf_record();
    return read_capturing(write_text("t.upf", f.text()), upf, iflag);
  }
  read_outcome read_ok(const upf_fixture& f, int iflag = 0) {
    read_outcome r = read(f, iflag);
    // ASSERT_EQ cannot be used in a function that returns a value, so a bad outcome is recorded
    // here and the caller carries on. The first failure reported is then the one to look at; later
    // ones may follow from it.
    EXPECT_EQ(r.kind, read_outcome::ok) << r.out << r.error;
    return r;
  }
  upf_record upf;
};

// For an empty or all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the
// result is empty. For "today" padded to 80 the last non-blank is at 4 and 5 characters are kept.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Runs a block in another working folder and comes back.
class working_folder {
 public:
  // back_ is initialised before the body runs, so it holds the old folder and not dir.
  explicit working_folder(const fs::path& dir) : back_(fs::current_path()) { fs::current_path(dir); }
  // Runs on an early return from a failed ASSERT too, so later tests do not inherit the changed
  // folder.
  ~working_folder() { fs::current_path(back_); }
  // A copy would change the folder a second time when it is destroyed.
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;

 private:
  fs::path back_;
};

}  // namespace

// The whole record of the basic file: header values, mesh, data in place.
TEST_F(upf_reader, NormConservingFileFillsTheRecord) {
  upf_fixture f;
  // The list gives the angular momentum of each projector. Three projectors against two
  // wavefunctions keep the extents of pp_beta and pp_chi different, so mixing up the two counts is
  // noticed.
  f.set_projectors({0, 1, 1});
  f.header.set("functional", "SLA  PW   PBX  PBC  and more text");
  const read_outcome r = read_ok(f);
  EXPECT_EQ(r.out, "");

  // Text fields keep a fixed width with blanks on the right: 7 characters and 73 blanks make 80
  // here, and the type below is 2 and 18 for a width of 20.
  EXPECT_EQ(upf.generated, "by hand" + std::string(73, ' '));
  EXPECT_EQ(upf.author.size(), 80u);
  EXPECT_EQ(trimmed(upf.date), "today");
  EXPECT_EQ(upf.element, "Si");
  EXPECT_EQ(upf.pseudo_type, "NC" + std::string(18, ' '));
  EXPECT_EQ(upf.relativistic, "scalar");
  EXPECT_EQ(upf.functional, "SLA  PW   PBX  PBC  and m");  // cut to 25 characters
  EXPECT_FALSE(upf.is_ultrasoft);
  EXPECT_FALSE(upf.core_correction);
  EXPECT_EQ(upf.z_valence, 4.0);
  EXPECT_EQ(upf.total_psenergy, -7.5);
  EXPECT_EQ(upf.wfc_cutoff, 30.0);
  EXPECT_EQ(upf.rho_cutoff, 120.0);
  EXPECT_EQ(upf.atomic_number, 14);
  // This is 28.085 rounded to single precision and then widened to double. Comparing with the
  // double 28.085 would fail.
  EXPECT_EQ(upf.mass, 28.084999084472656);
  EXPECT_EQ(upf.l_max, 1);
  EXPECT_EQ(upf.l_max_rho, 2);
  EXPECT_EQ(upf.l_local, -1);
  EXPECT_EQ(upf.mesh, 4);
  EXPECT_EQ(upf.dx, 0.0125);
  EXPECT_EQ(upf.xmin, -7.0);
  EXPECT_EQ(upf.rmax, 100.0);
  EXPECT_EQ(upf.zmesh, 14.0);

  // Each array has its own offset, 10 for pp_rab, 30 for pp_local and 40 for pp_rhoatom, so data
  // landing in the wrong array is told apart. The values are exact in binary, which allows
  // EXPECT_EQ on doubles.
  for (long k = 1; k <= 4; ++k) {
    EXPECT_EQ(upf.pp_r(k), 0.5 * k);
    EXPECT_EQ(upf.pp_rab(k), 10.0 + k);
    EXPECT_EQ(upf.pp_nlcc(k), 0.0);  // no core correction
    EXPECT_EQ(upf.pp_local(k), 30.0 + k);
    EXPECT_EQ(upf.pp_rhoatom(k), 40.0 + k);
  }

  // Three projectors, two wavefunctions: (mesh,3), (3,3), (mesh,2).
  ASSERT_EQ(upf.pp_beta.extent(0), 4);
  // The extents are asserted, not expected, because the loops below would index outside the arrays
  // if they were smaller.
  ASSERT_EQ(upf.pp_beta.extent(1), 3);
  ASSERT_EQ(upf.pp_dij.extent(0), 3);
  ASSERT_EQ(upf.pp_dij.extent(1), 3);
  ASSERT_EQ(upf.pp_chi.extent(0), 4);
  ASSERT_EQ(upf.pp_chi.extent(1), 2);
  // The mesh point is the first index and the projector the second: point 2 of projector 3 is 302.
  for (long i = 1; i <= 3; ++i)
    for (long k = 1; k <= 4; ++k) EXPECT_EQ(upf.pp_beta(k, i), 100.0 * i + k);
  // The matrix is deliberately not symmetric, (1,2) is 12 and (2,1) is 21, so a transposed read
  // fails.
  for (long a = 1; a <= 3; ++a)
    for (long b = 1; b <= 3; ++b) EXPECT_EQ(upf.pp_dij(a, b), 10.0 * a + b);
  for (long i = 1; i <= 2; ++i)
    for (long k = 1; k <= 4; ++k) EXPECT_EQ(upf.pp_chi(k, i), 200.0 * i + k);

  EXPECT_EQ(upf.beta_label(1), "3S");
  EXPECT_EQ(upf.beta_label(3), "3P");
  EXPECT_EQ(upf.beta_angular_momentum(3), 1);
  EXPECT_EQ(upf.beta_cutoff_radius_index(3), 4);
  EXPECT_EQ(upf.max_cutoff_radius_index, 4);
  EXPECT_EQ(upf.beta_cutoff_radius(2), 3.5);
  EXPECT_EQ(upf.chi_label(2), "4S");
  EXPECT_EQ(upf.chi_l(2), 1);
  EXPECT_EQ(upf.chi_n(2), 4);
  EXPECT_EQ(upf.chi_occupation(2), 2.0);
  EXPECT_EQ(upf.chi_pseudo_energy(2), -0.2);
  EXPECT_EQ(upf.chi_cutoff_radius(2), 1.1);
  EXPECT_EQ(upf.chi_ultrasoft_cutoff_radius(2), 1.3);

  // No augmentation, no full wavefunctions, no spin-orbit data.
  for (bool sized : {upf.pp_q.allocated(), upf.pp_qij.allocated(), upf.pp_qijl.allocated(),
                     upf.pp_qfcoef.allocated(), upf.pp_rinner.allocated(), upf.pp_aewfc.allocated(),
                     upf.pp_pswfc.allocated(), upf.nn.allocated(), upf.jchi.allocated(), upf.jjj.allocated()})
    EXPECT_FALSE(sized);
}

// Scalars on a path the read does not take keep the values they had.
TEST_F(upf_reader, NormConservingKeepsTheAugmentationScalarsOfEntry) {
  upf_fixture f;
  // read would replace the record and lose the values set below, so this test resets it by hand
  // and calls read_capturing itself.
  upf = upf_record();
  upf.q_with_l = true;
  upf.nqf = 7;
  upf.nqlc = 8;
  upf.augmentation_epsilon = 0.5;
  const read_outcome r = read_capturing(write_text("t.upf", f.text()), upf, 0);
  ASSERT_EQ(r.kind, read_outcome::ok) << r.error;
  EXPECT_TRUE(upf.q_with_l);
  EXPECT_EQ(upf.nqf, 7);
  EXPECT_EQ(upf.nqlc, 8);
  EXPECT_EQ(upf.augmentation_epsilon, 0.5);
}

// Erases the optional header attributes and checks what stands in for them: blanks to the full
// width for text, false for logicals and 0 for numbers. The author is the exception, with
// "anonymous" and 71 blanks making 80.
TEST_F(upf_reader, HeaderDefaults) {
  upf_fixture f;
  for (const char* a : {"generated", "author", "date", "comment", "has_so", "has_wfc", "total_psenergy", "l_max",
                        "l_max_rho", "l_local"})
    f.header.erase(a);
  read_ok(f);
  EXPECT_EQ(upf.generated, std::string(80, ' '));
  EXPECT_EQ(upf.author, "anonymous" + std::string(71, ' '));
  EXPECT_EQ(upf.date, std::string(80, ' '));
  EXPECT_EQ(upf.comment, std::string(80, ' '));
  EXPECT_FALSE(upf.has_so);
  EXPECT_FALSE(upf.has_wfc);
  EXPECT_EQ(upf.total_psenergy, 0.0);
  EXPECT_EQ(upf.l_max, 0);
  EXPECT_EQ(upf.l_max_rho, 0);
  EXPECT_EQ(upf.l_local, 0);

  // l_max_rho is still absent. The first read could not tell a plain default of 0 from twice
  // l_max, as l_max was 0 too; with 2 the result has to be 4.
  f.header.set("l_max", "2");
  read_ok(f);
  EXPECT_EQ(upf.l_max_rho, 4);  // 2*l_max
}

// Root names: UPF anywhere in the name, capitals only. The file is named
// relative to the working folder so that the message fits on one line.
TEST_F(upf_reader, RootNameRules) {
  const struct {
    const char* open;
    const char* close;
    bool accepted;
  } cases[] = {
      {"<UPF version=\"2.0.1\">", "</UPF>", true},
      {"<UPF>", "</UPF>", true},
      {"<MYUPFFILE>", "</MYUPFFILE>", true},
      {"<upf version=\"2.0.1\">", "</upf>", false},
      {"<Upf>", "</Upf>", false},
      {"<PP>", "</PP>", false},
  };
  const working_folder here(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    upf_fixture f;
    f.root_open = c.open;
    f.root_close = c.close;
    write_text("t.upf", f.text());
    // A fresh record per case, because an accepted case fills it and a second read into it would
    // be refused.
    upf_record u;
    const read_outcome r = read_capturing("t.upf", u);
    if (c.accepted) {
      EXPECT_EQ(r.kind, read_outcome::ok) << r.error;
    } else {
      // A root name that is turned down ends as stopped, with the same console line as a file that
      // cannot be found, and not as failed.
      EXPECT_EQ(r.kind, read_outcome::stopped);
      EXPECT_EQ(r.out, " upfv2: something wrong with the file t.upf\n");
    }
  }
}

// A missing file is named; trailing blanks of the name are not part of it. A
// name too long for the 80-column line goes on a line of its own.
TEST_F(upf_reader, FileNameMessagesAndTrailingBlanks) {
  {
    // The block limits the change of folder to this one case; the cases below use full paths.
    const working_folder here(dir_);
    upf_record u;
    // Three blanks follow the name here and none appear in the expected line.
    const read_outcome r = read_capturing("nowhere.upf   ", u);
    EXPECT_EQ(r.kind, read_outcome::stopped);
    EXPECT_EQ(r.out, " upfv2: something wrong with the file nowhere.upf\n");
  }
  // The fixed part of the message takes 38 characters and the file name alone 54, so the line
  // passes 80 whatever the length of the scratch folder.
  const std::string long_name = path(std::string(50, 'x') + ".upf");
  upf_record u;
  read_outcome r = read_capturing(long_name, u);
  EXPECT_EQ(r.kind, read_outcome::stopped);
  // The break comes after the blank that ends the first part, and the second line starts with a
  // blank of its own.
  EXPECT_EQ(r.out, " upfv2: something wrong with the file \n " + long_name + "\n");

  upf_fixture f;
  write_text("t.upf", f.text());
  upf_record v;
  // The file on disk has no blanks in its name, so it opens only if the two at the end are
  // dropped. The mesh of 4 shows that its content was read.
  r = read_capturing(path("t.upf") + "  ", v);
  EXPECT_EQ(r.kind, read_outcome::ok) << r.error;
  EXPECT_EQ(v.mesh, 4);
}

// A section the reader needs stops the run with its console line when it is
// missing; a header written as a tag pair, not an empty tag, counts as missing.
TEST_F(upf_reader, MissingSectionsStopTheRun) {
  // The lambdas capture nothing and so convert to plain function pointers. Each builds the full
  // text of a file with one section made unusable.
  const struct {
    const char* tag;
    std::string (*text)();
  } cases[] = {
      {"PP_HEADER",
       [] {
         upf_fixture f;
         f.header_as_pair = true;
         return f.text();
       }},
      {"PP_NONLOCAL",
       [] {
         upf_fixture f;
         f.write_nonlocal = false;
         return f.text();
       }},
      {"PP_MESH",
       [] {
         std::string t = upf_fixture().text();
         // Wraps the mesh section in an XML comment: replacing zero characters inserts without
         // removing. The second search runs after the first insertion, so it sees the shifted
         // text, and 10 is the length of "</PP_MESH>", which puts the end mark behind the closing
         // tag.
         t.replace(t.find("<PP_MESH"), 0, "<!--");
         t.replace(t.find("</PP_MESH>") + 10, 0, "-->");
         return t;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    upf_record u;
    const read_outcome r = read_capturing(write_text("m.upf", c.text()), u);
    EXPECT_EQ(r.kind, read_outcome::stopped);
    // The tag name stands in double quotes and a blank comes before the line end; the comparison
    // is exact, so both matter.
    EXPECT_EQ(r.out, std::string(" Not found the tag: \"") + c.tag + "\" \n");
  }
}

// The element is moved left; it must name a row of the table exactly.
TEST_F(upf_reader, ElementLookup) {
  // stored is two characters wide: " O" moves left to "O " and "H" is padded to "H ". The masses
  // are single-precision values widened to double, 15.999 becoming 15.99899959564209, and are
  // compared exactly.
  const struct {
    const char* element;
    const char* stored;
    int z;
    double mass;
  } found[] = {
      {" O", "O ", 8, 15.99899959564209},
      {"O ", "O ", 8, 15.99899959564209},
      {"H", "H ", 1, 1.0080000162124634},
      {"  Si", "Si", 14, 28.084999084472656},
      {"Au", "Au", 79, 196.96656799316406},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.element);
    upf_fixture f;
    f.header.set("element", c.element);
    read_ok(f);
    EXPECT_EQ(upf.element, c.stored);
    EXPECT_EQ(upf.atomic_number, c.z);
    EXPECT_EQ(upf.mass, c.mass);
  }

  // An empty value and a blank one end in the same way as an absent attribute, which is tried
  // below.
  for (const char* blank : {"", "   "}) {
    upf_fixture f;
    f.header.set("element", blank);
    const read_outcome r = read(f);
    EXPECT_EQ(r.kind, read_outcome::stopped);
    EXPECT_EQ(r.out, " please add the 'element' in the tag 'PP_HEADER' \n");
  }
  upf_fixture absent;
  absent.header.erase("element");
  EXPECT_EQ(read(absent).out, " please add the 'element' in the tag 'PP_HEADER' \n");

  // Case counts: "si" and "SI" are not taken for "Si". An unknown element is a failure that names
  // the file and the element, whereas a blank one stops the run with a console line.
  for (const char* unknown : {"si", "SI", "Xx"}) {
    SCOPED_TRACE(unknown);
    upf_fixture f;
    f.header.set("element", unknown);
    const read_outcome r = read(f);
    EXPECT_EQ(r.kind, read_outcome::failed);
    EXPECT_EQ(r.error, "'" + path("t.upf") + "': the element '" + unknown +
                           "' of the tag PP_HEADER is not in the element table");
  }
}

// Cut-off defaults: norm-conserving from the first table value (Si: 24),
// ultrasoft from the second (20); "tiny" is below 1e-5 in single precision.
TEST_F(upf_reader, CutoffDefaults) {
  // The single-precision threshold is about 9.99999975e-6, so 9.9999997e-6 lies below it and 1e-5
  // above. The magnitude is what counts: -5e-6 is replaced and -1e-5 is kept. The density default
  // follows the wavefunction cut-off after that has its own default, 2*24 = 48. For ultrasoft
  // files an absent density cut-off gives 4*20 = 80, but one given as zero gives 2*20 = 40.
  const struct {
    const char* what;
    bool ultrasoft;
    const char* wfc;  // nullptr: attribute absent
    const char* rho;
    double wfc_expect;
    double rho_expect;
  } cases[] = {
      {"NC zero, rho absent", false, "0.0", nullptr, 24.0, 48.0},
      {"NC tiny", false, "5e-6", "0.0", 24.0, 48.0},
      {"NC just below the single threshold", false, "9.9999997e-6", nullptr, 24.0, 48.0},
      {"NC 1e-5 is not tiny", false, "1e-5", "-1e-5", 1e-5, -1e-5},
      {"NC negative tiny", false, "-5e-6", "3.0", 24.0, 3.0},
      {"NC both absent", false, nullptr, nullptr, 24.0, 48.0},
      {"US both absent", true, nullptr, nullptr, 20.0, 80.0},
      {"US both zero", true, "0", "0", 20.0, 40.0},
      {"US given", true, "25", "200", 25.0, 200.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upf_fixture f;
    f.set_projectors({});  // an ultrasoft file without projectors needs no augmentation
    f.header.set("is_ultrasoft", c.ultrasoft ? "T" : "F");
    // Both are erased first so that nullptr in the table really means an absent attribute and not
    // the fixture's own value.
    f.header.erase("wfc_cutoff").erase("rho_cutoff");
    if (c.wfc) f.header.set("wfc_cutoff", c.wfc);
    if (c.rho) f.header.set("rho_cutoff", c.rho);
    read_ok(f);
    EXPECT_EQ(upf.wfc_cutoff, c.wfc_expect);
    EXPECT_EQ(upf.rho_cutoff, c.rho_expect);
  }
}

TEST_F(upf_reader, MeshTakesMeshSizeWhenAbsent) {
  upf_fixture f;
  // f.mesh sets how many values the fixture writes, and mesh_size is the count the header states.
  // They have to agree, because a data tag holding another number of values is refused.
  f.mesh = 6;
  f.header.set("mesh_size", "6");
  f.mesh_attrs = attr_list();
  read_ok(f);
  EXPECT_EQ(upf.mesh, 6);
  EXPECT_EQ(upf.dx, 0.0);
  EXPECT_EQ(upf.xmin, 0.0);
  EXPECT_EQ(upf.rmax, 0.0);
  EXPECT_EQ(upf.zmesh, 0.0);
  for (auto* a : {&upf.pp_r, &upf.pp_rab, &upf.pp_nlcc, &upf.pp_local, &upf.pp_rhoatom}) EXPECT_EQ(a->extent(0), 6);
  EXPECT_EQ(upf.pp_beta.extent(0), 6);
  EXPECT_EQ(upf.pp_r(6), 3.0);
  EXPECT_EQ(upf.beta_cutoff_radius_index.extent(0), 2);

  // PP_MESH's own mesh wins over mesh_size.
  f.header.set("mesh_size", "9");
  // The data still hold 6 values, so taking the 9 of the header would fail at the radial data.
  f.mesh_attrs.set("mesh", "6");
  read_ok(f);
  EXPECT_EQ(upf.mesh, 6);
}

// Without projectors PP_NONLOCAL is not looked for, also for an ultrasoft file.
TEST_F(upf_reader, NoProjectors) {
  for (const char* us : {"F", "T"}) {
    SCOPED_TRACE(us);
    upf_fixture f;
    f.set_projectors({});
    f.write_nonlocal = false;
    f.header.set("is_ultrasoft", us);
    // Set up by hand and not through read, so that q_with_l is true on entry and its survival can
    // be checked below.
    upf = upf_record();
    upf.q_with_l = true;
    const read_outcome r = read_capturing(write_text("t.upf", f.text()), upf, 0);
    ASSERT_EQ(r.kind, read_outcome::ok) << r.error;
    // With projectors the absent section would print a line and stop the run, so the empty output
    // shows that it was not searched for.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(upf.max_cutoff_radius_index, 0);
    EXPECT_EQ(upf.nqf, 0);
    EXPECT_EQ(upf.nqlc, 0);
    EXPECT_EQ(upf.augmentation_epsilon, -1.0);
    EXPECT_TRUE(upf.q_with_l);  // not on this path
    // With no projectors these arrays are still allocated, with one element in place of none. That
    // includes pp_q and pp_qij in the norm-conserving case, where a file with projectors leaves
    // them unallocated.
    EXPECT_EQ(upf.beta_cutoff_radius_index.extent(0), 1);
    EXPECT_EQ(upf.beta_angular_momentum.extent(0), 1);
    EXPECT_EQ(upf.beta_label.extent(0), 1);
    EXPECT_EQ(upf.beta_cutoff_radius.extent(0), 1);
    EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius.extent(0), 1);
    EXPECT_EQ(upf.pp_rinner.extent(0), 1);
    EXPECT_EQ(upf.pp_dij.size(), 1u);
    EXPECT_EQ(upf.pp_q.size(), 1u);
    EXPECT_EQ(upf.pp_qfcoef.size(), 1u);
    EXPECT_EQ(upf.pp_beta.extent(0), 4);
    EXPECT_EQ(upf.pp_beta.extent(1), 1);
    EXPECT_EQ(upf.pp_qij.extent(0), 4);
    EXPECT_EQ(upf.pp_qij.extent(1), 1);
    EXPECT_FALSE(upf.pp_qijl.allocated());
  }
}

// Defaults of a projector: label Xn, cut-off index mesh, radii 0; the
// ultrasoft radius falls back to norm_conserving_radius when absent or zero.
TEST_F(upf_reader, ProjectorDefaultsAndRadiusFallback) {
  upf_fixture f;
  // Five projectors, one for each way of giving or leaving out the two radii. Two of them have
  // angular momentum 2, so l_max is raised to match.
  f.set_projectors({0, 1, 2, 2, 0});
  f.header.set("l_max", "2");
  f.beta_attrs.resize(5);
  f.beta_attrs[0].set("norm_conserving_radius", "1.2");                                    // absent -> 1.2
  f.beta_attrs[1].set("ultrasoft_cutoff_radius", "0.0").set("norm_conserving_radius", "1.2");  // 0 -> 1.2
  // Negative zero compares equal to zero, so it takes the fallback as well.
  f.beta_attrs[2].set("ultrasoft_cutoff_radius", "-0.0").set("norm_conserving_radius", "1.2"); // -0 -> 1.2
  f.beta_attrs[3].set("ultrasoft_cutoff_radius", "0.5").set("norm_conserving_radius", "1.2");  // kept
  // projector 5: neither -> 0
  read_ok(f);
  EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius(1), 1.2);
  EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius(2), 1.2);
  EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius(3), 1.2);
  EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius(4), 0.5);
  EXPECT_EQ(upf.beta_ultrasoft_cutoff_radius(5), 0.0);

  upf_fixture g;
  g.beta_attrs.resize(2);
  // These attributes are taken out of the finished text. The leading blank in each pattern keeps "
  // cutoff_radius=" from matching inside ultrasoft_cutoff_radius. If a pattern is not found, erase
  // is called with npos and throws, so a change in the fixture's wording does not pass unnoticed.
  std::string t = g.text();
  for (const char* a : {" label=\"3P\"", " cutoff_radius_index=\"3\"", " cutoff_radius=\"3.500000\""})
    t.erase(t.find(a), std::string(a).size());
  upf_record u;
  const read_outcome r = read_capturing(write_text("d.upf", t), u);
  ASSERT_EQ(r.kind, read_outcome::ok) << r.error;
  EXPECT_EQ(u.beta_label(2), "Xn");
  // The text gave 3 before the cut; the 4 is the number of mesh points.
  EXPECT_EQ(u.beta_cutoff_radius_index(2), 4);  // mesh
  EXPECT_EQ(u.beta_cutoff_radius(2), 0.0);
  EXPECT_EQ(u.max_cutoff_radius_index, 4);
}

// Ultrasoft without q_with_l: column j*(j-1)/2 + i; a missing or is_null
// function is a zero column without a word.
TEST_F(upf_reader, AugmentationWithoutAngularMomentum) {
  upf_fixture f;
  f.set_projectors({0, 1, 1});
  f.header.set("is_ultrasoft", "T");
  // pairs (1,2) missing, (2,3) written as an empty is_null tag
  f.augmentation = augmentation_qij(3, 4, {{1, 1}, {2, 2}, {1, 3}, {3, 3}});
  // Placed just before the closing tag, so pair (2,3) comes last in the file although its column
  // is the fifth of six.
  f.augmentation.insert(f.augmentation.find("</PP_AUGMENTATION>"), "<PP_QIJ.2.3 size=\"4\" is_null=\"T\"/>\n");
  const read_outcome r = read_ok(f);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(upf.q_with_l);
  EXPECT_EQ(upf.nqf, 0);
  EXPECT_EQ(upf.nqlc, 3);
  EXPECT_EQ(upf.augmentation_epsilon, -1.0);
  ASSERT_EQ(upf.pp_qij.extent(0), 4);
  ASSERT_EQ(upf.pp_qij.extent(1), 6);
  EXPECT_FALSE(upf.pp_qijl.allocated());
  // pp_q is a full square matrix, unlike the packed pp_qij: (1,2) is 12.5 and (2,1) is 21.5.
  for (long a = 1; a <= 3; ++a)
    for (long b = 1; b <= 3; ++b) EXPECT_EQ(upf.pp_q(a, b), 0.5 + 10 * a + b);
  const struct {
    int i, j;
    bool present;
  } pairs[] = {{1, 1, true}, {1, 2, false}, {2, 2, true}, {1, 3, true}, {2, 3, false}, {3, 3, true}};
  for (const auto& p : pairs) {
    // Packs the pairs with i <= j column by column: (1,1) is 1, (1,2) is 2, (2,2) is 3, (1,3) is
    // 4, (2,3) is 5 and (3,3) is 6. Point 2 of pair (1,3) is therefore expected at (2, 4) with the
    // value 1302.
    const long c = p.j * (p.j - 1) / 2 + p.i;
    for (long k = 1; k <= 4; ++k)
      EXPECT_EQ(upf.pp_qij(k, c), p.present ? 1000.0 * p.i + 100.0 * p.j + k : 0.0) << p.i << p.j << k;
  }
  // nqf 0: no coefficients read, inner radii zero, one zero coefficient.
  ASSERT_EQ(upf.pp_rinner.extent(0), 3);
  for (long a = 1; a <= 3; ++a) EXPECT_EQ(upf.pp_rinner(a), 0.0);
  ASSERT_EQ(upf.pp_qfcoef.size(), 1u);
  EXPECT_EQ(upf.pp_qfcoef(1, 1, 1, 1), 0.0);
}

TEST_F(upf_reader, AugmentationCoefficients) {
  upf_fixture f;
  f.set_projectors({0, 1});
  f.header.set("is_ultrasoft", "T").set("l_max", "2");
  // nqlc absent: 2*l_max + 1 = 5
  f.augmentation = augmentation_qij(2, 4, {{1, 1}, {1, 2}, {2, 2}}, 3, 5, " augmentation_epsilon=\"1.0D-12\"");
  // Removes the 9 characters of the attribute, leading blank included. The data were written for 5
  // layers, so the default has to come out as 5 for the counts to match.
  f.augmentation.replace(f.augmentation.find(" nqlc=\"5\""), 9, "");
  read_ok(f);
  EXPECT_EQ(upf.nqf, 3);
  EXPECT_EQ(upf.nqlc, 5);
  // The file has the exponent written with the Fortran letter D.
  EXPECT_EQ(upf.augmentation_epsilon, 1e-12);
  ASSERT_EQ(upf.pp_qfcoef.extent(0), 3);
  ASSERT_EQ(upf.pp_qfcoef.extent(1), 5);
  ASSERT_EQ(upf.pp_qfcoef.extent(2), 2);
  ASSERT_EQ(upf.pp_qfcoef.extent(3), 2);
  // Each index has its own decimal digit: (3, 5, 2, 1) is 3521, so an exchange of two indices
  // changes the number.
  for (long a = 1; a <= 3; ++a)
    for (long b = 1; b <= 5; ++b)
      for (long c = 1; c <= 2; ++c)
        for (long d = 1; d <= 2; ++d) EXPECT_EQ(upf.pp_qfcoef(a, b, c, d), 1000 * a + 100 * b + 10 * c + d);
  ASSERT_EQ(upf.pp_rinner.extent(0), 5);
  for (long a = 1; a <= 5; ++a) EXPECT_EQ(upf.pp_rinner(a), 0.25 * a);
}

// q_with_l with angular momenta 1 and 2: pair (1,2) has layers 1 and 3 only.
TEST_F(upf_reader, AugmentationLayersByAngularMomentum) {
  upf_fixture f;
  f.set_projectors({1, 2});
  f.header.set("is_ultrasoft", "T").set("l_max", "2");
  std::string aug = "<PP_AUGMENTATION q_with_l=\"T\" nqf=\"0\">\n";
  aug += data_tag("PP_Q", "", " 1 2 3 4\n");
  // A pair has the layers from the difference of its angular momenta to their sum in steps of two:
  // 0 and 2 for (1,1), and 0, 2 and 4 for (2,2). The one left out is allowed but missing, and has
  // to read as zeros.
  const struct {
    int i, j, l;
  } written[] = {{1, 1, 0}, {1, 1, 2}, {1, 2, 1}, {1, 2, 3}, {2, 2, 0}, {2, 2, 4}};  // (2,2,2) left out
  for (const auto& w : written)
    aug += data_tag("PP_QIJL" + tag_index({w.i, w.j, w.l}), "",
                    values(10000.0 * w.i + 1000.0 * w.j + 100.0 * w.l, 4));
  // Tags of layers the pair cannot have are not read.
  aug += data_tag("PP_QIJL.1.2.2", "", values(-1.0, 4));
  // The opening tag has no nqlc, so the 5 expected below is 2*l_max + 1.
  f.augmentation = aug + "</PP_AUGMENTATION>\n";
  read_ok(f);
  EXPECT_TRUE(upf.q_with_l);
  EXPECT_EQ(upf.nqlc, 5);
  EXPECT_FALSE(upf.pp_qij.allocated());
  ASSERT_EQ(upf.pp_qijl.extent(0), 4);
  // Two projectors make 2*3/2 = 3 pairs. The layer index runs from 0 to 2*l_max, while the point
  // and pair indices start at 1.
  ASSERT_EQ(upf.pp_qijl.extent(1), 3);
  ASSERT_EQ(upf.pp_qijl.lbound(2), 0);
  ASSERT_EQ(upf.pp_qijl.ubound(2), 4);
  for (int i = 1; i <= 2; ++i)
    for (int j = i; j <= 2; ++j)
      for (int l = 0; l <= 4; ++l) {
        // Stays false both for the allowed layer left out of the file and for layer 2 of pair
        // (1,2), which is in the file but must be ignored; zeros are expected in both cases.
        bool present = false;
        for (const auto& w : written) present = present || (w.i == i && w.j == j && w.l == l);
        // Pair (1,2) is column 2, so its point 4 in layer 3 has the value 12304.
        const long c = j * (j - 1) / 2 + i;
        for (long k = 1; k <= 4; ++k)
          EXPECT_EQ(upf.pp_qijl(k, c, l), present ? 10000.0 * i + 1000.0 * j + 100.0 * l + k : 0.0)
              << i << j << l << k;
      }
}

// With l_max 1 the layers end at 2. Pair (1,1) needs no more than that; pair (1,2) needs 1 + 2 = 3
// and is the one reported, before (2,2) with 4. No layer tags are written, and missing ones would
// pass as zeros, so the failure comes from the range check.
TEST_F(upf_reader, AugmentationLayerBeyondTwiceLmaxIsRefused) {
  upf_fixture f;
  f.set_projectors({1, 2});
  f.header.set("is_ultrasoft", "T").set("l_max", "1");
  f.augmentation = "<PP_AUGMENTATION q_with_l=\"T\" nqf=\"0\">\n" + data_tag("PP_Q", "", " 1 2 3 4\n") +
                   "</PP_AUGMENTATION>\n";
  const read_outcome r = read(f);
  EXPECT_EQ(r.kind, read_outcome::failed);
  EXPECT_EQ(r.error, "'" + path("t.upf") +
                         "': projectors 1 and 2 with angular momenta 1 and 2 need augmentation layers up to 3, "
                         "beyond 2*l_max = 2");
}

// Without PP_PSWFC: a warning, the wavefunction arrays stay unsized, and the
// rest (full wavefunctions, charge, spin-orbit data) is still read.
TEST_F(upf_reader, MissingPswfcWarnsAndGoesOn) {
  upf_fixture f;
  f.write_pswfc = false;
  // Three wavefunctions against two projectors, so that each array below shows which of the two
  // counts sized it.
  f.header.set("has_wfc", "T").set("has_so", "T").set("number_of_wfc", "3");
  f.extra = "<PP_FULL_WFC number_of_wfc=\"2\">\n" + data_tag("PP_AEWFC.1", "", values(300, 4)) +
            data_tag("PP_AEWFC.2", "", values(600, 4)) + data_tag("PP_PSWFC.1", "", values(400, 4)) +
            data_tag("PP_PSWFC.2", "", values(800, 4)) + "</PP_FULL_WFC>\n" +
            "<PP_SPIN_ORB>\n"
            "<PP_RELBETA.2 index=\"2\" lll=\"3\" jjj=\"2.5\"/>\n"
            "<PP_RELBETA.1 index=\"1\" lll=\"2\" jjj=\"1.5\"/>\n"
            "<PP_RELWFC.1 nn=\"1\" lchi=\"0\" jchi=\"0.5\" oc=\"2.0\"/>\n"
            "<PP_RELWFC.2 nn=\"2\" jchi=\"1.5\"/>\n"
            "<PP_RELWFC.3 nn=\"3\" jchi=\"2.5\"/>\n"
            "</PP_SPIN_ORB>\n";
  const read_outcome r = read_ok(f);
  // The wording is that of the sections that stop the run; here the outcome is ok and the line is
  // just a warning.
  EXPECT_EQ(r.out, " Not found the tag: \"PP_PSWFC\" \n");
  for (bool sized : {upf.chi_label.allocated(), upf.chi_n.allocated(), upf.chi_l.allocated(),
                     upf.chi_occupation.allocated(), upf.chi_pseudo_energy.allocated(),
                     upf.chi_cutoff_radius.allocated(), upf.chi_ultrasoft_cutoff_radius.allocated(),
                     upf.pp_chi.allocated()})
    EXPECT_FALSE(sized);

  // nbeta (2) columns, not nwfc (3).
  ASSERT_EQ(upf.pp_aewfc.extent(1), 2);
  ASSERT_EQ(upf.pp_pswfc.extent(1), 2);
  for (long k = 1; k <= 4; ++k) {
    EXPECT_EQ(upf.pp_aewfc(k, 2), 600 + k);
    EXPECT_EQ(upf.pp_pswfc(k, 2), 800 + k);
  }
  EXPECT_EQ(upf.pp_rhoatom(4), 44.0);
  ASSERT_EQ(upf.nn.extent(0), 3);
  EXPECT_EQ(upf.nn(3), 3);
  EXPECT_EQ(upf.jchi(2), 1.5);
  ASSERT_EQ(upf.jjj.extent(0), 2);
  // The tag of projector 2 comes first in the file, so these values hold only if the tags are
  // matched by number and not by position.
  EXPECT_EQ(upf.jjj(1), 1.5);
  EXPECT_EQ(upf.jjj(2), 2.5);
  // lll replaces the angular momentum of PP_BETA (0 and 1 there).
  EXPECT_EQ(upf.beta_angular_momentum(1), 2);
  EXPECT_EQ(upf.beta_angular_momentum(2), 3);
}

TEST_F(upf_reader, ChiDefaults) {
  upf_fixture f;
  std::string t = f.text();
  const std::size_t at = t.find("<PP_CHI.2");
  const std::size_t end = t.find('>', at);
  // Replaces the attributes of the second wavefunction up to, but not including, the closing
  // bracket. The data behind it stay in place, which the last check confirms with 404.
  t.replace(at, end - at, "<PP_CHI.2 l=\"2\" occupation=\"0.5\"");
  upf_record u;
  const read_outcome r = read_capturing(write_text("c.upf", t), u);
  ASSERT_EQ(r.kind, read_outcome::ok) << r.error;
  EXPECT_EQ(u.chi_label(2), "Xn");
  // Derived from the angular momentum given in the tag: 2 - 1 = 1.
  EXPECT_EQ(u.chi_n(2), 1);  // l - 1
  EXPECT_EQ(u.chi_pseudo_energy(2), 0.0);
  EXPECT_EQ(u.chi_cutoff_radius(2), 0.0);
  EXPECT_EQ(u.chi_ultrasoft_cutoff_radius(2), 0.0);
  EXPECT_EQ(u.pp_chi(4, 2), 404.0);
}

// r*V(r) and 4*pi*r^2*rho_c(r) with 4*pi in single precision; the first
// point is zero. Other flags leave the arrays as read.
TEST_F(upf_reader, PostProcessing) {
  // This is 4*pi rounded to single precision; in double precision it is 12.566370614359172.
  const double c = 12.566370964050293;
  upf_fixture f;
  f.header.set("core_correction", "T");
  read_ok(f, 1);
  // The first point is set to zero, not computed: with r = 0.5 and a value of 31 the product would
  // be 15.5.
  EXPECT_EQ(upf.pp_local(1), 0.0);
  EXPECT_EQ(upf.pp_nlcc(1), 0.0);
  for (long k = 2; k <= 4; ++k) {
    const double r = 0.5 * k;
    EXPECT_EQ(upf.pp_local(k), (30.0 + k) * r);
    // The grouping of the factors is part of the expectation. Floating-point products depend on
    // their order, and the comparison is exact.
    EXPECT_EQ(upf.pp_nlcc(k), ((c * r) * r) * (20.0 + k));
  }
  // Shows that the exact comparison above can tell the two precisions of 4*pi apart at all.
  EXPECT_NE(upf.pp_nlcc(3), ((4.0 * std::numbers::pi * 1.5) * 1.5) * 23.0);

  for (int iflag : {0, 2, -1}) {
    read_ok(f, iflag);
    for (long k = 1; k <= 4; ++k) {
      EXPECT_EQ(upf.pp_local(k), 30.0 + k);
      EXPECT_EQ(upf.pp_nlcc(k), 20.0 + k);
    }
  }

  // Without core correction the array holds zeros and the rescaling leaves them so.
  f.header.set("core_correction", "F");
  read_ok(f, 1);
  for (long k = 1; k <= 4; ++k) EXPECT_EQ(upf.pp_nlcc(k), 0.0);
}

TEST_F(upf_reader, PostProcessingOnTheShortestMeshes) {
  upf_fixture f;
  f.mesh = 1;
  f.header.set("mesh_size", "1").set("core_correction", "T");
  f.mesh_attrs.set("mesh", "1");
  // Both projectors get the index of the one point the mesh has.
  f.beta_attrs.assign(2, attr_list().set("cutoff_radius_index", "1"));
  read_ok(f, 1);
  EXPECT_EQ(upf.pp_local(1), 0.0);
  EXPECT_EQ(upf.pp_nlcc(1), 0.0);
  // The charge density is not rescaled, so even the first point keeps its value, 40 + 1.
  EXPECT_EQ(upf.pp_rhoatom(1), 41.0);

  // No points: read as empty arrays, refused only when asked to rescale.
  f.mesh = 0;
  f.header.set("mesh_size", "0");
  f.mesh_attrs.set("mesh", "0");
  read_ok(f, 0);
  EXPECT_EQ(upf.pp_r.size(), 0u);
  EXPECT_EQ(upf.pp_beta.size(), 0u);
  // The same file that was just read with flag 0. Rescaling sets the first point to zero, and here
  // there is no such point.
  const read_outcome r = read(f, 1);
  EXPECT_EQ(r.kind, read_outcome::failed);
  EXPECT_EQ(r.error, "'" + path("t.upf") +
                         "': the radial mesh has 0 points; the rescaling of the local potential needs at least one");
}

TEST_F(upf_reader, RecordIsFilledOnce) {
  upf_fixture f;
  const std::string p = write_text("t.upf", f.text());
  // A local record and direct calls, because read would hand over a fresh one each time and the
  // second read would then succeed.
  upf_record u;
  ASSERT_EQ(read_capturing(p, u).kind, read_outcome::ok);
  const read_outcome r = read_capturing(p, u);
  EXPECT_EQ(r.kind, read_outcome::failed);
  EXPECT_EQ(r.error, "'" + p + "': array pp_r of the pseudopotential record is already allocated (a record is filled once)");
}

// Failures of the tagged layer name the file, the tag and the attribute.
TEST_F(upf_reader, MissingRequiredItemsAndBadValues) {
  // expect is a part of the message, not the whole. The l_max case is chosen so that its double,
  // 3000000000, exceeds the largest 32-bit integer, 2147483647, although l_max itself fits.
  const struct {
    const char* what;
    void (*change)(upf_fixture&);
    const char* expect;
  } cases[] = {
      {"required header attribute", [](upf_fixture& f) { f.header.erase("z_valence"); },
       "attribute 'z_valence' of tag PP_HEADER is missing"},
      {"malformed logical", [](upf_fixture& f) { f.header.set("is_ultrasoft", "maybe"); },
       "attribute 'is_ultrasoft' of tag PP_HEADER does not read as a logical: 'maybe'"},
      {"malformed count", [](upf_fixture& f) { f.header.set("number_of_proj", "two"); },
       "attribute 'number_of_proj' of tag PP_HEADER does not read as an integer: 'two'"},
      // 2 l_max sizes the augmentation layers and must stay an integer
      {"l_max beyond the integers", [](upf_fixture& f) { f.header.set("l_max", "1500000000"); },
       "l_max 1500000000 of the tag PP_HEADER is out of range"},
      {"projector without angular momentum",
       [](upf_fixture& f) {
         // Makes sure that the entry for the second projector exists before it is indexed. An
         // empty value is not treated as absent: it is refused as a malformed integer.
         f.beta_attrs.resize(2);
         f.beta_attrs[1].set("angular_momentum", "");
       },
       "attribute 'angular_momentum' of tag PP_BETA.2 does not read as an integer: ''"},
      {"short radial data", [](upf_fixture& f) { f.mesh_attrs.set("mesh", "5"); },
       "data tag PP_R holds 4 values, expected 5"},
      {"missing PP_Q", [](upf_fixture& f) {
         f.header.set("is_ultrasoft", "T");
         f.augmentation = "<PP_AUGMENTATION q_with_l=\"F\" nqf=\"0\"></PP_AUGMENTATION>\n";
       },
       "data tag PP_Q not found"},
      {"augmentation without q_with_l", [](upf_fixture& f) {
         f.header.set("is_ultrasoft", "T");
         f.augmentation = "<PP_AUGMENTATION nqf=\"0\"></PP_AUGMENTATION>\n";
       },
       "attribute 'q_with_l' of tag PP_AUGMENTATION is missing"},
      {"full wavefunctions missing", [](upf_fixture& f) { f.header.set("has_wfc", "T"); },
       "tag PP_FULL_WFC not found"},
      {"spin-orbit data missing", [](upf_fixture& f) { f.header.set("has_so", "T"); },
       "tag PP_SPIN_ORB not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upf_fixture f;
    c.change(f);
    const read_outcome r = read(f);
    EXPECT_EQ(r.kind, read_outcome::failed);
    // The file name and the reason are searched for separately, since a line number or an
    // enclosing tag may stand between them.
    EXPECT_NE(r.error.find("'" + path("t.upf") + "'"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
  }
}

// Counts are checked against the file's size before anything is allocated.
TEST_F(upf_reader, CountsBeyondTheFileAreRefused) {
  // A count may be acceptable alone and too large in a product: 1000 projectors get past
  // beta_cutoff_radius_index, which refuses 2000000000, but not past pp_beta with 4*1000 values.
  const struct {
    const char* what;
    void (*change)(upf_fixture&);
    const char* expect;
  } cases[] = {
      {"mesh", [](upf_fixture& f) { f.mesh_attrs.set("mesh", "2000000000"); }, "pp_r the extents (2000000000)"},
      {"projectors", [](upf_fixture& f) { f.header.set("number_of_proj", "2000000000"); },
       "beta_cutoff_radius_index the extents (2000000000)"},
      {"projectors times mesh", [](upf_fixture& f) { f.header.set("number_of_proj", "1000"); },
       "pp_beta the extents (4, 1000)"},
      {"wavefunctions", [](upf_fixture& f) { f.header.set("number_of_wfc", "100000"); },
       "pp_chi the extents (4, 100000)"},
      {"layers", [](upf_fixture& f) {
         // The layers are sized by l_max, 2*100000000 + 1 = 200000001, and not by the nqlc of 1 in
         // the tag. The 3 is the number of pairs of two projectors.
         f.header.set("is_ultrasoft", "T").set("l_max", "100000000");
         f.augmentation = "<PP_AUGMENTATION q_with_l=\"T\" nqf=\"0\" nqlc=\"1\"></PP_AUGMENTATION>\n";
       },
       "pp_qijl the extents (4, 3, 200000001)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upf_fixture f;
    c.change(f);
    const read_outcome r = read(f);
    EXPECT_EQ(r.kind, read_outcome::failed);
    EXPECT_NE(r.error.find("'" + path("t.upf") + "': the counts of the file give "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
  }
}
