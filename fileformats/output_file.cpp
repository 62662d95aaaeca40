#include "fileformats/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "fileformats/failure.hpp"

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporary_name(const std::string& path) { return path + ".tmp." + std::to_string(::getpid()); }

// The answers of a kernel or file system without unnamed files: EISDIR from
// kernels that read O_TMPFILE as O_DIRECTORY, EOPNOTSUPP from file systems
// that lack it.
bool unnamed_refused(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the open unnamed file fd the name `name`: through /proc, which needs
// no privilege, or by AT_EMPTY_PATH where /proc is not mounted. 0 or errno.
int link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    err = errno;
  }
  return err;
}

}  // namespace

output_file::output_file(const std::string& path, std::size_t buffer_bytes) : path_(path) {
  std::error_code ec;
  if (path.empty() || path.back() == '/') fail("cannot open ", quoted(path), " for writing: no file name");
  if (std::filesystem::is_directory(path, ec)) fail("cannot open ", quoted(path), " for writing: it is a directory");
  int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && unnamed_refused(errno)) {
    tmp_ = temporary_name(path);
    fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    const int err = errno;
    tmp_.clear();  // not ours to remove
    fail("cannot open ", quoted(path), " for writing: ", std::strerror(err));
  }
  fp_ = ::fdopen(fd, "wb");
  if (!fp_) {
    const int err = errno;
    ::close(fd);
    discard();
    fail("cannot open ", quoted(path), " for writing: ", std::strerror(err));
  }
  if (buffer_bytes == 0) {
    std::setvbuf(fp_, nullptr, _IONBF, 0);
  } else {
    buf_.resize(buffer_bytes);
    std::setvbuf(fp_, buf_.data(), _IOFBF, buf_.size());
  }
}

output_file::~output_file() { discard(); }

void output_file::check_can_write(const std::string& path) { output_file probe(path, 0); }

void output_file::discard() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

void output_file::commit() {
  if (!fp_) fail("write to ", quoted(path_), ": the file is not open");
  const int flushed = std::fflush(fp_) == 0 ? 0 : errno;
  if (flushed != 0 || std::ferror(fp_)) {
    discard();
    fail("write to ", quoted(path_), " failed: ", std::strerror(flushed != 0 ? flushed : EIO));
  }
  std::string linked;  // the name the unnamed file got, to be taken back if closing fails
  if (tmp_.empty()) {
    // A free name takes the file at once. An earlier file is replaced in one
    // step: the new one is linked under a temporary name and renamed over it
    // (a writer killed between the two would leave that name: the only moment
    // the unnamed file has one).
    const int fd = ::fileno(fp_);
    int err = link_unnamed(fd, path_);
    if (err == 0) {
      linked = path_;
    } else if (err == EEXIST) {
      tmp_ = temporary_name(path_);
      err = link_unnamed(fd, tmp_);
      if (err == EEXIST && ::unlink(tmp_.c_str()) == 0) err = link_unnamed(fd, tmp_);  // left by a killed writer
      if (err != 0) tmp_.clear();
    }
    if (err != 0) {
      discard();
      fail("cannot put the completed ", quoted(path_), " in place: ", std::strerror(err));
    }
  }
  const int closed = std::fclose(fp_) == 0 ? 0 : errno;
  fp_ = nullptr;
  if (closed != 0) {
    if (!linked.empty()) ::unlink(linked.c_str());
    discard();
    fail("write to ", quoted(path_), " failed: ", std::strerror(closed));
  }
  if (!tmp_.empty()) {
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      discard();
      fail("cannot replace ", quoted(path_), " by the completed file: ", std::strerror(err));
    }
    tmp_.clear();
  }
}
