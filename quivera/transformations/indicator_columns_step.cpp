// Indicator (dummy) columns, one per distinct value of the chosen columns,
// through pandas' get_dummies.
#include "quivera/cell_refusals.hpp"
#include "quivera/column_picker.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/value_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// Both modules are passed to declare_uses when the extension loads; helper supplies DF_OLD and the
// Transformation base class.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// More distinct values than this in one column is almost surely an id or a
// measurement; a column per value would swamp memory and the grid.
constexpr long long kMaxIndicatorsPerColumn = 1000;

// What pandas cannot do with a column whose cells it cannot hash.
const char* const kUse = "make indicator columns of";

// The box starts unchecked, so by default step_text asks for neither drop_first nor a
// missing-value dummy.
py::object checkbox(const char* description) {
  py::object box = ipywidgets().attr("Checkbox")("value"_a = false, "description"_a = description);
  box.attr("add_class")("quivera-checkbox");
  return box;
}

// Stops at the first chosen column whose distinct-value count is above kMaxIndicatorsPerColumn, so
// no later column is checked. A column whose cells cannot be hashed is handed to
// refuse_container_column with its first container cell before the error is raised again.
void refuse_many_values(Self self) {
  py::object df = self.attr("get_df")();
  for (auto column : self.attr("field_picker").attr("value")) {
    long long count = 0;
    try {
      // pandas' nunique leaves missing values out by default, so the optional missing-value dummy
      // is not part of this count.
      count = df[column].attr("nunique")().cast<long long>();
    } catch (py::error_already_set& error) {
      if (is_unhashable_error(error))
        refuse_container_column(column, first_container_cell(df[column]), kUse, error.value());
      // Any error that reaches here is raised again unchanged.
      throw;
    }
    // The test is strict: a column with exactly 1000 distinct values passes, and one with 1001 is
    // refused.
    if (count > kMaxIndicatorsPerColumn) {
      raise_user_error(py::str("The column <b>{}</b> holds {} distinct values; one column per value would "
                               "create more than {} columns. Please choose columns with fewer distinct values.")
                           .format(escaped(column), count, kMaxIndicatorsPerColumn));
    }
  }
}

// Builds the request afresh from the widgets on every call, so get_description and get_code each
// reflect the current choices. The columns go in twice: as code literals for the code, and as
// escaped text for the HTML description.
steps::StepText step_text(Self self) {
  steps::IndicatorColumnsRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  request.drop_first = truthy(self.attr("drop_first_dummy_checkbox").attr("value"));
  request.missing_indicator = truthy(self.attr("create_na_dummy_checkbox").attr("value"));
  py::list columns(self.attr("field_picker").attr("value"));
  request.columns = written::literals(columns);
  request.columns_html = written::escaped_texts(columns);
  return steps::indicator_columns_step(request);
}

}  // namespace

// The limit is exported as MAX_INDICATORS_PER_COLUMN so that Python code reads the same value that
// refuse_many_values uses.
PYBIND11_MODULE(indicator_columns_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that creates indicator columns.";
  m.attr("MAX_INDICATORS_PER_COLUMN") = kMaxIndicatorsPerColumn;

  ClassBuilder(m, "IndicatorColumnsStep", {uses::helper.get("Transformation")},
               "Replaces chosen columns by one true/false column per distinct value.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // The base initializer runs first because the column picker on the next line is built from
        // self.
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("field_picker") = column_picker::frame_columns_choice(self);
        self.attr("drop_first_dummy_checkbox") = checkbox("Remove the first dummy (k-1 instead of k dummies)");
        self.attr("create_na_dummy_checkbox") = checkbox("Create dummy for missing values");
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("One Hot Encode column(s)");
             self.attr("set_content")(self.attr("field_picker"), ipywidgets().attr("HTML")("value"_a = "<br>"),
                                      self.attr("drop_first_dummy_checkbox"), self.attr("create_na_dummy_checkbox"));
           })
      .def("is_valid_transformation",
           [](Self self) {
             // The half-float check runs before the distinct-value check. True is returned only
             // when neither check raises a user error.
             refuse_half_float_columns(self.attr("get_df")(), self.attr("field_picker").attr("value"),
                                       "make indicator columns of");
             refuse_many_values(self);
             return true;
           })
      .def("get_result_df",
           [](Self self) {
             // The chosen columns and kUse are passed on so that a failure on unhashable cells
             // names the column and the action.
             return result_refusing_container_cells(self, self.attr("field_picker").attr("value"), kUse);
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_columns", written::sets_value_of("field_picker"), py::arg("columns"))
      .finish();
}
