// The decision tree of a kxrank score. It follows the common CART rules so
// scores agree with the usual reference implementation: the best split by
// squared error (regression) or Gini impurity (classification), the first
// best in ascending order on ties, thresholds halfway between neighbouring
// values, values closer than 1e-7 taken as equal, and nodes split until they
// are pure or cannot be split.
#include "quivera/kxrank_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quivera::kxrank {

namespace {

// The tolerance for impurity tests: a node at or below it is pure, and a split may lose this much
// impurity.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// The most two sorted feature values may differ by and still be treated as one value that cannot
// be split between.
constexpr double kSameValue = 1e-7;

// Class counts that can be filled and emptied in time proportional to the
// rows touched, so a node costs its rows, not the number of classes.
struct ClassCounts {
  std::vector<double> counts;
  // Kept in step with counts through (c+1)^2 - c^2 = 2c+1 and c^2 - (c-1)^2 = 2c-1. Adding to a
  // class of 2 raises the total by 5, for example from 4 to 9.
  double squares = 0;  // sum of count^2

  void add(std::int32_t k) {
    squares += 2 * counts[k] + 1;
    counts[k] += 1;
  }
  void remove(std::int32_t k) {
    squares -= 2 * counts[k] - 1;
    counts[k] -= 1;
  }
};

// One minus the sum of squared class shares. Counts 3 and 1 give 1 - 10/16 = 0.375.
double gini(double squares, double n) { return 1.0 - squares / (n * n); }

// Larger is better; the constant parts of the impurity decrease are left out.
double gini_proxy(double squares_left, double n_left, double squares_right, double n_right) {
  // Expands to squares_left/n_left + squares_right/n_right - n. Since n is the same for every
  // split of a node, ranking by this matches ranking by lower weighted impurity.
  return -n_right * gini(squares_right, n_right) - n_left * gini(squares_left, n_left);
}

double squared_error_proxy(double sum_left, double n_left, double sum_right, double n_right) {
  // The node's total sum of squares does not change with the split point, so maximising this
  // minimises the children's summed squared error.
  return sum_left * sum_left / n_left + sum_right * sum_right / n_right;
}

double squared_error(double sum, double squares, double n) {
  const double mean = sum / n;
  // The variance as the mean of squares minus the squared mean.
  return squares / n - mean * mean;
}

// The impurity decrease of a split, weighted by the node's share of the rows;
// a split that does not decrease it ends the node.
bool worth_splitting(double n_total, double n, double impurity, double n_left, double impurity_left, double n_right,
                     double impurity_right) {
  // Adding kEpsilon lets a split whose decrease rounds to slightly below 0 still count as worth
  // making.
  const double decrease = (n / n_total) * (impurity - n_right / n * impurity_right - n_left / n * impurity_left);
  return decrease + kEpsilon >= 0;
}

std::int32_t most_frequent(const std::vector<double>& counts) {
  // On a tie, the smallest class code wins.
  return static_cast<std::int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

}  // namespace

Tree Tree::fit(const Feature& feature, const Target& target, std::span<const std::size_t> rows) {
  return feature.categorical ? fit_categorical(feature, target, rows) : fit_numeric(feature, target, rows);
}

// Rows are sorted by feature once, so each node is a contiguous range of order. An explicit stack
// visits the nodes depth-first. The left and right ClassCounts are shared by all nodes and cleared
// only at the classes a node touched.
Tree Tree::fit_numeric(const Feature& feature, const Target& target, std::span<const std::size_t> rows) {
  Tree tree;
  std::vector<std::size_t> order(rows.begin(), rows.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return feature.numbers[a] < feature.numbers[b]; });
  const std::size_t n = order.size();
  std::vector<float> x(n);
  // Split scanning and thresholds use these float values.
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(feature.numbers[order[i]]);
  const double n_total = static_cast<double>(n);

  ClassCounts left, right;
  if (target.categorical) {
    left.counts.assign(target.count, 0);
    right.counts.assign(target.count, 0);
  }

