// Binning a numeric column with pd.cut or pd.qcut: a number of bins, bins of
// a fixed width, custom named intervals, or quantiles; with a label style and
// a cut style.
//
// Everything the user types that is not a plain whole number is evaluated in
// a small namespace (np, pd and, for the limits, min_value and max_value) and
// must give a number; the code holds the numbers, written by the plain
// writer, never text derived from the data.
#include "quivera/bucket_code.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/value_fit.hpp"

#include <stdexcept>

using namespace quivera;

namespace uses {
// Modules this one looks up at call time; the module init below hands all three to declare_uses.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// This module itself, so that code can reach the classes and dicts it registers (Interval,
// LABEL_CONFIGURATIONS, BIN_PROVIDERS) when that code runs.
constexpr QuiveraModule this_module{"quivera.transformations.bucket_step"};

// These texts are the dropdown choices, the keys of BIN_PROVIDERS and LABEL_CONFIGURATIONS, the
// values compared with widget values below, and the method names quoted in error messages; the
// module init also exports them under these names.
const char* const FIXED_NUMBER_OF_BINS = "A fixed number of bins";
const char* const FIXED_INTERVAL_BINS = "Fixed-interval bins";
const char* const CUSTOM_INTERVAL_BINS = "Custom, named intervals";
const char* const QUANTILE_BINS = "Quantile bins";
const char* const DEFAULT_LABELS = "Default labels";
const char* const RANGE_LABELS = "Custom Range labels, e.g. (0, 1]";
const char* const ASCENDING_COUNT_LABELS = "Ascending count, e.g. 1, 2, ...";
const char* const DESCENDING_COUNT_LABELS = "Descending count, e.g. 10, 9, ...";
const char* const LOWER_BOUND_INCLUSIVE = "Lower bound inclusive, e.g. [0, 1)";
const char* const UPPER_BOUND_INCLUSIVE = "Upper bound inclusive, e.g. (0, 1]";

using Method = steps::BucketRequest::Method;

// ------------------------------------------------------------- numbers

// A whole number typed by the user (blanks and a sign allowed), or a user error.
long long whole_number(py::handle text, const char* what) {
  // Python's int() does the parsing, so " -3 " gives -3, while "2.5" or "" raise ValueError; a
  // value outside signed 64 bits fails the cast instead. Either way the user gets the message
  // below.
  try {
    return builtins().attr("int")(py::str(text)).cast<long long>();
  } catch (py::error_already_set& error) {
    // Only a bad format or an overflow means the text is not a whole number; any other Python
    // error propagates unchanged.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OverflowError)) throw;
  } catch (py::cast_error&) {
  }
  // Parse and cast failures both end here, with the typed text escaped into the message.
  raise_user_error(py::str("{} needs to be a whole number, not <b>{}</b>.").format(what, escaped(text)));
}

// A value as a number of the writer; numpy scalars through .item().
steps::Number number_of(py::object value, const char* what) {
  // A numpy scalar such as np.int64(5) becomes a Python int or float here, so the isinstance tests
  // below can see it.
  if (py::isinstance(value, numpy().attr("generic"))) value = value.attr("item")();
  // Python's bool is a subclass of int, so True and False are kept out of the int branch and reach
  // the error at the end instead of becoming 1 and 0.
  if (!py::isinstance<py::bool_>(value)) {
    // Python ints stay exact as 64-bit integers, so an edge such as 2**53 + 1 is not rounded.
    if (py::isinstance<py::int_>(value)) {
      try {
        return steps::Number::of(value.cast<long long>());
      } catch (py::cast_error&) {
        // Edges are computed in signed 64-bit whole numbers (uint64 ids above
        // 2**63 do not fit); a double would round them.
        raise_user_error(py::str("{} is <b>{}</b>, a whole number beyond the range the bin edges are computed in "
                                 "(-9,223,372,036,854,775,808 to 9,223,372,036,854,775,807). Please use <b>{}</b> "
                                 "or <b>{}</b>, or type limits and a width within that range.")
                             .format(what, value, FIXED_NUMBER_OF_BINS, QUANTILE_BINS));
      }
    } else if (py::isinstance<py::float_>(value)) {
      // Floats, including inf and nan, are kept as doubles; the steps:: routines that receive the
      // Number decide what to make of them.
      return steps::Number::of(value.cast<double>());
    }
  }
  // Strings, None, complex numbers, lists and any other kind are reported by their repr.
  raise_user_error(
      py::str("{} needs to be a number, not <b>{}</b>.").format(what, escaped(builtins().attr("repr")(value))));
}

// The reverse of number_of: a whole number goes back as a Python int and anything else as a float.
// This keeps big integers exact when they are put into evaluate's namespace or passed to pd.cut.
py::object number_value(const steps::Number& number) {
  if (number.is_integer) return py::int_(number.integer);
  return py::float_(number.real);
}

// The user's text evaluated with only np, pd and the given names in scope;
// text that cannot be computed there is a user error that names them.
py::object evaluate(py::handle text, py::dict names) {
  // The caller's names are collected before np and pd are added, so the message lists only those
  // names; for the maximum limit, for example, it names <b>min_value</b> before np and pd.
  std::string known;
  for (auto item : names) known += "<b>" + utf8(py::str(item.first)) + "</b>, ";
  // With an empty __builtins__ dict, eval sees no built-in functions such as abs or len. Only the
  // given names, np and pd are in scope.
  names["__builtins__"] = py::dict();
  names["np"] = numpy();
  names["pd"] = pandas();
  try {
    // The result can be any Python object; each caller checks it with number_of or by its type.
    return builtins().attr("eval")(py::str(text), names);
  } catch (py::error_already_set& error) {
    // Any Exception, SyntaxError and NameError included, becomes a user error. BaseException kinds
    // such as KeyboardInterrupt are rethrown.
    if (!error.matches(PyExc_Exception)) throw;
    raise_user_error(py::str("<b>{}</b> cannot be computed here. Please type a number, or a formula that uses "
                             "only {}<b>np</b> and <b>pd</b>.")
                         .format(escaped(text), known),
                     error.value());
  }
}

// Turns the std::invalid_argument thrown by steps:: routines into a user error that carries the
// same message text.
[[noreturn]] void refuse(const std::invalid_argument& error) { raise_user_error(std::string(error.what())); }

// ------------------------------------------------------------- dialog reads

py::object dialog_of(Self self) { return self.attr("transformation"); }

// Fills in the request fields that every bin method shares: the frame name, the column as a code
// literal, the method and the cut style.
steps::BucketRequest request_for(py::handle dialog, Method method) {
  steps::BucketRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  request.source = code_literal(dialog.attr("column_selector").attr("value"));
  request.method = method;
  // Only the exact lower-inclusive text selects a left-closed cut; any other dropdown value, an
  // empty one included, gives upper inclusive.
  bool left = py::str(LOWER_BOUND_INCLUSIVE).equal(dialog.attr("cut_limits_config").attr("dropdown").attr("value"));
  request.cut = left ? steps::CutStyle::lower_inclusive : steps::CutStyle::upper_inclusive;
  return request;
}

// is_datetime64_any_dtype covers timezone-aware datetimes as well as naive ones; timedeltas are
// tested separately.
bool is_time_kind(py::handle dtype) {
  auto types = pandas().attr("api").attr("types");
  return truthy(types.attr("is_datetime64_any_dtype")(dtype)) || truthy(types.attr("is_timedelta64_dtype")(dtype));
}

// The numbers of the chosen column, or a user error for other kinds. Points
// in time and durations are binned too (pd.cut and pd.qcut take them) where
// the bins come from a count: `times_allowed`.
py::object numeric_series(py::handle dialog, bool times_allowed = false) {
  // get_series indexes the dialog's frame by the selected column.
  py::object series = dialog.attr("get_series")();
  auto types = pandas().attr("api").attr("types");
  py::object dtype = series.attr("dtype");
  py::object column = dialog.attr("column_selector").attr("value");
  // Time kinds are tested before the numeric test, so they either pass, for methods whose edges
  // come from the data, or get a message that says why typed limits cannot apply.
  if (is_time_kind(dtype)) {
    if (times_allowed) return series;
    raise_user_error(py::str("The column <b>{}</b> holds {} values: these are binned by <b>{}</b> or <b>{}</b>, "
                             "whose edges come from the data. Limits and widths typed here are numbers, which do "
                             "not compare with points in time or durations.")
                         .format(escaped(column), escaped(dtype), FIXED_NUMBER_OF_BINS, QUANTILE_BINS));
  }
  // pandas counts booleans as numeric, so they are refused explicitly.
  if (!truthy(types.attr("is_numeric_dtype")(dtype)) || truthy(types.attr("is_bool_dtype")(dtype))) {
    raise_user_error(py::str("Binning needs a column of numbers, points in time or durations, but <b>{}</b> holds "
                             "{} values.")
                         .format(escaped(column), escaped(dtype)));
  }
  // The half-float check gets the whole frame but only this one column, with "bin" as the verb for
  // its message.
  refuse_half_float_columns(dialog.attr("get_df")(), list_of({column}), "bin");
  return series;
}

// Bins spread over the column's values need some values, and a finite range.
void refuse_unspreadable(py::handle dialog, py::object series) {
  py::object column = dialog.attr("column_selector").attr("value");
  // notna().any() is false both when every value is missing and when the frame has no rows; the
  // message reports the row count.
  if (!truthy(series.attr("notna")().attr("any")())) {
    raise_user_error(py::str("The column <b>{}</b> has no values to bin: the frame has {} rows, and every value of "
                             "the column is missing. Please choose another column, or bin it with <b>{}</b>.")
                         .format(escaped(column), py::len(series), CUSTOM_INTERVAL_BINS));
  }
  // Datetimes and durations skip the infinity test, since they are not cast to float64 below.
  if (is_time_kind(series.attr("dtype"))) return;
  // Casting to float64 lets numpy's isinf work on any numeric dtype; the first infinite value is
  // quoted as the example.
  py::object infinite = numpy().attr("isinf")(series.attr("astype")("float64"));
  if (truthy(infinite.attr("any")())) {
    py::object example = series[infinite].attr("iloc")[py::int_(0)];
    raise_user_error(py::str("The column <b>{}</b> holds infinite values, for example <b>{}</b>: bins spread over "
                             "its range would be infinitely wide. Please use <b>{}</b> or <b>{}</b> with finite "
                             "limits, or replace the infinite values first.")
                         .format(escaped(column), escaped(example), FIXED_INTERVAL_BINS, CUSTOM_INTERVAL_BINS));
  }
}

// The accepted range is 1 to kMaxBins inclusive. For example, 0 or -2 is refused with a message
// that names the limit.
long long checked_bins(long long bins, const char* what) {
  if (bins < 1 || bins > steps::kMaxBins) {
    raise_user_error(py::str("{} needs to be between 1 and {}, not {}.").format(what, steps::kMaxBins, bins));
  }
  return bins;
}

std::string label_arguments(py::handle dialog, long long bins) {
  return py::str(dialog.attr("label_config").attr("config_option").attr("_label_arguments")(bins)).cast<std::string>();
}

// Bin edges are doubles unless all are whole numbers: values closer together
// than a double's step (64-bit ids beyond 2**53) cannot be told apart by them.
[[noreturn]] void refuse_edges_too_close(py::handle dialog, long long bins) {
  // The bins count is only used to word the message; callers pass the number of edges minus one.
  raise_user_error(py::str("The values of <b>{}</b> lie too close together for {} bins: the edges are floating-point "
                           "numbers, which cannot tell such values apart (whole numbers beyond 2**53 are rounded). "
                           "Please choose fewer or wider bins, or use <b>{}</b> with whole-number limits.")
                       .format(escaped(dialog.attr("column_selector").attr("value")), bins, CUSTOM_INTERVAL_BINS));
}

// Whole numbers a double cannot hold: pd.cut compares them as doubles.
bool has_whole_numbers_beyond_doubles(py::object series) {
  // Only integer dtypes can hold whole numbers that a double rounds, so float columns return false
  // at once.
  if (!truthy(pandas().attr("api").attr("types").attr("is_integer_dtype")(series.attr("dtype")))) return false;
  return !value_fit::first_inexact_integer(series).is_none();
}

// Whether `cut` (pd.cut of `series` over `edges`, closed on the right with
// `include_lowest`, or on the left) put a whole number into a bin it does
// not lie in, or into one although it lies outside them all: rounded to a
// double, it fell onto or past an edge. Python compares whole numbers with
// doubles exactly. With `open_ends` the outer edges stand for the extremes
// (bins spread over the values), so only the inner ones count.
bool cut_misplaces_whole_numbers(py::object series, py::object cut, py::list edges, bool right, bool open_ends) {
  // With right-closed bins (a, b], a value equal to an edge belongs to the bin below that edge, so
  // bisect_left is used; with left-closed bins [a, b) it belongs to the bin above, so bisect_right
  // is used. Example with edges [0, 10, 20], right-closed: 10 gives bisect_left 1, minus 1 is bin
  // 0, which is (0, 10]; 15 gives 2, minus 1 is bin 1.
  py::object bisect = import("bisect").attr(right ? "bisect_left" : "bisect_right");
  // With open ends only the inner edges are bisected, and the result is the bin index directly.
  // For edges [e0, e1, e2, e3] the bounds are [e1, e2], and values 0 to 2 follow, so values below
  // e1 fall in bin 0 and values above e2 in the last bin.
  py::list bounds = open_ends ? py::list(edges[py::slice(1, py::len(edges) - 1, 1)]) : edges;
  long long bins = static_cast<long long>(py::len(edges)) - 1;
  // Missing values are dropped from both lists so that positions line up. Category codes are -1
  // for rows that pd.cut left outside every bin.
  py::object present = series.attr("notna")();
  py::list values = series[present].attr("tolist")();
  py::list codes = cut[present].attr("cat").attr("codes").attr("tolist")();
  for (std::size_t i = 0; i < py::len(values); ++i) {
    // tolist gives Python ints, and bisect compares them with the edges by Python's exact mixed
    // comparison rather than in doubles.
    long long bin = bisect(bounds, values[i]).cast<long long>();
    if (!open_ends) {
      bin -= 1;
      // Matches include_lowest: a value equal to the first edge of a right-closed cut belongs to
      // bin 0 instead of falling out.
      if (right && values[i].equal(edges[0])) bin = 0;  // the lowest edge is included
      // A value outside all bins maps to -1, the same code pandas gives to rows it could not
      // place.
      if (bin < 0 || bin >= bins) bin = -1;
    }
    // One row whose computed bin differs from pandas' code is enough to refuse.
    if (bin != codes[i].cast<long long>()) return true;
  }
  return false;
}

// pd.cut spreads a count of bins in doubles: over values too close for them
// it repeats edges (and refuses) or misses values (and loses them).
void refuse_counted_bins_too_close(py::handle dialog, py::object series, long long bins) {
  try {
    // A trial pd.cut with the same count as the generated code. Its result is checked, then thrown
    // away.
    py::object cut = pandas().attr("cut")(series, "bins"_a = bins);
    bool misplaces = false;
    if (has_whole_numbers_beyond_doubles(series)) {
      py::object categories = cut.attr("cat").attr("categories");
      // n bins give n left edges plus the last right edge, which makes the n + 1 edges that the
      // placement check expects.
      py::list edges = categories.attr("left").attr("tolist")();
      edges.append(categories.attr("right")[py::int_(-1)]);
      // right=true because a pd.cut given a count closes its bins on the right; open_ends because
      // its outer edges stand for the column's extremes.
      misplaces = cut_misplaces_whole_numbers(series, cut, edges, true, true);
    }
    // count() skips missing values, so fewer non-missing rows after the cut than before means some
    // values fell outside every bin and would be lost.
    if (!misplaces && cut.attr("count")().cast<long long>() == series.attr("count")().cast<long long>()) return;
  } catch (py::error_already_set& error) {
    // Only pandas' repeated-edge ValueError, recognised by its message text, is explained here;
    // any other error propagates.
    if (!error.matches(PyExc_ValueError) || !says(error.value(), "Bin edges must be unique")) throw;
  }
  // Reached for misplaced values, lost values or repeated edges.
  refuse_edges_too_close(dialog, bins);
}

// Whole numbers beyond 2**53 keep their bin only where pd.cut compares them
// as integers: a numpy int64/uint64 column against whole-number limits.
// Quantile edges are always floats, and nullable integers and float limits
// are compared as floats, which round such values into a neighbour's bin.
void refuse_inexact_integers(py::handle dialog, py::object series, bool whole_limits) {
  py::object dtype = series.attr("dtype");
  if (!truthy(pandas().attr("api").attr("types").attr("is_integer_dtype")(dtype))) return;
  py::object example = value_fit::first_inexact_integer(series);
  if (example.is_none()) return;
  // A nullable pandas integer dtype such as Int64 is not a numpy dtype instance, so numpy_integers
  // is false for it.
  bool numpy_integers = py::isinstance(dtype, numpy().attr("dtype"));
  // The one combination that keeps big integers in their bins: numpy integers compared with
  // whole-number limits.
  if (whole_limits && numpy_integers) return;
  // quantile_code always passes false, so a quantile request gets the first reason. Custom
  // intervals with decimal limits on a numpy column get the second; a nullable column gets the
  // third.
  const char* why = !whole_limits && py::str(QUANTILE_BINS).equal(dialog.attr("binning_type").attr("value"))
                        ? "quantile edges are floating-point numbers"
                    : numpy_integers ? "limits with decimals or infinities make pandas compare floating-point numbers"
                                     : "pandas compares the values of a nullable integer column as floating-point "
                                       "numbers";
  raise_user_error(py::str("The column <b>{}</b> holds whole numbers beyond 2**53, such as <b>{}</b>, and {}, "
                           "which cannot tell such values apart: they would land in a wrong bin.<br>Please use "
                           "<b>{}</b> with whole-number limits{}.")
                       .format(escaped(dialog.attr("column_selector").attr("value")), escaped(example), why,
                               CUSTOM_INTERVAL_BINS, numpy_integers ? "" : " on the column cast to int64"));
}

// ------------------------------------------------------------- bin providers

std::vector<steps::Number> fixed_edges(Self self) {
  py::object dialog = dialog_of(self);
  py::object series = numeric_series(dialog);
  // An empty width is refused before either limit is read or evaluated.
  py::str width_text = self.attr("bin_width").attr("value");
  if (py::len(width_text) == 0)
    raise_user_error(std::string("The bin width is empty.<br>Please specify the bin width"));
  // A typed limit is evaluated as a formula; an empty one falls back to the column's min or max,
  // which a column with no present values cannot supply.
  auto limit = [&](const char* input, const char* statistic, py::dict names) {
    py::str text = self.attr(input).attr("value");
    if (py::len(text) > 0) return number_of(evaluate(text, names), statistic);
    if (!truthy(series.attr("notna")().attr("any")())) {
      raise_user_error(py::str("The column has no values to take the {} from; please type it.").format(statistic));
    }
    return number_of(series.attr(statistic)(), statistic);
  };
  // The minimum is evaluated first with no names, the maximum can use min_value, and the width can
  // use both. For example, min 0, max 100 and width "(max_value - min_value) / 10" give a width of
  // 10.0, a float.
  steps::Number minimum = limit("min_value", "min", py::dict());
  steps::Number maximum = limit("max_value", "max", py::dict("min_value"_a = number_value(minimum)));
  steps::Number width = number_of(
      evaluate(width_text, py::dict("min_value"_a = number_value(minimum), "max_value"_a = number_value(maximum))),
      "The bin width");
  // Explains the case where a width derived from the range is 0. For example, min = max = 5 with
  // width "(max_value - min_value) / 4" gives 0.
  if (minimum.value() == maximum.value() && width.value() == 0) {
    raise_user_error(py::str("The minimum and the maximum are both <b>{}</b>, so a width computed from their range "
                             "is 0. Please type a positive bin width, such as 1.")
                         .format(number_value(minimum)));
  }
  std::vector<steps::Number> edges;
  try {
    // fixed_interval_edges depends on the cut style; its invalid_argument messages reach the user
    // through refuse.
    edges = steps::fixed_interval_edges(minimum, maximum, width, request_for(dialog, Method::fixed_interval).cut);
  } catch (const std::invalid_argument& error) {
    refuse(error);
  }
  // Each edge must be strictly above the one before it. Pairs of whole numbers are compared as
  // integers and others as doubles, so float edges near 2**53 that differ by 1 compare equal and
  // are refused.
  for (std::size_t i = 1; i < edges.size(); ++i) {
    bool whole = edges[i - 1].is_integer && edges[i].is_integer;
    if (whole ? edges[i].integer > edges[i - 1].integer : edges[i].value() > edges[i - 1].value()) continue;
    refuse_edges_too_close(dialog, static_cast<long long>(edges.size()) - 1);
  }
  // For big-integer columns a trial pd.cut with the exact edges checks placement. number_value
  // keeps whole edges as Python ints, and include_lowest follows right, matching the lowest-edge
  // rule of cut_misplaces_whole_numbers.
  if (has_whole_numbers_beyond_doubles(series)) {
    py::list edge_values;
    for (const auto& edge : edges) edge_values.append(number_value(edge));
    // request_for is called again only to read the cut style from the dropdown.
    bool right = request_for(dialog, Method::fixed_interval).cut == steps::CutStyle::upper_inclusive;
    py::object cut =
        pandas().attr("cut")(series, "bins"_a = edge_values, "right"_a = right, "include_lowest"_a = right);
    if (cut_misplaces_whole_numbers(series, cut, edge_values, right, false)) {
      refuse_edges_too_close(dialog, static_cast<long long>(edges.size()) - 1);
    }
  }
  // Callers (get_code, _get_range_code, get_bin_count) each call this afresh, so every call
  // re-reads the inputs and re-runs all checks.
  return edges;
}

// The order of steps: the column kind (times allowed), spreadability, the typed count, a trial
// pd.cut, then labels, which need the final count.
std::string number_of_bins_code(Self self) {
  py::object dialog = dialog_of(self);
  py::object series = numeric_series(dialog, true);
  refuse_unspreadable(dialog, series);
  auto request = request_for(dialog, Method::bin_count);
  request.bins =
      checked_bins(whole_number(self.attr("number_of_bins").attr("value"), "The number of bins"), "The number of bins");
  refuse_counted_bins_too_close(dialog, series, request.bins);
  request.labels = label_arguments(dialog, request.bins);
  return steps::bucket_expression(request);
}

// The label count is the number of edges minus one; for example, edges [0, 10, 20, 30] need 3
// labels.
std::string fixed_interval_code(Self self) {
  py::object dialog = dialog_of(self);
  auto request = request_for(dialog, Method::fixed_interval);
  request.edges = fixed_edges(self);
  request.labels = label_arguments(dialog, static_cast<long long>(request.edges.size()) - 1);
  return steps::bucket_expression(request);
}

// A count of quantiles, or a list of quantiles from 0 to 1.
// Quantiles of many equal values coincide, and pd.qcut refuses repeated
// edges: say which value repeats and what to do, with pandas' text.
void refuse_repeated_quantiles(py::handle dialog, py::object series, py::object q) {
  // The trial uses the same q as the generated code, whether a count or a list of quantiles; its
  // result is thrown away.
  try {
    pandas().attr("qcut")(series, "q"_a = q);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError) || !says(error.value(), "Bin edges must be unique")) throw;
    // value_counts sorts by frequency, highest first, so the first entry is the most repeated
    // value and its count of rows; "{:,}" adds thousands separators.
    py::object counts = series.attr("value_counts")();
    raise_user_error(
        py::str("Quantile bins need edges that differ, but many values of <b>{}</b> are equal (<b>{}</b> "
                "occurs in {:,} of {:,} rows), so several quantiles fall on the same value. Please choose "
                "fewer quantiles, or use <b>{}</b>.")
            .format(escaped(dialog.attr("column_selector").attr("value")), escaped(counts.attr("index")[py::int_(0)]),
                    counts.attr("iloc")[py::int_(0)], py::len(series), FIXED_NUMBER_OF_BINS),
        error.value());
  }
}

