#include "quivera/exact_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quivera/grid_parallel.hpp"

namespace quivera::exact_numbers {

namespace {

using Kind = NumberType::Kind;

int significand_bits(int bits) { return bits == 16 ? 11 : bits == 32 ? 24 : 53; }

// [least, most] of whole numbers of `target`, as doubles: both are powers of
// two or 0, so exact (most is one past the largest).
double least_whole(const NumberType& target) { return target.is_signed ? -std::ldexp(1.0, target.bits - 1) : 0.0; }
double beyond_whole(const NumberType& target) {
  return std::ldexp(1.0, target.is_signed ? target.bits - 1 : target.bits);
}

bool holds(double value, const NumberType& target) {
  if (std::isnan(value)) return true;
  if (target.kind == Kind::whole)
    return std::trunc(value) == value && value >= least_whole(target) && value < beyond_whole(target);
  if (target.bits == 32) return static_cast<double>(static_cast<float>(value)) == value;
  return true;
}

bool holds(std::int64_t value, const NumberType& target) {
  if (target.kind == Kind::fraction) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return magnitude <= (std::uint64_t{1} << significand_bits(target.bits));
  }
  if (!target.is_signed) return value >= 0 && (target.bits >= 64 || value < (std::int64_t{1} << target.bits));
  if (target.bits >= 64) return true;
  return value >= -(std::int64_t{1} << (target.bits - 1)) && value < (std::int64_t{1} << (target.bits - 1));
}

bool holds(std::uint64_t value, const NumberType& target) {
  if (target.kind == Kind::fraction) return value <= (std::uint64_t{1} << significand_bits(target.bits));
  if (target.is_signed) return value < (std::uint64_t{1} << (std::min(target.bits, 64) - 1));
  return target.bits >= 64 || value < (std::uint64_t{1} << target.bits);
}

// The first position failing `holds`, scanned in bands on several threads.
template <class T>
std::optional<std::size_t> first_failing(std::span<const T> values, const NumberType& target) {
  const unsigned bands = grid::band_count(values.size(), 0);
  std::vector<std::size_t> firsts(bands, values.size());
  grid::run_bands(values.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      if (holds(values[row], target)) continue;
      firsts[band] = row;
      return;
    }
  });
  for (std::size_t first : firsts) {
    if (first < values.size()) return first;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> first_changed(std::span<const double> values, const NumberType& target) {
  return first_failing(values, target);
}

std::optional<std::size_t> first_changed(std::span<const std::int64_t> values, const NumberType& target) {
  return first_failing(values, target);
}

std::optional<std::size_t> first_changed(std::span<const std::uint64_t> values, const NumberType& target) {
  return first_failing(values, target);
}

}  // namespace quivera::exact_numbers
