// One kxrank score: the sample, the case of the pair, the cross-validated
// tree against its baseline.
#include "quivera/kxrank.hpp"
#include "quivera/kxrank_model.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace quivera::kxrank {

bool Column::present(std::size_t row) const {
  // NaN and infinities count as missing in a numeric column, and negative codes in a categorical
  // one.
  return kind == Kind::numeric ? std::isfinite(numbers[row]) : codes[row] >= 0;
}

Column Column::numeric(std::vector<double> numbers) {
  Column column;
  column.numbers = std::move(numbers);
  return column;
}

// category_count sets the size of renumber's lookup table, so every present code must lie below
// it.
Column Column::categorical(std::vector<std::int32_t> codes, std::int32_t category_count) {
  Column column;
  column.kind = Kind::categorical;
  column.codes = std::move(codes);
  column.category_count = category_count;
  return column;
}

// A non-empty error makes score_pair return it as invalid for any pair using this column.
Column Column::unreadable(std::string error) {
  Column column;
  column.error = std::move(error);
  return column;
}

namespace {

PairScore invalid(std::string error) {
  PairScore result;
  result.error = std::move(error);
  return result;
}

PairScore settled(const char* case_name, double score) {
  PairScore result;
  result.valid = true;
  result.case_name = case_name;
  result.score = score;
  return result;
}

PairScore modelled(const char* case_name, double score, double model, double baseline, const char* metric,
                   const char* model_name) {
  PairScore result = settled(case_name, score);
  result.has_model = true;
  result.model_score = model;
  result.baseline_score = baseline;
  result.metric = metric;
  result.model = model_name;
  return result;
}

// Codes of the sampled rows renumbered 0..k-1, keeping their order (so the
// sorted order of the labels); returns k.
std::int32_t renumber(const Column& column, std::span<const std::size_t> rows, std::vector<std::int32_t>& out) {
  // For codes {5, 2, 5} with count 6, the map marks 2 and 5, numbers them 0 and 1, gives [1, 0, 1]
  // and returns 2.
  std::vector<std::int32_t> map(static_cast<std::size_t>(column.category_count), -1);
  for (const std::size_t row : rows) map[column.codes[row]] = 0;
  std::int32_t next = 0;
  for (auto& code : map)
    if (code == 0) code = next++;
  out.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = map[column.codes[rows[i]]];
  return next;
}

// `round_to_float`: a feature's numbers, held as the tree holds them.
Sample sampled(const Column& column, std::span<const std::size_t> rows, bool round_to_float) {
  Sample sample;
  sample.categorical = column.kind == Column::Kind::categorical;
  if (sample.categorical) {
    sample.count = renumber(column, rows, sample.codes);
  } else {
    sample.numbers.reserve(rows.size());
    for (const std::size_t row : rows)
      sample.numbers.push_back(round_to_float ? static_cast<float>(column.numbers[row]) : column.numbers[row]);
  }
  return sample;
}

bool is_constant(const Target& target) {
  // A categorical target is constant when one class remains after renumbering.
  if (target.categorical) return target.count == 1;
  return std::all_of(target.numbers.begin(), target.numbers.end(),
                     [&](double y) { return y == target.numbers.front(); });
}

// Predictions of every sampled row, each from the tree fitted on the other folds.
std::vector<double> cross_validated(const Feature& feature, const Target& target,
                                    const std::vector<std::size_t>& bounds) {
  const std::size_t n = feature.size();
  std::vector<double> predicted(n);
  std::vector<std::size_t> train;
  for (std::size_t fold = 0; fold + 1 < bounds.size(); ++fold) {
    train.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (i < bounds[fold] || i >= bounds[fold + 1]) train.push_back(i);
    const Tree tree = Tree::fit(feature, target, train);
    for (std::size_t i = bounds[fold]; i < bounds[fold + 1]; ++i) predicted[i] = tree.predict(feature, i);
  }
  return predicted;
}

PairScore regression(const Feature& feature, const Target& target, const std::vector<std::size_t>& bounds) {
  const auto predicted = cross_validated(feature, target, bounds);
  // Folds of unequal length weigh the same in this mean.
  double model = 0;  // the mean of the folds' errors
  const std::span<const double> truth(target.numbers);
  for (std::size_t fold = 0; fold + 1 < bounds.size(); ++fold) {
    const std::size_t begin = bounds[fold], length = bounds[fold + 1] - begin;
    model += mean_absolute_error(truth.subspan(begin, length), std::span(predicted).subspan(begin, length));
  }
  model /= static_cast<double>(bounds.size() - 1);
  // The baseline predicts the whole sample's median for every row.
  const std::vector<double> baseline_prediction(target.numbers.size(), median(target.numbers));
  const double baseline = mean_absolute_error(truth, baseline_prediction);

  // A model error of 2 against a baseline of 5 scores 1 - 2/5 = 0.6. A worse model scores 0, and a
  // zero baseline also scores 0.
  return modelled(kRegression, baseline > 0 ? std::max(0.0, 1 - model / baseline) : 0.0, model, baseline,
                  kMeanAbsoluteError, "decision tree regressor");
}

PairScore classification(const Feature& feature, const Target& target, const std::vector<std::size_t>& bounds) {
  const auto predicted = cross_validated(feature, target, bounds);
  // Classification leaves hold class codes stored as doubles, so they convert back exactly.
  std::vector<std::int32_t> predicted_classes(predicted.begin(), predicted.end());
  double model = 0;
  const std::span<const std::int32_t> truth(target.codes);
  for (std::size_t fold = 0; fold + 1 < bounds.size(); ++fold) {
    const std::size_t begin = bounds[fold], length = bounds[fold + 1] - begin;
    model +=
        weighted_f1(truth.subspan(begin, length), std::span(predicted_classes).subspan(begin, length), target.count);
  }
  model /= static_cast<double>(bounds.size() - 1);

  std::vector<double> counts(target.count, 0);
  for (const auto k : target.codes) counts[k] += 1;
  // On a tie, max_element picks the smallest class code.
  const auto majority = static_cast<std::int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  const std::vector<std::int32_t> always_majority(target.codes.size(), majority);
  const double majority_f1 = weighted_f1(truth, always_majority, target.count);
  // A random permutation of the labels scores, on average, the sum of the
  // squared class shares.
  double random_f1 = 0;
  for (const double count : counts) {
    const double share = count / static_cast<double>(target.codes.size());
    // Two classes at 0.5 each give 0.25 + 0.25 = 0.5.
    random_f1 += share * share;
  }
  const double baseline = std::max(majority_f1, random_f1);

  // A model F1 of 0.8 against a baseline of 0.6 scores 0.2/0.4 = 0.5. A baseline of 1 scores 0.
  return modelled(kClassification, baseline < 1 ? std::max(0.0, (model - baseline) / (1 - baseline)) : 0.0, model,
                  baseline, kWeightedF1, "decision tree classifier");
}

PairScore score_sample(const Column& x, const Column& y, const std::vector<std::size_t>& rows,
                       const Settings& settings) {
  if (rows.empty()) return invalid("no row holds a value in both columns");
  const Target target = sampled(y, rows, false);
  if (is_constant(target)) return settled(kTargetIsConstant, 0);
  // Each sampled row carries its own class, so nothing can be learned from the target.
  if (target.categorical && static_cast<std::size_t>(target.count) == rows.size()) return settled(kTargetIsId, 0);
  const Feature feature = sampled(x, rows, true);
  if (feature.categorical && static_cast<std::size_t>(feature.count) == rows.size()) return settled(kFeatureIsId, 0);
  // Folds are clamped to at least 2 and at most the row count. A single row is caught earlier as a
  // constant target.
  const auto bounds = fold_bounds(rows.size(), std::min(std::max<std::size_t>(settings.folds, 2), rows.size()));
  return target.categorical ? classification(feature, target, bounds) : regression(feature, target, bounds);
}

}  // namespace

