// The live histogram of one numeric column: limits, bin width, drag-zoom with
// an undo history and a "Copy code" button. Short columns go to the browser
// in a plotly figure that bins them there; long ones are counted in C++ on a
// timer thread and drawn as an SVG picture with seaborn.
//
// Every event runs one render cycle on the thread that delivers it (the guard
// `triggers_rendering`); only the redraw leaves that thread. The render
// number in `_state` tells late work that a newer event has been accepted.
#include "quivera/figures.hpp"
#include "quivera/glue.hpp"
#include "quivera/histogram.hpp"
#include "quivera/histogram_code.hpp"
#include "quivera/view_layout.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

using namespace quivera;

namespace uses {
constexpr QuiveraModule base{"quivera.lookwise.base"};
constexpr QuiveraModule widgets{"quivera.widgets"};
constexpr QuiveraModule frame_keeper{"quivera.frame_keeper"};
constexpr QuiveraModule helper_utils{"quivera.helper.utils"};
}  // namespace uses

namespace {

// Columns this long are counted in the kernel and drawn as a picture.
constexpr py::ssize_t kSeabornFromRows = 100000;
// Columns this long are sorted after the first picture, so that later bin
// widths are binary searches; a shorter one is counted in one pass each time
// (a few milliseconds per million rows, well below drawing the picture).
constexpr py::ssize_t kSortFromRows = 5000000;
constexpr int kInitialNumberOfBins = 20;
// A typed width that gives more bins than this is refused like a width of 0:
// the browser or the picture would have to draw millions of bars.
constexpr double kMaxNumberOfBins = 10000;
// The x ranges of the latest redraws, whose reports are not zooms.
constexpr py::ssize_t kRememberedRanges = 16;

py::object state_of(Self self) { return self.attr("_state"); }
py::object get(Self self, const char* key) { return state_of(self)[key]; }
void put(Self self, const char* key, py::object value) { state_of(self)[key] = std::move(value); }

double as_double(py::handle value) { return py::float_(py::reinterpret_borrow<py::object>(value)); }

// A pandas or numpy scalar as the Python number it holds: rounding and the
// code text then follow Python's rules (no `np.float64(...)` in the code).
py::object python_number(py::object value) {
  if (py::hasattr(value, "item")) value = value.attr("item")();
  if (py::isinstance<py::bool_>(value)) return builtins().attr("int")(value);
  return value;
}

// A kernel result, with its refusal of a range as the Python error.
template <class Compute>
auto checked(Compute compute) {
  try {
    return compute();
  } catch (const std::domain_error& error) {
    raise(PyExc_ValueError, error.what());
  }
}

double max_bin_width(double range_size) {
  return checked([&] { return histogram::max_bin_width(range_size); });
}
double min_bin_width(double range_size) {
  return checked([&] { return histogram::min_bin_width(range_size); });
}

// `target` rounded at the second significant digit of `relative`; Python's
// round() judges ties on the exact double and keeps integers integral.
py::object round_relatively(py::object target, py::object relative, int precision) {
  if (relative.is_none()) relative = target;
  const double size = std::fabs(as_double(relative));
  const std::int64_t magnitude = size == 0 ? 0 : checked([&] { return histogram::ceil_log10(size); });
  return builtins().attr("round")(target, precision - static_cast<int>(magnitude));
}

double range_of_limits(Self self) {
  return as_double(builtins().attr("abs")(get(self, "limit_max") - get(self, "limit_min")));
}

bool is_finite_number(py::handle value) {
  if (value.is_none() || py::isinstance<py::bool_>(value)) return false;
  try {
    return std::isfinite(as_double(value));
  } catch (py::error_already_set&) {
    return false;
  }
}

// --- kernel counts ----------------------------------------------------------

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::span<const double> span_of(const DoubleArray& values) {
  if (values.ndim() != 1) raise(PyExc_ValueError, "the values must be a one-dimensional array");
  return {values.data(), static_cast<std::size_t>(values.size())};
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& values) {
  py::array_t<T> result(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), result.mutable_data());
  return result;
}

