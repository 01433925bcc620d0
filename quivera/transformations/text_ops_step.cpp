// Text operations on one text column: the manipulation forms (split, find and
// replace, slice, and single .str methods), their table and the dialog that
// shows one of them at a time. The forms only read their widgets; the code
// and the description come from the text-operations code writer.
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"
#include "quivera/text_ops_code.hpp"

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

using namespace quivera;

namespace uses {
// The two modules whose attributes this code fetches through get(): helper supplies DF_OLD,
// Transformation and notification, and widgets supplies Text and Singleselect. The module init
// passes both to declare_uses.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// This module itself. Lookups through it happen at call time, so they find the classes and the
// STRING_MANIPULATIONS table that the init function has already set on the module.
constexpr QuiveraModule this_module{"quivera.transformations.text_ops_step"};

// These two labels are keys of STRING_MANIPULATIONS, exported names, and the values the dialog's
// test setters put into its dropdown, so all of these places must stay in agreement.
const char* const kSplit = "split string";
const char* const kFindReplace = "find and replace substring";
// Shared by render(), which shows it as an error notification, and by is_valid_transformation(),
// which raises it as a user error.
const char* const kNoTextColumns = "<b>Error:</b> Currently, the dataframe contains no columns with data type string.";

using steps::TextManipulation;

// The column `column` of `df` when it is one column of the frame, else None.
py::object column_series(py::handle df, py::handle column) {
  // Checking membership first keeps __getitem__ from raising for an absent column.
  if (!truthy(df.attr("columns").attr("__contains__")(column))) return py::none();
  py::object series = df.attr("__getitem__")(column);
  // With two columns both named 'a', df['a'] is a DataFrame rather than a Series, so the result is
  // None, just as for a missing column.
  return py::isinstance(series, pandas().attr("Series")) ? series : py::none();
}

// A cell that is not text, for a sentence: its value and its kind (HTML).
py::str cell_example(py::handle cell) {
  // The repr is shortened and escaped before it goes inside the HTML code tag.
  return py::str("<code>{}</code>, {}").format(escaped_short_repr(cell), value_kind(cell));
}

// How many cells of the column `column` of `df` hold no text, and the first
// of them for a sentence ("" where none does). Counting passes over the whole
// column, so the dialog counts each column of its frame once, not at each
// change of a form.
std::pair<std::size_t, std::string> cells_without_text(py::handle dialog, py::handle df, py::handle column) {
  // The cache is created on the dialog the first time it is needed. It is a dict from column to
  // (weak reference to frame, count, example).
  if (!py::hasattr(dialog, "_cells_without_text")) dialog.attr("_cells_without_text") = py::dict();
  py::dict counted = dialog.attr("_cells_without_text");
  if (counted.contains(column)) {
    py::tuple entry = counted[column];
    // Calling the weak reference yields the frame, or None once that frame has been collected. A
    // hit needs the very same frame object, so an equal but new frame, or a dead reference, leads
    // to a recount.
    if (entry[0]().ptr() == df.ptr()) return {entry[1].cast<std::size_t>(), entry[2].cast<std::string>()};
  }
  std::size_t count = 0;
  std::string example;
  py::object series = column_series(df, column);
  // A missing or duplicated column counts as 0, and its example stays "".
  if (!series.is_none()) count = count_cells_without_text(series);
  // The example is searched for only when some cell lacks text, so first_cell_without_text never
  // runs on a column that is all text.
  if (count > 0) example = utf8(cell_example(first_cell_without_text(series)));
  // A weak reference: the count must not keep a frame the dialog let go of.
  counted[column] = py::make_tuple(py::weakref(df), count, example);
  // The fresh result is returned as well as stored, so the first call and later cache hits give
  // the same pair.
  return {count, example};
}

// The request of a manipulation form: its column, written as code only
// through the literal writer, and how many of its cells hold no text.
steps::TextOpsRequest request_of(Self form, TextManipulation manipulation) {
  // Fills the fields every manipulation shares; the *_request functions below add each form's own
  // fields.
  steps::TextOpsRequest request;
  request.manipulation = manipulation;
  // The code is written against the frame name that helper exposes as DF_OLD, not against the
  // form's df.
  request.frame = utf8(uses::helper.get("DF_OLD"));
  py::object column = form.attr("column");
  // The literal keeps the column's Python type in the code, so an int column 3 stays 3 and does
  // not become '3'. column_text is its str() form for descriptions.
  request.column_literal = code_literal(column);
  request.column_text = utf8(py::str(column));
  // form.transformation is the dialog, so every form the dialog builds shares one cache per frame
  // and column.
  std::tie(request.cells_without_text, request.cell_without_text_example) =
      cells_without_text(form.attr("transformation"), form.attr("df"), column);
  py::object series = column_series(form.attr("df"), column);
  // True only for an existing single column whose series is an object column; it is false for a
  // missing or duplicated column.
  request.object_cells = !series.is_none() && is_object_series(series);
  return request;
}

// str() turns any widget value into text, so a None value reaches the writer as "None".
std::string text_value(py::handle input) { return utf8(py::str(input.attr("value"))); }

// The writer's refusals (a slice position that is not an integer) are the
// conversion's ValueError.
template <class Write>
py::str written(Write write) {
  // Only std::invalid_argument becomes a ValueError; any other exception from the writer
  // propagates unchanged.
  try {
    return from_utf8(write());
  } catch (const std::invalid_argument& error) {
    raise(PyExc_ValueError, std::string(error.what()));
  }
}

py::str code_of(const steps::TextOpsRequest& request) {
  // Code and description go through the same writer request, so they refuse the same inputs with
  // the same message.
  return written([&] { return steps::text_ops_code(request); });
}
py::str description_of(const steps::TextOpsRequest& request) {
  return written([&] { return steps::text_ops_description(request); });
}

// Inputs refresh the dialog's code preview while the user types.
py::object preview_refresh(py::handle transformation) {
  // getattr with a None default makes on_change None for a transformation that has no preview
  // method.
  return builtins().attr("getattr")(transformation, "_maybe_update_code_preview", py::none());
}

py::object text_input(py::handle transformation, const char* description, py::object placeholder, py::object value) {
  // Each input is tied to the dialog through execute, besides the preview refresh.
  return uses::widgets.get("Text")("description"_a = description, "placeholder"_a = placeholder, "value"_a = value,
                                   "execute"_a = transformation, "on_change"_a = preview_refresh(transformation));
}

py::object regex_checkbox(py::handle transformation, const char* description) {
  py::object checkbox = ipywidgets().attr("Checkbox")("description"_a = description, "value"_a = false);
  checkbox.attr("add_class")("quivera-checkbox");
  py::object refresh = preview_refresh(transformation);
  // Only changes to the value trait trigger a refresh, and nothing is observed when the dialog has
  // no preview method.
  if (!refresh.is_none()) checkbox.attr("observe")(refresh, "names"_a = "value");
  return checkbox;
}

// ------------------------------------------------------------ manipulations

steps::TextOpsRequest split_request(Self self) {
  auto request = request_of(self, TextManipulation::split);
  // The separator is passed raw; whether it is escaped or read as a regex depends on the regex
  // flag the writer receives.
  request.pattern = text_value(self.attr("pattern_input"));
  request.regex = truthy(self.attr("use_regular_expression").attr("value"));
  // The limit is passed on as typed text. The writer interprets it and can refuse it, and the
  // refusal becomes a ValueError in written().
  request.max_splits = text_value(self.attr("max_number_of_splits"));
  return request;
}

steps::TextOpsRequest slice_request(Self self) {
  auto request = request_of(self, TextManipulation::slice);
  // Both positions stay text here. The writer parses them, so an empty field and a non-integer
  // reach it as typed.
  request.start = text_value(self.attr("start_position"));
  request.stop = text_value(self.attr("stop_position"));
  return request;
}

steps::TextOpsRequest find_replace_request(Self self) {
  auto request = request_of(self, TextManipulation::find_replace);
  request.pattern = text_value(self.attr("find_input"));
  request.replacement = text_value(self.attr("replace_input"));
  request.regex = truthy(self.attr("use_regular_expression").attr("value"));
  return request;
}

steps::TextOpsRequest method_request(Self self) {
  auto request = request_of(self, TextManipulation::method);
  // method_name is the call text itself, such as "strip()" or "len().astype('Int64')".
  request.method_call = utf8(py::str(self.attr("method_name")));
  request.description_template = utf8(py::str(self.attr("description_template")));
  return request;
}

// The request of any of the forms above.
steps::TextOpsRequest form_request(py::object form) {
  // The first three checks select by class. Anything else is read as a method form, so an object
  // without method_name fails with AttributeError at that point.
  Self self{form, py::none()};
  if (py::isinstance(form, this_module.get("SplitStringManipulation"))) return split_request(self);
  if (py::isinstance(form, this_module.get("SliceStringManipulation"))) return slice_request(self);
  if (py::isinstance(form, this_module.get("FindReplaceStringManipulation"))) return find_replace_request(self);
  return method_request(self);
}

void build_manipulations(py::module_& m) {
  ClassBuilder(m, "StringManipulation", {ipywidgets().attr("VBox")},
               "Base of the forms of one text manipulation of `column`. Subclasses override "
               "get_description() (HTML) and get_code() (pandas code reading and assigning DF_OLD).")
      .def_init(
          [](Self self, py::object transformation, py::object column, py::args args, py::kwargs kwargs) {
            // Positional and keyword arguments other than transformation and column go to VBox
            // unchanged.
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("transformation") = transformation;
            // The frame is read once, at construction. A form keeps the frame it was built with,
            // and the dialog builds a new form each time the manipulation or column changes.
            self.attr("df") = transformation.attr("get_df")();
            self.attr("column") = column;
          },
          py::arg("transformation"), py::arg("column"))
      .def(
          "get_description", [](Self) { raise_not_implemented(); }, "CAN BE OVERRIDEN: the step's description.")
      .def(
          "get_code", [](Self) { raise_not_implemented(); }, "CAN BE OVERRIDEN: the step's pandas code.")
      .finish();
  // Each subclass below gets its own get_description and get_code, which replace the base versions
  // that raise not-implemented.
  py::object Base = m.attr("StringManipulation");

  ClassBuilder(m, "SplitStringManipulation", {Base},
               "Splits the column at a separator into new columns `<column>_0`, `<column>_1`, ... at the "
               "end of the frame.")
      .def_init(
          [](Self self, py::args args, py::object pattern, py::kwargs kwargs) {
            // transformation and column reach the base through args, so self.transformation is
            // already set when it is read on the next line.
            self.super().attr("__init__")(*args, **kwargs);
            py::object transformation = self.attr("transformation");
            // The value comes from the table's kwargs, or from the dialog's default options when
            // this is the default manipulation.
            self.attr("pattern_input") = text_input(transformation, "Separator", py::str(""), pattern);
            self.attr("use_regular_expression") = regex_checkbox(transformation, "Use regular expression in Separator");
            // The field starts empty, which the label presents as no limit.
            self.attr("max_number_of_splits") = text_input(transformation, "Max number of splits, empty for no limit",
                                                           py::str("Max number of splits, optional"), py::str(""));
            // The list order is the order in which the widgets appear in the form.
            self.attr("children") = list_of(
                {self.attr("pattern_input"), self.attr("use_regular_expression"), self.attr("max_number_of_splits")});
          },
          py::arg("pattern"))
      .def("get_description", [](Self self) { return description_of(split_request(self)); })
      .def("get_code", [](Self self) { return code_of(split_request(self)); })
      .def(
          "_escape", [](Self, py::str text) { return from_utf8(steps::escape_regex(utf8(text))); }, py::arg("string"),
          "The text as a regular expression that matches it literally.")
      .def(
          "test_set_split_string_input",
          [](Self self, py::object separator, py::object use_regular_expression, py::object max_number_of_splits) {
            // These writes go straight to the widgets, so the form reads them on its next get_code
            // or get_description just as if they had been typed.
            self.attr("pattern_input").attr("value") = separator;
            self.attr("use_regular_expression").attr("value") = use_regular_expression;
            self.attr("max_number_of_splits").attr("value") = max_number_of_splits;
          },
          py::arg("separator"), py::arg("use_regular_expression") = false, py::arg("max_number_of_splits") = "0")
      .finish();

  ClassBuilder(m, "SliceStringManipulation", {Base}, "Keeps the characters between two positions of each text.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::object transformation = self.attr("transformation");
        // Both fields start empty; their placeholders describe an empty start as the beginning and
        // an empty stop as the end.
        self.attr("start_position") =
            text_input(transformation, "Start position", py::str("from the beginning"), py::str(""));
        self.attr("stop_position") = text_input(transformation, "Stop position", py::str("until the end"), py::str(""));
        self.attr("children") = list_of({self.attr("start_position"), self.attr("stop_position")});
      })
      .def(
          "_get_position_value",
          [](Self, py::object field) -> py::object {
            // Empty means no value was parsed. A non-integer is refused by parse_position and
            // raised as ValueError with the parser's message.
            std::optional<long long> value;
            try {
              value = steps::parse_position(text_value(field));
            } catch (const std::invalid_argument& error) {
              raise(PyExc_ValueError, std::string(error.what()));
            }
            // A field the parser gives no value for returns None rather than an int.
            if (!value) return py::none();
            return py::int_(*value);
          },
          py::arg("position_text_field"))
      .def("_get_start_position",
           [](Self self) { return self.attr("_get_position_value")(self.attr("start_position")); })
      .def("_get_stop_position", [](Self self) { return self.attr("_get_position_value")(self.attr("stop_position")); })
      .def("get_description", [](Self self) { return description_of(slice_request(self)); })
      .def("get_code", [](Self self) { return code_of(slice_request(self)); })
      .finish();

