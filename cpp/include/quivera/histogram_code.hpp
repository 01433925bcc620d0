// The live histogram's value-axis arithmetic and the code behind its "Copy
// code" button: plain C++ over numbers and over pieces the caller has
// already written as code (frame name, column literal, number literals).
#pragma once

#include <cstdint>
#include <string>

namespace quivera::histogram {

// The largest bin width a value range offers: the largest 1, 2.5 or 5 times
// a power of ten that fits five times into the range (the power taken as
// ceil(ln(range) / ln(10))). A range that is not finite and above 0 has
// none: std::domain_error.
double max_bin_width(double range_size);
double min_bin_width(double range_size);  // max_bin_width / 10

// ceil(ln(x) / ln(10)); std::domain_error where that is no whole number.
std::int64_t ceil_log10(double x);

// Bins that `bin_width` gives over `range_size`: at least 1.
std::int64_t bins_for_width(double range_size, double bin_width);

// The width for a new range at roughly the previous number of bins: a whole
// number of steps (the range's smallest width), at least one. Still to be
// rounded to two significant digits by the caller.
double width_for_range(double range_size, double old_number_of_bins);

struct HistogramCodeRequest {
  bool seaborn = false;     // else plotly
  bool import_line = true;  // the user's namespace lacks the plotting module
  std::string frame;        // the frame's variable name
  std::string column;       // the column label as a Python literal
  std::string title;        // plotly: the title as a Python literal
  std::string limit_min;    // numbers as Python literals
  std::string limit_max;
  std::string bin_width;
  std::int64_t number_of_bins = 1;
  bool filter_rows = false;  // seaborn: a limit differs from the column's extreme
};

// Code that draws the histogram on screen from the user's frame: seaborn's
// histplot over the rows within the limits, or a plotly figure whose bins
// run between the limits.
std::string histogram_code(const HistogramCodeRequest& request);

}  // namespace quivera::histogram
