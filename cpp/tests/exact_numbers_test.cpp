/*
 * Tests first_changed, which returns the index of the first value that would not keep its exact
 * value in a target number type, or nullopt if every value would. NaN is treated as missing and
 * passes, and infinities pass into float types but not into whole types. Cases cover range limits,
 * significand widths, the smallest float16 step and signedness. A Taken argument restricts the
 * check to rows chosen by a mask and can forbid missing values. On long input the search is split
 * into bands, and it still reports the earliest index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "quivera/exact_numbers.hpp"

using namespace quivera::exact_numbers;

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The fields are kind, signedness and bits, as int8 and uint8 show.
constexpr NumberType int8{NumberType::Kind::whole, true, 8};
constexpr NumberType uint8{NumberType::Kind::whole, false, 8};
constexpr NumberType int32{NumberType::Kind::whole, true, 32};
constexpr NumberType int64{NumberType::Kind::whole, true, 64};
constexpr NumberType uint64{NumberType::Kind::whole, false, 64};
constexpr NumberType float16{NumberType::Kind::fraction, true, 16};
constexpr NumberType float32{NumberType::Kind::fraction, true, 32};
constexpr NumberType float64{NumberType::Kind::fraction, true, 64};

template <class T>
struct Case {
  std::vector<T> values;
  NumberType target;
  // nullopt means every value passes.
  std::optional<std::size_t> expected;  // the first value the target changes
};

template <class T>
void expect_cases(const std::vector<Case<T>>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(first_changed(std::span<const T>(cases[i].values), cases[i].target), cases[i].expected) << "case " << i;
  }
}

}  // namespace

TEST(ExactNumbers, FractionsIntoNarrowerTypes) {
  // 16777217 is 2**24 + 1 and needs 25 significant bits, one more than float32 keeps; 2049 needs
  // 12, one more than float16's 11. 2**-24 is float16's smallest step, so 2**-25 does not fit, and
  // 1023 steps of 2**-24 still fit.
  expect_cases<double>({
      {{0.5, 0.25, kNaN, -3.0}, float32, std::nullopt},  // NaN stays missing
      {{0.5, 0.1}, float32, 1},                          // 0.1 rounds in float32
      {{1e300}, float32, 0},                             // becomes infinity
      {{kInf, -kInf}, float32, std::nullopt},
      {{16777216.0, 16777217.0}, float32, 1},
      {{0.1}, float64, std::nullopt},
      {{65504.0, -2048.0, 0.5, std::ldexp(1.0, -24), std::ldexp(1023.0, -24), kInf}, float16, std::nullopt},
      {{2049.0}, float16, 0},                // 11 bits of significand
      {{65505.0}, float16, 0},               // beyond the largest half
      {{std::ldexp(1.0, -25)}, float16, 0},  // below the smallest step
      {{0.1}, float16, 0},
      {{2.0, -0.0, kNaN, -9223372036854775808.0}, int64, std::nullopt},
      {{2.0, 2.5}, int64, 1},
      {{9223372036854775808.0}, int64, 0},  // 2**63: one past the range
      {{kInf}, int64, 0},
      {{127.0, -128.0}, int8, std::nullopt},
      {{128.0}, int8, 0},
      {{-129.0}, int8, 0},
      {{255.0, 0.0}, uint8, std::nullopt},
      {{-1.0}, uint8, 0},
      {{18446744073709551615.0}, uint64, 0},  // rounds to 2**64
      {{4294967296.0, 2147483647.0}, int32, 0},
  });
}

TEST(ExactNumbers, WholeNumbers) {
  // 2**53 + 1 needs 54 significant bits, more than a double keeps; 2**24 + 1 and 2049 likewise
  // exceed float32 and float16.
  expect_cases<std::int64_t>({
      {{1, -1, 1LL << 53, -(1LL << 53)}, float64, std::nullopt},
      {{1, (1LL << 53) + 1}, float64, 1},
      {{kInt64Min}, float64, 0},
      {{1 << 24, (1 << 24) + 1}, float32, 1},
      {{2048, 2049}, float16, 1},
      {{127, -128}, int8, std::nullopt},
      {{0, 128}, int8, 1},
      {{kInt64Max, kInt64Min}, int64, std::nullopt},
      {{0, kInt64Max}, uint64, std::nullopt},
      {{-1}, uint64, 0},
      {{255, 256}, uint8, 1},
  });
  // Unsigned sources: 2**63 is one past int64, and all bits set still fits uint64.
  expect_cases<std::uint64_t>({
      {{1ULL << 53}, float64, std::nullopt},
      {{(1ULL << 53) + 1}, float64, 0},
      {{static_cast<std::uint64_t>(kInt64Max)}, int64, std::nullopt},
      {{static_cast<std::uint64_t>(kInt64Max) + 1}, int64, 0},
      {{127, 128}, int8, 1},
      {{~0ULL}, uint64, std::nullopt},
  });
}

TEST(ExactNumbers, OnlyTheRowsTaken) {
  std::vector<double> values{0.1, 2.0, kNaN, 0.5};
  std::vector<std::uint8_t> mask{0, 1, 1, 0};
  // The lambda puts the shared mask into each Taken, so a call only varies the flags: the second
  // field picks the rows the mask sets (true) or leaves (false), and the third says whether
  // missing values may be written.
  auto first = [&](NumberType target, Taken taken) {
    taken.mask = mask;
    return first_changed(std::span<const double>(values), target, taken);
  };
  EXPECT_EQ(first(float32, {}), std::nullopt);     // 0.1 is in a row left alone
  EXPECT_EQ(first(int64, {}), std::nullopt);       // NaN goes in as missing
  EXPECT_EQ(first(int64, {{}, true, false}), 2u);  // unless the column has no missing value
  EXPECT_EQ(first(float32, {{}, false}), 0u);      // the rows the mask leaves
  EXPECT_EQ(first(int64, {{}, false}), 0u);
  std::vector<std::int64_t> wholes{300, 1};
  std::vector<std::uint8_t> second{0, 1};
  // 300 is beyond int8 but lies in a row the mask leaves out, until the flag turns the check to
  // the unmasked rows.
  EXPECT_EQ(first_changed(std::span<const std::int64_t>(wholes), int8, {second}), std::nullopt);
  EXPECT_EQ(first_changed(std::span<const std::int64_t>(wholes), int8, {second, false}), 0u);
}

TEST(ExactNumbers, FirstAcrossBands) {
  // Long enough for several threads: the earliest row is found, not the first band to finish.
  std::vector<double> values(1 << 20, 1.0);
  // Two changed values lie in different bands; the earlier index must win.
  values[700000] = 0.1;
  values[900000] = 0.1;
  EXPECT_EQ(first_changed(std::span<const double>(values), float32), 700000u);
  // The chained assignment sets both to 2.0, which float32 holds exactly; an empty span also
  // yields nullopt.
  values[700000] = values[900000] = 2.0;
  EXPECT_EQ(first_changed(std::span<const double>(values), float32), std::nullopt);
  EXPECT_EQ(first_changed(std::span<const double>(), float32), std::nullopt);
}