std::string quantile_code(Self self) {
  py::object dialog = dialog_of(self);
  py::object series = numeric_series(dialog, true);
  refuse_unspreadable(dialog, series);
  auto request = request_for(dialog, Method::quantiles);
  py::str text = self.attr("number_of_quantiles").attr("value");
  // Text made only of blanks is refused before eval, which would otherwise report a syntax error.
  if (py::len(text.attr("strip")()) == 0) raise_user_error(std::string("Please enter the number of quantiles."));
  py::object value = evaluate(text, py::dict());
  long long bins = 0;
  // A list or tuple holds quantiles: each must lie in [0, 1] and be strictly above the one before.
  // NaN fails the range test, because every comparison with NaN is false. For example, [0, 0.5, 1]
  // gives 3 edges and 2 bins.
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    for (auto item : value) {
      auto number = number_of(py::reinterpret_borrow<py::object>(item), "Each quantile");
      if (!(number.value() >= 0 && number.value() <= 1))
        raise_user_error(std::string("Quantiles need to be between 0 and 1."));
      // pd.qcut builds its bins from neighbouring quantiles: out of order,
      // a bin would end before it starts.
      if (!request.edges.empty() && !(number.value() > request.edges.back().value())) {
        raise_user_error(py::str("Quantiles need to go up from one to the next, but <b>{}</b> follows <b>{}</b>.")
                             .format(number_value(number), number_value(request.edges.back())));
      }
      request.edges.push_back(number);
    }
    // A one-item list gives 0 bins and an empty list gives -1; checked_bins refuses both.
    bins = checked_bins(static_cast<long long>(request.edges.size()) - 1, "The number of quantile bins");
  } else {
    // Anything else must be a whole-number count: "4" gives 4 bins, while "4.0" evaluates to a
    // float and is refused.
    auto number = number_of(value, "The number of quantiles");
    if (!number.is_integer) raise_user_error(std::string("The number of quantiles needs to be a whole number."));
    bins = checked_bins(number.integer, "The number of quantiles");
    request.bins = bins;
  }
  // Quantile edges are floats, so whole_limits is false and any big integer in a numpy or nullable
  // column is refused.
  refuse_inexact_integers(dialog, series, false);
  // The evaluated value itself, a count or a sequence, is passed to the trial pd.qcut as q.
  refuse_repeated_quantiles(dialog, series, value);
  request.labels = label_arguments(dialog, bins);
  return steps::bucket_expression(request);
}

