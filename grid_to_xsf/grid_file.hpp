// The grid file: a framed record file holding one or more states of a real
// quantity on an ngrid1 x ngrid2 x ngrid3 grid.
//
//   record 1      ngrid1, ngrid2, ngrid3, nnode [, nstates]  (4-byte integers;
//                 a file of one state may leave nstates out; more values are ignored)
//   record 2      lattice AL: vector 1 (x, y, z), vector 2, vector 3 (8-byte reals)
//   per state     nnode records of nr = ngrid1*ngrid2*ngrid3 / nnode reals each
//                 (more values in a record are ignored)
//
// Points run in file order g = ((i1-1)*ngrid2 + (i2-1))*ngrid3 + (i3-1): the
// third index fastest, the first slowest. Record k of a state holds the points
// g = (k-1)*nr .. k*nr-1. Example, a 2x2x2 grid with nnode 2 (nr = 4):
//   record 1: (1,1,1) (1,1,2) (1,2,1) (1,2,2)    record 2: the same with i1 = 2
#pragma once

#include <span>
#include <string>

#include "fileformats/farray.hpp"
#include "fileformats/free_read.hpp"
#include "fileformats/record_file.hpp"

struct grid_header {
  int ngrid1 = 0, ngrid2 = 0, ngrid3 = 0;
  int nnode = 0;    // records per state
  int nstates = 1;  // 1 when the header has only four integers
  farray<double, 2> AL{{3, 3}};  // column j = lattice vector j, in the file's length unit
  long nr = 0;      // values per record
};

// One state on the grid, kept in file order (third index fastest) so that each
// record is read straight into its place; VR(i1, i2, i3) gives a point.
class grid_values {
 public:
  void resize(long n1, long n2, long n3) { file_order_.resize({n3, n2, n1}); }
  double operator()(long i1, long i2, long i3) const { return file_order_(i3, i2, i1); }
  long ngrid(int axis) const { return file_order_.extent(static_cast<std::size_t>(3 - axis)); }
  // The nr points of record k (from 1) of a state.
  std::span<double> record(long k, long nr) {
    return std::span<double>(file_order_.data(), file_order_.size()).subspan(static_cast<std::size_t>((k - 1) * nr),
                                                                             static_cast<std::size_t>(nr));
  }

 private:
  farray<double, 3> file_order_;  // (i3, i2, i1)
};

// The grid file name: the whole first command-line argument, blank-padded to
// 40 characters when shorter (all blanks without an argument); the echo line
// shows it so.
std::string grid_file_argument(int argc, const char* const* argv);

// Opens the grid file read-only; its name is FILENAME without trailing blanks.
// A blank or missing name is a failure naming it.
record_reader open_grid_file(const std::string& FILENAME);

// Records 1 and 2. Refuses (failure naming the file and the values) a header
// of fewer than four integers, nnode below 1, a size below 1, a point count
// above 2^31 - 1 or not a multiple of nnode, and a lattice component that is
// not a finite number.
grid_header read_grid_header(record_reader& file);

// What the header must give for an XSF file to show anything; failures name
// the file, the record and the values. A state count of at least 1 (record 1):
// the program checks it right after read_grid_header, before the question.
// Lattice vectors that span a cell (record 2, measure_cell).
void check_state_count(const grid_header& h, const std::string& grid_name);
void check_grid_cell(const grid_header& h, const std::string& grid_name);

// The state to write: 1 when the file holds exactly one, else the answer to
// the console question read from answers. An answer below 1, or above a
// positive state count, is refused.
int choose_state(const grid_header& h, text_input& answers, const std::string& grid_name);

// Reads state istate into VR. The records of the states before it are passed
// over (their lengths are still checked). Refuses a file too short for
// istate states before anything is allocated, a record shorter than nr
// values, and a value of state istate that is not a finite number (the first
// in file order, named by its point).
void read_grid_state(record_reader& file, const grid_header& h, int istate, grid_values& VR);