  ClassBuilder(m, "FindReplaceStringManipulation", {Base},
               "Replaces a substring, or the matches of a regular expression, in each text.")
      .def_init(
          [](Self self, py::args args, py::object find, py::object replace, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            py::object transformation = self.attr("transformation");
            // The defaults come from the table, which uses "" for both, unless the dialog's
            // default options override them.
            self.attr("find_input") = text_input(transformation, "Find", py::str(""), find);
            self.attr("replace_input") = text_input(transformation, "Replace", py::str(""), replace);
            // This is the only place the checkbox's label differs from the split form's; both
            // forms read it through use_regular_expression.
            self.attr("use_regular_expression") = regex_checkbox(transformation, "Use regular expression in Replace");
            self.attr("children") =
                list_of({self.attr("find_input"), self.attr("replace_input"), self.attr("use_regular_expression")});
          },
          py::arg("find"), py::arg("replace"))
      .def("get_description", [](Self self) { return description_of(find_replace_request(self)); })
      .def("get_code", [](Self self) { return code_of(find_replace_request(self)); })
      .def(
          "test_set_find_replace_input",
          [](Self self, py::object find_string, py::object replace_string, py::object use_regular_expression) {
            // Unlike the dialog's wrapper of the same name, this setter has no default for
            // use_regular_expression.
            self.attr("find_input").attr("value") = find_string;
            self.attr("replace_input").attr("value") = replace_string;
            self.attr("use_regular_expression").attr("value") = use_regular_expression;
          },
          py::arg("find_string"), py::arg("replace_string"), py::arg("use_regular_expression"))
      .finish();

