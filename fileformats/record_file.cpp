/*
 * Reads and writes binary files made of records, each framed by a 4-byte count of its data bytes
 * before and after the data. The reader goes begin(), any number of get() calls, end(); it tracks
 * its file position and the unread bytes of the record itself, so a read past the record or the
 * file fails with the record number. The writer gathers put() data in memory and writes the whole
 * frame in end(), because the leading count must be known first. Its stream is either its own or
 * borrowed from an output_file.
 */
#include "fileformats/record_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "fileformats/failure.hpp"
#include "fileformats/output_file.hpp"

// Counts and values are copied between memory and file as raw bytes, with no byte swapping.
static_assert(std::endian::native == std::endian::little, "framed record files are little-endian");

namespace {
constexpr std::size_t io_buffer = 1 << 20;
}

record_reader::record_reader(const std::string& path) { open(path); }

record_reader::~record_reader() { close(); }

record_reader::record_reader(record_reader&& o) noexcept { *this = std::move(o); }

record_reader& record_reader::operator=(record_reader&& o) noexcept {
  if (this != &o) {
    // The old stream is closed while the buffer it uses still exists; buf_ is replaced only
    // afterwards.
    close();
    fp_ = std::exchange(o.fp_, nullptr);
    name_ = std::move(o.name_);
    size_ = o.size_;
    pos_ = o.pos_;
    recno_ = o.recno_;
    len_ = o.len_;
    left_ = o.left_;
    in_record_ = o.in_record_;
    // The stream holds a pointer into this buffer since setvbuf(), so the two must move together.
    buf_ = std::move(o.buf_);
  }
  return *this;
}

void record_reader::open(const std::string& path) {
  close();
  name_ = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail("cannot open ", quoted(path), " for reading: it is a directory");
  fp_ = std::fopen(path.c_str(), "rb");
  if (!fp_) fail("cannot open ", quoted(path), " for reading: ", std::strerror(errno));
  // A buffer no larger than the file (at least 4 KiB): small files are opened
  // often, and a full-size buffer would cost more than reading them.
  const auto fsz = std::filesystem::file_size(path, ec);
  // A 100-byte file gets 4096 bytes, a 5 MB file the full 1 MiB, and so does a file whose size
  // cannot be told.
  buf_.resize(ec ? io_buffer : std::clamp<std::size_t>(static_cast<std::size_t>(fsz), 4096, io_buffer));
  std::setvbuf(fp_, buf_.data(), _IOFBF, buf_.size());
  if (std::fseek(fp_, 0, SEEK_END) != 0) fail("cannot seek in ", quoted(path));
  const long sz = std::ftell(fp_);
  if (sz < 0) fail("cannot tell the size of ", quoted(path));
  size_ = static_cast<std::uint64_t>(sz);
  rewind();
}

void record_reader::close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  in_record_ = false;
}

std::uint64_t record_reader::bytes_left() const { return size_ > pos_ ? size_ - pos_ : 0; }

void record_reader::fail_here(const std::string& what) const {
  fail(quoted(name_), ", record ", recno_, ": ", what);
}

void record_reader::raw(void* dst, std::size_t bytes) {
  // An empty span may carry a null pointer, which must not reach fread().
  if (bytes == 0) return;
  if (std::fread(dst, 1, bytes, fp_) != bytes) fail_here("the file ends inside the record");
  pos_ += bytes;
}

void record_reader::seek_to(std::uint64_t pos) {
  // fseek() itself accepts a position past the end of a file, so the bound is checked here.
  if (pos > size_) fail_here("the file ends inside the record");
  if (std::fseek(fp_, static_cast<long>(pos), SEEK_SET) != 0) fail_here("cannot seek");
  pos_ = pos;
}

void record_reader::rewind() {
  if (!fp_) fail("read from a file that is not open");
  seek_to(0);
  recno_ = 0;
  in_record_ = false;
  left_ = 0;
}

// Closes a record still open, since pos_ would otherwise stand inside it; this can therefore fail
// on a bad trailing count.
bool record_reader::at_end() {
  if (in_record_) end();
  return pos_ >= size_;
}

std::int64_t record_reader::begin() {
  if (!fp_) fail("read from a file that is not open");
  if (in_record_) end();
  ++recno_;
  if (pos_ >= size_) fail_here("end of file: no record left to read");
  if (size_ - pos_ < 4) fail_here("the file ends inside the record's leading byte count");
  std::int32_t n;
  raw(&n, 4);
  if (n < 0) fail_here("negative byte count ", n, " (subrecords are not supported)");
  // The sum is taken in 64 bits, so a count near the 32-bit limit cannot overflow. A count of 16
  // needs 20 more bytes in the file. Once this holds, end() can skip unread data without leaving
  // the file.
  if (static_cast<std::uint64_t>(n) + 4 > size_ - pos_)
    fail_here("the file ends inside the record (byte count ", n, " and its trailing count, ", size_ - pos_,
              " bytes left)");
  len_ = n;
  left_ = n;
  in_record_ = true;
  return n;
}

void record_reader::end() {
  if (!in_record_) return;
  // Data the caller did not read is skipped: after one double from a 16-byte record, left_ is 8
  // and the trailing count lies 8 bytes ahead.
  if (left_ > 0) seek_to(pos_ + static_cast<std::uint64_t>(left_));
  left_ = 0;
  std::int32_t n;
  raw(&n, 4);
  // Cleared before the comparison: the position is already past the frame, so after a mismatch the
  // next begin() must not try to end this record again.
  in_record_ = false;
  if (n != len_)
    fail_here("trailing byte count ", n, " differs from the leading count ", len_);
}

