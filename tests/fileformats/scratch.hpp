// Test helpers: a fresh scratch folder per test, file writing, shell commands
// in it, and gfortran as an independent reference for Fortran's own file
// conventions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A folder of its own, removed when the test ends.
class scratch_test : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "ff_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(::getpid());
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised test names
    dir_ = fs::temp_directory_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write_text(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  std::string write_bytes(const std::string& name, const std::string& bytes) const { return write_text(name, bytes); }

  static std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs a shell command in the scratch folder; its exit status.
  int sh(const std::string& cmd) const {
    const int rc = std::system(("cd '" + dir_.string() + "' && (" + cmd + ") > sh.log 2>&1").c_str());
    if (rc != 0) ADD_FAILURE() << cmd << ":\n" << read_all(path("sh.log"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // Compiles a Fortran program in the scratch folder and runs it there.
  // Returns false (the caller skips) when no gfortran is installed.
  bool run_fortran(const std::string& source, std::string& output) const {
    const char* env = std::getenv("GFORTRAN");
    const std::string fc = env && *env ? env : "gfortran";
    if (std::system(("command -v " + fc + " >/dev/null 2>&1").c_str()) != 0) return false;
    write_text("prog.f90", source);
    const std::string d = dir_.string();
    const int rc = std::system(("cd '" + d + "' && " + fc + " -o prog prog.f90 > build.log 2>&1").c_str());
    if (rc != 0) {
      ADD_FAILURE() << "gfortran failed:\n" << read_all(path("build.log"));
      return true;
    }
    const int rr = std::system(("cd '" + d + "' && ./prog > out.txt 2> err.txt").c_str());
    EXPECT_EQ(rr, 0) << read_all(path("err.txt"));
    output = read_all(path("out.txt"));
    return true;
  }

  fs::path dir_;
};

#define SKIP_WITHOUT_GFORTRAN(ran) \
  if (!(ran)) GTEST_SKIP() << "gfortran is not installed; the Fortran reference check needs it"