// Counted without the GIL: the kernel's thread keeps serving widget events.
py::array_t<std::int64_t> count_sorted_in_bins(DoubleArray sorted, double start, double width, std::size_t count,
                                               double upper) {
  auto data = span_of(sorted);
  std::vector<std::int64_t> counts;
  std::string refused;
  {
    py::gil_scoped_release unlocked;
    try {
      counts = histogram::count_sorted_in_bins(data, {start, width, count, upper});
    } catch (const std::invalid_argument& error) {
      refused = error.what();
    }
  }
  if (!refused.empty()) raise(PyExc_ValueError, refused);
  return to_array(counts);
}

// One pass over the values as they stand: the first picture needs no sort.
py::array_t<std::int64_t> count_in_bins(DoubleArray values, double start, double width, std::size_t count,
                                        double upper) {
  auto data = span_of(values);
  std::vector<std::int64_t> counts;
  std::string refused;
  {
    py::gil_scoped_release unlocked;
    try {
      counts = histogram::count_in_bins(data, {start, width, count, upper});
    } catch (const std::invalid_argument& error) {
      refused = error.what();
    }
  }
  if (!refused.empty()) raise(PyExc_ValueError, refused);
  return to_array(counts);
}

py::array_t<double> sorted_for_counting(DoubleArray values) {
  auto data = span_of(values);
  std::vector<double> sorted;
  {
    py::gil_scoped_release unlocked;
    sorted = histogram::sorted_for_counting(data);
  }
  return to_array(sorted);
}

// --- the render cycle ----------------------------------------------------

void render_cycle(py::object handler, Self self, py::args args, py::kwargs kwargs) {
  py::object state = state_of(self);
  if (truthy(state["rendering"])) return;
  // One step under the GIL: two threads never get the same number.
  state["rendering_id"] = py::object(state["rendering_id"]) + py::int_(1);
  py::object rendering_id = state["rendering_id"];
  handler(self.obj, *args, **kwargs);
  self.attr("_update_code_export")();
  self.attr("_update_gui")(rendering_id);
}

py::object triggers_rendering(py::object handler) {
  return make_method_decorator(handler, py::cpp_function(render_cycle));
}

// --- state ---------------------------------------------------------------

void calculate_and_set_new_derived_state(Self self) {
  const double old_number_of_bins = as_double(get(self, "number_of_bins"));
  const double range_size = range_of_limits(self);
  const double step_size = as_double(self.attr("_get_min_bin_width")(range_size));
  const double new_bin_width = histogram::width_for_range(range_size, old_number_of_bins);
  py::object rounded = self.attr("round_relatively")(new_bin_width);
  self.attr("_update_zoom_stack")();
  put(self, "bin_width_value", rounded);
  put(self, "bin_width_min", self.attr("_get_min_bin_width")(range_size));
  put(self, "bin_width_max", self.attr("_get_max_bin_width")(range_size));
  put(self, "bin_width_step", py::float_(step_size));
  put(self, "number_of_bins", self.attr("_calculate_new_number_of_bins")(rounded));
}

