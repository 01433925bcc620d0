// How quivera shows a plotly figure, the same way for every chart.
//
// The look: an opaque white card with plotly's white template. A figure with
// a transparent background shows plotly's dark texts on JupyterLab's dark
// page; on its own white card it reads alike in the light and the dark theme.
//
// The widget: a figure that no Python callback listens to is shown as a
// static plotly output. A figure whose clicks or zooms Python reacts to is a
// `quivera.widgets.LiveFigure`: the same JSON drawn by the same renderer of
// the page, with those events sent back.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

// The layout settings every quivera figure starts from.
inline py::dict figure_look() {
  py::dict look;
  look["template"] = "plotly_white";
  look["paper_bgcolor"] = "#ffffff";
  look["plot_bgcolor"] = "#ffffff";
  return look;
}

// `figure` with the shared look laid over its own layout.
inline py::object with_figure_look(py::object figure) {
  figure.attr("update_layout")(**figure_look());
  return figure;
}

// `figure` (a plotly Figure) as the JSON the page's plotly renderer draws:
// "data", "layout" and "config". plotly's own writer makes it plain JSON:
// NaN and infinities become null, numeric arrays typed arrays in base64,
// dates ISO texts.
inline py::dict figure_json(py::object figure) {
  py::dict spec = import("json").attr("loads")(figure.attr("to_json")());
  py::dict plotly;
  plotly["data"] = spec["data"];
  plotly["layout"] = spec["layout"];
  plotly["config"] = py::dict("displaylogo"_a = false);
  return plotly;
}

// Draws `figure` (a plotly Figure) into `output`, an Output
// made by static_figure, in place of what it showed: a figure whose sliders
// recount it is redrawn this way, with no live model in the page.
inline void redraw_static(py::object output, py::object figure) {
  py::dict plotly = figure_json(figure);
  py::dict bundle;
  bundle["application/vnd.plotly.v1+json"] = plotly;
  bundle["text/plain"] = py::str("plotly figure");
  py::dict entry;
  entry["output_type"] = "display_data";
  entry["data"] = bundle;
  entry["metadata"] = py::dict();
  output.attr("outputs") = py::make_tuple(entry);
}

// A widget that shows `figure` drawn once, sending only its JSON; nothing in
// the page talks back to Python.
inline py::object static_figure(py::object figure) {
  py::object output = ipywidgets().attr("Output")();
  redraw_static(output, figure);
  output.attr("add_class")("quivera-static-figure");
  return output;
}

// `static_figure(figure)` for a row beside a slider: a restored page draws the
// figure before the row has its width, and plotly would size it to the few
// pixels left to it, so it keeps plotly's default width.
inline py::object static_figure_in_a_row(py::object figure) {
  py::object output = static_figure(figure);
  output.attr("layout").attr("min_width") = "700px";
  output.attr("layout").attr("flex") = "0 0 auto";
  return output;
}

}  // namespace quivera
