// An independent reader: the Atomic Simulation Environment reads the XSF file
// gridxsf wrote, and a small numpy reader of the grid file says what it must hold.
#include <gtest/gtest.h>

#include "grid_fixtures.hpp"

namespace {

class gridxsf_ase : public scratch_test {
 public:
  void SetUp() override {
    scratch_test::SetUp();
    // The probe runs the same interpreter path as the later checks, and a skip raised in SetUp
    // keeps the test body from running.
    if (std::system("/usr/bin/python3 -c 'import ase.io, numpy' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ASE (python3-ase) is not installed for /usr/bin/python3";
  }
  void write_crystal() const {
    write_text("REPORT", "IN.ATOM = atom.config\n");
    // check_script finds these lines by place: three vectors after a heading, atoms from the
    // seventh line on. The lattice is not symmetric, so a transposed cell shows.
    write_text("atom.config",
               "3\nLattice\n 5.0 0.1 0.0\n -2.1 4.3 0.0\n 0.2 0.0 6.0\nPosition\n"
               " 8 0.1 0.2 0.3\n 1 0.9 0.05 0.5\n 26 0.5 0.5 0.0\n");
  }
};

// Each record is a 4-byte length, n bytes and the length again, hence the step of n + 8. State s
// starts at record 2 + (s - 1) * nnode: with five records a state, state 2 is recs[7:12]. Mode
// 'wrap' repeats the first plane behind the last on each axis, so 3 x 4 x 5 becomes 4 x 5 x 6. The
// absolute tolerance 5e-7 is half a unit of the sixth decimal. A failed assert gives a nonzero
// exit status and no 'ok'.
const char* check_script = R"(
import struct, sys
import numpy as np
from ase.io.xsf import read_xsf

def records(path):
    raw = open(path, 'rb').read()
    pos = 0
    while pos < len(raw):
        n, = struct.unpack_from('<i', raw, pos)
        yield raw[pos + 4:pos + 4 + n]
        pos += n + 8

recs = list(records('wave.grid'))
n1, n2, n3, nnode, nstates = struct.unpack_from('<5i', recs[0])
span = np.frombuffer(recs[1], '<f8').reshape(3, 3)         # row j = spanning vector j
state = int(sys.argv[1])
rtol = float(sys.argv[2])                                  # of the data values
flat = np.concatenate([np.frombuffer(r, '<f8') for r in recs[2 + (state - 1) * nnode:2 + state * nnode]])
grid = flat.reshape(n1, n2, n3)                            # third index fastest in the file
closed = np.pad(grid, ((0, 1), (0, 1), (0, 1)), mode='wrap')

with open('wave.grid.xsf') as f:
    data, atoms = read_xsf(f, read_data=True)
assert data.shape == (n1 + 1, n2 + 1, n3 + 1), data.shape
assert np.allclose(data, closed, rtol=rtol, atol=5e-7), np.abs(data - closed).max()

lines = open('atom.config').read().splitlines()
lattice = np.array([[float(v) for v in lines[k].split()[:3]] for k in (2, 3, 4)])
natom = int(lines[0].split()[0])
frac = np.array([[float(v) for v in lines[6 + i].split()[1:4]] for i in range(natom)])
numbers = [int(lines[6 + i].split()[0]) for i in range(natom)]
assert np.allclose(atoms.cell[:], lattice, atol=1e-10)
assert list(atoms.numbers) == numbers
assert np.allclose(atoms.positions, frac @ lattice, atol=1e-9)
assert atoms.pbc.all()

# ASE skips the spanning vectors: they are the grid file's lattice, unscaled.
text = open('wave.grid.xsf').read().splitlines()
k = text.index('  BEGIN_DATAGRID_3D_XSF_FILE')
assert np.allclose(np.array([[float(v) for v in text[k + 3 + j].split()] for j in range(3)]), span, rtol=1e-5)
print('ok')
)";

}  // namespace

TEST_F(gridxsf_ase, AseReadsCellAtomsAndClosedGrid) {
  // 3 x 4 x 5 grid, two states in five records each, values not symmetric in any axis
  record_writer w(path("wave.grid"));
  // n1, n2, n3, nnode, nstates: 3 * 4 * 5 = 60 values per state, split over five records of 12.
  w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{3, 4, 5, 5, 2}));
  w.write(std::span<const double>(std::vector<double>{9.5, 0.1, 0, -4.2, 8.1, 0, 0.3, 0, 11.25}));
  for (int s = 1; s <= 2; ++s)
    for (int k = 0; k < 5; ++k) {
      std::vector<double> rec;
      for (int m = 0; m < 12; ++m) {
        const int g = k * 12 + m;
        // s enters both the offset and the phase, so a wrong state shows: the first value of state
        // 1 is 10 + sin(1) = 10.841.
        rec.push_back(s * 10.0 + std::sin(0.37 * g + s) * (1 + g % 7) - 0.001 * g * g);
      }
      w.write(std::span<const double>(rec));
    }
  w.close();
  write_crystal();
  const run_result r = run_gridxsf(dir_, "wave.grid", "2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  write_text("check.py", check_script);
  // State 2 matches the answer given to gridxsf. A relative tolerance of 0 leaves only the half
  // unit of the sixth decimal.
  EXPECT_EQ(sh("/usr/bin/python3 check.py 2 0 > check.out"), 0);
  EXPECT_EQ(read_all(path("check.out")), "ok\n");
}

