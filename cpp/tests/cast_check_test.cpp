/*
 * Tests the casting checks: number_target reads a dtype name into bits, sign and kind;
 * first_misfit finds the first unmasked value of an int64, uint64 or double column that a cast to
 * that target would change or refuse; short_year_date lists the strftime formats a date with a
 * two-digit year may be read in, with the text that follows the date.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quivera/cast_check.hpp"

using namespace quivera::casting;

namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

template <class T>
std::optional<std::size_t> misfit(std::vector<T> values, const char* key, std::vector<std::uint8_t> missing = {}) {
  return first_misfit(std::span<const T>(values), std::span<const std::uint8_t>(missing), *number_target(key));
}

// Values of a source, the target's key and the index of the first value
// that does not fit the target, if any.
template <class T>
struct MisfitCase {
  std::vector<T> values;
  const char* key;
  std::optional<std::size_t> expected;
};

}  // namespace

TEST(NumberTarget, Keys) {
  EXPECT_EQ(number_target("int8")->bits, 8);
  EXPECT_TRUE(number_target("int8")->is_signed);
  EXPECT_FALSE(number_target("uint64")->is_signed);
  EXPECT_EQ(number_target("float16")->kind, NumberTarget::Kind::floating);
  EXPECT_EQ(number_target("bool")->kind, NumberTarget::Kind::zero_or_one);
  EXPECT_EQ(number_target("datetime64[ns]")->kind, NumberTarget::Kind::ticks);
  EXPECT_EQ(number_target("timedelta64[ns]")->kind, NumberTarget::Kind::ticks);
  // Keys that take every value, and keys that are not dtypes at all, give no target.
  for (const char* free : {"float64", "string", "category", "object", "int7", "advanced section separator"}) {
    EXPECT_FALSE(number_target(free).has_value()) << free;
  }
}

TEST(FirstMisfit, SignedSources) {
  // The result is the index of the first misfit, not of the last. float16 tops out at 65504: 65519
  // rounds down to it, 65520 overflows. int64's largest value fits float32, and its smallest is
  // refused for datetime64.
  const MisfitCase<std::int64_t> cases[] = {
      {{-128, 127}, "int8", std::nullopt},
      {{1, 300, -1}, "int8", 1},  // never 44
      {{1, -129}, "int8", 1},
      {{0, 255}, "uint8", std::nullopt},
      {{0, -1}, "uint8", 1},  // never 255
      {{-1}, "uint64", 0},
      {{kInt64Max}, "uint64", std::nullopt},
      {{(std::int64_t{1} << 53) + 1}, "int32", 0},
      {{kInt64Min, kInt64Max}, "int64", std::nullopt},
      {{65519, -65519}, "float16", std::nullopt},  // rounds to 65504
      {{65520}, "float16", 0},                     // would become inf
      {{kInt64Max}, "float32", std::nullopt},
      {{0, 1}, "bool", std::nullopt},
      {{0, 300}, "bool", 1},
      {{kInt64Max, 0}, "datetime64[ns]", std::nullopt},
      {{0, kInt64Min}, "datetime64[ns]", 1},  // would read as NaT
  };
  for (const auto& c : cases) EXPECT_EQ(misfit(c.values, c.key), c.expected) << c.key;
}

TEST(FirstMisfit, UnsignedSources) {
  const MisfitCase<std::uint64_t> cases[] = {
      {{255}, "int8", 0},  // never -1
      {{127}, "int8", std::nullopt},
      {{std::uint64_t{1} << 63}, "int64", 0},  // never the smallest int64
      {{static_cast<std::uint64_t>(kInt64Max)}, "int64", std::nullopt},
      {{kUInt64Max}, "uint64", std::nullopt},
      {{256}, "uint8", 0},
      {{kUInt64Max}, "float32", std::nullopt},
      {{1, 2}, "bool", 1},
      {{std::uint64_t{1} << 63}, "timedelta64[ns]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(misfit(c.values, c.key), c.expected) << c.key;
}

TEST(FirstMisfit, FloatSources) {
  // NaN is missing and skipped; fractions, infinities and values of 2**63 or more are refused for
  // integer targets. 18446744073709549568 is the largest double below 2**64 and fits uint64. For
  // float targets only finite values that overflow are refused. For datetime64 and timedelta64 the
  // smallest int64 is refused, as is 1e20, which exceeds int64.
  const MisfitCase<double> cases[] = {
      {{1.0, kNaN, 3.0}, "int8", std::nullopt},  // NaN is missing
      {{1.5, kNaN}, "int64", 0},                 // never cut to 1
      {{kInf}, "int64", 0},
      {{-128.0, 127.0}, "int8", std::nullopt},
      {{128.0}, "int8", 0},
      {{-0.0}, "uint8", std::nullopt},
      {{9223372036854775808.0}, "int64", 0},  // 2**63
      {{18446744073709549568.0}, "uint64", std::nullopt},
      {{18446744073709551616.0}, "uint64", 0},  // 2**64
      {{1e6}, "float16", 0},
      {{kInf, -65504.0}, "float16", std::nullopt},  // infinity stays infinity
      {{3.4e38}, "float32", std::nullopt},
      {{1e300}, "float32", 0},
      {{2.0, 0.0}, "bool", 0},
      {{1.0, 0.0, kNaN}, "bool", std::nullopt},
      {{1.5, kInf, 1e20}, "datetime64[ns]", 0},
      {{1.0, kInf}, "datetime64[ns]", 1},
      {{1.0, 1e20}, "timedelta64[ns]", 1},
      {{-9223372036854775808.0}, "datetime64[ns]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(misfit(c.values, c.key), c.expected) << c.key;
}

TEST(FirstMisfit, MaskedValuesAreSkipped) {
  // A nullable column keeps arbitrary numbers under its missing values.
  EXPECT_EQ(misfit<std::int64_t>({300, 7, -1}, "int8", {1, 0, 0}), std::nullopt);
  // The masked 300 is skipped, but the unmasked -1 at index 2 does not fit uint8.
  EXPECT_EQ(misfit<std::int64_t>({300, 7, -1}, "uint8", {1, 0, 0}), 2u);
  EXPECT_EQ(misfit<std::int64_t>({0, kInt64Min}, "int8", {0, 1}), std::nullopt);  // NaT ticks
  EXPECT_EQ(misfit<std::int64_t>({}, "int8"), std::nullopt);
}

TEST(ShortYearDate, OrdersItMayBeReadIn) {
  struct Case {
    const char* text;
    std::vector<std::string> formats;
    const char* rest;
  };
  // A date is three numbers with one separator used twice. Year-first is listed only when the
  // first number has two digits, and the day-month orders only when the last one does. Six digits
  // with no separator count as two-digit numbers, year first. Four-digit years, times and mixed
  // separators are refused.
  const Case cases[] = {
      {"99-12-31", {"%m-%d-%y", "%d-%m-%y", "%y-%m-%d"}, ""},
      {"31.12.99", {"%d.%m.%y", "%m.%d.%y", "%y.%m.%d"}, ""},
      {"1/2/03 10:30", {"%m/%d/%y", "%d/%m/%y"}, " 10:30"},  // a one-digit first number is no year
      {"03/2/1", {"%y/%m/%d"}, ""},                          // only the first number has two digits
      {"99 12 31", {"%m %d %y", "%d %m %y", "%y %m %d"}, ""},
      {"31_12_99 10:30", {"%m_%d_%y", "%d_%m_%y", "%y_%m_%d"}, " 10:30"},
      {"1,2,03", {"%m,%d,%y", "%d,%m,%y"}, ""},
      {"991231", {"%y%m%d", "%m%d%y", "%d%m%y"}, ""},  // no separator: year first
      {"991231 23:05", {"%y%m%d", "%m%d%y", "%d%m%y"}, " 23:05"},
      {"99123", {}, nullptr},     // without a separator every number has two digits
      {"9912310", {}, nullptr},   // a longer number
      {"20200102", {}, nullptr},  // a four-digit year
      {"1 2 3", {}, nullptr},     // no number with two digits
      {"10:30:45", {}, nullptr},  // a time
      {"01 02 2020", {}, nullptr},
      {"01/02/2020", {}, nullptr},  // a four-digit year
      {"2020-01-02", {}, nullptr},
      {"01/02-20", {}, nullptr},  // two separators
      {"01/02", {}, nullptr},
      {"a1/02/03", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto date = short_year_date(c.text);
    // A null rest marks text that must not be read as a date.
    if (c.rest == nullptr) {
      EXPECT_FALSE(date) << c.text;
      continue;
    }
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(date->formats, c.formats) << c.text;
    EXPECT_EQ(date->rest, c.rest) << c.text;
  }
}
