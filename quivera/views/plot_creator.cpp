// A small plot builder: the user picks the x and y columns and a kind of
// chart; plotly draws it, or matplotlib where plotly is not installed.
#include "quivera/classes.hpp"

using namespace quivera;

namespace {

py::object helper(const char* name) { return import("quivera.helper").attr(name); }
py::object ipywidgets(const char* name) { return import("ipywidgets").attr(name); }
py::object quivera_widget(const char* name) { return import("quivera.widgets").attr(name); }
py::str escaped(py::handle text) { return helper("escape_html")(py::str(text)); }

bool module_available(const char* name) {
  return !import("importlib.util").attr("find_spec")(name).is_none();
}

py::list kinds() {
  py::list options;
  for (auto [label, value] : {std::pair{"Line", "line"}, {"Scatter", "scatter"}, {"Bar", "bar"},
                              {"Histogram", "histogram"}}) {
    options.append(py::make_tuple(label, value));
  }
  return options;
}

void show_bundle(py::object output, py::dict bundle) {
  py::dict entry;
  entry["output_type"] = "display_data";
  entry["data"] = bundle;
  entry["metadata"] = py::dict();
  output.attr("outputs") = py::make_tuple(entry);
}

// At most the configured number of rows are drawn, sampled with the
// configured seed and kept in their order.
py::object rows_to_draw(py::object df) {
  auto config = import("quivera.config");
  py::int_ limit = config.attr("get_option")("plotly.row_limit");
  if (py::len(df) <= limit.cast<py::ssize_t>()) return df;
  return df.attr("sample")("n"_a = limit, "random_state"_a = config.attr("get_option")("global.random_seed"))
      .attr("sort_index")();
}

py::dict plotly_bundle(py::object df, py::object x, py::object y, const std::string& kind) {
  auto px = import("plotly.express");
  py::object figure;
  if (kind == "histogram") {
    figure = px.attr("histogram")(df, "x"_a = x);
  } else {
    figure = px.attr(kind.c_str())(df, "x"_a = x, "y"_a = y);
  }
  py::dict spec = import("json").attr("loads")(figure.attr("to_json")());
  py::dict plotly;
  plotly["data"] = spec["data"];
  plotly["layout"] = spec["layout"];
  plotly["config"] = py::dict();
  py::dict bundle;
  bundle["application/vnd.plotly.v1+json"] = plotly;
  bundle["text/plain"] = py::str("{} chart of {}").format(kind, kind == "histogram" ? x : py::object(y));
  return bundle;
}

py::dict matplotlib_bundle(py::object df, py::object x, py::object y, const std::string& kind) {
  import("matplotlib").attr("use")("Agg");
  auto figure_module = import("matplotlib.figure");
  py::object figure = figure_module.attr("Figure")("figsize"_a = py::make_tuple(8, 4));
  py::object axes = figure.attr("add_subplot")();
  if (kind == "histogram") {
    axes.attr("hist")(df.attr("__getitem__")(x).attr("dropna")());
  } else {
    py::object xs = df.attr("__getitem__")(x);
    py::object ys = df.attr("__getitem__")(y);
    if (kind == "line") axes.attr("plot")(xs, ys);
    if (kind == "scatter") axes.attr("scatter")(xs, ys);
    if (kind == "bar") axes.attr("bar")(xs.attr("astype")("str"), ys);
    axes.attr("set_ylabel")(py::str(y));
  }
  axes.attr("set_xlabel")(py::str(x));
  py::object buffer = import("io").attr("BytesIO")();
  figure.attr("savefig")(buffer, "format"_a = "png");
  py::dict bundle;
  bundle["image/png"] = import("base64").attr("b64encode")(buffer.attr("getvalue")()).attr("decode")("ascii");
  bundle["text/plain"] = py::str("{} chart").format(kind);
  return bundle;
}

}  // namespace

PYBIND11_MODULE(plot_creator, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The plot creator tab.";
  m.attr("KINDS") = kinds();

  ClassBuilder(m, "PlotCreator", {helper("TabViewable")},
               "A tab that charts two columns of the current frame as a line, scatter, bar chart or "
               "histogram.")
      .def("render",
           [](Self self) {
             py::object df = self.attr("get_df")();
             py::list columns(df.attr("columns").attr("tolist")());
             self.attr("set_title")("Plot creator");
             if (py::len(columns) == 0) {
               self.attr("set_content")(
                   helper("notification")("The dataframe has no columns to plot.", "type"_a = "info"));
               return;
             }
             auto select = [&](py::object options, const char* placeholder) {
               return quivera_widget("Singleselect")("options"_a = options, "set_soft_value"_a = true,
                                                     "placeholder"_a = placeholder, "width"_a = "md");
             };
             self.attr("kind_input") = select(import("quivera.views.plot_creator").attr("KINDS"), "Kind of plot");
             self.attr("x_input") = select(columns, "x column");
             self.attr("y_input") = select(columns, "y column");
             if (py::len(columns) > 1) self.attr("y_input").attr("value") = columns[1];
             self.attr("plot_output") = ipywidgets("Output")();
             py::object draw = quivera_widget("Button")("description"_a = "Create plot", "style"_a = "primary",
                                                        "on_click"_a = self.attr("_draw_clicked"));
             auto label = [](const char* text) { return ipywidgets("HTML")("value"_a = text); };
             py::list inputs;
             for (py::object widget : std::initializer_list<py::object>{
                      label("Kind"), self.attr("kind_input"), label("x"), self.attr("x_input"),
                      label("y (not used by histograms)"), self.attr("y_input"), draw}) {
               inputs.append(widget);
             }
             self.attr("set_content")(ipywidgets("VBox")(inputs), self.attr("plot_output"));
           })
      .def("_draw_clicked", [](Self self, py::object) { self.attr("draw")(); }, py::arg("button"))
      .def("draw",
           [](Self self) {
             std::string kind = py::str(self.attr("kind_input").attr("value"));
             py::object x = self.attr("x_input").attr("value");
             py::object y = self.attr("y_input").attr("value");
             py::object output = self.attr("plot_output");
             helper("log_action")("views", "PlotCreator", "create plot", "kind"_a = kind);
             try {
               py::object df = rows_to_draw(self.attr("get_df")());
               py::dict bundle;
               if (module_available("plotly")) {
                 bundle = plotly_bundle(df, x, y, kind);
               } else if (module_available("matplotlib")) {
                 bundle = matplotlib_bundle(df, x, y, kind);
               } else {
                 show_bundle(output, py::dict("text/html"_a = "Please install plotly to draw plots.",
                                              "text/plain"_a = "Please install plotly to draw plots."));
                 return;
               }
               show_bundle(output, bundle);
             } catch (py::error_already_set& error) {
               if (!error.matches(PyExc_Exception)) throw;
               py::str text = py::str("The plot could not be drawn: {}: {}")
                                  .format(py::type::of(error.value()).attr("__name__"), error.value());
               show_bundle(output, py::dict("text/html"_a = py::str("<pre>{}</pre>").format(escaped(text)),
                                            "text/plain"_a = text));
             }
           },
           "Draws the chart that the inputs describe into the plot output.")
      .def("test_set_plot",
           [](Self self, py::object kind, py::object x, py::object y) {
             self.attr("kind_input").attr("value") = kind;
             self.attr("x_input").attr("value") = x;
             self.attr("y_input").attr("value") = y;
           },
           py::arg("kind"), py::arg("x"), py::arg("y") = py::none())
      .finish();
}