void init_embeddable(Self self, py::object df, py::object column, py::kwargs) {
  SharedViewLayout shared_layout;  // the boxes and inputs of the controls
  self.attr("df") = df;
  self.attr("column") = column;
  py::object series = df[column];
  // A float64 column is read as it stands (NaN falls out of every count);
  // any other is copied as float64 with its missing values as NaN.
  const bool plain_doubles = py::isinstance(series.attr("dtype"), numpy().attr("dtype")) &&
                             py::str(series.attr("dtype")).equal(py::str("float64"));
  py::object values = plain_doubles
                          ? series.attr("to_numpy")()
                          : series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"));
  // A float column's limits come from the float64 values in one pass of
  // the kernel (pandas copies the column to skip NaN); others keep pandas'
  // exact minimum and maximum, integers beyond 2**53 included.
  py::object default_min, default_max;
  if (truthy(pandas().attr("api").attr("types").attr("is_float_dtype")(series.attr("dtype")))) {
    DoubleArray floats(values);
    const auto data = span_of(floats);
    histogram::ValueRange range;
    {
      py::gil_scoped_release unlocked;
      range = histogram::value_range(data);
    }
    default_min = py::float_(range.min);
    default_max = py::float_(range.max);
  } else {
    default_min = python_number(series.attr("min")());
    default_max = python_number(series.attr("max")());
  }
  if (!is_finite_number(default_min) || !is_finite_number(default_max)) {
    raise(PyExc_ValueError, "The histogram needs a column with finite values; this one has none, or infinite ones.");
  }
  self.attr("_column_min") = default_min;
  self.attr("_column_max") = default_max;
  if (default_max.equal(default_min)) default_max = default_min + py::int_(1);
  py::dict state;
  state["series"] = series;
  const bool long_column = py::len(series) >= kSeabornFromRows;
  state["plotting_backend"] = long_column ? "seaborn" : "plotly";
  // The column as float64: plotly draws a short one; a long one is counted
  // in one pass for the first picture and, from kSortFromRows rows, sorted
  // afterwards, off the construction thread.
  self.attr("_values") = values;
  self.attr("_sorted_values") = py::none();
  state["rendering_id"] = 0;
  state["undo_zoom_disabled"] = true;
  state["zoom_history"] = list_of({py::list(list_of({default_min, default_max}))});
  state["limit_min"] = default_min;
  state["limit_max"] = default_max;
  state["bin_width_value"] = 1;
  state["bin_width_min"] = 0;
  state["bin_width_max"] = 10;
  state["bin_width_step"] = 1;
  state["number_of_bins"] = kInitialNumberOfBins;
  state["code_export"] = "";
  state["rendering"] = true;
  self.attr("_state") = state;
  self.attr("_applied_xranges") = py::list();
  // Redraws run on timer threads; one at a time checks that it is the
  // newest and writes the chart (reentrant: the figure reports its range
  // change on the writing thread).
  self.attr("_redraw_lock") = threading().attr("RLock")();
  self.attr("_calculate_and_set_new_derived_state")();
  self.attr("_update_code_export")();
  self.attr("_init_gui")();
  if (py::len(series) >= kSortFromRows) uses::base.get("execute_asynchronously")(self.attr("_sort_for_counting"));
}

void sort_for_counting(Self self) {
  py::object sorted = sorted_for_counting(py::object(self.attr("_values")));
  // Sorted first, then the unsorted copy dropped: a count that finds no
  // sorted values still finds the unsorted ones.
  self.attr("_sorted_values") = sorted;
  self.attr("_values") = py::none();
}

// Counts of the long column: binary searches once it is sorted, else one pass.
py::object counts_of_column(Self self, double start, double width, std::size_t n, double end) {
  py::object values = self.attr("_values");
  py::object sorted = self.attr("_sorted_values");
  if (!sorted.is_none()) return count_sorted_in_bins(sorted, start, width, n, end);
  return count_in_bins(values, start, width, n, end);
}

// Runs `write` holding the redraw lock, when `rendering_id` is still the newest.
template <class Write>
void write_if_newest(Self self, const py::object& rendering_id, Write write) {
  HeldLock held(self.attr("_redraw_lock"));
  if (get(self, "rendering_id").equal(rendering_id)) write();
}

// --- handlers ------------------------------------------------------------

void change_limits(Self self, py::object /*change*/) {
  py::object new_min = self.attr("min_value_input").attr("value");
  py::object new_max = self.attr("max_value_input").attr("value");
  if (!is_finite_number(new_min) || !is_finite_number(new_max)) return;
  if (!(new_min < new_max)) return;
  put(self, "limit_min", new_min);
  put(self, "limit_max", new_max);
  self.attr("_calculate_and_set_new_derived_state")();
}

void change_bin_width(Self self, py::object change) {
  py::object new_bin_width = change["new"];
  if (!is_finite_number(new_bin_width) || !(as_double(new_bin_width) > 0)) return;
  if (range_of_limits(self) / as_double(new_bin_width) > kMaxNumberOfBins) return;
  put(self, "bin_width_value", new_bin_width);
  put(self, "number_of_bins", self.attr("_calculate_new_number_of_bins")(new_bin_width));
}

