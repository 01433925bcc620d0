// Time-series charts of a datetime column: the rows per period as bars
// (UnivariateTimeChart) and chosen aggregations of a target column per
// period as lines (BivariateTimeChart). The period is an amount and a unit;
// an estimate of the bars holds back any calculation that would draw 5000 of
// them or more until the user asks for it.
//
// Every calculation takes the next render number and runs on a timer
// thread; only the latest one shows its result, or its error.
#include "quivera/figures.hpp"
#include "quivera/glue.hpp"
#include "quivera/period_counts.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace quivera;

namespace uses {
constexpr QuiveraModule base{"quivera.lookwise.base"}, helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

const char* const kModule = "quivera.lookwise.time_chart";
constexpr int kThresholdForThinBars = 500;
constexpr int kThresholdForTooManyBars = 5000;
constexpr int kSpacers = 10;
constexpr long long kSecondsPerYear = 31557600;
constexpr long long kSecondsPerMonth = 2629800;  // a twelfth of 365.25 days
constexpr long long kSecondsPerDay = 86400;
constexpr long long kSecondsPerHour = 3600;

const char* const kTooManyBarsMessage =
    "\n                The frequency is very high. Therefore, the calculation will take some time and the "
    "resulting graph might freeze your browser window.<br>\n                You can either adjust the "
    "frequency, filter the data or calculate the result anyway.\n                ";
const char* const kCalculateAnyway = "Calculate result anyway - let's see what my browser can handle";
const char* const kThinBarsMessage =
    "The bars are hardly visible because the frequency is too high. Please zoom in the chart or lower the "
    "frequency.";

py::object module_attr(const char* name) { return import(kModule).attr(name); }

struct Unit {
  const char* label;
  const char* alias;  // pandas 3 offset alias
  double seconds;     // length of one unit; months and years are averages
};

// Aliases as pandas 3 spells them (h, s, ME, SME, QE, YS, YE, ns).
const Unit kUnits[] = {
    {"Day(s)", "D", kSecondsPerDay},
    {"Business day(s) (weekday)", "B", kSecondsPerDay},
    {"Hour(s)", "h", kSecondsPerHour},
    {"Minute(s)", "min", 60},
    {"Second(s)", "s", 1},
    {"Week(s)", "W", 604800},
    {"Month(s) (start)", "MS", kSecondsPerMonth},
    {"Month(s) (end date)", "ME", kSecondsPerMonth},
    {"Semi month(s) (start)", "SMS", kSecondsPerMonth / 2},
    {"Semi month(s) (end date)", "SME", kSecondsPerMonth / 2},
    {"Quarter(s) (start)", "QS", kSecondsPerMonth * 3},
    {"Quarter(s) (end date)", "QE", kSecondsPerMonth * 3},
    {"Year(s) (start)", "YS", kSecondsPerYear},
    {"Year(s) (end date)", "YE", kSecondsPerYear},
    {"Millisecond(s)", "ms", 1e-3},
    {"Microsecond(s)", "us", 1e-6},
    {"Nanosecond(s)", "ns", 1e-9},
};

py::list pairs(std::initializer_list<std::pair<const char*, const char*>> entries) {
  py::list result;
  for (const auto& [label, value] : entries) result.append(py::make_tuple(label, value));
  return result;
}

py::list frequency_options() {
  py::list result;
  for (const auto& unit : kUnits) result.append(py::make_tuple(unit.label, unit.alias));
  return result;
}

py::list frequency_seconds() {
  py::list result;
  for (const auto& unit : kUnits) {
    py::object seconds = unit.seconds >= 1 ? py::object(py::int_(static_cast<long long>(unit.seconds)))
                                           : py::object(py::float_(unit.seconds));
    result.append(py::make_tuple(unit.label, seconds));
  }
  return result;
}

using Ticks = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The earliest and the latest timestamp of a datetime column or array,
// missing values skipped (NaT when it has none), as its min() and max() give
// them: found in one pass over the ticks, which each of pandas' reductions
// would first check for NaT.
std::pair<py::object, py::object> extremes(py::object column) {
  py::object stamps = py::hasattr(column, "asi8") ? column : column.attr("array");
  if (!py::hasattr(stamps, "asi8")) return {column.attr("min")(), column.attr("max")()};
  Ticks ticks = Ticks::ensure(stamps.attr("asi8"));
  if (!ticks) throw py::error_already_set();
  const std::int64_t* values = ticks.data();
  py::ssize_t first = -1, last = -1;
  {
    py::gil_scoped_release unlocked;
    for (py::ssize_t i = 0; i < ticks.size(); ++i) {
      if (values[i] == period_counts::kNotATime) continue;
      if (first < 0 || values[i] < values[first]) first = i;
      if (last < 0 || values[i] > values[last]) last = i;
    }
  }
  if (first < 0) return {pandas().attr("NaT"), pandas().attr("NaT")};
  return {stamps[py::int_(first)], stamps[py::int_(last)]};
}

// Latest minus earliest timestamp, missing values skipped; NaT when the
// column has no timestamp (then both measures below are NaN).
py::object span_of(py::object series) {
  auto [earliest, latest] = extremes(series);
  return latest - earliest;
}
double span_in_seconds(py::object series) { return py::float_(span_of(series).attr("total_seconds")()); }
double span_in_nanoseconds(py::object series) {
  try {
    return py::float_(span_of(series) / numpy().attr("timedelta64")(1, "ns"));
  } catch (py::error_already_set& error) {
    // Spans of more than 292 years have no count of nanoseconds: in seconds,
    // where their estimate is far above any threshold anyway.
    if (!error.matches(pandas().attr("errors").attr("OutOfBoundsTimedelta"))) throw;
    return span_in_seconds(series) * 1e9;
  }
}

py::str default_frequency(py::object series, int min_n_data_points) {
  const double span = span_in_seconds(series);
  const double n = min_n_data_points;
  if (span / kSecondsPerYear > n) return py::str("YS");
  if (span / kSecondsPerMonth > n) return py::str("MS");
  if (span / kSecondsPerDay > n) return py::str("D");
  if (span / kSecondsPerHour > n) return py::str("h");
  return py::str("min");
}

py::int_ get_result_rows(py::object series, long long frequency_amount, py::object frequency_label) {
  py::object seconds = py::none();
  for (auto entry : module_attr("FREQUENCY_SECONDS")) {
    if (py::object(entry[py::int_(0)]).equal(frequency_label)) {
      seconds = entry[py::int_(1)];
      break;
    }
  }
  if (seconds.is_none()) {
    raise(PyExc_ValueError, py::str("Unknown frequency: {!r}").format(frequency_label));
  }
  // In nanoseconds, where every unit has a whole length: a millisecond span
  // holds exactly 1000 periods of a microsecond.
  const double unit_ns = std::round(py::float_(seconds).cast<double>() * 1e9);
  const double divisor = static_cast<double>(frequency_amount) * unit_ns;
  if (divisor == 0) raise(PyExc_ValueError, "The amount of a frequency must not be 0.");
  const double rows = span_in_nanoseconds(series) / divisor;
  if (!std::isfinite(rows)) raise(PyExc_ValueError, "The column has no timestamps to count periods over.");
  return py::int_(static_cast<long long>(std::trunc(rows)));
}

// The amount box as a whole number of at least 1: anything else is put back
// to "1" in the box.
long long amount_of(Self self) {
  py::object box = self.attr("frequency_amount");
  std::string text = py::str(box.attr("value"));
  long long amount = 0;
  try {
    std::size_t used = 0;
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    if (!trimmed.empty() &&
        (std::isdigit(static_cast<unsigned char>(trimmed[0])) || trimmed[0] == '+' || trimmed[0] == '-')) {
      amount = std::stoll(trimmed, &used);
      if (used != trimmed.size()) amount = 0;
    }
  } catch (const std::exception&) {
    amount = 0;
  }
  if (amount < 1) {
    box.attr("value") = "1";
    amount = 1;
  }
  return amount;
}

py::list spacer_list() {
  py::list spacers;
  for (int i = 0; i < kSpacers; ++i) spacers.append(ipywidgets().attr("HTML")("value"_a = "<br>"));
  return spacers;
}

py::list then_spacers(Self self, std::initializer_list<py::object> first) {
  py::list children = list_of(first);
  for (auto spacer : self.attr("spacer_list")) children.append(spacer);
  return children;
}

py::object notification(py::object message, const char* type) {
  return uses::helper.get("notification")(message, "type"_a = type);
}

// Takes the next render number: one step under the GIL, so two starts on
// different threads never share a number.
py::object next_render_id(Self self) {
  py::object state = self.attr("state");
  state["render_id"] = py::object(state["render_id"]) + py::int_(1);
  return state["render_id"];
}

bool is_latest(Self self, py::handle render_id) {
  return py::object(self.attr("state")["render_id"]).equal(py::reinterpret_borrow<py::object>(render_id));
}

// A failed calculation replaces the spinner with the error, unless a newer
// calculation has started meanwhile.
void show_failure(Self self, py::handle render_id, const py::error_already_set& error) {
  if (!is_latest(self, render_id)) return;
  py::object trace = uses::base.get("TracebackOutput")();
  trace.attr("append_stderr")(from_utf8(format_exception(error)));
  py::object heading = ipywidgets().attr("HTML")("value"_a = uses::base.get("EMBEDDABLE_ERROR_MESSAGE"));
  self.attr("notification_outlet").attr("children") = py::list();
  self.attr("figure_outlet").attr("children") =
      list_of({ipywidgets().attr("VBox")("children"_a = list_of({heading, trace}))});
}

void start_calculation(Self self, py::object datetime_column, bool needs_aggregation) {
  py::object render_id = next_render_id(self);
  try {
    self.attr("notification_outlet").attr("children") = py::list();
    if (needs_aggregation && py::len(self.attr("aggregations").attr("value")) == 0) {
      py::object message = py::str("Please choose at least 1 aggregation e.g. 'mean' for <b>") +
                           escaped(self.attr("target_column")) + py::str("</b>");
      self.attr("figure_outlet").attr("children") = then_spacers(self, {notification(message, "info")});
      return;
    }
    self.attr("figure_outlet").attr("children") = then_spacers(self, {uses::base.get("get_loading_widget")()});
    self.attr("state")["aborted_calculation"] = false;
    const long long amount = amount_of(self);
    py::int_ rows =
        module_attr("get_result_rows")("series"_a = self.attr("df")[datetime_column], "frequency_amount"_a = amount,
                                       "frequency_label"_a = self.attr("frequency_type").attr("label"));
    if (rows.cast<long long>() < kThresholdForTooManyBars) {
      self.attr("_finish_calculation")(render_id);
      return;
    }
    self.attr("state")["aborted_calculation"] = true;
    self.attr("_update_outlets")(render_id);
  } catch (py::error_already_set& error) {
    show_failure(self, render_id, error);
  }
}

void calculate_anyway(py::object chart, py::object render_id, py::object /*button*/) {
  Self self{chart, py::none()};
  chart.attr("state")["aborted_calculation"] = false;
  try {
    chart.attr("_finish_calculation")(render_id);
  } catch (py::error_already_set& error) {
    show_failure(self, render_id, error);
  }
}

void update_outlets(Self self, py::object render_id) {
  py::object state = self.attr("state");
  if (truthy(state["aborted_calculation"])) {
    self.attr("notification_outlet").attr("children") = py::list();
    py::object warning = notification(py::str(kTooManyBarsMessage), "warning");
    py::object handler =
        partial(py::cpp_function(calculate_anyway, py::arg("chart"), py::arg("render_id"), py::arg("button")), self.obj,
                render_id);
    py::object button = uses::widgets.get("Button")("description"_a = kCalculateAnyway, "on_click"_a = handler);
    self.attr("figure_outlet").attr("children") = then_spacers(self, {warning, button});
    return;
  }
  self.attr("notification_outlet").attr("children") = py::list(state["notification_output"]);
  self.attr("figure_outlet").attr("children") = py::list(state["figure_output"]);
}

void on_control_change(Self self, py::object /*widget*/) {
  uses::base.get("execute_asynchronously")(self.attr("_start_calculation"));
}

py::object next_to_pick_list(py::object html) {
  py::object widget = ipywidgets().attr("HTML")("value"_a = html);
  widget.attr("add_class")("quivera-element-next-to-pick-list");
  return widget;
}

py::object frequency_controls(Self self, py::object default_unit) {
  py::object on_change = self.attr("_on_control_change");
  self.attr("frequency_amount") = uses::widgets.get("Text")("value"_a = "1", "placeholder"_a = "Amount of frequency",
                                                            "width"_a = "xxs", "on_submit"_a = on_change);
  self.attr("frequency_type") = uses::widgets.get("Singleselect")(
      "placeholder"_a = "Choose frequency", "options"_a = module_attr("FREQUENCY_OPTIONS"), "value"_a = default_unit,
      "set_soft_value"_a = true, "width"_a = "md", "on_change"_a = on_change);
  return self.attr("frequency_type");
}

py::object overflow_visible_row(std::initializer_list<py::object> children) {
  py::object row = ipywidgets().attr("HBox")("children"_a = list_of(children));
  row.attr("add_class")("quivera-overflow-visible");
  return row;
}

py::str rule_of(Self self) {
  return py::str(std::to_string(amount_of(self))) + py::str(self.attr("frequency_type").attr("value"));
}

// How fine a unit of time is: seconds 0, then ms, us and ns.
int fineness(const std::string& unit) {
  if (unit == "ms") return 1;
  if (unit == "us") return 2;
  if (unit == "ns") return 3;
  return 0;
}

// pandas counts periods in the stamps' own resolution, so stamps coarser
// than the chosen unit (pandas 3 reads dates in microseconds) are converted
// to it first. Stamps that the finer resolution cannot hold give nullopt.
std::optional<py::object> in_resolution_of_unit(py::object stamps, Self self) {
  std::string unit = py::str(self.attr("frequency_type").attr("value"));
  if (!py::hasattr(stamps, "unit") || fineness(unit) <= fineness(py::str(stamps.attr("unit")))) return stamps;
  try {
    return stamps.attr("as_unit")(unit);
  } catch (py::error_already_set& error) {
    if (!error.matches(pandas().attr("errors").attr("OutOfBoundsDatetime"))) throw;
    return std::nullopt;
  }
}

// The rows per period as pandas' resample(rule).size() gives them, over the
// stamps of a DatetimeArray (NaT left out), named like the column.
py::object resampled_sizes(py::object stamps, py::object name, py::str rule) {
  py::object pd = pandas();
  py::object present = pd.attr("DatetimeIndex")(stamps[pd.attr("notna")(stamps)], "name"_a = name);
  py::object np = numpy();
  return pd.attr("Series")(np.attr("zeros")(py::len(present), "dtype"_a = "int8"), "index"_a = present)
      .attr("resample")(rule)
      .attr("size")();
}

std::span<const std::int64_t> span_of(const Ticks& ticks) {
  return {ticks.data(), static_cast<std::size_t>(ticks.size())};
}

// Ticks of one day in a resolution of seconds, ms, us or ns.
std::int64_t ticks_per_day(const std::string& unit) {
  std::int64_t per_second = 1;
  for (const char* finer : {"ms", "us", "ns"}) {
    per_second *= 1000;
    if (unit == finer) return kSecondsPerDay * per_second;
  }
  return kSecondsPerDay;
}

// Where each period begins, as ticks of the stamps' unit, or nullopt when
// the rule's periods are not known here. Left-closed, left-labelled periods
// begin at their labels. Periods labelled by their end (week, month,
// quarter and year ends) hold every stamp of their last day, so one begins
// a day after the previous label; the first one holds the first stamp.
// Those get the day in wall time, so zoned columns go through pandas.
std::optional<std::vector<std::int64_t>> period_starts(py::object resampler, py::object periods, py::object stamps,
                                                       std::int64_t first_tick) {
  const std::string closed = py::str(resampler.attr("closed"));
  const std::string label = py::str(resampler.attr("label"));
  Ticks labels = Ticks::ensure(periods.attr("asi8"));
  if (!labels) throw py::error_already_set();
  auto ticks = span_of(labels);
  if (closed == "left" && label == "left") return std::vector<std::int64_t>(ticks.begin(), ticks.end());
  const std::string offset = py::str(resampler.attr("freq").attr("rule_code"));
  const std::string base = offset.substr(0, offset.find('-'));
  const bool ends_with_whole_day = base == "W" || base == "ME" || base == "QE" || base == "YE";
  if (closed != "right" || label != "right" || !ends_with_whole_day || !stamps.attr("tz").is_none() || ticks.empty()) {
    return std::nullopt;
  }
  const std::int64_t day = ticks_per_day(py::str(stamps.attr("unit")));
  std::vector<std::int64_t> starts{first_tick};
  for (std::size_t i = 0; i + 1 < ticks.size(); ++i) starts.push_back(ticks[i] + day);
  return starts;
}

// The same counts without a resample of every row, which sorts them and
// copies the column several times. pandas finds the periods from the first
// and the last stamp alone, so resampling those two gives every period; the
// ticks are then counted into them in one pass. Rules whose periods are
// not known here and columns without a stamp go through pandas.
py::object rows_per_period(py::object stamps, py::object name, py::str rule) {
  py::object pd = pandas();
  auto [first, last] = extremes(stamps);
  if (truthy(pd.attr("isna")(first))) return resampled_sizes(stamps, name, rule);
  py::object ends = pd.attr("DatetimeIndex")(list_of({first, last}), "dtype"_a = stamps.attr("dtype"), "name"_a = name);
  py::object resampler = pd.attr("Series")(0, "index"_a = ends).attr("resample")(rule);
  py::object periods = resampler.attr("size")().attr("index");
  Ticks ticks = Ticks::ensure(stamps.attr("asi8"));
  Ticks first_ticks = Ticks::ensure(ends.attr("asi8"));
  if (!ticks || !first_ticks) throw py::error_already_set();
  auto starts = period_starts(resampler, periods, stamps, first_ticks.at(0));
  if (!starts) return resampled_sizes(stamps, name, rule);
  auto tick_span = span_of(ticks);
  std::vector<std::int64_t> counts;
  {
    py::gil_scoped_release unlocked;
    counts = period_counts::count_per_period(tick_span, *starts);
  }
  py::array_t<std::int64_t> values(static_cast<py::ssize_t>(counts.size()), counts.data());
  return pd.attr("Series")(values, "index"_a = periods);
}

// Shown instead of a chart when the stamps cannot be counted in the unit.
void show_unit_too_fine(Self self, py::object column) {
  py::str message = py::str("The timestamps of <b>") + escaped(column) +
                    py::str("</b> reach beyond the years that can be counted in ") +
                    escaped(self.attr("frequency_type").attr("label")) +
                    py::str(". Please choose a coarser unit or filter the data.");
  self.attr("state")["figure_output"] = list_of({notification(message, "info")});
  self.attr("state")["notification_output"] = py::list();
  self.attr("_update_outlets")();
}

// Shown under the title when the chart was given a sample of the rows: how
// many rows were drawn, whether or not they have a time stamp.
py::str sample_note(Self self) {
  py::object total = self.attr("sample_of_rows");
  py::int_ rows_drawn(py::len(self.attr("df")));
  if (total.is_none() || !(rows_drawn < total)) return py::str("");
  return py::str("<br><sup>Counted in a random sample of {:,} of {:,} rows</sup>").format(rows_drawn, total);
}

// A plotly express chart in the shared look. Express lays the look's template
// on while it builds the figure: laid on afterwards, the template would be
// validated and copied once more, a third of a chart's time.
py::object express_chart(const char* kind, py::tuple args, py::dict keywords) {
  py::dict look = figure_look();
  keywords["template"] = look.attr("pop")("template");
  py::object figure = import("plotly.express").attr(kind)(*args, **keywords);
  figure.attr("update_layout")(**look);
  return figure;
}

// The rows per period as bars in the shared look: the figure plotly express
// draws for x = the periods and y = the counts with these labels, built
// without express and without validating what is valid by construction.
// Express spent 20 ms a chart checking its arguments and copying the template.
py::object counts_bar_figure(py::object periods, py::object counts, py::str x_label, py::str y_label, py::str title) {
  // Plotly draws the wall-clock times of stamps with a time zone.
  py::object x = periods.attr("tz").is_none() ? periods : periods.attr("tz_localize")(py::none());
  py::dict trace("type"_a = "bar", "x"_a = x, "y"_a = counts,
                 "hovertemplate"_a = x_label + py::str("=%{x}<br>") + y_label + py::str("=%{y}<extra></extra>"),
                 "legendgroup"_a = "",
                 "marker"_a = py::dict("color"_a = "#636efa", "pattern"_a = py::dict("shape"_a = "")), "name"_a = "",
                 "orientation"_a = "v", "showlegend"_a = false, "textposition"_a = "auto", "xaxis"_a = "x",
                 "yaxis"_a = "y");
  auto axis_titled = [](const char* anchor, py::str text) {
    return py::dict("anchor"_a = anchor, "domain"_a = py::make_tuple(0.0, 1.0), "title"_a = py::dict("text"_a = text));
  };
  py::dict layout = figure_look();
  layout["template"] = import("plotly.io").attr("templates")[layout["template"]];
  layout["xaxis"] = axis_titled("y", x_label);
  layout["yaxis"] = axis_titled("x", y_label);
  layout["legend"] = py::dict("tracegroupgap"_a = 0);
  layout["title"] = py::dict("text"_a = title);
  layout["barmode"] = "relative";
  return import("plotly.graph_objs")
      .attr("Figure")("data"_a = list_of({trace}), "layout"_a = layout, "_validate"_a = false);
}

// --- UnivariateTimeChart ----------------------------------------------------

void univariate_init_gui(Self self) {
  py::object w = ipywidgets();
  py::object column = self.attr("column");
  py::object state = self.attr("state");
  self.attr("notification_outlet") = w.attr("VBox")();
  self.attr("figure_outlet") = w.attr("VBox")();
  py::object series = self.attr("df")[column];
  auto [minimum, maximum] = extremes(series);
  auto html = [&](py::object value) { return w.attr("HTML")("value"_a = value); };
  auto spacer = [&] { return html(py::str("<div style='width: 24px'></div>")); };
  py::object statistics =
      w.attr("HBox")("children"_a = list_of({html(py::str("<b>Minimum:</b> ") + escaped(minimum)), spacer(),
                                             html(py::str("<b>Maximum:</b> ") + escaped(maximum)), spacer(),
                                             html(py::str("<b>Difference:</b> ") + escaped(maximum - minimum))}));
  py::object count_per = next_to_pick_list(py::str("Count per"));
  frequency_controls(self, state["default_frequency"]);
  py::object of_column = next_to_pick_list(py::str("of <b>") + escaped(column) + py::str("</b>"));
  self.attr("frequency_line") =
      overflow_visible_row({count_per, self.attr("frequency_amount"), self.attr("frequency_type"), of_column});
  self.attr("set_content")(html(py::str("<h3>Distribution of '") + escaped(column) + py::str("'</h3>")), statistics,
                           uses::helper.get("VSpace")("xl"), self.attr("frequency_line"),
                           self.attr("notification_outlet"), self.attr("figure_outlet"));
}

void univariate_finish_calculation(Self self, py::object render_id) {
  py::object state = self.attr("state");
  py::object column = state["datetime_column"];
  py::object series = self.attr("df")[column];
  auto resolved = in_resolution_of_unit(series.attr("array"), self);
  if (!resolved) {
    if (is_latest(self, render_id)) show_unit_too_fine(self, column);
    return;
  }
  py::object counts = rows_per_period(*resolved, series.attr("name"), rule_of(self));
  // Built column by column: a datetime column named "count" keeps its name.
  py::object temp_df =
      pandas().attr("DataFrame")("data"_a = py::dict("x"_a = counts.attr("index"), "y"_a = counts.attr("to_numpy")()));
  temp_df.attr("columns") = list_of({column, py::str("count")});
  if (!is_latest(self, render_id)) return;
  self.attr("temp_df") = temp_df;
  const long long amount = amount_of(self);
  py::str prefix = amount == 1 ? py::str("") : py::str(std::to_string(amount) + " ");
  py::str note = sample_note(self);
  py::str title = py::str("Count per ") + prefix + escaped(self.attr("frequency_type").attr("label")) +
                  py::str(" of ") + escaped(column) + note;
  py::object figure = counts_bar_figure(counts.attr("index"), counts.attr("to_numpy")(), escaped(column),
                                        py::str(py::len(note) == 0 ? "count" : "count in sample"), title);
  state["figure_output"] = list_of({static_figure(figure)});
  py::list notices;
  if (py::len(counts) > kThresholdForThinBars) notices.append(notification(py::str(kThinBarsMessage), "info"));
  state["notification_output"] = notices;
  if (is_latest(self, render_id)) self.attr("_update_outlets")();
}

// Completes a chart's state with that of no calculation yet, builds the
// controls and starts the first calculation.
void show_first_calculation(Self self, py::dict state) {
  state["render_id"] = 0;
  state["aborted_calculation"] = false;
  state["figure_output"] = py::list();
  state["notification_output"] = py::list();
  self.attr("state") = state;
  self.attr("_init_gui")();
  self.attr("_start_calculation")();
}

void univariate_init_embeddable(Self self, py::object df, py::object column, py::object sample_of_rows, py::kwargs) {
  self.attr("df") = df;
  self.attr("column") = column;
  self.attr("sample_of_rows") = sample_of_rows;  // only a caller that sampled knows it
  self.attr("spacer_list") = spacer_list();
  py::object default_unit = module_attr("default_frequency")(df[column]);
  py::dict state;
  state["datetime_column"] = column;
  state["default_frequency"] = default_unit;
  show_first_calculation(self, state);
}

// --- BivariateTimeChart -------------------------------------------------------

void bivariate_init_gui(Self self) {
  py::object w = ipywidgets();
  self.attr("notification_outlet") = w.attr("VBox")();
  self.attr("figure_outlet") = w.attr("VBox")();
  py::list options = self.attr("aggregations_options");
  self.attr("aggregations") = uses::widgets.get("Multiselect")(
      "placeholder"_a = "Choose aggregation", "options"_a = options, "value"_a = list_of({options[0][py::int_(1)]}),
      "width"_a = "xl", "on_change"_a = self.attr("_on_control_change"));
  frequency_controls(self, self.attr("default_frequency"));
  py::object per_label = next_to_pick_list(py::str("per"));
  py::object of_target = next_to_pick_list(py::str("of <b>") + escaped(self.attr("target_column")) + py::str("</b>"));
  py::object of_datetime =
      next_to_pick_list(py::str("of <b>") + escaped(self.attr("datetime_column")) + py::str("</b>"));
  self.attr("aggregation_line") = overflow_visible_row({self.attr("aggregations"), of_target});
  self.attr("frequency_line") =
      overflow_visible_row({per_label, self.attr("frequency_amount"), self.attr("frequency_type"), of_datetime});
  self.attr("set_content")(self.attr("aggregation_line"), self.attr("frequency_line"), self.attr("notification_outlet"),
                           self.attr("figure_outlet"));
}

// Mean absolute deviation, which pandas no longer names.
py::object mad(py::object values) {
  py::object mean = values.attr("mean")();
  return (values - mean).attr("abs")().attr("mean")();
}

py::object aggregation_function(py::handle name) {
  if (py::str(name).equal(py::str("mad"))) return module_attr("mad");
  return py::reinterpret_borrow<py::object>(name);
}

void bivariate_finish_calculation(Self self, py::object render_id) {
  py::object pd = pandas();
  py::object df = self.attr("df");
  py::object datetime_column = self.attr("datetime_column");
  py::object target_column = self.attr("target_column");
  py::object moments = df[datetime_column];
  py::object present = moments.attr("notna")();
  py::object target = df[target_column][present];
  // Booleans are aggregated as the numbers 0 and 1.
  if (truthy(pd.attr("api").attr("types").attr("is_bool_dtype")(target))) target = target.attr("astype")("Float64");
  auto stamps = in_resolution_of_unit(pd.attr("DatetimeIndex")(moments[present]), self);
  if (!stamps) {
    if (is_latest(self, render_id)) show_unit_too_fine(self, datetime_column);
    return;
  }
  target = pd.attr("Series")(target.attr("array"), "index"_a = *stamps);
  py::list functions;
  py::list names;
  for (auto name : self.attr("aggregations").attr("value")) {
    functions.append(aggregation_function(name));
    names.append(py::str(target_column) + py::str("_") + py::str(name));
  }
  py::object table = target.attr("resample")(rule_of(self)).attr("agg")(functions);
  table.attr("columns") = names;
  py::str x_name(datetime_column);
  if (names.contains(x_name)) x_name = x_name + py::str(" (period)");
  table = table.attr("rename_axis")(x_name).attr("reset_index")().attr("dropna")();
  if (!is_latest(self, render_id)) return;
  self.attr("temp_df") = table;
  // Plotly reads labels as mark-up: the figure gets escaped copies.
  py::object shown = table.attr("copy")();
  py::list shown_names;
  for (auto name : shown.attr("columns")) shown_names.append(escaped(name));
  shown.attr("columns") = shown_names;
  py::object figure =
      express_chart("line", py::make_tuple(shown),
                    py::dict("x"_a = shown_names[0], "y"_a = slice_of(shown_names, 1, py::len(shown_names)),
                             "title"_a = sample_note(self)));
  self.attr("state")["figure_output"] = list_of({static_figure(figure)});
  if (is_latest(self, render_id)) self.attr("_update_outlets")();
}

void bivariate_init_embeddable(Self self, py::object df, py::object datetime_column, py::object target_column,
                               py::object sample_of_rows, py::kwargs) {
  self.attr("df") = df;
  self.attr("datetime_column") = datetime_column;
  self.attr("target_column") = target_column;
  self.attr("sample_of_rows") = sample_of_rows;  // only a caller that sampled knows it
  self.attr("spacer_list") = spacer_list();
  bool numeric = truthy(pandas().attr("api").attr("types").attr("is_numeric_dtype")(df[target_column]));
  self.attr("aggregations_options") =
      module_attr(numeric ? "NUMERIC_AGGREGATION_OPTIONS" : "CATEGORIC_AGGREGATION_OPTIONS");
  self.attr("default_frequency") = module_attr("default_frequency")(df[datetime_column]);
  show_first_calculation(self, py::dict());
}

// What sets one chart's calculation cycle apart from the other's.
struct CalculationCycle {
  const char* datetime_attribute;  // the attribute holding the datetime column
  bool aggregates;                 // whether a target column is aggregated per period
  void (*init_gui)(Self);
  void (*finish_calculation)(Self, py::object);
  const char* finish_doc;
};

// The methods of the calculation cycle, which both charts have.
ClassBuilder& with_calculation_cycle(ClassBuilder& chart, const CalculationCycle& cycle) {
  const char* datetime_attribute = cycle.datetime_attribute;
  const bool aggregates = cycle.aggregates;
  return chart.def("_init_gui", cycle.init_gui, "Builds the controls and outlets and shows them.")
      .def(
          "_start_calculation",
          [datetime_attribute, aggregates](Self self) {
            start_calculation(self, self.attr(datetime_attribute), aggregates);
          },
          "Numbers a calculation, estimates its periods and draws it or holds it back.")
      .def("_finish_calculation", cycle.finish_calculation, py::arg("render_id"), cycle.finish_doc)
      .def("_update_outlets", update_outlets, py::arg("render_id") = py::none(),
           "Shows the result, or the too-many-bars warning.")
      .def("_on_control_change", on_control_change, py::arg("widget"), "Starts a calculation in the background.");
}

}  // namespace