  struct Pending {
    std::size_t begin, end;
    std::int32_t node;
  };
  tree.nodes_.push_back({});
  std::vector<Pending> stack{{0, n, 0}};
  while (!stack.empty()) {
    const auto [begin, end, node] = stack.back();
    stack.pop_back();
    const double count = static_cast<double>(end - begin);

    // Node totals.
    double sum = 0, squares = 0;
    if (target.categorical) {
      // Before the scan, right holds the whole node and left is empty.
      for (std::size_t i = begin; i < end; ++i) right.add(target.codes[order[i]]);
      squares = right.squares;
    } else {
      for (std::size_t i = begin; i < end; ++i) {
        const double y = target.numbers[order[i]];
        sum += y;
        squares += y * y;
      }
    }
    const double impurity = target.categorical ? gini(squares, count) : squared_error(sum, squares, count);
    const double value = target.categorical ? most_frequent(right.counts) : sum / count;

    // The best split: scan the sorted range once.
    std::size_t best = end;
    double best_proxy = -std::numeric_limits<double>::infinity();
    // A node needs two rows, impurity above kEpsilon, and a spread of feature values wider than
    // kSameValue.
    const bool splittable =
        end - begin >= 2 && impurity > kEpsilon && x[end - 1] > static_cast<double>(x[begin]) + kSameValue;
    if (splittable) {
      double sum_left = 0;
      std::size_t p = begin;
      std::size_t added = begin;  // rows [begin, added) are in the left counts
      while (p < end) {
        while (p + 1 < end && x[p + 1] <= static_cast<double>(x[p]) + kSameValue) ++p;
        ++p;
        if (p >= end) break;
        // The rows passed over move from right to left, so the scan costs the node's rows in
        // total.
        for (; added < p; ++added) {
          if (target.categorical) {
            const auto k = target.codes[order[added]];
            left.add(k);
            right.remove(k);
          } else {
            sum_left += target.numbers[order[added]];
          }
        }
        const double n_left = static_cast<double>(p - begin), n_right = static_cast<double>(end - p);
        const double proxy = target.categorical ? gini_proxy(left.squares, n_left, right.squares, n_right)
                                                : squared_error_proxy(sum_left, n_left, sum - sum_left, n_right);
        // The strict comparison keeps the first best split on ties, in ascending feature order.
        if (proxy > best_proxy) {
          best_proxy = proxy;
          best = p;
        }
      }
    }
    // The counts must be empty before the next node fills them. Only the classes seen here need
    // zeroing.
    if (target.categorical) {  // empty the counts for the next node
      for (std::size_t i = begin; i < end; ++i) {
        const auto k = target.codes[order[i]];
        left.counts[k] = right.counts[k] = 0;
      }
      left.squares = right.squares = 0;
    }

    bool split = best < end;
    if (split) {
      // Child impurities, for the decrease check.
      double impurity_left, impurity_right;
      if (target.categorical) {
        // Refilled because the counts were just cleared, then cleared again after use.
        for (std::size_t i = begin; i < best; ++i) left.add(target.codes[order[i]]);
        for (std::size_t i = best; i < end; ++i) right.add(target.codes[order[i]]);
        impurity_left = gini(left.squares, static_cast<double>(best - begin));
        impurity_right = gini(right.squares, static_cast<double>(end - best));
        for (std::size_t i = begin; i < end; ++i) {
          const auto k = target.codes[order[i]];
          left.counts[k] = right.counts[k] = 0;
        }
        left.squares = right.squares = 0;
      } else {
        double sl = 0, ql = 0;
        for (std::size_t i = begin; i < best; ++i) {
          const double y = target.numbers[order[i]];
          sl += y;
          ql += y * y;
        }
        impurity_left = squared_error(sl, ql, static_cast<double>(best - begin));
        impurity_right = squared_error(sum - sl, squares - ql, static_cast<double>(end - best));
      }
      split = worth_splitting(n_total, count, impurity, static_cast<double>(best - begin), impurity_left,
                              static_cast<double>(end - best), impurity_right);
    }

    if (!split) {
      tree.nodes_[node].value = value;
      ++tree.leaves_;
      continue;
    }
    // Halving each value first keeps the sum of two large values from overflowing. If the midpoint
    // equals x[best] or is infinite, the lower value is used instead, so x[best] still goes right
    // under x <= threshold.
    double threshold = x[best - 1] / 2.0 + x[best] / 2.0;
    if (threshold == x[best] || std::isinf(threshold)) threshold = x[best - 1];
    // Children are appended as an adjacent pair, so right is always left + 1.
    const auto left_node = static_cast<std::int32_t>(tree.nodes_.size());
    tree.nodes_.push_back({});
    tree.nodes_.push_back({});
    tree.nodes_[node].threshold = threshold;
    tree.nodes_[node].left = left_node;
    tree.nodes_[node].right = left_node + 1;
    stack.push_back({best, end, left_node + 1});
    // Pushed last so it is popped first; the left subtree is built before the right one.
    stack.push_back({begin, best, left_node});
  }
  return tree;
}

