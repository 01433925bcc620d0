#include <gtest/gtest.h>

#include "quivera/profile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qp = quivera::profile;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

qp::ColumnView floats(const std::vector<double>& values) { return {qp::Kind::float64, values.data(), values.size()}; }

qp::Options with_top(std::size_t n) {
  qp::Options options;
  options.top_values = n;
  return options;
}

// `rows` texts make(k) with k drawn from [0, distinct) by a fixed generator.
template <class Make>
std::vector<std::string> drawn_texts(std::size_t rows, std::uint64_t seed, std::size_t distinct, Make&& make) {
  std::vector<std::string> values(rows);
  for (auto& value : values) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    value = make((seed >> 33) % distinct);
  }
  return values;
}

// (count, first row) of each distinct text that is not missing, ranked as
// the engine ranks its top values: the reference a text column is checked
// against.
std::vector<std::pair<std::size_t, std::size_t>> ranked_texts(const std::vector<std::string>& values,
                                                              const std::vector<qp::TextValue>& texts) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> counted;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!texts[i].missing) ++counted.try_emplace(values[i], 0, i).first->second.first;
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  for (const auto& [text, figures] : counted) ranked.push_back(figures);
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  return ranked;
}

// A fixed stream of 53-bit numbers.
struct Draws {
  std::uint64_t state;
  std::uint64_t operator()() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  }
};

}  // namespace

struct FloatCase {
  const char* name;
  std::vector<double> values;
  std::size_t count, missing, unique;
  double min, max, mean, std, q25, q50, q75;
};

TEST(ProfileColumn, FloatFiguresMatchPandas) {
  // Expected figures are what pandas' describe() and nunique() give.
  const FloatCase cases[] = {
      {"plain", {1, 2, 3, 4}, 4, 0, 4, 1, 4, 2.5, 1.2909944487358056, 1.75, 2.5, 3.25},
      {"NaN is missing", {kNaN, 5, kNaN, 1}, 2, 2, 2, 1, 5, 3, 2.8284271247461903, 2, 3, 4},
      {"signed zeros are one value", {0.0, -0.0, 1}, 3, 0, 2, 0, 1, 1.0 / 3, 0.5773502691896257, 0, 0, 0.5},
      {"one value", {7}, 1, 0, 1, 7, 7, 7, 0, 7, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = qp::profile_column(floats(c.values), {});
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.missing, c.missing);
    EXPECT_EQ(p.unique, c.unique);
    ASSERT_TRUE(p.has_numeric);
    EXPECT_DOUBLE_EQ(p.min, c.min);
    EXPECT_DOUBLE_EQ(p.max, c.max);
    EXPECT_DOUBLE_EQ(p.mean, c.mean);
    EXPECT_NEAR(p.std, c.std, 1e-12);
    EXPECT_DOUBLE_EQ(p.q25, c.q25);
    EXPECT_DOUBLE_EQ(p.q50, c.q50);
    EXPECT_DOUBLE_EQ(p.q75, c.q75);
  }
}

TEST(ProfileColumn, EmptyAndAllMissingGiveZerosNotNaN) {
  for (const std::vector<double>& values : std::vector<std::vector<double>>{{}, {kNaN, kNaN}}) {
    auto p = qp::profile_column(floats(values), with_top(3));
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.missing, values.size());
    EXPECT_EQ(p.unique, 0u);
    EXPECT_FALSE(p.has_numeric);
    EXPECT_TRUE(p.top.empty());
  }
}

TEST(ProfileColumn, InfinityCountsAsValueAndSpoilsStd) {
  std::vector<double> values{1, kInf, -kInf, 2};
  auto p = qp::profile_column(floats(values), {});
  EXPECT_EQ(p.count, 4u);
  EXPECT_EQ(p.infinities, 2u);
  EXPECT_EQ(p.min, -kInf);
  EXPECT_EQ(p.max, kInf);
  EXPECT_EQ(p.min_row, 2u);
  EXPECT_EQ(p.max_row, 1u);
  EXPECT_TRUE(std::isnan(p.std));
}

TEST(ProfileColumn, MaskAndSentinelMarkMissing) {
  std::vector<std::int64_t> ints{5, 1, 5, 9};
  std::vector<std::uint8_t> mask{0, 1, 0, 0};
  qp::ColumnView nullable{qp::Kind::int64, ints.data(), ints.size()};
  nullable.mask = mask.data();
  auto p = qp::profile_column(nullable, with_top(5));
  EXPECT_EQ(p.missing, 1u);
  EXPECT_EQ(p.unique, 2u);
  EXPECT_DOUBLE_EQ(p.min, 5);
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 0u);
  EXPECT_EQ(p.top[0].count, 2u);

  std::vector<std::int64_t> ticks{std::numeric_limits<std::int64_t>::min(), 10, 20};
  auto t = qp::profile_column({qp::Kind::time, ticks.data(), ticks.size()}, {});
  EXPECT_EQ(t.missing, 1u);
  EXPECT_EQ(t.min_row, 1u);
  EXPECT_EQ(t.max_row, 2u);
}

TEST(ProfileColumn, StridedBuffersAreRead) {
  // Column 1 of a C-ordered 3x2 block.
  std::vector<double> block{1, 10, 2, 20, 3, 30};
  qp::ColumnView column{qp::Kind::float64, block.data() + 1, 3};
  column.stride = 2 * sizeof(double);
  auto p = qp::profile_column(column, {});
  EXPECT_DOUBLE_EQ(p.mean, 20);
}

TEST(ProfileColumn, CategoryCodesCountOnlyOccurringValues) {
  // Categories a, b, unused; codes b, a, missing, b.
  std::vector<std::int8_t> codes{1, 0, -1, 1};
  qp::ColumnView column{qp::Kind::codes, codes.data(), codes.size()};
  column.code_width = 1;
  auto p = qp::profile_column(column, with_top(10));
  EXPECT_EQ(p.unique, 2u);
  EXPECT_EQ(p.missing, 1u);
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 0u);
  EXPECT_EQ(p.top[0].count, 2u);
  EXPECT_FALSE(p.has_numeric);

  // Equal counts keep the categories' order, not the order of appearance.
  std::vector<std::int8_t> tied{2, 1, 0, 2, 1, 0};
  qp::ColumnView tied_column{qp::Kind::codes, tied.data(), tied.size()};
  auto t = qp::profile_column(tied_column, with_top(2));
  ASSERT_EQ(t.top.size(), 2u);
  EXPECT_EQ(tied[t.top[0].first_row], 0);
  EXPECT_EQ(tied[t.top[1].first_row], 1);
}

TEST(ProfileColumn, TextsCompareBytesAndKind) {
  std::vector<qp::TextValue> texts{
      {"caf\xc3\xa9", 1}, {"x", 1}, {"", 0, true}, {"caf\xc3\xa9", 1}, {"x", 2}, {"", 1},
  };
  qp::ColumnView column{qp::Kind::text, nullptr, texts.size()};
  column.texts = texts.data();
  auto p = qp::profile_column(column, with_top(2));
  EXPECT_EQ(p.missing, 1u);
  EXPECT_EQ(p.unique, 4u);  // the same bytes under another kind are another text
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 0u);
  EXPECT_EQ(p.top[0].count, 2u);
  EXPECT_EQ(p.top[1].first_row, 1u);  // ties by first occurrence
}

TEST(ProfileColumns, ThreadsGiveTheSameFiguresAsOneThread) {
  std::vector<std::vector<double>> data;
  std::vector<qp::ColumnView> columns;
  for (int c = 0; c < 16; ++c) {
    std::vector<double> values;
    for (int i = 0; i < 5000; ++i) values.push_back(i % (c + 7) == 0 ? kNaN : (i * 37 + c) % (100 + c));
    data.push_back(std::move(values));
  }
  for (const auto& values : data) columns.push_back(floats(values));
  qp::Options one = with_top(3), many = with_top(3);
  one.threads = 1;
  many.threads = 8;
  auto a = qp::profile_columns(columns, one);
  auto b = qp::profile_columns(columns, many);
  ASSERT_EQ(a.size(), columns.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].unique, b[i].unique);
    EXPECT_EQ(a[i].missing, b[i].missing);
    EXPECT_DOUBLE_EQ(a[i].q50, b[i].q50);
    EXPECT_EQ(a[i].top[0].first_row, b[i].top[0].first_row);
  }
}

