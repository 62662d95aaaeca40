// The pseudopotential record (upf_module), with the process-wide record array
// upfpsp (pseudo_potential_upf).
//
// Texts are fixed-width fields, blank-padded on the right; integers are 4-byte,
// reals 8-byte. Arrays are 1-based and column-major like the file's data, except
// the last dimension of pp_qijl, which is the angular momentum 0..2*l_max.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fileformats/farray.hpp"

// An array member of the record: unsized until the reader allocates it, and
// allocated once, under its name (which the bounds messages give). A negative
// extent gives extent 0.
template <typename T, std::size_t R>
class upf_array : public farray<T, R> {
 public:
  bool allocated() const { return allocated_; }

  void allocate(const char* name, std::array<long, R> ext) {
    std::array<long, R> lo;
    lo.fill(1);
    allocate(name, ext, lo);
  }
  void allocate(const char* name, std::array<long, R> ext, const std::array<long, R>& lo);

 private:
  bool allocated_ = false;
};

// Refusal of a second allocation: a record is filled once.
[[noreturn]] void fail_already_allocated(const char* name);

template <typename T, std::size_t R>
void upf_array<T, R>::allocate(const char* name, std::array<long, R> ext, const std::array<long, R>& lo) {
  if (allocated_) fail_already_allocated(name);
  for (long& e : ext)
    if (e < 0) e = 0;
  this->named(name).resize(ext, lo);
  allocated_ = true;
}

// One pseudopotential file. nwfc = number_of_wfc, nbeta = number_of_proj,
// npair = nbeta*(nbeta+1)/2; the pair (i, j), i <= j, is column j*(j-1)/2 + i.
struct upf_record {
  std::string generated = std::string(80, ' ');
  std::string author = std::string(80, ' ');
  std::string date = std::string(80, ' ');
  std::string comment = std::string(80, ' ');
  std::string element = std::string(2, ' ');  // leading blanks removed
  std::string pseudo_type = std::string(20, ' ');
  std::string relativistic = std::string(6, ' ');
  bool is_ultrasoft = false;
  bool core_correction = false;
  std::string functional = std::string(25, ' ');
  double z_valence = 0;
  double total_psenergy = 0;
  double wfc_cutoff = 0;
  double rho_cutoff = 0;
  double mass = 0;
  std::int32_t atomic_number = 0;
  std::int32_t l_max = 0;
  std::int32_t l_max_rho = 0;
  std::int32_t number_of_wfc = 0;
  std::int32_t number_of_proj = 0;
  upf_array<std::int32_t, 1> beta_cutoff_radius_index;  // (nbeta)
  std::int32_t max_cutoff_radius_index = 0;
  upf_array<std::int32_t, 1> beta_angular_momentum;  // (nbeta)
  upf_array<double, 2> pp_beta;                      // (mesh, nbeta)
  upf_array<std::string, 1> chi_label;               // (nwfc), text 2
  upf_array<std::string, 1> beta_label;              // (nbeta), text 2
  upf_array<std::int32_t, 1> chi_n;                  // (nwfc)
  upf_array<std::int32_t, 1> chi_l;                  // (nwfc)
  upf_array<double, 1> chi_occupation;               // (nwfc)
  upf_array<double, 1> chi_pseudo_energy;            // (nwfc)
  upf_array<double, 1> chi_cutoff_radius;            // (nwfc)
  upf_array<double, 1> chi_ultrasoft_cutoff_radius;  // (nwfc)
  upf_array<double, 2> pp_chi;                       // (mesh, nwfc)
  upf_array<double, 1> pp_rhoatom;                   // (mesh)
  std::int32_t mesh = 0;                             // radial points
  double xmin = 0;
  double rmax = 0;
  double zmesh = 0;
  double dx = 0;
  upf_array<double, 1> pp_r;      // (mesh) radial grid
  upf_array<double, 1> pp_rab;    // (mesh)
  upf_array<double, 1> pp_nlcc;   // (mesh) core charge
  std::int32_t l_local = 0;
  upf_array<double, 1> pp_local;  // (mesh) local potential
  upf_array<double, 2> pp_dij;    // (nbeta, nbeta)
  bool q_with_l = false;
  std::int32_t nqf = 0;
  std::int32_t nqlc = 0;
  double augmentation_epsilon = 0;
  upf_array<double, 1> pp_rinner;  // (nqlc)
  upf_array<double, 2> pp_q;       // (nbeta, nbeta)
  upf_array<double, 2> pp_qij;     // (mesh, npair)
  upf_array<double, 3> pp_qijl;    // (mesh, npair, 0:2*l_max)
  upf_array<double, 4> pp_qfcoef;  // (nqf, nqlc, nbeta, nbeta)
  bool has_wfc = false;
  upf_array<double, 2> pp_aewfc;  // (mesh, nbeta)
  upf_array<double, 2> pp_pswfc;  // (mesh, nbeta)
  bool has_so = false;
  upf_array<std::int32_t, 1> nn;                     // (nwfc)
  upf_array<double, 1> beta_cutoff_radius;           // (nbeta)
  upf_array<double, 1> beta_ultrasoft_cutoff_radius; // (nbeta)
  upf_array<double, 1> jchi;                         // (nwfc)
  upf_array<double, 1> jjj;                          // (nbeta)
};

// Process-wide pseudopotential records; nothing sizes or fills it.
extern std::vector<upf_record> upfpsp;
