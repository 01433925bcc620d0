// A column's mean and standard deviation from sums that keep the spread of
// its values however large the values are beside it (ids near 1e18, times in
// nanoseconds within a few milliseconds, floats a few ulps apart), and
// finite for every column of finite values, however near the largest double.
//
// Integers (times among them) are summed exactly: the values in 128 bits,
// then the squares of their distances from a whole number next to the mean
// in 192 bits; sums of a column's parts, however many threads made them, add
// up to the column's exactly. Floats are summed exactly too, in a fixed-point
// number as wide as the doubles' range, so the mean is the exact one rounded
// once, whatever the values, their order and the parts that summed them.
// Then the squares of their deviations from it are summed, less the square
// of the deviations' sum over the count (Chan, Golub and LeVeque's corrected
// two-pass sum), so a mean half an ulp off does not widen the spread. The
// deviations' sum serves that correction only. The second pass scales the
// values by a power of two, which is exact, where their squares would
// overflow or round to 0.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "quivera/profile.hpp"

namespace quivera::profile {

// A copy in each source that includes it, as the counting tables have.
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// The double nearest to num / den (den > 0), rounded once, ties to even.
inline double nearest_ratio(Int128 num, std::uint64_t den) {
  if (num == 0) return 0;
  const bool negative = num < 0;
  UInt128 quotient = (negative ? UInt128(0) - UInt128(num) : UInt128(num));
  UInt128 remainder = quotient % den;
  quotient /= den;
  int exponent = 0;
  bool sticky = false;  // a bit below those kept is set
  if (quotient >> 64) {
    const int shift = static_cast<int>(64 - std::countl_zero(static_cast<std::uint64_t>(quotient >> 64)));
    sticky = (quotient & ((UInt128(1) << shift) - 1)) != 0;
    quotient >>= shift;
    exponent = shift;
  } else {
    // The fraction's bits below the quotient's, one at a time: 64 bits in all.
    while (!(quotient >> 63)) {
      remainder *= 2;
      const bool bit = remainder >= den;
      remainder -= bit ? den : 0;
      quotient = quotient * 2 + bit;
      --exponent;
    }
  }
  sticky = sticky || remainder != 0;
  auto bits = static_cast<std::uint64_t>(quotient);  // in [2**63, 2**64)
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 10;
  const std::uint64_t dropped = bits & (2 * kHalf - 1);
  bits >>= 11;
  exponent += 11;
  if (dropped > kHalf || (dropped == kHalf && (sticky || (bits & 1)))) ++bits;  // 2**53 at most: still exact
  const double magnitude = std::ldexp(static_cast<double>(bits), exponent);
  return negative ? -magnitude : magnitude;
}

// A sum of up to 2**32 products of a 128-bit square and a count: 192 bits.
struct WideSum {
  UInt128 low = 0;
  std::uint64_t high = 0;

  void add(UInt128 x) {
    low += x;
    high += low < x;
  }
  void add_times(UInt128 square, std::uint64_t times) {
    add(UInt128(static_cast<std::uint64_t>(square)) * times);
    const UInt128 upper = UInt128(static_cast<std::uint64_t>(square >> 64)) * times;  // weighs 2**64
    add(upper << 64);
    high += static_cast<std::uint64_t>(upper >> 64);
  }
  WideSum& operator+=(const WideSum& other) {
    add(other.low);
    high += other.high;
    return *this;
  }
  // Less x, which is at most the sum.
  void subtract(UInt128 x) {
    high -= low < x;
    low -= x;
  }
  double to_double() const { return std::ldexp(static_cast<double>(high), 128) + static_cast<double>(low); }
};

// The first pass over a column's values: their sum, exact for integers.
template <class T, bool = std::is_floating_point_v<T>>
struct ValueSum {
  Int128 total = 0;