TEST(ProfileColumns, ColumnsOfSeveralThreadsBesideColumnsOfOneGiveTheFiguresOfOneThread) {
  // Long texts take several threads each and long distinct floats one: the
  // threads a text gives back go to the floats still waiting.
  constexpr std::size_t kRows = 100000;
  std::vector<std::vector<std::string>> words;
  std::vector<std::vector<qp::TextValue>> texts;
  for (std::uint64_t seed : {3, 4}) {
    words.push_back(drawn_texts(kRows, seed, 50000, [](std::size_t k) { return "w" + std::to_string(k); }));
    auto& views = texts.emplace_back();
    for (const auto& word : words.back()) views.push_back({word, 1});
  }
  std::vector<std::vector<double>> data;
  for (int c = 0; c < 6; ++c) {
    Draws draws{static_cast<std::uint64_t>(c + 11)};
    auto& values = data.emplace_back(kRows);
    for (std::size_t i = 0; i < kRows; ++i) values[i] = i % 9 == 0 ? kNaN : static_cast<double>(draws());
  }
  for (int c = 0; c < 4; ++c) data.emplace_back(5000, static_cast<double>(c));
  std::vector<qp::ColumnView> columns;
  for (const auto& views : texts) {
    qp::ColumnView column{qp::Kind::text, nullptr, views.size()};
    column.texts = views.data();
    columns.push_back(column);
  }
  for (const auto& values : data) columns.push_back(floats(values));
  qp::Options one = with_top(2), many = with_top(2);
  one.threads = 1;
  many.threads = 8;
  const auto a = qp::profile_columns(columns, one);
  for (int call = 0; call < 5; ++call) {
    const auto b = qp::profile_columns(columns, many);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].unique, b[i].unique) << i;
      EXPECT_EQ(a[i].missing, b[i].missing) << i;
      EXPECT_DOUBLE_EQ(a[i].q50, b[i].q50) << i;
      ASSERT_EQ(a[i].top.size(), b[i].top.size()) << i;
      EXPECT_EQ(a[i].top[0].first_row, b[i].top[0].first_row) << i;
      EXPECT_EQ(a[i].top[0].count, b[i].top[0].count) << i;
    }
  }
}

TEST(ProfileColumns, ReturnWithTheirColumnsWhileLateHelpersFindNothingLeft) {
  // Helpers are not waited for, only the columns they took: many short calls
  // in a row, each over columns freed when it returns, give every column's
  // figures; a column whose reader throws is thrown once all are done.
  for (int call = 0; call < 300; ++call) {
    std::vector<std::vector<double>> data(12, std::vector<double>(200));
    for (std::size_t c = 0; c < data.size(); ++c)
      for (std::size_t i = 0; i < 200; ++i) data[c][i] = static_cast<double>(i % (c + 5));
    std::vector<qp::ColumnView> columns;
    for (const auto& values : data) columns.push_back(floats(values));
    qp::Options options = with_top(1);
    options.threads = 8;
    auto profiles = qp::profile_columns(columns, options);
    ASSERT_EQ(profiles.size(), data.size());
    for (std::size_t c = 0; c < data.size(); ++c) ASSERT_EQ(profiles[c].unique, c + 5) << call;
  }
  std::vector<std::uintptr_t> objects(100, 1);
  std::vector<double> values(100, 1.0);
  qp::ColumnView throwing{qp::Kind::text, objects.data(), objects.size()};
  throwing.read_object = [](std::uintptr_t, qp::TextValue*) -> bool { throw std::runtime_error("unreadable"); };
  std::vector<qp::ColumnView> columns(6, floats(values));
  columns.push_back(throwing);
  qp::Options options;
  options.threads = 4;
  EXPECT_THROW(qp::profile_columns(columns, options), std::runtime_error);
}

TEST(ProfileColumn, FewDistinctValuesGiveTheSameFiguresAsMany) {
  // 3 distinct values over many rows take the grouped path; the same values
  // plus one distinct value per row take the path that copies every value.
  std::vector<double> few, many;
  for (int i = 0; i < 9000; ++i) few.push_back(i % 3 == 0 ? -1.5 : (i % 3 == 1 ? 2.0 : 7.25));
  auto grouped = qp::profile_column(floats(few), {});
  double mean = (-1.5 + 2.0 + 7.25) / 3;
  EXPECT_EQ(grouped.unique, 3u);
  EXPECT_NEAR(grouped.mean, mean, 1e-12);
  EXPECT_DOUBLE_EQ(grouped.q25, -1.5);
  EXPECT_DOUBLE_EQ(grouped.q50, 2.0);
  EXPECT_DOUBLE_EQ(grouped.q75, 7.25);
  many = few;
  std::sort(many.begin(), many.end());
  auto copied = qp::profile_column(floats(many), {});
  EXPECT_NEAR(grouped.std, copied.std, 1e-12);
  EXPECT_DOUBLE_EQ(grouped.q75, copied.q75);
}

TEST(ProfileColumn, LongColumnsOfDistinctValuesAreSortedWithTheSameFigures) {
  // 100,000 rows of mostly distinct values take the sorting path; the
  // expected figures are computed here the plain way.
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) values.push_back(i % 10 == 0 ? kNaN : ((i * 7919) % 100003) * (i % 2 ? -0.5 : 1.0));
  values[1] = values[3] = values[5] = 42.0;  // the most frequent value, first at row 1
  auto p = qp::profile_column(floats(values), with_top(2));
  std::vector<double> present;
  for (double v : values)
    if (!std::isnan(v)) present.push_back(v);
  std::sort(present.begin(), present.end());
  std::vector<double> copy = present;
  std::size_t distinct = static_cast<std::size_t>(std::unique(copy.begin(), copy.end()) - copy.begin());
  EXPECT_EQ(p.count, present.size());
  EXPECT_EQ(p.unique, distinct);
  EXPECT_DOUBLE_EQ(p.min, present.front());
  EXPECT_DOUBLE_EQ(p.max, present.back());
  double position = 0.5 * static_cast<double>(present.size() - 1);
  auto lower = static_cast<std::size_t>(position);
  EXPECT_DOUBLE_EQ(p.q50, present[lower] + (present[lower + 1] - present[lower]) * (position - lower));
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 1u);
  EXPECT_EQ(p.top[0].count, 3u);

  std::vector<std::int64_t> ticks(100000);
  for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<std::int64_t>(i) * -3 + 7;
  auto t = qp::profile_column({qp::Kind::int64, ticks.data(), ticks.size()}, with_top(1));
  EXPECT_EQ(t.unique, ticks.size());
  EXPECT_DOUBLE_EQ(t.min, static_cast<double>(ticks.back()));
  EXPECT_EQ(t.max_row, 0u);
  EXPECT_EQ(t.top[0].first_row, 0u);  // all counts tie: the first row's value
}

TEST(ProfileColumn, TextsSharingAnObjectCountAsTheirText) {
  // Rows 0 and 2 share object 7; row 3 holds the same text in object 9; row
  // 5's object is missing.
  const std::vector<std::uintptr_t> rows{7, 8, 7, 9, 10, 11};
  auto text_of = [](std::uintptr_t address) -> qp::TextValue {
    switch (address) {
      case 7:
      case 9: return {"x", 1};
      case 8:
      case 10: return {"y", 1};
      default: return {"", 1, true};
    }
  };
  qp::ColumnView column{qp::Kind::text, rows.data(), rows.size()};
  column.read_object = [&](std::uintptr_t address, qp::TextValue* value) {
    *value = text_of(address);
    return true;
  };
  auto p = qp::profile_column(column, with_top(2));
  EXPECT_EQ(p.unique, 2u);
  EXPECT_EQ(p.missing, 1u);
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 0u);
  EXPECT_EQ(p.top[0].count, 3u);
  EXPECT_EQ(p.top[1].first_row, 1u);
  EXPECT_EQ(p.top[1].count, 2u);
}

TEST(ProfileColumn, ObjectsAreCountedByAddressThenByText) {
  // Rows point at objects; objects 1 and 3 hold the same text, object 4 is
  // missing. Each distinct object is read once (plus compares of equal hashes).
  const std::vector<std::uintptr_t> rows{1, 2, 1, 3, 4, 3, 2, 1};
  const std::vector<qp::TextValue> objects{{}, {"x", 1}, {"y", 1}, {"x", 1}, {"", 0, true}};
  qp::ColumnView column{qp::Kind::text, rows.data(), rows.size()};
  std::size_t reads = 0;
  column.read_object = [&](std::uintptr_t address, qp::TextValue* value) {
    ++reads;
    *value = objects[address];
    return true;
  };
  auto p = qp::profile_column(column, with_top(2));
  EXPECT_EQ(p.unique, 2u);
  EXPECT_EQ(p.missing, 1u);
  EXPECT_EQ(p.count, 7u);
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 0u);  // "x": rows 0, 2, 3, 5, 7
  EXPECT_EQ(p.top[0].count, 5u);
  EXPECT_EQ(p.top[1].first_row, 1u);
  EXPECT_EQ(p.top[1].count, 2u);
  EXPECT_LE(reads, 6u);

  column.read_object = [](std::uintptr_t address, qp::TextValue*) { return address != 3; };  // not a text
  auto refused = qp::profile_column(column, with_top(1));
  EXPECT_TRUE(refused.unread);
  EXPECT_EQ(refused.count, 0u);
  EXPECT_TRUE(refused.top.empty());
}

