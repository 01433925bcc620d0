/*
 * Builds the text of a pandas step that bins a column, from a BucketRequest. number_code renders a
 * number as a Python literal and list_code renders a list of them. fixed_interval_edges derives
 * edges from limits and a width, cut_arguments and label_arguments supply extra arguments, and
 * check_intervals rejects unusable user intervals. bucket_expression joins these pieces into a
 * pd.cut or pd.qcut call, and bucket_step wraps that call in an assignment to the target column
 * together with a title.
 */
#include "quivera/bucket_code.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quivera::steps {

std::string number_code(const Number& number) {
  if (number.is_integer) return std::to_string(number.integer);
  const double value = number.real;
  if (std::isnan(value)) return "np.nan";
  if (std::isinf(value)) return value > 0 ? "np.inf" : "-np.inf";
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same double.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Python's repr: 1e-05, not 1e-5; 1e+16, not 1e16.
  auto e = text.find('e');
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    char sign = '+';
    if (exponent[0] == '-' || exponent[0] == '+') {
      sign = exponent[0];
      exponent.erase(0, 1);
    }
    // Example: "1e-5" splits into mantissa 1, sign - and exponent 05, giving "1e-05"; an exponent
    // without a sign gets +.
    if (exponent.size() < 2) exponent = "0" + exponent;
    return mantissa + "e" + sign + exponent;
  }
  // A whole float such as 3 is written 3.0 so that Python reads it as a float, not an int.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::vector<Number> fixed_interval_edges(const Number& minimum, const Number& maximum, const Number& width,
                                         CutStyle cut) {
  const double low = minimum.value(), high = maximum.value(), step = width.value();
  if (!std::isfinite(low) || !std::isfinite(high)) {
    throw std::invalid_argument("The minimum and the maximum need to be finite numbers.");
  }
  if (!std::isfinite(step) || step <= 0) throw std::invalid_argument("The bin width needs to be a positive number.");
  // Whole numbers are compared and counted as such: beyond 2**53 their
  // doubles may be equal.
  const bool integers = minimum.is_integer && maximum.is_integer && width.is_integer;
  if (integers ? maximum.integer < minimum.integer : high < low) {
    throw std::invalid_argument("The minimum (" + number_code(minimum) + ") is above the maximum (" +
                                number_code(maximum) +
                                "), so no bin lies between them and every value would become missing. Please "
                                "choose a minimum below the maximum.");
  }
  // Bins closed on the left leave a value equal to the last edge out, so they
  // run one step past the maximum; so does the one bin over equal limits.
  const bool past_maximum =
      cut == CutStyle::lower_inclusive || (integers ? maximum.integer == minimum.integer : high == low);
  // Example with limits 0 and 10 and width 3: closed on the right, ceil(10 / 3) = 4 gives edges 0,
  // 3, 6, 9 and then the maximum 10; closed on the left, floor(10 / 3) + 1 = 4 gives 0, 3, 6, 9,
  // 12. Equal limits 5 and 5 with width 2 give one bin, 5 to 7.
  double count = past_maximum ? std::floor((high - low) / step) + 1 : std::ceil((high - low) / step);
  if (integers) {
    const auto span =
        static_cast<unsigned long long>(maximum.integer) - static_cast<unsigned long long>(minimum.integer);
    const auto steps = span / static_cast<unsigned long long>(width.integer);
    const bool rest = span % static_cast<unsigned long long>(width.integer) != 0;
    count = static_cast<double>(past_maximum ? steps + 1 : steps + (rest ? 1 : 0));
  }
  // The count is checked before any edge is built, so a tiny width never starts a huge list.
  if (count > static_cast<double>(kMaxBins)) {
    throw std::invalid_argument("This bin width would create more than " + std::to_string(kMaxBins) +
                                " bins. Please choose a larger bin width.");
  }
  const auto n = static_cast<long long>(count);
  std::vector<Number> edges;
  for (long long i = 0; i <= n; ++i) {
    if (integers) {
      long long edge = minimum.integer + i * width.integer;
      // Without past_maximum, the edges stop short of the maximum, which is appended afterwards as
      // the last edge; with it, all n + 1 edges are kept.
      if (!past_maximum && edge >= maximum.integer) break;
      edges.push_back(Number::of(edge));
    } else {
      double edge = low + static_cast<double>(i) * step;
      // Rounding may carry the last step to the maximum or past it.
      if (!past_maximum && (edge >= high || std::abs(high - edge) <= 1e-9 * std::max(std::abs(high), step))) break;
      edges.push_back(Number::of(edge));
    }
  }
  if (!past_maximum) edges.push_back(maximum);
  // A float quotient rounded up may leave the last step on the maximum.
  if (past_maximum && !integers && edges.back().value() <= high) {
    edges.push_back(Number::of(low + static_cast<double>(n + 1) * step));
  }
  return edges;
}

std::string list_code(const std::vector<Number>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? ", " : "") + number_code(numbers[i]);
  return out + "]";
}