// One-hot splits take one category against the rest, so the tree is a chain:
// each step peels the best category off into a leaf of its own, until the
// rest is pure or holds a single category. Categories left in the rest, and
// ones the fit never saw, get the rest's prediction.
Tree Tree::fit_categorical(const Feature& feature, const Target& target, std::span<const std::size_t> rows) {
  Tree tree;
  tree.categorical_ = true;
  const auto categories = static_cast<std::size_t>(feature.count);
  // Per-category row count, target sum and sum of squares, which are only filled for regression.
  std::vector<double> count(categories, 0), sum(categories, 0), squares(categories, 0);
  // Classification: the class counts of each category, sparse.
  std::vector<std::vector<std::pair<std::int32_t, double>>> classes_of(target.categorical ? categories : 0);
  std::vector<double> rest_classes(target.categorical ? target.count : 0, 0);
  double rest_count = 0, rest_sum = 0, rest_squares = 0;

  std::vector<std::size_t> by_category(rows.begin(), rows.end());
  // Grouping the rows by category lets each category's class list build up from consecutive rows.
  std::stable_sort(by_category.begin(), by_category.end(),
                   [&](std::size_t a, std::size_t b) { return feature.codes[a] < feature.codes[b]; });
  for (const std::size_t row : by_category) {
    const auto c = static_cast<std::size_t>(feature.codes[row]);
    count[c] += 1;
    rest_count += 1;
    if (target.categorical) {
      const auto k = target.codes[row];
      auto& list = classes_of[c];
      auto found = std::find_if(list.begin(), list.end(), [k](const auto& entry) { return entry.first == k; });
      if (found == list.end())
        list.emplace_back(k, 1.0);
      else
        found->second += 1;
      rest_squares += 2 * rest_classes[k] + 1;
      rest_classes[k] += 1;
    } else {
      const double y = target.numbers[row];
      sum[c] += y;
      squares[c] += y * y;
      rest_sum += y;
      rest_squares += y * y;
    }
  }
  // Sorted by class code so that leaf_value's ties go to the smaller class.
  for (auto& list : classes_of) std::sort(list.begin(), list.end());

  std::vector<std::size_t> rest;  // categories still in the rest
  // Only categories present in these rows can be peeled off. They start in ascending code order.
  for (std::size_t c = 0; c < categories; ++c)
    if (count[c] > 0) rest.push_back(c);

  auto squares_of = [&](std::size_t c) {  // classification: sum of class count^2 of one category
    double total = 0;
    for (const auto& [k, n] : classes_of[c]) total += n * n;
    return total;
  };
  auto leaf_value = [&](std::size_t c) {
    if (!target.categorical) return sum[c] / count[c];
    const auto* best = &classes_of[c].front();  // sorted by class: ties go to the smaller class
    for (const auto& entry : classes_of[c])
      if (entry.second > best->second) best = &entry;
    return static_cast<double>(best->first);
  };

  // NaN marks a category that has no leaf of its own yet.
  tree.value_by_code_.assign(categories, std::numeric_limits<double>::quiet_NaN());
  const double n_total = rest_count;
  while (rest.size() >= 2 && rest_count >= 2) {
    const double impurity =
        target.categorical ? gini(rest_squares, rest_count) : squared_error(rest_sum, rest_squares, rest_count);
    if (impurity <= kEpsilon) break;
    std::size_t best = rest.size();
    double best_proxy = -std::numeric_limits<double>::infinity();
    double best_squares_left = 0, best_squares_right = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const std::size_t c = rest[i];
      const double n_right = count[c], n_left = rest_count - count[c];
      double proxy, squares_left = 0, squares_right = 0;
      if (target.categorical) {
        squares_right = squares_of(c);
        squares_left = rest_squares;
        for (const auto& [k, n] : classes_of[c]) {
          const double r = rest_classes[k];
          // Taking c's n rows of class k out of the rest changes that class's term from r^2 to (r
          // - n)^2.
          squares_left -= r * r - (r - n) * (r - n);
        }
        proxy = gini_proxy(squares_left, n_left, squares_right, n_right);
      } else {
        proxy = squared_error_proxy(rest_sum - sum[c], n_left, sum[c], n_right);
      }
      // Strict, so on ties the earliest category in rest order wins.
      if (proxy > best_proxy) {
        best_proxy = proxy;
        best = i;
        best_squares_left = squares_left;
        best_squares_right = squares_right;
      }
    }
    const std::size_t c = rest[best];
    const double n_right = count[c], n_left = rest_count - count[c];
    const double impurity_left = target.categorical
                                     ? gini(best_squares_left, n_left)
                                     : squared_error(rest_sum - sum[c], rest_squares - squares[c], n_left);
    const double impurity_right =
        target.categorical ? gini(best_squares_right, n_right) : squared_error(sum[c], squares[c], n_right);
    // If the best peel does not decrease the impurity, the chain ends and every remaining category
    // shares the rest's leaf.
    if (!worth_splitting(n_total, rest_count, impurity, n_left, impurity_left, n_right, impurity_right)) break;

    tree.value_by_code_[c] = leaf_value(c);
    ++tree.leaves_;
    // erase keeps rest in code order for the next round's tie-breaking.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
    rest_count = n_left;
    if (target.categorical) {
      rest_squares = best_squares_left;
      for (const auto& [k, n] : classes_of[c]) rest_classes[k] -= n;
    } else {
      rest_sum -= sum[c];
      rest_squares -= squares[c];
    }
  }
  // With no rows, unseen_value_ keeps whatever value it was initialised with.
  if (rest_count > 0) tree.unseen_value_ = target.categorical ? most_frequent(rest_classes) : rest_sum / rest_count;
  // The rest always counts as one leaf.
  ++tree.leaves_;
  // Categories never peeled off, including those absent from the fit rows, predict the rest's
  // value.
  for (auto& value : tree.value_by_code_)
    if (std::isnan(value)) value = tree.unseen_value_;
  return tree;
}

