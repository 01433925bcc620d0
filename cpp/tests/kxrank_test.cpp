/*
 * Tests a pairwise predictive score: a decision tree on one feature, contiguous fold bounds,
 * weighted F1, mean absolute error and median, scoring of one feature–target pair, scoring of many
 * pairs at once with cancellation, and a seeded row draw. A Sample or Column holds either doubles
 * or int32 category codes with a category count. score_pair takes an order of row indices and uses
 * the first rows of that order where both columns have values. RowDraw produces that order, and
 * rows_to_read tells a caller how long a prefix of it to read. The last test checks that reading
 * only that prefix gives exactly the same score as using the whole columns.
 */
#include <gtest/gtest.h>

#include "quivera/kxrank.hpp"
#include "quivera/kxrank_model.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace kx = quivera::kxrank;

namespace {

// Builds a numeric sample and leaves the other fields at their defaults.
kx::Sample numbers(std::vector<double> values) {
  kx::Sample sample;
  sample.numbers = std::move(values);
  return sample;
}

// Builds a categorical sample whose codes run from 0 up to count - 1.
kx::Sample codes(std::vector<std::int32_t> values, std::int32_t count) {
  kx::Sample sample;
  sample.categorical = true;
  sample.codes = std::move(values);
  sample.count = count;
  return sample;
}

// Row indices 0..n-1, used to fit on every row.
std::vector<std::size_t> all_rows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

// Keeps rows in their original order, so a sample takes the first rows.
std::vector<std::int64_t> identity_order(std::size_t n) {
  std::vector<std::int64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

}  // namespace

TEST(KxrankTree, SplitsNumericFeatureHalfwayBetweenValues) {
  // Fits on rows 0..3 and predicts rows 4..5, which lie either side of 2.5.
  const auto feature = numbers({1, 2, 3, 4, 2.49f, 2.51f});
  const auto target = numbers({0, 0, 10, 10, -1, -1});
  const std::vector<std::size_t> train{0, 1, 2, 3};
  const auto tree = kx::Tree::fit(feature, target, train);
  // One split at 2.5 fully separates targets 0 and 10, so the tree stops at two leaves. The float
  // literals 2.49f and 2.51f still lie on either side of 2.5.
  EXPECT_EQ(tree.leaf_count(), 2u);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 4), 0);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 5), 10);
}

TEST(KxrankTree, GrowsUntilLeavesArePureAndTiesGoToSmallerClass) {
  struct Case {
    std::vector<double> x;
    std::vector<std::int32_t> y;
    std::size_t leaves;
    std::vector<double> predicted;  // for every row
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 0, 0}, 3, {0, 0, 1, 1, 0, 0}},
      {{5, 5, 5, 5}, {1, 0, 1, 0}, 1, {0, 0, 0, 0}},  // no split: the tie goes to class 0
      {{1, 1, 2, 2}, {2, 1, 0, 0}, 2, {1, 1, 0, 0}},
  };
  // First case: splits at 2.5 and 4.5 give three pure leaves. Second case: equal x values cannot
  // be split, and the 2–2 tie goes to class 0. Third case: x = 1 holds classes 2 and 1, tied, so
  // the leaf predicts 1; x = 2 holds only class 0.
  for (const auto& c : cases) {
    const auto feature = numbers(c.x);
    const auto target = codes(c.y, 3);
    const auto tree = kx::Tree::fit(feature, target, all_rows(c.x.size()));
    EXPECT_EQ(tree.leaf_count(), c.leaves);
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_DOUBLE_EQ(tree.predict(feature, i), c.predicted[i]) << i;
  }
}

TEST(KxrankTree, RegressionLeafIsMeanOfRowsItCannotSeparate) {
  const auto feature = numbers({1, 1, 1, 2});
  const auto target = numbers({1, 2, 6, 100});
  // Rows with x = 1 cannot be split apart, so their leaf predicts the mean (1 + 2 + 6) / 3 = 3.
  const auto tree = kx::Tree::fit(feature, target, all_rows(4));
  EXPECT_DOUBLE_EQ(tree.predict(feature, 0), 3);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 3), 100);
}