std::string custom_interval_code(Self self) {
  py::object dialog = dialog_of(self);
  py::object series = numeric_series(dialog);
  auto request = request_for(dialog, Method::custom_intervals);
  // Both loops below go over this same list, so interval i and label i come from the same row.
  py::list rows(self.attr("get_selectors")());
  for (auto row : rows) {
    // get_interval has already evaluated both limits; number_of checks that each is a number, and
    // the label is filled in after the duplicate check.
    py::tuple limits = row.attr("get_interval")();
    request.intervals.push_back(
        {number_of(limits[0], "An interval limit"), number_of(limits[1], "An interval limit"), ""});
  }
  py::list labels;
  for (auto row : rows) labels.append(row.attr("get_label")());
  // Duplicate labels are refused here, before any label is turned into a code literal.
  self.attr("_ensure_labels_are_valid")(labels);
  for (std::size_t i = 0; i < request.intervals.size(); ++i) request.intervals[i].label = code_literal(labels[i]);
  try {
    // check_intervals does the interval checks in steps::; its invalid_argument messages become
    // user errors.
    steps::check_intervals(request.intervals);
  } catch (const std::invalid_argument& error) {
    refuse(error);
  }
  // True only when every limit of every interval is a whole number; with no rows it stays true.
  bool whole_limits = true;
  for (const auto& interval : request.intervals) whole_limits &= interval.lower.is_integer && interval.upper.is_integer;
  refuse_inexact_integers(dialog, series, whole_limits);
  return steps::bucket_expression(request);
}

