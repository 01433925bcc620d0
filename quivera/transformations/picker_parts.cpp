// Building blocks of dialog forms: rows that users add and remove
// (SelectorMixin, SelectorGroupMixin), the input of one literal value of a
// chosen kind (ValueSelector) and the dropdown of one column name
// (SingleColumnSelector).
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/value_fit.hpp"

#include <optional>
#include <string>
#include <utility>

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.transformations.picker_parts"};
const char* const VALUE_FROM_CATEGORICAL_SERIES = "value";
const char* const STRING_VALUE = "string value";
const char* const NON_STRING_VALUE = "non-string value";
const char* const COLUMN_VALUE = "value of column";
const char* const MISSING_VALUE = "missing value";

// --- rows and groups ---------------------------------------------------------

const char* const kSelectorMixinDoc =
    "Makes a box one row of a SelectorGroupMixin group: the row keeps its group in `selector_group` and a delete "
    "button (or an empty placeholder) in `delete_selector_button`, which the row class places last among its "
    "children.\n\nList it first among the bases, before the box.";

const char* const kSelectorGroupMixinDoc =
    "Makes a box a group of rows that users add and remove. The group class overrides `create_selector`, sets what "
    "it reads, calls `init_selector_group(add_button_text)` once and shows `selector_group` and "
    "`add_selector_button`.\n\nList it first among the bases, before the box.";

void build_selector_mixin(py::module_& m) {
  ClassBuilder(m, "SelectorMixin", {}, kSelectorMixinDoc)
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object selector_group = pop(kwargs, "selector_group");
        py::object show_delete_button = pop(kwargs, "show_delete_button");
        if (selector_group.is_none() && show_delete_button.is(py::bool_(true))) raise_not_implemented();
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("selector_group") = selector_group;
        if (py::bool_(show_delete_button)) {
          self.attr("delete_selector_button") =
              uses::widgets.get("CloseButton")("on_click"_a = self.attr("_delete_selector_clicked"));
        } else {
          self.attr("delete_selector_button") = ipywidgets().attr("HTML")("value"_a = "");
        }
      })
      .def("_delete_selector_clicked",
           [](Self self, py::object /*button*/) { self.attr("selector_group").attr("remove_selector")(self.obj); })
      .finish();
}

