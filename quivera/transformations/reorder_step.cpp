// Moving columns to the start, the end, or before or after another column.
#include "quivera/column_picker.hpp"
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// The modules this file fetches from: Transformation from helper and Singleselect from widgets.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Looks up PositionSelector, built in this module, when a ReorderStep is created.
constexpr QuiveraModule this_module{"quivera.transformations.reorder_step"};
// These option texts are also the values compared in position_of and abstract_chosen, and they are
// exported under the same names. Changing a text therefore changes what every comparison matches.
const char* const START_OF_DATAFRAME = "Start of dataframe";
const char* const END_OF_DATAFRAME = "End of dataframe";
const char* const BEFORE_SELECTED_COLUMN = "Before the column";
const char* const AFTER_SELECTED_COLUMN = "After the column";
const char* const CODE_TYPE_DISCRETE = "Explicit - list columns by name";
const char* const CODE_TYPE_ABSTRACT = "Abstract - use list comprehension";
// From this many columns on the explicit code gets long: the list
// comprehension comes first.
constexpr py::ssize_t kAbstractFrom = 30;

// True only for a str equal to text; None or any other type gives false.
bool is(py::handle value, const char* text) { return py::str(text).equal(value); }

// Maps the type dropdown's text to a position. Anything else, including no choice, gives start;
// for example, Before the column gives before.
edits::Position position_of(py::handle value) {
  if (is(value, END_OF_DATAFRAME)) return edits::Position::end;
  if (is(value, BEFORE_SELECTED_COLUMN)) return edits::Position::before;
  if (is(value, AFTER_SELECTED_COLUMN)) return edits::Position::after;
  return edits::Position::start;
}

// Builds the description and code from the current widgets. The anchor is read even for start or
// end, from whatever column_dropdown holds.
edits::StepText step_text(Self self, bool abstract) {
  py::object position_selector = self.attr("position_selector");
  edits::ReorderRequest request;
  // Every label of the frame in order, alongside the moved labels in the picker's order.
  request.columns = written::literals(self.attr("get_df")().attr("columns"));
  request.moved = written::literals(self.attr("field_picker").attr("value"));
  request.position = position_of(position_selector.attr("type_dropdown").attr("value"));
  request.anchor = code_literal(position_selector.attr("get_column")());
  request.abstract = abstract;
  return written::code_of([&] { return edits::reorder(request); });
}

// Any value other than the explicit option, including no choice, selects the list comprehension.
bool abstract_chosen(Self self) { return !is(self.attr("code_type").attr("value"), CODE_TYPE_DISCRETE); }

void build_position_selector(py::module_& m) {
  ClassBuilder(m, "PositionSelector", {ipywidgets().attr("VBox")},
               "The target position: start, end, or before or after a column.")
      .def_init(
          [](Self self, py::object df) {
            self.super().attr("__init__")();
            self.attr("df") = df;
            self.attr("type_dropdown") = uses::widgets.get("Singleselect")(
                "options"_a = list_of({py::str(START_OF_DATAFRAME), py::str(END_OF_DATAFRAME),
                                       py::str(AFTER_SELECTED_COLUMN), py::str(BEFORE_SELECTED_COLUMN)}),
                "placeholder"_a = "Choose position", "set_soft_value"_a = true, "width"_a = "md",
                "on_change"_a = self.attr("update_layout"));
            self.attr("column_box") = ipywidgets().attr("HBox")();
            self.attr("children") = list_of({self.attr("type_dropdown"), self.attr("column_box")});
            // Created at once, so get_column has a dropdown to read before any position is chosen.
            self.attr("create_column_dropdown")();
          },
          py::arg("df"))
      .def("create_column_dropdown",
           [](Self self) {
             // Each call replaces column_dropdown with a new widget, so a column chosen earlier is
             // dropped.
             self.attr("column_dropdown") = uses::widgets.get("Singleselect")(
                 "options"_a = py::list(self.attr("df").attr("columns")), "placeholder"_a = "Choose column",
                 "focus_after_init"_a = true, "set_soft_value"_a = true, "width"_a = "md");
           })
      .def("update_layout",
           [](Self self, py::args, py::kwargs) {
             py::object value = self.attr("type_dropdown").attr("value");
             // Before or after shows a fresh column dropdown. Start and end empty the box, but the
             // last dropdown stays in column_dropdown and get_column still returns its value.
             if (is(value, AFTER_SELECTED_COLUMN) || is(value, BEFORE_SELECTED_COLUMN)) {
               self.attr("create_column_dropdown")();
               self.attr("column_box").attr("children") = list_of({self.attr("column_dropdown")});
             } else {
               self.attr("column_box").attr("children") = py::list();
             }
           })
      .def("get_column", [](Self self) { return self.attr("column_dropdown").attr("value"); })
      .finish();
}

}  // namespace

