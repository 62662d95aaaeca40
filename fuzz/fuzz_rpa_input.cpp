// RPA.input, the nine reads of screenmat's run parameters.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/run_parameters.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input becomes the file, with no prefix or separator taken off. Each call truncates
  // and rewrites it, so nothing of the previous input remains.
  write_file("RPA.input", std::string_view(reinterpret_cast<const char*>(data), size));
  refusal_is_fine([&] { (void)read_rpa_input("RPA.input"); });
  return 0;
}
