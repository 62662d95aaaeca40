// Column-major array with per-dimension lower bounds, the storage order of
// every file and message of the programs: the first index runs fastest.
//
// Example: farray<double, 2> a({3, 2}) holds a(1,1), a(2,1), a(3,1), a(1,2),
// a(2,2), a(3,2) in that order in memory. farray<cplx, 5> hc({mx, mx, 2, 2, 2},
// {1, 1, 0, 0, 0}) gives corner indices that start at 0.
//
// Bounds are checked when FARRAY_CHECK is defined (debug and sanitizer builds).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace farray_detail {

[[noreturn]] inline void outside(const char* name, const char* what, long i, long lo, long ext, std::size_t dim) {
  throw std::out_of_range(std::string(name) + ": " + what + " " + std::to_string(i) + " outside " +
                          std::to_string(lo) + ".." + std::to_string(lo + ext - 1) + " in dimension " +
                          std::to_string(dim));
}

// Offset of element idx from the first one; every index is checked against
// its bounds when FARRAY_CHECK is defined.
template <std::size_t R>
std::size_t offset(const std::array<long, R>& idx, const std::array<long, R>& lo,
                   [[maybe_unused]] const std::array<long, R>& ext, const std::array<long, R>& stride,
                   [[maybe_unused]] const char* name) {
  long off = 0;
  for (std::size_t d = 0; d < R; ++d) {
#ifdef FARRAY_CHECK
    if (idx[d] < lo[d] || idx[d] >= lo[d] + ext[d]) outside(name, "index", idx[d], lo[d], ext[d], d + 1);
#endif
    off += (idx[d] - lo[d]) * stride[d];
  }
  return static_cast<std::size_t>(off);
}

}  // namespace farray_detail

// A view of R dimensions over contiguous storage that another array owns:
// the same indexing as farray, no allocation. farray::slice gives one.
template <typename T, std::size_t R>
class fview {
 public:
  using index = long;

  fview(T* data, const std::array<index, R>& ext, const std::array<index, R>& lo, const char* name = nullptr)
      : data_(data), ext_(ext), lo_(lo), name_(name) {
    std::size_t n = 1;
    for (std::size_t d = 0; d < R; ++d) {
      stride_[d] = static_cast<index>(n);
      n *= static_cast<std::size_t>(ext_[d]);
    }
    size_ = n;
  }

  template <typename... I>
  T& operator()(I... i) const {
    return data_[offset(static_cast<index>(i)...)];
  }
  template <typename... I>
  T* ptr(I... i) const {
    return data_ + offset(static_cast<index>(i)...);
  }
  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  index extent(std::size_t d) const { return ext_[d]; }
  index lbound(std::size_t d) const { return lo_[d]; }
  index ubound(std::size_t d) const { return lo_[d] + ext_[d] - 1; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

 private:
  template <typename... I>
  std::size_t offset(I... i) const {
    static_assert(sizeof...(I) == R, "fview: wrong number of indices");
    return farray_detail::offset<R>({i...}, lo_, ext_, stride_, name_ ? name_ : "array");
  }

  T* data_;
  std::size_t size_ = 0;
  std::array<index, R> ext_{}, lo_{}, stride_{};
  const char* name_;
};

template <typename T, std::size_t R>
class farray {
 public:
  using index = long;

  farray() { ext_.fill(0); lo_.fill(1); }
  explicit farray(const std::array<index, R>& ext) { resize(ext); }
  farray(const std::array<index, R>& ext, const std::array<index, R>& lo) { resize(ext, lo); }

  void resize(const std::array<index, R>& ext) {
    std::array<index, R> lo;
    lo.fill(1);
    resize(ext, lo);
  }

  void resize(const std::array<index, R>& ext, const std::array<index, R>& lo) {
    // An empty array may have huge other extents: neither its size nor its
    // strides are formed from them. A size beyond the index range is refused.
    bool empty = false;
    for (std::size_t d = 0; d < R; ++d) {
      if (ext[d] < 0) throw std::length_error("farray: negative extent");
      empty = empty || ext[d] == 0;
    }
    std::size_t n = empty ? 0 : 1;
    constexpr std::size_t max_n = static_cast<std::size_t>(std::numeric_limits<index>::max());
    for (std::size_t d = 0; d < R && !empty; ++d) {
      if (n > max_n / static_cast<std::size_t>(ext[d])) throw std::length_error("farray: size beyond the index range");
      n *= static_cast<std::size_t>(ext[d]);
    }
    ext_ = ext;
    lo_ = lo;
    stride_[0] = 1;
    for (std::size_t d = 1; d < R; ++d) stride_[d] = empty ? 0 : stride_[d - 1] * ext_[d - 1];
    data_.assign(n, T{});
    size_ = n;
  }