PYBIND11_MODULE(reorder_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that moves columns.";
  // Exported so that callers and tests can set the dropdowns by these texts.
  m.attr("START_OF_DATAFRAME") = START_OF_DATAFRAME;
  m.attr("END_OF_DATAFRAME") = END_OF_DATAFRAME;
  m.attr("BEFORE_SELECTED_COLUMN") = BEFORE_SELECTED_COLUMN;
  m.attr("AFTER_SELECTED_COLUMN") = AFTER_SELECTED_COLUMN;
  m.attr("CODE_TYPE_DISCRETE") = CODE_TYPE_DISCRETE;
  m.attr("CODE_TYPE_ABSTRACT") = CODE_TYPE_ABSTRACT;
  build_position_selector(m);

  ClassBuilder(m, "ReorderStep", {uses::helper.get("Transformation")},
               "Moves the chosen columns, in the order chosen, to the start, the end, or before or "
               "after another column.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // The preset column starts as the picker's only choice.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        py::object df = self.attr("get_df")();
        self.attr("field_picker") =
            column_picker::frame_columns_choice(self, py::dict("value"_a = list_of({column}), "width"_a = "lg"));
        py::list code_types = list_of({py::str(CODE_TYPE_DISCRETE), py::str(CODE_TYPE_ABSTRACT)});
        // Example: a frame of 30 columns lists the abstract type first, while a frame of 29 lists
        // the explicit type first.
        if (py::len(df.attr("columns")) >= kAbstractFrom) code_types.attr("reverse")();
        self.attr("code_type") = uses::widgets.get("Singleselect")(
            "options"_a = code_types, "placeholder"_a = "Choose type", "set_soft_value"_a = true, "width"_a = "lg");
        // The selector keeps the frame as it is at construction for its column options.
        self.attr("position_selector") = this_module.get("PositionSelector")(df);
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Change column order");
             self.attr("set_content")(written::html("Move the columns"), self.attr("field_picker"),
                                      written::html("to the position"), self.attr("position_selector"),
                                      self.attr("spacer"), written::html("Code type"), self.attr("code_type"),
                                      self.attr("rename_df_group"));
           })
      .def("get_description", [](Self self) { return written::as_str(step_text(self, false).description); })
      .def("get_discrete_code", [](Self self) { return written::as_str(step_text(self, false).code); })
      .def("get_abstract_code", [](Self self) { return written::as_str(step_text(self, true).code); })
      .def("get_code",
           [](Self self) {
             // Dispatches through the two methods, so either code form can also be asked for
             // directly.
             return abstract_chosen(self) ? self.attr("get_abstract_code")() : self.attr("get_discrete_code")();
           })
      .def("test_select_columns", written::sets_value_of("field_picker"), py::arg("columns"))
      .def(
          "test_select_position",
          [](Self self, py::object position, py::object column) {
            // The type is set before the column. When update_layout runs for before or after, it
            // replaces column_dropdown, so a column set first would go to the replaced dropdown.
            py::object selector = self.attr("position_selector");
            selector.attr("type_dropdown").attr("value") = position;
            if (!column.is_none()) selector.attr("column_dropdown").attr("value") = column;
          },
          py::arg("position"), py::arg("column") = py::none())
      .finish();
}
