// Whether a column of a narrower number type holds another column's numbers
// as they are: the scan Set values runs before it writes one column's
// numbers into another's type, over the numbers' buffer in one threaded
// pass (the same question asked through pandas took several passes and
// copies of the whole column).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quivera::exact_numbers {

// The number type of the column written into.
struct NumberType {
  enum class Kind {
    whole,     // integers of `bits`, signed or not
    fraction,  // floats of `bits` (16, 32, 64)
  };
  Kind kind;
  bool is_signed = true;
  int bits = 64;
};

// The rows a scan reads: where `mask` (one byte a row) is `where_true`; an
// empty mask reads every row.
struct Taken {
  std::span<const std::uint8_t> mask;
  bool where_true = true;
  // Whether NaN goes in as a missing value (else it is a value no column of
  // whole numbers holds).
  bool missing_fits = true;
};

// The position of the first value the column would not hold as it is,
// skipping NaN (a missing value stays missing), or none. A fraction goes
// into whole numbers where it is whole and within their range, into floats
// where it comes back unchanged from them.
std::optional<std::size_t> first_changed(std::span<const double> values, const NumberType& target,
                                         const Taken& taken = {});

// For whole numbers: into whole numbers within their range; into floats up
// to 2**p in magnitude (p the bits of their significand), beyond which the
// floats begin to skip whole numbers.
std::optional<std::size_t> first_changed(std::span<const std::int64_t> values, const NumberType& target,
                                         const Taken& taken = {});
std::optional<std::size_t> first_changed(std::span<const std::uint64_t> values, const NumberType& target,
                                         const Taken& taken = {});

}  // namespace quivera::exact_numbers
