// Shared pieces of the fuzz targets.
//
// A target feeds its input through the same code the programs run. A
// run_failure or program_stop is a clear refusal of a bad input and counts as
// a pass; anything else that leaves the code (another exception, a crash, a
// sanitizer report, a hang, an allocation beyond the limits given to the
// fuzzer) is a finding.
//
// Readers that open fixed names in the working directory get their files in a
// scratch directory of their own, made once per process (each fuzzing job is
// a separate process). A target that takes several files splits its input at
// the separator "@@FILE@@"; a file whose part is absent is not written, so the
// missing-file paths are fuzzed as well.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileformats/failure.hpp"

inline constexpr std::string_view file_separator = "@@FILE@@";

// Creates a fresh scratch directory and makes it the working directory; it is
// removed when the process ends. Called from LLVMFuzzerInitialize with the
// fuzzer's arguments, whose relative paths (corpus folders, artifact prefix,
// dictionary) are first made absolute, since libFuzzer opens them later.
void enter_scratch_dir(int argc, char** argv);

// The input as up to n parts, split at the first n - 1 separators; the last
// part keeps any further separator.
std::vector<std::string_view> split_files(const std::uint8_t* data, std::size_t size, std::size_t n);

void write_file(const std::string& name, std::string_view bytes);
// Removes the files of the last input, so that a file absent from this one is missing.
void remove_files(const std::vector<std::string>& names);
// Writes part i to names[i] for every part present; removes the others first.
// An empty name is a part that the target uses itself. With empty_is_missing
// an empty part leaves its file missing too, so that a file in the middle of
// the list can be absent.
void write_parts(const std::vector<std::string>& names, const std::vector<std::string_view>& parts,
                 bool empty_is_missing = false);

// Makes standard input a socket whose other end is closed: a console question
// (or the pause prompt of the matrix inversion) then reads the end of input
// instead of waiting.
void stdin_at_end();

// Takes small numbers off the front of the input, for targets whose readers
// need arguments besides the file. Past the end it gives zeros.
class input_prefix {
 public:
  input_prefix(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int32_t int32();
  double real();
  std::string_view rest() const {
    return {reinterpret_cast<const char*>(data_) + pos_, size_ - pos_};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// An input that drives a reader by a script: the first byte gives the
// script's length (modulo max_ops, and no longer than what follows), the
// script follows, and the rest is the file. The input must not be empty.
struct scripted_input {
  std::span<const std::uint8_t> ops;
  std::string_view file;
};
inline scripted_input split_script(const std::uint8_t* data, std::size_t size, std::size_t max_ops) {
  const std::size_t nops = std::min<std::size_t>(data[0] % max_ops, size - 1);
  return {{data + 1, nops}, {reinterpret_cast<const char*>(data + 1 + nops), size - 1 - nops}};
}

// Runs f; the two ways a reader refuses an input end it quietly.
template <typename F>
void refusal_is_fine(F&& f) {
  try {
    f();
  } catch (const run_failure&) {
  } catch (const program_stop&) {
  }
}