TEST(ProfileColumn, ColumnsOfMillionsOfRowsSortLikeStdSort) {
  // Above two million values the sort splits the column at sampled
  // splitters first; the figures must not depend on how it splits.
  constexpr std::size_t kRows = 2'500'000;
  Draws next{12345};
  struct Case {
    const char* name;
    std::function<double(std::size_t)> value;
  };
  const Case cases[] = {
      {"spread over many exponents, with NaN",
       [&](std::size_t i) {
         return i % 11 == 0 ? kNaN
                            : std::ldexp(static_cast<double>(next() % 1000) - 500, static_cast<int>(next() % 80) - 40);
       }},
      {"every value twice", [&](std::size_t i) { return static_cast<double>(i % (kRows / 2) * 7919 % kRows) - 1e6; }},
      {"a block of equal values among distinct ones",
       [&](std::size_t i) { return i > kRows / 3 && i < kRows / 3 + 200'000 ? 0.25 : static_cast<double>(next()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values(kRows);
    for (std::size_t i = 0; i < kRows; ++i) values[i] = c.value(i);
    auto p = qp::profile_column(floats(values), with_top(1));
    std::vector<double> present;
    for (double v : values)
      if (!std::isnan(v)) present.push_back(v);
    std::sort(present.begin(), present.end());
    auto quantile = [&](double q) {
      double position = q * static_cast<double>(present.size() - 1);
      auto lower = static_cast<std::size_t>(position);
      return present[lower] + (present[lower + 1] - present[lower]) * (position - static_cast<double>(lower));
    };
    EXPECT_EQ(p.count, present.size());
    EXPECT_EQ(p.unique, static_cast<std::size_t>(std::unique_copy(present.begin(), present.end(), values.begin()) -
                                                 values.begin()));
    EXPECT_DOUBLE_EQ(p.min, present.front());
    EXPECT_DOUBLE_EQ(p.max, present.back());
    EXPECT_DOUBLE_EQ(p.q25, quantile(0.25));
    EXPECT_DOUBLE_EQ(p.q50, quantile(0.5));
    EXPECT_DOUBLE_EQ(p.q75, quantile(0.75));
    std::size_t longest = 0;
    for (std::size_t i = 0, j = 0; i < present.size(); i = j) {
      for (j = i; j < present.size() && present[j] == present[i];) ++j;
      longest = std::max(longest, j - i);
    }
    ASSERT_EQ(p.top.size(), 1u);
    EXPECT_EQ(p.top[0].count, longest);
  }

  // Integers over the whole range: the sort's offsets must not overflow.
  std::vector<std::int64_t> ticks(kRows);
  for (std::size_t i = 0; i < kRows; ++i) ticks[i] = static_cast<std::int64_t>(next() << 11);
  ticks[7] = std::numeric_limits<std::int64_t>::max();
  ticks[8] = std::numeric_limits<std::int64_t>::min() + 1;
  auto t = qp::profile_column({qp::Kind::int64, ticks.data(), ticks.size()}, {});
  std::sort(ticks.begin(), ticks.end());
  EXPECT_EQ(t.unique, static_cast<std::size_t>(std::unique(ticks.begin(), ticks.end()) - ticks.begin()));
  EXPECT_EQ(t.min_row, 8u);
  EXPECT_EQ(t.max_row, 7u);
}

// 64-bit integers that one double cannot tell apart: the extremes are the
// exact values, on every path (few values grouped, all values kept, sorted).
TEST(ProfileColumn, WideIntegerExtremesAreExact) {
  constexpr std::int64_t kBase = 1700000000000000000;
  const std::vector<std::int64_t> ids{kBase + 100, kBase + 1, kBase + 50};
  struct Case {
    const char* name;
    std::size_t repeat;  // rows per value
    std::size_t filler;  // further distinct rows in between
  };
  for (const Case& c :
       {Case{"all values kept", 1, 0}, Case{"few values grouped", 40, 0}, Case{"many distinct sorted", 1, 70000}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> signed_values;
    std::vector<std::uint64_t> unsigned_values;
    for (std::size_t r = 0; r < c.repeat; ++r)
      for (auto id : ids) signed_values.push_back(id);
    for (std::size_t i = 0; i < c.filler; ++i) signed_values.push_back(kBase + 1000 + static_cast<std::int64_t>(i));
    for (auto v : signed_values) unsigned_values.push_back(static_cast<std::uint64_t>(v) + (std::uint64_t{1} << 63));
    auto s = qp::profile_column({qp::Kind::int64, signed_values.data(), signed_values.size()}, {});
    EXPECT_EQ(signed_values[s.min_row], kBase + 1);
    EXPECT_EQ(signed_values[s.max_row], c.filler ? kBase + 999 + static_cast<std::int64_t>(c.filler) : kBase + 100);
    auto u = qp::profile_column({qp::Kind::uint64, unsigned_values.data(), unsigned_values.size()}, {});
    EXPECT_EQ(unsigned_values[u.min_row], static_cast<std::uint64_t>(kBase + 1) + (std::uint64_t{1} << 63));
    EXPECT_EQ(unsigned_values[u.max_row], unsigned_values[s.max_row]);
  }
}

TEST(TextHash, DependsOnTheBytesAndTagOnly) {
  // Every prefix of a long text, stored twice at different alignments: the
  // copies hash alike, distinct texts (and the same bytes under another tag)
  // do not.
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  std::string shifted = "x" + text;
  std::vector<std::uint64_t> hashes;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::string_view here(text.data(), n), there(shifted.data() + 1, n);
    ASSERT_EQ(qp::text_hash(here, 1), qp::text_hash(there, 1)) << n;
    hashes.push_back(qp::text_hash(here, 1));
    hashes.push_back(qp::text_hash(here, 2));
  }
  // Texts that differ in one byte only, anywhere.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string changed = text.substr(0, 40);
    changed[at] ^= 1;
    hashes.push_back(qp::text_hash(changed, 1));
  }
  for (int k = 0; k < 100000; ++k) hashes.push_back(qp::text_hash("word " + std::to_string(k), 0));
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

TEST(TextHash, EveryByteOfAShortTextCounts) {
  // Texts of up to 15 bytes are hashed from overlapping loads: a change of
  // any one byte, at any length, must change the hash.
  for (std::size_t n = 1; n <= 15; ++n) {
    const std::string text = std::string("abcdefghijklmno").substr(0, n);
    const std::uint64_t hash = qp::text_hash(text, 1);
    for (std::size_t at = 0; at < n; ++at) {
      std::string changed = text;
      changed[at] = 'z';
      EXPECT_NE(qp::text_hash(changed, 1), hash) << n << " " << at;
    }
    EXPECT_NE(qp::text_hash(text + '\0', 1), hash) << n;  // a trailing zero byte is a byte too
  }
}

TEST(ProfileColumn, FewTopValuesAgreeWithTheFullRanking) {
  // A few values are picked while the table is scanned, many are ranked by
  // sorting: both keep the highest counts with ties to the earlier first row.
  // The text column holds about as many distinct texts as rows (its table is
  // sized for the share that occurs).
  constexpr std::size_t kRows = 20'000;
  std::uint64_t state = 11;
  std::vector<double> numbers(kRows);
  std::vector<std::uint8_t> bytes(kRows);
  std::vector<std::string> words(kRows);
  std::vector<qp::TextValue> texts(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    numbers[i] = static_cast<double>((state >> 33) % 700);
    bytes[i] = static_cast<std::uint8_t>((state >> 40) % 9);
    words[i] = "w" + std::to_string((state >> 20) % kRows);
  }
  for (std::size_t i = 0; i < kRows; ++i) texts[i] = {words[i], 1};
  qp::ColumnView text_column{qp::Kind::text, nullptr, kRows};
  text_column.texts = texts.data();
  const std::vector<std::pair<const char*, qp::ColumnView>> columns{
      {"numbers", floats(numbers)}, {"bytes", {qp::Kind::uint8, bytes.data(), kRows}}, {"texts", text_column}};
  for (const auto& [name, column] : columns) {
    SCOPED_TRACE(name);
    const auto all = qp::profile_column(column, with_top(kRows)).top;
    for (std::size_t n : {1u, 3u, 64u}) {
      const auto few = qp::profile_column(column, with_top(n)).top;
      ASSERT_EQ(few.size(), std::min(n, all.size()));
      for (std::size_t k = 0; k < few.size(); ++k) {
        EXPECT_EQ(few[k].first_row, all[k].first_row) << n << " " << k;
        EXPECT_EQ(few[k].count, all[k].count) << n << " " << k;
      }
    }
  }
  std::map<std::string, std::size_t> distinct;
  for (const auto& word : words) ++distinct[word];
  auto p = qp::profile_column(text_column, with_top(1));
  EXPECT_EQ(p.unique, distinct.size());
  std::size_t most = 0;
  for (const auto& [word, count] : distinct) most = std::max(most, count);
  EXPECT_EQ(p.top[0].count, most);
}

TEST(ProfileColumn, ArrowChunksReadFromOffsetsAndValidity) {
  // Chunk 1: "utf8" with 32-bit offsets, sliced at row 1, row 2 of the slice
  // missing; chunk 2: "large_utf8". Rows: "b", "", None, "b" | "é", "", "b".
  const std::string data1 = "abb";
  const std::vector<std::int32_t> offsets1{0, 1, 2, 2, 2, 3};
  const std::uint8_t validity1[] = {0b10111};  // bit 3 (row 2 of the slice) cleared
  const std::string data2 =
      "\xc3\xa9"
      "b";
  const std::vector<std::int64_t> offsets2{0, 2, 2, 3};
  qp::ColumnView column{qp::Kind::text, nullptr, 7};
  column.arrow_chunks = {{4, 1, offsets1.data(), 4, data1.data(), validity1},
                         {3, 0, offsets2.data(), 8, data2.data(), nullptr}};
  auto p = qp::profile_column(column, with_top(3));
  EXPECT_EQ(p.rows, 7u);
  EXPECT_EQ(p.missing, 1u);
  EXPECT_EQ(p.count, 6u);
  EXPECT_EQ(p.unique, 3u);
  ASSERT_EQ(p.top.size(), 3u);
  EXPECT_EQ(p.top[0].first_row, 0u);  // "b" x3
  EXPECT_EQ(p.top[0].count, 3u);
  EXPECT_EQ(p.top[1].first_row, 1u);  // "" x2, across both chunks
  EXPECT_EQ(p.top[1].count, 2u);
  EXPECT_EQ(p.top[2].first_row, 4u);  // "é"
}

TEST(ProfileColumn, ObjectPerRowIsCountedByText) {
  // Every row its own object (as text read from a file): texts repeat across
  // objects; a masked row and a missing object are missing; one non-text
  // object leaves the column unread.
  constexpr std::size_t kRows = 5000;
  std::vector<std::uintptr_t> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) rows[i] = i;
  std::vector<std::string> texts(kRows);
  for (std::size_t i = 0; i < kRows; ++i) texts[i] = "value " + std::to_string(i % 7);
  std::vector<std::uint8_t> mask(kRows, 0);
  mask[0] = 1;
  qp::ColumnView column{qp::Kind::text, rows.data(), kRows};
  column.mask = mask.data();
  column.read_object = [&](std::uintptr_t address, qp::TextValue* value) {
    if (address == 8) {
      value->missing = true;
    } else {
      *value = {texts[address], 1};
    }
    return true;
  };
  auto p = qp::profile_column(column, with_top(2));
  EXPECT_EQ(p.missing, 2u);
  EXPECT_EQ(p.unique, 7u);
  ASSERT_EQ(p.top.size(), 2u);
  EXPECT_EQ(p.top[0].first_row, 1u);  // rows 0 and 8 aside every text holds 714 rows: the first wins
  EXPECT_EQ(p.top[0].count, 714u);

  column.read_object = [](std::uintptr_t address, qp::TextValue* value) {
    *value = {"x", 1};
    return address != 4000;
  };
  EXPECT_TRUE(qp::profile_column(column, with_top(1)).unread);
}

TEST(ProfileColumn, LongTextsAreComparedWhole) {
  // Texts longer than a table entry holds, differing in their last byte only,
  // with a short one among them.
  const std::string stem(40, 'x');
  const std::vector<std::string> values{stem + "a", stem + "b", stem + "a", "short", stem + "b", stem + "a"};
  std::vector<qp::TextValue> texts;
  for (const auto& value : values) texts.push_back({value, 1});
  qp::ColumnView column{qp::Kind::text, nullptr, texts.size()};
  column.texts = texts.data();
  auto p = qp::profile_column(column, with_top(3));
  EXPECT_EQ(p.unique, 3u);
  ASSERT_EQ(p.top.size(), 3u);
  EXPECT_EQ(p.top[0].first_row, 0u);
  EXPECT_EQ(p.top[0].count, 3u);
  EXPECT_EQ(p.top[1].first_row, 1u);
  EXPECT_EQ(p.top[1].count, 2u);
}

TEST(ProfileColumn, MostlyDistinctTextsAroundTheEntrySizeAreCountedExactly) {
  // Mostly distinct texts of 7, 8, 15 and 16 bytes: those that fit a table
  // entry are compared there, longer ones by reading their first row again;
  // texts that differ only in their last byte, or by one byte of length, stay
  // apart.
  constexpr std::size_t kRows = 30'000;
  constexpr std::size_t kPrefix[] = {1, 2, 9, 10};  // + 6 digits
  const auto values = drawn_texts(kRows, 5, 40'000, [&](std::size_t k) {
    return std::string(kPrefix[k % 4], 'q') + std::to_string(100000 + k / 4);
  });
  std::vector<qp::TextValue> texts(kRows);
  for (std::size_t i = 0; i < kRows; ++i) texts[i] = {values[i], 1};
  const auto ranked = ranked_texts(values, texts);
  qp::ColumnView column{qp::Kind::text, nullptr, kRows};
  column.texts = texts.data();
  auto p = qp::profile_column(column, with_top(3));
  EXPECT_EQ(p.unique, ranked.size());
  ASSERT_EQ(p.top.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(p.top[k].count, ranked[k].first);
    EXPECT_EQ(p.top[k].first_row, ranked[k].second);
  }
}

