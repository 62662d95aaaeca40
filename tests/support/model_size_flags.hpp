// The flags of the model's size that write_model_crystal and rpa_oracle both
// take: --bands MX, --grid MK1 MK2 MK3, --spins 1|2.
#pragma once

#include "tests/support/model_crystal.hpp"
#include "tests/support/tool_arguments.hpp"

// Takes the current flag into opt when it is one of them; false otherwise.
inline bool take_model_size_flag(tool_arguments& args, model::options& opt) {
  if (args.is("--bands", 1)) {
    opt.mx = args.integer();
  } else if (args.is("--grid", 3)) {
    opt.mk1 = args.integer();
    opt.mk2 = args.integer();
    opt.mk3 = args.integer();
  } else if (args.is("--spins", 1)) {
    opt.islda = args.integer();
  } else {
    return false;
  }
  return true;
}