void update_zoom_stack(Self self) {
  py::list history = get(self, "zoom_history");
  py::list newest = list_of({get(self, "limit_min"), get(self, "limit_max")});
  if (py::len(history) > 0 && py::object(history[py::len(history) - 1]).equal(newest)) return;
  history.append(newest);
  if (py::len(history) >= 2) put(self, "undo_zoom_disabled", py::bool_(false));
}

void zoom_histogram(Self self, py::object /*xaxis*/, py::object xrange) {
  py::object first = xrange[py::int_(0)];
  py::object second = xrange[py::int_(1)];
  if (second < first) std::swap(first, second);
  py::object range_size = second - first;
  py::object new_min = self.attr("round_relatively")(first, range_size);
  py::object new_max = self.attr("round_relatively")(second, range_size);
  if (!(new_min < new_max)) return;
  put(self, "limit_min", new_min);
  put(self, "limit_max", new_max);
  self.attr("_calculate_and_set_new_derived_state")();
}

void undo_zoom(Self self, py::object /*button*/) {
  py::list history = get(self, "zoom_history");
  if (py::len(history) < 2) return;
  history.attr("pop")();
  py::object last_range = history[py::len(history) - 1];
  put(self, "limit_min", last_range[py::int_(0)]);
  put(self, "limit_max", last_range[py::int_(1)]);
  if (py::len(history) <= 1) put(self, "undo_zoom_disabled", py::bool_(true));
  self.attr("_calculate_and_set_new_derived_state")();
}

void reset_zoom(Self self, py::object /*button*/) {
  py::list history = get(self, "zoom_history");
  py::object first_range = history[0];
  put(self, "limit_min", first_range[py::int_(0)]);
  put(self, "limit_max", first_range[py::int_(1)]);
  history.attr("clear")();
  history.append(first_range);
  put(self, "undo_zoom_disabled", py::bool_(true));
  self.attr("_calculate_and_set_new_derived_state")();
}

// The figure's zooms and pans: the x range after one reaches on_xaxis_range.
void on_relayout(Self self, py::object /*figure*/, py::dict changes) {
  if (changes.contains("xaxis.range")) self.attr("_on_xaxis_range")(py::none(), changes["xaxis.range"]);
}

// The browser may report a range a redraw applied as well. Those, and ranges without two finite, distinct ends, must
// not reach the zoom handler: they would overwrite the history and a typed width.
void on_xaxis_range(Self self, py::object xaxis, py::object xrange) {
  if (xrange.is_none() || py::len(xrange) != 2) return;
  py::object first = xrange[py::int_(0)];
  py::object second = xrange[py::int_(1)];
  if (!is_finite_number(first) || !is_finite_number(second)) return;
  if (as_double(first) == as_double(second)) return;
  // A report of any range a redraw applied (the browser may echo an older
  // one after a newer redraw) is not the user's zoom.
  for (auto applied : py::list(self.attr("_applied_xranges"))) {
    if (as_double(applied[py::int_(0)]) == as_double(first) && as_double(applied[py::int_(1)]) == as_double(second))
      return;
  }
  self.attr("_zoom_histogram")(xaxis, py::list(xrange));
}

// --- controls ------------------------------------------------------------

py::object with_classes(py::object widget, std::initializer_list<const char*> classes) {
  for (const char* css_class : classes) widget.attr("add_class")(css_class);
  return widget;
}