  void add(T value) { total += static_cast<Int128>(value); }
  void add(T value, std::size_t count) { total += static_cast<Int128>(value) * static_cast<Int128>(count); }
  void merge(const ValueSum& other) { total += other.total; }
  double mean(std::size_t count) const { return nearest_ratio(total, count); }
};

// Floats: summed exactly, in a fixed-point number wide enough for the sum
// of up to 2**64 finite doubles (Neal's small superaccumulator). A value's
// 53 bits go in two pieces into signed 64-bit chunks of 32 bits each, whose
// carries are passed up once every kAddsBetweenCarries additions, before
// any chunk can overflow. So the sum is the same whatever the order of the
// values and however the parts summed on threads are merged, and the mean is
// the exact one rounded once.
template <class T>
struct ValueSum<T, true> {
  // Chunk k weighs 2**(32 k - 1074): the lowest bit of chunk 0 is that of
  // the least subnormal double, and the top chunk, which holds the sign, is
  // above the highest bit of a sum of 2**64 values near the largest double.
  static constexpr int kChunks = 69;
  // Pieces are below 2**53: this many fit in a chunk below 2**32 before it
  // reaches 2**63.
  static constexpr int kAddsBetweenCarries = 1000;
  std::int64_t chunks[kChunks] = {};
  int adds_left = kAddsBetweenCarries;
  bool positive_infinity = false, negative_infinity = false;

  // Inlined: the first pass calls it once a row.
  [[gnu::always_inline]] void add(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>(bits >> 52) & 0x7ff;
    if (biased == 0x7ff) [[unlikely]]
      return add_infinity(value);
    // The value is significand * 2**(position - 1074); subnormals share the
    // least normal exponent.
    const std::uint64_t significand = (bits & kFractionBits) | (std::uint64_t{biased != 0} << 52);
    const int position = biased - (biased != 0), shift = position & 31;
    const auto negate = static_cast<std::int64_t>(bits) >> 63;  // 0, or every bit set
    const auto low = static_cast<std::int64_t>((significand << shift) & 0xffffffff);
    const auto high = static_cast<std::int64_t>(significand >> (32 - shift));
    std::int64_t* at = chunks + (position >> 5);
    at[0] += (low ^ negate) - negate;
    at[1] += (high ^ negate) - negate;
    if (--adds_left == 0) [[unlikely]]
      carry();
  }
  // `count` times `value`: the products of the significand with the count's
  // two 32-bit halves, exact in 128 bits.
  void add(double value, std::size_t count) {
    if (count == 0) return;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>(bits >> 52) & 0x7ff;
    if (biased == 0x7ff) return add_infinity(value);
    const std::uint64_t significand = (bits & kFractionBits) | (std::uint64_t{biased != 0} << 52);
    const int position = biased - (biased != 0);
    const auto negate = static_cast<std::int64_t>(bits) >> 63;
    add_product(UInt128(significand) * static_cast<std::uint32_t>(count), position, negate);
    if (count >> 32) add_product(UInt128(significand) * static_cast<std::uint64_t>(count >> 32), position + 32, negate);
  }
  void merge(const ValueSum& other) {
    ValueSum added = other;
    added.carry();
    carry();
    for (int k = 0; k < kChunks; ++k) chunks[k] += added.chunks[k];
    carry();
    positive_infinity = positive_infinity || other.positive_infinity;
    negative_infinity = negative_infinity || other.negative_infinity;
  }
  // The exact sum divided by the count, rounded once to the nearest double
  // (ties to even); with infinities among the values, theirs.
  double mean(std::size_t count) const {
    if (count == 0 || (positive_infinity && negative_infinity)) return std::numeric_limits<double>::quiet_NaN();
    if (positive_infinity || negative_infinity)
      return positive_infinity ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    // The magnitude in 32-bit digits.
    ValueSum magnitude = *this;
    magnitude.carry();
    const bool negative = magnitude.chunks[kChunks - 1] < 0;
    if (negative) {
      for (auto& chunk : magnitude.chunks) chunk = -chunk;
      magnitude.carry();
    }
    // Long division by the count, from the top digit down, on to two digits
    // below the least subnormal: digit j of the quotient weighs
    // 2**(32 (j - 2) - 1074).
    constexpr int kDigits = kChunks + 2;
    std::uint32_t quotient[kDigits];
    UInt128 remainder = 0;
    for (int j = kDigits - 1; j >= 0; --j) {
      const UInt128 dividend =
          (remainder << 32) | UInt128(j >= 2 ? static_cast<std::uint64_t>(magnitude.chunks[j - 2]) : 0);
      quotient[j] = static_cast<std::uint32_t>(dividend / count);
      remainder = dividend % count;
    }
    int top = kDigits - 1;
    while (top >= 0 && quotient[top] == 0) --top;
    if (top < 0) return 0;  // a sum of 0: a nonzero one divided by a 64-bit count leaves a digit
    // The bit of the quotient's that weighs 2**-1074 is bit 64; a double
    // keeps its 53 highest, or those from that one up.
    const int highest = 32 * top + static_cast<int>(std::bit_width(quotient[top])) - 1;
    const int lowest = std::max(highest - 52, 64);
    auto digit = [&](int j) { return j < kDigits ? UInt128(quotient[j]) : UInt128(0); };
    const int from = lowest >> 5;
    auto kept =
        static_cast<std::uint64_t>((digit(from) | digit(from + 1) << 32 | digit(from + 2) << 64) >> (lowest & 31));
    const int round = lowest - 1;
    const bool half = (quotient[round >> 5] >> (round & 31)) & 1;
    bool below = remainder != 0 || (quotient[round >> 5] & ((std::uint32_t{1} << (round & 31)) - 1)) != 0;
    for (int j = 0; j < (round >> 5) && !below; ++j) below = quotient[j] != 0;
    if (half && (below || (kept & 1))) ++kept;  // 2**53 at most: still exact
    const double mean = std::ldexp(static_cast<double>(kept), lowest - 64 - 1074);
    return negative ? -mean : mean;
  }

