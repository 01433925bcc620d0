// Export to variable: binds a copy of the current frame to a name in the
// notebook namespace. The name must be one the user can type back.
#include <string>

#include "quivera/export_form.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

PYBIND11_MODULE(variable_export, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The export of the current frame to a notebook variable.";
  ClassBuilder view(m, "VariableExportView", {uses::helper.get("Viewable")},
                    "Binds a copy of the current frame to a variable of the notebook.");
  view.def_init([](Self self, py::args args, py::kwargs kwargs) {
    self.super().attr("__init__")(*args, **kwargs);
    self.attr("symbols") = self.attr("frame_keeper").attr("symbols");
  });
  view.def("render", [](Self self) {
    render_export_form(
        self, "Export to variable", "Export copy of current dataframe to variable", "variable_input",
        uses::widgets.get("Text")("value"_a = "", "placeholder"_a = "Variable name", "execute"_a = self.obj));
  });
  def_export_execution(view)
      .def(
          "_export",
          [](Self self) {
            py::str name = self.attr("variable_input").attr("value");
            if (name.equal(py::str(""))) return refuse_export(self, py::str("The variable name cannot be empty"));
            // One rule with the frame names of steps: soft keywords are names,
            // keywords, __debug__, the names the exported code uses and the
            // notebook's modules, classes and functions are not.
            py::object problem = uses::helper.get("variable_name_problem")(name, "symbols"_a = self.attr("symbols"));
            if (!problem.is_none()) return refuse_export(self, problem);
            self.attr("_assign_to_variable")();
            return true;
          },
          "Checks the name and assigns; False leaves the form open with a notice.")
      .def("_assign_to_variable",
           [](Self self) {
             py::object copy = self.attr("frame_keeper").attr("get_current_df")().attr("copy")();
             self.attr("symbols")[self.attr("variable_input").attr("value")] = copy;
             uses::helper.get("log_action")("export", self.obj, "export to variable");
           })
      .finish();
}