// Every text input made through here gets the owner's dialog as its execute target, which
// add_form_init stored as the transformation attribute.
py::object text_input(Self owner, py::kwargs options) {
  options["execute"] = owner.attr("transformation");
  return uses::widgets.get("Text")(**options);
}

// __init__(transformation, *args, focus_after_init=False, **kwargs) of the
// small forms the dialog swaps in (bin methods, label styles): a form keeps
// its dialog and whether it takes the focus when shown.
ClassBuilder& add_form_init(ClassBuilder& form) {
  // transformation is positional and focus_after_init is keyword-only with a default of False; all
  // other arguments go to the widget base class before the two attributes are set.
  return form.def_init(
      [](Self self, py::object transformation, py::args args, py::object focus_after_init, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("transformation") = transformation;
        self.attr("focus_after_init") = focus_after_init;
      },
      py::arg("transformation"), py::kw_only(), py::arg("focus_after_init") = false);
}

void build_providers(py::module_& m) {
  py::object VBox = ipywidgets().attr("VBox");
  // The base bin method: get_code and get_bin_count raise until a subclass defines them.
  ClassBuilder provider(m, "BinProvider", {VBox}, "A bin method: a small form that writes the binning expression.");
  add_form_init(provider)
      .def("get_code", [](Self) -> py::object { raise_not_implemented(); })
      .def("get_bin_count", [](Self) -> py::object { raise_not_implemented(); })
      .finish();
  // The class is read back from the module after finish(), and every provider below derives from
  // it.
  py::object base = m.attr("BinProvider");

  ClassBuilder(m, "NumberOfBinsBinning", {base}, "Bins of equal width, as many as asked for.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        // The count input takes the focus only when the form was created with focus_after_init.
        self.attr("number_of_bins") =
            text_input(self, py::dict("placeholder"_a = "Number of bins, e.g. 10",
                                      "focus_after_init"_a = self.attr("focus_after_init"), "width"_a = "lg"));
        self.attr("children") = list_of({self.attr("number_of_bins")});
      })
      .def("get_code", [](Self self) { return from_utf8(number_of_bins_code(self)); })
      .def("get_bin_count", [](Self self) { return self.attr("number_of_bins").attr("value"); })
      .finish();

  ClassBuilder(m, "FixedIntervalBinning", {base}, "Bins of a given width between a minimum and a maximum.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        // The width input asks for the focus regardless of the form's focus_after_init.
        self.attr("bin_width") =
            text_input(self, py::dict("description"_a = "Bin width", "placeholder"_a = "Bin width, e.g. 10",
                                      "focus_after_init"_a = true, "width"_a = "lg"));
        self.attr("min_value") = text_input(self, py::dict("description"_a = "Min value, empty for MIN(column)",
                                                           "placeholder"_a = "Min value, optional"));
        self.attr("max_value") = text_input(self, py::dict("description"_a = "Max value, empty for MAX(column)",
                                                           "placeholder"_a = "Max value, optional"));
        self.attr("children") = list_of({self.attr("bin_width"), self.attr("min_value"), self.attr("max_value")});
      })
      .def("_get_range_code", [](Self self) { return from_utf8(steps::list_code(fixed_edges(self))); })
      .def("get_code", [](Self self) { return from_utf8(fixed_interval_code(self)); })
      .def("get_bin_count", [](Self self) { return py::str(std::to_string(fixed_edges(self).size() - 1)); })
      .finish();

  auto parts = uses::picker_parts.module();
  // SelectorMixin is one of the bases; the delete_selector_button placed among the children is
  // read from the instance, not created in this constructor.
  ClassBuilder(m, "Interval", {parts.attr("SelectorMixin"), ipywidgets().attr("HBox")},
               "One custom interval: lower limit, upper limit and label.")
      .def_init(
          [](Self self, py::args args, py::object transformation, py::object focus_after_init, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            auto text = [&](const char* placeholder, const char* width, py::object focus) {
              return uses::widgets.get("Text")("placeholder"_a = placeholder, "width"_a = width,
                                               "focus_after_init"_a = focus, "execute"_a = transformation);
            };
            self.attr("from_") = text("From", "xxs", focus_after_init);
            // Only the From input may take the focus; To and Label never do.
            self.attr("to_") = text("To", "xxs", py::bool_(false));
            self.attr("label") = text("Label", "sm", py::bool_(false));
            self.attr("children") = list_of(
                {self.attr("from_"), self.attr("to_"), self.attr("label"), self.attr("delete_selector_button")});
          },
          py::kw_only(), py::arg("transformation") = py::none(), py::arg("focus_after_init") = false)
      .def("get_interval",
           [](Self self) {
             // Both limits are required, and each is evaluated alone, with no min_value or
             // max_value in scope.
             py::str low = self.attr("from_").attr("value"), high = self.attr("to_").attr("value");
             if (py::len(low) == 0 || py::len(high) == 0) {
               raise_user_error(std::string("There is an empty interval limit.<br>Please specify all interval limits"));
             }
             // Returns the raw evaluated objects; custom_interval_code runs them through
             // number_of.
             return py::make_tuple(evaluate(low, py::dict()), evaluate(high, py::dict()));
           })
      .def("get_label",
           [](Self self) {
             py::str label = self.attr("label").attr("value");
             if (py::len(label) == 0)
               raise_user_error(std::string("There is an empty interval label.<br>Please specify all interval labels"));
             return label;
           })
      .finish();

  // Defines no get_bin_count, so the base's version raises. The dialog hides the label chooser for
  // this method (see _update_label_outlet) because each row carries its own label.
  ClassBuilder(m, "CustomIntervalBinning", {parts.attr("SelectorGroupMixin"), base},
               "Custom intervals, each with its own label.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("init_selector_group")("add_button_text"_a = "add interval");
        self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
      })
      .def(
          "create_selector",
          [](Self self, py::object show_delete_button, py::object focus_after_init, py::kwargs) {
            // Each row is created with the dialog as its execute target and this form as its
            // selector_group.
            return this_module.get("Interval")("transformation"_a = self.attr("transformation"),
                                               "selector_group"_a = self.obj, "focus_after_init"_a = focus_after_init,
                                               "show_delete_button"_a = show_delete_button);
          },
          py::arg("show_delete_button") = py::none(), py::arg("focus_after_init") = true)
      .def(
          "_ensure_labels_are_valid",
          [](Self, py::list labels) {
            // Duplicates are found by comparing sizes: ["low", "low", "high"] makes a set of 2
            // against a list of 3.
            if (py::len(builtins().attr("set")(labels)) != py::len(labels)) {
              raise_user_error(
                  std::string("There are currently duplicate interval labels.<br>Please make sure that all "
                              "interval labels are unique"));
            }
          },
          py::arg("labels"))
      .def("get_code", [](Self self) { return from_utf8(custom_interval_code(self)); })
      .finish();

  ClassBuilder(m, "QuantileBinning", {base}, "Bins with equal numbers of rows (pd.qcut).")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("number_of_quantiles") =
            text_input(self, py::dict("description"_a = "Number of quantiles", "placeholder"_a = "Quantiles, e.g. 10",
                                      "focus_after_init"_a = true, "width"_a = "lg"));
        self.attr("children") = list_of({self.attr("number_of_quantiles")});
      })
      .def("get_code", [](Self self) { return from_utf8(quantile_code(self)); })
      .def("get_bin_count", [](Self self) { return self.attr("number_of_quantiles").attr("value"); })
      .finish();
}

