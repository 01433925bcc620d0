// Shows one object with its notebook rendering under a notice.
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
}  // namespace uses

PYBIND11_MODULE(output_panel, m) {
  declare_uses(m, {uses::helper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "A panel that shows one object under a notice.";
  ClassBuilder(m, "OutputPanel", {uses::helper.get("Viewable")},
               "Shows `object_` as the notebook renders it, below the widget `notification`.")
      .def_init(
          [](Self self, py::object object, py::object notification, py::kwargs kwargs) {
            self.super().attr("__init__")(**kwargs);
            self.attr("output") = ipywidgets().attr("Output")();
            self.attr("output").attr("append_display_data")(object);
            // Each panel gets its own empty notice: a shared widget would be shown twice at once.
            self.attr("notification") = notification.is_none() ? ipywidgets().attr("HTML")() : notification;
          },
          py::arg("object_"), py::arg("notification") = py::none())
      .def("render",
           [](Self self) {
             self.attr("set_title")("Display output");
             self.attr("set_content")(self.attr("notification"), self.attr("output"));
           })
      .finish();
}
