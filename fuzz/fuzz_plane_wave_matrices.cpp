// ug_momentG: OUT.GKK and a coefficient file, read by a new source of
// plane-wave matrices for one k-point at every call. Input: a byte each for mx (0..15), numG (0..7), ikpt (0..4), the spin
// (1 or 2) and the operation (identity, its negative, or x and y swapped),
// then numG vectors G (three 8-byte reals each), then OUT.GKK, IN.WG and
// IN.WG_2, separated by "@@FILE@@".
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "screening/plane_wave_matrices.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  enter_scratch_dir(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_prefix in(data, size);
  const int mx = in.byte() % 16;
  const int numG = in.byte() % 8;
  const int ikpt = in.byte() % 5;
  const int ispin = 1 + in.byte() % 2;
  const int op = in.byte() % 3;
  farray<double, 1> AGX({numG}), AGY({numG}), AGZ({numG});
  for (int i = 1; i <= numG; ++i) {
    AGX(i) = in.real();
    AGY(i) = in.real();
    AGZ(i) = in.real();
  }
  farray<double, 2> SMATRC0({3, 3});
  const double s = op == 1 ? -1.0 : 1.0;
  for (int i = 1; i <= 3; ++i) SMATRC0(i, i) = s;
  if (op == 2) {
    SMATRC0(1, 1) = SMATRC0(2, 2) = 0.0;
    SMATRC0(1, 2) = SMATRC0(2, 1) = 1.0;
  }
  const std::string_view rest = in.rest();
  write_parts({"OUT.GKK", "IN.WG", "IN.WG_2"},
              split_files(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), 3));
  refusal_is_fine([&] {
    farray<cplx, 3> cdot({mx, mx, numG});
    plane_wave_source(ispin, mx, numG, AGX, AGY, AGZ).ug_momentG(ikpt, SMATRC0, cdot);
  });
  return 0;
}
