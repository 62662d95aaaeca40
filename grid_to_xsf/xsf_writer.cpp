#include "grid_to_xsf/xsf_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileformats/failure.hpp"
#include "fileformats/free_write.hpp"
#include "fileformats/output_file.hpp"
#include "fileformats/text_field.hpp"
#include "grid_to_xsf/field_format.hpp"

namespace {

// Text written into an output_file through one large buffer.
class buffered_text_file {
 public:
  explicit buffered_text_file(output_file& file) : fp_(file.stream()), name_(file.name()), buf_(buffer_size) {}

  // Room for at least n more bytes at the returned position; commit(n) after filling them.
  char* reserve(std::size_t n) {
    if (buf_.size() - used_ < n) flush();
    if (buf_.size() < n) buf_.resize(n);
    return buf_.data() + used_;
  }
  void commit(std::size_t n) { used_ += n; }

  void text(const std::string& s) {
    std::memcpy(reserve(s.size()), s.data(), s.size());
    commit(s.size());
  }
  void line(const std::string& s) { text(s + '\n'); }

  void flush() {
    if (used_ > 0 && std::fwrite(buf_.data(), 1, used_, fp_) != used_)
      fail("write to ", quoted(name_), " failed: ", std::strerror(errno));
    used_ = 0;
  }

 private:
  static constexpr std::size_t buffer_size = std::size_t{4} << 20;
  std::FILE* fp_;
  std::string name_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

std::string a28(const std::string& s) { return std::string(28 - s.size(), ' ') + s; }

// 3F18.10; a value that would leave no blank before it in ten significant digits
std::string f18_10_triple(double x, double y, double z) {
  return readable_fixed_field(x, 18, 10, 10) + readable_fixed_field(y, 18, 10, 10) +
         readable_fixed_field(z, 18, 10, 10);
}

// 3(1X,E13.5,1X) without the final blank; an exponent of three digits keeps its E
std::string e13_5_triple(double x, double y, double z) {
  return " " + readable_exponent_field(x, 13, 5) + "  " + readable_exponent_field(y, 13, 5) + "  " +
         readable_exponent_field(z, 13, 5);
}

void write_data_lines(buffered_text_file& out, const grid_values& VR) {
  constexpr std::size_t per_line = 6, field = 12;
  const long n1 = VR.ngrid(1), n2 = VR.ngrid(2), n3 = VR.ngrid(3);
  std::size_t col = 0;
  char* p = out.reserve(per_line * field + 1);
  for (long k3 = 1; k3 <= n3 + 1; ++k3) {
    const long i3 = k3 <= n3 ? k3 : 1;
    for (long k2 = 1; k2 <= n2 + 1; ++k2) {
      const long i2 = k2 <= n2 ? k2 : 1;
      for (long k1 = 1; k1 <= n1 + 1; ++k1) {
        const long i1 = k1 <= n1 ? k1 : 1;
        put_data_field(p + col * field, VR(i1, i2, i3));
        if (++col == per_line) {
          p[per_line * field] = '\n';
          out.commit(per_line * field + 1);
          p = out.reserve(per_line * field + 1);
          col = 0;
        }
      }
    }
  }
  if (col > 0) {
    p[col * field] = '\n';
    out.commit(col * field + 1);
  }
}

void write_lines(buffered_text_file& out, const crystal_structure& crystal, const farray<double, 2>& AL,
                 const grid_values& VR) {
  const atom_config& ac = crystal.atoms;
  const auto& L = ac.LATTICE_ANG;
  const auto& R = crystal.ATOMIC_POSITION_CART_ANG;
  out.line(" CRYSTAL");
  out.line(" PRIMVEC");
  for (int j = 1; j <= 3; ++j) out.line(f18_10_triple(L(1, j), L(2, j), L(3, j)));
  out.line(" PRIMCOORD");
  out.text(free_format({ac.natom, 1}));
  for (int i = 1; i <= ac.natom; ++i)
    out.line(" " + integer_field(ac.ATOMIC_NUMBER(i), 3) +
             f18_10_triple(R(1, i), R(2, i), R(3, i)));
  out.line(a28("BEGIN_BLOCK_DATAGRID_3D"));
  out.line(a28("XSF_FILE"));
  out.line(a28(" BEGIN_DATAGRID_3D_XSF_FILE"));
  out.line(integer_field(VR.ngrid(1) + 1, 5) + "  " + integer_field(VR.ngrid(2) + 1, 5) + "  " +
           integer_field(VR.ngrid(3) + 1, 5));
  out.line(e13_5_triple(0, 0, 0));
  for (int j = 1; j <= 3; ++j) out.line(e13_5_triple(AL(1, j), AL(2, j), AL(3, j)));
  out.text(free_format({}));
  write_data_lines(out, VR);
  out.line(a28("END_DATAGRID_3D"));
  out.line(a28("END_BLOCK_DATAGRID_3D"));
}

}  // namespace

std::string xsf_file_name(const std::string& FILENAME) {
  return strip_blanks(FILENAME) + ".xsf";
}

void write_xsf(const std::string& path, const crystal_structure& crystal, const farray<double, 2>& AL,
               const grid_values& VR) {
  // The name takes the file only once it is complete: a run that fails while
  // it writes (a full disk) leaves the XSF file of an earlier run as it was.
  output_file file(path, 0);  // the text has its own buffer
  buffered_text_file out(file);
  write_lines(out, crystal, AL, VR);
  out.flush();
  file.commit();
}