  ClassBuilder(m, "SimpleStringManipulation", {Base},
               "One pandas .str method without arguments from the form, such as strip() or len().")
      .def_init(
          [](Self self, py::args args, py::object info_html, py::object method_name, py::object description_template,
             py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            // info_html is kept both as an attribute and as the value of the HTML widget, which is
            // the only child of this form.
            self.attr("info_html") = info_html;
            self.attr("method_name") = method_name;
            self.attr("description_template") = description_template;
            // No input widgets are created, so this form builds its request from construction
            // arguments only.
            self.attr("info") = ipywidgets().attr("HTML")("value"_a = info_html);
            self.attr("children") = list_of({self.attr("info")});
          },
          py::arg("info_html"), py::arg("method_name"), py::arg("description_template"))
      .def("get_description", [](Self self) { return description_of(method_request(self)); })
      .def("get_code", [](Self self) { return code_of(method_request(self)); })
      .finish();
}

py::dict entry(py::object cls, py::dict kwargs) {
  // The two keys are what _update_manipulator reads: it instantiates the class and passes it a
  // copy of the kwargs.
  return py::dict("embeddable_class"_a = cls, "embeddable_kwargs"_a = kwargs);
}

py::dict simple(py::module_& m, const char* info, const char* method, const char* what) {
  // The '%s' in the template is left unfilled here and is passed through method_request to the
  // writer.
  return entry(m.attr("SimpleStringManipulation"),
               py::dict("info_html"_a = info, "method_name"_a = method,
                        "description_template"_a = std::string("<b>Manipulate strings</b> of '%s' via ") + what));
}

