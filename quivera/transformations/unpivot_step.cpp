// Reshaping a frame from wide to long format (melt): every column but the
// chosen index columns becomes rows of variable and value.
#include "quivera/column_picker.hpp"
#include "quivera/glue.hpp"
#include "quivera/reshape_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// The two modules this file draws on; both are handed to declare_uses when the extension module is
// set up below.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Builds the melt's description and code from the frame names that the helper module holds and the
// index columns picked now, so get_description and get_code each read the picker afresh.
steps::StepText step_text(Self self) {
  auto helper = uses::helper.module();
  // The two empty braces leave id_columns and id_columns_html empty until the picked columns fill
  // them below.
  steps::UnpivotRequest request{utf8(helper.attr("DF_OLD")), utf8(helper.attr("DF_NEW")), {}, {}};
  py::list columns(self.attr("field_picker").attr("value"));
  // The same list is written twice, once as code literals and once as escaped HTML, so both keep
  // the order of the picker.
  request.id_columns = written::literals(columns);
  request.id_columns_html = written::escaped_texts(columns);
  return steps::unpivot_step(request);
}

// melt names its new columns "variable" and "value" and refuses a frame that
// already has a column of either name, even an index column.
bool check_melted_names(Self self) {
  py::object columns = self.attr("get_df")().attr("columns");
  // Both names are looked up in the frame's column labels; a name that is absent is skipped and
  // the next one checked.
  for (const char* name : {"variable", "value"}) {
    if (!truthy(columns.attr("__contains__")(name))) continue;
    // The name fills both {0} places, so the message names the clashing column twice.
    raise_user_error(py::str("The dataframe already has a column named <b>{0}</b>, the name that melting gives "
                             "one of its new columns, so the two would clash.<br>Please rename the column "
                             "<b>{0}</b> first (with <b>Rename columns</b>), then melt.")
                         .format(name));
  }
  return true;
}

}  // namespace

PYBIND11_MODULE(unpivot_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that reshapes a frame from wide to long format.";

  ClassBuilder(m, "UnpivotStep", {uses::helper.get("Transformation")},
               "Melts every column except the chosen index columns into variable and value rows.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // The column is taken out of kwargs, so the base constructor receives only the remaining
        // arguments; it becomes the one preselected index column.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("field_picker") = column_picker::frame_columns_choice(self, py::dict("value"_a = list_of({column})));
        self.attr("explanation_image") = hint_image("wide_to_long.png");
      })
      .def("render",
           [](Self self, py::kwargs) {
             // A small maker of HTML text widgets, used for the two lines of text below.
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")("Unpivot / Melt wide to long format");
             // The arguments appear in the dialog in this order: image, two texts, the picker,
             // then the rename group.
             self.attr("set_content")(
                 self.attr("explanation_image"), html("Melts all columns except the index column(s)."),
                 html("<h4>Select index column(s):</h4>"), self.attr("field_picker"), self.attr("rename_df_group"));
           })
      .def("is_valid_transformation", check_melted_names)
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def("test_set_columns", written::sets_value_of("field_picker"), py::arg("columns"))
      .finish();
}
