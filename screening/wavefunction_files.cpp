#include "screening/wavefunction_files.hpp"

#include <cmath>
#include <filesystem>
#include <span>

#include "fileformats/failure.hpp"
#include "screening/size_check.hpp"

namespace {
constexpr double bohr_angstrom_wf = 0.529177;  // Angstrom per Bohr of the wavefunction files
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

wavefunction_file::wavefunction_file(const std::string& path, kind k) : in_(path), kind_(k) {
  std::int32_t unused[3];
  if (kind_ == kind::vectors)
    in_.read(unused[0], unused[1], unused[2], hdr_.npw_block_max, hdr_.nblock, hdr_.nkpt, hdr_.hdr_reserved,
             hdr_.islda);
  else
    in_.read(unused[0], unused[1], unused[2], hdr_.mx, hdr_.npw_block_max, hdr_.nblock, hdr_.nkpt,
             hdr_.hdr_reserved, hdr_.islda);
  require_nonnegative(in_, "mx", hdr_.mx);
  require_nonnegative(in_, "npw_block_max", hdr_.npw_block_max);
  require_nonnegative(in_, "nblock", hdr_.nblock);
  require_nonnegative(in_, "nkpt", hdr_.nkpt);
  double unused_real;
  in_.read(unused_real);
  in_.read(std::span<double>(AL_.data(), 9));
  for (std::size_t i = 0; i < AL_.size(); ++i) AL_.data()[i] /= bohr_angstrom_wf;

  const std::int64_t len = in_.begin();
  std::int32_t count;
  in_.get(count);
  if (count != hdr_.nblock)
    in_.fail_here("block count " + std::to_string(count) + " differs from the header's nblock = " +
                  std::to_string(hdr_.nblock));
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
      const long b = static_cast<long>(i) % hdr_.nblock + 1, kp = static_cast<long>(i) / hdr_.nblock + 1;
      in_.fail_here("npw_block(" + std::to_string(b) + "," + std::to_string(kp) + ") = " + std::to_string(v) +
                    " outside 0..npw_block_max = " + std::to_string(hdr_.npw_block_max));
    }
  }

  const double body = kind_ == kind::vectors
                          ? count_product({double(hdr_.nkpt), double(hdr_.nblock), 4.0,
                                           8.0 + 8.0 * hdr_.npw_block_max})
                          : count_product({double(hdr_.nkpt), double(hdr_.nblock), double(hdr_.mx),
                                           8.0 + 16.0 * hdr_.npw_block_max});
  require_bytes(in_, body,
                "the plane-wave blocks of nkpt = " + std::to_string(hdr_.nkpt) + ", nblock = " +
                    std::to_string(hdr_.nblock) + ", npw_block_max = " + std::to_string(hdr_.npw_block_max) +
                    (kind_ == kind::coefficients ? ", mx = " + std::to_string(hdr_.mx) : std::string()));
  next_kpt_ = 1;
}

double wavefunction_file::vol() const {
  const auto& A = AL_;
  return std::abs(A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) +
                  A(2, 1) * (A(3, 2) * A(1, 3) - A(3, 3) * A(1, 2)) +
                  A(3, 1) * (A(2, 3) * A(1, 2) - A(2, 2) * A(1, 3)));
}

int wavefunction_file::ngk(int ikpt) const {
  int n = 0;
  for (int b = 1; b <= hdr_.nblock; ++b) n += npw_block_(b, ikpt);
  return n;
}

// Positions the file at the first record of k-point ikpt; records of earlier
// k-points are passed over by seeking, a k-point behind the current one
// starts again after the four leading records.
void wavefunction_file::seek_kpoint(int ikpt) {
  if (ikpt < 1 || ikpt > hdr_.nkpt)
    fail(quoted(name()) + ": k-point " + std::to_string(ikpt) + " outside 1.." + std::to_string(hdr_.nkpt));
  const long per_kpt = kind_ == kind::vectors ? 4L * hdr_.nblock : static_cast<long>(hdr_.nblock) * hdr_.mx;
  if (ikpt < next_kpt_) {
    in_.rewind();
    in_.skip(4);
    next_kpt_ = 1;
  }
  in_.skip(per_kpt * (ikpt - next_kpt_));
  next_kpt_ = ikpt;
}

void wavefunction_file::read_vectors(int ikpt, std::vector<double>& gkx, std::vector<double>& gky,
                                     std::vector<double>& gkz) {
  if (kind_ != kind::vectors) fail(quoted(name()) + " is not a plane-wave vector file");
  seek_kpoint(ikpt);
  const std::size_t n = static_cast<std::size_t>(ngk(ikpt));
  gkx.resize(n);
  gky.resize(n);
  gkz.resize(n);
  // The file's size bounds npw_block_max only when it holds per-block records.
  std::vector<double> rec(hdr_.nblock > 0 ? static_cast<std::size_t>(hdr_.npw_block_max) : 0);
  std::size_t off = 0;
  for (int b = 1; b <= hdr_.nblock; ++b) {
    const std::size_t occ = static_cast<std::size_t>(npw_block_(b, ikpt));
    in_.skip();
    for (auto* out : {&gkx, &gky, &gkz}) {
      in_.read(rec);
      std::copy(rec.begin(), rec.begin() + static_cast<long>(occ), out->begin() + static_cast<long>(off));
    }
    off += occ;
  }
  next_kpt_ = ikpt + 1;
}

void wavefunction_file::read_coefficients(int ikpt, farray<cplx, 2>& ug) {
  if (kind_ != kind::coefficients) fail(quoted(name()) + " is not a coefficient file");
  seek_kpoint(ikpt);
  const int n = ngk(ikpt);
  ug.resize({hdr_.mx, n});
  // The file's size bounds npw_block_max only when it holds per-block records.
  std::vector<cplx> rec(hdr_.nblock > 0 && hdr_.mx > 0 ? static_cast<std::size_t>(hdr_.npw_block_max) : 0);
  int off = 0;
  for (int b = 1; b <= hdr_.nblock; ++b) {
    const int occ = npw_block_(b, ikpt);
    for (int m = 1; m <= hdr_.mx; ++m) {
      in_.read(rec);
      for (int g = 1; g <= occ; ++g) ug(m, off + g) = rec[static_cast<std::size_t>(g - 1)];
    }
    off += occ;
  }
  next_kpt_ = ikpt + 1;
}