void build_table(py::module_& m) {
  // The exported names let callers pick these two entries without retyping their labels.
  m.attr("SPLIT_STRING") = kSplit;
  m.attr("FIND_AND_REPLACE_SUBSTRING") = kFindReplace;
  py::dict table;
  // The split form requires a pattern argument, and find and replace requires find and replace, so
  // their entries supply "". The slice form takes neither and gets an empty dict.
  table[kSplit] = entry(m.attr("SplitStringManipulation"), py::dict("pattern"_a = ""));
  table[kFindReplace] = entry(m.attr("FindReplaceStringManipulation"), py::dict("find"_a = "", "replace"_a = ""));
  table["extract substring based on position"] = entry(m.attr("SliceStringManipulation"), py::dict());
  table["strip/trim whitespace"] =
      simple(m, "Remove leading and trailing whitespace", "strip()", "removing leading and trailing whitespace");
  table["to lowercase"] = simple(m, "Converting strings to lowercase", "lower()", "converting string to lowercase");
  table["to uppercase"] = simple(m, "Converting strings to uppercase", "upper()", "converting string to uppercase");
  // Lengths stay whole numbers where a text is missing (plain len() gives floats there).
  table["length of string"] =
      simple(m, "Counts the characters in each string", "len().astype('Int64')", "printing the length of each string");
  // The table's insertion order becomes the order of the dialog's dropdown options, since the
  // dropdown lists its keys.
  m.attr("STRING_MANIPULATIONS") = table;
}

