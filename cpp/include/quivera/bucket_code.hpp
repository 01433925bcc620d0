// The code-writing core of the bucketing dialog: bin edges computed from
// numbers (never from evaluated text), numbers written as code, and the
// pd.cut / pd.qcut calls.
#pragma once

#include "quivera/value_code.hpp"

#include <string>
#include <vector>

namespace quivera::steps {

// Beyond this many bins the grid and the categories become unusable, and a
// tiny width over a wide range would exhaust memory.
inline constexpr long long kMaxBins = 1000;

// An integer or a float, as the user's numbers and the column's limits come.
struct Number {
  bool is_integer = true;
  long long integer = 0;
  double real = 0;

  static Number of(long long value) { return {true, value, static_cast<double>(value)}; }
  static Number of(double value) { return {false, 0, value}; }
  double value() const { return is_integer ? static_cast<double>(integer) : real; }
};

// The number as Python code: integers as digits, floats in their shortest
// round-trip form with a decimal point or exponent (2.5, 10.0, 1e-05),
// infinities as np.inf / -np.inf and nan as np.nan.
std::string number_code(const Number& number);

enum class CutStyle { upper_inclusive, lower_inclusive };

// Edges from `minimum` in steps of `width` that hold every value from the
// minimum to the maximum. For bins closed on the right (pd.cut with
// include_lowest): every step below `maximum`, then `maximum` itself. For
// bins closed on the left, and for equal limits: the steps up to the first
// one above `maximum`, so the maximum falls into the last bin. Integers when
// all three are integers; float steps that round to (or past) the maximum are
// dropped before it is appended. A minimum above the maximum, a width that is
// zero, negative, infinite or nan, limits that are not finite, and more than
// kMaxBins bins are an std::invalid_argument with a message for the user.
std::vector<Number> fixed_interval_edges(const Number& minimum, const Number& maximum, const Number& width,
                                         CutStyle cut = CutStyle::upper_inclusive);

// "[0, 10, 20, 25]".
std::string list_code(const std::vector<Number>& numbers);

// The cut-style arguments of pd.cut: ", include_lowest=True" (when asked) for
// bins closed on the right, ", right=False" for bins closed on the left.
std::string cut_arguments(CutStyle style, bool consider_lowest);

// The label arguments: "" (pandas' labels), ", precision=3", or count labels
// from `start`, ascending or descending, one per bin.
enum class LabelStyle { pandas_default, ranges, ascending_count, descending_count };
std::string label_arguments(LabelStyle style, long long precision, long long start, long long bins);

struct Interval {
  Number lower, upper;
  std::string label;  // the label's literal
};

struct BucketRequest {
  enum class Method { bin_count, fixed_interval, custom_intervals, quantiles };
  std::string frame;
  std::string source;  // the column's literal
  std::string target;  // the new column's literal
  Method method = Method::bin_count;
  long long bins = 0;         // bin_count, and quantiles given as a count
  std::vector<Number> edges;  // fixed_interval; quantiles given as a list (in [0, 1])
  std::vector<Interval> intervals;
  CutStyle cut = CutStyle::upper_inclusive;
  std::string labels;  // label_arguments(...)
};
// Custom intervals pd.cut can take: each starts below where it ends (an
// interval from a value to itself holds nothing) and no two share a value.
// Otherwise an std::invalid_argument with a message for the user naming the
// intervals by their numbers and their position (1 is the first).
void check_intervals(const std::vector<Interval>& intervals);

// The pd.cut / pd.qcut expression. Intervals closed on the left are built
// closed='left': pd.cut ignores `right` and `include_lowest` when the bins
// are intervals. Custom intervals pass check_intervals first.
std::string bucket_expression(const BucketRequest& request);

// The step's line: the expression assigned to the target column.
StepText bucket_step(const BucketRequest& request);

}  // namespace quivera::steps