// Jumps to a record whose starting byte the caller knows, dropping an open record without checking
// its trailing count. The offset must be that of a leading count; an offset equal to the file size
// is accepted here, and begin() then reports the end of the file.
void record_reader::seek_record(std::uint64_t offset, long recno) {
  if (!fp_) fail("read from a file that is not open");
  in_record_ = false;
  left_ = 0;
  // The target number is set first so that a failure below names that record. It is lowered by one
  // at the end because begin() counts up.
  recno_ = recno;
  if (offset > size_)
    fail_here("the record would start at byte ", offset, ", past the end of the file (", size_, " bytes)");
  if (offset != pos_) seek_to(offset);
  recno_ = recno - 1;
}

void record_reader::skip() {
  begin();
  end();
}

namespace {
template <typename T>
const char* kind_name() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "integer";
  else if constexpr (std::is_same_v<T, double>) return "real";
  else return "complex";
}
}  // namespace

// The size check comes before the read, so a request that is too large consumes nothing: four
// doubles need 32 bytes and are refused in a 24-byte record. Several calls may share one record,
// each going on where the last stopped.
#define RECORD_GET(T)                                                                              \
  void record_reader::get(T& v) { get(std::span<T>(&v, 1)); }                                     \
  void record_reader::get(std::span<T> v) {                                                        \
    if (!in_record_) fail_here("read outside a record");                                           \
    const std::int64_t need = static_cast<std::int64_t>(v.size() * sizeof(T));                     \
    if (need > left_)                                                                              \
      fail_here("the read asks for ", v.size(), " ", kind_name<T>(), " value(s) but only ", left_,  \
                " of the record's ", len_, " bytes are left");                                     \
    raw(v.data(), static_cast<std::size_t>(need));                                                 \
    left_ -= need;                                                                                 \
  }

RECORD_GET(std::int32_t)
RECORD_GET(double)
RECORD_GET(cplx)
#undef RECORD_GET

// ---------------------------------------------------------------------------

record_writer::record_writer(const std::string& path) { open(path); }

// The stream stays the property of the output_file, which must outlive its use here. Each record
// must be ended before commit(), which closes the stream.
record_writer::record_writer(output_file& file) : fp_(file.stream()), owned_(false), name_(file.name()) {}

// A failed close goes unreported here; a caller that must know whether the data was written calls
// close() first.
record_writer::~record_writer() {
  if (fp_ && owned_) std::fclose(fp_);
}

void record_writer::open(const std::string& path) {
  if (fp_) close();
  owned_ = true;
  name_ = path;
  recno_ = 0;
  fp_ = std::fopen(path.c_str(), "wb");
  if (!fp_) fail("cannot open ", quoted(path), " for writing: ", std::strerror(errno));
  buf_.resize(io_buffer);
  std::setvbuf(fp_, buf_.data(), _IOFBF, buf_.size());
}

void record_writer::close() {
  if (!fp_) return;
  // A borrowed stream is only let go; flushing and the final error check are left to
  // output_file::commit().
  if (!owned_) {
    fp_ = nullptr;
    return;
  }
  const bool bad = std::ferror(fp_) != 0;
  const int rc = std::fclose(fp_);
  // Reset before a possible failure, so the destructor does not close the stream a second time.
  fp_ = nullptr;
  if (bad || rc != 0) fail("write to ", quoted(name_), " failed: ", std::strerror(errno));
}

void record_writer::begin() { rec_.clear(); }

void record_writer::end() {
  if (!fp_) fail("write to a file that is not open");
  ++recno_;
  // The count is a signed 32-bit number, so 2147483647 bytes is the most a record can hold; the
  // reader refuses negative counts.
  if (rec_.size() > 0x7fffffffu) fail(quoted(name_), ", record ", recno_, ": record too long");
  // Three doubles give the count 24, 24 data bytes and 24 again, 32 bytes in the file; an empty
  // record is just two zero counts.
  const std::int32_t n = static_cast<std::int32_t>(rec_.size());
  bool ok = std::fwrite(&n, 4, 1, fp_) == 1;
  if (n > 0) ok = ok && std::fwrite(rec_.data(), 1, rec_.size(), fp_) == rec_.size();
  ok = ok && std::fwrite(&n, 4, 1, fp_) == 1;
  if (!ok) fail("write to ", quoted(name_), ", record ", recno_, " failed: ", std::strerror(errno));
  rec_.clear();
}

// Values are appended as bytes to the pending record, so types can be mixed freely. Nothing
// reaches the stream before end(), and begin() drops whatever was put since the last one.
#define RECORD_PUT(T)                                                                \
  void record_writer::put(T v) { put(std::span<const T>(&v, 1)); }                   \
  void record_writer::put(std::span<const T> v) {                                    \
    const char* p = reinterpret_cast<const char*>(v.data());                         \
    rec_.insert(rec_.end(), p, p + v.size() * sizeof(T));                            \
  }

RECORD_PUT(std::int32_t)
RECORD_PUT(double)
RECORD_PUT(cplx)
#undef RECORD_PUT