std::string cut_arguments(CutStyle style, bool consider_lowest) {
  // Left-closed bins ignore consider_lowest; right-closed bins add include_lowest only when asked,
  // so that a value equal to the first edge is binned.
  if (style == CutStyle::lower_inclusive) return ", right=False";
  return consider_lowest ? ", include_lowest=True" : "";
}

std::string label_arguments(LabelStyle style, long long precision, long long start, long long bins) {
  switch (style) {
    case LabelStyle::pandas_default: return "";
    case LabelStyle::ranges: return ", precision=" + std::to_string(precision);
    case LabelStyle::ascending_count:
      // With start 1 and 3 bins this gives np.arange(1, 4, 1), labels 1, 2, 3, and the descending
      // case gives np.arange(3, 0, -1), labels 3, 2, 1.
      return ", labels=np.arange(" + std::to_string(start) + ", " + std::to_string(start + bins) + ", 1)";
    case LabelStyle::descending_count:
      return ", labels=np.arange(" + std::to_string(start + bins - 1) + ", " + std::to_string(start - 1) + ", -1)";
  }
  return "";
}

namespace {

// -1, 0 or 1: integers compare exactly, anything else as doubles.
int compare(const Number& a, const Number& b) {
  if (a.is_integer && b.is_integer) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  // A NaN on either side compares as 0, equal; check_intervals rules out NaN before it compares.
  return a.value() < b.value() ? -1 : a.value() > b.value() ? 1 : 0;
}

std::string interval_text(const Interval& interval, std::size_t position) {
  return "interval " + std::to_string(position + 1) + " (" + number_code(interval.lower) + " to " +
         number_code(interval.upper) + ")";
}

}  // namespace

void check_intervals(const std::vector<Interval>& intervals) {
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const auto& interval = intervals[i];
    if (std::isnan(interval.lower.value()) || std::isnan(interval.upper.value())) {
      throw std::invalid_argument("The " + interval_text(interval, i) + " has a limit that is not a number.");
    }
    if (compare(interval.lower, interval.upper) >= 0) {
      throw std::invalid_argument("The " + interval_text(interval, i) +
                                  " holds no value: its lower limit needs to be below its upper limit.");
    }
    // Intervals closed on the same side overlap when each starts before the other ends.
    for (std::size_t j = 0; j < i; ++j) {
      // Strict comparisons let intervals share a limit: (0, 5) and (5, 10) pass, while (0, 5) and
      // (4, 10) are rejected.
      if (compare(interval.lower, intervals[j].upper) < 0 && compare(intervals[j].lower, interval.upper) < 0) {
        throw std::invalid_argument("The " + interval_text(intervals[j], j) + " and the " + interval_text(interval, i) +
                                    " overlap: a value may fall into one interval only. Please let them meet "
                                    "at most at a limit.");
      }
    }
  }
}

std::string bucket_expression(const BucketRequest& r) {
  // frame and source are inserted as they stand, so each must already be Python code.
  const std::string column = r.frame + "[" + r.source + "]";
  std::string value;
  using Method = BucketRequest::Method;
  switch (r.method) {
    case Method::bin_count:
      // r.labels is appended verbatim, so a non-empty value has to carry its own leading comma, as
      // the results of label_arguments do.
      value = "pd.cut(" + column + ", bins=" + std::to_string(r.bins) + cut_arguments(r.cut, false) + r.labels + ")";
      break;
    case Method::fixed_interval:
      value = "pd.cut(" + column + ", bins=" + list_code(r.edges) + cut_arguments(r.cut, true) + r.labels + ")";
      break;
    case Method::custom_intervals: {
      std::string pairs, labels;
      for (std::size_t i = 0; i < r.intervals.size(); ++i) {
        const auto& interval = r.intervals[i];
        pairs +=
            std::string(i ? ", " : "") + "(" + number_code(interval.lower) + ", " + number_code(interval.upper) + ")";
        labels += std::string(i ? ", " : "") + interval.label;
      }
      // Custom intervals keep pandas' default right-closed side unless bins are closed on the
      // left; labels are joined raw, so each must already be Python code.
      const bool left = r.cut == CutStyle::lower_inclusive;
      value = "pd.cut(" + column + ", bins=pd.IntervalIndex.from_tuples([" + pairs + "]" +
              (left ? ", closed='left'" : "") + ")).cat.rename_categories([" + labels + "])";
      break;
    }
    case Method::quantiles:
      // Without explicit edges, qcut receives the number of quantiles; with edges, it receives the
      // list itself.
      value = "pd.qcut(" + column + ", q=" + (r.edges.empty() ? std::to_string(r.bins) : list_code(r.edges)) +
              r.labels + ")";
      break;
  }
  return value;
}

StepText bucket_step(const BucketRequest& r) {
  // The second element is the step's HTML title.
  return {r.frame + "[" + r.target + "] = " + bucket_expression(r), "<b>Bin column</b>"};
}

}  // namespace quivera::steps
