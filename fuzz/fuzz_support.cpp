/*
 * Gives a fuzz target a private working directory and turns one input into the files its readers
 * open by relative name. enter_scratch_dir has to run before anything is written, since it changes
 * the working directory. For each input, split_files cuts views into the caller's bytes, and
 * write_parts clears the previous files before storing those views under their names.
 */
#include "fuzz/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <unistd.h>

namespace {

std::filesystem::path scratch;

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
}

// Paths of the arguments, made absolute; they stay allocated for the process.
void make_paths_absolute(int argc, char** argv) {
  static std::vector<std::string> kept;
  // argv keeps pointers into these strings, so the vector must not reallocate: moving a short
  // string can move its characters too. At most argc - 1 entries are added, which this reservation
  // covers.
  kept.reserve(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string prefix;
    if (a.starts_with("-")) {
      const std::size_t eq = a.find('=');
      if (eq == std::string::npos) continue;
      const std::string flag = a.substr(0, eq + 1);
      if (flag != "-artifact_prefix=" && flag != "-exact_artifact_path=" && flag != "-dict=") continue;
      prefix = flag;
      a = a.substr(eq + 1);
    }
    if (a.empty() || a.starts_with("/")) continue;
    // an artifact prefix may end in a partial file name: keep its last character
    const bool dir_only = a.ends_with("/");
    std::string abs = (std::filesystem::current_path() / a).string();
    if (dir_only && !abs.ends_with("/")) abs += "/";
    kept.push_back(prefix + abs);
    argv[i] = kept.back().data();
  }
}

}  // namespace

void enter_scratch_dir(int argc, char** argv) {
  if (!scratch.empty()) return;
  make_paths_absolute(argc, argv);
  std::string templ = (std::filesystem::temp_directory_path() / "screenmat-fuzz-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = templ;
  std::filesystem::current_path(scratch);
  std::atexit(remove_scratch);
}

std::vector<std::string_view> split_files(const std::uint8_t* data, std::size_t size, std::size_t n) {
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // With n = 2 one cut is made and the loop stops. The push after it runs regardless, so the
  // result holds at least one part.
  while (parts.size() + 1 < n) {
    const std::size_t at = rest.find(file_separator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + file_separator.size());
  }
  parts.push_back(rest);
  return parts;
}

void write_file(const std::string& name, std::string_view bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::perror(name.c_str());
    std::abort();
  }
}

void remove_files(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (!n.empty()) std::remove(n.c_str());
}

void write_parts(const std::vector<std::string>& names, const std::vector<std::string_view>& parts,
                 bool empty_is_missing) {
  remove_files(names);
  for (std::size_t i = 0; i < parts.size() && i < names.size(); ++i)
    if (!names[i].empty() && !(empty_is_missing && parts[i].empty())) write_file(names[i], parts[i]);
}

void stdin_at_end() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    std::perror("socketpair");
    std::abort();
  }
  // With its peer closed and nothing sent, sv[0] reports end of input at every read instead of
  // blocking.
  close(sv[1]);
  dup2(sv[0], STDIN_FILENO);
  close(sv[0]);
}

std::int32_t input_prefix::int32() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
  std::int32_t s;
  std::memcpy(&s, &v, 4);
  return s;
}

double input_prefix::real() {
  std::uint64_t v = 0;
  // The first byte is the lowest, whatever the host's byte order. memcpy then keeps the bit
  // pattern, so NaN and infinities can come out as well.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