// ------------------------------------------------------------- label and cut styles

void build_styles(py::module_& m) {
  py::object VBox = ipywidgets().attr("VBox");
  // A label style; get_label_kwargs takes the bin count from the dialog's current bin provider,
  // and subclasses supply _label_arguments.
  ClassBuilder option(m, "LabelOption", {VBox}, "A label style: its input, if any, and its pd.cut arguments.");
  add_form_init(option)
      .def(
          "_label_arguments", [](Self, long long) -> py::object { raise_not_implemented(); }, py::arg("bins"),
          "The label arguments for that many bins.")
      .def("get_label_kwargs",
           [](Self self) {
             py::object count = self.attr("transformation").attr("bin_provider").attr("get_bin_count")();
             return self.attr("_label_arguments")(whole_number(count, "The number of bins"));
           })
      .finish();
  py::object base = m.attr("LabelOption");

  // Gives no label arguments at all, so pandas' own interval labels remain.
  ClassBuilder(m, "Empty", {base}, "pandas' own interval labels.")
      .def(
          "_label_arguments", [](Self, long long) { return py::str(""); }, py::arg("bins"))
      .def("get_label_kwargs", [](Self) { return py::str(""); })
      .finish();

  // The precision input defaults to "3".
  ClassBuilder(m, "RangePrecision", {base}, "Interval labels with a chosen precision.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("precision") = uses::widgets.get("Text")(
            "description"_a = "Bin label precision", "value"_a = "3", "width"_a = "lg",
            "focus_after_init"_a = self.attr("focus_after_init"), "execute"_a = self.attr("transformation"));
        self.attr("children") = list_of({self.attr("precision")});
      })
      .def(
          "_label_arguments",
          [](Self self, long long bins) {
            // The precision must be a whole number of 0 or more; a negative value is refused.
            long long precision = whole_number(self.attr("precision").attr("value"), "The label precision");
            if (precision < 0) raise_user_error(std::string("The label precision needs to be 0 or more."));
            return from_utf8(steps::label_arguments(steps::LabelStyle::ranges, precision, 0, bins));
          },
          py::arg("bins"))
      .def("get_label_kwargs", [](Self self) { return self.attr("_label_arguments")(0); })
      .finish();

  // Both count styles share this constructor and differ only in the style the lambda captures by
  // value. The start defaults to "1", and a zero or negative start is not refused.
  auto count_style = [&](const char* name, steps::LabelStyle style, const char* doc) {
    ClassBuilder(m, name, {base}, doc)
        .def_init([](Self self, py::args args, py::kwargs kwargs) {
          self.super().attr("__init__")(*args, **kwargs);
          self.attr("min_count") = uses::widgets.get("Text")(
              "description"_a = "Start counting at", "placeholder"_a = "Min count", "value"_a = "1",
              "focus_after_init"_a = self.attr("focus_after_init"), "execute"_a = self.attr("transformation"));
          self.attr("children") = list_of({self.attr("min_count")});
        })
        .def(
            "_label_arguments",
            [style](Self self, long long bins) {
              long long start = whole_number(self.attr("min_count").attr("value"), "The start of the count");
              return from_utf8(steps::label_arguments(style, 0, start, bins));
            },
            py::arg("bins"))
        .finish();
  };
  count_style("AscendingCount", steps::LabelStyle::ascending_count, "Labels counting up from a start number.");
  count_style("DescendingCount", steps::LabelStyle::descending_count, "Labels counting down to a start number.");

  // Insertion order sets the order of the choices shown in the label-style chooser.
  py::dict label_configurations;
  label_configurations[DEFAULT_LABELS] = m.attr("Empty");
  label_configurations[RANGE_LABELS] = m.attr("RangePrecision");
  label_configurations[ASCENDING_COUNT_LABELS] = m.attr("AscendingCount");
  label_configurations[DESCENDING_COUNT_LABELS] = m.attr("DescendingCount");
  m.attr("LABEL_CONFIGURATIONS") = label_configurations;

  ClassBuilder(m, "LabelConfiguration", {VBox}, "The label-style chooser and the current style's input.")
      .def_init(
          [](Self self, py::object transformation) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("labels_type") = uses::widgets.get("Singleselect")(
                "options"_a = py::list(this_module.get("LABEL_CONFIGURATIONS")), "placeholder"_a = "Label style",
                "set_soft_value"_a = true, "width"_a = "lg", "on_change"_a = self.attr("update_config_option"));
            self.attr("config_outlet") = ipywidgets().attr("HBox")();
            // Called once during construction, without the focus, so that config_option exists
            // before any code asks for label arguments.
            self.attr("update_config_option")("focus_after_init"_a = false);
            self.attr("children") = list_of({self.attr("labels_type"), self.attr("config_outlet")});
          },
          py::arg("transformation"))
      .def(
          "update_config_option",
          [](Self self, py::args, py::object focus_after_init) {
            // The chosen text selects the class. Each change builds a fresh form and replaces the
            // old one, so values typed into the previous form are dropped.
            py::object style = this_module.get("LABEL_CONFIGURATIONS")[self.attr("labels_type").attr("value")];
            self.attr("config_option") = style(self.attr("transformation"), "focus_after_init"_a = focus_after_init);
            self.attr("config_outlet").attr("children") = list_of({self.attr("config_option")});
          },
          py::kw_only(), py::arg("focus_after_init") = true)
      .def("get_label_kwargs", [](Self self) { return self.attr("config_option").attr("get_label_kwargs")(); })
      .finish();

  ClassBuilder(m, "CutLimitsConfiguration", {VBox}, "Which edge of each bin belongs to it.")
      .def_init(
          [](Self self, py::object transformation) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("dropdown") = uses::widgets.get("Singleselect")(
                "options"_a = list_of({py::str(UPPER_BOUND_INCLUSIVE), py::str(LOWER_BOUND_INCLUSIVE)}),
                "placeholder"_a = "Bin cutting style", "set_soft_value"_a = true, "width"_a = "lg");
            self.attr("children") = list_of({self.attr("dropdown")});
          },
          py::arg("transformation"))
      .def(
          "get_bin_cut_kwargs",
          [](Self self, py::object consider_lowest) {
            // Uses the same rule as request_for: only the exact lower-inclusive text gives a
            // left-closed cut. consider_lowest is passed on to cut_arguments.
            bool left = py::str(LOWER_BOUND_INCLUSIVE).equal(self.attr("dropdown").attr("value"));
            return from_utf8(steps::cut_arguments(
                left ? steps::CutStyle::lower_inclusive : steps::CutStyle::upper_inclusive, truthy(consider_lowest)));
          },
          py::arg("consider_lowest") = true)
      .finish();
}

