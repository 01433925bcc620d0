/*
 * Checks the grid's row sorting and text filtering against hand-worked orders and against
 * std::stable_sort over the same keys. Each sort test wraps a column in a SortKey and pairs it
 * with a direction in a SortBy. It then passes those, with a Work object, to sort_all_rows for
 * every row or to sort_rows for a listed subset. reverse_runs is checked to turn an order in one
 * direction into the order in the other. The reference comparators put missing rows last in both
 * directions and keep ties in frame order. ArrowColumn builds Arrow-shaped text buffers so Arrow
 * keys can be compared with the same texts held as string views.
 */
#include "quivera/grid_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quivera::grid;
using Rows = Order;

// Quiet NaN is the missing marker for float keys: the cases below expect NaN rows at the end in
// both directions.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Texts laid out as Arrow holds them: in chunks of the given lengths, each
// starting `skip` rows into its buffers (a slice), with `Offset` offsets and
// validity bits where a row is missing.
template <class Offset>
class ArrowColumn {
 public:
  // Each chunk gets `skip` leading rows that belong to no text; they hold the text "skipped" and
  // are marked valid, so a reader that ignores the chunk's offset would see wrong texts. Missing
  // rows add no bytes, so their start and end offsets are equal. Example: lengths {2, 0, 3} with
  // skip 1 give a first chunk with offsets {0, 7, 17, 26} for "skipped", texts[0] and texts[1].
  // The second chunk holds only its skipped row, and the third holds texts[2] to texts[4].
  ArrowColumn(std::span<const std::string_view> texts, std::span<const std::uint8_t> missing,
              const std::vector<std::size_t>& lengths, std::size_t skip) {
    // row counts texts consumed across all chunks, so the lengths index texts, and missing when
    // given, in one continuous sequence.
    std::size_t row = 0;
    for (const std::size_t length : lengths) {
      // Arrow offsets hold one more entry than rows: this leading 0, then one end offset per row.
      auto& offsets = offsets_.emplace_back(1, Offset{0});
      auto& data = data_.emplace_back();
      // One validity bit per row, skipped rows included, rounded up to whole bytes; row i is bit i
      // % 8 of byte i / 8, least significant bit first.
      auto& validity = validity_.emplace_back((skip + length + 7) / 8, std::uint8_t{0});
      for (std::size_t i = 0; i < skip + length; ++i) {
        const bool own = i >= skip;
        // Skipped rows, and every row when no missing flags are given, count as valid; an own row
        // is valid only if its flag is 0.
        const bool valid = !own || missing.empty() || missing[row] == 0;
        if (valid) validity[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
        if (own && valid) data += texts[row];
        if (!own) data += "skipped";
        offsets.push_back(static_cast<Offset>(data.size()));
        if (own) ++row;
      }
    }
    // Chunk pointers are taken only after every buffer exists: emplace_back on data_ may move its
    // strings, and a moved short string can change its data() address.
    for (std::size_t c = 0; c < lengths.size(); ++c) {
      quivera::profile::ArrowTextChunk chunk;
      chunk.length = lengths[c];
      chunk.offset = skip;
      chunk.offsets = offsets_[c].data();
      chunk.offset_width = sizeof(Offset);
      chunk.data = data_[c].data();
      // With no missing flags the chunk carries no validity buffer at all, so the all-present path
      // is covered too.
      chunk.validity = missing.empty() ? nullptr : validity_[c].data();
      chunks_.push_back(chunk);
    }
  }
  // The descriptors point into this object's buffers, so the object must outlive every use of
  // them.
  std::vector<quivera::profile::ArrowTextChunk> chunks() const { return chunks_; }

 private:
  std::vector<std::vector<Offset>> offsets_;
  std::vector<std::string> data_;
  std::vector<std::vector<std::uint8_t>> validity_;
  std::vector<quivera::profile::ArrowTextChunk> chunks_;
};

// Sorts the five rows of a case-table key by that key alone; five is fixed because every key in
// the table below has exactly five rows.
Rows sorted(const SortKey& key, bool descending, unsigned threads = 1) {
  Work work;
  SortBy by{key, descending};
  return sort_all_rows({&by, 1}, 5, work, threads);
}

struct Case {
  const char* name;
  Rows ascending;
  Rows descending;
};

// Each case's key has five rows; ties keep frame order both ways, missing rows come last.
TEST(GridSort, OrdersAsPandasStableSortWithMissingLast) {
  // -0.0 and 0.0 compare equal, so rows 0, 1 and 3 form one run kept in frame order in both
  // directions; NaN in row 2 is last both ways.
  const double floats[] = {0.0, -0.0, nan, 0.0, -1.5};
  const std::uint8_t mask[] = {0, 1, 0, 0, 0};
  // Row 1 is missing only through mask; its value 1 would otherwise sort before the 2s.
  const std::int64_t ints[] = {2, 1, 2, -7, 2};
  // INT64_MIN marks a missing tick: row 1 is expected last, not first, in both directions.
  const std::int64_t ticks[] = {5, INT64_MIN, -5, 5, 0};
  // Code -1 marks a missing category, so row 1 comes last both ways.
  const std::int8_t codes[] = {1, -1, 0, 1, 2};
  // Values compare as unsigned: 1 << 63 and UINT64_MAX sort above 7, giving the ascending order 1,
  // 3, 4, 2, 0.
  const std::uint64_t big[] = {UINT64_MAX, 0, 1ull << 63, 0, 7};
  // "abcdefghi" is a prefix of "abcdefghij" and sorts first. The bytes of "é" are above every
  // ASCII letter, so it follows them. Rows 0 and 4 hold equal texts longer than eight bytes and
  // stay in frame order, and row 3 is missing.
  const std::string_view texts[] = {"abcdefghij", "abcdefghi", "é", "abcdefgh", "abcdefghij"};
  const std::uint8_t text_missing[] = {0, 0, 0, 1, 0};
  // Two Arrow layouts of the same texts must sort like the views. The first uses 32-bit offsets in
  // chunks of 2, 0 and 3 rows, each sliced one row in. The second uses 64-bit offsets in one chunk
  // sliced three rows in.
  const ArrowColumn<std::int32_t> arrow_column(texts, text_missing, {2, 0, 3}, 1);
  const ArrowTexts arrow_texts(arrow_column.chunks());
  const ArrowColumn<std::int64_t> large_column(texts, text_missing, {5}, 3);
  const ArrowTexts large_texts(large_column.chunks());
  const struct {
    Case expected;
    SortKey key;
  } cases[] = {
      {{"floats, -0.0 equals 0.0", {4, 0, 1, 3, 2}, {0, 1, 3, 4, 2}}, SortKey::numbers(floats)},
      {{"masked ints", {3, 0, 2, 4, 1}, {0, 2, 4, 3, 1}}, SortKey::numbers(ints, mask)},
      {{"datetime ticks", {2, 4, 0, 3, 1}, {0, 3, 4, 2, 1}}, SortKey::ticks(ticks)},
      {{"categorical codes", {2, 0, 3, 4, 1}, {4, 0, 3, 2, 1}}, SortKey::codes(codes)},
      {{"uint64", {1, 3, 4, 2, 0}, {0, 2, 4, 1, 3}}, SortKey::numbers(big)},
      {{"texts by bytes", {1, 0, 4, 2, 3}, {2, 0, 4, 1, 3}}, SortKey::texts(texts, text_missing)},
      {{"Arrow texts in sliced chunks", {1, 0, 4, 2, 3}, {2, 0, 4, 1, 3}}, SortKey::arrow_texts(arrow_texts)},
      {{"Arrow large texts", {1, 0, 4, 2, 3}, {2, 0, 4, 1, 3}}, SortKey::arrow_texts(large_texts)},
      {{"range", {4, 3, 2, 1, 0}, {0, 1, 2, 3, 4}}, SortKey::range(10, -2)},
  };
  // Each descending order is the ascending one with its runs of equal values reversed as blocks,
  // each run still in frame order and missing rows still last. For floats, {4, 0, 1, 3, 2} becomes
  // {0, 1, 3, 4, 2}. reverse_runs must produce this in both directions.
  for (const auto& [expected, key] : cases) {
    EXPECT_EQ(sorted(key, false), expected.ascending) << expected.name;
    EXPECT_EQ(sorted(key, true), expected.descending) << expected.name;
    EXPECT_EQ(reverse_runs(key, expected.ascending), expected.descending) << expected.name;
    EXPECT_EQ(reverse_runs(key, expected.descending), expected.ascending) << expected.name;
  }
}

// Over a million rows through one thread and through four must give identical orders; the
// descending order is then checked pair by pair.
TEST(GridSort, ThreadsAndBucketsGiveTheSameOrderAsOneThread) {
  // 1,000,003 rows, a count that is not a multiple of four.
  std::vector<double> values(1'000'003);
  std::uint64_t state = 7;
  for (auto& value : values) {
    // A 64-bit linear congruential step; bits 40 and up give whole values from -2500 to 2499,
    // about 200 rows to each value.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    value = static_cast<double>((state >> 40) % 5000) - 2500.0;  // many ties
  }
  // The single NaN must land last even in descending order.
  values[17] = nan;
  const SortKey key = SortKey::numbers(values.data());
  Work work;
  SortBy by{key, true};
  const Rows one = sort_all_rows({&by, 1}, values.size(), work, 1);
  EXPECT_EQ(sort_all_rows({&by, 1}, values.size(), work, 4), one);
  EXPECT_EQ(one.back(), 17);
  // Stops before the last entry, the NaN row, since every comparison with NaN is false; ties must
  // appear in ascending row order.
  for (std::size_t i = 1; i + 1 < one.size(); ++i) {
    const double before = values[one[i - 1]], here = values[one[i]];
    ASSERT_TRUE(before > here || (before == here && one[i - 1] < one[i])) << i;
  }
}

TEST(GridSort, KeysAlikeInTheirTopBitsAreOrderedByAllOfThem) {
  // Wide values beside clusters that differ only in their low bits, many to a
  // cluster, with ties: a bucket's radix sort on its keys' top bits leaves
  // the clusters to be ordered by all bits.
  std::mt19937_64 random(17);
  std::vector<std::int64_t> values(400'000);
  for (auto& value : values) {
    // Cluster bases are 0, 1 << 50, 2 << 50 or 3 << 50. A third of the values are full 64-bit
    // random numbers, about half of them negative.
    const auto cluster = static_cast<std::int64_t>(random() % 4) << 50;
    value =
        random() % 3 == 0 ? static_cast<std::int64_t>(random()) : cluster + static_cast<std::int64_t>(random() % 5000);
  }
  const SortKey key = SortKey::numbers(values.data());
  for (const bool descending : {false, true}) {
    Rows expected(values.size());
    std::iota(expected.begin(), expected.end(), 0);
    // Stable sorting of row indices is the reference: equal values keep ascending row order in
    // both directions.
    std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
      return descending ? values[b] < values[a] : values[a] < values[b];
    });
    Work work;
    const SortBy by{key, descending};
    EXPECT_EQ(sort_all_rows({&by, 1}, values.size(), work, 4), expected) << descending;
  }
}

