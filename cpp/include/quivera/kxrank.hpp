// kxrank: how well one column predicts another, as a number from 0 to 1.
//
// A pair is scored on at most `sample_rows` rows where both columns hold a
// value, taken in a seeded random order of the frame's rows (RowDraw, drawn
// only as far as it is read, so a score reads the sample, not the frame). A
// decision tree (best split, squared error or Gini, grown until its leaves
// are pure) is cross-validated over contiguous folds of that sample:
//   numeric target:     score = max(0, 1 - MAE(model) / MAE(median))
//   categorical target: score = max(0, (F1(model) - F1(base)) / (1 - F1(base)))
// with weighted F1 and the better of two baselines: always the most frequent
// class, and a random permutation of the labels (its expected weighted F1,
// the sum of squared class shares, so no second random draw enters a score).
// A categorical feature enters the tree one-hot: each split takes one
// category against the rest.
//
// Against scikit-learn's trees under 4-fold cross_val_score on the same
// sample, scores agree to rounding, except that: ties between equally good
// splits on different categories go to the smaller label here (there to a
// random feature order); the random baseline is its expectation, not one
// draw; a sample of fewer rows than folds is scored leaving one row out
// (there an error); infinite numbers count as missing (there an error);
// dates and durations are numbers (their ticks).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quivera::kxrank {

// One column of the frame, converted once and shared by every pair it is in.
struct Column {
  enum class Kind { numeric, categorical };
  Kind kind = Kind::numeric;
  std::vector<double> numbers;      // numeric: a non-finite number is missing
  std::vector<std::int32_t> codes;  // categorical: -1 is missing
  std::int32_t category_count = 0;  // categorical: codes lie in [0, category_count)
  std::string error;                // why the column cannot be read; its pairs are invalid

  std::size_t size() const { return kind == Kind::numeric ? numbers.size() : codes.size(); }
  bool present(std::size_t row) const;

  static Column numeric(std::vector<double> numbers);
  static Column categorical(std::vector<std::int32_t> codes, std::int32_t category_count);
  static Column unreadable(std::string error);
};

struct Settings {
  std::size_t sample_rows = 5000;
  std::size_t folds = 4;
};

// The case names are part of the result that callers read.
inline constexpr const char* kPredictItself = "predict_itself";
inline constexpr const char* kTargetIsConstant = "target_is_constant";
inline constexpr const char* kTargetIsId = "target_is_id";
inline constexpr const char* kFeatureIsId = "feature_is_id";
inline constexpr const char* kRegression = "regression";
inline constexpr const char* kClassification = "classification";
inline constexpr const char* kMeanAbsoluteError = "mean absolute error";
inline constexpr const char* kWeightedF1 = "weighted F1";

struct PairScore {
  bool valid = false;
  std::string case_name;  // one of the names above; empty when invalid
  double score = 0;
  bool has_model = false;  // regression and classification only
  double model_score = 0;
  double baseline_score = 0;
  std::string metric;
  std::string model;  // "decision tree regressor" or "decision tree classifier"
  std::string error;  // when invalid: why
};

// The seeded random order in which the rows of a frame of `rows` rows are
// drawn: a uniformly random permutation, produced only as far as it is read.
// Its own generator (xoshiro256** seeded through splitmix64), so a seed draws
// the same rows everywhere.
class RowDraw {
 public:
  RowDraw(std::size_t rows, std::uint64_t seed);
  std::size_t rows() const noexcept { return rows_; }
  // The first `count` row positions of the order (every row when `count` is
  // larger); asking for more later extends the same order.
  std::span<const std::int64_t> first(std::size_t count);

 private:
  std::uint64_t next() noexcept;
  std::uint64_t below(std::uint64_t bound) noexcept;
  std::int64_t row_at(std::size_t position) const;
  void set_row_at(std::size_t position, std::int64_t row);

  std::size_t rows_;
  std::array<std::uint64_t, 4> state_{};
  std::vector<std::int64_t> drawn_;
  // The rows not drawn yet, by place in the shuffle: the few that moved, or,
  // once much of the frame is drawn, all of them.
  std::unordered_map<std::size_t, std::int64_t> moved_;
  std::vector<std::int64_t> dense_;
};

// Scores feature `x` for target `y`. `same_column` marks a column scored
// against itself (1, unless the column cannot be read). `row_order` is the random order in which rows are drawn
// (a permutation of the row positions). Never throws for bad data: such a
// pair comes back invalid with its reason.
PairScore score_pair(const Column& x, const Column& y, bool same_column, std::span<const std::int64_t> row_order,
                     const Settings& settings);

// How many rows, in the order the columns were read, pair (x, y) needs: the
// rows both columns hold when they hold `sample_rows` rows with both values
// (or the frame has no more rows than they hold), else a longer count to read
// them to, at most `frame_rows`.
std::size_t rows_to_read(const Column& x, const Column& y, std::size_t sample_rows, std::size_t frame_rows);

struct Pair {
  std::size_t x = 0;
  std::size_t y = 0;
};

// Scores every pair on `threads` threads. `on_scored(index, score)` is called
// on the worker thread that finished pair `index`. Once `cancelled` is set,
// no further pair starts; returns whether all pairs were scored.
bool score_pairs(const std::vector<Column>& columns, std::span<const Pair> pairs,
                 std::span<const std::int64_t> row_order, const Settings& settings, std::size_t threads,
                 const std::atomic<bool>& cancelled, const std::function<void(std::size_t, PairScore)>& on_scored);

}  // namespace quivera::kxrank
