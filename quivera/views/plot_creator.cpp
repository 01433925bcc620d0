// A small plot builder: the user picks the x and y columns and a kind of
// chart; plotly draws it, or matplotlib where plotly is not installed.
//
// Counting charts (histogram, bars) are counted in pandas over every row and
// only their bars are drawn, so their heights are true for the whole frame.
// Lines and scatter plots draw at most "plotly.row_limit" rows, sampled, and
// the chart says so.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quivera/figures.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule config{"quivera.config"}, helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

const char* const kModule = "quivera.views.plot_creator";
// Bars of a bar chart: the most frequent values of x, in value order.
constexpr long kMostBars = 50;
// A histogram that numpy's automatic rule would split finer gets this many bins.
constexpr long kMostBins = 100;

bool module_available(const char* name) { return !import("importlib.util").attr("find_spec")(name).is_none(); }

py::list kinds() {
  py::list options;
  for (auto [label, value] :
       {std::pair{"Line", "line"}, {"Scatter", "scatter"}, {"Bar", "bar"}, {"Histogram", "histogram"}}) {
    options.append(py::make_tuple(label, value));
  }
  return options;
}

py::str thousands(py::ssize_t count) { return py::str("{:,}").format(count); }

// The numpy kind letter of a column's data type: "i", "u", "f" for numbers,
// "M" for datetimes, "b" for booleans, "O" and others for the rest.
std::string kind_of(py::handle series) { return py::str(series.attr("dtype").attr("kind")); }

bool is_number(const std::string& kind) { return kind == "i" || kind == "u" || kind == "f"; }

// What is drawn: rows of the frame as points or lines, or counted bars.
struct Chart {
  std::string kind;                // "line", "scatter" or "bars"
  py::object rows = py::none();    // line and scatter: the rows drawn
  py::object x = py::none();       // line and scatter: column names; bars: positions
  py::object y = py::none();       // line and scatter: column names; bars: heights
  py::object widths = py::none();  // histogram bars: bin widths (milliseconds on a time axis)
  bool numeric_x = false;          // histogram of numbers: positions are numbers
  py::str x_title{""};
  py::str y_title{""};
  std::string notice;  // HTML said above the chart
};

// The rows of a line: a line joins its points along x, so they are sorted by
// x, and where rows share an x value a numeric y is their mean (one point per
// x). Values that do not compare keep their row order. `said` tells the user.
py::object line_rows(py::object df, py::object x, py::object y, std::string& said) {
  if (y.is_none() || y.equal(x)) return df;
  py::object rows = df[list_of({x, y})].attr("dropna")("subset"_a = list_of({x}));
  try {
    if (is_number(kind_of(rows[y])) && !truthy(rows[x].attr("is_unique"))) {
      py::ssize_t total = py::len(rows);
      rows = rows.attr("groupby")(x, "sort"_a = true, "observed"_a = true)[y].attr("mean")().attr("reset_index")();
      said = py::str(
                 "One point per value of <b>{}</b>: the mean of <b>{}</b> over the rows sharing it ({} values "
                 "from {} rows).")
                 .format(escaped(x), escaped(y), thousands(py::len(rows)), thousands(total))
                 .cast<std::string>();
      return rows;
    }
    return rows.attr("sort_values")(x, "kind"_a = "stable").attr("reset_index")("drop"_a = true);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    return rows;
  }
}

// Rows drawn as points: at most the configured number, sampled with the
// configured seed and kept in their order.
Chart point_chart(py::object df, py::object x, py::object y, const std::string& kind) {
  Chart chart{kind};
  std::string said;
  py::object rows = kind == "line" ? line_rows(df, x, y, said) : df;
  py::int_ limit = uses::config.get("get_option")("plotly.row_limit");
  py::ssize_t total = py::len(rows);
  chart.rows = rows;
  if (total > limit.cast<py::ssize_t>()) {
    chart.rows =
        rows.attr("sample")("n"_a = limit, "random_state"_a = uses::config.get("get_option")("global.random_seed"))
            .attr("sort_index")();
    chart.notice = py::str("Drawn from a random sample of {} of {} {} (the option \"plotly.row_limit\").")
                       .format(thousands(limit.cast<py::ssize_t>()), thousands(total), said.empty() ? "rows" : "points")
                       .cast<std::string>();
  }
  if (!said.empty()) chart.notice = said + (chart.notice.empty() ? "" : " " + chart.notice);
  chart.x = x;
  chart.y = y;
  return chart;
}

