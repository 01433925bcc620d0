// Dropping the rows that hold a missing value in any column or in chosen
// columns.
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// Builds a dialog that drops rows holding a missing value, either in any column or only in the
// chosen ones. The multiselect lists an "[All columns]" label ahead of the frame's columns and
// starts on it; in_all_columns decides which request is built, and the description, the code and
// the metainfo all follow from that decision.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Exported to Python as ALL_COLUMNS_DESCRIPTOR; it is an option label, not a column name.
const char* const ALL_COLUMNS_DESCRIPTOR = "[All columns]";

py::list chosen(Self self) { return py::list(self.attr("column_pick_list").attr("value")); }

bool in_all_columns(Self self) {
  py::list columns = chosen(self);
  // An empty choice also means all columns, and the label wins when it is chosen alongside names:
  // ['[All columns]', 'Age'] still drops on any column.
  return py::len(columns) == 0 || truthy(columns.attr("__contains__")(ALL_COLUMNS_DESCRIPTOR));
}

edits::StepText step_text(Self self) {
  edits::DropMissingRequest request;
  request.all_columns = in_all_columns(self);
  // Column literals are filled in only for a real subset.
  if (!request.all_columns) request.columns = written::literals(chosen(self));
  return edits::drop_missing(request);
}

}  // namespace

PYBIND11_MODULE(drop_missing_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that drops rows with missing values.";
  m.attr("ALL_COLUMNS_DESCRIPTOR") = ALL_COLUMNS_DESCRIPTOR;

  ClassBuilder(m, "DropMissingStep", {uses::helper.get("Transformation")},
               "Drops every row with a missing value in any column, or in the chosen columns.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::list options;
        options.append(ALL_COLUMNS_DESCRIPTOR);
        // The column options come from the input frame at construction.
        for (auto column : self.attr("get_df")().attr("columns")) options.append(column);
        self.attr("column_pick_list") = uses::widgets.get("Multiselect")(
            "options"_a = options, "placeholder"_a = "Choose column(s)",
            "value"_a = list_of({py::str(ALL_COLUMNS_DESCRIPTOR)}), "focus_after_init"_a = true, "width"_a = "lg");
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Drop missing values");
             self.attr("set_content")(written::html("Drop rows with any missing value in"),
                                      self.attr("column_pick_list"), self.attr("rename_df_group"));
           })
      .def("_drop_na_in_all_columns", [](Self self) { return in_all_columns(self); })
      .def("get_description", [](Self self) { return written::as_str(step_text(self).description); })
      .def("get_code", [](Self self) { return written::as_str(step_text(self).code); })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties;
             // Counts the chosen entries as they stand, the label included, so the default choice
             // gives 1.
             properties["drop_na_columns_count"] = py::len(chosen(self));
             properties["drop_na_in_all_columns"] = in_all_columns(self);
             return properties;
           })
      .def("test_select_columns", written::sets_value_of("column_pick_list"), py::arg("columns"))
      .finish();
}
