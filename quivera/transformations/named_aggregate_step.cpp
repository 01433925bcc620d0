// Grouping rows and calculating one aggregation per row of the form, each into
// a result column whose name the user may give.
#include "quivera/column_picker.hpp"
#include "quivera/group_dialog.hpp"

#include <vector>

using namespace quivera;

namespace uses {
// The quivera modules whose attributes the classes below look up when they run: helper for
// Transformation and list_to_string, widgets for the inputs, and picker_parts for the row base and
// the column dropdown.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// This module's own handle. Rows read AGGREGATION_OPTIONS through it, and the row class is created
// by its name "AggregationSelector", so both must be set on the module before any row is built.
constexpr QuiveraModule this_module{"quivera.transformations.named_aggregate_step"};

// The typed name as typed, else column + "_" + function.
py::str result_name(py::handle row) {
  // An empty box counts as no name. Nothing is stripped, so a name of only spaces is kept as
  // typed.
  py::str typed = py::str(row.attr("new_column_name").attr("value"));
  if (py::len(typed) > 0) return typed;
  // For example, with column price, function sum and an empty box, the name is price_sum. Both
  // dropdown values go through str.format, so a None value appears as None in the name.
  return py::str("{}_{}").format(row.attr("column_dropdown").attr("value"),
                                 row.attr("aggregation_dropdown").attr("value"));
}

// Packs one row into the fields the grouping code needs: the result name as UTF-8, what
// written::is_keyword_name says of that name, the column as a code literal and the function as
// text. Code building and the keyword-syntax test both use this, so they see the same name.
grouping::NamedCalculation calculation_of(py::handle row) {
  py::str name = result_name(row);
  return {utf8(name), written::is_keyword_name(name), code_literal(row.attr("column_dropdown").attr("value")),
          written::text_of(row.attr("aggregation_dropdown").attr("value"))};
}

// Defines the row class first, then the section that creates rows by that class's name through
// this_module.
void build_row(py::module_& m) {
  // SelectorMixin is listed before HBox, so the mixin's __init__ pops selector_group and
  // show_delete_button before HBox sees the keywords.
  ClassBuilder(m, "AggregationSelector", {uses::picker_parts.get("SelectorMixin"), ipywidgets().attr("HBox")},
               "One result column: an aggregation function of a column, optionally named.")
      .def_init(
          [](Self self, py::object df_columns, py::object show_delete_button, py::kwargs kwargs) {
            // show_delete_button is a named parameter here, so it is put back into kwargs. The
            // mixin pops it and builds delete_selector_button from it.
            kwargs["show_delete_button"] = show_delete_button;
            // The super call must run first: new_column_name below reads selector_group, and the
            // children list reads delete_selector_button, and the mixin sets both.
            self.super().attr("__init__")(**kwargs);
            // Focus follows show_delete_button. A row the user adds takes focus; the first row,
            // built without a delete button, does not.
            self.attr("aggregation_dropdown") = uses::widgets.get("Singleselect")(
                "options"_a = this_module.get("AGGREGATION_OPTIONS"), "placeholder"_a = "Choose aggregation",
                "set_soft_value"_a = true, "width"_a = "sm", "focus_after_init"_a = show_delete_button);
            self.attr("column_dropdown") =
                uses::picker_parts.get("SingleColumnSelector")("options"_a = df_columns, "width"_a = "sm");
            // Pressing execute in the name box goes to the row's selector_group. The section class
            // below defines execute and forwards it to the dialog's transformation.
            self.attr("new_column_name") = uses::widgets.get("Text")("placeholder"_a = "Column name (optional)",
                                                                     "execute"_a = self.attr("selector_group"));
            auto HBox = ipywidgets().attr("HBox");
            // The row reads "sum" beside a column that shows "of price" above "as total".
            py::object lines = ipywidgets().attr("VBox")(
                list_of({HBox(list_of({written::html(" of "), self.attr("column_dropdown")})),
                         HBox(list_of({written::html("as"), self.attr("new_column_name")}))}));
            // The delete button, or the mixin's empty placeholder, stays last among the children,
            // as SelectorMixin expects.
            self.attr("children") =
                list_of({self.attr("aggregation_dropdown"), lines, self.attr("delete_selector_button")});
          },
          py::arg("df_columns"), py::arg("show_delete_button") = true)
      .def("has_valid_value",
           [](Self self) {
             // Raises a user error rather than returning false. The column is checked before the
             // function, and the name is never checked because an empty name gets a default.
             if (!truthy(self.attr("column_dropdown").attr("value"))) {
               raise_user_error(
                   std::string("You didn't specify a <b>column</b> what you want to aggregate.<br>\n"
                               "                Please select a column to aggregate."));
             }
             if (!truthy(self.attr("aggregation_dropdown").attr("value"))) {
               raise_user_error(
                   std::string("You didn't specify an <b>aggregation function</b> (e.g. sum or mean)<br>\n"
                               "                for your column(s)."));
             }
             return true;
           })
      .def("get_new_column_name", [](Self self) { return result_name(self.obj); })
      .def("get_simple_aggregation_syntax",
           [](Self self) {
             // Builds name=(column, 'function'), for example total=(<column literal>, 'sum'). The
             // column is already a code literal from calculation_of, while the function text is
             // placed between single quotes here.
             auto calculation = calculation_of(self.obj);
             return written::as_str(calculation.result_name + "=(" + calculation.column + ", '" + calculation.function +
                                    "')");
           })
      .def("has_valid_simple_syntax",
           [](Self self) {
             // Any Python error raised while reading the row or testing the name makes the answer
             // false instead of propagating.
             try {
               return grouping::fits_keyword_syntax(calculation_of(self.obj));
             } catch (py::error_already_set&) {
               return false;
             }
           })
      .def("get_robust_aggregation_dict",
           [](Self self) {
             // A one-entry dict holding the raw widget values, not code text, for example
             // {'price_sum': ('price', 'sum')}.
             py::dict entry;
             entry[result_name(self.obj)] = py::make_tuple(self.attr("column_dropdown").attr("value"),
                                                           self.attr("aggregation_dropdown").attr("value"));
             return entry;
           })
      .def(
          "test_select_aggregation_functions",
          [](Self self, py::object function, py::object column, py::object name) {
            // Sets the widgets directly, function first. An empty name makes result_name fall back
            // to column_function.
            self.attr("aggregation_dropdown").attr("value") = function;
            self.attr("column_dropdown").attr("value") = column;
            self.attr("new_column_name").attr("value") = name;
          },
          py::arg("aggregation_function"), py::arg("column_name"), py::arg("new_column_name"))
      .finish();

  // Holds the calculation rows. add_calculation_rows gives it its heading, the row class name and
  // the df_columns argument each row receives.
  ClassBuilder section(m, "AggregationSection", written::row_section_bases(),
                       "The calculation rows of the named aggregation, with the button that adds one.");
  // Every row offers the columns of the frame the dialog opened on.
  group_dialog::add_calculation_rows(
      section, "<h4>and Calculate</h4>", this_module, "AggregationSelector", "df_columns",
      [](Self self) {
        // Copies the frame's column names into a Python list.
        self.attr("df_columns") = py::list(self.attr("transformation").attr("get_df")().attr("columns"));
      })
      .def("get_aggregation_code",
           [](Self self) {
             // Each row is checked before it is added, top to bottom. The first incomplete row
             // raises its user error and no code is returned.
             std::vector<grouping::NamedCalculation> calculations;
             for (auto row : self.attr("get_selectors")()) {
               row.attr("has_valid_value")();
               calculations.push_back(calculation_of(row));
             }
             return written::as_str(written::code_of([&] { return grouping::named_aggregation_code(calculations); }));
           })
      .def("_calculations",
           [](Self self) {
             // Pairs are (column, function). A row whose function is None is skipped, a row with
             // no column yet is kept, and the result name is ignored.
             py::list pairs;
             for (auto row : self.attr("get_selectors")()) {
               py::object function = row.attr("aggregation_dropdown").attr("value");
               if (!function.is_none())
                 pairs.append(py::make_tuple(row.attr("column_dropdown").attr("value"), function));
             }
             return pairs;
           })
      .def("execute", [](Self self) { self.attr("transformation").attr("execute")(); })
      .def(
          "test_select_aggregation_functions",
          [](Self self, py::object function, py::object column, py::object name) {
            // Only the bottom row is set; earlier rows keep their values.
            written::last_row(self).attr("test_select_aggregation_functions")(function, column, name);
          },
          py::arg("aggregation_function"), py::arg("column_name"), py::arg("new_column_name"))
      .finish();
}

}  // namespace

