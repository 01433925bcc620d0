// The form both file and variable exports show: a header, one text input,
// a warning area, a spacer and the Execute button. Enter in the input and
// the button both call the view's `execute`.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

inline void render_export_form(Self self, const char* title, const char* header, const char* input_attribute,
                               py::object input) {
  self.attr(input_attribute) = input;
  self.attr("warning") = ipywidgets().attr("VBox")();
  self.attr("execute_button") = import("quivera.widgets")
                                    .attr("Button")("description"_a = "Execute", "style"_a = "primary",
                                                    "on_click"_a = self.attr("_execute_clicked"));
  self.attr("set_title")(title);
  self.attr("set_content")(ipywidgets().attr("HTML")("value"_a = header), input, self.attr("warning"),
                           ipywidgets().attr("HTML")("value"_a = "<br>"), self.attr("execute_button"));
}

// Shows `message` (HTML) as the form's one error notice; the body then returns False.
inline bool refuse_export(Self self, py::object message) {
  py::list children;
  children.append(import("quivera.helper").attr("notification")(message, "type"_a = "error"));
  self.attr("warning").attr("children") = children;
  return false;
}

// Execute, from the button or Enter in the input, runs the view's `_export`
// under the loading notice, which shows any error.
inline ClassBuilder& def_export_execution(ClassBuilder& view) {
  return view
      .def(
          "_execute_clicked", [](Self self, py::object) { self.attr("execute")(); }, py::arg("button"))
      .def_decorated("execute", import("quivera.helper").attr("show_loader_and_maybe_error_modal"),
                     [](Self self) { return self.attr("_export")(); });
}

}  // namespace quivera