 private:
  static constexpr std::uint64_t kFractionBits = (std::uint64_t{1} << 52) - 1;

  // `product` (below 2**85) times 2**(position - 1074), negated when
  // `negate` has every bit set, in 32-bit pieces.
  void add_product(UInt128 product, int position, std::int64_t negate) {
    const UInt128 shifted = product << (position & 31);
    std::int64_t* at = chunks + (position >> 5);
    for (int piece = 0; piece < 4; ++piece) {
      const auto part = static_cast<std::int64_t>(static_cast<std::uint32_t>(shifted >> (32 * piece)));
      at[piece] += (part ^ negate) - negate;
    }
    if (--adds_left == 0) carry();
  }
  [[gnu::noinline]] void add_infinity(double value) {
    positive_infinity = positive_infinity || value > 0;
    negative_infinity = negative_infinity || value < 0;
  }
  // Each chunk but the top one back to its 32 bits, [0, 2**32), the rest
  // passed up.
  [[gnu::noinline]] void carry() {
    for (int k = 0; k + 1 < kChunks; ++k) {
      const std::int64_t up = chunks[k] >> 32;
      chunks[k] &= 0xffffffff;
      chunks[k + 1] += up;
    }
    adds_left = kAddsBetweenCarries;
  }
};

// The second pass: each value's squared distance from the mean the first
// pass gave, to be added in any order (parts with the same first pass merge).
template <class T, bool = std::is_floating_point_v<T>>
class Spread {
 public:
  Spread() = default;
  // `count` values summed into `sum`, between `min` and `max`, each a count
  // of `unit`s.
  Spread(const ValueSum<T>& sum, std::size_t count, T min, T max, std::uint64_t unit = 1)
      : count_(count),
        unit_(unit),
        center_(sum.total / static_cast<Int128>(count)),
        nearest_(static_cast<T>(center_)),
        narrow_(static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min) < (std::uint64_t{1} << 32)) {
    offset_ = sum.total - center_ * static_cast<Int128>(count);  // |offset_| < count
  }

  // Inlined: a sorted or counted column calls it once a distinct value.
  [[gnu::always_inline]] void add(T value, std::size_t times = 1) {
    // Compared in the column's own type: the distance may take all 64 bits.
    const auto magnitude = value < nearest_ ? static_cast<std::uint64_t>(nearest_) - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(nearest_);
    if (narrow_) {  // the square of a distance below 2**32 fits 64 bits
      narrow_squares_ += UInt128(magnitude * magnitude) * times;
    } else if (times == 1) {
      squares_.add(UInt128(magnitude) * magnitude);
    } else {
      squares_.add_times(UInt128(magnitude) * magnitude, times);
    }
  }
  void merge(const Spread& other) {
    squares_ += other.squares_;
    narrow_squares_ += other.narrow_squares_;
  }

