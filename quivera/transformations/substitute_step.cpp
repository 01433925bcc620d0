// Replacing exact cell values in one column or in every column with one call
// of pandas' replace.
#include "quivera/glue.hpp"
#include "quivera/value_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

const char* const REPLACE_IN_ALL_COLUMNS_STRING = "QUIV_REPLACE_IN_ALL_COLUMNS";

const char* const kHint =
    "<b>Cannot do what you want?</b><br>\n<ul>\n"
    "    <li>If you want to <b>replace substrings</b>, please use 'String manipulations'.</li>\n"
    "    <li>If you want to <b>change values based on a condition</b>, please use 'Set/Update values'.</li>\n"
    "</ul>";

bool replacing_in_all_columns(Self self) { return py::str(REPLACE_IN_ALL_COLUMNS_STRING).equal(self.attr("column")); }

steps::StepText step_text(Self self) {
  py::object find = self.attr("find_value");
  py::object replace = self.attr("replace_value");
  steps::SubstituteRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  if (!replacing_in_all_columns(self)) {
    request.column = code_literal(self.attr("column"));
    request.column_html = utf8(escaped(self.attr("column")));
    if (py::str("missing value").equal(replace.attr("type_dropdown").attr("value"))) {
      request.nullable_type = steps::nullable_twin(utf8(py::str(self.attr("df")[self.attr("column")].attr("dtype"))));
    }
  }
  request.find_code = utf8(find.attr("get_value_code")());
  request.find_html = utf8(escaped(find.attr("get_value_description")()));
  request.replace_code = utf8(replace.attr("get_value_code")());
  request.replace_html = utf8(escaped(replace.attr("get_value_description")()));
  return steps::substitute_step(request);
}

}  // namespace

PYBIND11_MODULE(substitute_step, m) {
  declare_uses(m, {uses::helper, uses::picker_parts});
  m.doc() = "The dialog that replaces exact cell values.";
  m.attr("REPLACE_IN_ALL_COLUMNS_STRING") = REPLACE_IN_ALL_COLUMNS_STRING;

  ClassBuilder(m, "SubstituteStep", {uses::helper.get("Transformation")},
               "Replaces an exact value by another, in one column or in all columns.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("df") = self.attr("get_df")();
        self.attr("column") = py::none();
        py::list options;
        options.append(py::make_tuple("[All columns]", REPLACE_IN_ALL_COLUMNS_STRING));
        for (auto name : self.attr("df").attr("columns")) options.append(py::make_tuple(py::str(name), name));
        self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
            "placeholder"_a = "Choose column(s)", "options"_a = options, "value"_a = py::none(),
            "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "md",
            "on_change"_a = self.attr("_on_column_change"));
        self.attr("find_value_box") = ipywidgets().attr("VBox")();
        self.attr("replace_value_box") = ipywidgets().attr("VBox")();
        self.attr("_on_column_change")();
      })
      .def("_update_value_selectors",
           [](Self self) {
             py::object selector = uses::picker_parts.get("ValueSelector");
             if (replacing_in_all_columns(self)) {
               self.attr("find_value") = selector(self.obj);
               self.attr("replace_value") = selector(self.obj);
             } else {
               py::object series = self.attr("df")[self.attr("column")];
               self.attr("find_value") = selector(self.obj, "series"_a = series);
               self.attr("replace_value") = selector(self.obj, "series"_a = series);
             }
             self.attr("find_value_box").attr("children") = list_of({self.attr("find_value")});
             self.attr("replace_value_box").attr("children") = list_of({self.attr("replace_value")});
           })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")("Replace exact values");
             self.attr("outlet").attr("set_content")(ipywidgets().attr("VBox")(
                 list_of({html("<h4>In</h4>"), self.attr("column_dropdown"), html("<h4>Find the exact value</h4>"),
                          self.attr("find_value_box"), html("<h4>And replace with</h4>"),
                          self.attr("replace_value_box"), html("<br>"), self.attr("execute_button"), html("<br>"),
                          uses::helper.get("notification")(kHint, "type"_a = "info")})));
           })
      .def("_replacing_in_all_columns", [](Self self) { return replacing_in_all_columns(self); })
      .def("_on_column_change",
           [](Self self, py::args, py::kwargs) {
             self.attr("column") = self.attr("column_dropdown").attr("value");
             self.attr("_update_value_selectors")();
           })
      .def("get_column_description",
           [](Self self) -> py::str {
             if (replacing_in_all_columns(self)) return py::str("all columns");
             return py::str("'{}'").format(self.attr("column"));
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def(
          "test_set_column",
          [](Self self, py::object column) {
            py::object value = column.is_none() ? py::str(REPLACE_IN_ALL_COLUMNS_STRING) : column;
            self.attr("column_dropdown").attr("value") = value;
          },
          py::arg("column"))
      .finish();
}
