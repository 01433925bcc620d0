/*
 * Picks bin widths for a histogram from the size of its value range, and writes Python that draws
 * it with seaborn's histplot or a plotly go.Histogram. The widest width starts at the power of ten
 * just below the range, stepping down to a half and then a quarter of it until at least five bins
 * fit.
 */
#include "quivera/histogram_code.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quivera::histogram {

std::int64_t ceil_log10(double x) {
  // 250 gives ceil(2.398) = 3. A range of 0 gives -inf and a negative range gives NaN; both throw.
  const double power = std::ceil(std::log(x) / std::log(10.0));
  if (!std::isfinite(power)) throw std::domain_error("The histogram needs a finite value range greater than 0.");
  return static_cast<std::int64_t>(power);
}

double max_bin_width(double range_size) {
  // For range 250, onesy is 100: 250/100 = 2.5 and 250/50 = 5, so 50 is returned.
  const double onesy = std::pow(10.0, static_cast<double>(ceil_log10(range_size) - 1));
  for (const double candidate : {onesy, 0.5 * onesy, 0.25 * onesy}) {
    if (range_size / candidate >= 5) return candidate;
  }
  // Reached when even a quarter step gives fewer than five bins. For range 110, onesy is 100, the
  // ratios are 1.1, 2.2 and 4.4, and the result is 10.
  return onesy / 10;
}

double min_bin_width(double range_size) { return max_bin_width(range_size) / 10; }

std::int64_t bins_for_width(double range_size, double bin_width) {
  // At least one bin, rounded up. 250/40 = 6.25 gives 7.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(range_size / bin_width)));
}

double width_for_range(double range_size, double old_number_of_bins) {
  const double step = min_bin_width(range_size);
  // Keeps roughly the old bin count, as a whole multiple of the minimum width and at least one
  // step. For range 250 and 7 bins the step is 5, and ceil(250/7/5) = 8 gives 40.
  return std::max(1.0, std::ceil(range_size / old_number_of_bins / step)) * step;
}

std::string histogram_code(const HistogramCodeRequest& r) {
  const std::string values = r.frame + "[" + r.column + "]";
  if (r.seaborn) {
    std::string code = r.import_line ? "import seaborn as sns\n" : "";
    // .loc[mask][label], not .loc[mask, label]: .loc reads a tuple label as
    // a list of labels.
    const std::string shown = r.filter_rows ? r.frame + ".loc[(" + values + " >= " + r.limit_min + ") & (" + values +
                                                  " <= " + r.limit_max + ")][" + r.column + "]"
                                            : values;
    // The bins are number_of_bins + 1 evenly spaced edges starting at limit_min.
    return code + "sns.histplot(" + shown + ",\n             bins=[" + r.limit_min + " + i*" + r.bin_width +
           " for i in range(" + std::to_string(r.number_of_bins + 1) + ")])";
  }
  std::string code = r.import_line ? "import plotly.graph_objs as go\n" : "";
  // The string fields are inserted verbatim, so title and the limits must already be Python
  // expressions.
  return code + "go.Figure(\n    data=[go.Histogram(x=" + values + ", xbins={\"start\": " + r.limit_min +
         ", \"end\": " + r.limit_max + ", \"size\": " + r.bin_width + "})],\n    layout=go.Layout(title=" + r.title +
         ", yaxis={\"title\": \"Count\"}, bargap=0.05),\n    )";
}

}  // namespace quivera::histogram