void init_gui(Self self) {
  put(self, "rendering", py::bool_(true));
  py::object w = ipywidgets();
  auto float_text = [&](const char* key, const char* description, const char* handler) {
    py::object box =
        w.attr("FloatText")("value"_a = get(self, key), "description"_a = description, "layout"_a = plain_layout());
    box.attr("observe")(self.attr(handler), "names"_a = "value");
    return with_classes(box, {"quivera-input", "quivera-float-text", "quivera-input-md"});
  };
  self.attr("min_value_input") = float_text("limit_min", "Min:", "_change_limits");
  self.attr("max_value_input") = float_text("limit_max", "Max:", "_change_limits");
  self.attr("bin_width_input") = float_text("bin_width_value", "Bin width:", "_change_bin_width");
  py::object slider = uses::widgets.get("FloatSlider")(
      "description"_a = "Bin width:", "continuous_update"_a = false, "orientation"_a = "horizontal",
      "readout"_a = false, "value"_a = get(self, "bin_width_value"), "min"_a = get(self, "bin_width_min"),
      "max"_a = get(self, "bin_width_max"), "step"_a = get(self, "bin_width_step"));
  slider.attr("observe")(self.attr("_change_bin_width"), "names"_a = "value");
  self.attr("bin_width_slider") = with_classes(slider, {"quivera-input-md", "quivera-hide-label"});
  self.attr("copy_code_button") = uses::widgets.get("ClipboardButton")();
  self.attr("loader_outlet") = w.attr("VBox")("layout"_a = plain_layout());
  self.attr("_init_fig_widget")();
  self.attr("undo_zoom_button") =
      uses::widgets.get("Button")("description"_a = "Undo zoom", "disabled"_a = get(self, "undo_zoom_disabled"),
                                  "on_click"_a = self.attr("_undo_zoom"));
  self.attr("reset_zoom_button") =
      uses::widgets.get("Button")("description"_a = "Reset zoom", "on_click"_a = self.attr("_reset_zoom"));
  self.attr("top_buttons") = w.attr("HBox")(
      "children"_a =
          list_of({self.attr("copy_code_button"), self.attr("undo_zoom_button"), self.attr("reset_zoom_button")}),
      "layout"_a = w.attr("Layout")("margin"_a = "0 0 0 42px"));
  self.attr("limit_box") =
      w.attr("VBox")("children"_a = list_of({self.attr("min_value_input"), self.attr("max_value_input")}),
                     "layout"_a = plain_layout());
  self.attr("bin_width_box") =
      w.attr("VBox")("children"_a = list_of({self.attr("bin_width_input"), self.attr("bin_width_slider")}),
                     "layout"_a = plain_layout());
  self.attr("set_content")(self.attr("top_buttons"), self.attr("loader_outlet"), self.attr("fig_widget"),
                           w.attr("HBox")("children"_a = list_of({self.attr("limit_box"), self.attr("bin_width_box")}),
                                          "layout"_a = plain_layout()));
  put(self, "rendering", py::bool_(false));
}

void write_controls(Self self) {
  self.attr("min_value_input").attr("value") = get(self, "limit_min");
  self.attr("max_value_input").attr("value") = get(self, "limit_max");
  self.attr("bin_width_input").attr("value") = get(self, "bin_width_value");
  py::object slider = self.attr("bin_width_slider");
  slider.attr("step") = get(self, "bin_width_step");
  if (get(self, "bin_width_min") > slider.attr("max")) {
    slider.attr("max") = get(self, "bin_width_max");
    slider.attr("min") = get(self, "bin_width_min");
  } else {
    slider.attr("min") = get(self, "bin_width_min");
    slider.attr("max") = get(self, "bin_width_max");
  }
  slider.attr("value") = get(self, "bin_width_value");
  self.attr("undo_zoom_button").attr("disabled") = get(self, "undo_zoom_disabled");
}

void update_gui(Self self, py::object rendering_id) {
  py::object state = state_of(self);
  // Test and set under the GIL: two refreshes never write the controls at once.
  if (truthy(state["rendering"])) return;
  state["rendering"] = true;
  try {
    write_controls(self);
    if (py::object(state["rendering_id"]).equal(rendering_id)) {
      uses::base.get("execute_asynchronously")(self.attr("_update_figure_widget"), rendering_id);
    }
  } catch (...) {
    state["rendering"] = false;
    throw;
  }
  state["rendering"] = false;
}

// --- the figure ----------------------------------------------------------

