// Changing the frequency of a datetime column: one row per period, filled
// (FILL), or the rows of each period aggregated (AGG).
#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/period_counts.hpp"
#include "quivera/reshape_code.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>

using namespace quivera;

namespace uses {
// The modules this file fetches from: Transformation and the notifications from helper,
// Singleselect and Text from widgets.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Shown by render in a collapsible notification at the top of the dialog.
const char* const kExplanation = R"(
                    <p>
                        Imagine you have a dataset with two columns - the day <b>and</b> the total revenue for the day. Unfortunately, you have no observations (rows) for some days.<br>
                    </p>
                    <br>
                    <p>
                        Now, there are <b>two different use cases</b>:
                    </p>
                    <br>
                    1) Expand the timeseries and fill with values (FILL)
                    <ul>
                        <li>
                            e.g. forward fill or interpolate missing values to make sure that you have a row for each day
                        </li>
                    </ul>
                    2) Group by and calculate aggregated values (AGG)<br>
                    <ul>
                        <li>
                            e.g. calculate the weekly mean value<br>
                        </li>
                    </ul>
                    )";

// The typed amount as a positive integer, or a user error.
long long frequency_amount(Self self) {
  // Surrounding spaces are stripped before int(): ' 7 ' gives 7, while '1.5', '0', '-3' or an
  // empty text all end in the user error below.
  py::str text = py::str(self.attr("frequency_amount").attr("value")).attr("strip")();
  try {
    // A value too large for long long fails the cast with cast_error and gets the same message.
    long long amount = builtins().attr("int")(text).cast<long long>();
    if (amount > 0) return amount;
  } catch (py::error_already_set& error) {
    // Only parse failures become the message; any other Python error propagates.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OverflowError)) throw;
  } catch (py::cast_error&) {
  }
  raise_user_error(py::str("The amount of the frequency needs to be a whole number above 0, not <b>{}</b>.")
                       .format(escaped(self.attr("frequency_amount").attr("value"))));
}

// Looks the unit up by the dropdown value, which is its alias; no choice gives null and a user
// error.
const steps::FrequencyUnit& chosen_unit(Self self) {
  const auto* unit = steps::frequency_unit(utf8(self.attr("frequency_type").attr("value")));
  if (unit == nullptr) raise_user_error(std::string("Please choose a frequency."));
  return *unit;
}

// Reads the chosen column from the frame as it is now, so each caller sees the current dropdown
// value.
py::object chosen_series(Self self) { return self.attr("get_df")()[self.attr("datetime_column").attr("value")]; }

// The ticks of a datetime column (UTC for times with a zone), not copied.
py::array_t<std::int64_t> ticks_of(py::object series) {
  return numpy().attr("ascontiguousarray")(series.attr("array").attr("asi8"));
}

// A view over the array's data. The array must outlive the span, so callers keep the ticks in a
// named local.
std::span<const std::int64_t> span_of(const py::array_t<std::int64_t>& ticks) {
  return {ticks.data(), static_cast<std::size_t>(ticks.size())};
}

// The first and the last time of the column, as times of its dtype; none
// when every time is missing. Read from the ticks: pandas' min() copies them.
std::optional<std::pair<py::object, py::object>> first_and_last(py::object series) {
  py::array_t<std::int64_t> ticks = ticks_of(series);
  auto range = period_counts::tick_range(span_of(ticks));
  if (!range) return std::nullopt;
  py::object dtype = series.attr("dtype");
  // The two ticks are turned back into times by viewing them in the column's unit; a column stored
  // in seconds gives datetime64[s].
  py::object ends = pandas().attr("DatetimeIndex")(
      numpy()
          .attr("array")(list_of({py::int_(range->first), py::int_(range->last)}), "dtype"_a = "int64")
          .attr("view")(py::str("datetime64[{}]").format(series.attr("dt").attr("unit"))));
  // Ticks of a zoned column are in UTC, so they are localized to UTC and then converted to the
  // column's zone. This makes the ends compare with the column's own values.
  if (!series.attr("dt").attr("tz").is_none())
    ends = ends.attr("tz_localize")("UTC").attr("tz_convert")(dtype.attr("tz"));
  return std::make_pair(py::object(ends[py::int_(0)]), py::object(ends[py::int_(1)]));
}