namespace {

void check_text_parts(std::size_t distinct) {
  constexpr std::size_t kRows = 300'000;
  const auto values = drawn_texts(kRows, 7, distinct, [](std::size_t k) {
    return k % 3 ? "v" + std::to_string(k) : std::string(30, 'x') + std::to_string(k);
  });
  std::vector<qp::TextValue> texts(kRows);
  for (std::size_t i = 0; i < kRows; ++i) texts[i] = {values[i], 1, i % 17 == 0};
  const auto ranked = ranked_texts(values, texts);
  qp::ColumnView column{qp::Kind::text, nullptr, kRows};
  column.texts = texts.data();
  // The same rows as one object each, read through their addresses (here
  // the row number + 1): slow to read, they keep their hashes in parts.
  std::vector<std::uintptr_t> addresses(kRows);
  for (std::size_t i = 0; i < kRows; ++i) addresses[i] = i + 1;
  qp::ColumnView objects{qp::Kind::text, addresses.data(), kRows};
  objects.read_object = [&](std::uintptr_t address, qp::TextValue* value) {
    *value = texts[address - 1];
    return true;
  };
  // Within a small working memory the parts are more and smaller; counts
  // alone (the glimpse) take parts for objects too.
  struct Run {
    const qp::ColumnView& column;
    unsigned threads;
    std::size_t working_bytes, top;
  };
  for (const Run& run : {Run{column, 1, 0, 5}, Run{column, 4, 0, 5}, Run{column, 4, 300'000, 5}, Run{objects, 4, 0, 5},
                         Run{objects, 4, 0, 0}, Run{objects, 3, 2'000'000, 0}}) {
    SCOPED_TRACE(run.column.texts ? "texts" : "objects");
    SCOPED_TRACE(run.threads);
    SCOPED_TRACE(run.working_bytes);
    qp::Options options = with_top(run.top);
    options.threads = run.threads;
    options.working_bytes = run.working_bytes;
    auto p = qp::profile_column(run.column, options);
    EXPECT_EQ(p.missing, (kRows + 16) / 17);
    EXPECT_EQ(p.unique, ranked.size());
    ASSERT_EQ(p.top.size(), run.top);
    for (std::size_t k = 0; k < run.top; ++k) {
      EXPECT_EQ(p.top[k].count, ranked[k].first);
      EXPECT_EQ(p.top[k].first_row, ranked[k].second);
    }
  }
}

}  // namespace

TEST(ProfileColumn, LongTextColumnsCountedInPartsAgreeWithOneThread) {
  // Above a quarter million rows a text column whose table would be large is
  // counted in parts, each taking the texts of one part of the hashes; a
  // column of mostly distinct texts has more parts than threads, which take
  // them in turn.
  for (std::size_t distinct : {std::size_t{50'000}, std::size_t{100'000'000}}) {
    SCOPED_TRACE(distinct);
    check_text_parts(distinct);
  }
}

TEST(ProfileColumn, DistinctCountsAloneAgreeWithTheWholeProfile) {
  // Asked for no other figure (the glimpse), a long column of mostly distinct
  // values is counted in buckets of its hashes, in two passes beyond a
  // million values; the counts are those of the whole profile: -0.0 is 0.0,
  // NaN and NaT are missing, and -1, whose bits are all ones, is a value like
  // any other.
  constexpr std::size_t kRows = 1'200'000;
  std::vector<double> reals(kRows);
  std::vector<std::int64_t> integers(kRows), ticks(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto k = static_cast<std::int64_t>((i * 2654435761u) % 1'100'009);
    reals[i] = i % 13 == 0 ? kNaN : i % 7 == 0 ? (i % 2 ? -0.0 : 0.0) : static_cast<double>(k) * 0.25;
    integers[i] = i % 11 == 0 ? -1 : i % 5 == 0 ? std::numeric_limits<std::int64_t>::max() : k - 550'000;
    ticks[i] = i % 9 == 0 ? std::numeric_limits<std::int64_t>::min() : k * 1'000'000'007;
  }
  const qp::ColumnView columns[] = {{qp::Kind::float64, reals.data(), kRows},
                                    {qp::Kind::int64, integers.data(), kRows},
                                    {qp::Kind::time, ticks.data(), kRows}};
  for (const auto& column : columns) {
    SCOPED_TRACE(static_cast<int>(column.kind));
    const auto whole = qp::profile_column(column, qp::Options{});
    EXPECT_GT(whole.unique, kRows / 2);
    // Within a working memory smaller than the keys the column is read in
    // more passes, each keeping the keys of a part of the hashes.
    for (std::size_t working_bytes : {std::size_t{0}, std::size_t{3} << 20, std::size_t{1}}) {
      SCOPED_TRACE(working_bytes);
      qp::Options counts_only;
      counts_only.numeric_figures = false;
      counts_only.working_bytes = working_bytes;
      const auto counted = qp::profile_column(column, counts_only);
      EXPECT_EQ(counted.unique, whole.unique);
      EXPECT_EQ(counted.missing, whole.missing);
      EXPECT_EQ(counted.count, whole.count);
    }
  }
}

TEST(TakeRows, TakenRowsCountAsTheColumnOfThoseRows) {
  // A sample with repeats, out of order, from a strided float column with a
  // mask, int16 codes, Arrow chunks (sliced, with validity) and objects: each
  // is counted as the column holding just those rows.
  const std::vector<std::size_t> rows{6, 0, 2, 2, 5, 3, 6};
  const double pairs[] = {1, 0, kNaN, 0, 2, 0, 2, 0, 3, 0, 1, 0, 4, 0};  // every other double is a row
  const std::uint8_t mask[] = {0, 0, 0, 1, 0, 0, 0};
  qp::ColumnView reals{qp::Kind::float64, pairs, 7, 2 * sizeof(double)};
  reals.mask = mask;
  const std::int16_t codes[] = {0, 1, -1, 1, 2, 0, 2};
  qp::ColumnView categories{qp::Kind::codes, codes, 7};
  categories.code_width = 2;
  const std::string data1 = "abb", data2 = "cb";
  const std::vector<std::int32_t> offsets1{0, 1, 2, 2, 2, 3};
  const std::vector<std::int64_t> offsets2{0, 1, 1, 2};
  const std::uint8_t validity1[] = {0b10111};  // rows "b", "", None, "b" | "c", "", "b"
  qp::ColumnView arrow{qp::Kind::text, nullptr, 7};
  arrow.arrow_chunks = {{4, 1, offsets1.data(), 4, data1.data(), validity1},
                        {3, 0, offsets2.data(), 8, data2.data(), nullptr}};
  const std::vector<std::string> words{"x", "y", "x", "z", "y", "x", "w"};
  std::vector<std::uintptr_t> addresses{0, 1, 2, 3, 4, 5, 6};
  qp::ColumnView objects{qp::Kind::text, addresses.data(), 7};
  objects.read_object = [&](std::uintptr_t address, qp::TextValue* value) {
    *value = {words[address], 1};
    return true;
  };
  struct Case {
    const char* name;
    const qp::ColumnView& column;
    std::size_t missing, unique;  // of rows 6, 0, 2, 2, 5, 3, 6
  };
  const Case cases[] = {
      {"masked strided floats", reals, 1, 3},  // 4, 1, 2, 2, 1, masked, 4
      {"codes", categories, 2, 3},             // 2, 0, -1, -1, 0, 1, 2
      {"arrow", arrow, 2, 2},                  // "b", "b", None, None, "", "b", "b"
      {"objects", objects, 0, 3},              // w, x, x, x, x, z, w
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qp::TakenRows taken = qp::take_rows(c.column, rows);
    const auto p = qp::profile_column(taken.view, with_top(2));
    EXPECT_EQ(p.rows, rows.size());
    EXPECT_EQ(p.missing, c.missing);
    EXPECT_EQ(p.unique, c.unique);
  }
}

// The figures of a column of 64-bit numbers computed the plain way: sorted
// present values, their runs, and the first row of each value (NaN missing,
// -0.0 the value 0.0).
struct PlainFigures {
  std::size_t count = 0, unique = 0, zeros = 0, infinities = 0;
  double min = 0, max = 0, mean = 0, std = 0, q25 = 0, q50 = 0, q75 = 0;
  std::size_t min_row = 0, max_row = 0;
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (count, first row), as the engine ranks them
};

template <class T>
PlainFigures plain_figures(const std::vector<T>& values, const std::vector<std::uint8_t>& mask, bool time_kind) {
  PlainFigures r;
  std::map<T, std::pair<std::size_t, std::size_t>> counted;  // value -> (count, first row)
  std::vector<T> present;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if ((!mask.empty() && mask[i]) || (time_kind && values[i] == std::numeric_limits<T>::min())) continue;
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(values[i])) continue;
      r.infinities += std::isinf(values[i]);
    }
    r.zeros += values[i] == 0;
    present.push_back(values[i]);
    ++counted.try_emplace(values[i], 0, i).first->second.first;
  }
  r.count = present.size();
  r.unique = counted.size();
  r.min_row = counted.begin()->second.second;
  r.max_row = counted.rbegin()->second.second;
  for (const auto& entry : counted) r.ranked.push_back(entry.second);
  std::sort(r.ranked.begin(), r.ranked.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::sort(present.begin(), present.end());
  r.min = static_cast<double>(present.front());
  r.max = static_cast<double>(present.back());
  // Summed in long double: the plain figure is the exact one, near enough.
  long double sum = 0;
  for (T v : present) sum += static_cast<double>(v);
  r.mean = static_cast<double>(sum / static_cast<long double>(r.count));
  long double squares = 0;
  for (T v : present) {
    const long double d = static_cast<long double>(static_cast<double>(v)) - r.mean;
    squares += d * d;
  }
  r.std = static_cast<double>(std::sqrt(squares / static_cast<long double>(r.count - 1)));
  auto quantile = [&](double q) {
    double position = q * static_cast<double>(present.size() - 1);
    auto lower = static_cast<std::size_t>(position);
    auto low = static_cast<double>(present[lower]);
    return low + (static_cast<double>(present[lower + 1]) - low) * (position - static_cast<double>(lower));
  };
  r.q25 = quantile(0.25);
  r.q50 = quantile(0.5);
  r.q75 = quantile(0.75);
  return r;
}

// Equal within `tolerance`, or both the same infinity, or both NaN.
void expect_close(double actual, double expected, double tolerance) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else if (std::isinf(expected)) {
    EXPECT_EQ(actual, expected);
  } else {
    EXPECT_NEAR(actual, expected, tolerance);
  }
}

