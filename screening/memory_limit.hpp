// The address space of a screenmat process against its limit (RLIMIT_AS: the
// `ulimit -v` of a shell, as batch systems set it per job). Under a limit, a
// run whose arrays cannot fit is refused before they exist, naming what a
// process needs and the limit; with no limit these calls do nothing.
//
// The BLAS library takes a work buffer per thread (128 MiB each in the
// OpenBLAS 0.3.21 of Debian 12) and, when that allocation fails, retries it
// without end: the process would spin at full load with no message. So the
// check after the band-data headers also makes a tiny BLAS call, once it knows
// the buffer fits, and the buffer exists before the large arrays take the room.
#pragma once

struct band_data;
struct geometry;

// Bytes of the arrays a process holds for a run (README, "Memory a run
// needs", without the fixed part), with numG local-field vectors.
double run_array_bytes(const band_data& bd, int numG);

// Before MPI_Init. The BLAS library starts its threads when the program is
// loaded, each taking its buffer; one that found no room is still retrying,
// and the start of MPI (which forks, and the BLAS library first joins its
// threads) or the end of the program would wait for it forever. With several
// BLAS threads and a limit that leaves no room for one more buffer, prints the
// need and the limit on standard error and ends the process with status 1 at
// once, before any file is opened.
void check_address_space_at_start();

// After the headers of OUT.EIGEN and OUT.overlap_uk.2, before the overlaps
// are allocated: refuses the run (a run_failure) unless the limit holds the
// address space in use, the BLAS work buffer, the stacks of BLAS threads that
// a threaded call may start again, the arrays of the band data and the
// momentum matrices, and a margin; then makes the BLAS library take its buffer.
void reserve_address_space(const band_data& bd);

// Once the lattice is read, before the momentum phase (which may write
// moment.matrix): the same, with the arrays of the local-field vectors,
// counted ahead of the G list from the lattice and EcutG; a list longer than
// the G list accepts counts none, since the run then stops before those
// arrays exist.
void check_address_space(const band_data& bd, const geometry& geo, double EcutG);