PYBIND11_MODULE(time_chart, m) {
  py::options options;
  options.disable_function_signatures();
  declare_uses(m, {uses::base, uses::helper, uses::widgets});
  m.doc() = "Counts and aggregations per period of a datetime column.";

  m.attr("FREQUENCY_OPTIONS") = frequency_options();
  m.attr("FREQUENCY_SECONDS") = frequency_seconds();
  m.attr("THRESHOLD_FOR_THIN_BARS") = kThresholdForThinBars;
  m.attr("THRESHOLD_FOR_TOO_MANY_BARS") = kThresholdForTooManyBars;
  m.def("default_frequency", default_frequency, py::arg("series"), py::arg("min_n_data_points") = 20,
        "The coarsest of YS, MS, D, h and min that gives more than `min_n_data_points` periods.");
  m.def("get_result_rows", get_result_rows, py::arg("series"), py::arg("frequency_amount"), py::arg("frequency_label"),
        "The estimated number of periods (bars) of a frequency over the column's span.");
  m.def("mad", mad, py::arg("values"), "Mean absolute deviation around the mean.");
  m.attr("NUMERIC_AGGREGATION_OPTIONS") = pairs({
      {"Median", "median"},
      {"Mean/average", "mean"},
      {"Min", "min"},
      {"Max", "max"},
      {"Sum", "sum"},
      {"Count (size)", "size"},
      {"Count (excl. missings)", "count"},
      {"Number of unique values", "nunique"},
      {"Standard deviation - std", "std"},
      {"Variance", "var"},
      {"Standard error of the mean - sem", "sem"},
      {"Mean absolute deviation - mad", "mad"},
      {"Skew", "skew"},
  });
  m.attr("CATEGORIC_AGGREGATION_OPTIONS") = pairs({
      {"Number of unique values", "nunique"},
      {"Count (size)", "size"},
      {"Count (excl. missings)", "count"},
  });

  ClassBuilder univariate(m, "UnivariateTimeChart", {uses::base.get("AsyncEmbeddable")},
                          "Rows per period of a datetime column as bars: UnivariateTimeChart(df, column). "
                          "`sample_of_rows`: the number of rows `df` was sampled from, said on the chart.");
  with_calculation_cycle(univariate, {"column", false, univariate_init_gui, univariate_finish_calculation,
                                      "Counts the rows per period and shows the bars if still the latest."})
      .def("init_embeddable", univariate_init_embeddable, py::arg("df"), py::arg("column"),
           py::arg("sample_of_rows") = py::none(), "Builds the chart and runs the first calculation.")
      .finish();

  ClassBuilder bivariate(m, "BivariateTimeChart", {uses::base.get("AsyncEmbeddable")},
                         "Aggregations of a target column per period of a datetime column as lines: "
                         "BivariateTimeChart(df, datetime_column, target_column).");
  with_calculation_cycle(bivariate, {"datetime_column", true, bivariate_init_gui, bivariate_finish_calculation,
                                     "Aggregates the target per period and shows the lines if still the latest."})
      .def("init_embeddable", bivariate_init_embeddable, py::arg("df"), py::arg("datetime_column"),
           py::arg("target_column"), py::arg("sample_of_rows") = py::none(),
           "Builds the chart and runs the first calculation.")
      .finish();
}
