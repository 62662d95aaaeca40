#include "grid_to_xsf/field_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// body right-justified in w columns, or asterisks when it is wider.
std::string right_justify(const std::string& body, int w) {
  if (static_cast<int>(body.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - body.size(), ' ') + body;
}

// NaN and infinities in the words the fields use for them.
std::string non_finite(double x, int w) {
  if (std::isnan(x)) return right_justify("NaN", w);
  const std::string sign = x < 0 ? "-" : "";
  const int long_form = 8 + static_cast<int>(sign.size());
  return right_justify(sign + (w >= long_form ? "Infinity" : "Inf"), w);
}

}  // namespace

std::string fixed_field(double x, int w, int d) {
  if (!std::isfinite(x)) return non_finite(x, w);
  char buf[400];  // the widest double in fixed form has 309 integer digits
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, d);
  std::string body(buf, r.ptr);
  if (std::signbit(x)) body.insert(body.begin(), '-');
  if (static_cast<int>(body.size()) == w + 1) {
    // The zero before the point is optional: drop it when that makes the value fit.
    const auto z = body.find("0.");
    if (z == 0 || (z == 1 && body[0] == '-')) body.erase(z, 1);
  }
  return right_justify(body, w);
}

std::string exponent_field(double x, int w, int d) {
  if (!std::isfinite(x)) return non_finite(x, w);
  std::string digits(static_cast<std::size_t>(d), '0');
  int exp10 = 0;
  // gridxsf runs with subnormal operands taken as zero (set_flush_to_zero):
  // there a subnormal x is written as zero, as it computes.
  if (x != 0) {
    // d significant digits d.ddd..e+X, read as 0.dddd with exponent X+1.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, d - 1);
    const std::string s(buf, r.ptr);
    const auto e = s.find('e');
    digits = s.substr(0, 1) + (d > 1 ? s.substr(2, static_cast<std::size_t>(d - 1)) : std::string());
    exp10 = std::atoi(s.c_str() + e + 1) + 1;
  }
  // E and two exponent digits, or the sign and three digits when needed
  const int ae = std::abs(exp10);
  if (ae > 999) return stars(w);
  const char sign = exp10 < 0 ? '-' : '+';
  std::string expo = ae <= 99 ? std::string{'E', sign} : std::string{sign};
  if (ae > 99) expo += static_cast<char>('0' + ae / 100);
  expo += static_cast<char>('0' + ae / 10 % 10);
  expo += static_cast<char>('0' + ae % 10);
  std::string body = "0." + digits + expo;
  if (std::signbit(x)) body.insert(body.begin(), '-');
  if (static_cast<int>(body.size()) == w + 1) body.erase(std::signbit(x) ? 1 : 0, 1);
  return right_justify(body, w);
}

std::string integer_field(long v, int w) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return right_justify(std::string(buf, r.ptr), w);
}

void put_exponent(char* out, int w, int digits, double x) {
  const auto width = static_cast<std::size_t>(w);
  for (; digits >= 1; --digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits - 1);
    const std::string s(buf, r.ptr);  // [-]d[.ddd]e[+-]dd[d]
    const auto e = s.find('e');
    const int exp10 = std::atoi(s.c_str() + e + 1);
    const int ae = std::abs(exp10);
    const std::string body =
        s.substr(0, e) + (exp10 < 0 ? "E-" : "E") + (ae < 10 ? "0" : "") + std::to_string(ae);
    if (body.size() < width) {
      const std::size_t pad = width - body.size();
      std::memset(out, ' ', pad);
      std::memcpy(out + pad, body.data(), body.size());
      return;
    }
  }
  std::memset(out, '*', width);
}

std::string readable_fixed_field(double x, int w, int d, int digits) {
  std::string f = fixed_field(x, w, d);
  if (f[0] != ' ' && std::isfinite(x)) put_exponent(f.data(), w, digits, x);
  return f;
}

std::string readable_exponent_field(double x, int w, int d) {
  std::string f = exponent_field(x, w, d);
  // The exponent letter is left out only for an exponent of three digits.
  if ((f[0] != ' ' || f.find_first_of("Ee") == std::string::npos) && std::isfinite(x))
    put_exponent(f.data(), w, d, x);
  return f;
}

void put_data_field(char* out, double x) {
  const double a = std::fabs(x);
  if (!(a < 1e5)) {
    if (std::isfinite(x))
      put_exponent(out, 12, 6, x);
    else
      std::memcpy(out, fixed_field(x, 12, 6).data(), 12);
    return;
  }
  // a * 1e6 < 2^53. The product p is rounded; its error e (a*1e6 = p + e
  // exactly) follows from Dekker's product with a split of a, since 1e6 (20
  // bits) needs no split. The nearest integer of p + e, ties to even, is then
  // decided exactly from (p - floor(p) - 0.5) + e.
  const double p = a * 1e6;
  const double c = a * 134217729.0;  // 2^27 + 1
  const double hi = c - (c - a);
  const double lo = a - hi;
  const double e = (hi * 1e6 - p) + lo * 1e6;
  // p is positive and below 2^53: truncation is its floor, exactly.
  auto n = static_cast<std::uint64_t>(p);
  const double t = (p - static_cast<double>(n) - 0.5) + e;
  if (t > 0 || (t == 0 && (n & 1))) ++n;

  std::uint64_t ip = n / 1000000;
  auto fr = static_cast<std::uint32_t>(n % 1000000);
  const bool neg = std::signbit(x);
  // Five integer digits, or a minus sign and four, fill the field: the value
  // would run into the one before it.
  if (ip >= (neg ? 1000u : 10000u)) {
    put_exponent(out, 12, 6, x);
    return;
  }
  for (int i = 10; i >= 6; i -= 2) {
    std::memcpy(out + i, digit_pairs + 2 * (fr % 100), 2);
    fr /= 100;
  }
  out[5] = '.';
  int i = 4;
  do {
    out[i--] = static_cast<char>('0' + ip % 10);
    ip /= 10;
  } while (ip != 0);
  if (neg) out[i--] = '-';
  while (i >= 0) out[i--] = ' ';
}
