// What the two column pickers (the dialogs' FieldPicker and the preview
// columns' VisibleFieldPicker) share: both show either a multiple choice of
// column names or a single choice holding one special label above that
// label's entry, and both write chosen names into code the same way.
#pragma once

#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"

#include <string>

namespace quivera::column_picker {

inline const char* const kNoColumnsSelected = "No columns are selected.<br>Please select one or multiple columns";
inline const char* const kPlaceholder = "Choose column(s)";
inline const char* const kSpecialClass = "quivera-field-picker-special";
// The special entry both pickers offer.
inline const char* const ALL_COLUMNS = "[All columns]";

// The quivera modules the pickers use; each picker module lists them too.
inline constexpr QuiveraModule helper_module{"quivera.helper"};
inline constexpr QuiveraModule widgets_module{"quivera.widgets"};

inline std::string df_old() { return utf8(helper_module.get("DF_OLD")); }

// A Singleselect is a kind of Multiselect: only the exact class is the
// multiple choice.
inline bool is_multiple_choice(py::handle dropdown) {
  return py::type::of(dropdown).is(widgets_module.get("Multiselect"));
}

// The current dropdown's values; a single choice gives [value] (None when
// cleared). A copy: the multiple choice hands out its own list.
inline py::list current_values(Self self) {
  py::object dropdown = self.attr("_main_selector");
  if (is_multiple_choice(dropdown)) return py::list(dropdown.attr("value"));
  py::list values;
  values.append(dropdown.attr("value"));
  return values;
}

inline bool is_special_label(py::handle value, py::handle selector_options) {
  try {
    return selector_options.attr("__contains__")(value).cast<bool>();
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_TypeError)) return false;  // an unhashable value is no label
    throw;
  }
}

inline py::object first_special_label(const py::list& values, py::handle selector_options) {
  for (auto value : values) {
    if (is_special_label(value, selector_options)) return py::reinterpret_borrow<py::object>(value);
  }
  return py::none();
}

// The chosen names as Python prints a list, through the shared literal writer.
inline py::list as_list(py::handle items) { return py::list(py::reinterpret_borrow<py::object>(items)); }

inline py::str names_code(py::handle names) { return from_utf8(code_literal(as_list(names))); }

// DF_OLD[[...names]]; an empty choice is the user's error.
inline py::str names_df_code(py::handle names) {
  if (py::len(names) == 0) {
    raise_user_error(std::string(kNoColumnsSelected));
  }
  return from_utf8(df_old() + "[" + code_literal(as_list(names)) + "]");
}

inline py::list with_special_class(py::handle css_classes) {
  py::list classes;
  classes.append(kSpecialClass);
  for (auto css_class : css_classes) classes.append(css_class);
  return classes;
}

// A plain multiple choice of the dialog frame's columns, focused when shown;
// `more` adds keywords (a width, a first value, css classes).
inline py::object frame_columns_choice(Self self, const py::dict& more) {
  py::dict keywords("options"_a = py::list(self.attr("get_df")().attr("columns")), "placeholder"_a = kPlaceholder,
                    "focus_after_init"_a = true);
  for (auto item : more) keywords[item.first] = item.second;
  return widgets_module.get("Multiselect")(**keywords);
}

inline py::object frame_columns_choice(Self self) { return frame_columns_choice(self, py::dict()); }

}  // namespace quivera::column_picker

// Class-building pieces both pickers share (cpp/pybind/column_picker.cpp).
namespace quivera::column_picker {

// A special entry's __init__(manager=None, **kwargs) and focus_dropdown()
// answering False: the entry's own input takes the focus.
ClassBuilder& add_entry_basics(ClassBuilder& builder);

// DropdownItemSpecialSelector on the module's SpecialSelector.
void build_dropdown_item_entry(py::module_& m);

// The first current value that is one of the labels in the module's
// SELECTOR_OPTIONS (None when there is none).
py::object chosen_special_label(Self self, const std::string& module);

// Whether a value given to `value` is several names (a list or a tuple).
inline bool is_several_names(py::handle value) {
  return py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value);
}

// Whether any current value is one of the labels in the module's
// SELECTOR_OPTIONS.
bool has_special_label(Self self, const std::string& module);

// The `value` getter: the special entry's columns, or the chosen names.
py::object chosen_columns(Self self);

// get_df_code, get_columns_code, has_special_selector, has_column_names and
// _get_current_values, reading the special labels of `module`.
ClassBuilder& add_choice_readers(ClassBuilder& builder, const std::string& module);

// The module's TOP_OPTIONS, the frame's column names, then its BOTTOM_OPTIONS.
void append_names_between_labels(py::list& options, const std::string& module, py::handle df);

// After a change of the dropdown: a special label shows its entry, names
// shown in the single choice move to the multiple choice (`names_method`).
void follow_choice(Self self, const char* names_method);

// `name(value=[], focus_after_init=True, css_classes=[])`: shows the multiple
// choice of names, as wide as the attribute `width_attribute` says, as the
// only child.
ClassBuilder& add_names_selector(ClassBuilder& builder, const char* name, std::string width_attribute);

// Makes the entry of `special_name` and shows it below the single choice
// holding that label.
void show_special_entry(Self self, const std::string& module, py::object special_name, py::object set_soft_value,
                        py::object css_classes, bool let_entry_focus);

// A given special name the picker may not show: the name it shows instead.
using SpecialNameCheck = py::object (*)(Self self, py::object special_name);

// `_set_special_selector(special_name=None, set_soft_value=False,
// css_classes=())`: show_special_entry for `special_name`, by default the
// chosen special label; a given name passes `check` first, if there is one.
ClassBuilder& add_special_entry_setter(ClassBuilder& builder, const std::string& module, bool let_entry_focus,
                                       SpecialNameCheck check = nullptr);

}  // namespace quivera::column_picker
