// Grouping rows and calculating several aggregations of several columns per
// row of the form; result columns are named column + "_" + function.
#include "quivera/column_picker.hpp"
#include "quivera/group_dialog.hpp"

#include <vector>

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    field_picker{"quivera.transformations.field_picker"}, picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// This module refers to itself by name so CalculationSelector and AGGREGATION_OPTIONS, set on the
// module at import, can be fetched at run time.
constexpr QuiveraModule this_module{"quivera.transformations.group_aggregate_step"};

// None is allowed; any other non-list value, a tuple included, raises TypeError naming the
// argument.
void require_list(py::handle value, const char* argument) {
  if (value.is_none() || py::isinstance<py::list>(value)) return;
  raise(PyExc_TypeError, std::string("The argument '") + argument + "' has to be a list.");
}

// Translates one widget row into a CalculationRow: column literals, the picker's own column code,
// the function texts and whether the picker holds plain names.
grouping::CalculationRow row_request(py::handle row) {
  py::object picker = row.attr("field_picker");
  grouping::CalculationRow request;
  py::list columns(picker.attr("value"));
  request.columns = written::literals(columns);
  request.columns_code = utf8(picker.attr("get_columns_code")());
  for (auto function : row.attr("aggregation_dropdown").attr("value"))
    request.functions.push_back(written::text_of(function));
  request.names_only = truthy(picker.attr("has_column_names")());
  // Only a simple row gets a result name, read from the first column and function: columns ["Age"]
  // with functions ["mean"] give "Age_mean", and the keyword flag records whether is_keyword_name
  // accepts that name.
  if (request.simple()) {
    py::str name = py::str("{}_{}").format(columns[0], request.functions[0]);
    request.result_name = utf8(name);
    request.result_is_keyword = written::is_keyword_name(name);
  }
  return request;
}

grouping::MultipleAggregation section_code(py::handle section) {
  std::vector<grouping::CalculationRow> rows;
  for (auto row : section.attr("get_selectors")()) rows.push_back(row_request(row));
  // Rows keep selector order; the returned value carries both the code and the flatten flag that
  // get_code copies into the group-by request.
  return written::code_of([&] { return grouping::multiple_aggregation_code(rows); });
}

// (column, function) for every column and function of every row.
py::list calculations(py::handle section) {
  // Columns are the outer loop: a row with columns [a, b] and functions [mean, sum] yields (a,
  // mean), (a, sum), (b, mean), (b, sum).
  py::list pairs;
  for (auto row : section.attr("get_selectors")()) {
    for (auto column : py::list(row.attr("field_picker").attr("value"))) {
      for (auto function : row.attr("aggregation_dropdown").attr("value"))
        pairs.append(py::make_tuple(column, function));
    }
  }
  return pairs;
}

// column + "_" + function for every column and function of every row.
py::list result_names(py::handle section) {
  py::list names;
  // Duplicates are kept, so two rows both asking for Age and mean give "Age_mean" twice.
  for (auto pair : calculations(section)) names.append(py::str("{}_{}").format(pair[py::int_(0)], pair[py::int_(1)]));
  return names;
}

