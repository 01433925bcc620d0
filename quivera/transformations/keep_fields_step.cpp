// Selecting or dropping columns: the chosen names or one special entry of the
// column picker.
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// field_picker supplies the FieldPicker widget that builds the selection code in step_text.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    field_picker{"quivera.transformations.field_picker"};
}  // namespace uses

namespace {

// These two strings are the values of the select_type dropdown, the keys of TRANSFORMATIONS and
// the module's KEEP and DROP attributes, so all three must stay equal.
const char* const KEEP = "keep";
const char* const DROP = "drop";

// Only the exact text "drop" counts as dropping; any other value, None included, is treated as
// keep.
bool drops(Self self) { return py::str(DROP).equal(self.attr("select_type").attr("value")); }

// When dropping, the picker supplies only the list of column names. When keeping, it supplies the
// whole selection expression on the frame. edits::keep_fields then writes the step from the
// request inside written::code_of.
edits::StepText step_text(Self self) {
  py::object picker = self.attr("columns");
  edits::KeepFieldsRequest request;
  request.drop = drops(self);
  request.selection = utf8(request.drop ? picker.attr("get_columns_code")() : picker.attr("get_df_code")());
  return written::code_of([&] { return edits::keep_fields(request); });
}

// Sets the mode before the columns, mirroring a user who first picks Select or Drop and then the
// columns.
void set_choice(Self self, const char* action, py::object columns) {
  self.attr("select_type").attr("value") = action;
  self.attr("columns").attr("value") = columns;
}

}  // namespace

PYBIND11_MODULE(keep_fields_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::field_picker});
  m.doc() = "The dialog that keeps or drops columns.";
  m.attr("KEEP") = KEEP;
  m.attr("DROP") = DROP;
  py::dict transformations;
  // The templates hold %s where the selection goes: keep uses the picker's expression as it
  // stands, and drop wraps the column list in a drop call on the DF_OLD frame.
  transformations[KEEP] = py::dict("description"_a = "<b>Select columns</b>", "code"_a = "%s");
  transformations[DROP] = py::dict("description"_a = "<b>Drop columns</b>",
                                   "code"_a = py::str(uses::helper.get("DF_OLD")) + py::str(".drop(columns=%s)"));
  m.attr("TRANSFORMATIONS") = transformations;

  ClassBuilder(m, "KeepFieldsStep", {uses::helper.get("Transformation")},
               "Keeps the chosen columns (in the order chosen) or drops them.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        // Options are (label, value) pairs, so the dropdown shows "Select" or "Drop" and its value
        // is KEEP or DROP.
        self.attr("select_type") = uses::widgets.get("Singleselect")(
            "options"_a = list_of({py::make_tuple("Select", KEEP), py::make_tuple("Drop", DROP)}),
            "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "sm");
        // The picker receives this step as its transformation, so it can read the step's frame.
        self.attr("columns") = uses::field_picker.get("FieldPicker")("transformation"_a = self.obj,
                                                                     "show_all_columns"_a = false, "width"_a = "lg");
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Select or drop columns");
             // rename_df_group is not set in this initializer; it must already exist on self,
             // which the base initializer called above is expected to provide.
             self.attr("set_content")(self.attr("select_type"), self.attr("columns"), self.attr("rename_df_group"));
           })
      .def("get_description", [](Self self) { return written::as_str(step_text(self).description); })
      .def("get_code", [](Self self) { return written::as_str(step_text(self).code); })
      .def("reset_preview_columns_selection", [](Self self) { return !drops(self); })
      .def("get_metainfos",
           [](Self self) {
             // Reports how many columns were chosen and whether they were kept or dropped.
             py::dict properties;
             properties["keep_fields_step_count"] = py::len(self.attr("columns").attr("value"));
             properties["keep_fields_step_type"] = self.attr("select_type").attr("value");
             return properties;
           })
      .def(
          "test_keep_fields_step", [](Self self, py::object columns) { set_choice(self, KEEP, columns); },
          py::arg("columns"))
      .def(
          "test_drop_columns", [](Self self, py::object columns) { set_choice(self, DROP, columns); },
          py::arg("columns"))
      .finish();
}
