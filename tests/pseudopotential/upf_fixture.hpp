// Hand-written UPF texts for the reader tests. Every data value encodes its
// own position, so a transposed or shifted array shows at once:
//   PP_R            r(k)          = 0.5*k
//   PP_RAB          rab(k)        = 10 + k
//   PP_NLCC         nlcc(k)       = 20 + k
//   PP_LOCAL        local(k)      = 30 + k
//   PP_RHOATOM      rhoatom(k)    = 40 + k
//   PP_BETA.i       beta(k,i)     = 100*i + k
//   PP_CHI.i        chi(k,i)      = 200*i + k
//   PP_AEWFC.i      aewfc(k,i)    = 300*i + k
//   PP_PSWFC.i      pswfc(k,i)    = 400*i + k
//   PP_DIJ          dij(a,b)      = 10*a + b
//   PP_Q            q(a,b)        = 0.5 + 10*a + b
//   PP_QIJ.i.j      qij(k,c)      = 1000*i + 100*j + k
//   PP_QIJL.i.j.l   qijl(k,c,l)   = 10000*i + 1000*j + 100*l + k
//   PP_QFCOEF       qfcoef(a,b,c,d) = 1000*a + 100*b + 10*c + d
//   PP_RINNER       rinner(a)     = 0.25*a
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../fileformats/scratch.hpp"
#include "fileformats/failure.hpp"
#include "pseudopotential/read_upf_v2.hpp"

// Attribute list of one tag, in the order written.
struct attr_list {
  std::vector<std::pair<std::string, std::string>> items;

  attr_list& set(const std::string& name, const std::string& value) {
    for (auto& [n, v] : items)
      if (n == name) {
        v = value;
        return *this;
      }
    items.emplace_back(name, value);
    return *this;
  }
  attr_list& erase(const std::string& name) {
    std::erase_if(items, [&](const auto& p) { return p.first == name; });
    return *this;
  }
  std::string text() const {
    std::string s;
    for (const auto& [n, v] : items) s += " " + n + "=\"" + v + "\"";
    return s;
  }
};

// n values base + scale*1, ..., base + scale*n, four to a line.
inline std::string values(double base, int n, double scale = 1.0) {
  std::string s;
  for (int k = 1; k <= n; ++k) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " %.6E", base + scale * k);
    s += buf;
    if (k % 4 == 0 || k == n) s += "\n";
  }
  return s;
}

inline std::string data_tag(const std::string& name, const std::string& attrs, const std::string& body) {
  return "<" + name + attrs + ">\n" + body + "</" + name + ">\n";
}

// A complete small file: norm-conserving silicon, mesh 4, two projectors with
// angular momenta 0 and 1, two pseudo-wavefunctions. Tests change the parts.
struct upf_fixture {
  int mesh = 4;
  std::string root_open = "<UPF version=\"2.0.1\">";
  std::string root_close = "</UPF>";
  std::string info =
      "<PP_INFO>\n  Made by hand for the reader tests & checked by eye\n"
      "  <PP_INPUTFILE>\n&input\n   zed=14.0, config='[Ne] 3s2 3p2'\n/\n  </PP_INPUTFILE>\n</PP_INFO>\n";
  attr_list header;
  bool header_as_pair = false;
  attr_list mesh_attrs;
  std::vector<int> beta_l = {0, 1};
  std::vector<attr_list> beta_attrs;  // extra attributes per projector
  bool write_nonlocal = true;
  std::string augmentation;            // inside PP_NONLOCAL, after PP_DIJ
  bool write_pswfc = true;
  int n_chi = 2;
  std::string extra;                   // after PP_RHOATOM (PP_FULL_WFC, PP_SPIN_ORB)

  upf_fixture() {
    header.set("generated", "by hand")
        .set("author", "tests")
        .set("date", "today")
        .set("comment", "small")
        .set("element", "Si")
        .set("pseudo_type", "NC")
        .set("relativistic", "scalar")
        .set("is_ultrasoft", "F")
        .set("core_correction", "F")
        .set("functional", "PBE")
        .set("z_valence", "4.0")
        .set("total_psenergy", "-7.5")
        .set("wfc_cutoff", "30.0")
        .set("rho_cutoff", "120.0")
        .set("l_max", "1")
        .set("l_max_rho", "2")
        .set("l_local", "-1")
        .set("mesh_size", "4")
        .set("number_of_wfc", "2")
        .set("number_of_proj", "2");
    mesh_attrs.set("dx", "0.0125").set("mesh", "4").set("xmin", "-7.0").set("rmax", "100.0").set("zmesh", "14.0");
  }

  // Projectors follow beta_l; number_of_proj follows it too unless a test sets it after.
  void set_projectors(std::vector<int> l) {
    beta_l = std::move(l);
    header.set("number_of_proj", std::to_string(beta_l.size()));
  }