// Whether `calculation` applies to the column `series`: numbers for sum,
// mean and the like; values with an order for min and max (not unordered
// categories, nor text mixed with other objects); every column otherwise.
bool applies_to(py::handle series, steps::AppliesTo calculation) {
  auto types = pandas().attr("api").attr("types");
  py::object dtype = series.attr("dtype");
  switch (calculation) {
    case steps::AppliesTo::every_column: return true;
    case steps::AppliesTo::numbers:
      // is_numeric_dtype accepts complex numbers, so they are taken out here.
      return truthy(types.attr("is_numeric_dtype")(dtype)) && !truthy(types.attr("is_complex_dtype")(dtype));
    case steps::AppliesTo::interpolable:
      // pandas interpolates neither true/false (plain or nullable) nor categories.
      if (truthy(types.attr("is_bool_dtype")(dtype))) return false;
      return applies_to(series, steps::AppliesTo::numbers) || truthy(types.attr("is_datetime64_any_dtype")(dtype)) ||
             truthy(types.attr("is_timedelta64_dtype")(dtype));
    case steps::AppliesTo::ordered_values: {
      // A category column has an order only when it is declared ordered.
      if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return truthy(dtype.attr("ordered"));
      if (py::isinstance(dtype, pandas().attr("IntervalDtype"))) return false;
      // Every other dtype that is not object, such as numbers, dates or text of the string dtype,
      // counts as ordered.
      if (!truthy(types.attr("is_object_dtype")(dtype))) return true;
      // Object columns pass only when, with missing values skipped, all values are text or none
      // are left; ['a', 1] infers as mixed and is refused.
      py::str kind = types.attr("infer_dtype")(series, "skipna"_a = true);
      return kind.equal(py::str("string")) || kind.equal(py::str("empty"));
    }
  }
  // Reached only for a value outside the enum's cases.
  return true;
}

// Complex numbers have no order: no min or max of them.
bool takes_complex(const steps::Calculation& calculation) {
  std::string call = calculation.call;
  return call != "min()" && call != "max()";
}

// pandas takes the first and last complex number only as Python objects.
bool holds_complex_as_objects(const std::string& call) { return call == "first()" || call == "last()"; }

// Both lists hold labels in the frame's column order; the datetime column is in neither.
struct ChosenColumns {
  py::list taken, left_out;
};

// The columns besides the datetime column that the calculation takes and
// those it leaves out.
ChosenColumns chosen_columns(Self self) {
  ChosenColumns chosen;
  // With no calculation chosen every column is taken, so left_out stays empty until a calculation
  // is chosen.
  const auto* calculation = steps::calculation(utf8(self.attr("calculation_dropdown").attr("value")));
  py::object df = self.attr("get_df")();
  py::object time_column = self.attr("datetime_column").attr("value");
  for (auto column : df.attr("columns")) {
    if (column.equal(time_column)) continue;
    // A column is taken when its dtype suits the calculation and it is not complex under min or
    // max. Example: max over an int column and a complex column takes the first and leaves out the
    // second.
    bool takes = calculation == nullptr || (applies_to(df[column], calculation->applies_to) &&
                                            (takes_complex(*calculation) || !is_complex_series(df[column])));
    (takes ? chosen.taken : chosen.left_out).append(column);
  }
  return chosen;
}

// Why the frequency is refused for making too many periods (HTML), or none.
// The span of the times and the unit's length are enough to tell: nothing
// is built, so a fine unit picked by mistake costs nothing.
// About how many periods the frequency makes over the span of the times,
// with that span; none for fewer than two distinct times.
std::optional<std::pair<double, py::object>> periods_over_span(Self self, long long amount,
                                                               const steps::FrequencyUnit& unit) {
  // None when every time is missing, or when first equals last, since one distinct time spans
  // nothing.
  auto ends = first_and_last(chosen_series(self));
  if (!ends || ends->first.equal(ends->second)) return std::nullopt;
  // span is a pandas Timedelta; its total seconds feed period_count together with the amount and
  // unit.
  py::object span = ends->second - ends->first;
  return std::make_pair(steps::period_count(span.attr("total_seconds")().cast<double>(), amount, unit), span);
}