// ------------------------------------------------------------------- dialog

// A note when `column` holds other values beside its text (an object
// column of ids such as 'A12' and 123): they are kept, or refused by a
// manipulation whose results are no text; "" otherwise.
py::str mixed_values_note(py::object dialog, py::object df, py::object column) {
  // This reuses the dialog's per-frame cache, so the count reflects the frame the dialog holds
  // rather than the form's own copy.
  auto [count, example] = cells_without_text(dialog, df, column);
  // A column without any text is refused as a whole when executed.
  if (count == 0 || !holds_text(column_series(df, column))) return py::str("");
  // {:,} groups thousands, so 1234 such cells show as "1,234". A count of 1 reads "value that is"
  // and any other count reads "values that are".
  return py::str(
             "The column <b>{}</b> also holds {:,} {} not text (for example {}). String manipulations change "
             "its text only and keep such values as they are (a split puts them whole into the first piece); "
             "the length of string refuses them. Use <b>To String</b> first to change them too.")
      .format(escaped(column), count, count == 1 ? "value that is" : "values that are", example);
}

// Refuses a column given to the dialog (from a grid cell, say) that holds no
// text: pandas refuses string methods of bytes and turns lists, sets and
// arrays into missing values.
void refuse_column_without_text(py::object df, py::object column) {
  // A missing or duplicated column is let through here, and so is a column that holds some text.
  // Only a column without any text is refused.
  py::object series = column_series(df, column);
  if (series.is_none() || holds_text(series)) return;
  py::object cell = first_cell_without_text(series);
  // When no such cell is found the message carries no example.
  py::str example = cell.is_none() ? py::str("") : py::str(" (for example {})").format(cell_example(cell));
  // The decode hint is added only when the offending cell is a bytes value.
  py::str decode = py::isinstance<py::bytes>(cell)
                       ? py::str(" Bytes become text with a formula such as <code>column.str.decode('utf-8')</code>.")
                       : py::str("");
  raise_user_error(py::str("The column <b>{}</b> holds no text{}, so string manipulations do not apply to it.<br>"
                           "Please turn it into text first (with <b>To String</b>), or choose a text column.{}")
                       .format(escaped(column), example, decode));
}