  // As resize(ext), with `tail` spare elements after the last one. Some
  // optimised BLAS kernels read a little past the end of the matrices and
  // work arrays they are given; the spare elements keep those reads inside
  // the allocation. They are not part of the array.
  void resize_padded(const std::array<index, R>& ext, std::size_t tail) {
    resize(ext);
    data_.resize(size_ + tail, T{});
  }

  template <typename... I>
  T& operator()(I... i) {
    return data_[offset(static_cast<index>(i)...)];
  }
  template <typename... I>
  const T& operator()(I... i) const {
    return data_[offset(static_cast<index>(i)...)];
  }

  // Address of an element, for routines that take a leading element and a
  // leading dimension (BLAS, LAPACK, record reads of a column).
  template <typename... I>
  T* ptr(I... i) {
    return data_.data() + offset(static_cast<index>(i)...);
  }
  template <typename... I>
  const T* ptr(I... i) const {
    return data_.data() + offset(static_cast<index>(i)...);
  }

  // The sub-array of the leading dimensions at the given trailing indices,
  // e.g. VU.slice(c) is the (mx, mx) matrix of corner c of VU(mx, mx, 8), and
  // e_st.slice(k, s) the band energies of k-point k, spin s. Its storage is
  // contiguous; it may be empty (a leading extent of 0) without any index
  // check failing.
  template <typename... I>
  fview<T, R - sizeof...(I)> slice(I... trailing) {
    return slice_of<T>(data_.data(), static_cast<index>(trailing)...);
  }
  template <typename... I>
  fview<const T, R - sizeof...(I)> slice(I... trailing) const {
    return slice_of<const T>(data_.data(), static_cast<index>(trailing)...);
  }

  // Names the array in the messages of the bounds check.
  farray& named(const char* name) {
    name_ = name;
    return *this;
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  T* begin() { return data_.data(); }
  T* end() { return data_.data() + size_; }
  const T* begin() const { return data_.data(); }
  const T* end() const { return data_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  index extent(std::size_t d) const { return ext_[d]; }
  index lbound(std::size_t d) const { return lo_[d]; }
  index ubound(std::size_t d) const { return lo_[d] + ext_[d] - 1; }
  void fill(const T& v) { std::fill(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(size_), v); }

 private:
  template <typename... I>
  std::size_t offset(I... i) const {
    static_assert(sizeof...(I) == R, "farray: wrong number of indices");
    return farray_detail::offset<R>({i...}, lo_, ext_, stride_, name_ ? name_ : "farray");
  }

  template <typename U, typename... I>
  fview<U, R - sizeof...(I)> slice_of(U* base, I... trailing) const {
    constexpr std::size_t N = sizeof...(I), L = R - N;
    static_assert(N >= 1 && N < R, "farray::slice: fix between 1 and R - 1 trailing indices");
    const std::array<index, N> t{trailing...};
    std::array<index, L> ext, lo;
    std::size_t block = 1;
    for (std::size_t d = 0; d < L; ++d) {
      ext[d] = ext_[d];
      lo[d] = lo_[d];
      block *= static_cast<std::size_t>(ext_[d]);
    }
    index off = 0;
    for (std::size_t d = 0; d < N; ++d) {
#ifdef FARRAY_CHECK
      if (t[d] < lo_[L + d] || t[d] >= lo_[L + d] + ext_[L + d])
        farray_detail::outside(name_ ? name_ : "farray", "slice index", t[d], lo_[L + d], ext_[L + d], L + d + 1);
#endif
      off += (t[d] - lo_[L + d]) * stride_[L + d];
    }
    // stride_ is 0 past an empty extent: the block is then empty and at base.
    return fview<U, L>(block == 0 ? base : base + off, ext, lo, name_);
  }

  const char* name_ = nullptr;
  std::vector<T> data_;
  std::size_t size_ = 0;
  std::array<index, R> ext_{};
  std::array<index, R> lo_{};
  std::array<index, R> stride_{};
};
