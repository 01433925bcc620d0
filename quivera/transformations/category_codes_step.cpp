// Integer codes for the values of chosen columns (pandas' factorize), each in
// a new column named after its source.
#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/value_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    field_picker{"quivera.transformations.field_picker"};
}  // namespace uses

namespace {

// The typed missing-value code as an integer (int() accepts blanks, a sign
// and underscores between digits), or a user error.
long long missing_code(Self self) {
  // The widget's raw text goes through Python's own int(), so " -1 " or "+1_0" parse the way a
  // user of Python would expect.
  py::object text = self.attr("na_sentinel").attr("value");
  try {
    return builtins().attr("int")(text).cast<long long>();
  } catch (py::error_already_set& error) {
    // Only a ValueError or an OverflowError falls through to the user error, and any other Python
    // error propagates unchanged. A number too large for long long fails the cast and also lands
    // on the user error.
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OverflowError)) throw;
  } catch (py::cast_error&) {
  }
  // The typed text is escaped before it goes into this HTML message.
  raise_user_error(py::str("The code for the missing values needs to be an integer (e.g. 0, 1, -1, etc).<br>\n"
                           "            It seems like the current value ({}) is not an integer.<br>\n"
                           "            Please adjust the value")
                       .format(escaped(text)));
}

// The new column's label: the name with the suffix, or the column itself
// (replaced by its codes) when the suffix is empty.
py::object target_label(py::handle column, const py::str& suffix) {
  // With an empty suffix the label is the column object itself, so the codes overwrite the source
  // column. With "_label", column "age" gives "age_label", and a non-string label 3 gives
  // "3_label".
  if (py::len(suffix) == 0) return py::reinterpret_borrow<py::object>(column);
  return py::str(column) + suffix;
}

steps::StepText step_text(Self self) {
  steps::CategoryCodesRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  // The checkbox's truthiness picks whether codes follow sorted values or first appearance.
  request.sort_by_value = truthy(self.attr("sort_label_codes").attr("value"));
  // This raises for non-integer text, so neither the description nor the code can be built from an
  // invalid missing-value code.
  request.missing_code = missing_code(self);
  py::str suffix = self.attr("new_column_suffix").attr("value");
  // Each chosen column, in the picker's order, adds one entry: its code literal, the literal of
  // its target label, and its escaped name for the description.
  for (auto column : self.attr("columns").attr("value")) {
    request.columns.push_back(
        {code_literal(column), code_literal(target_label(column, suffix)), utf8(escaped(column))});
  }
  // get_description and get_code both rebuild this request from the current widget values, so the
  // two always describe the same step.
  return steps::category_codes_step(request);
}

// A new column of codes may not replace another column (an empty suffix
// replaces the chosen column itself, as asked).
void refuse_existing_names(Self self) {
  py::str suffix = self.attr("new_column_suffix").attr("value");
  // With an empty suffix every target is a chosen column itself, which exists by design, so there
  // is nothing to check.
  if (py::len(suffix) == 0) return;
  py::object columns = self.attr("get_df")().attr("columns");
  for (auto column : self.attr("columns").attr("value")) {
    py::object name = target_label(column, suffix);
    // Membership is tested against the current frame's column labels, and the first clash raises.
    if (!truthy(columns.attr("__contains__")(name))) continue;
    raise_user_error(py::str("The new column <b>{}</b> would replace the existing column of that name.<br>Please "
                             "choose another suffix, or rename or drop that column first.")
                         .format(escaped(name)));
  }
}

}  // namespace

PYBIND11_MODULE(category_codes_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::field_picker});
  m.doc() = "The dialog that turns the values of columns into integer codes.";

  ClassBuilder(m, "CategoryCodesStep", {uses::helper.get("Transformation")},
               "Adds, for every chosen column, a column of integer codes of its values.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // The parent initialiser runs first, before the widgets below pass self as their
        // transformation or execute target.
        self.super().attr("__init__")(*args, **kwargs);
        // With no default columns the picker starts empty, and is_valid_transformation refuses it
        // until a column is chosen.
        self.attr("columns") =
            uses::field_picker.get("FieldPicker")("transformation"_a = self.obj, "focus_after_init"_a = true,
                                                  "set_all_columns_as_default"_a = false, "width"_a = py::none());
        // The default "-1" stays text here and is parsed only when the step is validated or its
        // code is built.
        self.attr("na_sentinel") = uses::widgets.get("Text")(
            "value"_a = "-1", "description"_a = "Code for missing values:", "execute"_a = self.obj);
        self.attr("new_column_suffix") = uses::widgets.get("Text")(
            "value"_a = "_label", "description"_a = "Suffix for new column name:", "execute"_a = self.obj);
        // Unticked, codes follow the order in which values first appear.
        self.attr("sort_label_codes") = ipywidgets().attr("Checkbox")(
            "value"_a = false, "description"_a = "Sort label codes by value (otherwise in order of appearance)");
        self.attr("sort_label_codes").attr("add_class")("quivera-checkbox");
      })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")("CategoryCodesStep");
             self.attr("set_content")(html("Encode the columns"), self.attr("columns"), html("<br>"),
                                      self.attr("sort_label_codes"), self.attr("na_sentinel"),
                                      self.attr("new_column_suffix"));
           })
      .def("is_valid_transformation",
           [](Self self) {
             // This is called only for its check; the parsed value is discarded, and non-integer
             // text raises here.
             missing_code(self);
             // A step that changes nothing would be recorded as if it did.
             if (py::len(self.attr("columns").attr("value")) == 0) {
               raise_user_error("Please choose at least one column to encode.");
             }
             // Name clashes are checked only after the code and the column choice have passed.
             refuse_existing_names(self);
             return true;
           })
      .def("get_result_df",
           [](Self self) {
             // Unsorted codes refuse only container cells. Sorted codes go through the stricter
             // refusal of odd cells, whose message suggests unticking the box or converting the
             // column to text.
             if (!truthy(self.attr("sort_label_codes").attr("value"))) {
               return result_refusing_container_cells(self, self.attr("columns").attr("value"), "give codes to");
             }
             return result_refusing_odd_cells(
                 self, self.attr("columns").attr("value"), "give sorted codes to",
                 "Please untick <b>Sort label codes by value</b> (the codes then follow the order in which the "
                 "values first appear), or turn the column into text first (with <b>To String</b>).");
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_columns", written::sets_value_of("columns"), py::arg("columns"))
      .finish();
}