void init_fig_widget(Self self) {
  py::object w = ipywidgets();
  if (py::str(get(self, "plotting_backend")).equal(py::str("seaborn"))) {
    self.attr("fig_widget") = w.attr("Output")();
    self.attr("_update_figure_widget")(0);
    return;
  }
  py::object go = import("plotly.graph_objs");
  py::object width = get(self, "bin_width_value");
  py::dict xbins;
  xbins["start"] = get(self, "limit_min") - width;
  xbins["end"] = get(self, "limit_max") + width;
  xbins["size"] = width;
  py::object trace = go.attr("Histogram")("x"_a = self.attr("_values"), "xbins"_a = xbins);
  py::dict yaxis;
  yaxis["title"] = "Count";
  yaxis["fixedrange"] = true;
  py::object layout =
      go.attr("Layout")("yaxis"_a = yaxis, "bargap"_a = 0.05, "width"_a = 500, "height"_a = 300,
                        "margin"_a = go.attr("layout").attr("Margin")("l"_a = 0, "r"_a = 0, "b"_a = 0, "t"_a = 0));
  py::object figure = with_figure_look(go.attr("Figure")("data"_a = list_of({trace}), "layout"_a = layout));
  py::object live = uses::widgets.get("LiveFigure")(figure);
  self.attr("fig_widget") = live;
  live.attr("on_relayout")(self.attr("_on_relayout"));
  self.attr("copy_code_button").attr("copy_string") = get(self, "code_export");
}

void update_figure_widget(Self self, py::object rendering_id) {
  if (py::str(get(self, "plotting_backend")).equal(py::str("seaborn"))) {
    self.attr("_create_seaborn_svg")(rendering_id);
    self.attr("copy_code_button").attr("copy_string") = get(self, "code_export");
    return;
  }
  // A redraw that a newer event superseded writes nothing: its limits would
  // come back from the figure as a zoom.
  write_if_newest(self, rendering_id, [&] {
    py::object figure = self.attr("fig_widget");
    py::object limit_min = get(self, "limit_min");
    py::object limit_max = get(self, "limit_max");
    py::dict xbins;
    xbins["start"] = limit_min;
    xbins["end"] = limit_max;
    xbins["size"] = get(self, "bin_width_value");
    py::list applied = self.attr("_applied_xranges");
    applied.append(py::make_tuple(limit_min, limit_max));
    if (py::len(applied) > kRememberedRanges) applied.attr("pop")(0);
    py::object plot = figure.attr("figure");
    plot.attr("layout").attr("xaxis").attr("range") = list_of({limit_min, limit_max});
    plot.attr("data")[py::int_(0)].attr("xbins") = xbins;
    figure.attr("show")(plot);
    self.attr("copy_code_button").attr("copy_string") = get(self, "code_export");
  });
}

// --- code export -----------------------------------------------------------

void update_code_export(Self self) {
  py::object keeper = self.attr("frame_keeper");
  const bool seaborn = py::str(get(self, "plotting_backend")).equal(py::str("seaborn"));
  auto number = [](py::handle value) { return utf8(py::repr(value)); };
  histogram::HistogramCodeRequest request;
  request.seaborn = seaborn;
  // Without a frame keeper (a histogram made by hand) the code names `df`.
  py::object frame = keeper.is_none() ? py::str("df") : py::str(keeper.attr("get_current_df_name")());
  // The import line is left out only where the name the code uses holds the
  // very module: a module bound under another name leaves `sns` or `go` unbound.
  py::object module = import(seaborn ? "seaborn" : "plotly.graph_objs");
  py::str module_name(seaborn ? "sns" : "go");
  request.import_line = keeper.is_none() || !truthy(keeper.attr("user_imported")(module)) ||
                        !keeper.attr("symbols").attr("get")(module_name).is(module);
  // A name that holds something else (the frame itself, say) is never
  // rebound: the program's import plan gives the module an alias there, and
  // the frame, written as the placeholder, is put in after.
  const bool name_taken = !keeper.is_none() && (frame.equal(module_name) ||
                                                (truthy(keeper.attr("symbols").attr("__contains__")(module_name)) &&
                                                 !py::object(keeper.attr("symbols")[module_name]).is(module)));
  request.frame = name_taken ? utf8(uses::helper_utils.get("DF_OLD")) : utf8(frame);
  request.column = code_literal(self.attr("column"));
  request.title = code_literal(py::str("Histogram of {}").format(self.attr("column")));
  request.limit_min = number(get(self, "limit_min"));
  request.limit_max = number(get(self, "limit_max"));
  request.bin_width = number(get(self, "bin_width_value"));
  request.number_of_bins = py::int_(get(self, "number_of_bins")).cast<std::int64_t>();
  request.filter_rows = !(py::object(self.attr("_column_min")).equal(get(self, "limit_min")) &&
                          py::object(self.attr("_column_max")).equal(get(self, "limit_max")));
  py::object code = from_utf8(histogram::histogram_code(request));
  if (name_taken) {
    code = uses::frame_keeper.get("program_with_imports")(code, keeper.attr("symbols"), frame,
                                                          "frame_as_placeholder"_a = true);
  }
  put(self, "code_export", code);
}

