// Dropping duplicated rows, compared on all or on chosen columns.
#include "quivera/cell_refusals.hpp"
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// Builds a dialog that drops duplicated rows, compared on the columns chosen in a FieldPicker,
// keeping the first or the last row of each group of duplicates. step_text turns the picker value
// and the keep dropdown into an edits::DedupeRequest, and both get_description and get_code take
// their text from it. Before the result frame is built, the compared columns are screened for
// array columns and container cells.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    field_picker{"quivera.transformations.field_picker"};
}  // namespace uses

namespace {

// The picker's value may be a list of names or, for a special entry, a pandas Index; py::list
// turns either into a list.
py::list compared_columns(Self self) { return py::list(self.attr("column_pick_list").attr("value")); }

edits::StepText step_text(Self self) {
  py::object value = self.attr("column_pick_list").attr("value");
  py::list columns(value);
  edits::DedupeRequest request;
  // Every column of the input frame: whole rows, no subset.
  if (py::len(columns) != py::len(self.attr("get_df")().attr("columns"))) request.subset = written::literals(columns);
  request.keep = written::text_of(self.attr("keep_dropdown").attr("value"));
  // The raw picker value is kept for the description text.
  request.basis_text = written::text_of(value);
  return written::code_of([&] { return edits::dedupe(request); });
}

}  // namespace

PYBIND11_MODULE(dedupe_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::field_picker});
  m.doc() = "The dialog that drops duplicated rows.";

  ClassBuilder(m, "DedupeStepTransformer", {uses::helper.get("Transformation")},
               "Drops duplicated rows, keeping the first or the last of each group of duplicates.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        // Starts on the all-columns entry, so by default whole rows are compared.
        self.attr("column_pick_list") = uses::field_picker.get("FieldPicker")(
            "transformation"_a = self.obj, "focus_after_init"_a = true, "set_all_columns_as_default"_a = true,
            "css_classes"_a = list_of({py::str("quivera-dedupe-step-columns-cypress-id")}));
        // Options are (label, value) pairs; the value, first or last, is what step_text and
        // get_metainfos read.
        self.attr("keep_dropdown") = uses::widgets.get("Singleselect")(
            "options"_a = list_of(
                {py::make_tuple("keep first duplicate", "first"), py::make_tuple("keep last duplicate", "last")}),
            "set_soft_value"_a = true, "width"_a = "lg",
            "css_classes"_a = list_of({py::str("quivera-dedupe-step-keep-option-cypress-id")}));
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Remove Duplicates");
             self.attr("set_content")(written::html("Identify duplicates based on"), self.attr("column_pick_list"),
                                      written::html("and"), self.attr("keep_dropdown"), self.attr("rename_df_group"));
           })
      .def("is_valid_transformation",
           [](Self self) {
             // Counts the names the picker resolves to, so a special entry that matches no column
             // is refused as well.
             if (py::len(compared_columns(self)) == 0) {
               raise_user_error(std::string("No columns are selected.<br>Please select one or multiple columns"));
             }
             return true;
           })
      .def("get_result_df",
           [](Self self) {
             // Both screens look only at the compared columns, and the array check runs before the
             // container-cell one.
             refuse_array_columns(self.attr("get_df")(), compared_columns(self), "compare to find duplicates");
             return result_refusing_container_cells(self, compared_columns(self), "compare to find duplicates");
           })
      .def("get_description", [](Self self) { return written::as_str(step_text(self).description); })
      .def("get_code", [](Self self) { return written::as_str(step_text(self).code); })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties;
             properties["dedupe_step_keep"] = self.attr("keep_dropdown").attr("value");
             return properties;
           })
      .def("test_select_columns", written::sets_value_of("column_pick_list"), py::arg("columns"))
      .def("test_select_keep", written::sets_value_of("keep_dropdown"), py::arg("keep"))
      .finish();
}
