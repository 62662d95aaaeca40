// The UPF version 2 reader with its tagged-file layer. The first byte chooses
// iflag (0..2, 1 rescales the local potential and the core charge); the rest
// is the file.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "pseudopotential/read_upf_v2.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int iflag = data[0] % 3;
  write_file("pseudo.upf", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  refusal_is_fine([&] {
    upf_record upf;
    read_upf_v2("pseudo.upf", upf, iflag);
  });
  return 0;
}
