// Free-format read. The first byte gives the length of an operation script
// that follows it; the rest of the input is the text file. Each script byte
// is one read: a line skipped, a whole line, a rewind, or a list of one to
// four items of one kind or of all four kinds mixed.
#include <complex>
#include <cstdint>
#include <string>

#include "fileformats/free_read.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// One read of the first n (1 to 4) items of v.
template <typename T>
void read_first(text_input& in, T (&v)[4], int n) {
  if (n == 1) in.read(v[0]);
  else if (n == 2) in.read(v[0], v[1]);
  else if (n == 3) in.read(v[0], v[1], v[2]);
  else in.read(v[0], v[1], v[2], v[3]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const scripted_input input = split_script(data, size, 24);
  const std::string_view text = input.file;
  write_file("free.txt", text);
  refusal_is_fine([&] {
    text_input in("free.txt");
    int i[4] = {};
    double d[4] = {};
    std::complex<double> c[4] = {};
    std::string s[4];
    for (const std::uint8_t op : input.ops) {
      const int n = 1 + (op >> 3) % 4;
      switch (op % 8) {
        case 0: in.read(); break;
        case 1: { std::string line; in.read_line(line); break; }
        case 2: in.rewind(); break;
        case 3: read_first(in, i, n); break;
        case 4: read_first(in, d, n); break;
        case 5: read_first(in, c, n); break;
        case 6: read_first(in, s, n); break;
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