std::optional<py::str> too_many_periods(Self self, long long amount, const steps::FrequencyUnit& unit) {
  auto over_span = periods_over_span(self, amount, unit);
  // Refused only when strictly more than kMaxPeriods; exactly the limit passes.
  if (!over_span || over_span->first <= steps::kMaxPeriods) return std::nullopt;
  auto [periods, span] = *over_span;
  // The count is rounded to a whole number, and both numbers get thousands separators, as in
  // 1,234,567.
  return py::str(
             "The frequency <b>{} {}</b> would create about {:,} periods over the span of <b>{}</b>, more than "
             "{:,}. Please choose a lower frequency.")
      .format(amount, self.attr("frequency_type").attr("label"), static_cast<long long>(std::llround(periods)),
              escaped(span), static_cast<long long>(steps::kMaxPeriods));
}

// Periods up to which their starts are made and met in one pass over the
// ticks, without sorting them.
constexpr double kStartsMade = 1'000'000;

// For "keep values": how many times the result has, and how many of them
// had no row; unknown (-1) where pandas cannot say (repeated times). Up to a
// million periods, pandas makes their starts from the first and the last
// time, and one pass finds the starts a time meets; more periods of a fixed
// length are counted from the sorted times.
steps::KeptRows kept_rows(Self self, long long amount, const steps::FrequencyUnit& unit) {
  try {
    auto over_span = periods_over_span(self, amount, unit);
    // is_valid_transformation refuses such a frequency too, so no count is tried; an empty
    // KeptRows means unknown.
    if (over_span && over_span->first > steps::kMaxPeriods) return {};
    py::object series = chosen_series(self);
    bool naive = series.attr("dt").attr("tz").is_none();
    auto np = numpy();
    // The period length in ticks of the column's unit; only a positive step allows counting on a
    // grid.
    auto step = steps::fixed_step_ticks(unit, amount, utf8(series.attr("dt").attr("unit")));
    // Without a known span (fewer than two distinct times), the starts are few enough to make.
    bool few_periods = !over_span || over_span->first <= kStartsMade;
    // The grid count runs only beyond a million periods, only with a fixed step, and not for a
    // zoned column with the day alias.
    if (!few_periods && step > 0 && (naive || std::string(unit.alias) != "D")) {
      py::object times = series.attr("dropna")();
      // With every time missing there is nothing to count.
      if (py::len(times) == 0) return {};
      py::array_t<std::int64_t> sorted = np.attr("sort")(times.attr("array").attr("asi8"));
      // The grid starts at the earliest midnight among the times, expressed in the column's ticks.
      auto day_start =
          np.attr("min")(times.attr("dt").attr("normalize")().attr("array").attr("asi8")).cast<std::int64_t>();
      return steps::kept_on_grid(std::span<const std::int64_t>(sorted.data(), static_cast<std::size_t>(sorted.size())),
                                 day_start, step);
    }
    // Over a million periods, outside the grid path, the count stays unknown.
    if (!few_periods) return {};
    auto ends = first_and_last(series);
    if (!ends) return {};
    // A two-row series at the first and last time, resampled with asfreq, gives the index of every
    // period start; amount 2 with alias D gives the rule 2D. as_unit puts the starts in the
    // column's unit so their ticks compare with the column's.
    py::object starts =
        pandas()
            .attr("Series")(0, "index"_a = pandas().attr("DatetimeIndex")(list_of({ends->first, ends->second})))
            .attr("resample")(std::to_string(amount) + unit.alias)
            .attr("asfreq")()
            .attr("index")
            .attr("as_unit")(series.attr("dt").attr("unit"));
    py::array_t<std::int64_t> start_ticks = ticks_of(starts.attr("to_series")());
    py::array_t<std::int64_t> ticks = ticks_of(series);
    // Counts the starts that some time meets, and notes whether any time repeats.
    auto met = period_counts::starts_hit(span_of(ticks), span_of(start_ticks));
    if (met.repeats) return {};  // pandas cannot place two rows at one time
    // Example: 10 starts of which 7 are met give 10 rows, 3 of them empty.
    auto rows = static_cast<long long>(start_ticks.size());
    return {rows, rows - met.hit};
  } catch (py::error_already_set& error) {
    // Any pandas or numpy failure leaves the count unknown; errors outside Exception, such as
    // KeyboardInterrupt, propagate.
    if (!error.matches(PyExc_Exception)) throw;
  }
  return {};
}

