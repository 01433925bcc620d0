// A column's mean and standard deviation from sums that keep the spread of
// its values however large the values are beside it (ids near 1e18, times in
// nanoseconds within a few milliseconds, floats a few ulps apart), and
// finite for every column of finite values, however near the largest double.
//
// Integers (times among them) are summed exactly: the values in 128 bits,
// then the squares of their distances from a whole number next to the mean
// in 192 bits; sums of a column's parts, however many threads made them, add
// up to the column's exactly. Floats are summed in row order together with
// what each addition rounds off, so the sum is the exact one to about one
// rounding whatever the values and their order: that gives the mean. Then
// the squares of their deviations from it are summed, less the square of
// the deviations' sum over the count (Chan, Golub and LeVeque's corrected
// two-pass sum), so a mean a few ulps off does not widen the spread. The
// deviations' sum serves that correction only: the sorted paths add them in
// sorted order, whose partial sums grow far beyond the total, which would
// make a worse mean than the first pass. Both passes scale the values down
// by a power of two, which is exact, where their sum or their squares would
// overflow.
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

// Floats: the rounded sum and what its roundings dropped, each addition's
// exactly (Knuth's two-sum), so values far from 0 beside their spread keep
// the bits that tell them apart, in whatever order they come. Once a sum of
// finite values overflows, it and every later value are scaled down by
// 2**-kShrink: then even kMaxRows values near the largest double sum to a
// finite number.
template <class T>
struct ValueSum<T, true> {
  static constexpr int kShrink = 40;
  double total = 0;    // times `scale`
  double dropped = 0;  // what rounding `total` dropped, times `scale`
  double scale = 1;    // 1, or 2**-kShrink

  // Inlined: the first pass calls it once a row.
  [[gnu::always_inline]] void add(double value) { add_scaled(value * scale); }
  void add(double value, std::size_t count) {
    const auto n = static_cast<double>(count);
    const double x = value * scale, product = x * n;
    if (!std::isfinite(product) && std::isfinite(x) && shrink()) return add(value, count);
    const double rounded_off = std::isfinite(product) ? std::fma(x, n, -product) : 0;  // exact
    const double before = scale;
    add_scaled(product);
    dropped += rounded_off * (scale / before);
  }
  void merge(ValueSum other) {
    if (other.scale < scale) shrink();
    if (scale < other.scale) other.shrink();
    const double before = scale;
    add_scaled(other.total);
    dropped += other.dropped * (scale / before);
  }
  double mean(std::size_t count) const {
    if (!std::isfinite(total)) return total;  // an infinity among the values, or both
    // The quotient, then the remainder it leaves (exact) divided too: the
    // mean rounded about once.
    const auto n = static_cast<double>(count);
    const double quotient = total / n;
    return (quotient + (std::fma(-quotient, n, total) + dropped) / n) / scale;
  }

 private:
  // `x` times the scale.
  [[gnu::always_inline]] void add_scaled(double x) {
    const double sum = total + x;
    if (std::isfinite(sum)) [[likely]] {
      add_exactly(x, sum);
    } else {
      *this = beyond_finite(*this, x, sum);  // by value: the row loops keep their sums in registers
    }
  }
  // `sum` is total + x, rounded.
  [[gnu::always_inline]] void add_exactly(double x, double sum) {
    const double added = sum - total;
    dropped += (total - (sum - added)) + (x - added);
    total = sum;
  }
  // Finite values whose sum overflows are scaled down and added again; an
  // infinity among the values makes the sum, or NaN with both infinities.
  [[gnu::noinline]] static ValueSum beyond_finite(ValueSum sums, double x, double sum) {
    if (std::isfinite(x) && std::isfinite(sums.total) && sums.shrink()) {
      x = std::ldexp(x, -kShrink);
      sums.add_exactly(x, sums.total + x);
    } else {
      sums.total = sum;
    }
    return sums;
  }
  // False when already scaled down.
  bool shrink() {
    if (scale != 1) return false;
    scale = std::ldexp(1.0, -kShrink);
    total *= scale;
    dropped *= scale;
    return true;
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