// Edges of bins the doubles can tell apart: values closer than a double's
// step (64-bit ids far beyond 2**53) get as many bins as there are steps
// between them, at least one.
py::object close_values_edges(py::object values) {
  auto np = numpy();
  const double start = np.attr("min")(values).cast<double>();
  const double end = np.attr("max")(values).cast<double>();
  const double step = np.attr("spacing")(std::max(std::fabs(start), std::fabs(end))).cast<double>();
  const double steps = std::floor((end - start) / step);
  if (steps >= 1) {
    try {
      return np.attr("histogram_bin_edges")(values, "bins"_a = static_cast<long>(std::min<double>(steps, kMostBins)));
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError)) throw;
    }
  }
  return np.attr("array")(list_of({py::float_(start), py::float_(start + std::max(end - start, step))}));
}

py::object bin_edges(py::object values) {
  py::object edges;
  try {
    edges = numpy().attr("histogram_bin_edges")(values, "bins"_a = "auto");
    if (py::len(edges) > static_cast<std::size_t>(kMostBins) + 1) {
      edges = numpy().attr("histogram_bin_edges")(values, "bins"_a = kMostBins);
    }
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    edges = close_values_edges(values);
  }
  return edges;
}

py::object finite(py::object values) { return values[numpy().attr("isfinite")(values)]; }

// Bars of value counts over all rows: the most frequent values of x, with the
// sum of a numeric y per value, or else the number of rows per value.
Chart count_chart(py::object df, py::object x, py::object y) {
  Chart chart{"bars"};
  py::object column = df[x];
  py::object counts = column.attr("value_counts")();
  py::ssize_t distinct = py::len(counts);
  py::object top = slice_of(counts.attr("iloc"), 0, kMostBars);
  py::object heights = top;
  chart.y_title = py::str("count of rows");
  if (!y.is_none() && !y.equal(x) && is_number(kind_of(df[y]))) {
    heights = df.attr("groupby")(x, "observed"_a = true)[y].attr("sum")().attr("reindex")(top.attr("index"));
    chart.y_title = py::str("sum of {}").format(y);
  }
  try {
    heights = heights.attr("sort_index")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;  // values that do not compare keep their count order
  }
  py::list labels;
  for (auto value : heights.attr("index")) labels.append(py::str(value));
  chart.x = labels;
  chart.y = heights.attr("tolist")();
  chart.x_title = py::str(x);
  chart.notice = py::str("Counted over all {} rows").format(thousands(py::len(df))).cast<std::string>();
  if (distinct > kMostBars) {
    chart.notice += py::str(": the {} most frequent of {} values of <b>{}</b>")
                        .format(kMostBars, thousands(distinct), escaped(x))
                        .cast<std::string>();
  }
  chart.notice += ".";
  return chart;
}

// A histogram counted over all rows: numbers and datetimes in bins, other
// values as one bar per value.
Chart histogram_chart(py::object df, py::object x) {
  py::object column = df[x].attr("dropna")();
  std::string kind = kind_of(column);
  if (!is_number(kind) && kind != "M") return count_chart(df, x, py::none());
  Chart chart{"bars"};
  py::object edges;
  py::object lefts;
  if (kind == "M") {
    // Seconds after the first value: any unit and time zone bins alike.
    py::object start = column.attr("min")();
    py::object seconds = column.attr("__sub__")(start).attr("__truediv__")(pandas().attr("Timedelta")(1, "s"));
    py::object values = seconds.attr("to_numpy")("dtype"_a = "float64");
    edges = bin_edges(values);
    chart.y = numpy().attr("histogram")(values, "bins"_a = edges)[py::int_(0)].attr("tolist")();
    py::object times = pandas().attr("to_timedelta")(slice_of(edges, 0, -1), "unit"_a = "s").attr("__radd__")(start);
    py::list iso;
    for (auto time : times) iso.append(time.attr("isoformat")());
    chart.x = iso;
    chart.widths = numpy().attr("diff")(edges).attr("__mul__")(1000).attr("tolist")();
  } else {
    py::object values = finite(column.attr("to_numpy")("dtype"_a = "float64"));
    edges = bin_edges(values);
    chart.y = numpy().attr("histogram")(values, "bins"_a = edges)[py::int_(0)].attr("tolist")();
    chart.x = slice_of(edges, 0, -1).attr("tolist")();
    chart.widths = numpy().attr("diff")(edges).attr("tolist")();
    chart.numeric_x = true;
  }
  chart.x_title = py::str(x);
  chart.y_title = py::str("count of rows");
  chart.notice = py::str("Counted over all {} rows").format(thousands(py::len(df))).cast<std::string>();
  py::ssize_t missing = py::len(df) - py::len(column);
  if (missing > 0)
    chart.notice += py::str(" ({} missing values left out)").format(thousands(missing)).cast<std::string>();
  chart.notice += ".";
  return chart;
}

Chart chart_of(py::object df, const std::string& kind, py::object x, py::object y) {
  if (kind == "histogram") return histogram_chart(df, x);
  if (kind == "bar") return count_chart(df, x, y);
  return point_chart(df, x, y, kind);
}

