// Framed record reader. The first byte gives the length of an operation
// script that follows it; the rest of the input is the file. The script
// drives the reader's calls in any order (also calls out of place, such as a
// value read outside a record); afterwards the rest of the file is passed
// over record by record.
#include <cstdint>
#include <vector>

#include "fileformats/record_file.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const scripted_input input = split_script(data, size, 48);
  write_file("records.bin", input.file);
  refusal_is_fine([&] {
    record_reader in("records.bin");
    for (const std::uint8_t op : input.ops) {
      const std::size_t n = op >> 4;  // count of an array read
      switch (op % 12) {
        case 0: in.begin(); break;
        case 1: { std::int32_t v; in.get(v); break; }
        case 2: { double v; in.get(v); break; }
        case 3: { cplx v; in.get(v); break; }
        case 4: { std::vector<std::int32_t> v(n); in.get(v); break; }
        case 5: { std::vector<double> v(n); in.get(v); break; }
        case 6: { std::vector<cplx> v(n); in.get(v); break; }
        case 7: in.end(); break;
        case 8: in.skip(); break;
        case 9: in.rewind(); break;
        case 10: { std::int32_t a; double b; in.read(a, b); break; }
        default: (void)in.at_end(); (void)in.bytes_left(); (void)in.remaining(); break;
      }
    }
    while (!in.at_end()) in.skip();
  });
  return 0;
}
