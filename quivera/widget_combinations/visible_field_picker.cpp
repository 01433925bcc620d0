// The preview-column picker: column names of a plain frame, or all, the
// first 100 or the last 100 columns. Its choice is kept as a small record
// (a preview-columns selection) so that a rebuilt picker can restore it.
#include "quivera/column_picker.hpp"
#include "quivera/widgets.hpp"

#include <optional>
#include <string>

using namespace quivera;
namespace picker = quivera::column_picker;

namespace {

// The module's own import path; the functions below use it to read SELECTOR_OPTIONS from the
// module when they run, and they pass it to the shared picker helpers.
const char* const kModule = "quivera.widget_combinations.visible_field_picker";

// The dropdown labels of the special entries. They are also the keys of SELECTOR_OPTIONS and the
// "type" that get_selection records for a special choice.
const char* const ALL_COLUMNS = "[All columns]";
const char* const FIRST_100_COLUMNS = "[First 100 columns]";
const char* const LAST_100_COLUMNS = "[Last 100 columns]";
// The "type" of a recorded selection when the user picked column names instead of a special label.
const char* const kColumnNames = "column_names";

// Builds a Python slice; a None stop runs to the end, so slice(-100, None) takes the last 100
// columns, and a frame with fewer than 100 columns gives all of them.
py::object positions(py::object start, py::object stop) {
  return import("builtins").attr("slice")(start, stop);
}

// A positional slice of the frame's columns and its code, written the same
// way so that the code selects exactly what `columns` gives.
void build_slice_entry(py::module_& m, const char* name, const char* doc, long start, std::optional<long> stop,
                       const char* suffix) {
  // The code must pick the same columns as the `columns` property, so the suffix here and the
  // start and stop passed in describe one slice: for example 0, 100 with "[0:100]".
  std::string columns_suffix = std::string(".columns") + suffix;
  ClassBuilder(m, name, {m.attr("DropdownItemSpecialSelector")}, doc)
      .def_property_readonly("columns", [start, stop](Self self) {
        // An empty stop becomes None, so the slice is open-ended, as in "[-100:]".
        py::object end = stop ? py::object(py::int_(*stop)) : py::object(py::none());
        return self.attr("manager").attr("df").attr("columns")[positions(py::int_(start), end)];
      })
      .def("get_columns_code", [columns_suffix](Self) { return picker::from_utf8(picker::df_old() + columns_suffix); })
      .finish();
}

// SpecialSelector is the base entry: its columns and get_columns_code raise, so each concrete
// entry supplies them. Its get_df_code wraps the entry's column code in brackets after the frame
// code.
void build_special_selectors(py::module_& m) {
  ClassBuilder special(m, "SpecialSelector", {import("ipywidgets").attr("VBox")},
                       "A special entry of the preview-column picker: a set of columns computed from the "
                       "picker's frame.");
  picker::add_entry_basics(special)
      .def_property_readonly("columns", [](Self) -> py::object { picker::raise_not_implemented(); },
                             "The entry's column labels of the picker's frame, computed on every read.")
      .def("get_columns_code", [](Self) -> py::object { picker::raise_not_implemented(); },
           "Code of the entry's column labels.")
      .def("get_df_code", [](Self self) {
        return picker::from_utf8(picker::df_old()) + py::str("[") + py::str(self.attr("get_columns_code")()) +
               py::str("]");
      }, "Code of the frame reduced to the entry's columns.")
      .finish();

  // The concrete entries below look up DropdownItemSpecialSelector on the module, so this call has
  // to come before them.
  picker::build_dropdown_item_entry(m);

  // AllColumns overrides get_df_code so that its code is the plain frame, not the frame indexed by
  // all of its columns.
  ClassBuilder(m, "AllColumns", {m.attr("DropdownItemSpecialSelector")}, "Every column.")
      .def_property_readonly("columns", [](Self self) { return self.attr("manager").attr("df").attr("columns"); })
      .def("get_columns_code", [](Self) { return picker::from_utf8(picker::df_old() + ".columns"); })
      .def("get_df_code", [](Self) { return picker::from_utf8(picker::df_old()); })
      .finish();

  build_slice_entry(m, "First100Columns", "The first 100 columns.", 0, 100, "[0:100]");
  build_slice_entry(m, "Last100Columns", "The last 100 columns.", -100, std::nullopt, "[-100:]");
}

// build_tables reads the entry classes from the module, so it has to run after
// build_special_selectors.
void build_tables(py::module_& m) {
  m.attr("ALL_COLUMNS") = ALL_COLUMNS;
  m.attr("FIRST_100_COLUMNS") = FIRST_100_COLUMNS;
  m.attr("LAST_100_COLUMNS") = LAST_100_COLUMNS;
  m.attr("TOP_OPTIONS") = py::list();
  m.attr("BOTTOM_OPTIONS") = py::list();
  py::dict selectors;
  selectors[ALL_COLUMNS] = m.attr("AllColumns");
  selectors[FIRST_100_COLUMNS] = m.attr("First100Columns");
  selectors[LAST_100_COLUMNS] = m.attr("Last100Columns");
  m.attr("SELECTOR_OPTIONS") = selectors;
}

py::object selector_options() { return import(kModule).attr("SELECTOR_OPTIONS"); }

// Membership in the picker's current options. A TypeError raised while comparing a value with the
// options counts as "not an option" instead of failing.
bool is_option(Self self, py::handle value) {
  try {
    return py::list(self.attr("_options")).contains(value);
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_TypeError)) return false;
    throw;
  }
}