void build_selector_group_mixin(py::module_& m) {
  ClassBuilder(m, "SelectorGroupMixin", {}, kSelectorGroupMixinDoc)
      .def(
          "create_selector", [](Self, py::args, py::kwargs) -> py::object { raise_not_implemented(); },
          "CAN BE OVERRIDEN (must be): a new row made with `selector_group=self` and the given "
          "`show_delete_button` (default True).")
      .def(
          "get_initial_selector",
          [](Self self) { return self.attr("create_selector")("show_delete_button"_a = false); },
          "CAN BE OVERRIDEN: the first row, without delete button.")
      .def(
          "get_new_selector", [](Self self) { return self.attr("create_selector")("show_delete_button"_a = true); },
          "CAN BE OVERRIDEN: a row added by the user, with delete button.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) { self.super().attr("__init__")(*args, **kwargs); })
      .def(
          "init_selector_group",
          [](Self self, py::object add_button_text, py::object add_first_selector) {
            py::list rows;
            if (py::bool_(add_first_selector)) rows.append(self.attr("get_initial_selector")());
            self.attr("selector_group") = ipywidgets().attr("VBox")("children"_a = rows);
            self.attr("add_selector_button") = uses::widgets.get("Button")(
                "description"_a = add_button_text, "on_click"_a = self.attr("_add_selector_clicked"));
          },
          py::arg("add_button_text") = "add", py::arg("add_first_selector") = true,
          "Builds the box of rows (`selector_group`), with a first row unless told not to, and "
          "the add button (`add_selector_button`).")
      .def(
          "get_selectors", [](Self self) { return self.attr("selector_group").attr("children"); },
          "The rows, top to bottom.")
      .def(
          "remove_selector",
          [](Self self, py::object selector) {
            py::list rows;
            bool found = false;
            for (auto row : self.attr("selector_group").attr("children")) {
              if (!found && row.is(selector)) {
                found = true;
                continue;
              }
              rows.append(row);
            }
            if (!found) raise(PyExc_ValueError, std::string("the widget is not a row of this group"));
            replace_children(self.attr("selector_group"), rows);
          },
          py::arg("selector"), "Removes that row (by identity).")
      .def(
          "add_selector",
          [](Self self) {
            py::list rows(self.attr("selector_group").attr("children"));
            rows.append(self.attr("get_new_selector")());
            self.attr("selector_group").attr("children") = rows;
          },
          "Appends a new row at the bottom.")
      .def("_add_selector_clicked", [](Self self, py::object /*button*/) { self.attr("add_selector")(); })
      .finish();
}

// --- value and column selectors ----------------------------------------------

bool is_type(Self self, const char* type) { return py::str(type).equal(self.attr("type_dropdown").attr("value")); }

// A category series offers its categories; one without categories has none
// to offer and gets the plain value types instead.
bool offers_categories(py::handle series) {
  if (series.is_none()) return false;
  if (py::str(series.attr("dtype")).cast<std::string>() != "category") return false;
  return py::len(series.attr("cat").attr("categories")) > 0;
}

// A category of `series` as the grid shows it: float32 categories in their
// own shortest digits (0.1, where the Python float of it has
// 0.10000000149011612); any other as Python writes it.
py::str category_label(py::handle series, py::handle category) {
  py::object storage = value_fit::float_storage(series.attr("cat").attr("categories").attr("dtype"));
  if (storage.is_none() || !py::isinstance<py::float_>(category) || storage.attr("itemsize").cast<int>() >= 8)
    return py::str(category);
  return py::str(storage.attr("type")(category));
}

// Numbers (complex ones, Decimals and numbers held as objects too) and
// true/false values, in any storage, and objects that are all of them (a
// value typed for them is code: 0 the number); not categories, other
// objects or durations.
bool numbers_or_truths(const column_fit::ColumnType& type) {
  auto kind = column_fit::column_kind(type);
  return kind == value_fit::ColumnKind::numbers || kind == value_fit::ColumnKind::truth || type.numbers_or_truths;
}

bool holds_numbers_or_truths(py::handle series) {
  return !series.is_none() && numbers_or_truths(value_fit::type_of(series));
}

// Whether the value goes into columns of numbers or true/false values only:
// the column `series`, else every column of `frame`.
bool for_numbers_or_truths(py::handle series, py::handle frame) {
  if (!series.is_none() || frame.is_none()) return holds_numbers_or_truths(series);
  py::list columns(frame.attr("columns"));
  if (py::len(columns) == 0) return false;
  for (py::ssize_t i = 0; i < py::len(columns); ++i) {
    // (each column's kind is read once for the frame, for the Execute too)
    py::object series = frame.attr("iloc")[py::make_tuple(py::slice(0, py::len(frame), 1), i)];
    if (!numbers_or_truths(value_fit::type_of(series, frame, columns[i]))) return false;
  }
  return true;
}

// The words Python's float() reads as infinity or not-a-number ('inf',
// '-Infinity', 'NaN') typed as code, where the notebook defines no such
// name: the float meant, as numpy writes it; else none.
std::optional<std::string> float_word_code(Self self, py::handle typed) {
  std::string word = utf8(py::str(typed).attr("strip")().attr("lower")());
  std::string sign = !word.empty() && (word[0] == '-' || word[0] == '+') ? word.substr(0, 1) : "";
  std::string name = word.substr(sign.size());
  if (name != "inf" && name != "infinity" && name != "nan") return std::nullopt;
  py::object dialog = self.attr("transformation");
  if (!py::hasattr(dialog, "eval_code")) return std::nullopt;
  try {
    dialog.attr("eval_code")(typed);
    return std::nullopt;  // the notebook's own name
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_NameError)) return std::nullopt;
  }
  if (name == "nan") return "np.nan";
  return (sign == "-" ? "-" : "") + std::string("np.inf");
}

