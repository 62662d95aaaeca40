/*
 * Reads plane-wave vectors and band coefficients, one k-point at a time, from framed record files.
 * The constructor must accept the four leading records first, because the header and block table
 * it keeps size the buffers and place the records in all later reads. Both readers check the file
 * kind and the k-point, size their output from the block table and pass a lambda to read_kpoint,
 * which seeks, frames each record and lets the lambda unpack it. Seeking uses computed offsets
 * when the file size matches full-length records exactly, and otherwise steps forward from the
 * k-point tracked in next_kpt_.
 */
#include "screening/wavefunction_files.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "screening/finite_input.hpp"
#include "screening/size_check.hpp"

// The error_code overload does not throw on a file system error, so a path that cannot be examined
// counts as absent.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void coefficient_file_missing(const std::string& path, int ispin, const char* needed_for) {
  free_write({"IN.WG NOT EXISTS!"});
  stop_run(quoted(path), ", the plane-wave coefficients of spin ", ispin, ", does not exist; ", needed_for,
           " need it");
}

int fewest_plane_waves(const std::string& path) {
  if (!file_exists(path)) return 0;
  try {
    const wavefunction_file f(path, wavefunction_file::kind::vectors);
    int fewest = 0;
    // The first k-point seeds the minimum; compared with the initial 0, the result would stay 0.
    for (int k = 1; k <= f.header().nkpt; ++k) fewest = k == 1 ? f.ngk(k) : std::min(fewest, f.ngk(k));
    return fewest;
  } catch (const run_failure&) {
    return 0;
  }
}

wavefunction_file::wavefunction_file(const std::string& path, kind k) : in_(path), kind_(k) {
  std::int32_t unused[3];
  if (kind_ == kind::vectors)
    in_.read(unused[0], unused[1], unused[2], hdr_.npw_block_max, hdr_.nblock, hdr_.nkpt, hdr_.hdr_reserved,
             hdr_.islda);
  else
    in_.read(unused[0], unused[1], unused[2], hdr_.mx, hdr_.npw_block_max, hdr_.nblock, hdr_.nkpt,
             hdr_.hdr_reserved, hdr_.islda);
  // In a vector file mx keeps its default 0 and passes. The counts become array sizes and factors
  // below, where a negative one would turn into a huge unsigned size.
  require_nonnegative(in_, "mx", hdr_.mx);
  require_nonnegative(in_, "npw_block_max", hdr_.npw_block_max);
  require_nonnegative(in_, "nblock", hdr_.nblock);
  require_nonnegative(in_, "nkpt", hdr_.nkpt);
  double unused_real;
  in_.read(unused_real);
  in_.read(std::span<double>(AL_.data(), 9));
  // Tested before the conversion to Bohr, so the message shows the value as stored. The storage is
  // column-major: i = 5 is vector 2, component 3.
  if (const std::size_t i = first_not_finite(std::span<const double>(AL_.data(), 9)); i < 9)
    in_.fail_here("lattice vector ", i / 3 + 1, ", component ", i % 3 + 1, " is ", real_text(AL_.data()[i]),
                  ", not a finite number");
  for (std::size_t i = 0; i < AL_.size(); ++i) AL_.data()[i] /= bohr_angstrom_wf;

  const std::int64_t len = in_.begin();
  std::int32_t count;
  in_.get(count);
  if (count != hdr_.nblock)
    in_.fail_here("block count " + std::to_string(count) + " differs from the header's nblock = " +
                  std::to_string(hdr_.nblock));
  // Computed in double because two counts near 2^31 times 4 would overflow 64 bits. With nblock 2
  // and nkpt 8 the table takes 64 bytes, and the record must hold 68 with its leading count.
  // Checking this before the resize keeps a corrupt header from causing a huge allocation.
  const double table_bytes = count_product({4.0, double(hdr_.nblock), double(hdr_.nkpt)});
  if (4.0 + table_bytes > static_cast<double>(len))
    in_.fail_here("the block table of nblock = " + std::to_string(hdr_.nblock) + " by nkpt = " +
                  std::to_string(hdr_.nkpt) + " entries needs " + std::to_string(static_cast<long>(table_bytes)) +
                  " bytes; the record holds " + std::to_string(len - 4));
  npw_block_.resize({hdr_.nblock, hdr_.nkpt});
  in_.get(std::span<std::int32_t>(npw_block_.data(), npw_block_.size()));
  in_.end();
  // Over the entries themselves: with nblock 0 a loop over nkpt would run up
  // to 2^31 empty rounds.
  for (std::size_t i = 0; i < npw_block_.size(); ++i) {
    const int v = npw_block_.data()[i];
    if (v < 0 || v > hdr_.npw_block_max) {
      // Inverts the storage order, b fastest: with nblock 3, entry i = 5 is block 3 of k-point 2.
      // The loop body runs only when the table has entries, so nblock is not zero here.
      const long b = static_cast<long>(i) % hdr_.nblock + 1, kp = static_cast<long>(i) / hdr_.nblock + 1;
      in_.fail_here("npw_block(" + std::to_string(b) + "," + std::to_string(kp) + ") = " + std::to_string(v) +
                    " outside 0..npw_block_max = " + std::to_string(hdr_.npw_block_max));
    }
  }

  // Each record costs 8 framing bytes besides its values. A vector file with nkpt 8, nblock 2 and
  // npw_block_max 100 needs 8 * 2 * 4 * 808 = 51712 bytes.
  const double body = kind_ == kind::vectors
                          ? count_product({double(hdr_.nkpt), double(hdr_.nblock), 4.0,
                                           8.0 + 8.0 * hdr_.npw_block_max})
                          : count_product({double(hdr_.nkpt), double(hdr_.nblock), double(hdr_.mx),
                                           8.0 + 16.0 * hdr_.npw_block_max});
  require_bytes(in_, body,
                "the plane-wave blocks of nkpt = " + std::to_string(hdr_.nkpt) + ", nblock = " +
                    std::to_string(hdr_.nblock) + ", npw_block_max = " + std::to_string(hdr_.npw_block_max) +
                    (kind_ == kind::coefficients ? ", mx = " + std::to_string(hdr_.mx) : std::string()));
  // A file of exactly the size of records of npw_block_max values has them
  // all of that length (none may be shorter); the records of a k-point then
  // start at an offset computed from the header and the block table.
  body_start_ = in_.file_size() - in_.bytes_left();
  // The 64-bit factor keeps the product from overflowing int for a large npw_block_max.
  record_bytes_ = (kind_ == kind::vectors ? 8 : 16) * std::int64_t{hdr_.npw_block_max};
  fixed_layout_ = body == static_cast<double>(in_.bytes_left());
  next_kpt_ = 1;
}