void build_dialog(py::module_& m) {
  ClassBuilder(m, "TextOpsStep", {uses::helper.get("Transformation")},
               "Changes one text column with one of the manipulations of STRING_MANIPULATIONS.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // These options are taken out of kwargs before the base initialiser sees them. Only
        // focus_after_init gets an explicit default.
        py::object column = pop(kwargs, "column");
        py::object default_manipulation = pop(kwargs, "default_manipulation");
        py::object default_options = pop(kwargs, "default_manipulation_options");
        bool focus_after_init = truthy(pop(kwargs, "focus_after_init", py::bool_(false)));
        // The base initialiser must run before anything calls get_df, which the column header
        // does.
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("column") = column;
        self.attr("default_manipulation") = default_manipulation;
        // A copy: options of one dialog never become the defaults of another.
        self.attr("default_manipulation_options") = default_options.is_none() ? py::dict() : dict_copy(default_options);
        py::dict table = this_module.get("STRING_MANIPULATIONS");
        // An unknown default is refused at construction, with the valid labels listed, rather than
        // being left to produce an empty dropdown.
        if (!default_manipulation.is_none() && !table.contains(default_manipulation)) {
          raise(PyExc_ValueError, py::str("{!r} is not a string manipulation; choose one of {}")
                                      .format(default_manipulation, py::list(table.attr("keys")())));
        }
        // The note widget has to exist before _update_manipulator writes its value.
        self.attr("mixed_values_note") = ipywidgets().attr("HTML")();
        // This can set self.column from the column selector, and the forms built below need that
        // column.
        self.attr("_setup_column_header")();
        // The section has to exist before _update_manipulator replaces its children.
        self.attr("manipulation_section") = ipywidgets().attr("VBox")();
        // With a column given but no manipulation, the dropdown is the first thing to choose, so
        // it takes the focus.
        if (!column.is_none() && default_manipulation.is_none()) focus_after_init = true;
        // A soft value is requested only when no default manipulation was given.
        self.attr("manipulation_dropdown") = uses::widgets.get("Singleselect")(
            "options"_a = py::list(table.attr("keys")()), "value"_a = default_manipulation,
            "set_soft_value"_a = default_manipulation.is_none(), "focus_after_init"_a = focus_after_init,
            "placeholder"_a = "Choose manipulation", "width"_a = "lg",
            "on_change"_a = self.attr("_manipulation_changed"));
        // This builds the first form. With no value in the dropdown it returns early and the
        // section stays empty.
        self.attr("_update_manipulator")();
      })
      .def("_setup_column_header",
           [](Self self) {
             py::object HTML = ipywidgets().attr("HTML");
             // A column passed to the dialog skips the selector and gets a fixed header.
             py::object column = self.attr("column");
             if (!column.is_none()) {
               self.attr("header") = HTML("value"_a = py::str("On '{}' perform").format(escaped(column)));
               return;
             }
             // The list is stored, so has_string_columns can later tell that a selector was
             // offered.
             self.attr("string_columns") = columns_holding_text(self.attr("get_df")());
             py::list names = self.attr("string_columns");
             // With no text columns, neither header nor selector is created. render then takes its
             // error branch, which does not read header.
             if (py::len(names) == 0) return;
             self.attr("column_selector") = uses::widgets.get("Singleselect")(
                 "options"_a = names, "focus_after_init"_a = true, "placeholder"_a = "Choose column",
                 "set_soft_value"_a = true, "width"_a = "lg", "on_change"_a = self.attr("update_column"));
             // The column starts as the selector's value, which is whatever it holds right after
             // construction.
             self.attr("column") = self.attr("column_selector").attr("value");
             self.attr("header") = ipywidgets().attr("VBox")(
                 list_of({HTML("value"_a = "On column"), self.attr("column_selector"), HTML("value"_a = "perform")}));
           })
      .def(
          "update_column",
          [](Self self, py::object /*selector*/) {
            // The column is reread from the selector and the form is rebuilt, so the new form
            // captures the new column.
            self.attr("column") = self.attr("column_selector").attr("value");
            self.attr("_update_manipulator")();
          },
          py::arg("column_selector"))
      .def("has_string_columns",
           [](Self self) {
             // A column passed in counts as a text column here; refuse_column_without_text checks
             // it when the step is validated.
             if (!self.attr("column").is_none()) return true;
             // string_columns is only set when no column was passed, hence the check that it
             // exists.
             return self.has("string_columns") && py::len(self.attr("string_columns")) > 0;
           })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("String manipulations");
             // header is read only on this branch, which is the one where it was created.
             if (truthy(self.attr("has_string_columns")())) {
               self.attr("set_content")(self.attr("header"), self.attr("mixed_values_note"),
                                        self.attr("manipulation_section"));
             } else {
               self.attr("outlet").attr("set_content")(
                   uses::helper.get("notification")(kNoTextColumns, "type"_a = "error"));
             }
           })
      .def(
          "_manipulation_changed", [](Self self, py::object /*dropdown*/) { self.attr("_update_manipulator")(); },
          py::arg("dropdown"))
      .def("_update_manipulator",
           [](Self self) {
             // A label that is not in the table leaves the current form untouched, just as None
             // does.
             py::object label = self.attr("manipulation_dropdown").attr("value");
             py::dict table = this_module.get("STRING_MANIPULATIONS");
             // An emptied dropdown keeps the form it showed.
             if (label.is_none() || !table.contains(label)) return;
             py::dict row = table[label];
             // The kwargs are copied so that merging the default options never changes the shared
             // table.
             py::dict kwargs = dict_copy(row["embeddable_kwargs"]);
             // The default options apply only while the default manipulation is shown. Switching
             // away gives the table's defaults, and switching back reapplies the options.
             if (label.equal(self.attr("default_manipulation")))
               kwargs.attr("update")(self.attr("default_manipulation_options"));
             // A new form replaces the old one each time, so values typed into the previous form
             // are dropped.
             self.attr("manipulator") = row["embeddable_class"](self.obj, self.attr("column"), **kwargs);
             replace_children(self.attr("manipulation_section"),
                              list_of({self.attr("manipulation_dropdown"), self.attr("manipulator")}));
             py::str note("");
             // The note is computed only when there is a column. Without one it stays "".
             if (!self.attr("column").is_none())
               note = mixed_values_note(self.obj, self.attr("get_df")(), self.attr("column"));
             // The widget receives the HTML value of an info notification, or "" when there is no
             // note.
             self.attr("mixed_values_note").attr("value") =
                 py::len(note) ? py::str(uses::helper.get("notification")(note, "type"_a = "info").attr("value"))
                               : py::str("");
             // The preview is refreshed last, once the new form and the note are in place.
             self.attr("_maybe_update_code_preview")();
           })
      .def("get_description", [](Self self) { return self.attr("manipulator").attr("get_description")(); })
      .def("get_code", [](Self self) { return self.attr("manipulator").attr("get_code")(); })
      .def(
          "get_exception_message",
          [](Self self, py::object exception) -> py::object {
            // Each recognised case returns an error notification; any other exception returns
            // None.
            py::object notification = uses::helper.get("notification");
            // Python-backed text reports a bad pattern as re.error, Arrow-backed
            // text as a ValueError (pyarrow's ArrowInvalid) naming it.
            bool bad_pattern = py::isinstance(exception, import("re").attr("error")) ||
                               (py::isinstance(exception, py::handle(PyExc_ValueError)) &&
                                utf8(py::str(exception)).rfind("Invalid regular expression", 0) == 0);
            if (bad_pattern) {
              return notification(py::str("The regular expression is not valid: {}").format(escaped(exception)),
                                  "type"_a = "error");
            }
            // Arrow-backed text checks the replacement of a regular
            // expression itself (a trailing backslash, a group it lacks).
            if (py::isinstance(exception, py::handle(PyExc_ValueError)) &&
                utf8(py::str(exception)).rfind("Invalid replacement string", 0) == 0) {
              return notification(
                  py::str("The replacement is not valid for a regular expression (write a backslash as \\\\, "
                          "and refer only to groups the expression has): {}")
                      .format(escaped(exception)),
                  "type"_a = "error");
            }
            // Only an AttributeError whose message mentions ".str accessor" is read as a column
            // without text; any other AttributeError falls through to None.
            bool no_text = py::isinstance(exception, py::handle(PyExc_AttributeError)) &&
                           utf8(py::str(exception)).find(".str accessor") != std::string::npos;
            if (!no_text) return py::none();
            return notification(py::str("The column <b>{}</b> holds no text. Please convert it with <b>To String</b> "
                                        "first.<br><br>{}")
                                    .format(escaped(self.attr("column")), escaped(exception)),
                                "type"_a = "error");
          },
          py::arg("exception"))
      .def("is_valid_transformation",
           [](Self self) {
             // The checks run from the broadest to the narrowest: no text column at all, then a
             // chosen column without text, then the writer's refusal of the current form's inputs.
             if (!truthy(self.attr("has_string_columns")())) raise_user_error(std::string(kNoTextColumns));
             refuse_column_without_text(self.attr("get_df")(), self.attr("column"));
             // The request is rebuilt from the current form's widgets, so the refusal covers
             // exactly what get_code would write.
             if (auto refusal = steps::text_ops_refusal(form_request(self.attr("manipulator"))))
               raise_user_error(*refusal);
             return true;
           })
      .def(
          "test_set_split_string_input",
          [](Self self, py::object separator, py::object use_regular_expression, py::object max_number_of_splits) {
            // _update_manipulator is called explicitly, so the split form exists before its inputs
            // are set.
            self.attr("manipulation_dropdown").attr("value") = kSplit;
            self.attr("_update_manipulator")();
            self.attr("manipulator")
                .attr("test_set_split_string_input")(separator, use_regular_expression, max_number_of_splits);
          },
          py::arg("separator"), py::arg("use_regular_expression") = false, py::arg("max_number_of_splits") = "0")
      .def(
          "test_set_find_replace_input",
          [](Self self, py::object find_string, py::object replace_string, py::object use_regular_expression) {
            // Here use_regular_expression defaults to false, while the form's setter requires it.
            self.attr("manipulation_dropdown").attr("value") = kFindReplace;
            self.attr("_update_manipulator")();
            self.attr("manipulator")
                .attr("test_set_find_replace_input")(find_string, replace_string, use_regular_expression);
          },
          py::arg("find_string"), py::arg("replace_string"), py::arg("use_regular_expression") = false)
      .finish();
}

}  // namespace

PYBIND11_MODULE(text_ops_step, m) {
  m.doc() = "String manipulations of one text column: split, find and replace, slice, strip, case, length.";
  // The two used modules are declared first, before any class or table is built.
  declare_uses(m, {uses::helper, uses::widgets});
  // The forms must exist first, because build_table reads their classes from the module.
  build_manipulations(m);
  build_table(m);
  // The dialog comes last; at call time it reads STRING_MANIPULATIONS and the form classes through
  // this_module.
  build_dialog(m);
}