// A field the kernel builds anew takes over an input of the field it
// replaces (the user may already be typing into it) only where both start
// on the same form: the same kind of value read from the same kind of input.
// Elsewhere what was typed would change its meaning (7 typed as text becomes
// the number 7, a text prefix a date), so the new field starts empty.
// `before` holds its form in `input_form`.
py::object input_taken_over(py::object before, const std::string& name, py::handle kind, py::handle form) {
  if (before.is_none() || form.is_none() || !py::getattr(before, "input_form", py::none()).equal(form)) {
    return py::none();
  }
  py::object input = py::getattr(before, name.c_str(), py::none());
  return py::isinstance(input, kind) ? input : py::none();
}

void build_value_selector(py::module_& m) {
  ClassBuilder(m, "ValueSelector", {ipywidgets().attr("HBox")},
               "Input of one literal value: first its kind (text, code, missing value, another "
               "column's value, or a category of a category series), then the value.\n\n"
               "`get_value_code()` is the value as pandas code, `get_value_description()` the "
               "words for a step description.")
      .def_init(
          [](Self self, py::object transformation, py::object series, py::object columns, py::object show_column,
             py::object show_missing_value, py::object frame, py::object text_from) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("value_input") = py::none();
            self.attr("series") = series;
            if (columns.is_none()) columns = py::list();  // a new list per selector
            self.attr("columns") = columns;
            py::list types;
            // A category series offers its categories first; a value typed
            // as text or code may be a new category. A column of numbers or
            // true/false values starts on code, so 0 typed there is the
            // number 0 (and so does a value for every column of a frame
            // of such columns); any other column on text.
            if (offers_categories(series)) types.append(VALUE_FROM_CATEGORICAL_SERIES);
            if (for_numbers_or_truths(series, frame)) {
              types.append(NON_STRING_VALUE);
              types.append(STRING_VALUE);
            } else {
              types.append(STRING_VALUE);
              types.append(NON_STRING_VALUE);
            }
            if (py::bool_(show_missing_value)) types.append(MISSING_VALUE);
            if (py::bool_(show_column) && py::len(columns) > 0) types.append(COLUMN_VALUE);
            self.attr("type_dropdown") = uses::widgets.get("Singleselect")(
                "placeholder"_a = "Value type", "options"_a = types, "width"_a = "sm", "set_soft_value"_a = true,
                "on_change"_a = self.attr("_value_type_changed"));
            // The text box of the selector this one replaces, where that
            // one reads the same value type from it.
            self.attr("value_input") = input_taken_over(text_from, "value_input", uses::widgets.get("Text"),
                                                        self.attr("type_dropdown").attr("value"));
            self.attr("detail_outlet") = ipywidgets().attr("VBox")();
            py::list children;
            children.append(self.attr("type_dropdown"));
            children.append(self.attr("detail_outlet"));
            self.attr("children") = children;
            self.attr("_update_value_type")("focus_after_init"_a = false);
          },
          py::arg("transformation"), py::arg("series") = py::none(), py::arg("columns") = py::none(),
          py::arg("show_column") = true, py::arg("show_missing_value") = true, py::kw_only(),
          py::arg("frame") = py::none(), py::arg("text_from") = py::none())
      .def("_value_type_changed",
           [](Self self, py::object /*dropdown*/) {
             self.attr("value_input") = py::none();  // a new kind of value starts empty
             self.attr("_update_value_type")("focus_after_init"_a = true);
           })
      .def(
          "_update_value_type",
          [](Self self, py::object focus_after_init) {
            auto widgets = uses::widgets.module();
            py::object input;
            if (is_type(self, MISSING_VALUE)) {
              input = ipywidgets().attr("HTML")();
            } else if (is_type(self, VALUE_FROM_CATEGORICAL_SERIES)) {
              // Python scalars (tolist), so numpy 2 scalars never reach code.
              py::list options;
              for (auto category : self.attr("series").attr("cat").attr("categories").attr("tolist")()) {
                options.append(py::make_tuple(category_label(self.attr("series"), category), category));
              }
              // A typed value that is no category is the value, not the
              // category the field showed before.
              input = widgets.attr("Singleselect")("placeholder"_a = "Choose value", "options"_a = options,
                                                   "focus_after_init"_a = focus_after_init, "set_soft_value"_a = true,
                                                   "accept_typed"_a = true, "width"_a = "md");
            } else if (is_type(self, COLUMN_VALUE)) {
              input = this_module.get("SingleColumnSelector")(
                  "placeholder"_a = "Choose column", "options"_a = self.attr("columns"),
                  "focus_after_init"_a = focus_after_init, "width"_a = "md");
            } else if (py::isinstance(self.attr("value_input"), widgets.attr("Text"))) {
              // The box of the selector this one replaces, with what was
              // typed and what is still on its way from the browser.
              input = self.attr("value_input");
            } else {
              input =
                  widgets.attr("Text")("value"_a = "", "placeholder"_a = "", "focus_after_init"_a = focus_after_init,
                                       "execute"_a = self.attr("transformation"));
            }
            self.attr("value_input") = input;
            self.attr("input_form") = self.attr("type_dropdown").attr("value");
            replace_children(self.attr("detail_outlet"), list_of({input}));
          },
          py::arg("focus_after_init") = false, "Builds the value input for the chosen value type.")
      .def(
          "should_quote_value",
          [](Self self) {
            if (is_type(self, STRING_VALUE)) return true;
            return is_type(self, VALUE_FROM_CATEGORICAL_SERIES) &&
                   py::isinstance<py::str>(self.attr("value_input").attr("value"));
          },
          "Whether the value is text, written as a string literal.")
      .def(
          "get_value_code",
          [](Self self) -> py::str {
            py::object value = self.attr("value_input").attr("value");
            if (is_type(self, MISSING_VALUE)) return py::str("np.nan");
            if (is_type(self, COLUMN_VALUE)) {
              return from_utf8(utf8(uses::helper.get("DF_OLD")) + "[" + code_literal(value) + "]");
            }
            if (py::bool_(self.attr("should_quote_value")()) || is_type(self, VALUE_FROM_CATEGORICAL_SERIES)) {
              return literal_str(value);
            }
            if (auto word = float_word_code(self, value)) return from_utf8(*word);
            return py::str(value);  // code typed by the user, as typed
          },
          "The value as pandas code.")
      .def(
          "get_value_description",
          [](Self self) -> py::str {
            if (is_type(self, MISSING_VALUE)) return py::str(MISSING_VALUE);
            py::object value = self.attr("value_input").attr("value");
            if (is_type(self, COLUMN_VALUE)) return py::str("value of column '{}'").format(value);
            if (is_type(self, VALUE_FROM_CATEGORICAL_SERIES)) return category_label(self.attr("series"), value);
            return py::str(value);
          },
          "The value in words for a step description.")
      .finish();
}