TEST(KxrankTree, CategoricalFeaturePeelsOneCategoryAtATime) {
  // Category 0 is peeled off first (it differs most); the rest {1, 2} is pure,
  // so category 3, never seen in the fit, gets the rest's value.
  const auto feature = codes({0, 0, 1, 1, 2, 2, 3}, 4);
  const auto target = numbers({0, 0, 10, 10, 10, 10, -5});
  const std::vector<std::size_t> train{0, 1, 2, 3, 4, 5};
  const auto tree = kx::Tree::fit(feature, target, train);
  // After category 0 is split off, categories 1 and 2 both have target 10, so no further split
  // happens.
  EXPECT_EQ(tree.leaf_count(), 2u);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 0), 0);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 2), 10);
  EXPECT_DOUBLE_EQ(tree.predict(feature, 6), 10);

  // Classes: each category its majority class, ties to the smaller class.
  const auto classes = codes({1, 1, 0, 2, 2, 2, 0}, 3);
  // Category 0 has classes 1 and 1, giving 1. Category 1 has 0 and 2, a tie, giving 0. Category 2
  // has 2 and 2, giving 2.
  const auto class_tree = kx::Tree::fit(feature, classes, train);
  EXPECT_DOUBLE_EQ(class_tree.predict(feature, 0), 1);
  EXPECT_DOUBLE_EQ(class_tree.predict(feature, 2), 0);
  EXPECT_DOUBLE_EQ(class_tree.predict(feature, 4), 2);
}