double wavefunction_file::vol() const {
  const auto& A = AL_;
  // Cofactor expansion along the first column; the absolute value makes a left-handed lattice give
  // a positive volume too.
  return std::abs(A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) +
                  A(2, 1) * (A(3, 2) * A(1, 3) - A(3, 3) * A(1, 2)) +
                  A(3, 1) * (A(2, 3) * A(1, 2) - A(2, 2) * A(1, 3)));
}

// Does not check ikpt itself; the readers call require_kpoint first.
int wavefunction_file::ngk(int ikpt) const {
  int n = 0;
  for (int b = 1; b <= hdr_.nblock; ++b) n += npw_block_(b, ikpt);
  return n;
}

void wavefunction_file::require_kpoint(int ikpt) const {
  if (ikpt < 1 || ikpt > hdr_.nkpt)
    fail(quoted(name()), ": k-point ", ikpt, " outside 1..", hdr_.nkpt);
}

void wavefunction_file::seek_kpoint(int ikpt) {
  const long per_kpt = kind_ == kind::vectors ? 4L * hdr_.nblock : static_cast<long>(hdr_.nblock) * hdr_.mx;
  if (fixed_layout_) {
    const std::uint64_t before = static_cast<std::uint64_t>(per_kpt) * static_cast<std::uint64_t>(ikpt - 1);
    // With nblock 2 a vector file has 8 records per k-point, so k-point 3 has 16 before it: the
    // offset is 16 framed records past body_start_, and the record number is 4 + 16 + 1 = 21.
    in_.seek_record(body_start_ + before * static_cast<std::uint64_t>(8 + record_bytes_),
                    4 + static_cast<long>(before) + 1);
    return;
  }
  // Record by record: a k-point behind the current one starts again after the
  // four leading records.
  if (ikpt < next_kpt_) {
    in_.rewind();
    in_.skip(4);
    next_kpt_ = 1;
  }
  // Skips nothing when the wanted k-point is already next, so reading k-points in ascending order
  // passes over the file once.
  in_.skip(per_kpt * (ikpt - next_kpt_));
  next_kpt_ = ikpt;
}