double Tree::predict(const Feature& feature, std::size_t row) const {
  if (categorical_) {
    const auto code = feature.codes[row];
    // A negative code or one beyond the fitted range gets the rest's prediction.
    return code >= 0 && static_cast<std::size_t>(code) < value_by_code_.size() ? value_by_code_[code] : unseen_value_;
  }
  const double x = feature.numbers[row];
  std::int32_t node = 0;
  while (nodes_[node].left >= 0) node = x <= nodes_[node].threshold ? nodes_[node].left : nodes_[node].right;
  return nodes_[node].value;
}

std::size_t Tree::leaf_count() const { return leaves_; }

// The first rows % folds folds get one extra row. 10 rows in 3 folds give sizes 4, 3 and 3, and
// bounds {0, 4, 7, 10}.
std::vector<std::size_t> fold_bounds(std::size_t rows, std::size_t folds) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0; i < folds; ++i) bounds.push_back(bounds.back() + rows / folds + (i < rows % folds ? 1 : 0));
  return bounds;
}

double mean_absolute_error(std::span<const double> truth, std::span<const double> predicted) {
  double total = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) total += std::abs(truth[i] - predicted[i]);
  // An empty input scores 0 rather than dividing by zero.
  return truth.empty() ? 0 : total / static_cast<double>(truth.size());
}

// Each class's F1 is 2*hits/(in truth + in prediction), weighted by how often the class appears in
// truth. For truth [0, 0, 1] and prediction [0, 1, 1], this gives (2*2/3 + 1*2/3)/3 ≈ 0.667.
// Classes absent from truth add nothing.
double weighted_f1(std::span<const std::int32_t> truth, std::span<const std::int32_t> predicted,
                   std::int32_t class_count) {
  std::vector<double> hits(class_count, 0), in_truth(class_count, 0), in_prediction(class_count, 0);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    in_truth[truth[i]] += 1;
    in_prediction[predicted[i]] += 1;
    if (truth[i] == predicted[i]) hits[truth[i]] += 1;
  }
  double total = 0;
  for (std::int32_t k = 0; k < class_count; ++k)
    if (in_truth[k] > 0) total += in_truth[k] * (2 * hits[k] / (in_truth[k] + in_prediction[k]));
  return truth.empty() ? 0 : total / static_cast<double>(truth.size());
}

// values is taken by value, so nth_element reorders a copy. An empty input gives NaN.
double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  // After nth_element, every value before middle is at most upper, so their maximum is the lower
  // middle value. {4, 1, 3, 2} gives (2 + 3)/2 = 2.5.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

}  // namespace quivera::kxrank
