// An output file that appears under its name only once it is complete.
//
// The bytes go to an unnamed file in the folder of the name (O_TMPFILE);
// commit() links it in under the name, replacing an earlier file in one step.
// Until then nothing under the name changes, and a writer that fails or is
// killed on the way (another process's MPI_Abort, a signal) leaves nothing
// behind: the unnamed file vanishes with the process.
//
// Where the file system refuses unnamed files, the bytes go to a temporary
// file name.tmp.<pid> in the same folder instead, renamed into place by
// commit() and removed when the writer fails; only a killed writer leaves it.
//
//   output_file file("OUT.inv_diel_matrix");
//   std::fwrite(data, 1, n, file.stream());   // or record_writer out(file)
//   file.commit();                             // now the name holds the new file
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class output_file {
 public:
  // A name taken by a folder, or a folder that cannot hold the file, is a
  // run_failure naming the file. The stream's buffer holds buffer_bytes; 0
  // for a writer that buffers its text itself.
  explicit output_file(const std::string& path, std::size_t buffer_bytes = std::size_t{1} << 20);
  // Makes sure now, long before the file is written, that it can be: the
  // failures of the constructor, and nothing under the name created or
  // changed (the probe is an unnamed file, or a temporary one removed at once).
  static void check_can_write(const std::string& path);
  // Without commit(), the file is discarded.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  const std::string& name() const { return path_; }
  // The stream to write to; writers check their own writes.
  std::FILE* stream() const { return fp_; }
  // Flushes the stream and puts the file in place under its name. A failed
  // write or flush, or a name that cannot be replaced, is a run_failure naming
  // the file; the earlier file under the name is then left as it was.
  void commit();

 private:
  void discard();
  std::string path_;
  std::string tmp_;  // the named temporary file, when one is in use
  std::FILE* fp_ = nullptr;
  std::vector<char> buf_;
};
