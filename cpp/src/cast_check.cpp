/*
 * Checks whether numeric column values can be cast to a type named by a key such as "int8" or
 * "float32", and recognises dates with two-digit years. number_target turns the key into a
 * NumberTarget. first_misfit scans values of one of three element types, with an optional missing
 * mask, and returns the index of the first value that would not fit; the fits overloads decide
 * each value. short_year_date offers strptime-style formats for a date at the start of a text and
 * keeps what follows the date.
 */
#include "quivera/cast_check.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace quivera::casting {

namespace {

using Kind = NumberTarget::Kind;

// Smallest magnitude that rounds to infinity in a float of `bits` (half a
// step above the largest finite value; ties round to the even infinity).
double overflow_threshold(int bits) {
  // Half precision's largest finite value is 65504 and its step there is 32, so 65504 + 16 = 65520
  // is the first magnitude that rounds to infinity.
  if (bits == 16) return 65520.0;
  if (bits == 32) return 0x1.ffffffp+127;
  // Any other width is treated as a double, in which every finite value fits.
  return std::numeric_limits<double>::infinity();
}

// 2**exponent as a double (exact for the exponents used here).
double power_of_two(int exponent) { return std::ldexp(1.0, exponent); }

bool fits(std::int64_t v, const NumberTarget& t) {
  switch (t.kind) {
    case Kind::integer:
      // For unsigned targets, uint8 takes 0 to 255, and at 63 bits or more every non-negative
      // int64 fits.
      if (!t.is_signed) return v >= 0 && (t.bits >= 63 || v < (std::int64_t{1} << t.bits));
      if (t.bits >= 64) return true;
      return v >= -(std::int64_t{1} << (t.bits - 1)) && v < (std::int64_t{1} << (t.bits - 1));
    case Kind::floating: return std::fabs(static_cast<double>(v)) < overflow_threshold(t.bits);
    case Kind::zero_or_one: return v == 0 || v == 1;
    case Kind::ticks: return v != std::numeric_limits<std::int64_t>::min();  // that value means "no time"
  }
  return false;
}

bool fits(std::uint64_t v, const NumberTarget& t) {
  constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (t.kind) {
    case Kind::integer:
      // Signed 64 bits holds up to 2**63 - 1; narrower signed targets hold values below 2**(bits -
      // 1), for example up to 127 for int8.
      if (t.is_signed) return t.bits >= 64 ? v <= int64_max : v < (std::uint64_t{1} << (t.bits - 1));
      return t.bits >= 64 || v < (std::uint64_t{1} << t.bits);
    case Kind::floating: return static_cast<double>(v) < overflow_threshold(t.bits);
    case Kind::zero_or_one: return v == 0 || v == 1;
    case Kind::ticks: return v <= int64_max;
  }
  return false;
}

bool fits(double v, const NumberTarget& t) {
  switch (t.kind) {
    case Kind::integer: {
      // Only finite whole numbers convert to integers, so 3.5, NaN and infinity all fail.
      if (!std::isfinite(v) || std::trunc(v) != v) return false;
      if (!t.is_signed) return v >= 0 && v < power_of_two(t.bits);
      return v >= -power_of_two(t.bits - 1) && v < power_of_two(t.bits - 1);
    }
    // Infinities stay infinite in any float and so pass, while a finite 70000 fails for float16.
    case Kind::floating: return std::isinf(v) || std::fabs(v) < overflow_threshold(t.bits);
    case Kind::zero_or_one: return v == 0 || v == 1;
    // The strict bounds also leave out -2**63, the value kept for "no time".
    case Kind::ticks: return std::isfinite(v) && std::trunc(v) == v && v > -power_of_two(63) && v < power_of_two(63);
  }
  return false;
}

bool is_missing(double v) { return std::isnan(v); }
template <class T>
bool is_missing(T) {
  return false;
}

template <class T>
std::optional<std::size_t> scan(std::span<const T> values, std::span<const std::uint8_t> missing,
                                const NumberTarget& target) {
  const bool masked = !missing.empty();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A non-empty mask must be at least as long as values; masked rows and NaN doubles are skipped
    // instead of checked.
    if ((masked && missing[i]) || is_missing(values[i])) continue;
    if (!fits(values[i], target)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<NumberTarget> number_target(std::string_view key) {
  std::string_view rest = key;
  bool is_signed = true;
  if (rest.starts_with("uint")) {
    is_signed = false;
    rest.remove_prefix(4);
  } else if (rest.starts_with("int")) {
    rest.remove_prefix(3);
  } else if (rest.starts_with("float")) {
    rest.remove_prefix(5);
    if (rest == "16") return NumberTarget{Kind::floating, true, 16};
    if (rest == "32") return NumberTarget{Kind::floating, true, 32};
    // Only float16 and float32 give a target; float64 and any other width give none.
    return std::nullopt;
  } else if (key == "bool") {
    return NumberTarget{Kind::zero_or_one};
  } else if (key.starts_with("datetime64") || key.starts_with("timedelta64")) {
    return NumberTarget{Kind::ticks};
  } else {
    return std::nullopt;
  }
  for (int bits : {8, 16, 32, 64}) {
    // The text after the prefix must be exactly 8, 16, 32 or 64, so "int" alone or "int128" give
    // no target.
    if (rest == std::to_string(bits)) return NumberTarget{Kind::integer, is_signed, bits};
  }
  return std::nullopt;
}

std::optional<std::size_t> first_misfit(std::span<const std::int64_t> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target) {
  return scan(values, missing, target);
}

std::optional<std::size_t> first_misfit(std::span<const std::uint64_t> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target) {
  return scan(values, missing, target);
}

std::optional<std::size_t> first_misfit(std::span<const double> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target) {
  return scan(values, missing, target);
}

std::optional<ShortYearDate> short_year_date(std::string_view text) {
  auto is_digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // Without a separator the numbers have two digits each; with one, one or two.
  const bool joined = text.size() > 2 && std::string_view("-/. _,").find(text[2]) != std::string_view::npos;
  const bool one_digit_first = text.size() > 1 && std::string_view("-/. _,").find(text[1]) != std::string_view::npos;
  // A separator at index 1 wins over one at index 2.
  const char separator = one_digit_first ? text[1] : joined ? text[2] : 0;
  std::size_t at = 0;
  std::size_t lengths[3];
  for (std::size_t part = 0; part < 3; ++part) {
    if (part > 0 && separator != 0) {
      if (at >= text.size() || text[at] != separator) return std::nullopt;
      ++at;
    }
    std::size_t begin = at;
    while (is_digit(at) && (separator != 0 || at - begin < 2)) ++at;
    lengths[part] = at - begin;
    // With a separator, each part has one or two digits, so "123-1-1" fails; without one, each
    // part has exactly two.
    if (lengths[part] < (separator != 0 ? 1u : 2u) || lengths[part] > 2) return std::nullopt;
  }
  if (separator == 0 && is_digit(at)) return std::nullopt;  // more digits: a longer number or a four-digit year
  const std::string s = separator == 0 ? std::string() : std::string(1, separator);
  const std::string day = "%d" + s + "%m" + s + "%y", month = "%m" + s + "%d" + s + "%y",
                    year = "%y" + s + "%m" + s + "%d";
  std::vector<const std::string*> orders{&month, &day, &year};
  if (separator == '.') orders = {&day, &month, &year};
  if (separator == 0) orders = {&year, &month, &day};
  ShortYearDate date;
  for (const std::string* order : orders) {
    // The part checked for two digits is the year: the first part for year-first orders, the third
    // otherwise. For "1/2/23", month-first and day-first pass and year-first fails on its
    // one-digit first part, giving %m/%d/%y then %d/%m/%y; "230115" yields all three orders, year
    // first.
    if (lengths[order == &year ? 0 : 2] == 2) date.formats.push_back(*order);
  }
  if (date.formats.empty()) return std::nullopt;
  // For "1/2/23 10:30", rest is " 10:30".
  date.rest = std::string(text.substr(at));
  return date;
}

}  // namespace quivera::casting
