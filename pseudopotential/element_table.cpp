/*
 * Holds the process-wide element table and the constant data that fills it. The table gets its 108
 * rows during static initialization, but their contents come only from initial_elements, which has
 * to run before a symbol, cut-off or mass is looked up. read_upf_v2 calls it at the start of each
 * read, so a change made to a row in between is lost.
 */
#include "pseudopotential/element_table.hpp"

#include <cstddef>

// Built by a lambda so that the array carries its name from the start.
farray<element_record, 1> elements = [] {
  farray<element_record, 1> table({108});
  table.named("elements");
  return table;
}();

namespace {

// The table above is sized with its own literal 108. The two must agree, because initial_elements
// writes rows 1 to n_elements.
constexpr std::size_t n_elements = 108;

// Symbols as pseudopotential files write them, blank-padded to two characters.
constexpr const char* LABEL[n_elements] = {
    "H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne",  //   1- 10
    "Na", "Mg", "Al", "Si", "P ", "S ", "Cl", "Ar", "K ", "Ca",  //  11- 20
    "Sc", "Ti", "V ", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",  //  21- 30
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y ", "Zr",  //  31- 40
    "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",  //  41- 50
    "Sb", "Te", "I ", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",  //  51- 60
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",  //  61- 70
    "Lu", "Hf", "Ta", "W ", "Re", "Os", "Ir", "Pt", "Au", "Hg",  //  71- 80
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",  //  81- 90
    "Pa", "U ", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm",  //  91-100
    "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs",              // 101-108
};

// Atomic masses, held in single precision and widened when the table is filled.
// Neon is 20.197 (not 20.1797): the defaults keep that value.
constexpr float MASS[n_elements] = {
    1.008f,     4.002602f,  6.94f,      9.012182f,  10.81f,     12.011f,    14.007f,    15.999f,
    18.998404f, 20.197f,    22.989769f, 24.305f,    26.981539f, 28.085f,    30.973763f, 32.06f,
    35.45f,     39.948f,    39.0983f,   40.078f,    44.955914f, 47.867f,    50.9415f,   51.9961f,
    54.938046f, 55.845f,    58.933193f, 58.6934f,   63.546f,    65.38f,     69.723f,    72.63f,
    74.9216f,   78.96f,     79.904f,    83.798f,    85.4678f,   87.62f,     88.90585f,  91.224f,
    92.90638f,  95.96f,     98.0f,      101.07f,    102.9055f,  106.42f,    107.8682f,  112.411f,
    114.818f,   118.71f,    121.76f,    127.6f,     126.90447f, 131.293f,   132.90546f, 137.327f,
    138.90547f, 140.116f,   140.90765f, 144.242f,   145.0f,     150.36f,    151.964f,   157.25f,
    158.92535f, 162.5f,     164.93031f, 167.259f,   168.9342f,  173.054f,   174.9668f,  178.49f,
    180.94788f, 183.84f,    186.207f,   190.23f,    192.217f,   195.084f,   196.96657f, 200.59f,
    204.38f,    207.2f,     208.9804f,  209.0f,     210.0f,     222.0f,     223.0f,     226.0f,
    227.0f,     232.03806f, 231.03587f, 238.02892f, 237.0f,     244.0f,     243.0f,     247.0f,
    247.0f,     251.0f,     252.0f,     257.0f,     258.0f,     259.0f,     262.0f,     265.0f,
    268.0f,     271.0f,     270.0f,     277.0f,
};

// Default wave-function cut-off of a norm-conserving pseudopotential; the
// ultrasoft default is 20.0 for every element.
constexpr double ECUTWFC_NC[n_elements] = {
    36, 49, 12, 20, 36, 54, 60, 60, 60, 36,  //   1- 10
    16, 16, 20, 24, 20, 24, 24, 10, 10, 24,  //  11- 20
    36, 36, 50, 50, 50, 50, 54, 54, 60, 60,  //  21- 30
    24, 20, 20, 24, 24, 24, 16, 16, 24, 24,  //  31- 40
    30, 36, 36, 36, 36, 36, 36, 54, 64, 24,  //  41- 50
    24, 24, 24, 24, 10, 16, 10, 10, 10, 10,  //  51- 60
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10,  //  61- 70
    10, 54, 54, 54, 54, 54, 54, 54, 54, 54,  //  71- 80
    32, 32, 32, 32, 32, 32, 10, 16, 54, 10,  //  81- 90
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10,  //  91-100
    10, 10, 10, 10, 10, 10, 10, 10,          // 101-108
};
// One value serves all rows; it becomes the second entry of ecutwfc, which read_header picks for
// ultrasoft files.
constexpr double ECUTWFC_US = 20;

}  // namespace

// Rows count from 1 and the constant arrays from 0, hence the j - 1. Row 14, for example, takes
// index 13: symbol "Si", cut-offs 24 and 20, mass 28.085f.
void initial_elements() {
  for (std::size_t j = 1; j <= n_elements; ++j) {
    element_record& e = elements(j);
    // Copies exactly two characters and no terminating zero, so readers must give the length 2
    // themselves, as the lookup in read_header does.
    e.symbol = {LABEL[j - 1][0], LABEL[j - 1][1]};
    e.ecutwfc = {ECUTWFC_NC[j - 1], ECUTWFC_US};
    // Widening keeps the single-precision rounding: 1.008f becomes about 1.0080000162, not the
    // double 1.008. Comparisons with double literals therefore need a tolerance.
    e.mass = static_cast<double>(MASS[j - 1]);
    e.atomic_number = static_cast<std::int32_t>(j);
  }
}