// ------------------------------------------------------------- the dialog

void build_dialog(py::module_& m) {
  // Insertion order sets the order of the bin methods in the chooser.
  py::dict providers;
  providers[FIXED_NUMBER_OF_BINS] = m.attr("NumberOfBinsBinning");
  providers[FIXED_INTERVAL_BINS] = m.attr("FixedIntervalBinning");
  providers[CUSTOM_INTERVAL_BINS] = m.attr("CustomIntervalBinning");
  providers[QUANTILE_BINS] = m.attr("QuantileBinning");
  m.attr("BIN_PROVIDERS") = providers;

  ClassBuilder(m, "BucketStep", {uses::helper.get("Transformation")}, "Turns a numeric column into bins.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // column is popped before the base __init__, so the base class never receives it. When it
        // is None, the column chooser takes the focus; otherwise the bin-method chooser does.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        py::object dialog = self.obj;
        auto widgets = uses::widgets.module();
        self.attr("column_selector") = widgets.attr("Singleselect")(
            "options"_a = py::list(self.attr("get_df")().attr("columns")), "placeholder"_a = "Choose column",
            "value"_a = column, "focus_after_init"_a = column.is_none(), "set_soft_value"_a = true, "width"_a = "lg",
            "on_change"_a = partial(py::cpp_function([](py::object dialog, py::object selector) {
                                      dialog.attr("set_column")(selector.attr("value"));
                                    }),
                                    dialog));
        self.attr("binning_type") = widgets.attr("Singleselect")(
            "options"_a = py::list(this_module.get("BIN_PROVIDERS")), "placeholder"_a = "Choose bin type",
            "set_soft_value"_a = true, "focus_after_init"_a = !column.is_none(), "width"_a = "lg",
            "on_change"_a = self.attr("update_bin_provider"));
        self.attr("bin_outlet") = ipywidgets().attr("HBox")();
        self.attr("label_outlet") = ipywidgets().attr("VBox")();
        // The label and cut-style forms are built once and kept. The outlets only show or hide
        // them, so their state survives a change of bin method.
        self.attr("label_config") = this_module.get("LabelConfiguration")(self.obj);
        self.attr("cut_limits_outlet") = ipywidgets().attr("VBox")();
        self.attr("cut_limits_config") = this_module.get("CutLimitsConfiguration")(self.obj);
        // Set to None first; update_bin_provider then builds the provider for the chooser's
        // current value.
        self.attr("bin_provider") = py::none();
        self.attr("update_bin_provider")("focus_after_init"_a = false);
        self.attr("set_column")(self.attr("column_selector").attr("value"));
      })
      .def("get_bin_cut_kwargs",
           [](Self self, py::kwargs kwargs) {
             return self.attr("cut_limits_config").attr("get_bin_cut_kwargs")(**kwargs);
           })
      .def("get_series", [](Self self) { return self.attr("get_df")()[self.attr("column_selector").attr("value")]; })
      .def(
          "update_bin_provider",
          [](Self self, py::args, py::object focus_after_init, py::kwargs) {
            // Each change of method builds a fresh provider form, so inputs typed for the previous
            // method are dropped.
            py::object provider = this_module.get("BIN_PROVIDERS")[self.attr("binning_type").attr("value")];
            self.attr("bin_provider") = provider(self.obj, "focus_after_init"_a = focus_after_init);
            self.attr("bin_outlet").attr("children") = list_of({self.attr("bin_provider")});
            // The outlets are refreshed after the provider changes, since both depend on the
            // chosen method.
            self.attr("_update_label_outlet")();
            self.attr("_update_cut_limits_outlet")();
          },
          py::kw_only(), py::arg("focus_after_init") = true)
      .def("_update_label_outlet",
           [](Self self) {
             py::list children;
             // Custom intervals carry their own labels, so the label chooser is hidden for them.
             if (!py::str(CUSTOM_INTERVAL_BINS).equal(self.attr("binning_type").attr("value"))) {
               children = list_of({ipywidgets().attr("HTML")("value"_a = "with"), self.attr("label_config")});
             }
             self.attr("label_outlet").attr("children") = children;
           })
      .def("_update_cut_limits_outlet",
           [](Self self) {
             py::list children;
             // The cut-style dropdown is hidden for quantiles, though request_for still reads its
             // value for quantile requests.
             if (!py::str(QUANTILE_BINS).equal(self.attr("binning_type").attr("value"))) {
               children = list_of({ipywidgets().attr("HTML")("value"_a = "and make"), self.attr("cut_limits_config")});
             }
             self.attr("cut_limits_outlet").attr("children") = children;
           })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Bin column");
             self.attr("set_content")(self.attr("column_selector"), ipywidgets().attr("HTML")("value"_a = "into"),
                                      self.attr("binning_type"), self.attr("bin_outlet"), self.attr("label_outlet"),
                                      self.attr("cut_limits_outlet"), self.attr("relabel_step_group"));
           })
      .def("get_description", [](Self) { return py::str("<b>Bin column</b>"); })
      .def("get_code",
           [](Self self) {
             // The generated code assigns the provider's expression to a new column of the same
             // frame, named by the base class's new_column_name_input.
             std::string frame = utf8(uses::helper.get("DF_OLD"));
             return from_utf8(frame + "[" + code_literal(self.attr("new_column_name_input").attr("value")) +
                              "] = " + utf8(self.attr("bin_provider").attr("get_code")()));
           })
      .finish();
}

}  // namespace