void wavefunction_file::begin_block_record() {
  const std::int64_t len = in_.begin();
  // A matching file size alone does not prove that each record has the expected length, and a
  // computed offset relies on it.
  if (fixed_layout_ && len != record_bytes_)
    in_.fail_here("byte count " + std::to_string(len) + " where the per-block records hold npw_block_max = " +
                  std::to_string(hdr_.npw_block_max) + " values (" + std::to_string(record_bytes_) + " bytes)");
}

// take may leave values of the record unread, since end() closes it before the next one begins.
template <typename Take>
void wavefunction_file::read_kpoint(int ikpt, long records, Take take) {
  seek_kpoint(ikpt);
  for (long j = 0; j < records; ++j) {
    begin_block_record();
    take(j);
    in_.end();
  }
  next_kpt_ = ikpt + 1;
}

void wavefunction_file::read_vectors(int ikpt, std::vector<double>& gkx, std::vector<double>& gky,
                                     std::vector<double>& gkz) {
  if (kind_ != kind::vectors) fail(quoted(name()), " is not a plane-wave vector file");
  require_kpoint(ikpt);
  const std::size_t n = static_cast<std::size_t>(ngk(ikpt));
  gkx.resize(n);
  gky.resize(n);
  gkz.resize(n);
  // The file's size bounds npw_block_max only when it holds per-block records.
  std::vector<double> rec(hdr_.nblock > 0 ? static_cast<std::size_t>(hdr_.npw_block_max) : 0);
  std::vector<double>* const out[] = {&gkx, &gky, &gkz};
  std::size_t off = 0;
  read_kpoint(ikpt, 4L * hdr_.nblock, [&](long j) {
    // For example j = 6 is block 2, r = 2, the gky record.
    const int b = static_cast<int>(j / 4) + 1, r = static_cast<int>(j % 4);
    if (r == 0) {
      // Relies on records arriving in file order: each block starts where the occupied slots of
      // the previous one ended. Occupied counts 50 and 47 give offsets 0 and 50, and the offset
      // then holds for the block's three component records.
      off = b == 1 ? 0 : off + static_cast<std::size_t>(npw_block_(b - 1, ikpt));
      // The unused values: where the record's length is known, reading them
      // costs less than seeking past them.
      if (fixed_layout_) in_.get(rec);
      return;
    }
    in_.get(rec);
    // Only the occupied slots are checked and copied, so whatever fills the rest of the record is
    // ignored.
    const long occ = npw_block_(b, ikpt);
    if (const std::size_t i = first_not_finite(std::span<const double>(rec.data(), occ)); i < std::size_t(occ))
      in_.fail_here("component ", "xyz"[r - 1], " of k+G of plane wave ", off + i + 1, " at k-point ", ikpt, " is ",
                    real_text(rec[i]), ", not a finite number");
    std::copy(rec.begin(), rec.begin() + occ, out[r - 1]->begin() + static_cast<long>(off));
  });
}

void wavefunction_file::read_coefficients(int ikpt, farray<cplx, 2>& ug) {
  if (kind_ != kind::coefficients) fail(quoted(name()), " is not a coefficient file");
  require_kpoint(ikpt);
  const int n = ngk(ikpt);
  ug.resize({hdr_.mx, n});
  // The file's size bounds npw_block_max only when it holds per-block records.
  std::vector<cplx> rec(hdr_.nblock > 0 && hdr_.mx > 0 ? static_cast<std::size_t>(hdr_.npw_block_max) : 0);
  int off = 0;
  read_kpoint(ikpt, static_cast<long>(hdr_.nblock) * hdr_.mx, [&](long j) {
    // With mx = 5, j = 7 is block 2, band 3. When mx is 0 no records are requested, so this
    // division is never reached.
    const int b = static_cast<int>(j / hdr_.mx) + 1, m = static_cast<int>(j % hdr_.mx) + 1;
    if (m == 1) off = b == 1 ? 0 : off + npw_block_(b - 1, ikpt);
    in_.get(rec);
    const int occ = npw_block_(b, ikpt);
    if (const std::size_t i = first_not_finite(std::span<const cplx>(rec.data(), occ)); i < std::size_t(occ))
      in_.fail_here("the coefficient of band ", m, " on plane wave ", off + static_cast<int>(i) + 1, " at k-point ",
                    ikpt, " is (", real_text(rec[i].real()), ", ", real_text(rec[i].imag()),
                    "), not a finite number");
    // One record fills part of one row of ug: the band is fixed while the plane-wave index runs on
    // from the earlier blocks.
    for (int g = 1; g <= occ; ++g) ug(m, off + g) = rec[static_cast<std::size_t>(g - 1)];
  });
}
