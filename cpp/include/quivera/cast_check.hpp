// Whether a column's numbers survive a conversion unchanged: the check the
// type-cast dialog runs before it writes code, for every source kind (numpy,
// nullable, parsed text, points and spans of time as their ticks). pandas
// checks ranges and fractions only for numpy sources, so this is the one
// guard that holds for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quivera::casting {

// What a target type accepts of numbers.
struct NumberTarget {
  enum class Kind {
    integer,      // whole values within [min, max] of `bits`, signed or not
    floating,     // values that stay finite in a float of `bits`
    zero_or_one,  // 0 and 1 only (true/false)
    ticks,        // whole, finite values that are not the missing-time marker
  };
  Kind kind;
  bool is_signed = true;
  int bits = 64;
};

// The number rule of a target-type key ("int8", "uint64", "float16", "bool",
// "datetime64[ns]", ...); none for targets that take any number as it is
// ("float64", "string", ...).
std::optional<NumberTarget> number_target(std::string_view key);

// The position of the first value that the target would change (cut off,
// wrap around, round to infinity, read as true, ...), skipping missing ones.
// `missing` is empty or as long as `values`; NaN counts as missing.
std::optional<std::size_t> first_misfit(std::span<const std::int64_t> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target);
std::optional<std::size_t> first_misfit(std::span<const std::uint64_t> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target);
std::optional<std::size_t> first_misfit(std::span<const double> values, std::span<const std::uint8_t> missing,
                                        const NumberTarget& target);

// A date written with a two-digit year: three numbers of one or two digits
// joined by one separator used twice ("-", "/", ".", " ", "_" or ","), or
// three numbers of two digits with no separator (31.12.99, 99 12 31,
// 1/2/03 10:30, 991231).
struct ShortYearDate {
  // The strptime formats of the orders it may be read in, in the order they
  // are preferred: day first, then month first, for dotted dates; year first
  // for dates without a separator (as 991231 is usually meant); month first,
  // then day first, for the others, year first last. Only orders whose year
  // has two digits.
  std::vector<std::string> formats;
  std::string rest;  // the text after the date (a time), for a format of its own
};
std::optional<ShortYearDate> short_year_date(std::string_view text);

}  // namespace quivera::casting
