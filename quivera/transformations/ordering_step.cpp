// Sorting rows by one or more columns, each ascending or descending.
#include "quivera/cell_refusals.hpp"
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

#include <stdexcept>
#include <vector>

using namespace quivera;

namespace uses {
// The quivera modules looked up at run time: helper for Transformation, widgets for the direction
// dropdown, and picker_parts for the row base and the column dropdown.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// This module's handle. The section creates SortDimension rows through it, and the dialog creates
// SortSection, so both must be registered before a dialog is built.
constexpr QuiveraModule this_module{"quivera.transformations.ordering_step"};

// One key per row, top row first, so the first row is the primary key. Each key holds the column
// as a code literal, the column as text, and the truthiness of the direction value: True for
// ascending, False for descending.
std::vector<edits::SortKey> sort_keys(Self self) {
  std::vector<edits::SortKey> keys;
  for (auto row : self.attr("sort_section").attr("get_selectors")()) {
    py::object column = row.attr("column_dropdown").attr("value");
    keys.push_back(
        {code_literal(column), written::text_of(column), truthy(row.attr("direction_dropdown").attr("value"))});
  }
  return keys;
}

// Description and code come from one edits::ordering call. get_description and get_code each
// rebuild the keys from the current rows.
edits::StepText step_text(Self self) {
  auto keys = sort_keys(self);
  return written::code_of([&] { return edits::ordering(keys); });
}

void build_row(py::module_& m) {
  ClassBuilder(m, "SortDimension", {uses::picker_parts.get("SelectorMixin"), ipywidgets().attr("HBox")},
               "One sort key: a column and a direction.")
      .def_init(
          [](Self self, py::object column_options, py::object default_column, py::kwargs kwargs) {
            // selector_group and show_delete_button stay in kwargs for SelectorMixin, which must
            // run before children reads delete_selector_button.
            self.super().attr("__init__")(**kwargs);
            // default_column preselects a column; None leaves the dropdown empty.
            self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
                "options"_a = column_options, "value"_a = default_column, "focus_after_init"_a = true,
                "set_soft_value"_a = true, "width"_a = "sm");
            // Options are (label, value) pairs. The value is the bool that sort_keys reads, and
            // the label is the text that get_directions_string returns.
            self.attr("direction_dropdown") = uses::widgets.get("Singleselect")(
                "options"_a =
                    list_of({py::make_tuple("ascending (A-Z)", true), py::make_tuple("descending (Z-A)", false)}),
                "set_soft_value"_a = true, "width"_a = "sm");
            // The delete button or its empty placeholder goes last, as SelectorMixin expects.
            self.attr("children") = list_of(
                {self.attr("column_dropdown"), self.attr("direction_dropdown"), self.attr("delete_selector_button")});
          },
          py::arg("column_options"), py::arg("default_column") = py::none())
      .def("test_select_column", written::sets_value_of("column_dropdown"), py::arg("column_name"))
      .def("test_select_sort_direction", written::sets_value_of("direction_dropdown"), py::arg("sort_direction"))
      .finish();

  ClassBuilder(m, "SortSection", written::row_section_bases(),
               "The sort keys in priority order, with the button that adds one.")
      .def_init(
          [](Self self, py::object df, py::object default_column) {
            // show_rows runs last, after df and default_column exist, because create_selector and
            // get_initial_selector read them.
            self.super().attr("__init__")();
            self.attr("df") = df;
            self.attr("default_column") = default_column;
            written::show_rows(self, "add column");
          },
          py::arg("df"), py::arg("default_column") = py::none())
      .def(
          "create_selector",
          [](Self self, py::object default_column, py::object show_delete_button, py::kwargs) {
            // Each row lists the frame's column names as they are when that row is created. Extra
            // keywords are ignored.
            return this_module.get("SortDimension")(py::list(self.attr("df").attr("columns")), default_column,
                                                    "selector_group"_a = self.obj,
                                                    "show_delete_button"_a = show_delete_button);
          },
          py::arg("default_column") = py::none(), py::arg("show_delete_button") = py::none())
      .def("get_initial_selector",
           [](Self self) {
             // Only the first row gets the default column and no delete button. Rows added through
             // get_new_selector start with no column and a delete button.
             return self.attr("create_selector")("default_column"_a = self.attr("default_column"),
                                                 "show_delete_button"_a = false);
           })
      .def("get_columns",
           [](Self self) {
             // A row with no column chosen contributes None. get_result_df passes this list on as
             // it is.
             py::list columns;
             for (auto row : self.attr("get_selectors")()) columns.append(row.attr("column_dropdown").attr("value"));
             return columns;
           })
      .def("get_directions",
           [](Self self) {
             py::list directions;
             for (auto row : self.attr("get_selectors")())
               directions.append(row.attr("direction_dropdown").attr("value"));
             return directions;
           })
      .def("get_directions_string",
           [](Self self) {
             py::list labels;
             // Labels such as "ascending (A-Z)", for display rather than code.
             for (auto row : self.attr("get_selectors")()) labels.append(row.attr("direction_dropdown").attr("label"));
             return labels;
           })
      .def(
          "test_select_column",
          [](Self self, py::object name) { written::last_row(self).attr("test_select_column")(name); },
          py::arg("column_name"))
      .def(
          "test_select_sort_direction",
          [](Self self, py::object direction) {
            written::last_row(self).attr("test_select_sort_direction")(direction);
          },
          py::arg("sort_direction"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(ordering_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::picker_parts});
  m.doc() = "The dialog that sorts rows.";
  build_row(m);

  ClassBuilder(m, "OrderingStep", {uses::helper.get("Transformation")},
               "Sorts the rows by one or more columns, each ascending or descending.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // column is taken out of kwargs so the Transformation base never receives it. The section
        // is built after the base init, since it needs get_df.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("sort_section") = this_module.get("SortSection")(self.attr("get_df")(), column);
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Sort column(s)");
             self.attr("set_content")(self.attr("sort_section"), self.attr("rename_df_group"));
           })
      .def("get_result_df",
           [](Self self) {
             // Passes the chosen columns, the verb and the hint to result_refusing_odd_cells,
             // which produces the result frame.
             return result_refusing_odd_cells(self, self.attr("sort_section").attr("get_columns")(), "sort by",
                                              "Please turn the column into text first (with <b>To String</b>), so "
                                              "that its values sort alphabetically, or choose another column.");
           })
      .def("get_description", [](Self self) { return written::as_str(step_text(self).description); })
      .def("get_code", [](Self self) { return written::as_str(step_text(self).code); })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties;
             // Counts rows, including rows with no column chosen yet.
             properties["sort_dimensions_count"] = py::len(self.attr("sort_section").attr("get_columns")());
             return properties;
           })
      .def(
          "test_select_column",
          [](Self self, py::object name) { self.attr("sort_section").attr("test_select_column")(name); },
          py::arg("column_name"))
      .def(
          "test_select_sort_direction",
          [](Self self, py::object direction) {
            bool ascending;
            // Tests pass the words "ascending" or "descending". They become the bool the direction
            // dropdown holds, and any other value raises a plain Exception.
            if (py::str("ascending").equal(direction)) {
              ascending = true;
            } else if (py::str("descending").equal(direction)) {
              ascending = false;
            } else {
              raise(PyExc_Exception, std::string("Invalid sort direction"));
            }
            // Only the bottom row's direction is set.
            self.attr("sort_section").attr("test_select_sort_direction")(py::bool_(ascending));
          },
          py::arg("sort_direction"))
      .finish();
}
