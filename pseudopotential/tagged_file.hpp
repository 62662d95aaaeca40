// Tagged pseudopotential file: a read-only walk over the tags of an XML-like
// text file (UPF version 2), parsed with pugixml.
//
// The walk keeps a current tag, starting at the root. scan_begin enters a tag
// that is a direct child of the current one, scan_end leaves it again,
// scan_empty and scan_dat take a child tag without entering it. A child is
// looked for after the child taken last and then, wrapping round, from the
// first child of the current tag, so children may be taken in any order.
//
// Real files are not always well-formed XML: a bare '&' in free text (common
// in PP_INFO and PP_INPUTFILE) is kept as it is. An empty tag (<PP_HEADER .../>)
// and an opening tag with its closing tag (<PP_HEADER ...></PP_HEADER>) are told
// apart: only the first is found by scan_empty.
//
// Values are read as Fortran reads them: integers with optional sign and
// surrounding blanks; reals also as 1.0D-3, 1.0d-3, .5, 5. and 1.0-100;
// logicals by their first letter after blanks and an optional period (T, F,
// .true., .FALSE., true); texts cut or blank-padded to the destination's width.
//
// Every failure of the layer (missing tag, end tag or attribute, a value that
// does not read as its type, a data tag with too few or too many values) is a
// run_failure naming the file, the line, the tag and the attribute.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "fileformats/failure.hpp"

enum class presence { required, optional };

class tagged_file;

// The attributes of the tag scanned last, looked up by name. An absent
// attribute gives the default when one is passed and is a failure otherwise.
class tag_attributes {
 public:
  bool has(std::string_view name) const;

  void read(std::string_view name, std::string& val, std::size_t width) const;
  void read(std::string_view name, std::string& val, std::size_t width, std::string_view dflt) const;
  void read(std::string_view name, int& val) const;
  void read(std::string_view name, int& val, int dflt) const;
  void read(std::string_view name, double& val) const;
  void read(std::string_view name, double& val, double dflt) const;
  void read(std::string_view name, bool& val) const;
  void read(std::string_view name, bool& val, bool dflt) const;

  const std::string& tag() const { return tag_; }

 private:
  friend class tagged_file;
  const char* value(std::string_view name) const;  // nullptr when absent
  const char* required(std::string_view name) const;
  // The attribute's value when it is there, else dflt.
  template <typename T>
  void read_or(std::string_view name, T& val, const T& dflt) const;
  [[noreturn]] void fail_attr(std::string_view name, const std::string& what) const;

  pugi::xml_node node_;
  std::string tag_;
  std::string where_;  // "'file', line n"
};

class tagged_file {
 public:
  tagged_file() = default;
  tagged_file(const tagged_file&) = delete;
  tagged_file& operator=(const tagged_file&) = delete;

  // 0 when the file was read and holds a root tag, whose name goes to root;
  // nonzero when the file cannot be read or holds no tag. A file whose text is
  // broken after the root's opening tag is a run_failure with the line.
  int open_read(const std::string& filename, std::string& root);
  void close_read();

  // With presence::optional a missing tag returns false; with required it is a
  // failure. attr, when given, receives the tag's attributes.
  bool scan_begin(std::string_view name, tag_attributes* attr = nullptr, presence p = presence::required);
  void scan_end(std::string_view name);
  bool scan_empty(std::string_view name, tag_attributes* attr, presence p = presence::required);
  // The tag's numbers into dest, in the order written (column-major for a
  // matrix). The tag must hold exactly dest.size() numbers, or none at all with
  // is_null="T", which gives zeros. A missing optional tag leaves dest as it was.
  bool scan_dat(std::string_view name, std::span<double> dest, tag_attributes* attr = nullptr,
                presence p = presence::required);

  const std::string& file_name() const { return name_; }
  // Size of the file in bytes: the bound of every count read from it.
  std::size_t byte_count() const { return text_.size(); }
  // Failure naming the file and the tag the walk is in.
  [[noreturn]] void fail_here(const std::string& what) const;
  template <typename... Parts>
    requires(sizeof...(Parts) > 1)
  [[noreturn]] void fail_here(const Parts&... parts) const {
    fail_here(failure_text(parts...));
  }

 private:
  struct level {
    pugi::xml_node node;
    pugi::xml_node last;  // child taken last
  };

  pugi::xml_node find_child(std::string_view name, bool empty_only);
  void take(pugi::xml_node child, tag_attributes* attr) const;
  bool is_empty_tag(pugi::xml_node n) const;
  long line_of(pugi::xml_node n) const;
  long line_at(std::size_t offset) const;
  std::string where(pugi::xml_node n) const;
  [[noreturn]] void fail_missing(const char* kind, std::string_view name) const;

  std::string name_;
  std::string text_;                   // the file as read
  std::vector<std::size_t> line_start_;
  pugi::xml_document doc_;
  std::vector<level> stack_;
};

// Index suffix of a tag name: ".i", ".i.j", ".i.j.l".
std::string tag_index(std::initializer_list<int> idx);