void show_bundle(py::object output, py::dict bundle) {
  py::dict entry;
  entry["output_type"] = "display_data";
  entry["data"] = bundle;
  entry["metadata"] = py::dict();
  output.attr("outputs") = py::make_tuple(entry);
}

py::dict plotly_bundle(const Chart& chart) {
  py::object figure;
  if (chart.kind == "bars") {
    auto go = import("plotly.graph_objects");
    py::dict bar("x"_a = chart.x, "y"_a = chart.y);
    if (!chart.widths.is_none()) {
      bar["width"] = chart.widths;
      bar["offset"] = 0;
    }
    figure = go.attr("Figure")(go.attr("Bar")(**bar));
    figure.attr("update_layout")("xaxis_title"_a = chart.x_title, "yaxis_title"_a = chart.y_title,
                                 "bargap"_a = chart.widths.is_none() ? 0.2 : 0.0);
  } else {
    figure = import("plotly.express").attr(chart.kind.c_str())(chart.rows, "x"_a = chart.x, "y"_a = chart.y);
  }
  with_figure_look(figure);
  py::dict spec = import("json").attr("loads")(figure.attr("to_json")());
  py::dict plotly;
  plotly["data"] = spec["data"];
  plotly["layout"] = spec["layout"];
  plotly["config"] = py::dict();
  py::dict bundle;
  bundle["application/vnd.plotly.v1+json"] = plotly;
  bundle["text/plain"] = py::str("{} chart").format(chart.kind);
  return bundle;
}

py::dict matplotlib_bundle(const Chart& chart) {
  import("matplotlib").attr("use")("Agg");
  py::object figure = import("matplotlib.figure").attr("Figure")("figsize"_a = py::make_tuple(8, 4));
  py::object axes = figure.attr("add_subplot")();
  if (chart.kind == "bars") {
    if (chart.numeric_x) {
      axes.attr("bar")(chart.x, chart.y, "width"_a = chart.widths, "align"_a = "edge");
    } else {
      py::list labels;
      for (auto value : chart.x) labels.append(py::str(value));
      axes.attr("bar")(labels, chart.y);
      axes.attr("tick_params")("axis"_a = "x", "labelrotation"_a = 90);
    }
    axes.attr("set_xlabel")(chart.x_title);
    axes.attr("set_ylabel")(chart.y_title);
  } else {
    py::object xs = chart.rows[chart.x];
    py::object ys = chart.rows[chart.y];
    axes.attr(chart.kind == "line" ? "plot" : "scatter")(xs, ys);
    axes.attr("set_xlabel")(py::str(chart.x));
    axes.attr("set_ylabel")(py::str(chart.y));
  }
  figure.attr("tight_layout")();
  py::object buffer = import("io").attr("BytesIO")();
  figure.attr("savefig")(buffer, "format"_a = "png");
  py::dict bundle;
  bundle["image/png"] = import("base64").attr("b64encode")(buffer.attr("getvalue")()).attr("decode")("ascii");
  bundle["text/plain"] = py::str("{} chart").format(chart.kind);
  return bundle;
}

// The first chart fits the frame's columns: a number over time as a line
// (the only x a line is drawn along unasked), two numbers as a scatter plot,
// one number as a histogram, else the counts of the first column's values.
py::tuple default_plot(py::object df) {
  std::vector<py::object> numbers;
  std::vector<py::object> times;
  std::vector<py::object> ids;
  py::list names = df.attr("columns").attr("tolist")();
  py::object dtypes = df.attr("dtypes");
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(names)); ++i) {
    std::string kind = py::str(dtypes.attr("iloc")[py::int_(i)].attr("kind"));
    if (kind == "M") times.push_back(names[i]);
    if (!is_number(kind)) continue;
    numbers.push_back(names[i]);
    if (kind != "f" &&
        truthy(df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)].attr("is_unique"))) {
      ids.push_back(names[i]);
    }
  }
  // Whole numbers that never repeat are row numbers or keys: as y they draw
  // noise, so y is the first other number, and x the first number beside it.
  auto is_id = [&](const py::object& name) {
    return std::any_of(ids.begin(), ids.end(), [&](const py::object& id) { return id.is(name); });
  };
  auto measure = std::find_if_not(numbers.begin(), numbers.end(), is_id);
  py::object y = numbers.empty() ? py::object(py::none()) : (measure != numbers.end() ? *measure : numbers[0]);
  if (!times.empty() && !numbers.empty()) return py::make_tuple("line", times[0], y);
  if (numbers.size() >= 2) {
    auto x = std::find_if(numbers.begin(), numbers.end(), [&](const py::object& name) { return !name.is(y); });
    return py::make_tuple("scatter", *x, y);
  }
  if (numbers.size() == 1) return py::make_tuple("histogram", numbers[0], py::none());
  return py::make_tuple("bar", names[0], py::none());
}

}  // namespace

