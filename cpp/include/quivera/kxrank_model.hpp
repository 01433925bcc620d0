// The parts of a kxrank score: the sampled feature, the decision tree, the
// folds and the metrics. Split out of kxrank.hpp so each is tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quivera::kxrank {

// A feature or target over the sampled rows: numbers, or codes 0..count-1.
// A feature's numbers are rounded to single precision, as the usual tree
// implementations hold them, so a split sees the same distinct values. A
// target's codes are its classes, ordered as their labels sort, so ties go
// to the smallest label.
struct Sample {
  bool categorical = false;
  std::vector<double> numbers;
  std::vector<std::int32_t> codes;
  std::int32_t count = 0;

  std::size_t size() const { return categorical ? codes.size() : numbers.size(); }
};
using Feature = Sample;
using Target = Sample;

// A fitted decision tree on one feature: a numeric feature splits at
// thresholds (x <= t goes left), a categorical one peels off one category at
// a time. Predictions are the leaf mean (regression) or the leaf's most
// frequent class, as a double.
class Tree {
 public:
  static Tree fit(const Feature& feature, const Target& target, std::span<const std::size_t> rows);
  double predict(const Feature& feature, std::size_t row) const;
  std::size_t leaf_count() const;

 private:
  struct Node {
    double threshold = 0;
    std::int32_t left = -1;  // -1: a leaf
    std::int32_t right = -1;
    double value = 0;
  };
  std::vector<Node> nodes_;            // numeric feature
  std::vector<double> value_by_code_;  // categorical feature
  double unseen_value_ = 0;            // categorical: a category the fit never saw
  bool categorical_ = false;
  std::size_t leaves_ = 0;

  static Tree fit_numeric(const Feature& feature, const Target& target, std::span<const std::size_t> rows);
  static Tree fit_categorical(const Feature& feature, const Target& target, std::span<const std::size_t> rows);
};

// Contiguous folds over n rows, the first n % k folds one row longer:
// fold i is the half-open range [bounds[i], bounds[i + 1]).
std::vector<std::size_t> fold_bounds(std::size_t rows, std::size_t folds);

double mean_absolute_error(std::span<const double> truth, std::span<const double> predicted);
// F1 per class present in truth or prediction, weighted by its count in truth.
double weighted_f1(std::span<const std::int32_t> truth, std::span<const std::int32_t> predicted,
                   std::int32_t class_count);
double median(std::vector<double> values);

}  // namespace quivera::kxrank