// --- the SVG backend ---------------------------------------------------------

py::object loading_notice() {
  return ipywidgets().attr("HTML")(py::str(uses::base.get("css_spinner")()) + py::str(" Loading ..."));
}

void label_axes(py::object axes, py::object x_label) {
  axes.attr("set_xlabel")(x_label);
  axes.attr("set_ylabel")("Count");
}

void create_seaborn_svg(Self self, py::object rendering_id) {
  auto is_latest = [&] { return get(self, "rendering_id").equal(rendering_id); };
  if (!is_latest()) return;
  const double start = as_double(get(self, "limit_min"));
  const double end = as_double(get(self, "limit_max"));
  const long n = py::int_(get(self, "number_of_bins"));
  const double width = as_double(get(self, "bin_width_value"));
  self.attr("loader_outlet").attr("children") = list_of({loading_notice()});
  // The kernel counts the column off the message thread; seaborn only draws
  // the counted bars.
  py::object counts = counts_of_column(self, start, width, static_cast<std::size_t>(n), end);
  if (!is_latest()) return;
  py::list edges;
  for (long i = 0; i <= n; ++i) edges.append(histogram::edge({start, width, 1}, static_cast<std::size_t>(i)));
  // A figure of its own, never pyplot's current one: renders run on several
  // timer threads at once.
  py::object figure = import("matplotlib.figure").attr("Figure")("figsize"_a = py::make_tuple(5.12, 3.84));
  py::object axes = figure.attr("add_subplot")();
  // A "$" would start matplotlib's math text.
  py::object x_label = py::str(self.attr("column")).attr("replace")("$", "\\$");
  // Labelled before seaborn draws: for an axis without a label it lays out
  // the tick labels early, only to decide whether to name the axis.
  label_axes(axes, x_label);
  import("seaborn").attr("histplot")("x"_a = slice_of(edges, 0, n), "weights"_a = counts, "bins"_a = edges,
                                     "ax"_a = axes);
  label_axes(axes, x_label);  // seaborn names an axis whose label is empty
  // Laid out tightly once: figure.tight_layout() leaves a layout engine
  // behind, for which savefig lays the figure out in an extra drawing pass.
  import("matplotlib.layout_engine").attr("TightLayoutEngine")().attr("execute")(figure);
  py::object buffer = import("io").attr("BytesIO")();
  figure.attr("savefig")(buffer, "format"_a = "svg");
  py::str svg = buffer.attr("getvalue")().attr("decode")("utf-8");
  py::dict data;
  data["image/svg+xml"] = svg;
  py::dict record;
  record["output_type"] = "display_data";
  record["data"] = data;
  // Assigning the outputs replaces the picture; clear_output() from a timer
  // thread would act on whatever output the kernel is capturing.
  write_if_newest(self, rendering_id, [&] {
    self.attr("fig_widget").attr("outputs") = py::make_tuple(record);
    self.attr("loader_outlet").attr("children") = py::list();
  });
}

}  // namespace