// A FILL calculation gives each time its own row, and pandas cannot place
// two rows at one time: repeated times are refused, naming the first of them
// in the column's order.
void refuse_repeated_times(Self self, py::object times, const steps::Calculation& calculation) {
  // keep=False marks every copy of a repeated time, not only the later ones.
  py::object repeated = times.attr("duplicated")("keep"_a = false);
  if (!truthy(repeated.attr("any")())) return;
  // Counts only the repeated times, in order of first appearance.
  py::object counts = times[repeated].attr("value_counts")("sort"_a = false);
  py::object column = self.attr("datetime_column").attr("value");
  // Example: times t1, t1, t2, t2, t2 give counts t1: 2 and t2: 3. The message names t1 with 2
  // times and adds that one more time is repeated.
  auto others = static_cast<long long>(py::len(counts)) - 1;
  raise_user_error(
      py::str("The column <b>{}</b> holds the time <b>{}</b> {} times{}. <b>{}</b> gives every time its own row, "
              "so it needs each time once.<br>Please choose an AGG calculation (such as <b>Last value (AGG)</b>, "
              "one row per period), or remove the repeated times first (with <b>Drop/Remove duplicates</b> of "
              "<b>{}</b>).")
          .format(escaped(column), escaped(counts.attr("index")[py::int_(0)]), counts.attr("iloc")[py::int_(0)],
                  others == 0   ? py::str("")
                  : others == 1 ? py::str(" (and one more time is repeated)")
                                : py::str(" (and {:,} more times are repeated)").format(others),
                  calculation.label, escaped(column)));
}

// Empty text while no calculation is chosen.
py::str calculation_label(Self self) {
  const auto* calculation = steps::calculation(utf8(self.attr("calculation_dropdown").attr("value")));
  return py::str(calculation == nullptr ? "" : calculation->label);
}

// Example: labels a and b give <b>a</b>, <b>b</b>, with each label escaped first.
py::str names_html(py::handle columns) {
  py::list names;
  for (auto column : columns) names.append(py::str("<b>{}</b>").format(escaped(column)));
  return py::str(", ").attr("join")(names);
}

const char* taken_values(const steps::Calculation& calculation) {
  // Min and max are checked first, since they refuse complex columns whatever their applies_to
  // says.
  if (!takes_complex(calculation)) return "values that have an order (not complex numbers)";
  switch (calculation.applies_to) {
    case steps::AppliesTo::numbers: return "numbers";
    case steps::AppliesTo::ordered_values: return "values that have an order";
    case steps::AppliesTo::interpolable: return "numbers, dates and durations";
    case steps::AppliesTo::every_column: break;
  }
  return "every column";
}

