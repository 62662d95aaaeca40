// The response accumulation written as plain loops, term by term, in the
// order of the main loop: for each item the eight corner matrices, then for
// each sub-point and corner the weight, the rotation, the head, the wings and
// the body. Slow (numG^2 per band pair, corner and sub-point); it serves as the
// reference of the production path in the tests and the benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

#include "screening/response.hpp"

// Computes the head, wing and body sums of one process by direct summation, and wraps both this
// reference and the production path so that a single process can play all nnodes of them. Matrices
// are built once per item at the corner points; the interpolation at each sub-point then yields
// energies and rotations, which become the weights that multiply those matrices. Items are dealt
// out by inode, so a result is complete only after inode 1..nnodes have been added up.
inline void oracle_accumulate(const response_input& in, int inode, int nnodes, response_sums& sums) {
  const band_data& bd = in.bd;
  const geometry& geo = in.geo;
  const momentum_data& mom = in.mom;
  const run_parameters& par = in.par;
  const int mx = bd.mx, numG = geo.numG, nk = bd.num_ext_kpt;
  const int mk[3] = {bd.mk1, bd.mk2, bd.mk3};
  const int nsub[3] = {par.n_sub1, par.n_sub2, par.n_sub3};
  sums.reset(numG);
  // Filled for all eight corners before the sub-point loop, since each sub-point of the item reads
  // the same corner matrices.
  farray<cplx, 4> CDOTGG({mx, mx, numG, 8});
  farray<cplx, 3> slice({mx, mx, numG});
  farray<double, 1> EE({8 * mx});
  farray<cplx, 3> VU({mx, mx, 8});
  farray<cplx, 2> tmp({mx, mx});
  farray<cplx, 3> XYZ({mx, mx, 3});
  farray<double, 2> SMATRC0({3, 3});
  const farray<cplx, 4>* CDOT2[3] = {&mom.CDOT_GKX2, &mom.CDOT_GKY2, &mom.CDOT_GKZ2};
  // Sub-points of the whole grid for one spin, e.g. 8 points with 2 x 2 x 2 sub-points give 64.
  // The corner weights t of a sub-point add up to 1, so t / Nw adds up to 1 per spin. The product
  // is formed in 64 bits, but the result must fit an int.
  const int Nw = static_cast<int>(std::int64_t{nsub[0]} * nk * nsub[1] * nsub[2]);

  for (int ispin = 1; ispin <= bd.islda; ++ispin)
    for (int iext = 1; iext <= nk; ++iext) {
      // Round robin over a running item number that continues across spins: with nk = 8 and nnodes
      // = 3, process 1 takes iext 1, 4, 7 of spin 1, and iext 1 of spin 2 (number 8) goes to
      // process 3.
      if (((iext - 1) + (ispin - 1) * nk) % nnodes != inode - 1) continue;
      const int i[3] = {bd.ikpt123_ext(1, iext, ispin), bd.ikpt123_ext(2, iext, ispin),
                        bd.ikpt123_ext(3, iext, ispin)};
      for (int j3 = 0; j3 <= 1; ++j3)
        for (int j2 = 0; j2 <= 1; ++j2)
          for (int j1 = 0; j1 <= 1; ++j1) {
            // j1 runs fastest, so corner (1, 0, 1) is number 6. VU must number its corners alike,
            // because the weights from VU(.., c) multiply CDOTGG(.., c).
            const int c = 1 + j1 + 2 * j2 + 4 * j3;
            const int j[3] = {j1, j2, j3};
            int k[3];
            // Periodic wrap to 1..mk: with mk = 2, i = 2 and j = 1 the index is (4 % 2) + 1 = 1.
            for (int d = 0; d < 3; ++d) k[d] = ((i[d] + j[d] - 1 + mk[d]) % mk[d]) + 1;
            const int e = mom.KPT_EXT_TABLE(k[0], k[1], k[2]);
            const int isym = bd.ext_kpt_indx(2, e);
            // A negative isym means the operation |isym| with its matrix negated.
            const double s = isym < 0 ? -1.0 : 1.0;
            for (int b = 1; b <= 3; ++b)
              for (int a = 1; a <= 3; ++a) SMATRC0(a, b) = s * geo.SMATRC(a, b, std::abs(isym));
            in.plane_wave_matrices(bd.ext_kpt_indx(1, e), SMATRC0, {0.0, 0.0, 0.0}, ispin, slice);
            // the translation t of the operation, Cartesian: exp(-i G.t)
            double tau[3];
            for (int a = 1; a <= 3; ++a)
              tau[a - 1] = geo.AL(a, 1) * bd.ext_kpt_trans(1, e) + geo.AL(a, 2) * bd.ext_kpt_trans(2, e) +
                           geo.AL(a, 3) * bd.ext_kpt_trans(3, e);
            for (int iG = 1; iG <= numG; ++iG) {
              // In the body the phases of two G vectors combine to exp(i (G_jj - G_ii).t), so a
              // wrong t leaves the diagonal intact and shows only off it and in the wings.
              const cplx phase = std::exp(cplx(0, -(geo.AGX(iG) * tau[0] + geo.AGY(iG) * tau[1] + geo.AGZ(iG) * tau[2])));
              for (int n = 1; n <= mx; ++n)
                for (int m = 1; m <= mx; ++m) CDOTGG(m, n, iG, c) = phase * slice(m, n, iG);
            }
          }

      for (int s1 = 0; s1 < nsub[0]; ++s1)
        for (int s2 = 0; s2 < nsub[1]; ++s2)
          for (int s3 = 0; s3 < nsub[2]; ++s3) {
            const int sp[3] = {s1, s2, s3};
            double x[3];
            // Midpoints in grid units counted from 0: i = 2 with two sub-divisions gives 1.25 and
            // 1.75.
            for (int d = 0; d < 3; ++d) x[d] = (sp[d] + 0.5) / nsub[d] + (i[d] - 1);
            if (bd.mk3 != 1) {
              in.interpolate(x[0], x[1], x[2], ispin, EE, VU);
            } else {
              // With a single layer only corners 1..4 are taken from the interpolation. They are
              // copied to 5..8 so that the corner loop can stay the same; the two j3 weights add
              // up to 1, so nothing is counted twice.
              in.interpolate_planar(x[0], x[1], x[2], ispin, EE, VU);
              for (int c = 1; c <= 4; ++c)
                for (int q = 1; q <= mx; ++q)
                  for (int p = 1; p <= mx; ++p) VU(p, q, c + 4) = VU(p, q, c);
            }
            int base[3];
            double off[3];
            for (int d = 0; d < 3; ++d) {
              // The shift by 2 mk keeps the truncated value from going negative, and the remainder
              // removes it again: x = 1.75 with mk = 2 gives 5 % 2 = 1 and an offset of 0.75.
              base[d] = static_cast<int>(std::trunc(x[d] + 2 * mk[d])) % mk[d];
              off[d] = x[d] - base[d];
            }
            for (int j3 = 0; j3 <= 1; ++j3)
              for (int j2 = 0; j2 <= 1; ++j2)
                for (int j1 = 0; j1 <= 1; ++j1) {
                  const int c = 1 + j1 + 2 * j2 + 4 * j3;
                  const int e = mom.KPT_EXT_TABLE(((base[0] + j1 + mk[0]) % mk[0]) + 1,
                                                    ((base[1] + j2 + mk[1]) % mk[1]) + 1,
                                                    ((base[2] + j3 + mk[2]) % mk[2]) + 1);
                  // Trilinear weight: the factor is 1 - off for j = 0 and off for j = 1. Offsets
                  // of 0.25 on all axes give corner 1 the weight 0.421875 and corner 8 the weight
                  // 0.015625.
                  const double t =
                      std::abs((1 - j1) - off[0]) * std::abs((1 - j2) - off[1]) * std::abs((1 - j3) - off[2]);
                  const double w = t / static_cast<double>(Nw);
                  // XYZ = VU^H M VU, the momentum matrix between the interpolated states, formed
                  // in two products so that the cost grows as mx^3 instead of mx^4.
                  for (int dir = 0; dir < 3; ++dir) {
                    const farray<cplx, 4>& M = *CDOT2[dir];
                    for (int b = 1; b <= mx; ++b)
                      for (int a = 1; a <= mx; ++a) {
                        cplx acc = 0;
                        for (int p = 1; p <= mx; ++p) acc += std::conj(VU(p, a, c)) * M(p, b, e, ispin);
                        tmp(a, b) = acc;
                      }
                    for (int b = 1; b <= mx; ++b)
                      for (int a = 1; a <= mx; ++a) {
                        cplx acc = 0;
                        for (int p = 1; p <= mx; ++p) acc += tmp(a, p) * VU(p, b, c);
                        XYZ(a, b, dir + 1) = acc;
                      }
                  }
                  // Pairs rejected below must stay at zero, because the group means further down
                  // read the whole matrix.
                  farray<double, 2> wing_w({mx, mx}), body_w({mx, mx});
                  for (int m = 1; m <= mx; ++m)
                    for (int n = 1; n <= mx; ++n) {
                      // Both states must lie more than 2 E_margin away from E_fermi: with E_fermi
                      // = 0 and E_margin = 0.25, m is below -0.5 and n above 0.5. The last
                      // condition keeps delta positive whatever the margin.
                      if (!(EE(m) < (par.E_fermi - par.E_margin) - par.E_margin &&
                            EE(n) > (par.E_margin + par.E_margin) + par.E_fermi && EE(n) > EE(m)))
                        continue;
                      // From eV to Hartree.
                      const double delta = (EE(n) - EE(m)) / 27.21138602;
                      const double d3 = delta * (delta * delta);
                      const cplx p[3] = {XYZ(m, n, 1), XYZ(m, n, 2), XYZ(m, n, 3)};
                      // Mean over the three Cartesian directions. For real orthonormal polar
                      // vectors the mean of the three directional heads below is the same number,
                      // up to rounding.
                      sums.chi_head -=
                          (((std::abs(p[0]) * std::abs(p[0]) + std::abs(p[1]) * std::abs(p[1])) +
                            std::abs(p[2]) * std::abs(p[2])) *
                           w) /
                          3.0 / d3;
                      double* dirsum[3] = {&sums.chi_head_dir1, &sums.chi_head_dir2, &sums.chi_head_dir3};
                      for (int kdir = 0; kdir < 3; ++kdir) {
                        const polar_vector& u = par.polar[kdir];
                        const cplx q = (u[0] * p[0] + u[1] * p[1]) + u[2] * p[2];
                        *dirsum[kdir] -= ((w * std::abs(q)) * std::abs(q)) / d3;
                      }
                      // The wings later use the plain sum of the x, y and z momenta; the factor 1
                      // / sqrt(3) makes that a projection on the unit vector along (1, 1, 1). With
                      // w = 0.01 and delta = 0.5 the body weight is 0.02 and the wing weight about
                      // 0.0231.
                      wing_w(m, n) = (w / 1.7320508075688772) / (delta * delta);
                      body_w(m, n) = w / delta;
                    }
                  // The head is already added at this point and must not be skipped; only wings
                  // and body are empty without G vectors.
                  if (numG == 0) continue;
                  // Bands degenerate at the corner share the mean weight of
                  // their group.
                  {
                    const int ikpt = bd.ext_kpt_indx(1, e);
                    auto group = [&](int m) {
                      int lo = m, hi = m;
                      // Grows the group while neighbouring levels are closer than degenerate_ev,
                      // so a chain of small gaps may span more than that in total. Each member
                      // finds the same lo and hi, which the means rely on.
                      while (lo > 1 && std::abs(bd.e_st(lo, ikpt, ispin) - bd.e_st(lo - 1, ikpt, ispin)) <
                                           degenerate_ev)
                        --lo;
                      while (hi < mx && std::abs(bd.e_st(hi + 1, ikpt, ispin) - bd.e_st(hi, ikpt, ispin)) <
                                            degenerate_ev)
                        ++hi;
                      return std::array<int, 2>{lo, hi};
                    };
                    // Separate arrays, because each mean must be taken over the original weights
                    // and not over entries already averaged.
                    farray<double, 2> wing_mean({mx, mx}), body_mean({mx, mx});
                    for (int n = 1; n <= mx; ++n)
                      for (int m = 1; m <= mx; ++m) {
                        const auto gm = group(m), gn = group(n);
                        double sw = 0, sb = 0;
                        for (int nn = gn[0]; nn <= gn[1]; ++nn)
                          for (int mm = gm[0]; mm <= gm[1]; ++mm) sw += wing_w(mm, nn), sb += body_w(mm, nn);
                        // The mean keeps the total weight of the block: weights 0.04 and 0 become
                        // 0.02 each, so a pair rejected above can contribute. Equal weights make
                        // the sums independent of how the states within a group are mixed.
                        const double count = double(gm[1] - gm[0] + 1) * (gn[1] - gn[0] + 1);
                        wing_mean(m, n) = sw / count;
                        body_mean(m, n) = sb / count;
                      }
                    wing_w = wing_mean;
                    body_w = body_mean;
                  }
                  for (int m = 1; m <= mx; ++m)
                    for (int n = 1; n <= mx; ++n) {
                      if (wing_w(m, n) == 0.0 && body_w(m, n) == 0.0) continue;
                      // The corner's own momentum matrix, not the rotated XYZ: it must be in the
                      // same band basis as CDOTGG. The interpolation enters wings and body only
                      // through the weights.
                      const cplx P = (mom.CDOT_GKX2(m, n, e, ispin) + mom.CDOT_GKY2(m, n, e, ispin)) +
                                     mom.CDOT_GKZ2(m, n, e, ispin);
                      for (int iG = 1; iG <= numG; ++iG)
                        sums.CHI01Z(iG) += std::conj(CDOTGG(m, n, iG, c)) * P * wing_w(m, n);
                      // The weights are real, so CHI11Z is Hermitian up to rounding; both
                      // triangles are summed all the same.
                      for (int ii = 1; ii <= numG; ++ii)
                        for (int jj = 1; jj <= numG; ++jj)
                          sums.CHI11Z(jj, ii) += (body_w(m, n) * std::conj(CDOTGG(m, n, jj, c))) * CDOTGG(m, n, ii, c);
                    }
                }
          }
    }
}

