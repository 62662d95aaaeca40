// Reader of UPF version 2 pseudopotential files.
#pragma once

#include <string>

#include "pseudopotential/pseudopotential_record.hpp"

// Reads filename (trailing blanks ignored) into upf, whose arrays must all be
// unsized. Missing header values come from the element table. With iflag 1 the
// local potential becomes r*V(r) and the core charge 4*pi*r^2*rho_c(r), both 0
// at the first point; any other iflag leaves them as read.
//
// The failures the reader tests itself print their line on standard output and
// end the run (program_stop), except a missing PP_PSWFC, which is a warning.
// Every other failure (missing tag or attribute, malformed value, a record
// already filled) is a run_failure naming the file.
void read_upf_v2(const std::string& filename, upf_record& upf, int iflag);
