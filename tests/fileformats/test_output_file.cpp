// output_file: the name takes the file only once complete, whatever happens
// to the writer before; both ways of writing it (the unnamed file and, where
// the file system refuses one, the temporary name).
#undef _FORTIFY_SOURCE  // this file stands in for open() below

#include "fileformats/output_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileformats/failure.hpp"
#include "scratch.hpp"
#include "tests/support/failure_of.hpp"

namespace {

// Set, this process behaves as on a file system without unnamed files.
bool refuse_unnamed = false;

}  // namespace

// Every open() of this test program comes here; only the refusal differs.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (refuse_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

class output_files : public scratch_test, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    refuse_unnamed = GetParam();
  }
  void TearDown() override {
    refuse_unnamed = false;
    scratch_test::TearDown();
  }

  // Every file of the folder with its contents.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_))
      files[e.path().filename().string()] = e.is_regular_file() ? read_all(e.path().string()) : "(folder)";
    return files;
  }

  // Runs f in a child process; its wait status.
  static int in_child(const std::function<void()>& f) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        f();
      } catch (const run_failure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        _exit(3);
      }
      _exit(0);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return ws;
  }

  static void put(output_file& f, const std::string& s) {
    ASSERT_EQ(std::fwrite(s.data(), 1, s.size(), f.stream()), s.size());
  }
};

using files = std::map<std::string, std::string>;

}  // namespace

TEST_P(output_files, CommitPutsTheFileInPlace) {
  const mode_t mask = ::umask(022);
  {
    output_file f(path("new.out"));
    put(f, "first\n");
    EXPECT_FALSE(fs::exists(path("new.out")));
    if (!GetParam()) {
      EXPECT_EQ(folder(), files{}) << "the unnamed file has no name before the commit";
    }
    f.commit();
  }
  ::umask(mask);
  EXPECT_EQ(folder(), (files{{"new.out", "first\n"}}));
  struct stat st {};
  ASSERT_EQ(::stat(path("new.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An earlier file stays as it was up to the commit, then is replaced whole.
  write_text("old.out", std::string(5000, 'x'));
  output_file g(path("old.out"));
  put(g, "second\n");
  EXPECT_EQ(read_all(path("old.out")), std::string(5000, 'x'));
  g.commit();
  EXPECT_EQ(folder(), (files{{"new.out", "first\n"}, {"old.out", "second\n"}}));
}

// The name is replaced as a name: a read-only file under it is replaced, and
// a symbolic link becomes the new file while its target keeps its contents.
TEST_P(output_files, ReplacesAReadOnlyFileAndALinkButNotItsTarget) {
  write_text("locked.out", "earlier\n");
  ASSERT_EQ(::chmod(path("locked.out").c_str(), 0444), 0);
  write_text("target", "the link's target\n");
  fs::create_symlink("target", path("link.out"));
  for (const char* name : {"locked.out", "link.out"}) {
    output_file f(path(name));
    put(f, "new\n");
    f.commit();
  }
  EXPECT_EQ(folder(), (files{{"link.out", "new\n"}, {"locked.out", "new\n"}, {"target", "the link's target\n"}}));
  EXPECT_FALSE(fs::is_symlink(path("link.out")));
}

// The check made before a run's work: what the writer would refuse, with
// nothing created.
TEST_P(output_files, CheckCanWriteCreatesNothing) {
  write_text("earlier.out", "earlier\n");
  fs::create_directory(path("folder.out"));
  const files before = folder();
  output_file::check_can_write(path("earlier.out"));
  output_file::check_can_write(path("new.out"));
  EXPECT_EQ(failure_of([&] { output_file::check_can_write(path("folder.out")); }),
            "cannot open '" + path("folder.out") + "' for writing: it is a directory");
  EXPECT_NE(failure_of([&] { output_file::check_can_write(path("no/such/folder/x.out")); })
                .find("cannot open '" + path("no/such/folder/x.out") + "' for writing: "),
            std::string::npos);
  EXPECT_EQ(folder(), before);
}

TEST_P(output_files, AWriterThatEndsWithoutCommitLeavesTheFolderAsItWas) {
  write_text("a.out", "earlier\n");
  const files before = folder();

  // a failure on the way: the writer is destroyed without its commit
  {
    output_file f(path("a.out"));
    put(f, std::string(3 << 20, 'n'));
  }
  EXPECT_EQ(folder(), before);

  // a write that fails (a file-size limit of 64 KiB, its signal ignored)
  int ws = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1 << 16, 1 << 16};
    setrlimit(RLIMIT_FSIZE, &small);
    output_file f(path("a.out"));
    std::fwrite(std::string(1 << 17, 'n').data(), 1, 1 << 17, f.stream());
    f.commit();
  });
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 3) << ws;
  EXPECT_EQ(folder(), before);

  // a name taken by a folder, and a folder that does not exist
  fs::create_directory(path("taken.out"));
  EXPECT_EQ(failure_of([&] { output_file f(path("taken.out")); }),
            "cannot open " + quoted(path("taken.out")) + " for writing: it is a directory");
  EXPECT_EQ(failure_of([&] { output_file f(path("absent/b.out")); }),
            "cannot open " + quoted(path("absent/b.out")) + " for writing: No such file or directory");
  fs::remove(path("taken.out"));
  EXPECT_EQ(folder(), before);
}

INSTANTIATE_TEST_SUITE_P(UnnamedOrTemporaryName, output_files, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "temporary_name" : "unnamed"; });

// A writer killed before its commit (by a signal, or by another process's
// MPI_Abort) leaves nothing behind: the unnamed file ends with it.
using killed_writer = scratch_test;

TEST_F(killed_writer, LeavesNothingBehind) {
  write_text("a.out", "earlier\n");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    output_file f(path("a.out"));
    std::fwrite(std::string(3 << 20, 'n').data(), 1, 3 << 20, f.stream());
    std::fflush(f.stream());
    raise(SIGKILL);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.out"});
  EXPECT_EQ(read_all(path("a.out")), "earlier\n");
}
