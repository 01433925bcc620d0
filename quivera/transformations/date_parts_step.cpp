// New columns with date and time attributes (year, month name, weekday,
// Unix time, ...) of one datetime column.
#include "quivera/glue.hpp"
#include "quivera/reshape_code.hpp"
#include "quivera/step_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
// Builds a dialog that adds one new column per chosen date or time attribute of a single datetime
// column, each new column named <column>_<key>. At import the module publishes
// DATETIME_ATTRIBUTES, a table from each attribute key to its name, description and a code
// template with two '%s' slots, and get_code fills those slots for every selected key. The
// constructor first finds the frame's datetime columns, then builds the header (a fixed title, or
// a column dropdown when no column was passed) and the attribute multiselect. Validation refuses
// an empty choice and any new name the frame already has.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
constexpr QuiveraModule this_module{"quivera.transformations.date_parts_step"};
}  // namespace uses

namespace {

// Defers to pandas' is_datetime64_any_dtype, which accepts tz-aware datetime dtypes as well as
// naive ones.
bool is_datetime(py::handle dtype) {
  return truthy(pandas().attr("api").attr("types").attr("is_datetime64_any_dtype")(dtype));
}

// Collects what steps::date_parts_step needs: the DF_OLD frame name, the source column as code and
// as escaped HTML, and for each key its text with the code literal of <column>_<key>; for column
// date and a key named year the new name is date_year.
steps::StepText step_text(Self self, py::iterable keys) {
  py::object column = self.attr("column");
  steps::DatePartsRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  request.source = code_literal(column);
  request.source_html = utf8(escaped(column));
  for (auto key : keys) {
    std::string text = utf8(key);
    request.parts.push_back({text, code_literal(py::str(column) + py::str("_" + text))});
  }
  return steps::date_parts_step(request);
}

// Uses the keys selected in the attribute multiselect, in the order its value lists them.
steps::StepText step_text(Self self) { return step_text(self, self.attr("selected_attributes").attr("value")); }

// The new columns are named <column>_<attribute>; a frame that already has
// such a column keeps it: the step refuses instead of overwriting it.
void refuse_existing_names(Self self) {
  py::object columns = self.attr("get_df")().attr("columns");
  for (auto key : self.attr("selected_attributes").attr("value")) {
    // Built the same way as in step_text and _transformation_code, so the name checked is the name
    // the generated code writes.
    py::str name = py::str(self.attr("column")) + py::str("_") + py::str(key);
    // Names not yet in the frame are skipped; the first clash raises, so only one clash is
    // reported at a time.
    if (!truthy(columns.attr("__contains__")(name))) continue;
    raise_user_error(py::str("The new column <b>{}</b> would replace the existing column of that name.<br>Please "
                             "rename or drop that column first, or choose other attributes.")
                         .format(escaped(name)));
  }
}

}  // namespace

