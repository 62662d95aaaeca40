/*
 * Both checks return silently when the input passes and otherwise end in the reader's fail_here;
 * sizes are compared as doubles, so a huge product of counts cannot overflow.
 */
#include "screening/size_check.hpp"

#include <cstdio>

void require_bytes(const record_reader& in, double bytes, const std::string& what) {
  const double left = static_cast<double>(in.bytes_left());
  if (bytes <= left) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", bytes);
  in.fail_here(what + " need at least " + buf + " more bytes, but the file has only " +
               std::to_string(in.bytes_left()) + " left");
}

void require_nonnegative(const record_reader& in, const std::string& name, long value) {
  if (value < 0) in.fail_here("negative count " + name + " = " + std::to_string(value));
}
