// A plotly figure whose clicks and zooms reach Python. The page draws it with
// the plotly renderer it already has for static figures, from the figure's
// JSON alone: no copy of plotly's widget code per figure, and a saved page
// draws it again without a kernel.
#include "quivera/figures.hpp"
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

// Shows `figure` (a plotly Figure or a dict of "data" and "layout"); the page
// redraws in place. Callers change `widget.figure` and show it again.
void show(Self self, py::object figure) {
  py::object go = import("plotly.graph_objs");
  if (!py::isinstance(figure, go.attr("Figure"))) figure = go.attr("Figure")(figure);
  py::dict drawn = figure_json(figure);
  self.attr("_figure") = figure;
  self.attr("figure_json") = drawn;
}

// The browser's events: "click" with the clicked points, "relayout" with
// plotly's changes and, after any change of the x axis, its resulting range
// (an autoscale names no numbers of its own).
void handle_message(Self self, py::object, py::dict content, py::object) {
  py::object type = content.attr("get")("type", "");
  if (type.equal(py::str("click"))) {
    self.attr("_click_callbacks")(self.obj, py::list(content.attr("get")("points", py::list())));
  } else if (type.equal(py::str("relayout"))) {
    py::dict changes(content.attr("get")("changes", py::dict()));
    py::object x_range = content.attr("get")("x_range");
    if (!x_range.is_none()) changes["xaxis.range"] = py::list(x_range);
    self.attr("_relayout_callbacks")(self.obj, changes);
  }
}

}  // namespace

PYBIND11_MODULE(live_figure, m) {
  ClassBuilder builder(m, "LiveFigure", {ipywidgets().attr("DOMWidget")},
                       "A plotly figure drawn in the page whose clicks and zooms run Python callbacks: "
                       "LiveFigure(figure), then on_click and on_relayout.");
  add_identity_traits(builder, "QuvLiveFigureView", "QuvLiveFigureModel");
  builder.attr("figure_json",
               synced(traitlets().attr("Dict")("help"_a = "The figure as the page draws it: data, layout, config.")));
  add_event_registration(builder, "click",
                         "Registers callback(widget, points) for clicks; each point is a dict of curve_number, "
                         "point_number (a [row, column] pair in a heatmap), x and y.");
  add_event_registration(builder, "relayout",
                         "Registers callback(widget, changes) for zooms and pans: plotly's changed layout "
                         "settings, with the x axis's resulting range under \"xaxis.range\".");
  py::object LiveFigure =
      builder
          .def_init(
              [](Self self, py::object figure, py::kwargs kwargs) {
                self.super().attr("__init__")(**kwargs);
                self.attr("add_class")("quivera-live-figure");
                listen_for_events(self, {"click", "relayout"});
                self.attr("show")(figure.is_none() ? import("plotly.graph_objs").attr("Figure")() : figure);
              },
              py::arg("figure") = py::none())
          .def("show", show, py::arg("figure"),
               "Draws `figure` (a plotly Figure or its dict) in place of the last one.")
          .def_property_readonly(
              "figure", [](Self self) { return self.attr("_figure"); },
              "The plotly Figure shown; change it and pass it to show() to redraw.")
          .def("_handle_message_from_js", handle_message, py::arg("widget"), py::arg("content"),
               py::arg("buffers") = py::none())
          .finish();
  register_widget(LiveFigure);
}
