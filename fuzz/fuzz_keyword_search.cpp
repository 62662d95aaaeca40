// Both keyword searches. The first byte gives nchar (-2..61), the text up to
// the first line end is the key, the rest of the input is the keyword file.
// Each search runs with that key and with the keys the programs use
// ("LATTICE" and "IN.ATOM", nchar 7); after a successful scan the caller's
// free-format read of three reals follows, as in the lattice read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "keyword_input/keyword_file.hpp"

namespace {

void search(text_input& in, const std::string& key, int nchar) {
  refusal_is_fine([&] {
    if (scan_key_words(in, key, nchar)) {
      double x = 0, y = 0, z = 0;
      in.read(x, y, z);
    }
  });
  refusal_is_fine([&] {
    std::string value;
    if (read_key_words(in, key, nchar, value) && value.size() != keyword_line_width) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int nchar = data[0] % 64 - 2;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t eol = rest.find('\n');
  const std::string key(rest.substr(0, eol));
  write_file("keywords.txt", eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1));

  std::string upper = transform_to_upper(key, static_cast<std::size_t>(nchar > 0 ? nchar : 0));
  normal_char(upper);
  refusal_is_fine([&] {
    text_input in("keywords.txt");
    search(in, key, nchar);
    search(in, "LATTICE", 7);
    search(in, "IN.ATOM", 7);
  });
  return 0;
}
