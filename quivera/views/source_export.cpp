// Export code: the program of the interface's steps, to copy.
#include "quivera/glue.hpp"

#include <algorithm>

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule widgets{"quivera.widgets"};
}  // namespace uses

PYBIND11_MODULE(source_export, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The export of the steps' code.";
  ClassBuilder(m, "SourceExportView", {uses::helper.get("Viewable")},
               "Shows the code of every executed step with a button that copies it.")
      .def("render",
           [](Self self) {
             // The code is read anew on every render, and the stored attribute, the copy button
             // and the text box all get that same value.
             py::object code = self.attr("frame_keeper").attr("get_transformations_code")();
             self.attr("code") = code;
             // The button copies the code as it was at this render; a click also logs the action
             // through _copy_clicked.
             self.attr("clipboard_button") = uses::widgets.get("ClipboardButton")(
                 "copy_string"_a = code, "style"_a = "primary", "on_click"_a = self.attr("_copy_clicked"));
             // As many rows as the program has lines; the front end caps the
             // box at most of a screen and scrolls beyond.
             py::ssize_t lines = py::len(py::str(code).attr("splitlines")());
             // One row more than the code's lines, at least two: empty code has zero lines and
             // gets two rows, and three lines get four rows.
             self.attr("textarea") =
                 ipywidgets().attr("Textarea")("value"_a = code, "rows"_a = std::max<py::ssize_t>(lines + 1, 2),
                                               "layout"_a = ipywidgets().attr("Layout")("width"_a = "auto"));
             self.attr("textarea").attr("add_class")("quivera-code-export");
             self.attr("set_title")("Export code");
             // Empty code shows only a notice, yet the button and the text box are still built and
             // kept as attributes, so they exist in both cases.
             if (py::str(code).equal(py::str(""))) {
               self.attr("set_content")(ipywidgets().attr("HTML")(
                   "value"_a = "Currently, there is no code to export. Please add some transformations"));
             } else {
               self.attr("set_content")(self.attr("clipboard_button"), self.attr("textarea"));
             }
           })
      .def(
          "_copy_clicked",
          [](Self self, py::object) { uses::helper.get("log_action")("export", self.obj, "click copy code"); },
          py::arg("button"))
      .finish();
}