TEST(GridSort, SecondKeyOrdersTheTiesOfTheFirst) {
  const std::int64_t first[] = {2, 1, 2, 1};
  const std::string_view second[] = {"b", "z", "a", "y"};
  const SortBy keys[] = {{SortKey::numbers(first), true}, {SortKey::texts(second), false}};
  Work work;
  // The descending first key puts rows 0 and 2 (value 2) before rows 1 and 3. The ascending texts
  // then order each pair: "a" (row 2) before "b" (row 0), and "y" (row 3) before "z" (row 1).
  EXPECT_EQ(sort_all_rows(keys, 4, work), (Rows{2, 0, 3, 1}));
  // sort_rows orders only the listed rows, and the result does not follow the list's order: {3, 0,
  // 1} becomes {0, 3, 1}.
  EXPECT_EQ(sort_rows(keys, Rows{3, 0, 1}, work), (Rows{0, 3, 1}));
}

TEST(GridSort, KeysAfterTheFirstOrderEachRunOfItsTies) {
  // Short runs (a first key of many values) and runs longer than the kernel
  // sorts by comparison (a first key of two values), with missing values in
  // every key and every mix of directions, against a plain stable sort.
  std::mt19937_64 random(5);
  // On 200,000 rows the two-valued key leaves runs of roughly 90,000 ties for the later keys to
  // order.
  for (const std::size_t rows : {std::size_t{3000}, std::size_t{200'000}}) {
    std::vector<double> few(rows), many(rows), distinct(rows);
    std::vector<std::uint8_t> flag(rows), text_missing(rows);
    std::vector<std::string> words(rows);
    std::vector<std::string_view> texts(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      few[i] = random() % 10 == 0 ? nan : static_cast<double>(random() % 2);
      many[i] = random() % 10 == 0 ? nan : static_cast<double>(random() % 500);
      distinct[i] = random() % 10 == 0 ? nan : static_cast<double>(random() % (rows / 2));  // too many to code
      flag[i] = static_cast<std::uint8_t>(random() % 2);
      // One to three copies of one letter from a to d, only twelve distinct texts, so text keys
      // also have long runs of ties.
      words[i] = std::string(1 + random() % 3, static_cast<char>('a' + random() % 4));
      texts[i] = words[i];
      text_missing[i] = random() % 8 == 0;
    }
    // The numbers in choices index this array.
    const SortKey keys_of[] = {SortKey::numbers(few.data()), SortKey::numbers(many.data()),
                               SortKey::numbers(flag.data()), SortKey::texts(texts, text_missing),
                               SortKey::numbers(distinct.data())};
    const std::vector<std::vector<int>> choices = {{0, 3},    {1, 3, 2}, {3, 0},    {2, 1},
                                                   {0, 2, 3}, {4, 3},    {4, 2, 0}, {3, 4, 1}};
    for (const auto& choice : choices) {
      // Every mix of directions on the short frame; three on the long one.
      const int mixes = rows > 10'000 ? 3 : 1 << choice.size();
      for (int mix = 0; mix < mixes; ++mix) {
        // Bit k of directions sets key k descending. On the long frame the three mixes are all
        // ascending, only the first key descending, and all descending.
        const int directions = rows > 10'000 ? (mix == 2 ? (1 << choice.size()) - 1 : mix) : mix;
        std::vector<SortBy> keys;
        for (std::size_t k = 0; k < choice.size(); ++k)
          keys.push_back({keys_of[choice[k]], ((directions >> k) & 1) != 0});
        Rows expected(rows);
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
          for (const auto& by : keys) {
            // Missing values go last whatever the key's direction, and two missing values tie on
            // this key, leaving the decision to the next key.
            const bool a_missing = by.key.is_missing(a), b_missing = by.key.is_missing(b);
            if (a_missing || b_missing) {
              if (a_missing && b_missing) continue;
              return b_missing;
            }
            const bool text = by.key.is_text();
            // Non-text keys are compared through the key's own radix_key rather than as raw
            // values.
            const bool less = text ? by.key.text(a) < by.key.text(b) : by.key.radix_key(a) < by.key.radix_key(b);
            const bool more = text ? by.key.text(b) < by.key.text(a) : by.key.radix_key(b) < by.key.radix_key(a);
            if (less || more) return by.descending ? more : less;
          }
          // Equal on every key: stable_sort keeps frame order.
          return false;
        });
        Work work;
        EXPECT_EQ(sort_all_rows(keys, rows, work), expected) << rows << " rows, keys " << choice[0] << choice[1];
      }
    }
  }
}

