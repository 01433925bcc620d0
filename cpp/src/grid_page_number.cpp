// Float display as pandas shows a one-value column (see grid_page.hpp).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "grid_page_format.hpp"

namespace quivera::grid::format {
namespace {

__extension__ using uint128 = unsigned __int128;

char* write_literal(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// round(|value| * 10^6) with ties to even, computed exactly on the binary value
// as printf's "%.6f" does (0.0078125 -> 0.007812), for |value| < 1e11. The
// library's to_chars with a precision gives the same digits at several times the cost.
std::uint64_t millionths_in_integers(double magnitude) {
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  const uint128 scaled = static_cast<uint128>(mantissa) * 1'000'000u;  // < 2^73
  const int shift = -exponent;                                         // positive: |value| < 1e11 < 2^52
  if (shift > 100) return 0;                                           // below half a millionth
  const uint128 quotient = scaled >> shift;
  const uint128 remainder = scaled - (quotient << shift);
  const uint128 half = static_cast<uint128>(1) << (shift - 1);
  const bool round_up = remainder > half || (remainder == half && (quotient & 1) != 0);
  return static_cast<std::uint64_t>(quotient) + (round_up ? 1 : 0);
}

// The same through the rounded product: below 2^52 every k + 0.5 is a double,
// so the product rounds to the same side of it as the exact value does, and
// only a product that lands on k + 0.5 itself needs the exact integers.
std::uint64_t exact_millionths(double magnitude) {
  const double scaled = magnitude * 1e6;
  if (scaled < 0x1p52) {
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);  // exact
    if (fraction != 0.5) return whole + (fraction > 0.5 ? 1 : 0);
  }
  return millionths_in_integers(magnitude);
}

// "00" to "99", so the decimals are written two at a time.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* write_pair(char* out, std::uint32_t pair) {
  std::memcpy(out, digit_pairs + 2 * pair, 2);
  return out + 2;
}

// pandas' "{: .6f}" with trailing zeros trimmed to at least `min_digits`
// decimals ("1.5", "2.0"; "1.50" with two).
char* write_fixed(char* out, double value, int min_digits) {
  const std::uint64_t millionths = exact_millionths(std::fabs(value));
  if (std::signbit(value)) *out++ = '-';
  const std::uint64_t whole = millionths / 1'000'000;
  if (whole < 10)
    *out++ = static_cast<char>('0' + whole);
  else
    out = std::to_chars(out, out + 24, whole).ptr;
  *out++ = '.';
  const auto fraction = static_cast<std::uint32_t>(millionths % 1'000'000);
  write_pair(write_pair(write_pair(out, fraction / 10'000), fraction / 100 % 100), fraction % 100);
  int digits = 6;
  while (digits > min_digits && out[digits - 1] == '0') --digits;
  return out + digits;
}

// `small` and `large` are decided by the caller in the value's own precision,
// as numpy compares a float32 column against the thresholds in float32.
char* write_float_text(char* out, double value, bool small, bool large, int min_digits) {
  if (std::isnan(value)) return write_literal(out, "NaN");
  if (std::isinf(value)) return write_literal(out, value < 0 ? "-inf" : "inf");
  // From 1e11 up the fixed text is certainly too wide.
  if (!small && !(large && std::fabs(value) >= 1e11)) {
    char* end = write_fixed(out, value, min_digits);
    // pandas switches a large value to scientific when its text, with the sign
    // or the space that stands for it, is wider than 12.
    const auto unsigned_width = static_cast<std::size_t>(end - out) - (std::signbit(value) ? 1 : 0);
    if (!large || unsigned_width <= 11) return end;
  }
  return std::to_chars(out, out + max_cell_chars, value, std::chars_format::scientific, 6).ptr;
}

}  // namespace

char* write_float64(char* out, double value, int min_decimals) {
  const double magnitude = std::fabs(value);
  return write_float_text(out, value, magnitude > 0.0 && magnitude<1e-6, magnitude> 1e6, min_decimals);
}

char* write_float32(char* out, float value, int min_decimals) {
  const float magnitude = std::fabs(value);
  return write_float_text(out, value, magnitude > 0.0f && magnitude<1e-6f, magnitude> 1e6f, min_decimals);
}

int fixed_decimals(const char* text, const char* end) {
  const char* point = std::find(text, end, '.');
  if (point == end || std::find(text, end, 'e') != end) return 0;
  return static_cast<int>(end - point - 1);
}

int shown_decimals(double value) {
  char text[max_cell_chars];
  return fixed_decimals(text, write_float64(text, value));
}

int shown_decimals(float value) {
  char text[max_cell_chars];
  return fixed_decimals(text, write_float32(text, value));
}

// pandas formats both parts of a complex value alike: "1.0+2.0j", "1.50-0.25j".
char* write_complex(char* out, double real, double imag, int min_decimals) {
  const int decimals = std::max({min_decimals, shown_decimals(real), shown_decimals(imag)});
  out = write_float64(out, real, decimals);
  *out++ = std::signbit(imag) && !std::isnan(imag) ? '-' : '+';
  out = write_float64(out, std::isnan(imag) ? imag : std::fabs(imag), decimals);
  *out++ = 'j';
  return out;
}

}  // namespace quivera::grid::format