  // For two values or more, the sample variance and deviation (the mean is
  // the first pass's, exact).
  void finish(ColumnProfile& out) const {
    if (count_ < 2) return;
    // The squares are taken about the center, `offset_` / count below the
    // mean: less offset_**2 / count, the squares about the mean.
    const auto offset = static_cast<std::uint64_t>(offset_ < 0 ? -offset_ : offset_);
    const UInt128 offset_squared = UInt128(offset) * offset;
    WideSum about_center = squares_;
    about_center.add(narrow_squares_);
    out.exact.squares_low = about_center.low;
    out.exact.squares_high = about_center.high;
    out.exact.offset = offset_;
    out.exact.unit = unit_;
    WideSum about_mean = about_center;
    about_mean.subtract(offset_squared / count_);
    const double fraction =
        static_cast<double>(static_cast<std::uint64_t>(offset_squared % count_)) / static_cast<double>(count_);
    const auto unit = static_cast<double>(unit_);
    out.var = (about_mean.to_double() - fraction) * unit * unit / static_cast<double>(count_ - 1);
    out.std = std::sqrt(out.var);
  }

 private:
  std::size_t count_ = 0;
  std::uint64_t unit_ = 1;
  Int128 center_ = 0;           // the whole number next to the mean towards 0
  T nearest_{};                 // the same, between the least value and the greatest
  Int128 offset_ = 0;           // the sum less count * center
  bool narrow_ = false;         // the values' span is below 2**32
  UInt128 narrow_squares_ = 0;  // below 2**32 counts times 2**64
  WideSum squares_;
};

template <class T>
class Spread<T, true> {
 public:
  Spread() = default;
  // `count` values summed into `sum`, between `min` and `max`; `infinite`:
  // whether one of them is an infinity. Values far apart (beyond 2**480) are
  // taken scaled down so that the squares of their deviations, however
  // many, sum to a finite number; values very close together (within
  // 2**-480, such as values near 1e-200) scaled up so that those squares do
  // not round to 0.
  Spread(const ValueSum<T>& sum, std::size_t count, double min, double max, bool infinite)
      : count_(count), infinite_(infinite) {
    if (infinite_) return;
    const double half_span = max / 2 - min / 2;  // finite however far apart
    if (half_span > 0x1p480) scale_ = std::ldexp(1.0, 480 - std::ilogb(half_span));
    // (values this close are below 2**-420, so no scaled value overflows)
    if (half_span > 0 && half_span < 0x1p-480) scale_ = std::ldexp(1.0, std::min(-std::ilogb(half_span), 1000));
    center_ = sum.mean(count) * scale_;
  }

  [[gnu::always_inline]] void add(double value, std::size_t times = 1) {
    const double deviation = value * scale_ - center_;
    const auto n = static_cast<double>(times);
    deviations_ += n * deviation;
    squares_ += n * deviation * deviation;
  }
  void merge(const Spread& other) {
    deviations_ += other.deviations_;
    squares_ += other.squares_;
  }

  // For two values or more, the sample variance and deviation; with an
  // infinity among the values none, as pandas gives them. The variance of
  // finite values may exceed the largest double; their deviation does not.
  void finish(ColumnProfile& out) const {
    const auto n = static_cast<double>(count_);
    if (count_ < 2) return;
    if (infinite_) {
      out.var = out.std = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    const double squares = squares_ - deviations_ * deviations_ / n;
    const double scaled = (squares < 0 ? 0 : squares) / (n - 1);
    out.var = scaled / scale_ / scale_;
    out.std = std::sqrt(scaled) / scale_;
  }

 private:
  std::size_t count_ = 0;
  double scale_ = 1;   // what values and deviations are taken times: 1, or a power of two
  double center_ = 0;  // the mean, times the scale
  bool infinite_ = false;
  double deviations_ = 0, squares_ = 0;
};

}  // namespace

}  // namespace quivera::profile
