/*
 * Supplies the shared methods of column-picker widgets as Python methods added to a ClassBuilder.
 * A picker shows either a multi-select dropdown of column names, or a single-select dropdown
 * holding a special label next to that label's own entry widget, built from the module's
 * SELECTOR_OPTIONS. show_children keeps _main_selector naming whichever dropdown is on screen.
 * Readers of the choice first ask has_special_selector: if a special label is chosen they defer to
 * _special_selector, otherwise they use the dropdown's value. follow_choice moves between the two
 * views after a selection changes.
 */
#include "quivera/column_picker.hpp"

namespace quivera::column_picker {

namespace {

// The module name picks the widget family; its SELECTOR_OPTIONS is indexed by special label to get
// the entry class.
py::object selector_options(const std::string& module) { return import(module.c_str()).attr("SELECTOR_OPTIONS"); }

void show_children(Self self, py::object dropdown, py::object entry) {
  // Every children change goes through here, so _main_selector always names the dropdown being
  // shown.
  self.attr("_main_selector") = dropdown;
  py::list children;
  children.append(dropdown);
  if (!entry.is_none()) children.append(entry);
  replace_children(self.obj, children);
}

}  // namespace

ClassBuilder& add_entry_basics(ClassBuilder& builder) {
  return builder
      .def_init(
          [](Self self, py::object manager, py::kwargs kwargs) {
            // manager is set before the base __init__ runs, so the attribute already exists during
            // it.
            self.attr("manager") = manager;
            self.super().attr("__init__")(**kwargs);
          },
          py::arg("manager") = py::none())
      .def(
          "focus_dropdown", [](Self) { return false; },
          "Whether the picker's dropdown takes the keyboard focus (False: the entry's input does).");
}

void build_dropdown_item_entry(py::module_& m) {
  ClassBuilder(m, "DropdownItemSpecialSelector", {m.attr("SpecialSelector")},
               "A special entry that is complete by itself: choosing its label is the whole choice.")
      .def("focus_dropdown", [](Self) { return true; })
      .finish();
}

bool has_special_label(Self self, const std::string& module) {
  py::object options = selector_options(module);
  // True as soon as any current value is a special label, even when plain names are chosen beside
  // it.
  for (auto value : current_values(self)) {
    if (is_special_label(value, options)) return true;
  }
  return false;
}

py::object chosen_special_label(Self self, const std::string& module) {
  return first_special_label(self.attr("_get_current_values")(), selector_options(module));
}

py::object chosen_columns(Self self) {
  // A special entry supplies its own columns; otherwise the dropdown's value holds the chosen
  // names.
  if (py::bool_(self.attr("has_special_selector")())) return self.attr("_special_selector").attr("columns");
  return self.attr("_main_selector").attr("value");
}

namespace {

// The method `name`: the chosen special entry's own `name`, or the code that
// `of_names` writes for the chosen names.
ClassBuilder& add_code_reader(ClassBuilder& builder, const char* name, py::str (*of_names)(py::handle),
                              const char* doc) {
  return builder.def(
      name,
      [name, of_names](Self self) -> py::object {
        if (py::bool_(self.attr("has_special_selector")())) return self.attr("_special_selector").attr(name)();
        return of_names(self.attr("_main_selector").attr("value"));
      },
      doc);
}

}  // namespace

ClassBuilder& add_choice_readers(ClassBuilder& builder, const std::string& module) {
  add_code_reader(builder, "get_df_code", names_df_code,
                  "Code of the frame reduced to the chosen columns; no choice is a QuiveraError.");
  add_code_reader(builder, "get_columns_code", names_code, "Code of the chosen column names.");
  return builder
      .def(
          "has_special_selector", [module](Self self) { return has_special_label(self, module); },
          "Whether a special entry is chosen.")
      .def(
          "has_column_names", [](Self self) { return !py::bool_(self.attr("has_special_selector")()); },
          "Whether plain column names (or nothing) are chosen.")
      .def("_get_current_values", [](Self self) { return current_values(self); });
}

void append_names_between_labels(py::list& options, const std::string& module, py::handle df) {
  // Options run top labels, then the frame's column names in order, then bottom labels.
  for (auto label : import(module.c_str()).attr("TOP_OPTIONS")) options.append(label);
  for (auto name : df.attr("columns").attr("tolist")()) options.append(name);
  for (auto label : import(module.c_str()).attr("BOTTOM_OPTIONS")) options.append(label);
}

void follow_choice(Self self, const char* names_method) {
  if (py::bool_(self.attr("has_special_selector")())) {
    self.attr("_set_special_selector")();
  } else if (!is_multiple_choice(self.attr("_main_selector"))) {
    self.attr(names_method)("value"_a = self.attr("_get_current_values")(), "focus_after_init"_a = true);
  }
}

ClassBuilder& add_names_selector(ClassBuilder& builder, const char* name, std::string width_attribute) {
  return builder.def(
      name,
      [width_attribute](Self self, py::object value, py::object focus_after_init, py::object css_classes) {
        py::object dropdown = widgets_module.get("Multiselect")(
            "placeholder"_a = kPlaceholder, "options"_a = self.attr("_options"), "value"_a = value,
            "focus_after_init"_a = focus_after_init, "width"_a = self.attr(width_attribute.c_str()),
            "on_change"_a = self.attr("_selection_changed"), "css_classes"_a = css_classes);
        // No entry accompanies the names dropdown.
        show_children(self, dropdown, py::none());
      },
      py::arg("value") = py::tuple(), py::arg("focus_after_init") = true, py::arg("css_classes") = py::tuple());
}

void show_special_entry(Self self, const std::string& module, py::object special_name, py::object set_soft_value,
                        py::object css_classes, bool let_entry_focus) {
  // A fresh entry is built on each call, with the picker as its manager.
  py::object entry = selector_options(module)[special_name]("manager"_a = self.obj);
  self.attr("_special_selector") = entry;
  // With let_entry_focus false the dropdown never takes the focus; otherwise the entry decides
  // through focus_dropdown.
  py::object focus = let_entry_focus ? entry.attr("focus_dropdown")() : py::object(py::bool_(false));
  py::object dropdown = widgets_module.get("Singleselect")(
      "placeholder"_a = kPlaceholder, "options"_a = self.attr("_options"), "value"_a = special_name,
      "focus_after_init"_a = focus, "set_soft_value"_a = set_soft_value, "width"_a = self.attr("width"),
      "on_change"_a = self.attr("_selection_changed"), "css_classes"_a = with_special_class(css_classes));
  show_children(self, dropdown, entry);
}

ClassBuilder& add_special_entry_setter(ClassBuilder& builder, const std::string& module, bool let_entry_focus,
                                       SpecialNameCheck check) {
  return builder.def(
      "_set_special_selector",
      [module, let_entry_focus, check](Self self, py::object special_name, py::object set_soft_value,
                                       py::object css_classes) {
        // With no name given, the label currently chosen is used; a given name passes through
        // check when one is set, and check's result is shown.
        if (special_name.is_none()) {
          special_name = chosen_special_label(self, module);
        } else if (check != nullptr) {
          special_name = check(self, special_name);
        }
        show_special_entry(self, module, special_name, set_soft_value, css_classes, let_entry_focus);
      },
      py::arg("special_name") = py::none(), py::arg("set_soft_value") = false, py::arg("css_classes") = py::tuple());
}

}  // namespace quivera::column_picker