// Values too wide for a fixed field with a blank before it, next to one
// another and to the widest fixed fields: ASE reads every one of them back to
// six significant digits.
TEST_F(gridxsf_ase, AseReadsValuesOfEveryMagnitude) {
  // Some pairs straddle the rounding that adds a digit: with six decimals 99999.9999994 becomes
  // 99999.999999, but 99999.9999996 becomes 100000.000000. The 24 values fill the 2 x 3 x 4 grid
  // in one record.
  const std::vector<double> values = {2e5,           -2e5,          99999.9999994, 99999.9999996, 1e5,
                                      9999.9999994,  9999.9999996,  -9999.9999994, -9999.9999996, -1e4,
                                      -999.9999994,  -999.9999996,  -1000.0,       12345.678901,  -1234.5678,
                                      1e100,         -1e100,        -1.7e308,      0.5,           -0.25,
                                      1e-3,          -3e9,          7.5e22,        4321.0};
  record_writer w(path("wave.grid"));
  w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{2, 3, 4, 1, 1}));
  w.write(std::span<const double>(std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  w.write(std::span<const double>(values));
  w.close();
  write_crystal();
  const run_result r = run_gridxsf(dir_, "wave.grid", "");
  ASSERT_EQ(r.status, 0) << r.err;
  write_text("check.py", check_script);
  // 5e-6 bounds the relative error of rounding to six significant digits; it is reached near a
  // mantissa of 1.
  EXPECT_EQ(sh("/usr/bin/python3 check.py 1 5e-6 > check.out"), 0);
  EXPECT_EQ(read_all(path("check.out")), "ok\n");
}

// Lattices and positions far beyond the fixed fields, and spanning vectors
// whose exponents take three digits: ASE reads the cell and the positions,
// a plain float() the spanning vectors, each back to the digits written (ten
// significant digits or ten decimals in the 18 columns of the crystal, five
// significant digits in the 13 columns of the grid's vectors).
TEST_F(gridxsf_ase, AseReadsHugeAndTinyLatticesAndPositions) {
  record_writer w(path("wave.grid"));
  // Four integers, without the state count. check_script unpacks five and would fail on these 16
  // bytes, so this test brings its own script.
  w.write(std::span<const std::int32_t>(std::vector<std::int32_t>{2, 1, 1, 1}));
  // 9.99996e98 rounds up at five digits to 0.10000E+100, so its exponent gets a third digit only
  // through rounding; 9.99994e-101 stays 0.99999E-100.
  w.write(std::span<const double>(std::vector<double>{1e300, 0, -1e-300, 0, 9.99996e98, 5.4321, 1e-100, 9.99994e-101,
                                                      -1.7e308}));
  w.write(std::span<const double>(std::vector<double>{0.5, -0.5}));
  w.close();
  write_text("REPORT", "IN.ATOM = atom.config\n");
  write_text("atom.config",
             "2\nLattice\n 1e9 0.0 -2.5e-300\n 0.0 -1234567.0123 0.0\n 3e-7 0.0 7.5e250\nPosition\n"
             " 8 0.5 0.25 1e-5\n 1 -0.75 2e-12 0.125\n");
  const run_result r = run_gridxsf(dir_, "wave.grid", "");
  ASSERT_EQ(r.status, 0) << r.err;
  // close() allows half a unit of the last decimal plus half a unit of the last significant digit,
  // so -2.5e-300 may come back as zero in the cell. For the spanning vectors 10.0**-400 underflows
  // to 0, which leaves only the five significant digits.
  write_text("check.py", R"(
import numpy as np
from ase.io.xsf import read_xsf
lattice = np.array([[1e9, 0.0, -2.5e-300], [0.0, -1234567.0123, 0.0], [3e-7, 0.0, 7.5e250]])
frac = np.array([[0.5, 0.25, 1e-5], [-0.75, 2e-12, 0.125]])
span = np.array([[1e300, 0, -1e-300], [0, 9.99996e98, 5.4321], [1e-100, 9.99994e-101, -1.7e308]])
def close(read, exact, digits, decimals):
    return np.all(np.abs(read - exact) <= 0.5 * 10.0**-decimals + 0.5 * 10.0**(1 - digits) * np.abs(exact))
with open('wave.grid.xsf') as f:
    data, atoms = read_xsf(f, read_data=True)
assert close(atoms.cell[:], lattice, 10, 10), atoms.cell[:]
assert close(atoms.positions, frac @ lattice, 10, 10), atoms.positions
assert list(atoms.numbers) == [8, 1]
text = open('wave.grid.xsf').read().splitlines()
k = text.index('  BEGIN_DATAGRID_3D_XSF_FILE')
read = np.array([[float(v) for v in text[k + 3 + j].split()] for j in range(3)])
assert close(read, span, 5, 400), read
assert np.array_equal(data[:, 0, 0], [0.5, -0.5, 0.5])
print('ok')
)");
  // Standard error goes into check.out too: a traceback appears in the failure message, and even a
  // warning would break the comparison with 'ok'.
  EXPECT_EQ(sh("/usr/bin/python3 check.py > check.out 2>&1"), 0) << read_all(path("check.out"));
  EXPECT_EQ(read_all(path("check.out")), "ok\n");
  const std::string xsf = read_all(path("wave.grid.xsf"));
  // 1e9 with ten decimals would need 21 characters, more than the 18 columns, so it takes the
  // exponent form. -2.5e-300 becomes zero but keeps its sign.
  EXPECT_EQ(xsf.substr(0, xsf.find(" PRIMCOORD")),
            " CRYSTAL\n PRIMVEC\n"
            "    1.000000000E09      0.0000000000     -0.0000000000\n"
            "      0.0000000000   -1.234567012E06      0.0000000000\n"
            "      0.0000003000      0.0000000000   7.500000000E250\n");
}