void build_visible_field_picker(py::module_& m) {
  ClassBuilder builder(m, "VisibleFieldPicker", {import("ipywidgets").attr("VBox")},
                       "Column picker on a plain frame: column names, or all, the first 100 or the "
                       "last 100 columns.\n\n"
                       "`value` is the chosen columns; `get_selection()` is a record of the choice "
                       "that a new picker restores through `selection`.");

  // focus_after_init is accepted but not used here.
  builder.def_init(
      [](Self self, py::object df, py::object width, py::object selection, py::object show_all_columns,
         py::object show_first_and_last, py::object multi_select_width, py::object /*focus_after_init*/,
         py::object css_classes, py::object on_change) {
        self.super().attr("__init__")();
        self.attr("add_class")("quivera-overflow-visible");
        self.attr("df") = df;
        self.attr("width") = width;
        self.attr("multi_select_width") = multi_select_width.is_none() ? width : multi_select_width;
        bool first_and_last = py::bool_(show_first_and_last);
        // At least one kind of special entry must be shown, so the options always hold a special
        // label and default_special_selector is always one of them.
        if (!first_and_last && !py::bool_(show_all_columns)) {
          raise(PyExc_ValueError, std::string("Either show_all_columns or show_first_and_last must be True"));
        }
        self.attr("on_change") = on_change;
        self.attr("_special_selector") = py::none();

        py::list options;
        if (py::bool_(show_all_columns)) options.append(ALL_COLUMNS);
        if (first_and_last) {
          options.append(FIRST_100_COLUMNS);
          options.append(LAST_100_COLUMNS);
        }
        picker::append_names_between_labels(options, kModule, df);
        self.attr("_options") = options;

        // With both flags set, the default is the first 100 columns, not all columns.
        self.attr("default_special_selector") = first_and_last ? FIRST_100_COLUMNS : ALL_COLUMNS;
        // Without a stored selection, the default special entry is shown with a soft value.
        // Otherwise the record is restored, falling back to the default when nothing in it still
        // applies.
        if (selection.is_none()) {
          self.attr("_set_special_selector")("special_name"_a = self.attr("default_special_selector"),
                                             "set_soft_value"_a = true, "css_classes"_a = css_classes);
        } else {
          self.attr("set_selection")(selection);
        }
      },
      py::arg("df") = py::none(), py::arg("width") = "md", py::arg("selection") = py::none(),
      py::arg("show_all_columns") = true, py::arg("show_first_and_last") = false,
      py::arg("multi_select_width") = py::none(), py::arg("focus_after_init") = false,
      py::arg("css_classes") = py::tuple(), py::arg("on_change") = py::none());

  builder.def_property(
      "value",
      [](Self self) { return picker::chosen_columns(self); },
      [](Self self, py::object value) {
        py::object dropdown = self.attr("_main_selector");
        // A single-choice dropdown can't take a list, so the picker switches to the names
        // selector. No dropdown change callback fires for that switch, so the change step is
        // called here.
        if (picker::is_several_names(value) && !picker::is_multiple_choice(dropdown)) {
          // A list given to the single choice: shown as names, then treated
          // as a change of the choice.
          self.attr("_set_names_selector")("value"_a = value, "focus_after_init"_a = true);
          self.attr("_selection_changed")();
        } else {
          dropdown.attr("value") = value;  // its change callback runs the change step
        }
      },
      "The chosen column names (a list), or the special entry's columns (a pandas Index).");

  builder.def(
      "get_selection",
      [](Self self) {
        py::dict record;
        if (py::bool_(self.attr("has_column_names")())) {
          record["type"] = kColumnNames;
          // A copy is kept, so later changes to the dropdown's value don't alter the returned
          // record.
          record["value"] = py::list(self.attr("_main_selector").attr("value"));  // a snapshot
        } else {
          record["type"] = self.attr("_main_selector").attr("value");
        }
        return record;
      },
      "The preview-columns selection: {\"type\": \"column_names\", \"value\": [names]} or "
      "{\"type\": special label}.");

  builder.def(
      "set_selection",
      [](Self self, py::object selection) {
        py::object type = selection[py::str("type")];
        // The names are restored if at least one of them is still an option. For example, ["a",
        // "gone"] with only "a" left still restores names, while ["gone"] falls back to the
        // default special entry.
        if (type.equal(py::str(kColumnNames))) {
          py::object names = selection[py::str("value")];
          bool any_left = false;
          for (auto name : names) any_left = any_left || is_option(self, name);
          if (any_left) {
            self.attr("_set_names_selector")("value"_a = names, "focus_after_init"_a = false);
          } else {
            self.attr("_set_special_selector")("special_name"_a = self.attr("default_special_selector"),
                                               "set_soft_value"_a = false);
          }
        } else {
          // The label is checked by _set_special_selector, which replaces an unknown label with
          // the default.
          self.attr("_set_special_selector")("special_name"_a = type, "set_soft_value"_a = false);
        }
      },
      py::arg("selection"), "Restores a preview-columns selection; names or labels this picker lacks are dropped.");

  picker::add_choice_readers(builder, kModule);

  // The extra arguments come from the widget's change callback and are ignored. on_change gets the
  // picker itself, after the choice has been followed.
  builder.def("_selection_changed", [](Self self, py::args) {
    picker::follow_choice(self, "_set_names_selector");
    py::object on_change = self.attr("on_change");
    if (!on_change.is_none()) on_change(self.obj);
  });

  picker::add_names_selector(builder, "_set_names_selector", "multi_select_width");

  builder.def(
      "_set_special_selector",
      [](Self self, py::object special_name, py::object set_soft_value, py::object css_classes) {
        // None keeps the special label that is chosen now. A label that this picker doesn't offer,
        // or that isn't a key of SELECTOR_OPTIONS, becomes the default: "[Last 100 columns]"
        // restored into a picker built with show_first_and_last=False shows "[All columns]".
        if (special_name.is_none()) {
          special_name = picker::chosen_special_label(self, kModule);
        } else if (!is_option(self, special_name) || !picker::is_special_label(special_name, selector_options())) {
          special_name = self.attr("default_special_selector");
        }
        picker::show_special_entry(self, kModule, special_name, set_soft_value, css_classes, false);
      },
      py::arg("special_name") = py::none(), py::arg("set_soft_value") = false, py::arg("css_classes") = py::tuple());

  builder.finish();
}

}  // namespace

// Order matters: the entry classes first, then the tables that refer to them, then the picker,
// which reads both.
PYBIND11_MODULE(visible_field_picker, m) {
  m.doc() = "The preview-column picker and its special entries.";
  build_special_selectors(m);
  build_tables(m);
  build_visible_field_picker(m);
}