  std::string text() const {
    const int nb = static_cast<int>(beta_l.size());
    std::string s = root_open + "\n" + info;
    if (header_as_pair)
      s += "<PP_HEADER" + header.text() + ">\n</PP_HEADER>\n";
    else
      s += "<PP_HEADER" + header.text() + "/>\n";
    s += "<PP_MESH" + mesh_attrs.text() + ">\n";
    s += data_tag("PP_R", " type=\"real\"", values(0.0, mesh, 0.5));
    s += data_tag("PP_RAB", "", values(10.0, mesh));
    s += "</PP_MESH>\n";
    s += data_tag("PP_NLCC", "", values(20.0, mesh));
    s += data_tag("PP_LOCAL", "", values(30.0, mesh));
    if (write_nonlocal) {
      s += "<PP_NONLOCAL>\n";
      for (int i = 1; i <= nb; ++i) {
        attr_list a;
        a.set("index", std::to_string(i)).set("label", i == 1 ? "3S" : "3P");
        a.set("angular_momentum", std::to_string(beta_l[i - 1])).set("cutoff_radius_index", std::to_string(i + 1));
        a.set("cutoff_radius", std::to_string(1.5 + i));
        if (i <= static_cast<int>(beta_attrs.size()))
          for (const auto& [n, v] : beta_attrs[i - 1].items) a.set(n, v);
        s += data_tag("PP_BETA." + std::to_string(i), a.text(), values(100.0 * i, mesh));
      }
      std::string dij;
      for (int b = 1; b <= nb; ++b)
        for (int a = 1; a <= nb; ++a) dij += " " + std::to_string(10 * a + b);
      s += data_tag("PP_DIJ", " size=\"" + std::to_string(nb * nb) + "\"", dij + "\n");
      s += augmentation;
      s += "</PP_NONLOCAL>\n";
    }
    if (write_pswfc) {
      s += "<PP_PSWFC>\n";
      for (int i = 1; i <= n_chi; ++i)
        s += data_tag("PP_CHI." + std::to_string(i),
                      " label=\"" + std::to_string(i + 2) + "S\" l=\"" + std::to_string(i - 1) +
                          "\" occupation=\"" + std::to_string(i) + ".0\" n=\"" + std::to_string(i + 2) +
                          "\" pseudo_energy=\"-0." + std::to_string(i) + "\" cutoff_radius=\"1.1\"" +
                          " ultrasoft_cutoff_radius=\"1.3\"",
                      values(200.0 * i, mesh));
      s += "</PP_PSWFC>\n";
    }
    s += data_tag("PP_RHOATOM", "", values(40.0, mesh));
    s += extra;
    s += root_close + "\n";
    return s;
  }
};

// PP_Q and the augmentation functions of the given pairs (i <= j) without
// angular momentum; PP_QFCOEF and PP_RINNER when nqf > 0.
inline std::string augmentation_qij(int nb, int mesh, const std::vector<std::pair<int, int>>& pairs, int nqf = 0,
                                    int nqlc = 3, const std::string& more_attrs = "") {
  std::string s = "<PP_AUGMENTATION q_with_l=\"F\" nqf=\"" + std::to_string(nqf) + "\" nqlc=\"" +
                  std::to_string(nqlc) + "\"" + more_attrs + ">\n";
  std::string q;
  for (int b = 1; b <= nb; ++b)
    for (int a = 1; a <= nb; ++a) q += " " + std::to_string(0.5 + 10 * a + b);
  s += data_tag("PP_Q", "", q + "\n");
  if (nqf > 0) {
    std::string c;
    for (int d = 1; d <= nb; ++d)
      for (int cc = 1; cc <= nb; ++cc)
        for (int b = 1; b <= nqlc; ++b)
          for (int a = 1; a <= nqf; ++a) c += " " + std::to_string(1000 * a + 100 * b + 10 * cc + d);
    s += "<!-- a comment between the tags -->\n";
    s += data_tag("PP_QFCOEF", "", c + "\n");
    s += data_tag("PP_RINNER", "", values(0.0, nqlc, 0.25));
  }
  for (auto [i, j] : pairs)
    s += data_tag("PP_QIJ." + std::to_string(i) + "." + std::to_string(j), "", values(1000.0 * i + 100.0 * j, mesh));
  return s + "</PP_AUGMENTATION>\n";
}

// Outcome of one read: normal end, the reader's own stop, or a run failure;
// with what the reader wrote on standard output.
struct read_outcome {
  enum kind_t { ok, stopped, failed } kind = ok;
  std::string out;
  std::string error;
};

inline read_outcome read_capturing(const std::string& path, upf_record& upf, int iflag = 0) {
  read_outcome r;
  ::testing::internal::CaptureStdout();
  try {
    read_upf_v2(path, upf, iflag);
  } catch (const program_stop&) {
    r.kind = read_outcome::stopped;
  } catch (const run_failure& e) {
    r.kind = read_outcome::failed;
    r.error = e.what();
  }
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}
