/*
 * Defines the shared record vector and the failure raised by upf_array::allocate.
 */
#include "pseudopotential/pseudopotential_record.hpp"

#include "fileformats/failure.hpp"

std::vector<upf_record> upfpsp;

void fail_already_allocated(const char* name) {
  fail("array ", name, " of the pseudopotential record is already allocated");
}
