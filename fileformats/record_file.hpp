// Framed record files: sequential records, each framed by its byte count as a
// 4-byte little-endian integer before and after the data. Integers are 4-byte
// little-endian, reals 8-byte IEEE doubles, complex values two doubles with the
// real part first. Arrays are written column-major.
//
// A read that takes fewer values than the record holds skips the rest of it;
// one that asks for more is a failure; skip() passes over a record by seeking,
// without reading its data. A reader that knows where a record starts (files
// whose records have lengths fixed by a header) moves there with seek_record()
// instead of passing over the records before it.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "fileformats/failure.hpp"

using cplx = std::complex<double>;

class output_file;

class record_reader {
 public:
  record_reader() = default;
  // Opens an existing file read-only; a missing file is a run_failure.
  explicit record_reader(const std::string& path);
  ~record_reader();
  record_reader(const record_reader&) = delete;
  record_reader& operator=(const record_reader&) = delete;
  record_reader(record_reader&& o) noexcept;
  record_reader& operator=(record_reader&& o) noexcept;

  void open(const std::string& path);
  void close();
  bool is_open() const { return fp_ != nullptr; }
  const std::string& name() const { return name_; }
  // Number (from 1) of the record begun last.
  long record_number() const { return recno_; }
  std::uint64_t file_size() const { return size_; }
  // Bytes of the file not yet passed.
  std::uint64_t bytes_left() const;

  // Starts the next record and returns its byte count.
  std::int64_t begin();
  // Bytes of the current record not yet read.
  std::int64_t remaining() const { return left_; }
  void get(std::int32_t& v);
  void get(double& v);
  void get(cplx& v);
  void get(std::span<std::int32_t> v);
  void get(std::span<double> v);
  void get(std::span<cplx> v);
  void get(std::vector<std::int32_t>& v) { get(std::span<std::int32_t>(v)); }
  void get(std::vector<double>& v) { get(std::span<double>(v)); }
  void get(std::vector<cplx>& v) { get(std::span<cplx>(v)); }
  // Passes over the rest of the record and checks its trailing count.
  void end();
  // Passes over one whole record.
  void skip();
  void skip(long n) {
    for (long i = 0; i < n; ++i) skip();
  }
  void rewind();
  // Moves to byte `offset` of the file, where record `recno` (from 1) starts:
  // the next begin() reads it. A record begun and not ended is left unchecked.
  // No system call when the file is already there (reading on in order).
  void seek_record(std::uint64_t offset, long recno);
  // True when no further record starts in the file.
  bool at_end();

  // One record, read item by item: read(a, b, span(c)).
  template <typename... Ts>
  void read(Ts&&... items) {
    begin();
    (get(items), ...);
    end();
  }

  // Failure naming the file and the current record.
  [[noreturn]] void fail_here(const std::string& what) const;
  template <typename... Parts>
    requires(sizeof...(Parts) > 1)
  [[noreturn]] void fail_here(const Parts&... parts) const {
    fail_here(failure_text(parts...));
  }

 private:
  void raw(void* dst, std::size_t bytes);
  void seek_to(std::uint64_t pos);
  std::FILE* fp_ = nullptr;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  long recno_ = 0;
  std::int64_t len_ = 0;
  std::int64_t left_ = 0;
  bool in_record_ = false;
  std::vector<char> buf_;
};

class record_writer {
 public:
  record_writer() = default;
  // Creates the file, or rewrites it from its start.
  explicit record_writer(const std::string& path);
  // Adds the records to an output file that the caller commits once they are
  // all written; close() then only ends the writer's use of it.
  explicit record_writer(output_file& file);
  ~record_writer();
  record_writer(const record_writer&) = delete;
  record_writer& operator=(const record_writer&) = delete;

  void open(const std::string& path);
  // Closes the file; a failed write or close is a run_failure.
  void close();
  const std::string& name() const { return name_; }

  void begin();
  void put(std::int32_t v);
  void put(double v);
  void put(cplx v);
  void put(std::span<const std::int32_t> v);
  void put(std::span<const double> v);
  void put(std::span<const cplx> v);
  void put(const std::vector<std::int32_t>& v) { put(std::span<const std::int32_t>(v)); }
  void put(const std::vector<double>& v) { put(std::span<const double>(v)); }
  void put(const std::vector<cplx>& v) { put(std::span<const cplx>(v)); }
  void end();

  template <typename... Ts>
  void write(const Ts&... items) {
    begin();
    (put(items), ...);
    end();
  }

 private:
  std::FILE* fp_ = nullptr;
  bool owned_ = true;  // false for the stream of an output_file
  std::string name_;
  long recno_ = 0;
  std::vector<char> rec_;
  std::vector<char> buf_;
};
