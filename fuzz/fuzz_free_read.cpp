// Free-format read. The first byte gives the length of an operation script
// that follows it; the rest of the input is the text file. Each script byte
// is one read: a line skipped, a whole line, a rewind, or a list of one to
// four items of one kind or of all four kinds mixed.
#include <complex>
#include <cstdint>
#include <string>

#include "fileformats/free_read.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t nops = data[0] % 24;
  if (nops > size - 1) nops = size - 1;
  const std::uint8_t* ops = data + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + nops), size - 1 - nops);
  write_file("free.txt", text);
  refusal_is_fine([&] {
    text_input in("free.txt");
    int i[4] = {};
    double d[4] = {};
    std::complex<double> c[4] = {};
    std::string s[4];
    for (std::size_t k = 0; k < nops; ++k) {
      const std::uint8_t op = ops[k];
      const int n = 1 + (op >> 3) % 4;
      switch (op % 8) {
        case 0: in.read(); break;
        case 1: { std::string line; in.read_line(line); break; }
        case 2: in.rewind(); break;
        case 3:
          if (n == 1) in.read(i[0]); else if (n == 2) in.read(i[0], i[1]);
          else if (n == 3) in.read(i[0], i[1], i[2]); else in.read(i[0], i[1], i[2], i[3]);
          break;
        case 4:
          if (n == 1) in.read(d[0]); else if (n == 2) in.read(d[0], d[1]);
          else if (n == 3) in.read(d[0], d[1], d[2]); else in.read(d[0], d[1], d[2], d[3]);
          break;
        case 5:
          if (n == 1) in.read(c[0]); else if (n == 2) in.read(c[0], c[1]);
          else if (n == 3) in.read(c[0], c[1], c[2]); else in.read(c[0], c[1], c[2], c[3]);
          break;
        case 6:
          if (n == 1) in.read(s[0]); else if (n == 2) in.read(s[0], s[1]);
          else if (n == 3) in.read(s[0], s[1], s[2]); else in.read(s[0], s[1], s[2], s[3]);
          break;
        default: in.read(i[0], d[0], c[0], s[0]); break;
      }
    }
  });
  // The number parsers the readers use on texts they already hold.
  const std::string first(text.substr(0, text.find('\n')));
  int iv;
  double dv;
  (void)parse_fortran_int(first, iv);
  (void)parse_fortran_real(first, dv);
  return 0;
}
