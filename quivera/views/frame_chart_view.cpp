// The "Exploration" tab: the explore suite's overview of the current frame,
// built on a timer thread while the tab shows a loading box.
//
// An overview lands only when it belongs to the latest render and the tab
// still shows that render's loading box: a slow overview of an older frame,
// or one whose tab was closed (its body given to another tab), is dropped.
#include <string>

#include "quivera/glue.hpp"
#include "quivera/tab_body.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule lookwise_base{"quivera.lookwise.base"};
}  // namespace uses

namespace {

const char* const kExploreModule = "quivera.lookwise.explore_suite";

py::object explore_plot() {
  try {
    return import(kExploreModule).attr("plot");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ImportError) && !error.matches(PyExc_AttributeError)) throw;
    return py::none();
  }
}

}  // namespace

PYBIND11_MODULE(frame_chart_view, m) {
  declare_uses(m, {uses::helper, uses::lookwise_base});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The exploration tab of the current frame.";
  ClassBuilder(m, "FrameChartView", {uses::helper.get("TabViewable")},
               "The \"Exploration\" tab: an overview of every column of the current frame.")
      .attr("_render_id", py::int_(0))
      .def("render",
           [](Self self) {
             self.attr("df") = self.attr("frame_keeper").attr("get_current_df")();
             self.attr("set_title")("Exploration");
             py::object loading = ipywidgets().attr("VBox")(
                 list_of({uses::lookwise_base.get("get_loading_widget")(),
                          ipywidgets().attr("HTML")("value"_a = "<br><br><br><br><br><br><br><br><br><br><br>")}));
             self.attr("_loading_box") = loading;
             self.attr("_render_id") = py::int_(self.attr("_render_id")) + py::int_(1);
             self.attr("set_content")(loading);
             uses::lookwise_base.get("execute_asynchronously")(self.attr("show_plot"), self.attr("_render_id"),
                                                               loading);
           })
      .def(
          "show_plot",
          [](Self self, py::object render_id, py::object loading) {
            auto wanted = [&] {
              py::object latest = self.attr("_render_id");
              return latest.equal(render_id) && outlet_still_shows(self.obj, loading);
            };
            if (!wanted()) return;  // a later render or another tab took the place
            py::object plot = explore_plot();
            py::object content;
            if (plot.is_none()) {
              content = uses::helper.get("notification")(
                  "The exploration needs the explore suite of quivera, which this installation does not have.",
                  "type"_a = "info");
            } else {
              py::object frame_keeper = self.attr("frame_keeper");
              content =
                  plot(self.attr("df"), "frame_keeper"_a = frame_keeper, "parent_tabs"_a = self.attr("parent_tabs"),
                       "preview_columns_selection"_a = frame_keeper.attr("get_preview_columns_selection")());
            }
            if (wanted()) self.attr("set_content")(content);
          },
          py::arg("render_id"), py::arg("loading"),
          "Builds the overview and shows it if this render is still the latest and still shown.")
      .finish();
}