TEST(GridSort, ArrowTextsSortAsTheSameTextsHeldAsViews) {
  // Many chunks of odd lengths, long shared prefixes, missing rows, and a
  // first key whose long runs of ties the texts then order.
  std::mt19937_64 random(9);
  constexpr std::size_t rows = 300'000;
  std::vector<std::string> words(rows);
  std::vector<std::string_view> texts(rows);
  std::vector<std::uint8_t> missing(rows), flag(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // Half the texts carry a 14-byte shared prefix and a third end in the two-byte "é", so
    // comparisons must reach past the prefix. Numbers below 20,000 give many repeats.
    words[i] = (random() % 2 ? "shared prefix " : "") + std::to_string(random() % 20'000) + (random() % 3 ? "" : "é");
    texts[i] = words[i];
    missing[i] = random() % 10 == 0;
    flag[i] = static_cast<std::uint8_t>(random() % 2);
  }
  // One unsliced chunk with 32-bit offsets.
  const ArrowColumn<std::int32_t> one(texts, missing, {rows}, 0);
  // Five chunks summing to 300,000 rows, including a one-row chunk and an empty one, each sliced
  // five rows in, with 64-bit offsets.
  const ArrowColumn<std::int64_t> many(texts, missing, {1, 99'999, 0, 150'000, 50'000}, 5);
  const ArrowTexts one_chunk(one.chunks()), chunked(many.chunks());
  const SortKey views = SortKey::texts(texts, missing);
  for (const ArrowTexts* arrow : {&one_chunk, &chunked}) {
    const SortKey key = SortKey::arrow_texts(*arrow);
    for (const bool descending : {false, true}) {
      Work work;
      const SortBy alone[] = {{key, descending}}, alone_views[] = {{views, descending}};
      const Rows order = sort_all_rows(alone, rows, work);
      EXPECT_EQ(order, sort_all_rows(alone_views, rows, work)) << descending;
      // Reversing the runs of an Arrow order must equal sorting the views in the other direction.
      EXPECT_EQ(reverse_runs(key, order), sort_all_rows(std::vector<SortBy>{{views, !descending}}, rows, work));
      // A two-valued first key in the opposite direction leaves runs of about 150,000 rows for the
      // Arrow texts to order.
      const SortBy second[] = {{SortKey::numbers(flag.data()), !descending}, {key, descending}};
      const SortBy second_views[] = {{SortKey::numbers(flag.data()), !descending}, {views, descending}};
      EXPECT_EQ(sort_all_rows(second, rows, work), sort_all_rows(second_views, rows, work)) << descending;
    }
  }
}

TEST(GridSort, TextsSharingLongPrefixesSortByTheirBytes) {
  // Too many distinct texts to code, all sharing their first 14 bytes (some
  // only those), of many lengths, with NUL bytes at their ends; then only 3
  // shared bytes, as between dates written as text.
  std::mt19937_64 random(13);
  constexpr std::size_t rows = 250'000;
  // "charlie-delta-" is 14 bytes long and "202" is 3, so most comparisons must go past the shared
  // bytes.
  for (const std::string shared : {std::string("charlie-delta-"), std::string("202")}) {
    std::vector<std::string> owned(rows);
    std::vector<std::string_view> texts(rows);
    std::vector<std::uint8_t> missing(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      // Up to 29 'x' bytes and then a number below 150,000 give texts of many lengths. One text in
      // fifty is cut back to the prefix alone, and one in twenty gains up to two NUL bytes, which
      // compare below every other byte.
      owned[i] = shared + std::string(random() % 30, 'x') + std::to_string(random() % 150'000);
      if (random() % 50 == 0) owned[i] = shared;
      if (random() % 20 == 0) owned[i] += std::string(random() % 3, '\0');
      texts[i] = owned[i];
      missing[i] = random() % 25 == 0;
    }
    const SortKey key = SortKey::texts(texts, missing);
    for (const bool descending : {false, true}) {
      Rows expected(rows);
      std::iota(expected.begin(), expected.end(), 0);
      std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
        // Missing rows go last in both directions; string_view's operator< compares bytes, the
        // order the key is expected to follow.
        if (missing[a] || missing[b]) return missing[b] && !missing[a];
        return descending ? texts[b] < texts[a] : texts[a] < texts[b];
      });
      Work work;
      const SortBy by[] = {{key, descending}};
      const Rows order = sort_all_rows(by, rows, work, 4);
      EXPECT_EQ(order, expected) << shared << descending;
      const SortBy other[] = {{key, !descending}};
      // reverse_runs of the sorted order must match a sort in the opposite direction.
      EXPECT_EQ(reverse_runs(key, order), sort_all_rows(other, rows, work)) << shared << descending;
    }
  }
}

TEST(GridSort, ManySmallRunsOfEqualPrefixesKeepTheirRowsInOrder) {
  // Numbers of up to nine digits written as text: most 8-byte prefixes are
  // held by one row, many by two or three, and equal texts keep their rows'
  // order.
  std::mt19937_64 random(29);
  constexpr std::size_t rows = 300'000;
  std::vector<std::string> owned(rows);
  std::vector<std::string_view> texts(rows);
  // No row is missing, but the flags are still passed.
  std::vector<std::uint8_t> missing(rows, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    // Multiples of 499 below 998,000,000 have up to nine digits. 300,000 draws from 2,000,000
    // values make equal texts rare but present.
    owned[i] = std::to_string(random() % 2'000'000 * 499);
    texts[i] = owned[i];
  }
  const SortKey key = SortKey::texts(texts, missing);
  for (const bool descending : {false, true}) {
    Rows expected(rows);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
      return descending ? texts[b] < texts[a] : texts[a] < texts[b];
    });
    Work work;
    const SortBy by[] = {{key, descending}};
    EXPECT_EQ(sort_all_rows(by, rows, work, 4), expected) << descending;
  }
}