// A profile with three top values against the plain figures of a column of
// `rows` rows; `std_tolerance` relative to the deviation.
void expect_plain_figures(const qp::ColumnProfile& p, const PlainFigures& r, std::size_t rows, double std_tolerance) {
  EXPECT_EQ(p.count, r.count);
  EXPECT_EQ(p.missing, rows - r.count);
  EXPECT_EQ(p.unique, r.unique);
  EXPECT_EQ(p.min_row, r.min_row);
  EXPECT_EQ(p.max_row, r.max_row);
  expect_close(p.mean, r.mean, (std::abs(r.mean) + r.std) * 1e-12);  // sums in another order
  expect_close(p.std, r.std, r.std * std_tolerance);
  for (auto [got, expected] : {std::pair{p.q25, r.q25}, {p.q50, r.q50}, {p.q75, r.q75}}) {
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_DOUBLE_EQ(got, expected);
    }
  }
  ASSERT_EQ(p.top.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(p.top[k].count, r.ranked[k].first) << k;
    EXPECT_EQ(p.top[k].first_row, r.ranked[k].second) << k;
  }
}

TEST(ProfileColumn, LongIntegerAndTimeColumnsMatchThePlainFigures) {
  // Long columns of mostly distinct integers are sorted in parts by their
  // high bits, on the threads given, or counted in an array when their range
  // is narrower than their rows; times in whole seconds, milliseconds or
  // microseconds are taken as counts of that unit. Every figure must be the
  // plain one, on one thread or several, whatever the spread of the values.
  constexpr std::size_t kRows = 300'000;
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  Draws next{99};
  struct Case {
    const char* name;
    qp::Kind kind;
    std::function<std::int64_t(std::size_t)> value;
    bool masked = false;
  };
  const std::int64_t second_ns = 1'000'000'000;
  const Case cases[] = {
      {"stamps in whole seconds as ns, with NaT", qp::Kind::time,
       [&](std::size_t i) {
         return i % 17 == 0 ? kNaT : (946'684'800 + static_cast<std::int64_t>(next() % 1'000'000'000)) * second_ns;
       }},
      {"stamps in ms as us, one off the unit near the end", qp::Kind::time,
       [&](std::size_t i) {
         return i == kRows - 3 ? 1'600'000'000'000'001
                               : 1'600'000'000'000'000 + static_cast<std::int64_t>(next() % 10'000'000) * 1000;
       }},
      {"negative stamps before 1970 in seconds as us", qp::Kind::time,
       [&](std::size_t) { return -static_cast<std::int64_t>(next() % 2'000'000'000) * 1'000'000; }},
      {"integers over the whole range", qp::Kind::int64,
       [&](std::size_t i) {
         return i == 5   ? std::numeric_limits<std::int64_t>::max()
                : i == 6 ? kNaT
                         : static_cast<std::int64_t>(next() << 11);
       }},
      {"one value in half the rows among distinct ones", qp::Kind::int64,
       [&](std::size_t i) { return i % 2 ? 42 : static_cast<std::int64_t>(next() % 100'000'000); }},
      {"values in 1000 narrow clusters, masked rows", qp::Kind::int64,
       [&](std::size_t) {
         return static_cast<std::int64_t>(next() % 1000) * 1'000'000'000'000 + static_cast<std::int64_t>(next() % 500);
       },
       true},
      {"distinct values, five of them twice, first seen late", qp::Kind::int64,
       [&](std::size_t i) {
         const std::size_t late = kRows - 1000;
         return static_cast<std::int64_t>(i >= late && i % 200 == 0 ? (i - 150'000) * 7919 : i * 7919);
       }},
      {"stamps within a day in whole seconds as ns, with NaT: counted in an array", qp::Kind::time,
       [&](std::size_t i) {
         return i % 13 == 0 ? kNaT : (1'600'000'000 + static_cast<std::int64_t>(next() % 86'400)) * second_ns;
       }},
      {"a narrow range, about a thousand values twice", qp::Kind::int64,
       [&](std::size_t i) { return static_cast<std::int64_t>(i * 7919 % 299'000) - 7; }},
      {"each value about three times", qp::Kind::int64,
       [&](std::size_t i) { return static_cast<std::int64_t>((i * 2654435761u) % (kRows / 3)) - 50'000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> values(kRows);
    std::vector<std::uint8_t> mask;
    for (std::size_t i = 0; i < kRows; ++i) values[i] = c.value(i);
    if (c.masked)
      for (std::size_t i = 0; i < kRows; ++i) mask.push_back(i % 5 == 1);
    const auto r = plain_figures(values, mask, c.kind == qp::Kind::time);
    qp::ColumnView column{c.kind, values.data(), kRows};
    if (c.masked) column.mask = mask.data();
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      qp::Options options = with_top(3);
      options.threads = threads;
      const auto p = qp::profile_column(column, options);
      expect_plain_figures(p, r, kRows, 1e-9);
      qp::Options counts_only = options;
      counts_only.numeric_figures = false;
      counts_only.top_values = 0;
      EXPECT_EQ(qp::profile_column(column, counts_only).unique, r.unique);
      counts_only.working_bytes = 1;  // a few parts at a time; a part larger than that alone
      EXPECT_EQ(qp::profile_column(column, counts_only).unique, r.unique);
    }
  }
}

// `std_tolerance`: relative to the deviation.
template <class T>
void check_long_floats(const std::vector<T>& values, const std::vector<std::uint8_t>& mask,
                       double std_tolerance = 1e-9) {
  const auto r = plain_figures(values, mask, false);
  qp::ColumnView column{std::is_same_v<T, float> ? qp::Kind::float32 : qp::Kind::float64, values.data(), values.size()};
  if (!mask.empty()) column.mask = mask.data();
  std::optional<qp::ColumnProfile> one_thread;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    qp::Options options = with_top(3);
    options.threads = threads;
    const auto p = qp::profile_column(column, options);
    expect_plain_figures(p, r, values.size(), std_tolerance);
    EXPECT_EQ(p.zeros, r.zeros);
    EXPECT_EQ(p.infinities, r.infinities);
    EXPECT_EQ(p.min, r.min);
    EXPECT_EQ(p.max, r.max);
    if (one_thread) {  // sums in the same order however many threads
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.mean), std::bit_cast<std::uint64_t>(one_thread->mean));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(p.std), std::bit_cast<std::uint64_t>(one_thread->std));
    }
    one_thread = p;
  }
}

TEST(ProfileColumn, LongFloatColumnsMatchThePlainFigures) {
  // Long columns of mostly distinct floats are sorted in parts split at
  // keys drawn from a sample, on the threads given, or counted in an array
  // when their keys are fewer than their rows. Every figure must be the
  // plain one, whatever the spread of the values and the ties among them.
  constexpr std::size_t kRows = 600'000;
  Draws next{7};
  auto unit = [&] { return static_cast<double>(next()) / 9007199254740992.0; };  // [0, 1)
  auto normal = [&] { return std::sqrt(-2 * std::log(1 - unit())) * std::cos(6.283185307179586 * unit()); };
  struct Case {
    const char* name;
    std::function<double(std::size_t)> value;
    bool masked = false;
    double std_tolerance = 1e-9;
  };
  const Case cases[] = {
      {"normal values, NaN, and zeros of both signs",
       [&](std::size_t i) {
         return i % 10 == 0 ? kNaN : i % 997 == 1 ? -0.0 : i % 997 == 2 ? 0.0 : normal();
       }},
      {"magnitudes from 1e-300 to 1e300 of both signs, and both infinities",
       [&](std::size_t i) {
         if (i == 1000 || i == 3000) return kInf;
         if (i == 2000) return -kInf;
         return (next() % 2 ? -1 : 1) * (1 + unit()) * std::pow(10.0, static_cast<double>(next() % 601) - 300);
       }},
      {"positive infinity in a few rows", [&](std::size_t i) { return i % 50'000 == 7 ? kInf : 1e6 * normal(); }},
      {"one value in half the rows among distinct ones, masked rows",
       [&](std::size_t i) { return i % 2 ? 2.5 : normal(); }, true},
      {"each value about three times", [&](std::size_t i) { return ((i * 2654435761u) % (kRows / 3)) * 0.001 - 50; }},
      // The last bits of the mean weigh on a spread 1e-11 of it.
      {"adjacent doubles, about a thousand twice: counted in an array",
       [&](std::size_t i) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) + i * 7919 % 599'000); },
       false, 1e-6},
      {"whole numbers of a narrow range", [&](std::size_t i) { return static_cast<double>(i * 7919 % 590'000) - 7; }},
      // Every splitter falls in one row of the table by the keys' high bits.
      {"a narrow band beside a few far values",
       [&](std::size_t i) { return i % 100'000 == 3 ? (i % 200'000 == 3 ? 1e100 : -1e100) : 1000 + 1e-9 * normal(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values(kRows);
    std::vector<std::uint8_t> mask;
    for (std::size_t i = 0; i < kRows; ++i) values[i] = c.value(i);
    if (c.masked)
      for (std::size_t i = 0; i < kRows; ++i) mask.push_back(i % 5 == 1);
    check_long_floats(values, mask, c.std_tolerance);
  }
  SCOPED_TRACE("float32");
  std::vector<float> narrow(kRows);
  for (std::size_t i = 0; i < kRows; ++i)
    narrow[i] = i % 9 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(normal() * 1e3);
  check_long_floats(narrow, {});
}

namespace {

// A column of `base + k * step` for whole numbers k, with every 13th row
// missing, and the exact mean and deviation of its present values.
struct SteppedColumn {
  std::vector<std::int64_t> ints;  // int64, uint64 (as bits) and times
  std::vector<double> reals;
  std::vector<std::uint8_t> mask;
  qp::ColumnView view;
  long double mean = 0, std = 0;
};

struct SteppedKind {
  const char* name;
  qp::Kind kind;
  long double base, step;
};

SteppedColumn stepped_column(const SteppedKind& kind, std::size_t rows,
                             const std::function<std::uint64_t(std::size_t)>& k_of) {
  SteppedColumn c;
  unsigned __int128 sum = 0, squares = 0;
  std::uint64_t n = 0;
  if (kind.kind != qp::Kind::time && kind.kind != qp::Kind::float64) c.mask.assign(rows, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t k = k_of(i);
    const bool missing = i % 13 == 5;
    if (kind.kind == qp::Kind::float64) {
      c.reals.push_back(missing ? kNaN : static_cast<double>(kind.base + static_cast<long double>(k) * kind.step));
    } else if (kind.kind == qp::Kind::time && missing) {
      c.ints.push_back(std::numeric_limits<std::int64_t>::min());
    } else {
      // The base and step are whole numbers: the value is exact in 64 bits.
      const auto base = static_cast<unsigned __int128>(static_cast<__int128>(kind.base));
      c.ints.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(
          base + static_cast<unsigned __int128>(k) * static_cast<std::uint64_t>(kind.step))));
      if (missing) c.mask[i] = 1;
    }
    if (missing) continue;
    sum += k;
    squares += static_cast<unsigned __int128>(k) * k;
    ++n;
  }
  const auto count = static_cast<long double>(n);
  c.mean = kind.base + kind.step * static_cast<long double>(sum) / count;
  const auto spread = static_cast<unsigned __int128>(n) * squares - sum * sum;  // n**2 times the variance less one
  c.std = std::abs(kind.step) * std::sqrt(static_cast<long double>(spread) / (count * (count - 1)));
  c.view = {kind.kind, c.reals.empty() ? static_cast<const void*>(c.ints.data()) : c.reals.data(), rows};
  if (!c.mask.empty()) c.view.mask = c.mask.data();
  return c;
}

struct Shape {
  const char* name;
  std::size_t rows;
  std::function<std::uint64_t(std::size_t)> k_of;
};

// Each shape of column takes one path: a short column copied, few distinct
// values counted in a table, a first guess of few values proved wrong, a
// narrow range counted in an array, and a wider one sorted in parts.
const Shape kShapes[] = {
    {"short, copied", 3000, [](std::size_t i) { return i * 7919 % 3001; }},
    {"few distinct, counted in a table", 100'000, [](std::size_t i) { return i * 7919 % 50; }},
    {"few at first, many after", 100'000, [](std::size_t i) { return i < 5000 ? i % 10 : i; }},
    {"narrow range, counted in an array", 300'000, [](std::size_t i) { return i * 7919 % 250'000; }},
    {"wider range, sorted in parts", 300'000, [](std::size_t i) { return (i * 7919 % 300'000) * 5 + i % 3; }},
};

std::string decimal(qp::WideInt value) {
  if (value == 0) return "0";
  std::string digits;
  const bool negative = value < 0;
  qp::WideUInt magnitude = negative ? qp::WideUInt(0) - qp::WideUInt(value) : qp::WideUInt(value);
  for (; magnitude; magnitude /= 10) digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
  return negative ? "-" + digits : digits;
}

}  // namespace

TEST(ProfileColumn, WholeNumbersGiveExactExtremesSumQuartilesAndVarianceOnEveryPath) {
  // Values a double cannot tell apart: the quartiles interpolated between
  // the two neighbouring values (a whole number of quarters), the sum, the
  // extremes and the variance as exact integers, in every path.
  const SteppedKind kinds[] = {
      {"ids near 4.6e18", qp::Kind::int64, 4.6e18L, 1},
      {"negative ids near -4.6e18", qp::Kind::int64, -4.6e18L, 3},
      {"uint64 near 2**64", qp::Kind::uint64, 18446741874686296064.0L, 1},  // 2**64 - 2**41
      {"nanosecond stamps within 10 ms", qp::Kind::time, 1714564800000000000.0L, 33},
      {"stamps in whole milliseconds as ns", qp::Kind::time, 1714564800000000000.0L, 1'000'000},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const auto& shape : kShapes) {
      SCOPED_TRACE(shape.name);
      const SteppedColumn c = stepped_column(kind, shape.rows, shape.k_of);
      std::vector<qp::WideInt> present;
      for (std::size_t i = 0; i < shape.rows; ++i) {
        if (i % 13 == 5) continue;
        const std::int64_t bits = c.ints[i];
        present.push_back(kind.kind == qp::Kind::uint64 ? qp::WideInt(static_cast<std::uint64_t>(bits))
                                                        : qp::WideInt(bits));
      }
      std::sort(present.begin(), present.end());
      const std::size_t n = present.size();
      qp::WideInt sum = 0, deviations = 0, squares = 0;  // deviations from the least value
      for (auto value : present) {
        sum += value;
        deviations += value - present.front();
        squares += (value - present.front()) * (value - present.front());
      }
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        qp::Options options;
        options.threads = threads;
        const auto p = qp::profile_column(c.view, options);
        const qp::ExactFigures& e = p.exact;
        ASSERT_TRUE(e.known);
        EXPECT_EQ(decimal(e.min), decimal(present.front()));
        EXPECT_EQ(decimal(e.max), decimal(present.back()));
        EXPECT_EQ(decimal(e.sum), decimal(sum));
        for (std::size_t i = 1; i <= 3; ++i) {
          const std::size_t lower = i * (n - 1) / 4, quarter = i * (n - 1) % 4;
          const qp::WideInt low = present[lower], high = present[std::min(lower + 1, n - 1)];
          EXPECT_EQ(decimal(e.quarters[i - 1]), decimal(4 * low + (high - low) * static_cast<qp::WideInt>(quarter)))
              << "quartile " << i;
        }
        // count**2 * (count - 1) * variance, which moving the values leaves as it is
        ASSERT_EQ(e.squares_high, 0u);
        const auto unit = static_cast<qp::WideInt>(e.unit);
        const qp::WideInt engine =
            (static_cast<qp::WideInt>(n) * static_cast<qp::WideInt>(e.squares_low) - e.offset * e.offset) * unit * unit;
        EXPECT_EQ(decimal(engine), decimal(static_cast<qp::WideInt>(n) * squares - deviations * deviations));
      }
    }
  }
}

TEST(ProfileColumn, ShortColumnsOfEveryWidthGiveExactQuartilesAtEveryRemainder) {
  // One to nine values, so each quartile's rank falls on a value and at a
  // quarter, a half and three quarters of the way to the next; each type's
  // extremes among them, whose halves and quarters a double may not hold.
  auto check = [](qp::Kind kind, auto extreme_low, auto extreme_high) {
    using T = decltype(extreme_low);
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<T> pool{extreme_high,        T(1),        extreme_low, T(0), extreme_high, T(3),
                              T(extreme_high - 1), extreme_low, T(2)};
    for (std::size_t n = 1; n <= pool.size(); ++n) {
      SCOPED_TRACE(n);
      std::vector<T> values(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
      const auto p = qp::profile_column({kind, values.data(), n}, {});
      std::vector<qp::WideInt> sorted(values.begin(), values.end());
      std::sort(sorted.begin(), sorted.end());
      qp::WideInt sum = 0;
      for (auto value : sorted) sum += value;
      ASSERT_TRUE(p.exact.known);
      EXPECT_EQ(decimal(p.exact.min), decimal(sorted.front()));
      EXPECT_EQ(decimal(p.exact.max), decimal(sorted.back()));
      EXPECT_EQ(decimal(p.exact.sum), decimal(sum));
      for (std::size_t i = 1; i <= 3; ++i) {
        const std::size_t lower = i * (n - 1) / 4, quarter = i * (n - 1) % 4;
        const qp::WideInt low = sorted[lower], high = sorted[std::min(lower + 1, n - 1)];
        EXPECT_EQ(decimal(p.exact.quarters[i - 1]), decimal(4 * low + (high - low) * static_cast<qp::WideInt>(quarter)))
            << "quartile " << i;
      }
    }
  };
  check(qp::Kind::int8, std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max());
  check(qp::Kind::int16, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
  check(qp::Kind::int32, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  check(qp::Kind::int64, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  check(qp::Kind::uint8, std::uint8_t{0}, std::numeric_limits<std::uint8_t>::max());
  check(qp::Kind::uint16, std::uint16_t{0}, std::numeric_limits<std::uint16_t>::max());
  check(qp::Kind::uint32, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max());
  check(qp::Kind::uint64, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
}

TEST(ProfileColumn, MeanAndDeviationAreThoseOfTheExactValuesOnEveryPath) {
  // Values far larger than their spread: ids near 1.5e18 and 4.6e18, uint64
  // above 2**63, nanosecond stamps within 10 ms, stamps in whole
  // milliseconds, and floats a few ulps above 1. A mean summed from the
  // values as doubles is off by more than the spread, and the deviation
  // about it many times too wide. Each shape of column takes one path (on
  // one thread or several).
  const SteppedKind kinds[] = {
      {"ids near 1.5e18", qp::Kind::int64, 1.5e18L, 1},
      {"ids near 4.6e18", qp::Kind::int64, 4.6e18L, 1},
      {"negative ids near -4.6e18", qp::Kind::int64, -4.6e18L, 3},
      {"uint64 above 2**63", qp::Kind::uint64, 13835058055282163712.0L, 1},  // 2**63 + 2**62
      {"nanosecond stamps", qp::Kind::time, 1714564800000000000.0L, 1},
      {"nanosecond stamps within 10 ms", qp::Kind::time, 1714564800000000000.0L, 33},
      {"stamps in whole milliseconds as ns", qp::Kind::time, 1714564800000000000.0L, 1'000'000},
      {"adjacent doubles above 1", qp::Kind::float64, 1.0L, std::ldexp(1.0L, -52)},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const auto& shape : kShapes) {
      SCOPED_TRACE(shape.name);
      const SteppedColumn c = stepped_column(kind, shape.rows, shape.k_of);
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        qp::Options options = with_top(3);
        options.threads = threads;
        const auto p = qp::profile_column(c.view, options);
        ASSERT_TRUE(p.has_numeric);
        const auto mean = static_cast<double>(c.mean), std = static_cast<double>(c.std);
        EXPECT_NEAR(p.mean, mean, std::abs(mean) * 0x1p-53);  // within rounding to the nearest double
        EXPECT_NEAR(p.std, std, std * 1e-13);
        EXPECT_NEAR(p.var, std * std, std * std * 1e-13);
      }
    }
  }
}

TEST(ProfileColumn, FiniteValuesWhoseSumOverflowsKeepTheirMean) {
  const std::vector<double> values{1e308, -1e308, 1e308, -1e308};
  const auto p = qp::profile_column(floats(values), {});
  EXPECT_EQ(p.mean, 0.0);
  EXPECT_DOUBLE_EQ(p.std, 1e308 * std::sqrt(4.0 / 3));  // the squares overflow, the deviation does not
  EXPECT_EQ(p.var, kInf);
  EXPECT_EQ(p.q50, 0.0);  // halfway between -1e308 and 1e308, whose difference overflows
}

TEST(ProfileColumn, CancellingValuesGiveTheExactMeanOnEveryPath) {
  // Large values that cancel beside small ones, whose sum a float sum loses
  // to what it rounds off while the large ones are in it ([1.7e308,
  // -1.7e308, 1] a thousand times had a mean of 0). The column is made of
  // triples: a large value x, -x and a small whole number, so its exact sum
  // is that of the whole numbers and its mean the one division of two exact
  // doubles rounds. Each case takes one path, on one thread or several.
  struct Case {
    const char* name;
    std::size_t triples;
    std::function<double(std::size_t)> large;
    std::function<std::int64_t(std::size_t)> small;
    bool small_between = false;  // x, small, -x instead of x, -x, small
    bool shuffled_with_nan = false;
  };
  const auto varied = [](std::size_t j) {  // distinct, from 1e210 to 1e307
    return std::ldexp(1 + static_cast<double>(j % 4096) * 0x1p-20, 700 + static_cast<int>(j % 320));
  };
  const Case cases[] = {
      {"1.7e308, -1.7e308 and 1, a thousand times: a table", 1000, [](std::size_t) { return 1.7e308; },
       [](std::size_t) { return 1; }},
      {"1e300, 1 and -1e300, a thousand times: a table", 1000, [](std::size_t) { return 1e300; },
       [](std::size_t) { return 1; }, true},
      {"1e150, 1 and -1e150 shuffled, with NaN: a table", 1000, [](std::size_t) { return 1e150; },
       [](std::size_t) { return 1; }, true, true},
      {"1,000 distinct values near 1e300 and whole numbers, shuffled, with NaN: copied", 1000,
       [](std::size_t j) { return 1e300 * (1 + static_cast<double>(j) * 0x1p-40); },
       [](std::size_t j) { return static_cast<std::int64_t>(j % 7); }, false, true},
      {"100,000 values from 1e210 to 1e307 and whole numbers, shuffled, with NaN: summed in blocks", 100'000, varied,
       [](std::size_t j) { return static_cast<std::int64_t>(j % 7) - 3; }, false, true},
      {"the same in row order: summed in blocks", 100'000, varied,
       [](std::size_t j) { return static_cast<std::int64_t>(j % 7) - 3; }, true},
      {"three values in the first rows, then distinct ones", 40'000,
       [&](std::size_t j) { return j < 2000 ? 1.7e308 : varied(j); }, [](std::size_t) { return 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values;
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < c.triples; ++j) {
      const double x = c.large(j), small = static_cast<double>(c.small(j));
      sum += c.small(j);
      for (double value : c.small_between ? std::vector{x, small, -x} : std::vector{x, -x, small})
        values.push_back(value);
    }
    const std::size_t count = values.size();
    if (c.shuffled_with_nan) {
      Draws next{5};
      for (std::size_t i = count - 1; i > 0; --i) std::swap(values[i], values[next() % (i + 1)]);
      std::vector<double> with_nan;
      for (std::size_t i = 0; i < count; ++i) {
        if (i % 9 == 0) with_nan.push_back(kNaN);
        with_nan.push_back(values[i]);
      }
      values = std::move(with_nan);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    long double squares = 0;  // the squares of values up to 1e308 fit a long double
    for (double value : values)
      if (!std::isnan(value))
        squares += (value - static_cast<long double>(mean)) * (value - static_cast<long double>(mean));
    const long double var = squares / static_cast<long double>(count - 1);
    const auto std = static_cast<double>(std::sqrt(var));
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      qp::Options options = with_top(3);
      options.threads = threads;
      const auto p = qp::profile_column(floats(values), options);
      ASSERT_EQ(p.count, count);
      EXPECT_EQ(p.mean, mean);
      EXPECT_NEAR(p.std, std, std * 1e-12);
      if (var > std::numeric_limits<double>::max()) {
        EXPECT_EQ(p.var, kInf);
      } else {
        EXPECT_NEAR(p.var, static_cast<double>(var), static_cast<double>(var) * 1e-12);
      }
    }
  }
}

namespace {

// A float column of whole multiples of 2**exponent, each below 2**53 (so
// every value is exact), and the exact mean and sample variance of its
// values: the multiples summed in 128 bits, then the squares of their
// distances from a whole number next to their mean.
struct MultiplesColumn {
  std::vector<double> values;
  long double mean = 0, var = 0;
  long double quartiles[3] = {};
};

MultiplesColumn multiples_column(std::size_t rows, int exponent, const std::function<std::int64_t(std::size_t)>& k_of) {
  MultiplesColumn c;
  std::vector<std::int64_t> ks(rows);
  __int128 sum = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    ks[i] = k_of(i);
    c.values.push_back(std::ldexp(static_cast<double>(ks[i]), exponent));
    sum += ks[i];
  }
  const auto n = static_cast<__int128>(rows);
  const __int128 center = sum / n;
  __int128 deviations = 0;
  unsigned __int128 squares = 0;
  for (std::int64_t k : ks) {
    const __int128 d = k - center;
    deviations += d;
    squares += static_cast<unsigned __int128>(d * d);
  }
  const auto count = static_cast<long double>(rows);
  c.mean = std::ldexp(static_cast<long double>(sum) / count, exponent);
  const auto about_mean = static_cast<long double>(squares) - static_cast<long double>(deviations * deviations) / count;
  c.var = std::ldexp(about_mean / (count - 1), 2 * exponent);
  std::sort(ks.begin(), ks.end());
  for (std::size_t i = 1; i <= 3; ++i) {
    const std::size_t lower = i * (rows - 1) / 4, quarter = i * (rows - 1) % 4;
    const auto low = static_cast<long double>(ks[lower]), high = static_cast<long double>(ks[lower + (quarter > 0)]);
    c.quartiles[i - 1] = std::ldexp(low + (high - low) * static_cast<long double>(quarter) / 4, exponent);
  }
  return c;
}

}  // namespace

TEST(ProfileColumn, FiniteValuesGiveFiniteMeanQuartilesAndDeviationOnEveryPath) {
  // Values near the largest double, whose sums overflow, values far from
  // their first rows and values near 1e-200, summed in whatever order: the mean and the
  // quartiles within an ulp of the exact ones (or, where the values cancel,
  // of a tiny part of the largest), the deviation the exact one, and the
  // variance too unless it exceeds the largest double. Each case takes one path, on one thread or
  // several; the threads' sums and their combination give the same figures.
  Draws next{3};
  const auto near = [](double value, int exponent) { return static_cast<std::int64_t>(std::ldexp(value, -exponent)); };
  const std::int64_t k308 = near(1e308, 971), k160 = near(1.6e308, 971), k300 = near(1e300, 944),
                     k303 = near(1e303, 954), k12 = near(1e12, -13), k200 = near(1e-200, -716);
  struct Case {
    const char* name;
    std::size_t rows;
    int exponent;  // the values are whole multiples of 2**exponent
    std::function<std::int64_t(std::size_t)> k_of;
  };
  const Case cases[] = {
      {"1e308 and -1e308, 64 rows each: a table of two values", 128, 971,
       [&](std::size_t i) { return i < 64 ? k308 : -k308; }},
      {"1e300 plus up to 1e285: a table of a few values", 3000, 944,
       [&](std::size_t) { return k300 + static_cast<std::int64_t>(next() % 4); }},
      {"3,000 values near 1.6e308: copied", 3000, 971,
       [&](std::size_t) { return k160 + static_cast<std::int64_t>(next() % (std::uint64_t{1} << 44)); }},
      {"64 zeros, then 300,000 values near 1e12: sorted in parts", 300'064, -13,
       [&](std::size_t i) { return i < 64 ? 0 : k12 + static_cast<std::int64_t>(next() % (std::uint64_t{1} << 33)); }},
      {"adjacent doubles near 1.6e308: counted in an array", 300'000, 971,
       [&](std::size_t i) { return k160 + static_cast<std::int64_t>(i * 7919 % 250'000); }},
      {"600,000 values near 1e303: each block's sum is finite, the column's is not", 600'000, 954,
       [&](std::size_t) { return k303 + static_cast<std::int64_t>(next() % (std::uint64_t{1} << 45)); }},
      {"1e308 and -1e308 among 300,000 distinct values: sorted in parts", 300'000, 971,
       [&](std::size_t i) { return (i % 2 ? 1 : -1) * (k308 - static_cast<std::int64_t>(next() % (1u << 30))); }},
      {"fifty values near 1.6e308 in 100,000 rows: a table", 100'000, 971,
       [&](std::size_t i) { return k160 + static_cast<std::int64_t>(i * 7919 % 50); }},
      {"ten values near 1.6e308 in the first rows, then distinct ones", 100'000, 971,
       [&](std::size_t i) { return k160 + static_cast<std::int64_t>(i < 5000 ? i % 10 : i); }},
      // Deviations whose squares would round to 0.
      {"3,000 values near 1e-200: copied", 3000, -716,
       [&](std::size_t) { return k200 + static_cast<std::int64_t>(next() % (std::uint64_t{1} << 44)); }},
      {"300,000 values near 1e-200: sorted in parts", 300'000, -716,
       [&](std::size_t) { return k200 + static_cast<std::int64_t>(next() % (std::uint64_t{1} << 44)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MultiplesColumn column = multiples_column(c.rows, c.exponent, c.k_of);
    const auto largest = std::abs(*std::max_element(column.values.begin(), column.values.end(),
                                                    [](double a, double b) { return std::abs(a) < std::abs(b); }));
    const auto mean = static_cast<double>(column.mean), std = static_cast<double>(std::sqrt(column.var));
    std::optional<qp::ColumnProfile> one_thread;
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      qp::Options options = with_top(3);
      options.threads = threads;
      const auto p = qp::profile_column(floats(column.values), options);
      EXPECT_NEAR(p.mean, mean, std::abs(mean) * 0x1p-52 + largest * 0x1p-100);
      for (auto [got, exact] :
           {std::pair{p.q25, column.quartiles[0]}, {p.q50, column.quartiles[1]}, {p.q75, column.quartiles[2]}}) {
        const auto expected = static_cast<double>(exact);
        EXPECT_NEAR(got, expected, std::abs(expected) * 0x1p-52 + largest * 0x1p-100);
      }
      EXPECT_NEAR(p.std, std, std * 1e-12);
      if (column.var > std::numeric_limits<double>::max()) {
        EXPECT_EQ(p.var, kInf);
      } else {
        EXPECT_NEAR(p.var, static_cast<double>(column.var), static_cast<double>(column.var) * 1e-12);
      }
      if (one_thread) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.mean), std::bit_cast<std::uint64_t>(one_thread->mean));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.std), std::bit_cast<std::uint64_t>(one_thread->std));
      }
      one_thread = p;
    }
  }
}