// Why Execute would refuse the frequency, what the chosen calculation leaves
// out, or how many rows "keep values" keeps: shown under the calculation as
// soon as the form changes.
py::str calculation_note(Self self) {
  // The notes come in this order: a too-many-periods refusal, then left-out columns, then the kept
  // rows of asfreq(). Only the first that applies is shown.
  try {
    try {
      // frequency_amount and chosen_unit raise while the amount or unit is missing or invalid, and
      // the inner catch lets the left-out note still show.
      if (auto refusal = too_many_periods(self, frequency_amount(self), chosen_unit(self))) return *refusal;
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;  // no amount yet: the other notes still apply
    }
    auto chosen = chosen_columns(self);
    if (py::len(chosen.left_out) > 0) {
      // left_out is non-empty only when a calculation is chosen, so the lookup passed to
      // taken_values is not null.
      return py::str("{} leaves out {}: {} only takes {}.")
          .format(calculation_label(self), names_html(chosen.left_out), calculation_label(self),
                  taken_values(*steps::calculation(utf8(self.attr("calculation_dropdown").attr("value")))));
    }
    // Only asfreq(), which keeps values, reports row counts; every other calculation shows no
    // note.
    if (!py::str("asfreq()").equal(self.attr("calculation_dropdown").attr("value"))) return py::str("");
    // A missing amount raises here again, and the outer catch turns it into an empty note.
    auto kept = kept_rows(self, frequency_amount(self), chosen_unit(self));
    // Unknown counts (repeated times, too many periods or failures) show nothing.
    if (kept.rows < 0) return py::str("");
    return py::str(
               "Keeps only the rows whose time is exactly one of the new times: the result has <b>{:,}</b> rows "
               "(the frame has {:,}), <b>{:,}</b> of them empty (no row at that time).")
        .format(kept.rows, py::len(self.attr("get_df")()), kept.empty);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::str("");  // an unfinished form (no amount yet) has nothing to say
  }
}

// Gathers the widget values into a ResampleRequest, and steps::resample_step writes both the
// description and the code. A missing amount or unit raises the user errors of frequency_amount
// and chosen_unit.
steps::StepText step_text(Self self) {
  auto helper = uses::helper.module();
  py::object series = chosen_series(self);
  steps::ResampleRequest request;
  // The frame names come from the helper module's DF_OLD and DF_NEW.
  request.frame = utf8(helper.attr("DF_OLD"));
  request.result_frame = utf8(helper.attr("DF_NEW"));
  request.column = code_literal(self.attr("datetime_column").attr("value"));
  request.amount = frequency_amount(self);
  request.alias = chosen_unit(self).alias;
  request.call = utf8(self.attr("calculation_dropdown").attr("value"));
  // Records whether the column has missing times, and whether the remaining times already rise;
  // both are passed on to steps::resample_step.
  request.has_missing = truthy(series.attr("isna")().attr("any")());
  request.sorted = truthy(series.attr("dropna")().attr("is_monotonic_increasing"));
  auto chosen = chosen_columns(self);
  // Only for first() and last(): each taken complex column is listed with its dtype text.
  if (holds_complex_as_objects(request.call)) {
    for (auto column : chosen.taken) {
      py::object taken = self.attr("get_df")()[column];
      if (!is_complex_series(taken)) continue;
      request.complex_columns.emplace_back(code_literal(column), code_literal(py::str(taken.attr("dtype"))));
    }
  }
  // Columns are listed only when some are left out; with every column taken, request.columns stays
  // empty.
  if (py::len(chosen.left_out) > 0) {
    for (auto column : chosen.taken) request.columns.push_back(code_literal(column));
    // The left-out labels are escaped and quoted for the description's HTML.
    for (auto column : chosen.left_out) request.left_out_html.push_back("'" + utf8(escaped(column)) + "'");
  }
  // For asfreq(), the rows before and after and the empty rows are added only when kept_rows knows
  // them.
  if (request.call == "asfreq()") {
    auto kept = kept_rows(self, request.amount, chosen_unit(self));
    if (kept.rows >= 0) {
      request.rows_before = py::len(self.attr("get_df")());
      request.rows_after = kept.rows;
      request.empty_rows = kept.empty;
    }
  }
  return steps::resample_step(request);
}

// (label, call) pairs. The call text is what calculation_dropdown holds, as the calculation
// lookups and the asfreq() comparison show.
py::list calculation_options() {
  py::list options;
  for (const auto& calculation : steps::calculations())
    options.append(py::make_tuple(calculation.label, calculation.call));
  return options;
}

// (label, alias) pairs: chosen_unit looks up the alias, and messages show frequency_type's label.
py::list frequency_options() {
  py::list options;
  for (const auto& unit : steps::frequency_units()) options.append(py::make_tuple(unit.label, unit.alias));
  return options;
}

}  // namespace