PYBIND11_MODULE(date_parts_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "The dialog that extracts date and time attributes into new columns.";

  py::dict attributes;
  for (const auto& part : steps::date_parts()) {
    py::dict entry;
    entry["name"] = part.name;
    entry["suffix"] = part.key;
    entry["description"] = part.description;
    // The template gets two '%s' slots, later filled by _transformation_code with the target
    // column literal and then the source column literal.
    entry["code"] = steps::date_part_statement(part, utf8(uses::helper.get("DF_OLD")), "'%s'", "'%s'");
    // Keyed by part.key, which is also the multiselect's option value, so get_code can look a
    // selected value up directly.
    attributes[part.key] = entry;
  }
  m.attr("DATETIME_ATTRIBUTES") = attributes;

  ClassBuilder(m, "DatePartsStep", {uses::helper.get("Transformation")},
               "Adds one column per chosen date or time attribute of a datetime column.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // Popped before the base initializer runs, so the base never receives the column keyword.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("column") = column;
        // With a column given the attribute list takes focus; otherwise the column dropdown built
        // below takes it.
        bool column_given = !column.is_none();
        py::object df = self.attr("get_df")();
        py::list datetime_columns;
        for (auto name : df.attr("columns")) {
          if (is_datetime(df[name].attr("dtype"))) datetime_columns.append(name);
        }
        // Must be set before _maybe_setup_column_header, which reads it to choose a default and
        // fill the dropdown.
        self.attr("datetime_columns") = datetime_columns;
        self.attr("_maybe_setup_column_header")();
        py::list options;
        for (const auto& part : steps::date_parts()) {
          py::dict option;
          option["label"] = part.description;
          option["value"] = part.key;
          options.append(option);
        }
        self.attr("selected_attributes") =
            uses::widgets.get("Multiselect")("options"_a = options, "placeholder"_a = "Choose attribute(s)",
                                             "focus_after_init"_a = column_given, "width"_a = "lg");
      })
      .def("_maybe_setup_column_header",
           [](Self self) {
             auto html = [](py::object text) { return ipywidgets().attr("HTML")("value"_a = text); };
             // A column passed in is fixed: the header only names it and no dropdown is made.
             if (!self.attr("column").is_none()) {
               self.attr("header") = html(py::str("From '{}' extract").format(escaped(self.attr("column"))));
               return;
             }
             py::list datetime_columns = self.attr("datetime_columns");
             // No datetime column: no header is set and column stays None, so has_datetime_columns
             // is false and render shows the error instead of the header.
             if (py::len(datetime_columns) == 0) return;
             // The first datetime column is preselected, so column is not None once a dropdown
             // exists.
             self.attr("column") = datetime_columns[0];
             py::object dialog = self.obj;
             // Each change writes the dropdown's value back to the dialog's column; partial binds
             // the dialog as the first argument, so the callback is called with the selector
             // alone.
             self.attr("column_selector") = uses::widgets.get("Singleselect")(
                 "options"_a = datetime_columns, "placeholder"_a = "Choose column", "focus_after_init"_a = true,
                 "set_soft_value"_a = true, "width"_a = "lg",
                 "on_change"_a = partial(py::cpp_function([](py::object dialog, py::object selector) {
                                           dialog.attr("column") = selector.attr("value");
                                         }),
                                         dialog));
             self.attr("header") = ipywidgets().attr("VBox")(
                 list_of({html(py::str("From column")), self.attr("column_selector"), html(py::str("extract"))}));
           })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Datetime attributes");
             if (truthy(self.attr("has_datetime_columns")())) {
               self.attr("set_content")(
                   ipywidgets().attr("VBox")(list_of({self.attr("header"), self.attr("selected_attributes")})));
             } else {
               self.attr("outlet").attr("set_content")(uses::helper.get("notification")(
                   "<b>Error:</b> Currently, the dataframe contains no columns with data type datetime",
                   "type"_a = "error"));
             }
           })
      .def("has_datetime_columns",
           [](Self self) { return !self.attr("column").is_none() || py::len(self.attr("datetime_columns")) > 0; })
      .def(
          "is_valid_transformation",
          [](Self self) {
            // An empty choice is refused before any new name is checked.
            if (py::len(self.attr("selected_attributes").attr("value")) == 0) {
              raise_user_error(std::string(
                  "You did not select an attribute that you want to extract.<br>Please choose at least one attribute"));
            }
            refuse_existing_names(self);
            return true;
          })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def(
          "_transformation_code",
          [](Self self, py::object attribute) {
            // The new name is <column>_<suffix>; with column date and suffix month it is
            // date_month, and it and the column both go in as code literals.
            py::object column = self.attr("column");
            py::str target = py::str(column) + py::str("_") + py::str(attribute["suffix"]);
            try {
              return from_utf8(
                  steps::fill_literal_slots(utf8(attribute["code"]), {code_literal(target), code_literal(column)}));
            } catch (const std::invalid_argument& error) {
              // A template that fill_literal_slots rejects reaches Python as TypeError.
              raise(PyExc_TypeError, std::string(error.what()));
            }
          },
          py::arg("attribute"),
          "The entry's code template filled in: the new column <column>_<suffix>, then the column.")
      .def("get_code",
           [](Self self) {
             // Read back from the module rather than rebuilt, so every code comes from the table
             // made at import.
             py::dict catalogue = uses::this_module.get("DATETIME_ATTRIBUTES");
             py::list lines;
             for (auto key : self.attr("selected_attributes").attr("value")) {
               lines.append(self.attr("_transformation_code")(catalogue[key]));
             }
             // One statement per selected attribute, joined by newlines in selection order.
             return py::str("\n").attr("join")(lines);
           })
      .def("test_set_attributes", written::sets_value_of("selected_attributes"), py::arg("keys"))
      .finish();
}
