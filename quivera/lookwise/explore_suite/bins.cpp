// Bin arithmetic (bin counts, interval labels read back into numbers,
// histogram bin settings) and the heatmap matrices of a column pair. The
// numeric pairs are binned and counted by the C++ kernels on the columns'
// buffers; the caller's frame is never given working columns.
#include "quivera/bins.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "numeric_plots.hpp"

namespace quivera::explore {

namespace {

namespace qb = quivera::bins;

using Float64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::object np_float(double value) { return py::float_(value); }

// --- bin arithmetic ---------------------------------------------------------

double iqr_of(py::object values) {
  // Uses numpy's default linear interpolation: for [1, 2, 3, 4] this is 3.25 - 1.75 = 1.5.
  py::module_ np = numpy();
  return np.attr("percentile")(values, 75).cast<double>() - np.attr("percentile")(values, 25).cast<double>();
}

py::object iqr(py::object x) { return py::float_(iqr_of(x)); }

// Bin width h = 2·IQR / n^(1/3), and the count is ceil((max - min) / h). For the values 1..8: IQR
// = 6.25 - 2.75 = 3.5, h = 7 / 2 = 3.5, span 7, so 2 bins. Fewer than two values give 1. A zero
// IQR falls back to floor(sqrt(size)), e.g. 10 for 100 values. NaN or infinite values make the
// count non-finite and raise ValueError.
long long freedman_diaconis_bins(py::object values) {
  py::object a = numpy().attr("asarray")(values);
  auto n = static_cast<double>(py::len(a));
  if (n < 2) return 1;
  double h = 2 * iqr_of(a) / std::pow(n, 1.0 / 3.0);
  if (h == 0) return static_cast<long long>(std::sqrt(a.attr("size").cast<double>()));
  double span = a.attr("max")().cast<double>() - a.attr("min")().cast<double>();
  double count = std::ceil(span / h);
  if (!std::isfinite(count)) throw py::value_error("cannot count bins of values that are missing or infinite");
  return static_cast<long long>(count);
}

// The upper bound is applied first and the lower bound second, so the lower bound wins when they
// cross. For example, 150 bins with bounds 1..100 become 100.
py::object bins_within_range(py::object x, py::object lower_bound, py::object upper_bound) {
  py::object count = py::int_(freedman_diaconis_bins(x));
  if (upper_bound < count) count = upper_bound;
  if (lower_bound > count) count = lower_bound;
  return count;
}

// The two clamped counts are averaged and then truncated by int: 7 and 12 give 9.5, then 9.
// Without y, the x count is used alone.
py::object optimal_number_of_bins(py::object x, py::object y, py::object min_n_bins, py::object max_n_bins) {
  py::object x_bins = bins_within_range(x, min_n_bins, max_n_bins);
  py::object y_bins = y.is_none() ? x_bins : bins_within_range(y, min_n_bins, max_n_bins);
  return builtins().attr("int")(numpy().attr("mean")(list_of({x_bins, y_bins})));
}

// Takes the text before the first comma and drops its opening bracket: "[1.5, 3.0)" gives 1.5. The
// label must have that shape; otherwise float raises.
py::object lower_bound(py::object bin) {
  py::object head = py::str(bin).attr("split")(",")[py::int_(0)];
  return builtins().attr("float")(head[py::slice(1, PY_SSIZE_T_MAX, 1)]);
}

// Splits on ", " and drops the closing bracket of the second part: "[1.5, 3.0)" gives 3.0.
py::object upper_bound(py::object bin) {
  py::object tail = py::str(bin).attr("split")(", ")[py::int_(1)];
  return builtins().attr("float")(tail[py::slice(0, -1, 1)]);
}

py::list lower_bounds(py::object bins) {
  py::list result;
  for (auto bin : bins) result.append(lower_bound(py::reinterpret_borrow<py::object>(bin)));
  return result;
}

py::list upper_bounds(py::object bins) {
  py::list result;
  for (auto bin : bins) result.append(upper_bound(py::reinterpret_borrow<py::object>(bin)));
  return result;
}

// Reads only the first label, so it assumes equal-width bins: "[0.0, 2.5)" gives 2.5. Empty input
// raises StopIteration from next.
py::object bin_width(py::object bins) {
  py::object first = builtins().attr("next")(builtins().attr("iter")(bins));
  return upper_bound(first) - lower_bound(first);
}

// With bins "[0, 1)" and "[1, 2)" and padding 0.5, this gives [-1.0, 2.0]. item() turns the numpy
// scalars into Python floats.
py::list range_of_bins(py::object bins, py::object padding) {
  py::module_ np = numpy();
  py::object low = np.attr("min")(lower_bounds(bins)) - py::int_(2) * padding;
  py::object high = np.attr("max")(upper_bounds(bins));
  return list_of({low.attr("item")(), high.attr("item")()});
}

// The start is numpy's first histogram edge, and the size is the gap to the second edge. The end
// is left as None, so the trace draws as many bins as the data needs.
py::dict bin_settings(py::object series, py::object n_bins) {
  py::module_ np = numpy();
  double start = 0, size = 0;
  try {
    py::object edges = np.attr("histogram")(series, "bins"_a = n_bins)[py::int_(1)];
    start = edges[py::int_(0)].cast<double>();
    size = edges[py::int_(1)].cast<double>() - start;
  } catch (py::error_already_set& error) {
    // Values too close for the bins' doubles to tell apart (64-bit ids far
    // beyond 2**53 that differ by less than a double's step): one bin.
    if (!error.matches(PyExc_ValueError)) throw;
    // Infinite values have no finite range at all: that error stands.
    py::object values = np.attr("asarray")(series, "dtype"_a = "float64");
    // Inside the handler, a bare throw re-raises the original numpy ValueError.
    start = np.attr("min")(values).cast<double>();
    const double end = np.attr("max")(values).cast<double>();
    if (!std::isfinite(start) || !std::isfinite(end)) throw;
    // The size is at least the double spacing at |start|, so it never comes out as zero when all
    // values are equal.
    size = std::max(end - start, np.attr("spacing")(std::fabs(start)).cast<double>());
  }
  py::dict settings;
  settings["start"] = start;
  settings["end"] = py::none();
  settings["size"] = size;
  return settings;
}

// --- heatmap matrices -------------------------------------------------------

// The labels pandas.cut(right=False, precision=1) gives the bins of these
// edges, as text.
py::object interval_labels(const std::vector<double>& edges) {
  // Cutting the edges themselves only serves to get the categories. Their text then matches the
  // labels that pandas.cut gives user columns, which is the "[low, high)" shape that lower_bound
  // and upper_bound read back.
  py::array_t<double> breaks(static_cast<py::ssize_t>(edges.size()), edges.data());
  py::object cut = pandas().attr("cut")(breaks, breaks, "right"_a = false, "precision"_a = 1);
  return cut.attr("categories").attr("astype")("str");
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

template <class T>
py::array_t<T> matrix_of(const std::vector<T>& values, int nx, int ny) {
  // The matrix has ny rows and nx columns, read row-major, so every count vector here must be laid
  // out y-major: cell (x, y) sits at y·nx + x.
  return py::array_t<T>({static_cast<py::ssize_t>(ny), static_cast<py::ssize_t>(nx)}, values.data());
}

// An empty pair still yields the usual five parts: a single "[0, 1)" bin on each axis with zero
// totals and a 1×1 zero matrix. Callers therefore draw an empty heatmap instead of failing. The y
// parts are copies of the x parts, not the same arrays.
py::tuple placeholder_heatmap_data() {
  py::module_ np = numpy();
  py::object label = np.attr("array")(list_of({py::str("[0, 1)")}));
  py::object zero = np.attr("array")(list_of({py::int_(0)}));
  py::object cell = np.attr("array")(list_of({list_of({py::float_(0.0)})}));
  return py::make_tuple(label, zero, label.attr("copy")(), zero.attr("copy")(), cell);
}

// The tuple order (x labels, x totals, y labels, y totals, matrix) is the same as
// get_heatmap_data's. Only the matrix changes with frequencies; the totals are always raw counts.
py::tuple heatmap_data_of(const std::vector<double>& x_edges, const std::vector<double>& y_edges,
                          const std::vector<std::int64_t>& counts, bool frequencies) {
  int nx = static_cast<int>(x_edges.size()) - 1;
  int ny = static_cast<int>(y_edges.size()) - 1;
  py::object matrix = frequencies ? py::object(matrix_of(qb::column_frequencies(counts, nx, ny), nx, ny))
                                  : py::object(matrix_of(counts, nx, ny));
  return py::make_tuple(interval_labels(x_edges), array_of(qb::column_totals(counts, nx, ny)), interval_labels(y_edges),
                        array_of(qb::row_totals(counts, nx, ny)), matrix);
}

// A numeric column as float64 values, missing ones as NaN.
Float64 float_values(py::object series) {
  // A frame instead of a series means the label matched several columns.
  if (py::isinstance(series, pandas().attr("DataFrame"))) {
    throw py::value_error("The column label names more than one column; please give the columns unique names.");
  }
  // na_value maps pandas' missing markers (pd.NA, NaT) to NaN. ensure yields a C-contiguous
  // float64 buffer that the kernels can read directly.
  py::object values = series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"));
  return Float64::ensure(values);
}

// operator.index accepts Python and numpy integers but raises TypeError for floats such as 10.0.
int bin_count(py::handle count) { return py::int_(import("operator").attr("index")(count)).cast<int>(); }

// What a counter keeps between counts: the two columns, their ranges over
// the complete rows, and the bins of the last count.
struct PairCounts {
  Float64 x;
  Float64 y;
  std::size_t n = 0;
  qb::Range x_range;
  qb::Range y_range;
  // Bin code per row from the last count; kept so a later count that changes one axis only recodes
  // that axis.
  std::vector<std::int16_t> x_codes;
  std::vector<std::int16_t> y_codes;
  int nx = 0;  // bins of x_codes; 0: none yet
  int ny = 0;
  std::vector<std::int64_t> counts;
  // Counting runs without the GIL, so this keeps two calls from rewriting the codes and counts at
  // the same time.
  std::mutex busy;

  // Edges always come from the fixed ranges, so unchanged bin counts mean unchanged edges, and the
  // cached counts are returned. If only x changed, x is recoded against the stored y codes. If
  // only y changed, y is recoded against the x codes; that result has x bins as rows and is
  // transposed, e.g. with nx = 3 and 2 y bins, by_x[r·2 + c] moves to counts[c·3 + r]. If both
  // changed, both code arrays are refilled.
  std::vector<std::int64_t> count(const std::vector<double>& x_edges, const std::vector<double>& y_edges) {
    int want_x = static_cast<int>(x_edges.size()) - 1;
    int want_y = static_cast<int>(y_edges.size()) - 1;
    if (want_x == nx && want_y == ny) return counts;
    x_codes.resize(n);
    y_codes.resize(n);
    if (want_y == ny) {
      counts = qb::count_values_by_codes(x.data(), x_edges, y_codes.data(), ny, n, x_codes.data());
    } else if (want_x == nx) {
      auto by_x = qb::count_values_by_codes(y.data(), y_edges, x_codes.data(), nx, n, y_codes.data());
      counts.assign(by_x.size(), 0);  // by_x has the x bins as rows
      for (int r = 0; r < nx; ++r) {
        for (int c = 0; c < want_y; ++c)
          counts[static_cast<std::size_t>(c) * nx + r] = by_x[static_cast<std::size_t>(r) * want_y + c];
      }
    } else {
      counts = qb::count_values_2d(x.data(), y.data(), n, x_edges, y_edges, x_codes.data(), y_codes.data());
    }
    nx = want_x;
    ny = want_y;
    return counts;
  }
};

// No usable range means no complete rows, so the placeholder is returned. The GIL is released only
// around the count and its lock; building labels and arrays needs it again.
py::tuple counted(const std::shared_ptr<PairCounts>& state, int nx, int ny, bool frequencies) {
  if (!state->x_range.any) return placeholder_heatmap_data();
  auto x_edges = qb::equal_width_edges(state->x_range.min, state->x_range.max, nx);
  auto y_edges = qb::equal_width_edges(state->y_range.min, state->y_range.max, ny);
  std::vector<std::int64_t> counts;
  {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> one_at_a_time(state->busy);
    counts = state->count(x_edges, y_edges);
  }
  return heatmap_data_of(x_edges, y_edges, counts, frequencies);
}

// The two float64 buffers are made once, and every later count of the returned counter reuses
// them. When complete_rows is set, each range is taken with the other column passed alongside;
// otherwise each column's range stands alone.
std::shared_ptr<PairCounts> pair_counts(py::object df, py::object x, py::object y, bool complete_rows) {
  auto state = std::make_shared<PairCounts>();
  state->x = float_values(df[x]);
  state->y = float_values(df[y]);
  state->n = static_cast<std::size_t>(state->x.size());
  {
    py::gil_scoped_release released;
    const double* xs = state->x.data();
    const double* ys = state->y.data();
    state->x_range = qb::value_range(xs, state->n, complete_rows ? ys : nullptr);
    state->y_range = qb::value_range(ys, state->n, complete_rows ? xs : nullptr);
  }
  // Callers check only x_range.any, so an empty y range has to mark the pair as empty too.
  if (!state->y_range.any) state->x_range.any = false;
  return state;
}

py::tuple compute_numeric_to_numeric(py::object df, py::object x, py::object y, py::object n_bins,
                                     py::object frequencies) {
  // An empty frame gives the placeholder before any column is read.
  if (truthy(df.attr("empty"))) return placeholder_heatmap_data();
  // Each column binned over its own values, as cutting it alone would; a
  // single count keeps no bins for later.
  auto state = pair_counts(df, x, y, false);
  if (!state->x_range.any) return placeholder_heatmap_data();
  // n_bins holds the x count at index 0 and the y count at index 1. The null code pointers keep no
  // codes, because this single count is never reused.
  auto x_edges = qb::equal_width_edges(state->x_range.min, state->x_range.max, bin_count(n_bins[py::int_(0)]));
  auto y_edges = qb::equal_width_edges(state->y_range.min, state->y_range.max, bin_count(n_bins[py::int_(1)]));
  std::vector<std::int64_t> counts;
  {
    py::gil_scoped_release released;
    counts = qb::count_values_2d(state->x.data(), state->y.data(), state->n, x_edges, y_edges, nullptr, nullptr);
  }
  return heatmap_data_of(x_edges, y_edges, counts, truthy(frequencies));
}

// Totals per column are taken over axis 0. With frequencies, each column is divided by its total,
// so it sums to 1: a column [2, 6] becomes [0.25, 0.75]. A column totalling 0 gives 0/0; errstate
// silences that, and nan_to_num turns it into 0. The y totals stay raw counts.
py::tuple get_heatmap_data(py::object df_wide, py::object frequencies) {
  py::module_ np = numpy();
  py::object counts = df_wide.attr("to_numpy")();
  py::object x_counts = counts.attr("sum")("axis"_a = 0);
  py::object matrix = counts;
  if (truthy(frequencies)) {
    inside(np.attr("errstate")("divide"_a = "ignore", "invalid"_a = "ignore"),
           [&] { matrix = np.attr("true_divide")(counts, x_counts); });
    matrix = np.attr("nan_to_num")(matrix, "nan"_a = 0.0, "copy"_a = false);
  }
  py::object y_counts = counts.attr("sum")("axis"_a = 1);
  return py::make_tuple(df_wide.attr("columns").attr("astype")("str"), x_counts,
                        df_wide.attr("index").attr("astype")("str"), y_counts, matrix);
}

// Shares of each category per numeric bin. Works on a frame of its own, so
// a user column named like a working column survives; categories without
// rows are not values.
py::tuple compute_numeric_to_cat(py::object df, py::object numeric, py::object cat, py::object n_bins) {
  // The numeric column is cut into n_bins equal-width "[low, high)" bins. Rows missing either the
  // bin or the class are dropped from the local frame, never from df.
  py::module_ pd = pandas();
  py::object values = df[numeric];
  py::object classes = df[cat];
  py::object bins = pd.attr("cut")(values, n_bins, "right"_a = false, "precision"_a = 1);
  py::dict columns;
  columns["bin"] = bins.attr("array");
  columns["class"] = classes.attr("array");
  py::object local = pd.attr("DataFrame")(columns).attr("dropna")();
  if (py::isinstance(classes.attr("dtype"), pd.attr("CategoricalDtype"))) {
    // Without this, categories left without rows would still appear as rows of zeros.
    local["class"] = local["class"].attr("cat").attr("remove_unused_categories")();
  }
  py::object sizes =
      local.attr("groupby")(list_of({py::str("bin"), py::str("class")}), "observed"_a = false).attr("size")();
  // Bins become columns and classes become rows. The reindex restores bins that no row falls into,
  // in cut order and as zero columns, so the columns match all the bins that were cut.
  py::object wide = sizes.attr("unstack")("bin", "fill_value"_a = 0);
  wide = wide.attr("reindex")("columns"_a = bins.attr("cat").attr("categories"), "fill_value"_a = 0);
  return get_heatmap_data(wide, py::bool_(true));
}

}  // namespace

// The returned function captures the shared state, so the buffers and cached codes live as long as
// the function does. For an empty frame there is no state, and every call returns the placeholder.
py::object numeric_pair_counter(py::object df, py::object x, py::object y) {
  std::shared_ptr<PairCounts> state;
  if (!truthy(df.attr("empty"))) state = pair_counts(df, x, y, true);
  return py::cpp_function(
      [state](py::object nx, py::object ny, py::object frequencies) -> py::tuple {
        if (!state) return placeholder_heatmap_data();
        return counted(state, bin_count(nx), bin_count(ny), truthy(frequencies));
      },
      py::arg("nx"), py::arg("ny"), py::arg("frequencies") = false);
}

// Selecting two labels must give exactly two columns; more means a label is duplicated. The
// columns are then taken by position, so both values come from the same complete rows.
std::pair<py::object, py::object> complete_pair(py::object df, py::object a, py::object b) {
  py::object complete = df[list_of({a, b})].attr("dropna")();
  if (py::len(complete.attr("columns")) != 2) {
    throw py::value_error("The column label names more than one column; please give the columns unique names.");
  }
  py::object iloc = complete.attr("iloc");
  py::slice all_rows(0, PY_SSIZE_T_MAX, 1);
  return {iloc[py::make_tuple(all_rows, 0)], iloc[py::make_tuple(all_rows, 1)]};
}

// Everything but the bin count is fixed here: the values, the class codes and the range. So a
// frame without complete rows fails when the counter is built, not on a count. factorize with
// sort=True numbers the classes in sorted order, and the labels keep that order. After dropna no
// code is -1, and the INT16_MAX check lets the int64 codes fit the int16 vector.
py::object numeric_class_counter(py::object df, py::object numeric, py::object cat) {
  auto [numeric_series, class_series] = complete_pair(df, numeric, cat);
  struct ClassCounts {
    Float64 values;
    std::vector<std::int16_t> codes;
    qb::Range range;
    int n_classes = 0;
    py::object labels;
    std::mutex busy;
  };
  auto state = std::make_shared<ClassCounts>();
  state->values = float_values(numeric_series);
  py::tuple factorized = pandas().attr("factorize")(class_series, "sort"_a = true);
  py::object uniques = factorized[1];
  state->n_classes = static_cast<int>(py::len(uniques));
  if (state->n_classes > INT16_MAX) throw py::value_error("too many classes to count");
  state->labels = pandas().attr("Index")(uniques).attr("astype")("str");
  auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(factorized[0]);
  state->codes.assign(codes.data(), codes.data() + codes.size());
  state->range = qb::value_range(state->values.data(), static_cast<std::size_t>(state->values.size()));
  if (!state->range.any) throw py::value_error("There are no rows with values in both columns.");
  return py::cpp_function(
      [state](py::object n_bins) -> py::tuple {
        auto edges = qb::equal_width_edges(state->range.min, state->range.max, bin_count(n_bins));
        std::vector<std::int64_t> counts;
        {
          py::gil_scoped_release released;
          std::lock_guard<std::mutex> one_at_a_time(state->busy);
          counts = qb::count_values_by_codes(state->values.data(), edges, state->codes.data(), state->n_classes,
                                             state->codes.size(), nullptr);
        }
        // The matrix has one row per class and one column per numeric bin, and each bin's column
        // holds shares that sum to 1.
        int nx = static_cast<int>(edges.size()) - 1;
        return py::make_tuple(interval_labels(edges), array_of(qb::column_totals(counts, nx, state->n_classes)),
                              state->labels, array_of(qb::row_totals(counts, nx, state->n_classes)),
                              matrix_of(qb::column_frequencies(counts, nx, state->n_classes), nx, state->n_classes));
      },
      py::arg("n_bins"));
}

// The Python parameter names follow the registered names, e.g. "a" and "bin_", so keyword callers
// depend on them.
void define_bins(py::module_& m) {
  define(m, "iqr", py::cpp_function(iqr, py::arg("x")), {}, "The interquartile range of the values.");
  define(m, "_freedman_diaconis_bins", py::cpp_function(freedman_diaconis_bins, py::arg("a")), {},
         "The number of bins of the values by the Freedman-Diaconis rule.");
  define(m, "_get_bins_within_range",
         py::cpp_function(bins_within_range, py::arg("x"), py::arg("lower_bound"), py::arg("upper_bound")), {},
         "The Freedman-Diaconis bin count, clamped to the bounds (the lower bound wins).");
  define(m, "optimal_number_of_bins",
         py::cpp_function(optimal_number_of_bins, py::arg("x"), py::arg("y") = py::none(), py::arg("min_n_bins") = 1,
                          py::arg("max_n_bins") = 100),
         {}, "One grid size for the values of one or two columns.");
  define(m, "_lower_bound", py::cpp_function(lower_bound, py::arg("bin_")), {}, "The low end of a [low, high) label.");
  define(m, "_upper_bound", py::cpp_function(upper_bound, py::arg("bin_")), {}, "The high end of a [low, high) label.");
  define(m, "get_lower_bounds_of_bins", py::cpp_function(lower_bounds, py::arg("bins")), {},
         "The low ends of interval labels, in order.");
  define(m, "get_upper_bounds_of_bins", py::cpp_function(upper_bounds, py::arg("bins")), {},
         "The high ends of interval labels, in order.");
  define(m, "get_bin_width", py::cpp_function(bin_width, py::arg("bins")), {}, "The width of the first bin.");
  define(m, "get_range_of_bins", py::cpp_function(range_of_bins, py::arg("bins"), py::arg("padding") = 0), {},
         "[low, high] covered by the bins, the low end moved down by twice the padding.");
  define(m, "_get_bin_settings", py::cpp_function(bin_settings, py::arg("series"), py::arg("n_bins")), {},
         "The xbins setting of a histogram trace with n_bins equal bins.");
  define(m, "get_heatmap_data", py::cpp_function(get_heatmap_data, py::arg("df_wide"), py::arg("frequencies") = true),
         {}, "(x_bins, x_counts, y_bins, y_counts, matrix) of a wide table of counts.");
  define(m, "compute_numeric_to_numeric_heatmap_data",
         py::cpp_function(compute_numeric_to_numeric, py::arg("df"), py::arg("x"), py::arg("y"), py::arg("n_bins"),
                          py::arg("frequencies") = true),
         {}, "The heatmap data of two numeric columns cut into equal-width bins.");
  define(m, "compute_numeric_to_cat_heatmap_data",
         py::cpp_function(compute_numeric_to_cat, py::arg("df"), py::arg("numeric"), py::arg("cat"), py::arg("n_bins")),
         {}, "The shares of each category per bin of a numeric column.");
  define(m, "_numeric_pair_counter", py::cpp_function(numeric_pair_counter, py::arg("df"), py::arg("x"), py::arg("y")),
         {},
         "count(nx, ny, frequencies=False): heatmap data of the complete rows, reusing the bins of the last count.");
  define(m, "_numeric_class_counter",
         py::cpp_function(numeric_class_counter, py::arg("df"), py::arg("numeric"), py::arg("cat")), {},
         "count(n_bins): the class shares per numeric bin of the complete rows.");
}

}  // namespace quivera::explore