// Order matters. AGGREGATION_OPTIONS must be on the module before build_row, since rows read it
// when they are built, and build_row registers the row and section classes before the dialog class
// is defined.
PYBIND11_MODULE(named_aggregate_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::picker_parts});
  m.doc() = "The group-by dialog with named result columns.";
  m.attr("AGGREGATION_OPTIONS") = group_dialog::aggregation_options();
  build_row(m);

  ClassBuilder dialog(m, "NamedAggregateStep", {uses::helper.get("Transformation")},
                      "Groups rows by columns and calculates one aggregation per row of the form, into a "
                      "result column that can be named; as a new table or as new columns of every row.");
  group_dialog::add_form_init(dialog, this_module, nullptr, nullptr);
  group_dialog::add_shared_hooks(dialog)
      .def("render",
           [](Self self, py::kwargs) {
             // The form shows, from top to bottom: group columns, calculation rows, the merge
             // choice and the rename group.
             self.attr("set_title")("Group by with column rename");
             self.attr("set_content")(written::html("<h4>Group By</h4>"), self.attr("groupby_columns"),
                                      written::html("<br>"), self.attr("aggregation_section"),
                                      written::html("and store result as"), self.attr("merge_result"),
                                      self.attr("rename_df_group"));
           })
      .def("get_description",
           [](Self self) -> py::object {
             // Group column names are joined by helper.list_to_string without quotes, then escaped
             // before they go into the HTML description.
             py::object names =
                 uses::helper.get("list_to_string")(group_dialog::group_columns(self), "quoted"_a = false);
             return group_dialog::description(
                 self, py::str("<b>Group by</b> {} <b>and calculate new column(s)</b>").format(escaped(names)));
           })
      .def("get_code",
           [](Self self) {
             // get_aggregation_code runs first, so an incomplete row raises its user error before
             // any name check.
             py::object section = self.attr("aggregation_section");
             py::str aggregation = section.attr("get_aggregation_code")();
             // Every row's result name, default names included, goes to refuse_taken_names before
             // the request is built.
             py::list names;
             for (auto row : section.attr("get_selectors")()) names.append(result_name(row));
             group_dialog::refuse_taken_names(self, names);
             auto request = group_dialog::keys_request(self);
             request.aggregation = utf8(aggregation);
             // Sets inline_merge on the request returned by keys_request, after the aggregation
             // code.
             request.inline_merge = true;
             // One ResultColumn per row, in row order: the raw column value, the function text and
             // the result name. hold_complex_columns receives them together with the request.
             std::vector<group_dialog::ResultColumn> results;
             for (auto row : section.attr("get_selectors")()) {
               results.push_back({row.attr("column_dropdown").attr("value"),
                                  written::text_of(row.attr("aggregation_dropdown").attr("value")), result_name(row)});
             }
             group_dialog::hold_complex_columns(self, results, request);
             return written::as_str(grouping::groupby_code(request));
           })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties = group_dialog::metainfos(self);
             return properties;
           })
      .def(
          "test_select_groupby_columns",
          [](Self self, py::object columns) {
            // Returns the dialog itself, so a test can chain further calls.
            self.attr("groupby_columns").attr("value") = columns;
            return self.obj;
          },
          py::arg("groupby_columns"))
      .def(
          "test_select_aggregation",
          [](Self self, py::object function, py::object column, py::object name) {
            // The defaults are empty strings, so a test may give only some values. With an empty
            // name, the result column becomes column_function.
            self.attr("aggregation_section").attr("test_select_aggregation_functions")(function, column, name);
          },
          py::arg("aggregation_function") = "", py::arg("column_name") = "", py::arg("new_column_name") = "")
      .finish();
}
