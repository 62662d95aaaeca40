/*
 * Builds the crystal in a chain: REPORT yields the name of the atom configuration file, that file
 * yields the lattice and fractional positions, and their product gives the Cartesian positions.
 * Validation comes last, on the completed structure, so a caller receives only a crystal that
 * passed it. A missing file or key ends in a console line and stop_run, while contents refused by
 * the validation end in fail.
 */
#include "grid_to_xsf/crystal_structure.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "fileformats/failure.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/text_field.hpp"
#include "grid_to_xsf/cell_volume.hpp"
#include "grid_to_xsf/finite_values.hpp"
#include "keyword_input/keyword_file.hpp"

namespace {

constexpr int max_atomic_number = 118;  // oganesson

// The error_code overload turns a failed lookup into false instead of an exception, so an
// unreachable path is reported like a missing file.
bool file_exists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::exists(name, ec);
}

// The crystal as the XSF file takes it: at least one atom, a cell, elements
// that exist (an atomic number beyond the I3 field would be written as
// asterisks), and finite numbers (a viewer reads neither NaN nor an
// infinity); failures name the file.
void check_crystal(const crystal_structure& cs, const std::string& name) {
  const atom_config& ac = cs.atoms;
  if (ac.natom < 1)
    fail(quoted(name), ": the atom count (line 1) is ", ac.natom, ": the crystal needs at least one atom");
  // Must precede measure_cell, which expects finite components.
  for (int j = 1; j <= 3; ++j)
    for (int c = 1; c <= 3; ++c)
      if (!std::isfinite(ac.LATTICE_ANG(c, j)))
        fail(quoted(name), ": lattice vector ", j, ", component ", c, " is ", non_finite_text(ac.LATTICE_ANG(c, j)),
             ", not a finite number");
  const cell_measure cell = measure_cell(ac.LATTICE_ANG);
  if (cell.flat)
    fail(quoted(name), ": the lattice vectors span no volume (", cell_text(cell, " Angstrom^3", " Angstrom"),
         "): they must be three independent vectors");
  for (int i = 1; i <= ac.natom; ++i)
    if (ac.ATOMIC_NUMBER(i) < 1 || ac.ATOMIC_NUMBER(i) > max_atomic_number)
      fail(quoted(name), ": atom ", i, " has the atomic number ", ac.ATOMIC_NUMBER(i), ", which no element has (1 to ",
           max_atomic_number, ")");
  for (int i = 1; i <= ac.natom; ++i)
    for (int k = 1; k <= 3; ++k)
      if (!std::isfinite(ac.ATOMIC_POSITION_FRAC(k, i)))
        fail(quoted(name), ": position of atom ", i, ", coordinate ", k, " is ",
             non_finite_text(ac.ATOMIC_POSITION_FRAC(k, i)), ", not a finite number");
  // finite fractional positions and lattice vectors can still overflow
  const auto& R = cs.ATOMIC_POSITION_CART_ANG;
  // For example, a fraction of 1e200 along a vector component of 1e200 passes both checks above,
  // yet their product is infinite.
  for (int i = 1; i <= ac.natom; ++i)
    for (int c = 1; c <= 3; ++c)
      if (!std::isfinite(R(c, i)))
        fail(quoted(name), ": Cartesian position of atom ", i, ", component ", c,
             " (its fractional coordinates times the lattice vectors) is ", non_finite_text(R(c, i)),
             ", not a finite number");
}

}  // namespace

farray<double, 2> cartesian_positions(const atom_config& atoms) {
  // This runs before check_crystal has judged natom, so a negative count must give an empty array
  // here; the check then reports it.
  const long n = atoms.natom > 0 ? atoms.natom : 0;
  farray<double, 2> cart({3, n});
  const auto& L = atoms.LATTICE_ANG;
  const auto& f = atoms.ATOMIC_POSITION_FRAC;
  // With vector 1 = (4, 0, 0) and vector 2 = (1, 3, 0), the fractions (0.5, 0.5, 0) give (2.5,
  // 1.5, 0).
  for (long i = 1; i <= n; ++i)
    for (int c = 1; c <= 3; ++c) cart(c, i) = f(1, i) * L(c, 1) + f(2, i) * L(c, 2) + f(3, i) * L(c, 3);
  return cart;
}

crystal_structure read_crystal_structure() {
  const std::string report_name = "REPORT";
  if (!file_exists(report_name)) {
    free_write({"\"REPORT\" not exist."});
    stop_run();
  }
  text_input report(report_name);
  std::string RIGHT;
  if (!read_key_words(report, "IN.ATOM", 7, RIGHT)) {
    free_write({"Please specify the \"IN.ATOM\" in \"REPORT\""});
    stop_run();
  }
  // A blank value becomes an empty name, which file_exists rejects, so the line below prints it as
  // "" not exist.
  const std::string ATOMFILE = strip_blanks(RIGHT);
  if (!file_exists(ATOMFILE)) {
    free_write({"\"" + ATOMFILE + "\" not exist."});
    stop_run();
  }
  text_input atom_file(ATOMFILE);
  crystal_structure cs;
  cs.atoms = read_atom_config_by_position(atom_file);
  cs.ATOMIC_POSITION_CART_ANG = cartesian_positions(cs.atoms);
  check_crystal(cs, ATOMFILE);
  return cs;
}