void build_single_column_selector(py::module_& m) {
  ClassBuilder(m, "SingleColumnSelector", {uses::widgets.get("Singleselect")},
               "Dropdown of one column name; the caller gives the names as `options`.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        if (!kwargs.contains("placeholder")) kwargs["placeholder"] = "Choose column";
        self.super().attr("__init__")(*args, **kwargs);
      })
      .finish();
}

}  // namespace

PYBIND11_MODULE(picker_parts, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  m.doc() = "Rows and groups of dialog forms, the value selector and the column selector.";
  const std::pair<const char*, const char*> value_kinds[] = {
      {"VALUE_FROM_CATEGORICAL_SERIES", VALUE_FROM_CATEGORICAL_SERIES},
      {"STRING_VALUE", STRING_VALUE},
      {"NON_STRING_VALUE", NON_STRING_VALUE},
      {"COLUMN_VALUE", COLUMN_VALUE},
      {"MISSING_VALUE", MISSING_VALUE}};
  for (auto [name, kind] : value_kinds) m.attr(name) = kind;
  build_selector_mixin(m);
  build_selector_group_mixin(m);
  build_single_column_selector(m);
  build_value_selector(m);
  m.def("input_taken_over", input_taken_over, py::arg("before"), py::arg("name"), py::arg("kind"), py::arg("form"),
        "The input `name` of the field `before`, when it is a `kind` and `before` starts on `form` too (its "
        "`input_form`); else None, and the new field starts empty.");
}
