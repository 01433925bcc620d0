// The "Export options" menu of the side window: code, variable or CSV file.
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule csv_export{"quivera.views.csv_export"};
// The module lists itself so that _make_button can fetch _open_view as a Python object and bind
// arguments to it.
constexpr QuiveraModule export_menu{"quivera.views.export_menu"};
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule source_export{"quivera.views.source_export"};
constexpr QuiveraModule variable_export{"quivera.views.variable_export"};
constexpr QuiveraModule widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// A menu shown in another window closes this long after it opened a view.
constexpr double kCloseDelaySeconds = 1.0;

// This is the click handler of every menu button, and its last, unnamed parameter is the clicked
// button, which it ignores. It builds the view with the menu's frame_keeper and adds the view to
// target.
py::object open_view(py::object menu, py::object view_class, py::object target, py::object) {
  py::object view = view_class("frame_keeper"_a = menu.attr("frame_keeper"));
  view.attr("add_to")(target);
  py::object outlet = menu.attr("outlet");
  // When the target is the menu's own outlet, that outlet is left shown, because the new view was
  // just added to it.
  if (outlet.is(target)) return py::none();
  // A timer, not a sleep: the kernel thread stays free for the new view.
  threading().attr("Timer")(kCloseDelaySeconds, outlet.attr("hide")).attr("start")();
  return py::none();
}

}  // namespace

PYBIND11_MODULE(export_menu, m) {
  declare_uses(m, {uses::csv_export, uses::export_menu, uses::helper, uses::source_export, uses::variable_export,
                   uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The menu of the ways to take the result out of the interface.";
  // _open_view is registered under this name so that partial can bind it from Python, with the
  // button left as the argument the click supplies.
  m.def("_open_view", open_view, py::arg("menu"), py::arg("view_class"), py::arg("target"), py::arg("button"));
  ClassBuilder(m, "ExportMenuView", {uses::helper.get("Viewable")},
               "Three buttons that open the code, variable and CSV exports in the side window.")
      .def_init(
          [](Self self, py::object full_parent_modal_outlet, py::object side_window_outlet, py::kwargs kwargs) {
            // The remaining keyword arguments go to the base initializer first, and the two
            // outlets are stored afterwards.
            self.super().attr("__init__")(**kwargs);
            self.attr("full_parent_modal_outlet") = full_parent_modal_outlet;
            self.attr("side_window_outlet") = side_window_outlet;
          },
          py::arg("full_parent_modal_outlet"), py::arg("side_window_outlet"))
      .def("render",
           [](Self self) {
             py::list buttons;
             // The order of the appends sets the order of the buttons from top to bottom in the
             // VBox.
             buttons.append(self.attr("_make_button")("Export code", uses::source_export.get("SourceExportView")));
             buttons.append(
                 self.attr("_make_button")("Export to variable", uses::variable_export.get("VariableExportView")));
             buttons.append(self.attr("_make_button")("Export to CSV", uses::csv_export.get("CsvExportView")));
             self.attr("buttons") = buttons;
             self.attr("set_title")("Export options");
             self.attr("set_content")(ipywidgets().attr("VBox")(buttons));
           })
      .def(
          "_make_button",
          [](Self self, py::object description, py::object view) {
            // partial binds the menu, the view class and side_window_outlet, so each export view
            // opens in the side window. The menu outlet is then hidden only when it is a different
            // object from side_window_outlet.
            py::object handler =
                partial(uses::export_menu.get("_open_view"), self.obj, view, self.attr("side_window_outlet"));
            return uses::widgets.get("Button")("description"_a = description, "on_click"_a = handler);
          },
          py::arg("description"), py::arg("view"))
      .finish();
}