TEST(GridSort, MissingRowsComeLastInFrameOrderWhateverTheirShare) {
  // None missing, only the first row, one in ten, and all, in every kind that
  // marks missing rows its own way, over all rows and over a filter's rows.
  std::mt19937_64 random(31);
  constexpr std::size_t rows = 120'000;
  // 0 means none missing, -1 only row 0, 10 about one row in ten, and 1 every row.
  for (const int share : {0, -1, 10, 1}) {
    // Called once per kind for each row, so with share 10 each kind draws its own missing rows.
    const auto missing_here = [&](std::size_t i) {
      return share == 1 || (share == -1 && i == 0) || (share == 10 && random() % 10 == 0);
    };
    std::vector<std::int64_t> ticks(rows), ints(rows);
    std::vector<double> floats(rows);
    std::vector<std::uint8_t> int_missing(rows), text_missing(rows);
    std::vector<std::string> owned(rows);
    std::vector<std::string_view> texts(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      const auto value = static_cast<std::int64_t>(random() % 500'000) * 1'000'000;  // too many to code
      // Each kind marks missing its own way: INT64_MIN for ticks, NaN for floats, a mask for ints
      // and flags for texts.
      ticks[i] = missing_here(i) ? INT64_MIN : value;
      floats[i] = missing_here(i) ? nan : static_cast<double>(value) / 7;
      ints[i] = value;
      int_missing[i] = missing_here(i);
      owned[i] = "a prefix shared " + std::to_string(value);
      texts[i] = owned[i];
      text_missing[i] = missing_here(i);
    }
    // Rows 0, 3, 6 and so on; the filter includes row 0, the only missing row when share is -1.
    Rows every_third;
    for (std::size_t i = 0; i < rows; i += 3) every_third.push_back(static_cast<std::int64_t>(i));
    const SortKey keys[] = {SortKey::ticks(ticks.data()), SortKey::numbers(floats.data()),
                            SortKey::numbers(ints.data(), int_missing.data()), SortKey::texts(texts, text_missing)};
    for (const SortKey& key : keys) {
      for (const bool descending : {false, true}) {
        // An empty list stands for all rows.
        for (const Rows& listed : {Rows{}, every_third}) {
          Rows expected = listed;
          if (listed.empty()) {
            expected.resize(rows);
            std::iota(expected.begin(), expected.end(), 0);
          }
          std::stable_sort(expected.begin(), expected.end(), [&](std::int64_t a, std::int64_t b) {
            const bool a_missing = key.is_missing(a), b_missing = key.is_missing(b);
            if (a_missing || b_missing) return b_missing && !a_missing;
            if (key.is_text()) return descending ? key.text(b) < key.text(a) : key.text(a) < key.text(b);
            return descending ? key.radix_key(b) < key.radix_key(a) : key.radix_key(a) < key.radix_key(b);
          });
          Work work;
          const SortBy by[] = {{key, descending}};
          // sort_all_rows covers the whole frame, and sort_rows covers only the filter's rows.
          const Rows order = listed.empty() ? sort_all_rows(by, rows, work, 4) : sort_rows(by, listed, work, 4);
          EXPECT_EQ(order, expected) << "share " << share << (key.is_text() ? " texts" : "") << descending
                                     << listed.size();
        }
      }
    }
  }
}

// Work is cancelled before either call starts, so both must throw Cancelled instead of returning a
// result.
TEST(GridSort, CancelledWorkStops) {
  std::vector<double> values(1'000'000, 1.0);
  const SortBy by{SortKey::numbers(values.data()), false};
  const Column column = Column::floating(values.data());
  Work work;
  work.cancel();
  EXPECT_THROW(sort_all_rows({&by, 1}, values.size(), work), Cancelled);
  EXPECT_THROW(rows_containing(column, values.size(), "1", work), Cancelled);
}

TEST(GridFilter, KeepsRowsWhoseDisplayTextContainsTheNeedleInEitherCase) {
  const double floats[] = {0.5, nan, 1e-7, 12.25, -0.0};
  const std::string_view texts[] = {"Apple", "pineAPPLE", "", "None", "é"};
  const std::uint8_t missing[] = {0, 0, 0, 1, 0};
  Work work;
  // NaN displays as "nan", so only row 1 matches.
  EXPECT_EQ(rows_containing(Column::floating(floats), 5, "nan", work), (std::vector<std::uint8_t>{0, 1, 0, 0, 0}));
  // 1e-7 must display with "e-07" to match here.
  EXPECT_EQ(rows_containing(Column::floating(floats), 5, "e-07", work), (std::vector<std::uint8_t>{0, 0, 1, 0, 0}));
  // -0.0 keeps its sign when displayed, and no other value contains "-0.0".
  EXPECT_EQ(rows_containing(Column::floating(floats), 5, "-0.0", work), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
  // Matching ignores case: "apple" finds "Apple" and "pineAPPLE".
  EXPECT_EQ(rows_containing(Column::text(texts, missing), 5, "apple", work),
            (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
  // An empty needle keeps every row, even the empty text and the missing row 3.
  EXPECT_EQ(rows_containing(Column::text(texts, missing), 5, "", work), (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
  // kept_rows lists the indices of nonzero flags in ascending order.
  EXPECT_EQ(kept_rows(std::vector<std::uint8_t>{0, 1, 1, 0}), (Rows{1, 2}));
}

}  // namespace
