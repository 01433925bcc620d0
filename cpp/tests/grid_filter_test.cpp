// The "contains" filter against the texts the page shows: every row's match
// must equal a search of that row's own cell text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quivera/grid_sort.hpp"

namespace {

using namespace quivera::grid;
using Flags = std::vector<std::uint8_t>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// What the filter must keep: each row's cell text, searched on its own.
Flags expected_flags(const Column& column, std::size_t rows, std::string_view needle) {
  const TextMatcher matches(needle);
  Flags flags(rows);
  char scratch[cell_text_room];
  for (std::size_t row = 0; row < rows; ++row) flags[row] = matches(cell_text(column, row, 0, 1, scratch).text);
  return flags;
}

Flags filtered(const Column& column, std::size_t rows, std::string_view needle, unsigned threads = 1) {
  Work work;
  return rows_containing(column, rows, needle, work, threads);
}

std::string text_of(const Column& column, std::size_t row) {
  char scratch[cell_text_room];
  return std::string(cell_text(column, row, 0, 1, scratch).text);
}

TEST(GridFilter, NumberTextsMatchAsTheGridShowsThem) {
  const double doubles[] = {nan, inf, -inf, -0.0, 1e-7, 1e16, 0.5, 1234567.125, -12.25, 0.0078125};
  const float floats[] = {std::nanf(""), 0.1f, -0.0f, 1e-7f, 16777217.0f, 3.4028235e38f};
  const std::uint8_t masked[] = {0, 1, 0, 0, 1, 0};
  const std::int64_t ints[] = {INT64_MIN, -1, 0, 123, 9007199254740993, INT64_MAX};
  const struct {
    Column column;
    std::size_t rows;
    std::vector<std::string> texts;
  } cases[] = {
      {Column::floating(doubles),
       10,
       {"NaN", "inf", "-inf", "-0.0", "1.000000e-07", "1.000000e+16", "0.5", "1234567.125", "-12.25", "0.007812"}},
      {Column::floating(floats), 6, {"NaN", "0.1", "-0.0", "1.000000e-07", "16777216.0", "3.402823e+38"}},
      {Column::floating(floats, masked), 6, {"NaN", "<NA>", "-0.0", "1.000000e-07", "<NA>", "3.402823e+38"}},
      {Column::integer(ints, masked), 6, {"-9223372036854775808", "<NA>", "0", "123", "<NA>", "9223372036854775807"}},
  };
  const std::string_view needles[] = {
      "",    "nan", "NA", "<na>", "inf", "-0", "e-07", "E+", ".0", "12", "0078", "16777216", "9007199254740993",
      "808", "0.1", "zz"};
  for (const auto& c : cases) {
    for (std::size_t row = 0; row < c.rows; ++row) EXPECT_EQ(text_of(c.column, row), c.texts[row]) << row;
    for (std::string_view needle : needles) {
      Flags expected(c.rows);
      for (std::size_t row = 0; row < c.rows; ++row) expected[row] = TextMatcher(needle)(c.texts[row]);
      EXPECT_EQ(filtered(c.column, c.rows, needle), expected) << c.texts[0] << " / " << needle;
    }
  }
}

// Texts laid end to end must not match across their ends, nor miss a match
// that begins right after a false start.
TEST(GridFilter, TextsMatchOnlyWithinThemselves) {
  const std::string_view texts[] = {"1", "2", "", "a12", "112", "abAB", std::string_view("x\0y", 3), "12"};
  const struct {
    std::string_view needle;
    Flags expected;
  } cases[] = {
      {"12", {0, 0, 0, 1, 1, 0, 0, 1}},
      {"ab", {0, 0, 0, 0, 0, 1, 0, 0}},
      {"BA", {0, 0, 0, 0, 0, 1, 0, 0}},
      {std::string_view("\0", 1), {0, 0, 0, 0, 0, 0, 1, 0}},
      {std::string_view("2\0", 2), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"", {1, 1, 1, 1, 1, 1, 1, 1}},
      {"12a", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  const Column column = Column::text(texts);
  for (const auto& c : cases) EXPECT_EQ(filtered(column, 8, c.needle), c.expected) << c.needle;
}

// Many rows over several bands and runs, threads or not: the same flags as
// one search per row.
TEST(GridFilter, LongColumnsMatchRowByRow) {
  constexpr std::size_t rows = 300'000;
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  std::vector<double> doubles(rows);
  std::vector<float> floats(rows);
  std::vector<std::int64_t> ints(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    doubles[row] = row % 97 == 0 ? nan : normal(random) * std::pow(10.0, static_cast<double>(row % 23) - 11);
    floats[row] = static_cast<float>(doubles[row]);
    ints[row] = static_cast<std::int64_t>(random());
  }
  const Column columns[] = {Column::floating(doubles.data()), Column::floating(floats.data()),
                            Column::integer(ints.data())};
  for (const Column& column : columns) {
    for (std::string_view needle : {"123", "e-0", "0.5", "-9", "NaN", "7", "00000000000000000"}) {
      const Flags expected = expected_flags(column, rows, needle);
      EXPECT_EQ(filtered(column, rows, needle, 1), expected) << needle;
      EXPECT_EQ(filtered(column, rows, needle, 0), expected) << needle;
    }
  }
}

// Fixed-notation texts are printf's exactly rounded "%.6f" with trailing zeros
// trimmed, on values spread over every magnitude the notation covers and on
// the halfway values where rounding is decided by the last bit.
TEST(GridFilter, FixedTextsRoundAsPrintf) {
  std::mt19937_64 random(11);
  std::vector<double> values;
  for (int i = 0; i < 200'000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(1.0, 10.0)(random);
    values.push_back(mantissa * std::pow(10.0, static_cast<double>(i % 12) - 6));
  }
  for (std::uint64_t k = 0; k < 20'000; ++k) {
    const double halfway = (static_cast<double>(k * 7919 % 10'000'000) + 0.5) / 1e6;
    values.insert(values.end(), {halfway, std::nextafter(halfway, 0.0), std::nextafter(halfway, 1.0)});
  }
  values.insert(values.end(), {0.0078125, 0.5e-6, 1.5e-6, 2.5e-6, 999999.9999995, 4503599627.3704995});
  char printed[64];
  for (double value : values) {
    if (value < 1e-6) continue;  // scientific
    std::snprintf(printed, sizeof printed, "%.6f", value);
    std::string expected = printed;
    while (expected.back() == '0' && expected[expected.size() - 2] != '.') expected.pop_back();
    if (value > 1e6 && expected.size() > 11) continue;  // scientific
    EXPECT_EQ(text_of(Column::floating(&value), 0), expected) << printed;
  }
}

}  // namespace
