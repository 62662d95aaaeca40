// Running a program in a folder of its own and checking what a failed run
// leaves behind: every file of the folder as it was, none added.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace audit {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Every regular file of a folder with its contents.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
  return files;
}

// Names of the files that differ between two snapshots (changed, added or removed).
inline std::string changed_files(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::string names;
  for (const auto& [name, bytes] : after) {
    auto it = before.find(name);
    if (it == before.end()) names += " +" + name;
    else if (it->second != bytes) names += " ~" + name;
  }
  for (const auto& [name, bytes] : before)
    if (!after.count(name)) names += " -" + name;
  return names;
}

struct run_result {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out, err;
};

// Runs `command` in `dir` with `input` on standard input; the captures are
// kept outside the folder.
inline run_result run_in(const fs::path& dir, const std::string& command, const std::string& input = "") {
  const fs::path io = dir.string() + ".io";
  fs::create_directories(io);
  write_file(io / "in", input);
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " < '" + (io / "in").string() + "' > '" +
                          (io / "out").string() + "' 2> '" + (io / "err").string() + "'";
  const int rc = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  fs::remove_all(io);
  return r;
}

// The last n lines of a text (with their line ends).
inline std::string last_lines(const std::string& text, int n) {
  std::size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;  // the final line end
  for (int i = 0; i < n; ++i) {
    const std::size_t nl = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
    if (nl == std::string::npos) return text;
    if (i == n - 1) return text.substr(nl + 1);
    pos = nl;
  }
  return text;
}

// A scratch folder per test, removed at its end.
class audit_test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("audit_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A fresh, empty folder for one case.
  fs::path fresh(const std::string& name) {
    const fs::path d = root_ / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }

  fs::path root_;
};

// Edits of input files.
inline void replace_line(const fs::path& p, int line, const std::string& text) {
  std::istringstream in(read_file(p));
  std::string out, l;
  for (int i = 1; std::getline(in, l); ++i) out += (i == line ? text : l) + "\n";
  write_file(p, out);
}

inline void replace_text(const fs::path& p, const std::string& from, const std::string& to) {
  std::string s = read_file(p);
  const std::size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << p;
  write_file(p, s.replace(at, from.size(), to));
}

// Sets the value at a byte offset of a binary file.
template <typename T>
void patch_value(const fs::path& p, std::size_t offset, T value) {
  std::string s = read_file(p);
  ASSERT_LE(offset + sizeof value, s.size());
  std::memcpy(s.data() + offset, &value, sizeof value);
  write_file(p, s);
}

inline void patch_int(const fs::path& p, std::size_t offset, std::int32_t value) { patch_value(p, offset, value); }

inline std::int32_t int_at(const fs::path& p, std::size_t offset) {
  const std::string s = read_file(p);
  std::int32_t v = 0;
  std::memcpy(&v, s.data() + offset, 4);
  return v;
}

// Byte offset of the data of record n (from 1) of a framed record file.
inline std::size_t record_data(const fs::path& p, int n) {
  const std::string s = read_file(p);
  std::size_t at = 0;
  for (int r = 1; r < n && at + 4 <= s.size(); ++r) {
    std::int32_t len = 0;
    std::memcpy(&len, s.data() + at, 4);
    at += 8 + static_cast<std::size_t>(len);
  }
  return at + 4;
}

inline double double_at(const fs::path& p, std::size_t offset) {
  const std::string s = read_file(p);
  double v = 0;
  std::memcpy(&v, s.data() + offset, 8);
  return v;
}

inline void truncate_to(const fs::path& p, double fraction) {
  const std::string s = read_file(p);
  write_file(p, s.substr(0, static_cast<std::size_t>(static_cast<double>(s.size()) * fraction)));
}

}  // namespace audit