// The production path with nnodes processes, run one after the other in this
// process; the weight exchange and the reduction are plain sums.
inline response_sums production_in_one_process(const response_input& in, int nnodes) {
  // The weights of all processes must be complete before the second loop, because each process
  // applies the total to its share of the points and not just the weights it found itself.
  corner_weight_tables total;
  total.reset(in.bd.mx, in.bd.num_ext_kpt, in.bd.islda);
  for (int inode = 1; inode <= nnodes; ++inode) {
    corner_weight_tables wt;
    wt.reset(in.bd.mx, in.bd.num_ext_kpt, in.bd.islda);
    accumulate_items(in, inode, nnodes, wt);
    for (std::size_t k = 0; k < wt.Wbody.size(); ++k) {
      total.Wbody.data()[k] += wt.Wbody.data()[k];
      total.Wwing.data()[k] += wt.Wwing.data()[k];
    }
    for (std::size_t k = 0; k < wt.head.size(); ++k) total.head.data()[k] += wt.head.data()[k];
  }
  response_sums sums;
  sums.reset(in.geo.numG);
  for (int inode = 1; inode <= nnodes; ++inode) {
    response_sums part;
    part.reset(in.geo.numG);
    apply_point_weights(in, inode, nnodes, total, part);
    for (std::size_t k = 0; k < part.CHI01Z.size(); ++k) sums.CHI01Z.data()[k] += part.CHI01Z.data()[k];
    for (std::size_t k = 0; k < part.CHI11Z.size(); ++k) sums.CHI11Z.data()[k] += part.CHI11Z.data()[k];
  }
  // The head comes once from the summed tables. Adding it up from the parts as well would mix two
  // sources.
  const auto h = total_head(total);
  sums.chi_head = h[0];
  sums.chi_head_dir1 = h[1];
  sums.chi_head_dir2 = h[2];
  sums.chi_head_dir3 = h[3];
  return sums;
}

inline response_sums oracle_in_one_process(const response_input& in, int nnodes) {
  response_sums sums;
  sums.reset(in.geo.numG);
  for (int inode = 1; inode <= nnodes; ++inode) {
    response_sums part;
    // This call sizes and clears part itself, so no reset is needed before it.
    oracle_accumulate(in, inode, nnodes, part);
    sums.chi_head += part.chi_head;
    sums.chi_head_dir1 += part.chi_head_dir1;
    sums.chi_head_dir2 += part.chi_head_dir2;
    sums.chi_head_dir3 += part.chi_head_dir3;
    for (std::size_t k = 0; k < part.CHI01Z.size(); ++k) sums.CHI01Z.data()[k] += part.CHI01Z.data()[k];
    for (std::size_t k = 0; k < part.CHI11Z.size(); ++k) sums.CHI11Z.data()[k] += part.CHI11Z.data()[k];
  }
  return sums;
}