PYBIND11_MODULE(plot_creator, m) {
  declare_uses(m, {uses::config, uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The plot creator tab.";
  m.attr("KINDS") = kinds();
  m.def("default_plot", default_plot, py::arg("df"),
        "The (kind, x, y) of the first chart drawn for `df`, chosen by its columns' kinds.");

  ClassBuilder(m, "PlotCreator", {uses::helper.get("TabViewable")},
               "A tab that charts two columns of the current frame as a line, scatter, bar chart or "
               "histogram.")
      .def("render",
           [](Self self) {
             py::object df = self.attr("get_df")();
             py::list columns(df.attr("columns").attr("tolist")());
             self.attr("set_title")("Plot creator");
             if (py::len(columns) == 0) {
               self.attr("set_content")(
                   uses::helper.get("notification")("The dataframe has no columns to plot.", "type"_a = "info"));
               return;
             }
             auto select = [&](py::object options, const char* placeholder) {
               return uses::widgets.get("Singleselect")("options"_a = options, "set_soft_value"_a = true,
                                                        "placeholder"_a = placeholder, "width"_a = "md");
             };
             py::tuple first = import(kModule).attr("default_plot")(df);
             self.attr("kind_input") = select(import(kModule).attr("KINDS"), "Kind of plot");
             self.attr("x_input") = select(columns, "x column");
             self.attr("y_input") = select(columns, "y column");
             self.attr("test_set_plot")(first[0], first[1], first[2]);
             self.attr("plot_notice") = ipywidgets().attr("HTML")("value"_a = "");
             self.attr("plot_notice").attr("add_class")("quivera-plot-notice");
             self.attr("plot_output") = ipywidgets().attr("Output")();
             py::object draw = uses::widgets.get("Button")("description"_a = "Create plot", "style"_a = "primary",
                                                           "on_click"_a = self.attr("_draw_clicked"));
             auto label = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             py::list inputs;
             for (py::object widget : std::initializer_list<py::object>{
                      label("Kind"), self.attr("kind_input"), label("x"), self.attr("x_input"),
                      label("y (not used by histograms; bars add it up per x when it holds numbers)"),
                      self.attr("y_input"), draw}) {
               inputs.append(widget);
             }
             self.attr("set_content")(ipywidgets().attr("VBox")(inputs), self.attr("plot_notice"),
                                      self.attr("plot_output"));
             self.attr("draw")();
           })
      .def(
          "_draw_clicked", [](Self self, py::object) { self.attr("draw")(); }, py::arg("button"))
      .def(
          "draw",
          [](Self self) {
            std::string kind = py::str(self.attr("kind_input").attr("value"));
            py::object x = self.attr("x_input").attr("value");
            py::object y = self.attr("y_input").attr("value");
            py::object output = self.attr("plot_output");
            uses::helper.get("log_action")("views", "PlotCreator", "create plot", "kind"_a = kind);
            // Said at once: a chart of many rows takes seconds to count and draw.
            self.attr("plot_notice").attr("value") =
                "<span class=\"quivera-load-spinner\"></span> Drawing the chart ...";
            output.attr("outputs") = py::tuple();
            try {
              Chart chart = chart_of(self.attr("get_df")(), kind, x, y);
              py::dict bundle;
              if (module_available("plotly")) {
                bundle = plotly_bundle(chart);
              } else if (module_available("matplotlib")) {
                bundle = matplotlib_bundle(chart);
              } else {
                self.attr("plot_notice").attr("value") = "";
                show_bundle(output, py::dict("text/html"_a = "Please install plotly to draw plots.",
                                             "text/plain"_a = "Please install plotly to draw plots."));
                return;
              }
              self.attr("plot_notice").attr("value") = from_utf8(chart.notice);
              show_bundle(output, bundle);
            } catch (py::error_already_set& error) {
              if (!error.matches(PyExc_Exception)) throw;
              self.attr("plot_notice").attr("value") = "";
              py::str text = py::str("The plot could not be drawn: {}: {}")
                                 .format(py::type::of(error.value()).attr("__name__"), error.value());
              show_bundle(output, py::dict("text/html"_a = py::str("<pre>{}</pre>").format(escaped(text)),
                                           "text/plain"_a = text));
            }
          },
          "Draws the chart that the inputs describe into the plot output, with a note of the rows it "
          "was drawn from.")
      .def(
          "test_set_plot",
          [](Self self, py::object kind, py::object x, py::object y) {
            self.attr("kind_input").attr("value") = kind;
            self.attr("x_input").attr("value") = x;
            self.attr("y_input").attr("value") = y;
          },
          py::arg("kind"), py::arg("x"), py::arg("y") = py::none())
      .finish();
}
