/*
 * Finds the first row whose number would change if stored in a given whole or float type, for
 * double, int64 and uint64 columns. Each overload builds a per-value test from the target's range
 * or significand and hands it to first_failing, which scans bands of rows on threads and skips
 * rows the Taken mask leaves out. NaN counts as kept only where Taken says missing values fit.
 */
#include "quivera/exact_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "quivera/grid_parallel.hpp"

namespace quivera::exact_numbers {

namespace {

using Kind = NumberType::Kind;

// Includes the implicit bit: half 11, single 24, anything else 53.
int significand_bits(int bits) { return bits == 16 ? 11 : bits == 32 ? 24 : 53; }

// The first position `holds` refuses, scanned in bands on several threads.
// Only the rows `taken` reads.
template <class T, class Holds>
std::optional<std::size_t> first_failing(std::span<const T> values, const Taken& taken, Holds holds) {
  const unsigned bands = grid::band_count(values.size(), 0);
  // Each band records its own earliest failure, size meaning none; the first band in the list with
  // a failure gives the answer.
  std::vector<std::size_t> firsts(bands, values.size());
  const bool masked = !taken.mask.empty();
  grid::run_bands(values.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      // A row is skipped when a mask is given and its flag differs from where_true; an empty mask
      // takes every row.
      if ((masked && (taken.mask[row] != 0) != taken.where_true) || holds(values[row])) continue;
      firsts[band] = row;
      return;
    }
  });
  for (std::size_t first : firsts) {
    if (first < values.size()) return first;
  }
  return std::nullopt;
}

// [least, beyond) of the whole numbers of `target`: least is one of them,
// beyond one past the largest.
struct WholeRange {
  std::int64_t least;
  std::uint64_t beyond;  // 0: every uint64 (2**64)
};

WholeRange whole_range(const NumberType& target) {
  // For example uint8 gives [0, 256) and int8 [-128, 128); uint64 uses beyond 0 because 2**64 does
  // not fit.
  if (!target.is_signed) return {0, target.bits >= 64 ? 0 : std::uint64_t{1} << target.bits};
  if (target.bits >= 64) return {std::numeric_limits<std::int64_t>::min(), std::uint64_t{1} << 63};
  return {-(std::int64_t{1} << (target.bits - 1)), std::uint64_t{1} << (target.bits - 1)};
}

}  // namespace

std::optional<std::size_t> first_changed(std::span<const double> values, const NumberType& target, const Taken& taken) {
  const bool nan_fits = taken.missing_fits;
  if (target.kind == Kind::whole) {
    // Both bounds are 0 or powers of two, so exact as doubles.
    auto range = whole_range(target);
    double least = static_cast<double>(range.least);
    double beyond = range.beyond == 0 ? std::ldexp(1.0, 64) : static_cast<double>(range.beyond);
    return first_failing(values, taken, [=](double value) {
      // Infinities pass trunc but fail the range; NaN fails trunc's comparison, so it passes only
      // when missing fits.
      return (nan_fits && std::isnan(value)) || (std::trunc(value) == value && value >= least && value < beyond);
    });
  }
  if (target.bits == 32) {
    return first_failing(values, taken, [=](double value) {
      return (nan_fits && std::isnan(value)) || static_cast<double>(static_cast<float>(value)) == value;
    });
  }
  if (target.bits == 16) {
    // A half float holds a finite value up to 65504 that is a whole number
    // of its steps: 2**-24 below 2**-14, 11 bits of significand above.
    return first_failing(values, taken, [=](double value) {
      if ((nan_fits && std::isnan(value)) || std::isinf(value) || value == 0) return true;
      if (std::fabs(value) > 65504.0) return false;
      // 1.5: exponent 0, steps 1.5*2**10 = 1536, whole, kept; 0.1: exponent -4, steps 0.1*2**14 =
      // 1638.4, refused.
      int exponent = std::ilogb(value);
      double steps = std::ldexp(value, exponent < -14 ? 24 : 10 - exponent);
      return std::trunc(steps) == steps;
    });
  }
  // A 64-bit float target holds every double, so no row changes.
  return std::nullopt;
}

std::optional<std::size_t> first_changed(std::span<const std::int64_t> values, const NumberType& target,
                                         const Taken& taken) {
  if (target.kind == Kind::fraction) {
    std::uint64_t limit = std::uint64_t{1} << significand_bits(target.bits);
    return first_failing(values, taken, [=](std::int64_t value) {
      // Negating in unsigned keeps INT64_MIN from overflowing; float32's limit 2**24 keeps
      // 16777216 and refuses 16777217 and above.
      std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
      return magnitude <= limit;
    });
  }
  auto range = whole_range(target);
  return first_failing(values, taken, [=](std::int64_t value) {
    // A negative value past least lies in a signed range; beyond 0 lets every non-negative value
    // into uint64.
    return value >= range.least && (range.beyond == 0 || value < 0 || static_cast<std::uint64_t>(value) < range.beyond);
  });
}

std::optional<std::size_t> first_changed(std::span<const std::uint64_t> values, const NumberType& target,
                                         const Taken& taken) {
  std::uint64_t most = target.kind == Kind::fraction ? std::uint64_t{1} << significand_bits(target.bits)
                                                     : whole_range(target).beyond - 1;  // beyond 0: every uint64
  return first_failing(values, taken, [=](std::uint64_t value) { return value <= most; });
}

}  // namespace quivera::exact_numbers
