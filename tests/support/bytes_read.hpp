// Bytes this process has read from files so far (Linux: rchar of
// /proc/self/io), or -1 where that is not available.
#pragma once

#include <fstream>
#include <string>

inline long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v = -1;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}
