// Ground-state wavefunction files: OUT.GKK / OUT.GKK_2 (plane-wave vectors k+G)
// and IN.WG / IN.WG_2 (band coefficients), framed record files that share four
// leading records:
//   1  header: 8 integers (vector file) or 9 (coefficient file)
//   2  one real, unused
//   3  lattice AL, 9 reals, Angstrom (column-major)
//   4  nblock, then npw_block(b, k) for b = 1..nblock, k = 1..nkpt (b fastest)
// then per k-point and block: 4 records of npw_block_max reals (unused, gkx,
// gky, gkz) in a vector file, or per k-point, block and band one record of
// npw_block_max complex values in a coefficient file. The plane-wave list of a
// k-point is the occupied slots of block 1, then block 2, ...
//
// Per-block records are npw_block_max values long, so the records of k-point
// k start at a byte offset that follows from the header and the length of
// record 4: the reader seeks there directly and checks the byte counts of the
// records it reads. Records may also be longer (the values past npw_block_max
// are ignored); a file larger than such records would make it is read by
// passing over the records one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"
#include "fileformats/record_file.hpp"

inline constexpr double bohr_angstrom_wf = 0.529177;  // Angstrom per Bohr of the wavefunction files

struct wavefunction_header {
  int mx = 0;  // coefficient files only
  int npw_block_max = 0;
  int nblock = 0;
  int nkpt = 0;
  int hdr_reserved = 0;
  int islda = 0;
};

class wavefunction_file {
 public:
  enum class kind { vectors, coefficients };

  // Opens an existing file and reads the four leading records; counts that
  // cannot describe the file (negative sizes, a block count in record 4 other
  // than the header's, an occupied count outside 0..npw_block_max, a body
  // larger than the file) are refused with a message naming the file.
  wavefunction_file(const std::string& path, kind k);

  const wavefunction_header& header() const { return hdr_; }
  // Lattice in Bohr (Angstrom / 0.529177).
  const farray<double, 2>& AL() const { return AL_; }
  // |det AL| in Bohr^3.
  double vol() const;
  const farray<int, 2>& npw_block() const { return npw_block_; }  // (nblock, nkpt)
  int ngk(int ikpt) const;
  const std::string& name() const { return in_.name(); }

  // Plane-wave list of k-point ikpt (vector files).
  void read_vectors(int ikpt, std::vector<double>& gkx, std::vector<double>& gky, std::vector<double>& gkz);
  // Coefficients of k-point ikpt (coefficient files): ug(m, i), band m, plane wave i.
  void read_coefficients(int ikpt, farray<cplx, 2>& ug);

 private:
  void require_kpoint(int ikpt) const;
  // Positions the file at the first record of k-point ikpt.
  void seek_kpoint(int ikpt);
  // Starts the next per-block record; in a file of fixed layout a byte count
  // other than npw_block_max values is refused.
  void begin_block_record();
  // Hands the per-block records of k-point ikpt, begun, to take(j) in file
  // order (j from 0) and ends each one.
  template <typename Take>
  void read_kpoint(int ikpt, long records, Take take);
  record_reader in_;
  kind kind_;
  wavefunction_header hdr_;
  farray<double, 2> AL_{{3, 3}};
  farray<int, 2> npw_block_;
  std::uint64_t body_start_ = 0;  // byte offset of the first per-block record
  std::int64_t record_bytes_ = 0;  // data bytes of a per-block record of npw_block_max values
  bool fixed_layout_ = true;       // every per-block record of that length: offsets computed
  int next_kpt_ = 1;               // otherwise: k-point whose records come next in the file
};

bool file_exists(const std::string& path);

// The stop at a missing coefficient file (IN.WG for spin 1, IN.WG_2 for spin
// 2): the console line names IN.WG whichever it is, so the detail names the
// file and what needs it.
[[noreturn]] void coefficient_file_missing(const std::string& path, int ispin, const char* needed_for);

// The fewest plane waves of a k-point of the vector file at path, from its
// header and block table alone; 0 when the file does not exist, holds no
// k-point or its leading records are refused (the reading of its plane waves
// reports that).
int fewest_plane_waves(const std::string& path);
