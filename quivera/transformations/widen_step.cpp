// Reshaping a frame from long to wide format (pivot): the values of one
// column become column headers, filled from another column; the remaining
// columns identify the rows.
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/reshape_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

py::ssize_t column_count(Self self) { return py::len(self.attr("get_df")().attr("columns")); }

steps::StepText step_text(Self self) {
  auto helper = uses::helper.module();
  py::object variable = self.attr("variable_dropdown").attr("value");
  py::object value = self.attr("value_dropdown").attr("value");
  if (variable.equal(value))
    raise_user_error(std::string("Please choose two different columns for the variable and the values."));
  steps::WidenRequest request;
  request.frame = utf8(helper.attr("DF_OLD"));
  request.result_frame = utf8(helper.attr("DF_NEW"));
  for (auto column : self.attr("_remaining_columns")()) request.index_columns.push_back(code_literal(column));
  request.variable = code_literal(variable);
  request.value = code_literal(value);
  request.variable_html = utf8(escaped(variable));
  request.value_html = utf8(escaped(value));
  return steps::widen_step(request);
}

}  // namespace

PYBIND11_MODULE(widen_step, m) {
  declare_uses(m, {uses::helper, uses::picker_parts});
  m.doc() = "The dialog that reshapes a frame from long to wide format.";

  ClassBuilder(m, "WidenStep", {uses::helper.get("Transformation")},
               "Pivots a variable column and a value column into one column per variable.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("explanation_image") = hint_image("long_to_wide.png");
        if (truthy(self.attr("_pivot_is_possible")())) self.attr("_init_UI")();
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Pivot long to wide format");
             if (truthy(self.attr("_pivot_is_possible")())) {
               self.attr("_show_UI")();
             } else {
               self.attr("_show_too_few_columns_error")();
             }
           })
      .def("_pivot_is_possible", [](Self self) { return column_count(self) > 2; })
      .def("_init_UI",
           [](Self self) {
             py::list columns(self.attr("get_df")().attr("columns"));
             py::object selector = uses::picker_parts.get("SingleColumnSelector");
             self.attr("variable_dropdown") = selector(
                 "placeholder"_a = "Variable column", "options"_a = columns, "value"_a = columns[py::len(columns) - 2],
                 "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "md");
             self.attr("value_dropdown") =
                 selector("placeholder"_a = "Value column", "options"_a = py::list(columns),
                          "value"_a = columns[py::len(columns) - 1], "set_soft_value"_a = true, "width"_a = "md");
           })
      .def("_show_UI",
           [](Self self) {
             self.attr("set_content")(self.attr("explanation_image"),
                                      ipywidgets().attr("HTML")("value"_a = "Pivot the variable and value columns."),
                                      self.attr("variable_dropdown"), self.attr("value_dropdown"),
                                      self.attr("rename_df_group"));
           })
      .def("_show_too_few_columns_error",
           [](Self self) {
             py::str message = py::str(
                                   "Pivoting is only possible if the dataframe has <b>at least 3 columns</b>. "
                                   "Currently, the dataframe has only {} columns.")
                                   .format(column_count(self));
             self.attr("outlet").attr("set_content")(ipywidgets().attr("VBox")(list_of(
                 {self.attr("explanation_image"), uses::helper.get("notification")(message, "type"_a = "warning")})));
           })
      .def("_remaining_columns",
           [](Self self) {
             py::list columns(self.attr("get_df")().attr("columns"));
             columns.attr("remove")(self.attr("variable_dropdown").attr("value"));
             columns.attr("remove")(self.attr("value_dropdown").attr("value"));
             return columns;
           })
      .def("is_valid_transformation",
           [](Self self) {
             // Every column but the values becomes a label of rows or of columns.
             py::object df = self.attr("get_df")();
             py::list labels(df.attr("columns"));
             labels.attr("remove")(self.attr("value_dropdown").attr("value"));
             refuse_half_float_columns(df, labels, "use as row or column labels");
             return true;
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_columns", written::sets_value_of("variable_dropdown", "value_dropdown"), py::arg("variable"),
           py::arg("value"))
      .finish();
}
