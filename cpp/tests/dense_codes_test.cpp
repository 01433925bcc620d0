/*
 * Tests that dense_codes gives each row a small code ranked by the order of its value, with a
 * missing row coded as the count of distinct values, and that it turns away a column holding more
 * than most_coded_values distinct values. range_codes codes whole numbers by their distance from
 * the least present value. counting_sort then orders row numbers by those codes, keeping ties in
 * row order (or listed order), with missing rows last whichever way it sorts. The text_codes
 * helper lets the text tests pass either every row or a list of rows.
 */
#include "quivera/dense_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quivera;
using namespace quivera::grid;

// Adapts vectors of texts and missing flags to the row callbacks dense_codes takes. When listed is
// not null it names the count rows to code; the tests pass count as the total row count when
// listed is null.
std::optional<DenseCodes> text_codes(const std::vector<std::string_view>& texts,
                                     const std::vector<std::uint8_t>& missing, const std::int64_t* listed,
                                     std::size_t count, unsigned threads) {
  return dense_codes(
      listed, count, texts.size(), [&](std::size_t row) { return texts[row]; },
      [&](std::size_t row) { return missing[row] != 0; }, threads);
}

TEST(DenseCodes, RanksTextsByTheirBytesWhateverPrefixTheyShare) {
  // Words that share their first 8 bytes, a longer and a shorter one, an
  // empty text, a NUL and non-ASCII, over enough rows for threads and a sample.
  const std::vector<std::string> words = {"charlie-02", "charlie-01", "charlie-0", "charlie-01x",
                                          "",           "a\0b",       "é",         "charlie-"};
  std::vector<std::string> owned{words};
  // The brace list copied "a\0b" as a C string, which stops at the NUL, so the sixth word is
  // rebuilt here with all three of its bytes.
  owned[5] = std::string("a\0b", 3);
  // A fixed seed draws the same rows on every run.
  std::mt19937_64 random(3);
  constexpr std::size_t rows = 300'000;
  std::vector<std::string_view> texts(rows);
  std::vector<std::uint8_t> missing(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    texts[i] = owned[random() % owned.size()];
    // About one row in ten is missing.
    missing[i] = random() % 10 == 0;
  }
  std::vector<std::string> ranked{owned};
  // std::string compares as unsigned bytes, so the empty text ranks first, the shorter of two
  // words sharing a prefix comes before the longer, and "é" ranks last; each word's index here is
  // the code it should get.
  std::sort(ranked.begin(), ranked.end());
  // One thread and four threads must give the same codes.
  for (const unsigned threads : {1u, 4u}) {
    const auto codes = text_codes(texts, missing, nullptr, rows, threads);
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->distinct, owned.size());
    for (std::size_t i = 0; i < rows; ++i) {
      // A present row should carry its word's rank; a missing row should carry owned.size(), one
      // past the highest rank.
      const auto rank = std::find(ranked.begin(), ranked.end(), texts[i]) - ranked.begin();
      ASSERT_EQ(codes->of_row[i], missing[i] ? owned.size() : static_cast<std::size_t>(rank)) << i;
    }
  }
}

TEST(DenseCodes, ColumnsOfManyDistinctValuesAreNotCoded) {
  constexpr std::size_t rows = 200'000;
  std::vector<std::uint64_t> values(rows);
  std::iota(values.begin(), values.end(), 0);
  const auto value_at = [&](std::size_t row) { return values[row]; };
  const auto never = [](std::size_t) { return false; };
  // Every value is distinct, so the sample alone shows that there are too many.
  EXPECT_FALSE(dense_codes(nullptr, rows, rows, value_at, never, 4));  // turned away by the sample
  // Too few rows for a sample: read in full, one too many.
  EXPECT_FALSE(dense_codes(nullptr, most_coded_values + 1, rows, value_at, never, 4));
  // The first most_coded_values + 2 rows now hold 0 up to most_coded_values - 1, then 0 and 1
  // again: exactly most_coded_values distinct values, which are still coded.
  for (auto& value : values) value %= most_coded_values;
  const auto codes = dense_codes(nullptr, most_coded_values + 2, rows, value_at, never, 4);
  ASSERT_TRUE(codes);
  EXPECT_EQ(codes->distinct, most_coded_values);
}