PYBIND11_MODULE(bucket_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::picker_parts});
  m.doc() = "The dialog that bins a numeric column.";
  // Exports each option text under its C++ name, so Python code compares against the same strings.
  for (auto [name, text] : {std::pair{"FIXED_NUMBER_OF_BINS", FIXED_NUMBER_OF_BINS},
                            {"FIXED_INTERVAL_BINS", FIXED_INTERVAL_BINS},
                            {"CUSTOM_INTERVAL_BINS", CUSTOM_INTERVAL_BINS},
                            {"QUANTILE_BINS", QUANTILE_BINS},
                            {"DEFAULT_LABELS", DEFAULT_LABELS},
                            {"RANGE_LABELS", RANGE_LABELS},
                            {"ASCENDING_COUNT_LABELS", ASCENDING_COUNT_LABELS},
                            {"DESCENDING_COUNT_LABELS", DESCENDING_COUNT_LABELS},
                            {"LOWER_BOUND_INCLUSIVE", LOWER_BOUND_INCLUSIVE},
                            {"UPPER_BOUND_INCLUSIVE", UPPER_BOUND_INCLUSIVE}}) {
    m.attr(name) = text;
  }
  m.attr("MAX_BINS") = steps::kMaxBins;
  // Order matters: build_providers reads nothing from the styles, but build_dialog reads the
  // provider classes from m when it builds BIN_PROVIDERS, so the providers must already exist.
  build_styles(m);
  build_providers(m);
  build_dialog(m);
}
