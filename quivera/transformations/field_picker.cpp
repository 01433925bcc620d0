// The column picker of the transformation dialogs: plain column names, or one
// special entry (all columns, columns of a data type, by regex, by a string
// operation on the names) that writes the pandas code selecting its columns.
#include "quivera/column_picker.hpp"
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace quivera;
namespace picker = quivera::column_picker;
using picker::ALL_COLUMNS;

namespace {

// Builds the column picker shared by the transformation dialogs, together with its special
// entries: widget classes whose get_df_code writes pandas code that reduces DF_OLD to the columns
// their rule selects. build_special_selectors defines the entry classes; build_tables then
// publishes the labels, the option lists and SELECTOR_OPTIONS, which maps each label to its class;
// build_field_picker defines FieldPicker itself. The picker starts on the all-columns entry or on
// an empty multiselect of names, and its value setter rebuilds the multiselect when a list reaches
// a single-choice dropdown. Entries reach the dialog through manager.transformation, both for the
// frame and for eval_code.
constexpr QuiveraModule this_module{"quivera.transformations.field_picker"};

// Labels of the special entries; build_tables exports each under its constant's name.
const char* const COLUMNS_WITH_DTYPE = "[Columns with data type]";
const char* const COLUMNS_BY_REGEX = "[Columns that match regex]";
const char* const COLUMNS_THAT_START_WITH = "[Columns that start with]";
const char* const COLUMNS_THAT_END_WITH = "[Columns that end with]";
const char* const COLUMNS_THAT_CONTAIN = "[Columns that contain]";

// The ten data-type groups: the label's constant, the label, the class, and
// the pandas type names that its group and its data-type choice select.
struct DtypeGroup {
  const char* constant;
  const char* label;
  const char* class_name;
  const char* choice;
  // Passed to select_dtypes as include; through DTYPE_OPTIONS they also serve the ColumnsWithDtype
  // entry.
  std::vector<const char*> type_names;
};

// Tz-aware datetimes are datetimes too: pandas files them under their own
// name, so the datetime group asks for both.
const std::vector<DtypeGroup> kDtypeGroups = {
    {"NUMERIC_COLUMNS", "[Numeric columns]", "NumericColumns", "Numeric", {"number"}},
    {"STRING_OR_OBJECT_COLUMNS",
     "[String/Text or Object columns]",
     "StringOrObjectColumns",
     "String/Text or Object",
     {"string", "object"}},
    {"STRING_COLUMNS", "[String-only columns]", "StringColumns", "String only", {"string"}},
    {"OBJECT_COLUMNS", "[Object-only columns]", "ObjectColumns", "Object only", {"object"}},
    {"CATEGORY_COLUMNS", "[Categoric/Factor columns]", "CategoryColumns", "Categoric/Factor", {"category"}},
    {"INTEGER_COLUMNS", "[Integer columns]", "IntegerColumns", "Integer", {"int"}},
    {"FLOAT_COLUMNS", "[Float columns]", "FloatColumns", "Float", {"float"}},
    {"BOOLEAN_COLUMNS", "[Boolean columns]", "BooleanColumns", "Boolean", {"bool"}},
    {"DATETIME_COLUMNS", "[Datetime columns]", "DatetimeColumns", "Datetime", {"datetime", "datetimetz"}},
    {"TIMEDELTA_COLUMNS", "[Timedelta columns]", "TimedeltaColumns", "Timedelta", {"timedelta"}},
};

py::list as_list(const std::vector<const char*>& names) {
  py::list list;
  for (auto name : names) list.append(name);
  return list;
}

// True when any entry, in its str form, equals any wanted name; an empty list never holds
// anything.
bool holds(const py::list& type_names, std::initializer_list<const char*> wanted) {
  for (auto name : type_names) {
    std::string type = py::str(name).cast<std::string>();
    for (auto w : wanted) {
      if (type == w) return true;
    }
  }
  return false;
}

// What a selection leaves out so that it selects what its label says:
// pandas 3 still counts text columns (dtype str) as object when asked for
// 'object', with a deprecation warning, and counts timedeltas as numbers.
py::list excluded_types(const py::list& type_names) {
  py::list excluded;
  // Object only ([object]) gets exclude str, while String/Text or Object ([string, object])
  // excludes nothing.
  if (holds(type_names, {"object"}) && !holds(type_names, {"string", "str"})) excluded.append("str");
  // Numeric gets exclude timedelta; no group lists number together with timedelta.
  if (holds(type_names, {"number"}) && !holds(type_names, {"timedelta"})) excluded.append("timedelta");
  return excluded;
}

// ".select_dtypes(...)" for the type names; one name is written bare unless
// `always_list`.
std::string select_dtypes_code(py::list type_names, bool always_list) {
  auto written = [always_list](const py::list& names) -> std::string {
    // A single name is written bare, as Numeric's number is; a list literal is written when there
    // are several names or always_list is set.
    if (!always_list && py::len(names) == 1) return code_literal(names[0]);
    return code_literal(names);
  };
  std::string code = ".select_dtypes(" + written(type_names);
  py::list excluded = excluded_types(type_names);
  // The exclusion follows the same bare-or-list rule, so Numeric ends as .select_dtypes with
  // number and exclude=timedelta, each a single literal.
  if (py::len(excluded) > 0) code += ", exclude=" + written(excluded);
  return code + ")";
}

// The type names with the names of the dialog frame's pd.ArrowDtype text
// columns added where they ask for "string": select_dtypes finds those only
// by their own names.
py::list with_arrow_texts(Self self, py::list type_names) {
  // Groups without string, such as Object only, come back unchanged and never read the frame.
  if (!holds(type_names, {"string"})) return type_names;
  py::list names = builtins().attr("list")(type_names);  // a copy: the table's lists stay as they are
  // The frame is fetched through manager.transformation on each call.
  for (auto name : arrow_text_dtype_names(self.attr("manager").attr("transformation").attr("get_df")())) {
    names.append(name);
  }
  return names;
}

// --- special entries -------------------------------------------------------

// An entry whose rule reads typed text: the text box is its only child, and
// Enter in it runs the dialog.
void init_text_entry(Self self, py::kwargs kwargs, const char* placeholder) {
  self.super().attr("__init__")(**kwargs);
  self.attr("text") =
      picker::widgets_module.get("Text")("placeholder"_a = placeholder, "focus_after_init"_a = true, "width"_a = "sm",
                                         "execute"_a = self.attr("manager").attr("transformation"));
  self.attr("children") = list_of({self.attr("text")});
}

void build_special_selectors(py::module_& m) {
  auto widgets = ipywidgets();

  ClassBuilder special(m, "SpecialSelector", {widgets.attr("VBox")},
                       "A special entry of the column picker: a rule that selects columns, with the "
                       "inputs the rule needs as children.");
  picker::add_entry_basics(special)
      .def_property_readonly(
          "columns",
          [](Self self) {
            // The code string comes from the subclass's get_df_code with .columns appended, and
            // the dialog's eval_code runs it.
            return self.attr("manager").attr("transformation").attr("eval_code")(self.attr("get_columns_code")());
          },
          "The selected column names of the dialog's input frame, evaluated anew on every read.")
      .def(
          "get_columns_code", [](Self self) { return py::str(self.attr("get_df_code")()) + py::str(".columns"); },
          "Code of the selected column names.")
      .def(
          "get_df_code", [](Self) -> py::object { raise_not_implemented(); },
          "Code of the input frame reduced to the selected columns.")
      .finish();

  // AllColumns and the group classes below take m.attr("DropdownItemSpecialSelector") as their
  // base, so this call must run before them.
  picker::build_dropdown_item_entry(m);

  // Its code is DF_OLD alone, the unreduced frame.
  ClassBuilder(m, "AllColumns", {m.attr("DropdownItemSpecialSelector")}, "Every column.")
      .def("get_df_code", [](Self) { return from_utf8(picker::df_old()); })
      .finish();

  for (const auto& group : kDtypeGroups) {
    std::string doc = std::string("The columns of ") + group.label + ".";
    // A reference into kDtypeGroups, a namespace-scope vector that lives for the whole program, so
    // the lambda's capture stays valid after the loop ends.
    const auto& type_names = group.type_names;
    ClassBuilder(m, group.class_name, {m.attr("DropdownItemSpecialSelector")}, doc.c_str())
        .def("get_df_code",
             [&type_names](Self self) {
               // Group entries pass always_list false, so single-name groups write a bare literal.
               return from_utf8(picker::df_old() +
                                select_dtypes_code(with_arrow_texts(self, as_list(type_names)), false));
             })
        .finish();
  }

  ClassBuilder(m, "ColumnsWithDtype", {m.attr("SpecialSelector")},
               "The columns of the data type chosen in its dropdown.")
      .def_init([](Self self, py::kwargs kwargs) {
        self.super().attr("__init__")(**kwargs);
        py::list labels;
        // DTYPE_OPTIONS is set by build_tables after this class is defined; it is read when an
        // entry is constructed, not when the class is defined.
        for (auto pair : this_module.get("DTYPE_OPTIONS")) labels.append(pair[py::int_(0)]);
        py::list css_classes;
        css_classes.append("quivera-select-data-type-cypress-id");
        self.attr("data_type") = picker::widgets_module.get("Singleselect")(
            "options"_a = labels, "placeholder"_a = "Data type", "focus_after_init"_a = true, "set_soft_value"_a = true,
            "width"_a = "md", "css_classes"_a = css_classes);
        py::list children;
        children.append(self.attr("data_type"));
        self.attr("children") = children;
      })
      .def("get_df_code",
           [](Self self) {
             py::object chosen = self.attr("data_type").attr("value");
             for (auto pair : this_module.get("DTYPE_OPTIONS")) {
               // The dropdown shows choice labels, so the chosen label is matched back to its type
               // names; this entry always writes the names as a list.
               if (chosen.equal(pair[py::int_(0)])) {
                 py::list type_names = with_arrow_texts(self, py::list(pair[py::int_(1)]));
                 return from_utf8(picker::df_old() + select_dtypes_code(type_names, true));
               }
             }
             // A value that equals no choice label, such as None, raises ValueError.
             raise(PyExc_ValueError, py::str("unknown data type {!r}").format(chosen));
           })
      .finish();

  ClassBuilder(m, "ColumnsByRegex", {m.attr("SpecialSelector")}, "The columns whose names match a regular expression.")
      .def_init([](Self self, py::kwargs kwargs) { init_text_entry(self, kwargs, "Regex, e.g. e$"); })
      .def("get_df_code",
           [](Self self) {
             py::str pattern = py::str(self.attr("text").attr("value"));
             // pandas refuses an empty pattern, and a broken one fails deep inside it.
             if (py::len(pattern) == 0) {
               raise_user_error(
                   std::string("Please type the regular expression that the column names should match "
                               "(for example <b>e$</b> for the names that end with e)."));
             }
             // Python's re compiles the pattern as a check; only re.error becomes a user message,
             // and any other error propagates unchanged.
             try {
               import("re").attr("compile")(pattern);
             } catch (py::error_already_set& error) {
               if (!error.matches(import("re").attr("error"))) throw;
               raise_user_error(py::str("<b>{}</b> is no valid regular expression: {}")
                                    .format(escaped(pattern), escaped(error.value())));
             }
             // For pattern e$ the code is DF_OLD.filter(regex=...) with the pattern as a string
             // literal, selecting names that end in e.
             return py::str(picker::df_old()) + py::str(".filter(regex=") + literal_str(pattern) + py::str(")");
           })
      .finish();

  ClassBuilder(m, "ColumnsByStringOperation", {m.attr("SpecialSelector")},
               "The columns whose names pass a string test (`string_operation`) with the typed text.")
      .attr("string_operation", py::str("TO BE OVERRIDEN"))
      .def_init([](Self self, py::kwargs kwargs) { init_text_entry(self, kwargs, "String, e.g. foo"); })
      .def("get_df_code",
           [](Self self) {
             py::str operation = self.attr("string_operation");
             // The text is a plain string here; matching by regex has its own entry.
             py::str extra = operation.equal(py::str("contains")) ? py::str(", regex=False") : py::str("");
             py::str df = from_utf8(picker::df_old());
             // Empty text is not refused: every name starts with, ends with and contains the empty
             // string, so all columns are selected.
             return df + py::str(".loc[:, ") + df + py::str(".columns.str.") + operation + py::str("(") +
                    literal_str(py::str(self.attr("text").attr("value"))) + extra + py::str(")]");
           })
      .finish();

  const std::pair<const char*, const char*> operations[] = {
      {"ColumnsThatStartWith", "startswith"}, {"ColumnsThatEndWith", "endswith"}, {"ColumnsThatContain", "contains"}};
  // The three subclasses differ only in string_operation, which get_df_code splices in as the str
  // method name.
  for (auto [class_name, operation] : operations) {
    std::string doc = std::string("The columns whose names pass str.") + operation + " with the typed text.";
    ClassBuilder(m, class_name, {m.attr("ColumnsByStringOperation")}, doc.c_str())
        .attr("string_operation", py::str(operation))
        .finish();
  }
}

void build_tables(py::module_& m) {
  m.attr("ALL_COLUMNS") = ALL_COLUMNS;
  m.attr("COLUMNS_WITH_DTYPE") = COLUMNS_WITH_DTYPE;
  m.attr("COLUMNS_BY_REGEX") = COLUMNS_BY_REGEX;
  for (const auto& group : kDtypeGroups) m.attr(group.constant) = group.label;
  m.attr("COLUMNS_THAT_START_WITH") = COLUMNS_THAT_START_WITH;
  m.attr("COLUMNS_THAT_END_WITH") = COLUMNS_THAT_END_WITH;
  m.attr("COLUMNS_THAT_CONTAIN") = COLUMNS_THAT_CONTAIN;

  // TOP_OPTIONS holds the data-type and regex entries, and BOTTOM_OPTIONS the ten group labels
  // followed by the three name-string entries; "[All columns]" is in neither, since FieldPicker
  // adds it itself.
  py::list top;
  top.append(COLUMNS_WITH_DTYPE);
  top.append(COLUMNS_BY_REGEX);
  m.attr("TOP_OPTIONS") = top;

  py::list bottom;
  for (const auto& group : kDtypeGroups) bottom.append(group.label);
  bottom.append(COLUMNS_THAT_START_WITH);
  bottom.append(COLUMNS_THAT_END_WITH);
  bottom.append(COLUMNS_THAT_CONTAIN);
  m.attr("BOTTOM_OPTIONS") = bottom;

  py::list dtype_options;
  // Pairs of (choice label, list of type names) in kDtypeGroups order; ColumnsWithDtype shows the
  // first items and looks up the second.
  for (const auto& group : kDtypeGroups) dtype_options.append(py::make_tuple(group.choice, as_list(group.type_names)));
  m.attr("DTYPE_OPTIONS") = dtype_options;

  // Label to entry class, 16 entries; the classes are read from the module, so
  // build_special_selectors must already have run.
  py::dict selectors;
  selectors[ALL_COLUMNS] = m.attr("AllColumns");
  selectors[COLUMNS_BY_REGEX] = m.attr("ColumnsByRegex");
  selectors[COLUMNS_WITH_DTYPE] = m.attr("ColumnsWithDtype");
  for (const auto& group : kDtypeGroups) selectors[group.label] = m.attr(group.class_name);
  selectors[COLUMNS_THAT_START_WITH] = m.attr("ColumnsThatStartWith");
  selectors[COLUMNS_THAT_END_WITH] = m.attr("ColumnsThatEndWith");
  selectors[COLUMNS_THAT_CONTAIN] = m.attr("ColumnsThatContain");
  m.attr("SELECTOR_OPTIONS") = selectors;
}

// --- the picker --------------------------------------------------------------

void build_field_picker(py::module_& m) {
  ClassBuilder builder(m, "FieldPicker", {ipywidgets().attr("VBox")},
                       "Column picker of the transformation dialogs: column names of the input "
                       "frame, or one special entry such as \"[All columns]\".\n\n"
                       "`value` is the chosen columns; `get_df_code()` and `get_columns_code()` "
                       "are the pandas code of the reduced frame and of the column names.");

  builder.def_init(
      [](Self self, py::object transformation, py::object show_all_columns, py::object set_all_columns_as_default,
         py::object width, py::object focus_after_init, py::object css_classes) {
        self.super().attr("__init__")();
        self.attr("transformation") = transformation;
        // The frame is read once here and kept as df.
        self.attr("df") = transformation.attr("get_df")();
        self.attr("width") = width;
        self.attr("_special_selector") = py::none();

        py::list options;
        bool all_columns_default = py::bool_(set_all_columns_as_default);
        // The all-columns label is offered when requested or when it is the default, since the
        // default needs it among the options.
        if (py::bool_(show_all_columns) || all_columns_default) options.append(ALL_COLUMNS);
        picker::append_names_between_labels(options, this_module.name, self.attr("df"));
        self.attr("_options") = options;

        // The all-columns default goes straight to the special entry with a soft value;
        // focus_after_init is passed only to the empty multiselect.
        if (all_columns_default) {
          self.attr("_set_special_selector")("special_name"_a = ALL_COLUMNS, "set_soft_value"_a = true,
                                             "css_classes"_a = css_classes);
        } else {
          self.attr("_create_multi_select")("value"_a = py::list(), "focus_after_init"_a = focus_after_init,
                                            "css_classes"_a = css_classes);
        }
      },
      py::arg("transformation") = py::none(), py::arg("show_all_columns") = true,
      py::arg("set_all_columns_as_default") = false, py::arg("width") = "md", py::arg("focus_after_init") = false,
      py::arg("css_classes") = py::tuple());

  builder.def_property(
      "value", [](Self self) { return picker::chosen_columns(self); },
      [](Self self, py::object value) {
        py::object dropdown = self.attr("_main_selector");
        // Other values, such as one name, a special label, or a list for a dropdown that already
        // takes several, are written straight into the current dropdown.
        if (picker::is_several_names(value) && !picker::is_multiple_choice(dropdown)) {
          // A list given to the single choice: shown as names first, then
          // the change step finds any special label among them.
          self.attr("_create_multi_select")("value"_a = value, "focus_after_init"_a = true);
        } else {
          dropdown.attr("value") = value;
        }
        // Runs on both paths, not only after the multiselect is rebuilt.
        self.attr("_selection_changed")();
      },
      "The chosen column names (a list), or the special entry's columns (a pandas Index).");

  picker::add_choice_readers(builder, this_module.name);

  // Passes the name of the multiselect builder registered below, for follow_choice to call.
  builder.def("_selection_changed", [](Self self, py::args) { picker::follow_choice(self, "_create_multi_select"); });

  picker::add_names_selector(builder, "_create_multi_select", "width");

  picker::add_special_entry_setter(builder, this_module.name, true);
  builder.finish();
}

}  // namespace

PYBIND11_MODULE(field_picker, m) {
  declare_uses(m, {picker::helper_module, picker::widgets_module});
  m.doc() = "The column picker of the transformation dialogs and its special entries.";
  // Order matters: the entry classes first, then the tables that read them, then the picker.
  build_special_selectors(m);
  build_tables(m);
  build_field_picker(m);
}