TEST(DenseCodes, WholeNumbersOfANarrowSpanAreCodedByTheirDistanceFromTheLeast) {
  const auto codes_of = [](const std::vector<std::uint64_t>& values, const std::vector<std::uint8_t>& missing) {
    return range_codes(
        nullptr, values.size(), values.size(), [&](std::size_t row) { return values[row]; },
        [&](std::size_t row) { return missing[row] != 0; }, 1);
  };
  // The least present value is 100, since row 2 (value 7) is missing; the codes are 5, 0 and
  // most_coded_values - 1, and the missing row gets most_coded_values.
  const auto widest = codes_of({105, 100, 7, 100 + most_coded_values - 1}, {0, 0, 1, 0});
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->distinct, most_coded_values);
  EXPECT_EQ(std::vector<std::uint16_t>(widest->of_row.begin(), widest->of_row.end()),
            (std::vector<std::uint16_t>{5, 0, most_coded_values, most_coded_values - 1}));
  // A span one wider than most_coded_values is refused.
  EXPECT_FALSE(codes_of({100, 100 + most_coded_values}, {0, 0}));
  const auto none = codes_of({3, 1}, {1, 1});  // all missing
  ASSERT_TRUE(none);
  EXPECT_EQ(none->distinct, 0u);
  // With nothing present, distinct is 0 and a missing row gets code 0, which equals distinct.
  EXPECT_EQ(none->of_row[1], 0);
}

// The codes are a=0, b=1, c=2, and 3 for missing. Ascending gives a(1,5) b(0,3) c(4); descending
// gives c(4) b(0,3) a(1,5). Ties keep row order both ways, and the missing rows 2 and 6 come last.
TEST(DenseCodes, CountingSortIsStableBothWaysWithMissingLast) {
  const std::vector<std::string_view> texts = {"b", "a", "", "b", "c", "a", "x"};
  const std::vector<std::uint8_t> missing = {0, 0, 1, 0, 0, 0, 1};
  using Rows = Scratch<std::int64_t>;
  const auto codes = text_codes(texts, missing, nullptr, texts.size(), 1);
  ASSERT_TRUE(codes);
  EXPECT_EQ(counting_sort(*codes, nullptr, texts.size(), false), (Rows{1, 5, 0, 3, 4, 2, 6}));
  EXPECT_EQ(counting_sort(*codes, nullptr, texts.size(), true), (Rows{4, 0, 3, 1, 5, 2, 6}));
  // Listed rows keep their listed order among ties; codes only for them.
  const std::int64_t listed[] = {5, 3, 6, 1, 0};
  const auto some = text_codes(texts, missing, listed, 5, 1);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->distinct, 2u);
  EXPECT_EQ(counting_sort(*some, listed, 5, false), (Rows{5, 1, 3, 0, 6}));
  EXPECT_EQ(counting_sort(*some, listed, 5, true), (Rows{3, 0, 5, 1, 6}));
}

TEST(DenseCodes, CountingSortOnThreadsEqualsAStableSort) {
  std::mt19937_64 random(11);
  // A row count that does not divide evenly by four threads.
  constexpr std::size_t rows = 1'000'003;
  DenseCodes codes;
  codes.distinct = 5000;
  codes.of_row.resize(rows);
  // Codes are drawn from 0 up to distinct inclusive; distinct itself marks a missing row.
  for (auto& code : codes.of_row) code = static_cast<std::uint16_t>(random() % (codes.distinct + 1));
  for (const bool descending : {false, true}) {
    Scratch<std::int64_t> expected(rows);
    std::iota(expected.begin(), expected.end(), 0);
    const auto slot = [&](std::int64_t row) {
      const std::uint32_t code = codes.of_row[static_cast<std::size_t>(row)];
      // The expected slot reverses present codes when descending and leaves the missing code at
      // distinct, so stable_sort puts missing rows last either way.
      return descending && code < codes.distinct ? codes.distinct - 1 - code : code;
    };
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::int64_t a, std::int64_t b) { return slot(a) < slot(b); });
    EXPECT_EQ(counting_sort(codes, nullptr, rows, descending, 4), expected);
  }
}

}  // namespace
