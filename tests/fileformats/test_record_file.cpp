/*
 * Checks reading and writing of Fortran unformatted sequential records, where a 4-byte count of
 * the data bytes stands before and after the data. Files go from gfortran to record_reader and
 * from record_writer to gfortran, and hand-made bytes supply broken framings and known offsets. A
 * reader goes forward with read(), skip() or the steps begin(), get() and end(), and jumps with
 * rewind() and seek_record(). Along the way it keeps the record number that its failure messages
 * give.
 */
#include "fileformats/record_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/farray.hpp"
#include "scratch.hpp"
#include "tests/support/failure_of.hpp"
#include "tests/support/bytes_read.hpp"

namespace {

using records = scratch_test;

// Little-endian 4-byte words, for hand-made framings.
std::string words(std::initializer_list<std::int32_t> w) {
  std::string s;
  // The bytes go in as they lie in memory, so on a little-endian machine the word 8 becomes 08 00
  // 00 00.
  for (std::int32_t v : w) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

}  // namespace

// gfortran writes unformatted sequential records; we read them back.
TEST_F(records, ReadsRecordsGfortranWrote) {
  std::string out;
  SKIP_WITHOUT_GFORTRAN(run_fortran(R"(
program w
  implicit none
  integer :: i, j
  integer(4) :: n(3), m(3,2)
  real(8) :: x(4)
  complex(8) :: z(2)
  n = [11, 12, 13]
  do i = 1, 4
    x(i) = 1.0d0 / i
  end do
  do i = 1, 2
    z(i) = cmplx(1.0d0 / (i + 2), -0.5d0 * i, kind=8)
  end do
  do j = 1, 2
    do i = 1, 3
      m(i, j) = 10 * i + j
    end do
  end do
  open(10, file='fortran.bin', form='unformatted', access='sequential', status='replace')
  write(10) n, x
  write(10)
  write(10) z, m
  write(10) 42
  close(10)
end program
)", out));

  record_reader in(path("fortran.bin"));
  std::vector<std::int32_t> n(3);
  std::vector<double> x(4);
  // One record fills both arrays in the order of the Fortran write: 3 * 4 + 4 * 8 = 44 bytes.
  in.read(std::span(n), std::span(x));
  EXPECT_EQ(n, (std::vector<std::int32_t>{11, 12, 13}));
  // Both sides do the same double division and the record carries the raw bits, so the comparison
  // can be exact.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(x[i - 1], 1.0 / i);

  EXPECT_EQ(in.begin(), 0);  // the empty record
  in.end();

  std::vector<cplx> z(2);
  farray<std::int32_t, 2> m({3, 2});
  // The array can be filled as one flat block because farray and Fortran both store the first
  // index fastest; a row-major array would come out transposed.
  in.read(std::span(z), std::span(m.data(), m.size()));
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(z[i - 1], cplx(1.0 / (i + 2), -0.5 * i));
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(m(i, j), 10 * i + j) << i << "," << j;

  std::int32_t k = 0;
  in.read(k);
  EXPECT_EQ(k, 42);
  EXPECT_TRUE(in.at_end());

  // A read of fewer values skips the rest of its record; a read with no items
  // skips a whole record.
  in.rewind();
  std::int32_t first = 0;
  in.read(first);
  EXPECT_EQ(first, 11);
  // Record 2 is empty and record 3 holds z and m, so these two calls leave the reader in front of
  // the fourth record, the one with 42.
  in.read();
  in.skip();
  in.read(k);
  EXPECT_EQ(k, 42);
  EXPECT_EQ(in.record_number(), 4);
}

// We write records; gfortran reads them, with a short read and a skipped
// record among them, and prints every value with 17 significant digits.
TEST_F(records, GfortranReadsRecordsWeWrote) {
  {
    record_writer w(path("ours.bin"));
    w.write(std::int32_t(7), 1.0 / 3.0, -2.5e-300, cplx(1.0 / 7.0, -1.0 / 9.0));
    // A write without arguments still makes a record, one with zero data bytes, which the bare
    // read(10) in the Fortran program consumes.
    w.write();
    w.write(std::vector<std::int32_t>{1, 2, 3, 4, 5});
    farray<double, 2> a({2, 3});
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) a(i, j) = i + 10.0 * j + 0.125;
    w.write(std::span<const double>(a.data(), a.size()));
    // The file has to be complete under its name before the Fortran program opens it with
    // status='old'.
    w.close();
  }
  std::string out;
  SKIP_WITHOUT_GFORTRAN(run_fortran(R"(
program r
  implicit none
  integer(4) :: k, iarr(2), ios, i, j
  real(8) :: a, b, m(2,3)
  complex(8) :: c
  open(10, file='ours.bin', form='unformatted', access='sequential', status='old')
  read(10) k, a, b, c
  read(10)
  read(10) iarr
  read(10) m
  write(*, '(I0)') k
  write(*, '(ES26.17E3)') a, b, real(c), aimag(c)
  write(*, '(I0)') iarr
  do j = 1, 3
    do i = 1, 2
      write(*, '(ES26.17E3)') m(i, j)
    end do
  end do
  read(10, iostat=ios) k
  if (ios < 0) write(*, '(A)') 'EOF'
end program
)", out));

  std::istringstream lines(out);
  auto next = [&] {
    std::string s;
    std::getline(lines, s);
    return s;
  };
  EXPECT_EQ(std::stoi(next()), 7);
  // The printed digits are enough for strtod to give back the same double, so no tolerance is
  // needed.
  for (double want : {1.0 / 3.0, -2.5e-300, 1.0 / 7.0, -1.0 / 9.0}) EXPECT_EQ(std::strtod(next().c_str(), nullptr), want);
  // The Fortran read took two of the five integers of record 3; the next read began at record 4,
  // so 3, 4 and 5 never appear.
  EXPECT_EQ(std::stoi(next()), 1);
  EXPECT_EQ(std::stoi(next()), 2);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(std::strtod(next().c_str(), nullptr), i + 10.0 * j + 0.125);
  EXPECT_EQ(next(), "EOF");
}

TEST_F(records, FailuresNameFileAndRecord) {
  // A sound record of two integers. Put before a damaged one, it shows that the message counts
  // records instead of naming the first.
  const std::string good = words({8, 1, 2, 8});
  struct row {
    const char* what;
    std::string bytes;
    int reads;  // whole records read with one integer each before the failure shows
    std::string record;
    const char* phrase;
  } rows[] = {
      {"trailing count differs", words({8, 1, 2, 9}), 1, "record 1", "trailing byte count 9 differs"},
      {"negative count", good + words({-8, 1, 2, -8}), 2, "record 2", "negative byte count -8"},
      {"file ends inside the data", good + words({16, 1, 2}), 2, "record 2", "the file ends inside the record"},
      {"file ends inside the count", good + std::string("\x08\x00", 2), 2, "record 2", "leading byte count"},
      {"file ends before the trailing count", words({8, 1, 2}), 1, "record 1", "the file ends inside the record"},
      {"no record left", good, 2, "record 2", "no record left"},
  };
  for (const row& r : rows) {
    const std::string p = write_bytes("bad.bin", r.bytes);
    const std::string msg = failure_of([&] {
      record_reader in(p);
      std::int32_t v;
      // Each read takes one integer and passes over the rest of its record, and the trailing count
      // is checked even so: with 8, 1, 2, 9 the first read already fails.
      for (int i = 0; i < r.reads; ++i) in.read(v);
    });
    EXPECT_NE(msg.find("'" + p + "'"), std::string::npos) << r.what << ": " << msg;
    EXPECT_NE(msg.find(r.record + ":"), std::string::npos) << r.what << ": " << msg;
    EXPECT_NE(msg.find(r.phrase), std::string::npos) << r.what << ": " << msg;
  }
}

TEST_F(records, ReadAskingForMoreThanTheRecordHoldsFails) {
  {
    // The inner block ends the writer's life before the reader opens the same file.
    record_writer w(path("two.bin"));
    w.write(1.5);
    w.write(std::vector<std::int32_t>{1, 2});
  }
  record_reader in(path("two.bin"));
  in.skip();
  // Three integers need 12 bytes and the record has 8. The preset -1 would reveal a partial copy
  // of the two values that are there.
  std::vector<std::int32_t> three(3, -1);
  const std::string msg = failure_of([&] { in.read(std::span(three)); });
  EXPECT_NE(msg.find("record 2: the read asks for 3 integer value(s) but only 8 of the record's 8 bytes"),
            std::string::npos)
      << msg;
  EXPECT_EQ(three, (std::vector<std::int32_t>{-1, -1, -1}));  // nothing written past what was checked
}

TEST_F(records, MissingFileIsAFailureAndIsNotCreated) {
  const std::string p = path("absent.bin");
  const std::string msg = failure_of([&] { record_reader in(p); });
  EXPECT_NE(msg.find("'" + p + "'"), std::string::npos) << msg;
  EXPECT_FALSE(fs::exists(p));
  // A folder given as the path is refused at construction too, with a message that says so.
  EXPECT_NE(failure_of([&] { record_reader in(dir_.string()); }).find("directory"), std::string::npos);
}

TEST_F(records, SkipSeeksPastTheDataInsteadOfReadingIt) {
  // This first value serves to find out whether the counter exists, a negative result meaning that
  // it does not.
  const long long first = bytes_read_so_far();
  if (first < 0) GTEST_SKIP() << "/proc/self/io is not available";
  constexpr std::size_t n = 8u << 20;  // 64 MiB of doubles
  {
    record_writer w(path("big.bin"));
    w.write(std::vector<double>(n, 0.5));
    w.write(std::int32_t(99));
  }
  record_reader in(path("big.bin"));
  // Taken after the reader is open, so that what opening the file reads is not charged to skip().
  const long long before = bytes_read_so_far();
  in.skip();
  const long long after = bytes_read_so_far();
  // The bound of 8 MiB leaves room for buffered reading around the two counts, yet is far below
  // the 64 MiB of data.
  EXPECT_LT(after - before, 8ll << 20) << "skip() read the record's data";
  std::int32_t v = 0;
  in.read(v);
  EXPECT_EQ(v, 99);
  EXPECT_TRUE(in.at_end());
}

TEST_F(records, SeekRecordMovesStraightToAKnownRecord) {
  // records of 1, 2, 3 and 4 integers, value 10 * record + position: record r
  // starts at byte 4 (r - 1) r / 2 + 8 (r - 1)
  const std::string p = write_bytes("four.bin", words({4, 11, 4}) + words({8, 21, 22, 8}) +
                                                    words({12, 31, 32, 33, 12}) + words({16, 41, 42, 43, 44, 16}));
  // For r = 3 this gives 12 + 16 = 28, the 12 bytes of record 1 plus the 16 of record 2; for r = 5
  // it gives 72, the size of the file.
  const auto start = [](long r) { return static_cast<std::uint64_t>(4 * (r - 1) * r / 2 + 8 * (r - 1)); };
  record_reader in(p);
  std::int32_t v = 0;
  // The caller supplies the record number along with the offset, and later reads count on from it.
  in.seek_record(start(3), 3);
  in.read(v);
  EXPECT_EQ(v, 31);
  EXPECT_EQ(in.record_number(), 3);
  in.seek_record(start(1), 1);  // backwards, then on in order
  in.read(v);
  in.read(v);
  EXPECT_EQ(v, 21);
  EXPECT_EQ(in.record_number(), 2);
  in.seek_record(start(4), 4);
  std::vector<std::int32_t> five(5);
  EXPECT_NE(failure_of([&] { in.read(five); }).find("record 4: the read asks for 5 integer value(s)"),
            std::string::npos);
  // A seek works after a failed read as well, and an offset equal to the file size is accepted;
  // one byte further is refused.
  in.seek_record(start(5), 5);  // the end of the file: no record left
  EXPECT_TRUE(in.at_end());
  EXPECT_NE(failure_of([&] { in.seek_record(start(5) + 1, 5); })
                .find("record 5: the record would start at byte 73, past the end of the file (72 bytes)"),
            std::string::npos);
}

TEST_F(records, RemainingBytesAndEndOfFile) {
  {
    record_writer w(path("r.bin"));
    w.write(std::int32_t(1), 2.0, cplx(3.0, 4.0));
  }
  record_reader in(path("r.bin"));
  // The leading count, an integer, a double, a complex and the trailing count: 36 bytes, of which
  // begin() reports the 28 of data.
  EXPECT_EQ(in.file_size(), 4u + 4 + 8 + 16 + 4);
  EXPECT_FALSE(in.at_end());
  EXPECT_EQ(in.begin(), 28);
  std::int32_t i = 0;
  in.get(i);
  // Of the 28 data bytes get() has taken 4; the trailing count is not part of what remains.
  EXPECT_EQ(in.remaining(), 24);
  in.end();  // passes over the rest and checks the trailing count
  EXPECT_EQ(in.bytes_left(), 0u);
  EXPECT_TRUE(in.at_end());
  in.rewind();
  // The number is 0 until a record has been taken up, so the read below makes it 1.
  EXPECT_EQ(in.record_number(), 0);
  double d = 0;
  cplx c;
  in.read(i, d, c);
  EXPECT_EQ(c, cplx(3.0, 4.0));
  EXPECT_EQ(in.record_number(), 1);
}