PYBIND11_MODULE(live_histogram, m) {
  py::options options;
  options.disable_function_signatures();
  declare_uses(m, {uses::base, uses::widgets, uses::frame_keeper, uses::helper_utils});
  m.doc() = "The live histogram of a numeric column.";

  m.def("triggers_rendering", triggers_rendering, py::arg("handler"),
        "Wraps an event receiver: skipped while the controls are written; otherwise it raises the render "
        "number, runs, rebuilds the code text and refreshes the controls.");
  m.def("count_in_bins", count_in_bins, py::arg("values"), py::arg("start"), py::arg("width"), py::arg("count"),
        py::arg("upper") = std::numeric_limits<double>::infinity(),
        "The counts count_sorted_in_bins gives, over `values` as they stand (NaN falls out): one pass "
        "in C++ on several threads without the GIL.");
  m.def("sorted_for_counting", sorted_for_counting, py::arg("values"),
        "`values` without NaN in ascending order, for count_sorted_in_bins.");
  m.def("count_sorted_in_bins", count_sorted_in_bins, py::arg("sorted_values"), py::arg("start"), py::arg("width"),
        py::arg("count"), py::arg("upper") = std::numeric_limits<double>::infinity(),
        "Counts in the bins start + i*width (i < count) as np.histogram gives them, without values above "
        "`upper`, over the result of sorted_for_counting: binary searches in C++ without the GIL.");
  m.attr("SEABORN_FROM_ROWS") = kSeabornFromRows;
  m.attr("SORT_FROM_ROWS") = kSortFromRows;

  py::object guard = m.attr("triggers_rendering");
  auto Base = uses::base.get("AsyncEmbeddable");
  ClassBuilder(m, "LiveHistogram", {Base},
               "The histogram of one numeric column with limits, bin width, zoom and code export: "
               "LiveHistogram(df, column, frame_keeper=..., parent_tabs=...).")
      .def("init_embeddable", init_embeddable, py::arg("df"), py::arg("column"),
           "Builds the state, the code text and the controls.")
      .def("_calculate_and_set_new_derived_state", calculate_and_set_new_derived_state,
           "Bin width, slider bounds and bin count for the current limits.")
      .def(
          "_get_max_bin_width", [](Self, double range_size) { return max_bin_width(range_size); },
          py::arg("range_size"), "The largest bin width offered for a value range.")
      .def(
          "_get_min_bin_width", [](Self, double range_size) { return min_bin_width(range_size); },
          py::arg("range_size"), "The smallest bin width offered for a value range.")
      .def(
          "round_relatively",
          [](Self, py::object target, py::object relative, int precision) {
            return round_relatively(target, relative, precision);
          },
          py::arg("target"), py::arg("relative") = py::none(), py::arg("precision") = 2,
          "`target` rounded to `precision` significant digits of `relative`.")
      .def(
          "_calculate_new_number_of_bins",
          [](Self self, py::object width) {
            return py::int_(histogram::bins_for_width(range_of_limits(self), as_double(width)));
          },
          py::arg("new_bin_width"), "Bins that a width gives over the current limits.")
      .def_decorated("_change_limits", guard, change_limits, py::arg("change"), "Receiver of the Min and Max boxes.")
      .def_decorated("_change_bin_width", guard, change_bin_width, py::arg("change"),
                     "Receiver of the bin width box and slider.")
      .def("_update_zoom_stack", update_zoom_stack, "Records the limits in the zoom history.")
      .def_decorated("_zoom_histogram", guard, zoom_histogram, py::arg("xaxis"), py::arg("xrange"),
                     "Receiver of a drag-zoom.")
      .def("_on_xaxis_range", on_xaxis_range, py::arg("xaxis"), py::arg("xrange"),
           "The figure's range observer: passes real zooms on to _zoom_histogram.")
      .def("_on_relayout", on_relayout, py::arg("figure"), py::arg("changes"),
           "The figure's relayout receiver: hands the x range on to _on_xaxis_range.")
      .def_decorated("_undo_zoom", guard, undo_zoom, py::arg("button"), "Receiver of \"Undo zoom\".")
      .def_decorated("_reset_zoom", guard, reset_zoom, py::arg("button"), "Receiver of \"Reset zoom\".")
      .def("_init_gui", init_gui, "Builds the controls and the chart and shows them.")
      .def("_update_gui", update_gui, py::arg("rendering_id"),
           "Writes the state into the controls and schedules the redraw.")
      .def("_init_fig_widget", init_fig_widget, "Builds the chart.")
      .def("_update_figure_widget", update_figure_widget, py::arg("rendering_id"), "Redraws the chart.")
      .def("_sort_for_counting", sort_for_counting, "Sorts a long column for the counts of later redraws.")
      .def("_update_code_export", update_code_export, "Rebuilds the code behind \"Copy code\".")
      .def("_create_seaborn_svg", create_seaborn_svg, py::arg("rendering_id"),
           "Counts and draws the picture of a long column.")
      .finish();
}