void build_row(py::module_& m) {
  ClassBuilder(m, "CalculationSelector", {uses::picker_parts.get("SelectorMixin"), ipywidgets().attr("HBox")},
               "One calculation: one or more aggregation functions of one or more columns.")
      .def_init(
          [](Self self, py::object transformation, py::object show_delete_button, py::kwargs kwargs) {
            // show_delete_button goes on to the mixin constructor and also sets focus_after_init,
            // so a row made with a delete button takes focus when it appears.
            kwargs["show_delete_button"] = show_delete_button;
            self.super().attr("__init__")(**kwargs);
            self.attr("transformation") = transformation;
            self.attr("aggregation_dropdown") = uses::widgets.get("Multiselect")(
                "options"_a = this_module.get("AGGREGATION_OPTIONS"), "focus_after_init"_a = show_delete_button,
                "placeholder"_a = "Value(s)", "width"_a = "xs",
                "css_classes"_a = list_of({py::str("quivera-groupby-aggregation-functions-cypress-id")}));
            self.attr("field_picker") = uses::field_picker.get("FieldPicker")(
                transformation, "css_classes"_a = list_of({py::str("quivera-groupby-aggregate-columns-cypress-id")}));
            // delete_selector_button is not set here, so it has to exist after the base
            // constructor runs.
            self.attr("children") = list_of({self.attr("aggregation_dropdown"), written::html(" of "),
                                             self.attr("field_picker"), self.attr("delete_selector_button")});
          },
          py::arg("transformation"), py::arg("show_delete_button") = true)
      .def("has_valid_value",
           [](Self self) {
             // A row is usable only with at least one column and at least one function.
             if (py::len(self.attr("field_picker").attr("value")) == 0) return false;
             return py::len(self.attr("aggregation_dropdown").attr("value")) > 0;
           })
      .def("get_all_columns", [](Self self) { return self.attr("field_picker").attr("value"); })
      .def("get_all_aggregations", [](Self self) { return self.attr("aggregation_dropdown").attr("value"); })
      .def("is_simple_calculation", [](Self self) { return row_request(self.obj).simple(); })
      .def("get_column",
           [](Self self) -> py::object {
             // get_column and get_aggregation only make sense for one column with one function and
             // raise a plain Exception otherwise.
             if (!row_request(self.obj).simple()) {
               raise(PyExc_Exception,
                     std::string("Cannot call get_column when the calculation is not a simple calculation"));
             }
             return py::list(self.attr("field_picker").attr("value"))[0];
           })
      .def("get_aggregation",
           [](Self self) -> py::object {
             if (!row_request(self.obj).simple()) {
               raise(PyExc_Exception,
                     std::string("Cannot call get_aggregation when the calculation is not a simple calculation"));
             }
             return py::list(self.attr("aggregation_dropdown").attr("value"))[0];
           })
      .def("get_complex_calculation_dict_code",
           [](Self self) { return written::as_str(grouping::calculation_dict_code(row_request(self.obj))); })
      .def("get_metainfos",
           [](Self self) {
             // One flag per chosen function, e.g. ["mean", "sum"] gives aggregation_type_mean and
             // aggregation_type_sum, plus multiple_aggregations_per_column because there are two.
             py::dict properties;
             py::list functions(self.attr("aggregation_dropdown").attr("value"));
             for (auto function : functions) properties[py::str("aggregation_type_") + py::str(function)] = true;
             if (py::len(functions) > 1) properties["multiple_aggregations_per_column"] = true;
             return properties;
           })
      .def(
          "test_select_aggregation_functions",
          [](Self self, py::object functions) {
            // The value is checked before being written into the dropdown, so a bad argument
            // leaves the widget unchanged.
            require_list(functions, "aggregation_functions");
            self.attr("aggregation_dropdown").attr("value") = functions;
          },
          py::arg("aggregation_functions"))
      .def(
          "test_keep_fields_step_to_aggregate",
          [](Self self, py::object columns) {
            require_list(columns, "columns_to_aggregate");
            self.attr("field_picker").attr("value") = columns;
          },
          py::arg("columns_to_aggregate"))
      .finish();

  ClassBuilder section(m, "AggregationSection", written::row_section_bases(),
                       "The calculation rows of the group-by dialog, with the button that adds one.");
  // The helper adds the row list and the add button, with "and calculate" as the label and
  // CalculationSelector rows built with the transformation; the returned builder takes the
  // section's own methods.
  group_dialog::add_calculation_rows(section, "and calculate", this_module, "CalculationSelector", "transformation")
      .def("get_code", [](Self self) { return written::as_str(section_code(self.obj).code); })
      .def("_calculations", [](Self self) { return calculations(self.obj); })
      .def("_only_has_single_calculation", [](Self self) { return py::len(self.attr("get_selectors")()) == 1; })
      .def("_all_calculations_are_simple",
           [](Self self) {
             // Returns true for a section with no rows.
             for (auto row : self.attr("get_selectors")()) {
               if (!row_request(row).simple()) return false;
             }
             return true;
           })
      .def("columns_need_flattening", [](Self self) { return !truthy(self.attr("_all_calculations_are_simple")()); })
      .def("get_metainfos",
           [](Self self) {
             py::dict merged;
             // Rows are merged in order, so a later row's key overwrites an earlier one; the row
             // count is set first and the merged flags are laid over it.
             for (auto row : self.attr("get_selectors")()) merged.attr("update")(row.attr("get_metainfos")());
             py::dict properties;
             properties["aggregation_section_count"] = py::len(self.attr("get_selectors")());
             properties.attr("update")(merged);
             return properties;
           })
      .def(
          "test_select_aggregation_functions",
          [](Self self, py::object functions) {
            require_list(functions, "aggregation_functions");
            // Test hooks act on the last row only, the one most recently added.
            written::last_row(self).attr("test_select_aggregation_functions")(functions);
          },
          py::arg("aggregation_functions"))
      .def(
          "test_keep_fields_step_to_aggregate",
          [](Self self, py::object columns) {
            require_list(columns, "columns_to_aggregate");
            written::last_row(self).attr("test_keep_fields_step_to_aggregate")(columns);
          },
          py::arg("columns_to_aggregate"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(group_aggregate_step, m) {
  declare_uses(m, {uses::helper, uses::widgets, uses::field_picker, uses::picker_parts});
  m.doc() = "The group-by dialog with several aggregations per calculation.";
  // The options must be on the module before any CalculationSelector is built, since each row
  // fetches them through this_module.
  m.attr("AGGREGATION_OPTIONS") = group_dialog::aggregation_options();
  build_row(m);

  ClassBuilder dialog(m, "GroupbyWithMultiselect", {uses::helper.get("Transformation")},
                      "Groups rows by columns and calculates any number of aggregations of any columns; as a "
                      "new table or as new columns of every row.");
  // Builds the shared form with the "lg" size and the CSS id for the group-by column picker.
  group_dialog::add_form_init(dialog, this_module, "lg", "quivera-groupby-columns-cypress-id");
  group_dialog::add_shared_hooks(dialog)
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Aggregate/Group by");
             // Content order: group-by columns, the calculation rows, the result storage choice,
             // then the new-frame name.
             self.attr("set_content")(ipywidgets().attr("VBox")(list_of(
                 {written::html("Group by"), self.attr("groupby_columns"), self.attr("aggregation_section"),
                  written::html("and store result as"), self.attr("merge_result"), self.attr("rename_df_group")})));
           })
      .def("get_description",
           [](Self self) -> py::object {
             return group_dialog::description(self, py::str("<b>Group by and aggregate</b>"));
           })
      .def("get_code",
           [](Self self) {
             // The aggregation code is built before the name check, so errors in the rows surface
             // before taken-name errors.
             auto aggregation = section_code(self.attr("aggregation_section"));
             // All result names, duplicates included, go to the name check, e.g. "Age_mean" for
             // the pair (Age, mean).
             group_dialog::refuse_taken_names(self, result_names(self.attr("aggregation_section")));
             auto request = group_dialog::keys_request(self);
             request.aggregation = aggregation.code;
             request.flatten = aggregation.flatten;
             std::vector<group_dialog::ResultColumn> results;
             // Each result column holds the original column object, the function text and the
             // derived name, in the same order as calculations.
             for (auto pair : calculations(self.attr("aggregation_section"))) {
               results.push_back({py::reinterpret_borrow<py::object>(pair[py::int_(0)]),
                                  written::text_of(pair[py::int_(1)]),
                                  py::str("{}_{}").format(pair[py::int_(0)], pair[py::int_(1)])});
             }
             group_dialog::hold_complex_columns(self, results, request);
             // Code generation happens only after hold_complex_columns has seen the full result
             // list and the request.
             return written::as_str(grouping::groupby_code(request));
           })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties = group_dialog::metainfos(self);
             // Section flags are laid over the dialog's own, so a shared key takes the section's
             // value.
             properties.attr("update")(self.attr("aggregation_section").attr("get_metainfos")());
             return properties;
           })
      .def(
          "test_select_groupby_columns",
          [](Self self, py::object columns) {
            // Writes the list straight into the group-by picker after the list check.
            require_list(columns, "groupby_columns");
            self.attr("groupby_columns").attr("value") = columns;
          },
          py::arg("groupby_columns"))
      .def(
          "test_select_aggregation_functions",
          [](Self self, py::object functions) {
            // Forwarded to the section, which checks the argument and fills its last row.
            self.attr("aggregation_section").attr("test_select_aggregation_functions")(functions);
          },
          py::arg("aggregation_functions"))
      .def(
          "test_keep_fields_step_to_aggregate",
          [](Self self, py::object columns) {
            self.attr("aggregation_section").attr("test_keep_fields_step_to_aggregate")(columns);
          },
          py::arg("columns_to_aggregate"))
      .finish();
}