// Checks in order: either column's error, then a pair of one column with itself, which scores 1.
// It then walks row_order until sample_rows rows hold values in both columns. Rows past the
// shorter column are skipped, and a negative row rejects the whole pair.
PairScore score_pair(const Column& x, const Column& y, bool same_column, std::span<const std::int64_t> row_order,
                     const Settings& settings) {
  if (!x.error.empty()) return invalid(x.error);
  if (!y.error.empty()) return invalid(y.error);
  if (same_column) return settled(kPredictItself, 1);
  std::vector<std::size_t> rows;
  rows.reserve(std::min(settings.sample_rows, row_order.size()));
  const std::size_t held = std::min(x.size(), y.size());
  for (const auto row : row_order) {
    if (rows.size() >= settings.sample_rows) break;
    if (row < 0) return invalid("the row order holds a row outside the frame");
    const auto position = static_cast<std::size_t>(row);
    if (position < held && x.present(position) && y.present(position)) rows.push_back(position);
  }
  try {
    return score_sample(x, y, rows, settings);
  } catch (const std::exception& error) {  // out of memory on a huge pair: that pair only
    return invalid(error.what());
  }
}

// Estimates how many frame rows to load for the sample to fill. With 1000 rows held, 50 complete,
// 500 wanted and a frame of 100000, the share is 0.05, so it wants 1.25*500/0.05 = 12500. That
// beats 2*1000 and 500, so 12500 is returned.
std::size_t rows_to_read(const Column& x, const Column& y, std::size_t sample_rows, std::size_t frame_rows) {
  const std::size_t held = std::min(x.size(), y.size());
  if (!x.error.empty() || !y.error.empty() || held >= frame_rows) return held;
  std::size_t both = 0;
  // The scan stops as soon as sample_rows complete rows are found.
  for (std::size_t row = 0; row < held && both < sample_rows; ++row) both += x.present(row) && y.present(row);
  if (both >= sample_rows) return held;
  // Enough rows at the share of complete rows seen so far, with a margin;
  // at least twice as many, so a sparse pair needs few rounds.
  const double share =
      both == 0 ? 0.125 : static_cast<double>(both) / static_cast<double>(std::max<std::size_t>(held, 1));
  // When no complete row has been seen, the assumed share is 0.125, which gives 10 times
  // sample_rows.
  const auto wanted = static_cast<std::size_t>(1.25 * static_cast<double>(sample_rows) / share);
  return std::min(frame_rows, std::max({wanted, 2 * held, sample_rows}));
}

}  // namespace quivera::kxrank