TEST(KxrankFolds, ContiguousWithLongerFirstFolds) {
  // 10 rows in 4 folds is 2 each with 2 rows left over, and the first two folds take one extra row
  // each: bounds 0, 3, 6, 8, 10.
  EXPECT_EQ(kx::fold_bounds(10, 4), (std::vector<std::size_t>{0, 3, 6, 8, 10}));
  EXPECT_EQ(kx::fold_bounds(8, 4), (std::vector<std::size_t>{0, 2, 4, 6, 8}));
  EXPECT_EQ(kx::fold_bounds(3, 3), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(KxrankMetrics, WeightedF1MeanAbsoluteErrorAndMedian) {
  // Weighted F1 of this classic example is 4/15.
  const std::vector<std::int32_t> truth{0, 1, 2, 0, 1, 2}, predicted{0, 2, 1, 0, 0, 1};
  // Class 0 has precision 2/3 and recall 1, so F1 is 0.8; classes 1 and 2 have F1 0. Each class
  // has weight 2/6, giving 0.8 / 3 = 4/15.
  EXPECT_NEAR(kx::weighted_f1(truth, predicted, 3), 4.0 / 15, 1e-12);
  // A predicted class absent from the truth counts against precision only.
  EXPECT_NEAR(kx::weighted_f1(std::vector<std::int32_t>{0, 0}, std::vector<std::int32_t>{0, 1}, 2), 2.0 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(kx::mean_absolute_error(std::vector<double>{1, 2, 3}, std::vector<double>{2, 2, 5}), 1);
  // For an even count the median is the mean of the two middle values: (2 + 3) / 2.
  EXPECT_DOUBLE_EQ(kx::median({3, 1, 2}), 2);
  EXPECT_DOUBLE_EQ(kx::median({4, 1, 3, 2}), 2.5);
}

struct CaseRow {
  const char* name;
  kx::Column x, y;
  // same tells score_pair that x and y are one column.
  bool same;
  bool valid;
  std::string case_name;
  // A negative score means only the [0, 1] bounds are checked, not the value.
  double score;
};

TEST(KxrankScore, CasesOfAPair) {
  const auto numbers = kx::Column::numeric({1, 2, 3, 4, 5, 6, 7, 8});
  const auto constant = kx::Column::numeric({7, 7, 7, 7, 7, 7, 7, 7});
  const auto ids = kx::Column::categorical({0, 1, 2, 3, 4, 5, 6, 7}, 8);
  const auto halves = kx::Column::categorical({0, 0, 0, 0, 1, 1, 1, 1}, 2);
  const auto missing = kx::Column::numeric(std::vector<double>(8, NAN));
  // ids has 8 distinct codes in 8 rows, so it is an id column whether it is the feature or the
  // target. halves gives classification as the target and regression as the feature, with a
  // numeric target. The all-NaN feature leaves no common row. A column that could not be read is
  // invalid even with same set, so that failure comes before the predict-itself case.
  const CaseRow rows[] = {
      {"itself", numbers, numbers, true, true, kx::kPredictItself, 1},
      {"constant target", numbers, constant, false, true, kx::kTargetIsConstant, 0},
      {"id target", numbers, ids, false, true, kx::kTargetIsId, 0},
      {"id feature", ids, numbers, false, true, kx::kFeatureIsId, 0},
      {"regression", halves, numbers, false, true, kx::kRegression, -1},
      {"classification", numbers, halves, false, true, kx::kClassification, -1},
      {"no common row", missing, numbers, false, false, "", 0},
      {"unreadable", kx::Column::unreadable("unhashable"), numbers, false, false, "", 0},
      {"unreadable itself", kx::Column::unreadable("not unique"), kx::Column::unreadable("not unique"), true, false, "",
       0},
  };
  // Every pair, valid or not, gets a score in [0, 1]. A pair is valid exactly when its error text
  // is empty, and invalid pairs carry an empty case name.
  for (const auto& row : rows) {
    const auto result = kx::score_pair(row.x, row.y, row.same, identity_order(8), {});
    EXPECT_EQ(result.valid, row.valid) << row.name;
    EXPECT_EQ(result.case_name, row.case_name) << row.name;
    if (row.score >= 0) EXPECT_DOUBLE_EQ(result.score, row.score) << row.name;
    EXPECT_GE(result.score, 0) << row.name;
    EXPECT_LE(result.score, 1) << row.name;
    EXPECT_EQ(result.valid, result.error.empty()) << row.name;
  }
}

TEST(KxrankScore, ModelAgainstBaseline) {
  // 40 rows: y = 2x is learned perfectly; y against a feature of noise is not.
  std::vector<double> x, y, noise;
  for (int i = 0; i < 40; ++i) {
    x.push_back(i);
    y.push_back(2 * i);
    noise.push_back((i * 7919) % 13);
  }
  std::vector<std::int64_t> order(40);
  for (int i = 0; i < 40; ++i) order[i] = (i * 17) % 40;  // a fixed shuffle
  // x takes the 40 values 0..39 and y = 2x, so a tree fitted in folds predicts y almost exactly.
  // Its score is near 1 compared with the baseline below.
  const auto perfect = kx::score_pair(kx::Column::numeric(x), kx::Column::numeric(y), false, order, {});
  EXPECT_EQ(perfect.case_name, kx::kRegression);
  EXPECT_EQ(perfect.metric, kx::kMeanAbsoluteError);
  EXPECT_GT(perfect.score, 0.8);
  // Baseline: mean |y - median(y)| = 20 for y = 0, 2, ..., 78.
  EXPECT_DOUBLE_EQ(perfect.baseline_score, 20);
  const auto weak = kx::score_pair(kx::Column::numeric(noise), kx::Column::numeric(y), false, order, {});
  EXPECT_LT(weak.score, 0.2);

  // Classes a, a, a, b: majority F1 = 0.75 * 6/7 beats the random 0.625.
  const auto classes = kx::Column::categorical({0, 0, 0, 1}, 2);
  const auto four = kx::Column::numeric({1, 2, 3, 4});
  // Predicting the majority class a for all four rows gives class a F1 = 2 * 0.75 / 1.75 = 6/7.
  // Class a has weight 3/4, so the result is 0.75 * 6/7.
  const auto result = kx::score_pair(four, classes, false, identity_order(4), {});
  EXPECT_EQ(result.case_name, kx::kClassification);
  EXPECT_EQ(result.metric, kx::kWeightedF1);
  EXPECT_NEAR(result.baseline_score, 0.75 * 6 / 7, 1e-12);
}

TEST(KxrankScore, SampleTakesTheFirstRowsOfTheOrderWithBothValues) {
  // Rows 0, 1, 3 and 4 hold 5; row 2 has no target, so a sample of 4 rows
  // sees a constant target and a sample of 5 rows does not.
  const auto x = kx::Column::numeric({1, 2, 3, 4, 5, 6, 7, 8});
  const auto y = kx::Column::numeric({5, 5, NAN, 5, 5, 1, 2, 3});
  kx::Settings settings;
  settings.sample_rows = 4;
  // Identity order with 4 rows takes rows 0, 1, 3 and 4, because row 2 has no target. All four
  // targets are 5, so the target is constant. A fifth row brings in row 5, whose target is 1.
  EXPECT_EQ(kx::score_pair(x, y, false, identity_order(8), settings).case_name, kx::kTargetIsConstant);
  settings.sample_rows = 5;
  EXPECT_EQ(kx::score_pair(x, y, false, identity_order(8), settings).case_name, kx::kRegression);
  // The order decides which rows come first.
  const std::vector<std::int64_t> backwards{7, 6, 5, 4, 3, 2, 1, 0};
  settings.sample_rows = 4;
  // Read backwards, rows 7, 6, 5 and 4 have targets 3, 2, 1 and 5, which are not constant.
  EXPECT_EQ(kx::score_pair(x, y, false, backwards, settings).case_name, kx::kRegression);
}

TEST(KxrankPairs, EveryPairOnceAndCancellation) {
  std::vector<kx::Column> columns{kx::Column::numeric({1, 2, 3, 4, 5, 6}),
                                  kx::Column::categorical({0, 1, 0, 1, 0, 1}, 2),
                                  kx::Column::numeric({6, 5, 4, 3, 2, 1})};
  std::vector<kx::Pair> pairs;
  // All 9 ordered pairs, each column with itself included.
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 3; ++x) pairs.push_back({x, y});
  // The lock makes updates to seen from the callback run one at a time, because calls may arrive
  // at once.
  std::mutex lock;
  std::vector<int> seen(pairs.size(), 0);
  std::atomic<bool> cancelled{false};
  const bool done =
      kx::score_pairs(columns, pairs, identity_order(6), {}, 4, cancelled, [&](std::size_t index, kx::PairScore score) {
        std::lock_guard guard(lock);
        ++seen[index];
        // A pair with equal indices is scored as a column with itself.
        if (pairs[index].x == pairs[index].y) EXPECT_EQ(score.case_name, kx::kPredictItself);
      });
  EXPECT_TRUE(done);
  // Each pair index must be reported exactly once.
  EXPECT_EQ(seen, std::vector<int>(pairs.size(), 1));

  // With cancelled already set, score_pairs returns false without calling the callback.
  cancelled = true;
  int calls = 0;
  EXPECT_FALSE(kx::score_pairs(columns, pairs, identity_order(6), {}, 4, cancelled,
                               [&](std::size_t, kx::PairScore) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST(KxrankDraw, IsASeededPermutationThatExtendsItself) {
  // Past a sixteenth of the rows the draw switches to a dense shuffle: the
  // order stays the same whichever way it is read.
  for (const std::size_t rows : {0u, 1u, 7u, 1000u, 100000u}) {
    // The same seed is read in two ways, and a second seed must give a different order.
    kx::RowDraw at_once(rows, 42), in_steps(rows, 42), other_seed(rows, 43);
    // Asking for more rows than the frame holds returns only the frame's rows.
    const auto all = at_once.first(rows + 5);
    ASSERT_EQ(all.size(), rows);
    std::vector<std::int64_t> stepped;
    // Counts grow 1, 4, 13, 40, 121 and so on. Each call must extend the earlier prefix, and the
    // last prefix is compared with the order read at once.
    for (std::size_t count = 1; stepped.size() < rows; count = count * 3 + 1) {
      const auto prefix = in_steps.first(count);
      stepped.assign(prefix.begin(), prefix.end());
    }
    EXPECT_TRUE(std::equal(all.begin(), all.end(), stepped.begin(), stepped.end())) << rows;
    std::vector<std::int64_t> sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end());
    // The sorted draw equals 0..rows-1, so each row appears exactly once.
    EXPECT_EQ(sorted, identity_order(rows)) << rows;
    if (rows >= 1000) {
      const auto other = other_seed.first(20);
      EXPECT_FALSE(std::equal(other.begin(), other.end(), all.begin())) << rows;
      // Early rows are no likelier than late ones: the first tenth drawn
      // come from all over the frame (within 6 standard deviations).
      const auto early = at_once.first(rows / 10);
      const double mean = std::accumulate(early.begin(), early.end(), 0.0) / static_cast<double>(early.size());
      // Each uniform draw over the frame has mean 0.5 and variance 1/12. For 1000 rows, k = 100
      // draws, and the tolerance is 6 * sqrt(1/1200) ≈ 0.173.
      EXPECT_NEAR(mean / static_cast<double>(rows), 0.5, 6 * std::sqrt(1.0 / 12 / static_cast<double>(early.size())))
          << rows;
    }
  }
}

TEST(KxrankDraw, ScoresOnTheReadRowsEqualThoseOnTheWholeColumns) {
  // A frame of 60,000 rows whose feature misses every third value and whose
  // target misses every seventh: reading the columns at the drawn rows only,
  // as far as rows_to_read asks, scores as the whole columns in drawn order do.
  const std::size_t n = 60000;
  std::vector<double> x(n), y(n);
  std::vector<std::int32_t> classes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Feature values are NaN in every third row, and targets in every seventh.
    x[i] = i % 3 == 0 ? NAN : static_cast<double>((i * 7919) % 1000);
    y[i] = i % 7 == 0 ? NAN : x[i] / 10 + static_cast<double>((i * 104729) % 17);
    classes[i] = i % 5 == 0 ? -1 : static_cast<std::int32_t>((i * 31) % 4);
  }
  const auto whole_x = kx::Column::numeric(x), whole_y = kx::Column::numeric(y);
  const auto whole_classes = kx::Column::categorical(classes, 4);
  kx::RowDraw draw(n, 9);
  const auto order = draw.first(n);
  const kx::Settings settings;
  // Gathers the first length rows in draw order, as a caller reading only those rows would.
  auto read_at = [&](const kx::Column& column, std::size_t length) {
    if (column.kind == kx::Column::Kind::categorical) {
      std::vector<std::int32_t> codes;
      for (std::size_t i = 0; i < length; ++i) codes.push_back(column.codes[order[i]]);
      return kx::Column::categorical(codes, column.category_count);
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < length; ++i) values.push_back(column.numbers[order[i]]);
    return kx::Column::numeric(values);
  };
  for (const auto* target : {&whole_y, &whole_classes}) {
    const auto expected = kx::score_pair(whole_x, *target, false, order, settings);
    // Starts with sample_rows rows and grows the read while rows_to_read, given what has been read
    // so far, asks for more.
    std::size_t length = settings.sample_rows, rounds = 0;
    kx::Column read_x = read_at(whole_x, length), read_y = read_at(*target, length);
    for (std::size_t needed; (needed = kx::rows_to_read(read_x, read_y, settings.sample_rows, n)) > length;) {
      length = needed;
      read_x = read_at(whole_x, length);
      read_y = read_at(*target, length);
      ++rounds;
    }
    // Missing values in either column leave fewer complete rows than sample_rows in the first
    // read, so at least one more round is needed.
    EXPECT_GE(rounds, 1u);
    EXPECT_LT(length, n / 2);
    // The read columns are already in draw order, so the identity order gives the same sample. The
    // scores must match to the last bit.
    const auto sampled = kx::score_pair(read_x, read_y, false, identity_order(length), settings);
    ASSERT_TRUE(expected.valid);
    EXPECT_EQ(sampled.case_name, expected.case_name);
    EXPECT_EQ(sampled.score, expected.score);
    EXPECT_EQ(sampled.model_score, expected.model_score);
  }
  // A pair that never holds enough rows reads the whole frame.
  const auto sparse = kx::Column::numeric(std::vector<double>(100, NAN));
  // With no complete row at all, rows_to_read asks for the whole frame of 100 rows.
  EXPECT_EQ(kx::rows_to_read(sparse, sparse, 5000, 100), 100u);
  // Ten rows with missing values project that more than 5000 rows are needed to reach 5000
  // complete ones.
  EXPECT_GT(kx::rows_to_read(read_at(whole_x, 10), read_at(whole_y, 10), 5000, n), 5000u);
}