PYBIND11_MODULE(resample_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that changes the frequency of a datetime column.";
  // Exported for callers and tests.
  m.attr("CALCULATION_OPTIONS") = calculation_options();
  m.attr("FREQUENCY_OPTIONS") = frequency_options();
  m.attr("MAX_PERIODS") = steps::kMaxPeriods;

  ClassBuilder(m, "ResampleStep", {uses::helper.get("Transformation")},
               "Expands a time series to one row per period and fills it, or aggregates the rows of each period.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // The preset column is popped before the base initializer runs, and it preselects the
        // datetime column.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        py::object df = self.attr("get_df")();
        py::list datetime_columns;
        for (auto name : df.attr("columns")) {
          // Zoned and plain datetime columns both qualify.
          if (truthy(pandas().attr("api").attr("types").attr("is_datetime64_any_dtype")(df[name].attr("dtype")))) {
            datetime_columns.append(name);
          }
        }
        // With no datetime column no widgets are made; render checks this flag and shows an error
        // instead of the form.
        self.attr("_no_datetime_columns") = py::len(datetime_columns) == 0;
        if (py::len(datetime_columns) == 0) return;
        auto widgets = uses::widgets.module();
        // Focus goes to the column dropdown when no column was preset, and to the amount
        // otherwise.
        bool column_given = !column.is_none();
        self.attr("datetime_column") = widgets.attr("Singleselect")(
            "placeholder"_a = "Datetime column", "options"_a = datetime_columns, "value"_a = column,
            "set_soft_value"_a = true, "focus_after_init"_a = !column_given, "width"_a = "md");
        self.attr("frequency_amount") =
            widgets.attr("Text")("placeholder"_a = "Amount of frequency", "value"_a = "1",
                                 "focus_after_init"_a = column_given, "execute"_a = self.obj, "width"_a = "xxs");
        self.attr("frequency_type") =
            widgets.attr("Singleselect")("placeholder"_a = "Choose frequency", "options"_a = frequency_options(),
                                         "set_soft_value"_a = true, "width"_a = "md");
        self.attr("calculation_dropdown") =
            widgets.attr("Singleselect")("placeholder"_a = "Choose calculation", "options"_a = calculation_options(),
                                         "set_soft_value"_a = true, "width"_a = "xxl");
        self.attr("calculation_note") = ipywidgets().attr("HTML")();
        // Each input's change recomputes the note, and the call below fills the note once at
        // construction.
        for (const char* input : {"datetime_column", "frequency_amount", "frequency_type", "calculation_dropdown"})
          self.attr(input).attr("on_change")(self.attr("_update_calculation_note"));
        self.attr("_update_calculation_note")();
      })
      .def("render",
           [](Self self, py::kwargs) {
             auto helper = uses::helper.module();
             self.attr("set_title")("Change datetime frequency");
             if (truthy(self.attr("_no_datetime_columns"))) {
               self.attr("outlet").attr("set_content")(helper.attr("notification")(
                   "This component needs a 'datetime' column but there is no column with type 'datetime' in your "
                   "dataframe.<br>Please change the datatype of your target column to 'datetime'",
                   "type"_a = "error"));
               return;
             }
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_content")(
                 helper.attr("collapsible_notification")("Explanation", kExplanation), helper.attr("VSpace")("md"),
                 html("Change frequency of"), self.attr("datetime_column"), html("to new frequency"),
                 ipywidgets().attr("HBox")(list_of({self.attr("frequency_amount"), self.attr("frequency_type")})),
                 html("and calculate"), self.attr("calculation_dropdown"), self.attr("calculation_note"),
                 self.attr("rename_df_group"));
           })
      .def("_update_calculation_note",
           [](Self self, py::args) { self.attr("calculation_note").attr("value") = calculation_note(self); })
      .def("is_valid_transformation",
           [](Self self) {
             auto chosen = chosen_columns(self);
             // Refused when nothing besides the datetime column is taken but something is left
             // out. A frame of only the datetime column passes, because both lists are empty.
             if (py::len(chosen.taken) == 0 && py::len(chosen.left_out) > 0) {
               const auto* calculation = steps::calculation(utf8(self.attr("calculation_dropdown").attr("value")));
               // The suggestions depend on whether the chosen calculation fills. calculation is
               // not null here, since left_out is non-empty only when one is chosen.
               const char* others =
                   calculation->fills ? "<b>Forward fill (FILL)</b> or <b>Keep values and fill with missings (FILL)</b>"
                                      : "<b>First value (AGG)</b> or <b>Count non-missing values (AGG)</b>";
               raise_user_error(
                   py::str("<b>{}</b> does not apply to any column besides <b>{}</b>: it leaves out {}. Please "
                           "choose a calculation that takes every column, such as {}, or convert the columns first.")
                       .format(calculation_label(self), escaped(self.attr("datetime_column").attr("value")),
                               names_html(chosen.left_out), others));
             }
             long long amount = frequency_amount(self);
             const auto& unit = chosen_unit(self);
             py::object series = chosen_series(self);
             std::string stored = utf8(series.attr("dt").attr("unit"));
             // A frequency shorter than one tick of the column's storage unit is refused. Example:
             // amount 1 of a unit lasting 0.001 seconds, against a tick of 1 second, gives 0.001 <
             // 1.
             if (static_cast<double>(amount) * unit.seconds < steps::tick_seconds(stored)) {
               raise_user_error(
                   py::str("The column <b>{}</b> stores its times in steps of 1 {}; a frequency of <b>{} {}</b> "
                           "is finer than that. Please choose a lower frequency.")
                       .format(escaped(self.attr("datetime_column").attr("value")), from_utf8(stored), amount,
                               self.attr("frequency_type").attr("label")));
             }
             py::object times = series.attr("dropna")();
             // Fewer than two non-missing times leave neither repeated times nor a span to check.
             if (py::len(times) < 2) return true;
             const auto* calculation = steps::calculation(utf8(self.attr("calculation_dropdown").attr("value")));
             // Only FILL calculations need each time to appear once.
             if (calculation != nullptr && calculation->fills) refuse_repeated_times(self, times, *calculation);
             if (auto refusal = too_many_periods(self, amount, unit)) raise_user_error(*refusal);
             return true;
           })
      .def(
          "get_exception_message",
          [](Self self, py::object exception) -> py::object {
            py::str text = py::str(exception);
            // Recognizes pandas' duplicate-label reindex errors by their text; any other exception
            // gets None.
            bool duplicates = truthy(text.attr("__contains__")("cannot reindex on an axis with duplicate labels")) ||
                              truthy(text.attr("__contains__")("cannot reindex from a duplicate axis"));
            if (!duplicates) return py::none();
            py::str message =
                py::str(
                    "You tried to apply a FILL calculation but this is not possible because the column <b>{}</b> "
                    "contains duplicate values when grouped by the frequency <b>{}</b>.<br><br>\n"
                    "                Please try one of the following solutions:<br>\n"
                    "                1) choose an AGG calculation<br>\n"
                    "                2) choose a higher frequency<br>\n"
                    "                3) clean the datetime column from the duplicate values<br>")
                    .format(escaped(self.attr("datetime_column").attr("value")),
                            self.attr("frequency_type").attr("label"));
            return uses::helper.get("notification")(message, "type"_a = "error");
          },
          py::arg("exception"))
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def(
          "test_set",
          [](Self self, py::object column, py::object amount, py::object unit, py::object calculation) {
            // Only the arguments given are set, column first and calculation last; each assignment
            // may refresh the note through on_change.
            if (!column.is_none()) self.attr("datetime_column").attr("value") = column;
            if (!amount.is_none()) self.attr("frequency_amount").attr("value") = amount;
            if (!unit.is_none()) self.attr("frequency_type").attr("value") = unit;
            if (!calculation.is_none()) self.attr("calculation_dropdown").attr("value") = calculation;
          },
          py::arg("column") = py::none(), py::arg("amount") = py::none(), py::arg("unit") = py::none(),
          py::arg("calculation") = py::none())
      .finish();
}
