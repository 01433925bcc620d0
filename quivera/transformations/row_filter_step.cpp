// The row filter: keep or drop the rows for which per-column conditions
// hold. Rows of conditions are joined strictly from left to right; every
// condition fills the templates of its column kind's table.
#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/condition_dialog.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"
#include "quivera/row_filter_code.hpp"
#include "quivera/step_code.hpp"
#include "quivera/typed_text.hpp"
#include "quivera/written_code.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace uses {
// Builds a Python module of widgets for a row filter: the user picks per-column conditions, and
// the module turns them into pandas row-selection code and an HTML description. RowFilterStep
// holds a ConditionSection, and the section holds ConditionRows. Each row picks a column, and
// dropdown_options_for maps that column's dtype to one of the condition tables made in
// build_tables. Choosing a label builds that entry's condition class with the entry's templates.
// condition_parts turns the class's input_kind and its _inputs into code and description values,
// condition_request packs them into a row_filter::Condition, and row_filter joins the rows.
// PYBIND11_MODULE builds the mixin first, then the condition classes, then the tables that name
// those classes, then the rows, the section and the dialog.
constexpr quivera::QuiveraModule expression_step{"quivera.transformations.expression_step"}, grid{"quivera.grid"},
    helper_error{"quivera.helper.error"}, helper_utils{"quivera.helper.utils"},
    picker_parts{"quivera.transformations.picker_parts"}, transformations{"quivera.transformations"},
    view_units{"quivera.helper.view_units"}, widgets{"quivera.widgets"};
}  // namespace uses

using namespace quivera;

namespace {

// The module being built. Classes and tables are looked up through it at run time, by the names
// PYBIND11_MODULE gives them.
constexpr QuiveraModule this_module{"quivera.transformations.row_filter_step"};
// A column with this many distinct non-missing values or more gets typed value boxes instead of a
// pick list. value_options compares with >=, so a column with exactly 100000 distinct values
// already gets None.
const int kMaxUniqueValuesForDropdown = 100000;
// Connector codes stored as the values of the and/or Singleselect in every row after the first,
// and returned by _get_connector_code; the user sees the labels "and" and "or".
const char* const kAnd = "&";
const char* const kOr = "|";
// Labels of the string table, also exported so that tests and test_filter can pick these
// conditions by label.
const char* const kContains = "contains";
const char* const kStartsWith = "starts with";
// Serves as both the dropdown label and the operator text written into code, as every label from
// comparisons() does.
const char* const kGreaterThan = ">";
// Marker texts that dropdown_options_for returns instead of a table. ConditionRow tells them from
// a table only by their being str (is_marker).
const char* const kUnsupported = "SHOW_UNSUPPORTED_DTYPE_WARNING";
const char* const kMixedObject = "SHOW_MIXED_OBJECT_COLUMN_WARNING";
// Rows whose column dropdown was emptied have no column to filter on.
const char* const kNoColumn = "NO_COLUMN_CHOSEN";

// text_of writes any Python object through str() as UTF-8. escaped_text HTML-escapes the value
// first, so a column named "<a>" comes out as escaped text.
std::string text_of(py::handle value) { return utf8(py::str(value)); }
std::string escaped_text(py::handle value) { return text_of(escaped(value)); }

// ------------------------------------------------------- code-writing cores

// Columns whose missing value is pd.NA give conditions that are NA there.
bool column_has_masked_missing(py::handle dtype) {
  // numpy dtypes have no na_value attribute, so they fall back to None, which is never pandas.NA;
  // the result is then false.
  py::object na_value = py::getattr(dtype, "na_value", py::none());
  return na_value.is(pandas().attr("NA"));
}

// The values a condition puts into its code template and its description
// template (after the column), from what the user entered.
py::tuple condition_parts(std::string kind, py::dict inputs) {
  // Each list's order follows the %s slots after the column in the entry's templates. For example,
  // "contains" fills three code slots (text, case, regex) and two description slots.
  py::list code, description;
  // Kind "none" leaves both lists empty: the missing-value checks and the boolean conditions have
  // only the column's slot.
  if (kind == "none") {
  } else if (kind == "text") {
    // The code gets a literal of the typed text. The description gets the raw text, which
    // condition_request escapes later.
    code.append(literal_str(inputs["text"]));
    description.append(inputs["text"]);
  } else if (kind == "contains") {
    bool case_sensitive = truthy(inputs["case"]);
    bool regex = truthy(inputs["regex"]);
    code.append(literal_str(inputs["text"]));
    // The flags are written as the Python names True and False, to fill the case= and regex=
    // arguments of str.contains in the template.
    code.append(case_sensitive ? "True" : "False");
    code.append(regex ? "True" : "False");
    std::string flags = case_sensitive ? "case-sensitive" : "not case-sensitive";
    // For example, case-sensitivity off and regex on gives the description values [text, "(not
    // case-sensitive, regular expression)"].
    if (regex) flags += ", regular expression";
    description.append(inputs["text"]);
    description.append("(" + flags + ")");
  } else if (kind == "datetime") {
    // Surrounding whitespace is dropped, so " 2020-12-31 " becomes the literal of "2020-12-31".
    // refuse_unclear_wall_time strips in the same way before parsing.
    py::object trimmed = py::str(inputs["text"]).attr("strip")();
    code.append(literal_str(trimmed));
    description.append(trimmed);
  } else if (kind == "formula") {
    // The formula is rewritten so that bare column names stand for their columns. The result
    // enters the code as it comes back, not as a string literal, so it runs as code; the
    // description keeps the formula as typed.
    code.append(
        uses::expression_step.module().attr("_replace_column_names")(inputs["formula"], inputs["column_names"]));
    description.append(inputs["formula"]);
  } else if (kind == "values") {
    // The whole list becomes one literal to fill the isin(%s) slot. The description joins the
    // values with list_to_string, unquoted.
    py::list values(inputs["values"]);
    code.append(literal_str(values));
    description.append(uses::helper_utils.get("list_to_string")(values, "quoted"_a = false));
  } else {
    // Any class whose input_kind is not one of these six kinds ends here with a ValueError.
    raise(PyExc_ValueError, "unknown condition input kind " + kind);
  }
  // The pair is (code values, description values); every caller reads parts[0] and parts[1] in
  // that order.
  return py::make_tuple(code, description);
}

// One condition as the code writer takes it: the column and every typed
// text enter code as literals and the description HTML-escaped.
row_filter::Condition condition_request(py::handle code_template, py::handle description_template, py::handle column,
                                        py::handle dtype, py::list code_values, py::list description_values) {
  // Built without a connector; row_condition_of adds one for rows after the first.
  row_filter::Condition condition;
  condition.column_code = code_literal(column);
  condition.column_html = escaped_text(column);
  condition.code_template = utf8(code_template);
  condition.description_template = utf8(description_template);
  // Code values are already code text from condition_parts and are only converted. Description
  // values are escaped here, so a typed "<b>" is shown as text, not markup.
  for (auto value : code_values) condition.code_values.push_back(text_of(value));
  for (auto value : description_values) condition.description_values.push_back(escaped_text(value));
  // Passed on so the code writer knows whether conditions on this column can come out NA instead
  // of true or false.
  condition.column_has_masked_missing = column_has_masked_missing(dtype);
  return condition;
}

// Always (code, description) in that order: condition_code_or_description takes index 0 for code
// and 1 for the description.
py::tuple texts_out(const row_filter::Texts& texts) {
  return py::make_tuple(from_utf8(texts.code), from_utf8(texts.description));
}

// The condition's pandas code and HTML description.
py::tuple condition_texts(py::str code_template, py::str description_template, py::object column, py::object dtype,
                          py::list code_values, py::list description_values) {
  // Serves both _condition_texts, which takes values from Python, and condition_for.
  return texts_out(row_filter::condition_texts(
      condition_request(code_template, description_template, column, dtype, code_values, description_values)));
}

// Which table of conditions a column offers, or a marker text for columns
// that cannot be filtered.
py::object dropdown_options_for(py::object df, py::object column) {
  // The order of the checks decides the table. Categorical comes before object, and bool before
  // numeric, because pandas counts bool as numeric; otherwise boolean columns would get the six
  // comparisons.
  py::module_ m = this_module.module();
  auto types = pandas().attr("api").attr("types");
  py::object series = df.attr("__getitem__")(column);
  py::object dtype = series.attr("dtype");
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    // The categories' own dtype decides. Text categories get the full string table (starts with,
    // contains and so on); other categories get only "has value(s)" and the missing checks.
    py::object categories = series.attr("cat").attr("categories").attr("dtype");
    if (truthy(types.attr("is_object_dtype")(categories)) || truthy(types.attr("is_string_dtype")(categories))) {
      return m.attr("STRING_DROPDOWN_OPTIONS");
    }
    return m.attr("CATEGORICAL_DROPDOWN_OPTIONS");
  }
  if (truthy(types.attr("is_object_dtype")(dtype))) {
    // Only the first 10000 rows are inferred. Only the result "string" gives the string table. For
    // example, a column holding 'a' and 1 infers as "mixed" and gets the mixed-object marker.
    py::object inferred = types.attr("infer_dtype")(series.attr("head")(10000));
    if (py::str("string").equal(inferred)) return m.attr("STRING_DROPDOWN_OPTIONS");
    return py::str(kMixedObject);
  }
  if (truthy(types.attr("is_string_dtype")(dtype))) return m.attr("STRING_DROPDOWN_OPTIONS");
  // is_datetime64_any_dtype also covers time-zone-aware columns, which refuse_unclear_wall_time
  // then checks.
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype))) return m.attr("DATETIME_DROPDOWN_OPTIONS");
  if (truthy(types.attr("is_bool_dtype")(dtype))) return m.attr("BOOLEAN_DROPDOWN_OPTIONS");
  if (truthy(types.attr("is_numeric_dtype")(dtype))) return m.attr("NUMERIC_DROPDOWN_OPTIONS");
  // Any dtype not matched above, for example a complex or period column if pandas ranks it so,
  // gets the unsupported marker, and the row shows a message instead of conditions.
  return py::str(kUnsupported);
}

// The options of the value dropdown, or None when the column has too many
// distinct values for one. One pass over the column: categories come from
// the dtype, other columns from unique().
py::object value_options(py::object series) {
  // For a categorical column the options are all its categories, including unused ones. Each
  // option is a (shown text, value) pair, so the pick list keeps each category's own type.
  if (py::isinstance(series.attr("dtype"), pandas().attr("CategoricalDtype"))) {
    // nunique counts only the values that occur, not all categories, and the threshold is applied
    // to that count.
    if (series.attr("nunique")().cast<long long>() >= kMaxUniqueValuesForDropdown) return py::none();
    py::list options;
    for (auto category : series.attr("cat").attr("categories").attr("tolist")()) {
      options.append(py::make_tuple(py::str(category), category));
    }
    return options;
  }
  // The uniques are wrapped as an object Series so that dropna removes None, NaN and NA alike. The
  // threshold is checked on what remains.
  py::object uniques = pandas().attr("Series")(series.attr("unique")(), "dtype"_a = "object").attr("dropna")();
  if (py::len(uniques) >= static_cast<size_t>(kMaxUniqueValuesForDropdown)) return py::none();
  py::list options;
  for (auto value : uniques.attr("tolist")()) {
    // Only str values become options, so a column of mixed values under the threshold can offer
    // fewer options than it has distinct values.
    if (py::isinstance<py::str>(value)) options.append(value);
  }
  return options;
}

// Counting distinct values is the slow part of a condition: a section
// counts each column once, however often rows are rebuilt.
py::object cached_value_options(py::object row, py::object df, py::object column) {
  // A row without a section, or a section without _value_options_cache, counts every time and
  // stores nothing.
  py::object section = py::getattr(row, "condition_section", py::none());
  py::object cache =
      section.is_none() ? py::object(py::none()) : py::getattr(section, "_value_options_cache", py::none());
  // A stored None (too many values) is also a cache hit, so the typed boxes are chosen again
  // without recounting.
  if (!cache.is_none() && truthy(cache.attr("__contains__")(column))) return cache[column];
  py::object options = value_options(df.attr("__getitem__")(column));
  if (!cache.is_none()) cache[column] = options;
  return options;
}

// The path without widgets: the table is chosen by dtype, the entry by label, the parts come from
// inputs, then the texts are written. A label missing from the table fails at the dict lookup.
py::tuple condition_for(py::object df, py::object column, py::str label, py::dict inputs) {
  py::object table = dropdown_options_for(df, column);
  // A marker text instead of a table means the column has no conditions, so a ValueError names the
  // column by its repr.
  if (py::isinstance<py::str>(table)) {
    raise(PyExc_ValueError, "the column " + text_of(py::repr(column)) + " cannot be filtered");
  }
  py::object entry = table[label];
  // The input kind comes from the class in the table entry. For example, label ">" on an int64
  // column gives FormulaCondition, so inputs must hold "formula" and "column_names".
  py::object kind = entry["embeddable_class"].attr("input_kind");
  py::tuple parts = condition_parts(kind.cast<std::string>(), inputs);
  py::dict templates = entry["embeddable_kwargs"];
  return condition_texts(templates["code_template"], templates["description_template"], column,
                         df.attr("__getitem__")(column).attr("dtype"), parts[0], parts[1]);
}

// ------------------------------------------------------- condition widgets

// What a condition widget holds, converted once into a request row.
row_filter::Condition condition_of(py::handle condition) {
  // input_kind is read from the widget's class. ConditionMixin alone has none, so a bare mixin
  // instance is refused.
  py::object cls = py::type::of(condition);
  if (!py::hasattr(cls, "input_kind")) raise_not_implemented();
  py::tuple parts = condition_parts(cls.attr("input_kind").cast<std::string>(), condition.attr("_inputs")());
  // The dtype is read from the frame on every call, not from a stored value.
  py::object dtype = condition.attr("df").attr("__getitem__")(condition.attr("column")).attr("dtype");
  return condition_request(condition.attr("code_template"), condition.attr("description_template"),
                           condition.attr("column"), dtype, parts[0], parts[1]);
}

// A condition row: its condition with the connector in front.
row_filter::Condition row_condition_of(py::handle row) {
  row_filter::Condition condition = condition_of(row.attr("condition"));
  // The first row has no connector, so its connector fields stay as condition_request left them.
  if (truthy(row.attr("has_connector"))) {
    condition.connector = text_of(row.attr("_get_connector_code")());
    condition.connector_label = text_of(row.attr("get_connector_description")());
  }
  return condition;
}

std::vector<row_filter::Condition> section_conditions_of(py::handle section) {
  std::vector<row_filter::Condition> conditions;
  // get_valid_conditions runs each row's validation, so this can raise a user error before any
  // text is written.
  for (auto row : section.attr("get_valid_conditions")()) conditions.push_back(row_condition_of(row));
  return conditions;
}

row_filter::RowFilterRequest request_of(py::handle dialog) {
  // Keep is true only when filter_type's value equals "keep". "drop", and any other value, produce
  // a drop.
  return {section_conditions_of(dialog.attr("condition_section")),
          py::str("keep").equal(dialog.attr("filter_type").attr("value"))};
}

py::object condition_code_or_description(Self self, int which) {
  // which is 0 for the code and 1 for the description, matching texts_out.
  return texts_out(row_filter::condition_texts(condition_of(self.obj)))[which];
}

// A dialog may hold many conditions: messages name the one meant, as
// "'price' >".
py::str condition_in_bold(Self condition) {
  // The column is shown through repr, so a text column comes out quoted, as in 'price'. Both parts
  // are escaped before entering the bold tag.
  py::object label = condition.attr("condition_row").attr("condition_dropdown").attr("value");
  return py::str("<b>{} {}</b>").format(escaped(py::repr(condition.attr("column"))), escaped(label));
}

// A word that names nothing, or a comparison of a number column with text,
// fails in Python or pandas with words about names and dtypes: say which
// column and which value, before the step runs. Only a formula whose value
// is text is tried against the column.
void refuse_text_against_numbers(Self self) {
  // Walks row → section → dialog. A condition outside a section, or a dialog without eval_code,
  // skips all of these checks.
  py::object section = py::getattr(self.attr("condition_row"), "condition_section", py::none());
  py::object dialog = section.is_none() ? section : py::getattr(section, "transformation", py::none());
  if (dialog.is_none() || !py::hasattr(dialog, "eval_code")) return;
  py::object formula = self.attr("formula_input").attr("value");
  py::object value;
  try {
    // The formula is rewritten the same way the code writer does it, then evaluated by the dialog.
    // A result that is not text needs no further check.
    value = dialog.attr("eval_code")(self.attr("_parse_formula")(formula));
  } catch (py::error_already_set& error) {
    // A word that is neither a column name nor a Python name, e.g. "abc" when the columns are
    // ["price"], ends as a user error that quotes the formula.
    if (error.matches(PyExc_NameError)) {
      raise_user_error(py::str("The value <b>{}</b> of the condition {} is neither a number nor a column name. "
                               "Nothing was changed. Please type a number, or a formula of numbers and columns.")
                           .format(escaped(formula), condition_in_bold(self)),
                       error.value());
    }
    // Errors outside Exception, such as KeyboardInterrupt, propagate. Other failures are left for
    // the step to report when it runs.
    if (!error.matches(PyExc_Exception)) throw;
    return;  // the step reports it as it runs
  }
  // The value counts as text when it is a str, or a Series of string dtype (a formula naming a
  // text column).
  bool text = py::isinstance<py::str>(value) ||
              (py::isinstance(value, pandas().attr("Series")) &&
               truthy(pandas().attr("api").attr("types").attr("is_string_dtype")(value.attr("dtype"))));
  if (!text) return;
  py::object column = self.attr("column");
  py::object dtype = self.attr("df").attr("__getitem__")(column).attr("dtype");
  // The message quotes the value when it is a str, and the formula as typed when it evaluated to a
  // Series.
  py::str message = py::str(
                        "The column <b>{}</b> holds numbers ({}), but the condition {} compares them with the "
                        "text <b>{}</b>. Nothing was changed. Please type a number, or a formula whose value is "
                        "a number.")
                        .format(escaped(column), escaped(dtype), condition_in_bold(self),
                                escaped(py::isinstance<py::str>(value) ? value : formula));
  // The whole condition is tried. For example, "price > 'abc'" makes pandas raise TypeError, which
  // is turned into the message above with the pandas error attached.
  try {
    dialog.attr("eval_code")(self.attr("get_code")());
  } catch (py::error_already_set& error) {
    // Any other error from the trial propagates unchanged.
    if (!error.matches(PyExc_TypeError)) throw;
    raise_user_error(message, error.value());
  }
  // == and != of numbers with text run, and find nothing (or everything).
  auto types = pandas().attr("api").attr("types");
  // Reaching here means the comparison ran, which happens for == and !=. On a numeric non-bool
  // column such a comparison selects all rows or none, so it is refused too.
  if (truthy(types.attr("is_numeric_dtype")(dtype)) && !truthy(types.attr("is_bool_dtype")(dtype))) {
    raise_user_error(message);
  }
}

// A regular expression that the column's text storage cannot read (Arrow
// and Python read different dialects): said before the step runs.
void refuse_invalid_pattern(Self self) {
  // Only regular-expression searches are checked; a plain text search has no pattern to reject.
  if (!truthy(self.attr("regexp_checkbox").attr("value"))) return;
  py::object pattern = self.attr("textfield").attr("value");
  py::object dtype = self.attr("df").attr("__getitem__")(self.attr("column")).attr("dtype");
  // Categorical columns are searched through object text storage, so the sample is made as object.
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) dtype = py::str("object");
  py::object sample;
  try {
    // A one-row Series of the column's dtype holding an empty string. If that dtype cannot hold
    // text, construction fails and the check is skipped.
    sample = pandas().attr("Series")(list_of({py::str("")}), "dtype"_a = dtype);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return;  // not text; the step reports it as it runs
  }
  try {
    // The pattern is tried with the condition's own case flag and regex=True, so the same text
    // storage that will run the step parses it.
    sample.attr("str").attr("contains")(pattern, "case"_a = self.attr("case_sensitive_checkbox").attr("value"),
                                        "regex"_a = true);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    raise_user_error(py::str("The text <b>{}</b> of the condition {} is not a valid regular expression. Nothing was "
                             "changed. Please correct it, or untick <b>regular expression</b> to search for the text "
                             "as typed.")
                         .format(escaped(pattern), condition_in_bold(self)),
                     error.value());
  }
}

// A wall time that the clock change repeats or skips names no single moment
// in the column's time zone (pandas refuses to compare with it): say which,
// and how to type it.
void refuse_unclear_wall_time(Self self) {
  py::object column = self.attr("column");
  py::object dtype = self.attr("df").attr("__getitem__")(column).attr("dtype");
  // Only time-zone-aware columns can meet a wall time that is repeated or skipped; naive columns
  // return here.
  if (py::getattr(dtype, "tz", py::none()).is_none()) return;
  py::str text = py::str(self.attr("textfield").attr("value")).attr("strip")();
  py::object stamp;
  try {
    stamp = pandas().attr("Timestamp")(text);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return;
  }
  // Text that names its own offset or zone (tzinfo set) already names one moment and needs no
  // check.
  if (stamp.is_none() || !stamp.attr("tzinfo").is_none()) return;
  // The localized result is discarded; only the error it may raise for this text and column
  // matters here.
  typed_text::localized(stamp, dtype, text, {column});
}

void build_condition_mixin(py::module_& m) {
  // Must come first among the bases so this __init__ runs first. Its bare super().__init__() then
  // initializes the box with no arguments.
  ClassBuilder(m, "ConditionMixin", {},
               "The contract of a condition widget: validity, code and description of one "
               "condition on the row's column. List it first, before the box.")
      .def_init(
          [](Self self, py::object condition_row, py::object description_template, py::object code_template,
             py::object first_render, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("condition_row") = condition_row;
            self.attr("df") = condition_row.attr("df");
            self.attr("column") = condition_row.attr("column");
            self.attr("description_template") = description_template;
            self.attr("code_template") = code_template;
            // The first render gives no focus, so an opening dialog doesn't jump into the
            // condition. Rebuilds after a user change focus the new input.
            self.attr("focus_after_init") = py::bool_(!truthy(first_render));
            // The kind of value the column holds (its table of conditions)
            // and the kind of input this condition reads it from.
            self.attr("input_form") = py::make_tuple(py::getattr(condition_row, "dropdown_options", py::none()),
                                                     py::getattr(py::type::of(self.obj), "input_kind", py::none()));
          },
          py::arg("condition_row"), py::arg("description_template") = "", py::arg("code_template") = "",
          py::arg("first_render") = true)
      .def(
          "is_valid_condition", [](Self) { return true; },
          "True when the input is complete; otherwise raises QuiveraError.")
      .def(
          "get_description", [](Self self) { return condition_code_or_description(self, 1); },
          "The condition in words, as HTML.")
      .def(
          "get_code", [](Self self) { return condition_code_or_description(self, 0); },
          "The condition as pandas code over DF_OLD: one true/false value per row.")
      .def(
          "_inputs", [](Self) { return py::dict(); }, "What the user entered, by name.")
      .def(
          "test_set_value", [](Self, py::object) -> py::object { raise_not_implemented(); }, py::arg("value"))
      .def(
          "value_is_not_empty",
          [](Self self, py::object value, py::object value_name) {
            // Only the exact empty string is refused; a value of spaces, or None, passes this
            // check.
            if (py::str("").equal(value)) {
              raise_user_error(py::str("The {} of the condition {} is empty.<br>Please insert a value")
                                   .format(value_name, condition_in_bold(self)));
            }
            return true;
          },
          py::arg("value"), py::arg("value_name") = "value")
      .finish();
}

// The input `name` of the condition this one replaces, when it is a `kind`
// and that condition has the same form: the user may already be typing into
// it while the kernel builds this one.
py::object input_taken_over(Self self, py::object text_from, const char* name, py::handle kind) {
  // Returns None when there is nothing to take over; callers then build a fresh widget.
  return uses::picker_parts.get("input_taken_over")(text_from, name, kind, self.attr("input_form"));
}

py::object text_input(Self self, const char* placeholder, py::object value, py::object text_from) {
  py::object Text = uses::widgets.get("Text");
  py::object box = input_taken_over(self, text_from, "textfield", Text);
  if (box.is_none()) {
    // A new box runs the row (and so the dialog) on submit. A taken-over box keeps whatever wiring
    // it already has.
    return Text("placeholder"_a = placeholder, "value"_a = value, "focus_after_init"_a = self.attr("focus_after_init"),
                "execute"_a = self.attr("condition_row"));
  }
  box.attr("placeholder") = placeholder;
  // An empty value means no preset, so whatever the user typed into the taken-over box stays.
  if (!py::str("").equal(value)) box.attr("value") = value;  // a preset
  return box;
}

void build_text_conditions(py::module_& m) {
  py::object VBox = ipywidgets().attr("VBox");
  py::object Mixin = m.attr("ConditionMixin");

  ClassBuilder(m, "SimpleDropdownDefaultCondition", {Mixin, VBox}, "A condition without input.")
      .attr("input_kind", py::str("none"))
      .finish();

  ClassBuilder(m, "SimpleTextfieldCondition", {Mixin, VBox}, "A condition on one typed text.")
      .attr("input_kind", py::str("text"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // value and text_from are popped so they don't reach the mixin's __init__, which passes
        // only its own arguments on.
        py::object value = pop(kwargs, "value", py::str(""));
        py::object text_from = pop(kwargs, "text_from");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("textfield") = text_input(self, "value", value, text_from);
        self.attr("children") = list_of({self.attr("textfield")});
      })
      .def("is_valid_condition",
           [](Self self) { return self.attr("value_is_not_empty")(self.attr("textfield").attr("value")); })
      .def("_inputs", [](Self self) { return py::dict("text"_a = self.attr("textfield").attr("value")); })
      .def("test_set_value", written::sets_value_of("textfield"), py::arg("value"))
      .finish();

  ClassBuilder(m, "FormulaCondition", {Mixin, VBox},
               "A comparison with a formula in which bare column names stand for their columns.")
      .attr("input_kind", py::str("formula"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // Any preset value is discarded; a formula condition starts empty.
        pop(kwargs, "value");
        py::object text_from = pop(kwargs, "text_from");
        self.super().attr("__init__")(*args, **kwargs);
        // Only text names can be written in a formula.
        py::list names;
        // Labels that are not text, such as integers, are left out of both the autocomplete and
        // the name rewriting in _parse_formula.
        for (auto name : self.attr("df").attr("columns").attr("tolist")()) {
          if (py::isinstance<py::str>(name)) names.append(name);
        }
        self.attr("column_names") = names;
        py::object Formula = uses::grid.get("QuvAutocompleteTextV1");
        py::object input = input_taken_over(self, text_from, "formula_input", Formula);
        if (input.is_none()) {  // a box taken over submits to this row already
          input = Formula("focus_after_init"_a = self.attr("focus_after_init"), "placeholder"_a = "Value",
                          "column_names"_a = names, "margin_top"_a = 2, "nrows"_a = 1,
                          "css_classes"_a = list_of({py::str("quivera-filter-value-cypress-id")}));
          // Only a newly built input is wired here; a taken-over one would otherwise run the row
          // twice.
          input.attr("on_submit")(self.attr("_submitted"));
        }
        self.attr("formula_input") = input;
        self.attr("children") = list_of({self.attr("formula_input")});
      })
      .def(
          "_submitted", [](Self self, py::object) { self.attr("condition_row").attr("execute")(); }, py::arg("widget"))
      .def(
          "_parse_formula",
          [](Self self, py::str formula) -> py::object {
            // An empty formula parses to None. is_valid_condition refuses empty text before
            // refuse_text_against_numbers, so that check never parses one.
            if (py::str("").equal(formula)) return py::none();
            return uses::expression_step.module().attr("_replace_column_names")(formula, self.attr("column_names"));
          },
          py::arg("formula"))
      .def("is_valid_condition",
           [](Self self) {
             // The empty check must come first: refuse_text_against_numbers evaluates the parsed
             // formula.
             self.attr("value_is_not_empty")(self.attr("formula_input").attr("value"), "formula");
             refuse_text_against_numbers(self);
             return true;
           })
      .def("_inputs",
           [](Self self) {
             return py::dict("formula"_a = self.attr("formula_input").attr("value"),
                             "column_names"_a = self.attr("column_names"));
           })
      .def(
          "test_set_value",
          [](Self self, py::object value) { self.attr("formula_input").attr("value") = py::str(value); },
          py::arg("value"))
      .finish();

  ClassBuilder(m, "ContainsFilterTextfieldCondition", {Mixin, VBox},
               "A text search with case-sensitivity and regular-expression options.")
      .attr("input_kind", py::str("contains"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object value = pop(kwargs, "value", py::str(""));
        py::object text_from = pop(kwargs, "text_from");
        self.super().attr("__init__")(*args, **kwargs);
        auto w = ipywidgets();
        self.attr("textfield") = text_input(self, "text", value, text_from);
        // Both checkboxes are made in the same way. Each one is taken over by its attribute name
        // when the replaced condition had the same form, so ticks survive a rebuild.
        for (auto [name, description] : {std::pair{"case_sensitive_checkbox", "case-sensitive"},
                                         std::pair{"regexp_checkbox", "regular expression"}}) {
          py::object box = input_taken_over(self, text_from, name, w.attr("Checkbox"));
          if (box.is_none()) {
            box = w.attr("Checkbox")("value"_a = false, "description"_a = description);
            box.attr("add_class")("quivera-checkbox");
          }
          // Stored by name, so the rest of the class reaches each box as case_sensitive_checkbox
          // or regexp_checkbox.
          py::setattr(self.obj, name, box);
        }
        self.attr("children") = list_of({w.attr("VBox")(
            list_of({self.attr("textfield"), self.attr("case_sensitive_checkbox"), self.attr("regexp_checkbox")}))});
      })
      .def("is_valid_condition",
           [](Self self) {
             // Empty text is refused before the pattern is tried, so refuse_invalid_pattern always
             // gets text to compile.
             self.attr("value_is_not_empty")(self.attr("textfield").attr("value"), "text");
             refuse_invalid_pattern(self);
             return true;
           })
      .def("_inputs",
           [](Self self) {
             return py::dict("text"_a = self.attr("textfield").attr("value"),
                             "case"_a = self.attr("case_sensitive_checkbox").attr("value"),
                             "regex"_a = self.attr("regexp_checkbox").attr("value"));
           })
      .finish();

  ClassBuilder(m, "DatetimeTextfieldCondition", {Mixin, VBox}, "A comparison with a typed timestamp.")
      .attr("input_kind", py::str("datetime"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object text_from = pop(kwargs, "text_from");
        self.super().attr("__init__")(*args, **kwargs);
        // The placeholder shows the expected timestamp format; there is no preset value.
        self.attr("textfield") = text_input(self, "2020-12-31 22:58:10", py::str(""), text_from);
        self.attr("children") = list_of({self.attr("textfield")});
      })
      .def("is_valid_condition",
           [](Self self) {
             // Empty text is refused before parsing, so an empty field gets the "empty" message
             // instead of a time-zone check.
             self.attr("value_is_not_empty")(self.attr("textfield").attr("value"), "timestamp");
             refuse_unclear_wall_time(self);
             return true;
           })
      .def("_inputs", [](Self self) { return py::dict("text"_a = self.attr("textfield").attr("value")); })
      .finish();
}

void build_value_list_condition(py::module_& m) {
  auto parts = uses::picker_parts.module();
  ClassBuilder(m, "TextfieldSelector", {parts.attr("SelectorMixin"), ipywidgets().attr("HBox")},
               "One typed value of the value list.")
      .def_init(
          [](Self self, py::object focus_after_init, py::kwargs kwargs) {
            // One typed value with its delete button, used when a column has too many distinct
            // values for a pick list.
            self.super().attr("__init__")(**kwargs);
            self.attr("text_input") =
                uses::widgets.get("Text")("focus_after_init"_a = focus_after_init, "width"_a = "xs");
            self.attr("children") = list_of({self.attr("text_input"), self.attr("delete_selector_button")});
          },
          py::arg("focus_after_init") = false)
      .finish();

  ClassBuilder(m, "TextfieldSelectorGroup", written::row_section_bases(),
               "Typed values, one per row, with an add button.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // focus_after_init is popped before the base __init__ and stored after it, so the selector
        // hooks below can read it.
        py::object focus = pop(kwargs, "focus_after_init", py::bool_(false));
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("focus_after_init") = focus;
        self.attr("init_selector_group")("add_button_text"_a = "add value");
        self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
      })
      .def("get_initial_selector",
           [](Self self) {
             // The first box shows no delete button, so the group always keeps at least one box.
             return self.attr("create_selector")("show_delete_button"_a = false,
                                                 "focus_after_init"_a = self.attr("focus_after_init"));
           })
      .def("get_new_selector",
           [](Self self) {
             // Boxes added later can be deleted, and they take focus so the user can type at once.
             return self.attr("create_selector")("show_delete_button"_a = true, "focus_after_init"_a = true);
           })
      .def(
          "create_selector",
          [](Self self, py::object show_delete_button, py::object focus_after_init, py::kwargs kwargs) {
            return this_module.get("TextfieldSelector")("selector_group"_a = self.obj,
                                                        "show_delete_button"_a = show_delete_button,
                                                        "focus_after_init"_a = focus_after_init, **kwargs);
          },
          py::arg("show_delete_button") = py::none(), py::arg("focus_after_init") = false)
      .def("get_value_list",
           [](Self self) {
             // Empty boxes are skipped. All values stay text, so isin compares the column with
             // strings.
             py::list values;
             for (auto row : self.attr("get_selectors")()) {
               py::object text = row.attr("text_input").attr("value");
               if (!py::str("").equal(text)) values.append(text);
             }
             return values;
           })
      .finish();

  ClassBuilder(m, "PickListValueSelector", {uses::widgets.get("Multiselect")}, "The dropdown of a column's values.")
      .def("get_value_list", [](Self self) { return py::list(self.attr("value")); })
      .finish();

  ClassBuilder(m, "MultiColumnValuesCondition", {m.attr("ConditionMixin"), ipywidgets().attr("VBox")},
               "Rows whose value is one of the chosen values.")
      .attr("input_kind", py::str("values"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object text_from = pop(kwargs, "text_from");
        self.super().attr("__init__")(*args, **kwargs);
        // The (cached) options decide the widget: None gives typed boxes, and a list gives a pick
        // list of those options.
        py::object options = cached_value_options(self.attr("condition_row"), self.attr("df"), self.attr("column"));
        py::module_ module = this_module.module();
        if (options.is_none()) {
          // Only the typed group can be taken over from the replaced condition; a pick list is
          // always built fresh.
          py::object boxes = input_taken_over(self, text_from, "selector_group", module.attr("TextfieldSelectorGroup"));
          if (boxes.is_none()) {
            boxes = module.attr("TextfieldSelectorGroup")("focus_after_init"_a = self.attr("focus_after_init"));
          }
          self.attr("selector_group") = boxes;
        } else {
          self.attr("selector_group") = module.attr("PickListValueSelector")(
              "options"_a = options, "focus_after_init"_a = self.attr("focus_after_init"));
        }
        self.attr("children") = list_of({self.attr("selector_group")});
      })
      .def(
          "_get_value_options", [](Self, py::object series) { return value_options(series); }, py::arg("series"))
      .def("_get_value_list", [](Self self) { return self.attr("selector_group").attr("get_value_list")(); })
      .def("is_valid_condition",
           [](Self self) {
             // At least one value is required. Otherwise the user error is raised, so this never
             // returns false.
             if (py::len(self.attr("_get_value_list")()) > 0) return true;
             raise_user_error(py::str("No value is selected for the condition {}.<br>Please select at least one value")
                                  .format(condition_in_bold(self)));
           })
      .def("_inputs", [](Self self) { return py::dict("values"_a = self.attr("_get_value_list")()); })
      .finish();
}

// --------------------------------------------------------- condition tables

py::dict entry(py::object cls, const std::string& description, const std::string& code_suffix) {
  // Every code template begins with the name DF_OLD holds. For example, the suffix "[%s].isna()"
  // becomes that name followed by "[%s].isna()".
  std::string df_old = uses::helper_utils.get("DF_OLD").cast<std::string>();
  py::dict kwargs("description_template"_a = description, "code_template"_a = df_old + code_suffix);
  return py::dict("embeddable_class"_a = cls, "embeddable_kwargs"_a = kwargs);
}

// A label, the condition class that takes its inputs, and its description
// and code templates.
using ConditionRow = std::tuple<std::string, py::object, std::string, std::string>;

// Every table ends with the two missing-value checks, which take no input.
py::dict table(std::vector<ConditionRow> rows, py::object none) {
  // The missing checks are appended last, so they close every dropdown. Their class takes no
  // input, so only the column fills %s.
  rows.emplace_back("is missing", none, "%s is missing", "[%s].isna()");
  rows.emplace_back("is not missing", none, "%s is not missing", "[%s].notna()");
  py::dict result;
  // Keyed by label, in insertion order, which is the dropdown's order; a repeated label would keep
  // only its last entry.
  for (const auto& [label, cls, description, code] : rows) result[py::str(label)] = entry(cls, description, code);
  return result;
}

// The six comparisons with a value that `cls` reads.
std::vector<ConditionRow> comparisons(py::object cls) {
  std::vector<ConditionRow> rows;
  for (std::string op : {"<", "<=", "==", "!=", kGreaterThan, ">="}) {
    // For example, op "<=" gives the description "%s <= %s" and the code "[%s] <= %s": the first
    // slot is the column, the second the value's code.
    rows.emplace_back(op, cls, "%s " + op + " %s", "[%s] " + op + " %s");
  }
  return rows;
}

void build_tables(py::module_& m) {
  py::object none = m.attr("SimpleDropdownDefaultCondition");
  py::object text = m.attr("SimpleTextfieldCondition");
  py::object contains = m.attr("ContainsFilterTextfieldCondition");
  py::object datetime = m.attr("DatetimeTextfieldCondition");
  py::object formula = m.attr("FormulaCondition");
  py::object values = m.attr("MultiColumnValuesCondition");
  m.attr("STARTS_WITH_LABEL") = kStartsWith;
  // The string table, in dropdown order: value list, starts with, contains, ends with, then the
  // two missing checks.
  m.attr("STRING_DROPDOWN_OPTIONS") = table(
      {
          {"has value(s)", values, "%s is one of: %s", "[%s].isin(%s)"},
          {kStartsWith, text, "%s starts with %s", "[%s].str.startswith(%s, na=False)"},
          {kContains, contains, "%s contains %s %s", "[%s].str.contains(%s, case=%s, regex=%s, na=False)"},
          {"ends with", text, "%s ends with %s", "[%s].str.endswith(%s, na=False)"},
      },
      none);
  // Datetime columns compare with a typed timestamp literal. Numeric columns compare with a
  // formula, which may name other columns.
  m.attr("DATETIME_DROPDOWN_OPTIONS") = table(comparisons(datetime), none);
  m.attr("GREATER_THAN_LABEL") = kGreaterThan;
  m.attr("NUMERIC_DROPDOWN_OPTIONS") = table(comparisons(formula), none);
  // Boolean conditions need no input: the column is compared with the Python constants True and
  // False.
  m.attr("BOOLEAN_DROPDOWN_OPTIONS") = table(
      {
          {"is True", none, "%s is True", "[%s] == True"},
          {"is False", none, "%s is False", "[%s] == False"},
      },
      none);
  // Categorical columns with non-text categories offer only the value list and the missing checks.
  m.attr("CATEGORICAL_DROPDOWN_OPTIONS") = table({{"has value(s)", values, "%s is one of: %s", "[%s].isin(%s)"}}, none);
  m.attr("SHOW_UNSUPPORTED_DTYPE_WARNING") = kUnsupported;
  m.attr("SHOW_MIXED_OBJECT_COLUMN_WARNING") = kMixedObject;
}

// ------------------------------------------------------------ condition row

bool is_marker(py::handle options) { return py::isinstance<py::str>(options); }

void build_condition_row(py::module_& m) {
  auto parts = uses::picker_parts.module();
  ClassBuilder(m, "ConditionRow", {parts.attr("SelectorMixin"), ipywidgets().attr("VBox")},
               "One condition: a column, a condition fitting the column's kind and its inputs; "
               "rows after the first join the ones before with and/or.")
      .def_init(
          [](Self self, py::object df, py::object column, py::object default_filter, py::object default_filter_kwargs,
             py::object focus_after_init, py::object selector_group, py::object show_delete_button, py::kwargs kwargs) {
            // selector_group and show_delete_button go to SelectorMixin, which supplies
            // delete_selector_button used below.
            self.super().attr("__init__")("selector_group"_a = selector_group,
                                          "show_delete_button"_a = show_delete_button, **kwargs);
            auto w = ipywidgets();
            auto quivera_widgets = uses::widgets.module();
            self.attr("df") = df;
            // The same group is kept as condition_section, through which the row reaches the value
            // cache, the dialog's execute and eval_code.
            self.attr("condition_section") = selector_group;
            self.attr("is_added_item") = show_delete_button;
            // Only rows added by the user (with a delete button) join the rows before them, so the
            // first row never has a connector.
            self.attr("has_connector") = py::bool_(truthy(show_delete_button));
            self.attr("column") = py::none();
            self.attr("column_dtype") = py::none();
            // Without a given column, set_soft_value lets the dropdown pick one softly; any change
            // calls _column_changed.
            self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
                "options"_a = df.attr("columns").attr("tolist")(), "value"_a = column,
                "focus_after_init"_a = focus_after_init, "set_soft_value"_a = column.is_none(), "width"_a = "xs",
                "css_classes"_a = list_of({py::str("quivera-filter-column-cypress-id")}),
                "on_change"_a = self.attr("_column_changed"));
            if (truthy(self.attr("has_connector"))) {
              self.attr("connector") = quivera_widgets.attr("Singleselect")(
                  "options"_a = list_of({py::make_tuple("and", kAnd), py::make_tuple("or", kOr)}),
                  "placeholder"_a = "Logic", "focus_after_init"_a = true, "width"_a = "xs", "set_soft_value"_a = true,
                  "on_change"_a = self.attr("_connector_changed"));
            } else {
              // The first row holds an empty HTML in place of the connector, so both kinds of row
              // share one layout.
              self.attr("connector") = w.attr("HTML")("value"_a = "");
            }
            self.attr("condition_outlet") = w.attr("HBox")();
            self.attr("children") =
                list_of({w.attr("HBox")(list_of({self.attr("connector"), self.attr("delete_selector_button")})),
                         self.attr("condition_outlet")});
            // Runs once with the presets; later column and condition changes pass
            // first_render=false.
            self.attr("_update_selected_column")("default_filter"_a = default_filter,
                                                 "default_filter_kwargs"_a = default_filter_kwargs,
                                                 "first_render"_a = true);
          },
          py::arg("df"), py::arg("column") = py::none(), py::arg("default_filter") = py::none(),
          py::arg("default_filter_kwargs") = py::none(), py::arg("focus_after_init") = false,
          py::arg("selector_group") = py::none(), py::arg("show_delete_button") = false)
      .def(
          "_column_changed",
          [](Self self, py::object) { self.attr("_update_selected_column")("first_render"_a = false); },
          py::arg("widget"))
      .def(
          "_connector_changed", [](Self self, py::object) { self.attr("column_dropdown").attr("focus")(); },
          py::arg("widget"))
      .def("_update_selected_column",
           [](Self self, py::kwargs kwargs) {
             py::object column = self.attr("column_dropdown").attr("value");
             self.attr("column") = column;
             // With no column, the row is marked kNoColumn and shows only the column dropdown;
             // is_valid_condition then asks for a column.
             if (column.is_none()) {
               self.attr("column_dtype") = py::none();
               self.attr("dropdown_options") = kNoColumn;
               replace_children(self.attr("condition_outlet"), list_of({self.attr("column_dropdown")}));
               return;
             }
             self.attr("column_dtype") = self.attr("df").attr("__getitem__")(column).attr("dtype");
             self.attr("_update_condition_dropdown")(**kwargs);
           })
      .def("_get_dropdown_options",
           [](Self self) { return dropdown_options_for(self.attr("df"), self.attr("column")); })
      .def("_update_condition_dropdown",
           [](Self self, py::kwargs kwargs) {
             // Either a table or a marker text. The two markers get their own messages, and only a
             // table gets a condition dropdown.
             py::object options = self.attr("_get_dropdown_options")();
             self.attr("dropdown_options") = options;
             if (py::str(kUnsupported).equal(options)) {
               self.attr("_show_unsupported_column_type_warning")();
             } else if (py::str(kMixedObject).equal(options)) {
               self.attr("_show_mixed_object_column_warning")();
             } else {
               self.attr("_render_valid_condition_dropdown")(**kwargs);
             }
           })
      .def(
          "_render_valid_condition_dropdown",
          [](Self self, py::object default_filter, py::object first_render, py::kwargs kwargs) {
            py::list labels;
            // Iterating the table yields its labels in table order.
            for (auto label : self.attr("dropdown_options")) labels.append(label);
            // A column with the same conditions keeps the dropdown: the user may
            // already have picked in it while the kernel was busy.
            bool same_conditions = py::hasattr(self.obj, "condition_dropdown") && !truthy(first_render) &&
                                   labels.equal(py::getattr(self.obj, "condition_labels", py::none()));
            self.attr("condition_labels") = labels;
            if (!same_conditions) {
              // default_filter presets the label. With no preset, the dropdown chooses softly.
              self.attr("condition_dropdown") = uses::widgets.get("Singleselect")(
                  "options"_a = labels, "value"_a = default_filter, "focus_after_init"_a = !truthy(first_render),
                  "set_soft_value"_a = default_filter.is_none(), "on_change"_a = self.attr("_condition_changed"),
                  "css_classes"_a = list_of({py::str("quivera-filter-condition-cypress-id")}));
            }
            // A fresh details outlet on every render; the condition inside it is rebuilt with
            // text_from, so matching inputs carry over.
            self.attr("condition_details_outlet") = ipywidgets().attr("HBox")();
            self.attr("_update_condition_details_outlet")(**kwargs);
            replace_children(self.attr("condition_outlet"),
                             list_of({self.attr("column_dropdown"), self.attr("condition_dropdown"),
                                      self.attr("condition_details_outlet")}));
          },
          py::arg("default_filter") = py::none(), py::arg("first_render") = true)
      .def(
          "_condition_changed",
          [](Self self, py::object) { self.attr("_update_condition_details_outlet")("first_render"_a = false); },
          py::arg("widget"))
      .def(
          "_update_condition_details_outlet",
          [](Self self, py::object default_filter_kwargs, py::object first_render, py::kwargs) {
            py::object label = self.attr("condition_dropdown").attr("value");
            // With no label there is no condition, so is_valid_condition then asks for one.
            if (label.is_none()) {  // a preset condition that the user removed
              self.attr("condition") = py::none();
              replace_children(self.attr("condition_details_outlet"), py::list());
              return;
            }
            py::object entry = self.attr("dropdown_options")[label];
            // The tables are shared by every dialog: a copy of its own
            // (py::dict(...) of a dict is the same dict), so that neither a
            // preset nor the condition replaced stays in the table.
            py::dict kwargs = entry["embeddable_kwargs"].attr("copy")();
            if (!default_filter_kwargs.is_none()) {
              for (auto item : py::dict(default_filter_kwargs)) kwargs[item.first] = item.second;
            }
            // The replaced condition is handed over as text_from, so a new condition of the same
            // form can take over its inputs.
            kwargs["first_render"] = first_render;
            kwargs["text_from"] = py::getattr(self.obj, "condition", py::none());
            // The class from the table is called with this row as condition_row, plus the
            // templates and any presets.
            self.attr("condition") = entry["embeddable_class"](self.obj, **kwargs);
            replace_children(self.attr("condition_details_outlet"), list_of({self.attr("condition")}));
          },
          py::arg("default_filter_kwargs") = py::none(), py::arg("first_render") = true)
      .def("_show_unsupported_column_type_warning",
           [](Self self) {
             // Reports the dtype through log_error, then shows it escaped beside the column
             // dropdown.
             std::string dtype = text_of(self.attr("column_dtype"));
             uses::helper_utils.get("log_error")("missing feature", self.obj, "unsupported column dtype: " + dtype);
             std::string message = "Sorry, columns with type <b>" + escaped_text(py::str(dtype)) +
                                   "</b> cannot be filtered yet. If you need this, please tell us "
                                   "in the issue tracker of quivera.";
             replace_children(self.attr("condition_outlet"),
                              list_of({self.attr("column_dropdown"), ipywidgets().attr("HTML")("value"_a = message)}));
           })
      .def("_show_mixed_object_column_warning",
           [](Self self) {
             // Offers a button that opens the To String step for this column.
             py::object button =
                 uses::widgets.get("Button")("description"_a = "Convert To String",
                                             "on_click"_a = self.attr("_open_to_string"), "style"_a = "primary");
             std::string message =
                 "The column '" + escaped_text(self.attr("column")) +
                 "' cannot be filtered because it has the dtype 'object' and contains values with "
                 "multiple types.<br>\n                    If you want to filter this column, <b>please "
                 "convert the column into a string</b> by using the <b>\"To String\"</b> transformation.";
             auto w = ipywidgets();
             replace_children(self.attr("condition_outlet"),
                              list_of({self.attr("column_dropdown"),
                                       w.attr("VBox")(list_of({w.attr("HTML")("value"_a = message), button}))}));
           })
      .def(
          "_open_to_string",
          [](Self self, py::object) {
            // Reaches the dialog's frame_keeper through the section and opens the conversion step
            // beside it, in radozava's side window outlet.
            py::object frame_keeper = self.attr("condition_section").attr("transformation").attr("frame_keeper");
            py::object radozava = frame_keeper.attr("radozava");
            py::object dialog = uses::transformations.get("ToTextOpsStep")(
                "column"_a = self.attr("column"), "frame_keeper"_a = frame_keeper,
                "parent_tabs"_a = radozava.attr("parent_tabs"));
            dialog.attr("add_to")(radozava.attr("side_window_outlet"));
          },
          py::arg("button"))
      .def("execute", [](Self self) { self.attr("condition_section").attr("transformation").attr("execute")(); })
      .def("is_valid_condition",
           [](Self self) -> py::object {
             // The checks run in this order: no column, then other markers, then no condition,
             // then the condition's own check, which may raise.
             py::object options = self.attr("dropdown_options");
             if (py::str(kNoColumn).equal(options)) {
               raise_user_error(
                   std::string("A condition has no column.<br>Please choose a column or "
                               "remove the condition."));
             }
             if (is_marker(options)) {
               raise_user_error("The column '" + escaped_text(self.attr("column")) +
                                "' cannot be filtered.<br>Please remove the column from the filter.");
             }
             if (self.attr("condition").is_none()) {
               raise_user_error("The column '" + escaped_text(self.attr("column")) +
                                "' has no condition.<br>Please choose a condition.");
             }
             return self.attr("condition").attr("is_valid_condition")();
           })
      .def("get_code", [](Self self) { return from_utf8(row_filter::row_texts(row_condition_of(self.obj)).code); })
      .def("_get_connector_code",
           [](Self self) -> py::object {
             // Only rows with a connector have one; asking the first row raises ValueError.
             if (!truthy(self.attr("has_connector")))
               raise(PyExc_ValueError, std::string("The condition has no connector"));
             return self.attr("connector").attr("value");
           })
      .def("get_description",
           [](Self self) { return from_utf8(row_filter::row_texts(row_condition_of(self.obj)).description); })
      .def("get_connector_description",
           [](Self self) -> py::object {
             // The first row's description of its connector is empty, so joins in the section stay
             // simple.
             if (!truthy(self.attr("has_connector"))) return py::str("");
             return self.attr("connector").attr("label");
           })
      .def("get_metadescription",
           [](Self self) -> py::object {
             // For example, an "and" row on an int64 column with "<" gives "and int64 <".
             py::str text =
                 py::str("{} {}").format(py::str(self.attr("column_dtype")), self.attr("_condition_label")());
             if (!truthy(self.attr("has_connector"))) return text;
             return py::str("{} {}").format(self.attr("get_connector_description")(), text);
           })
      .def("_condition_label",
           [](Self self) -> py::object {
             // Rows showing a marker have no condition dropdown, so their label is empty.
             if (is_marker(self.attr("dropdown_options"))) return py::str("");
             return self.attr("condition_dropdown").attr("value");
           })
      .def("get_metainfos",
           [](Self self) {
             py::dict infos;
             // Flags named from the row, e.g. condition_column_dtype_int64 and condition_type_>.
             // Equal names from several rows collapse into one key.
             infos[py::str("condition_column_dtype_{}").format(py::str(self.attr("column_dtype")))] = true;
             infos[py::str("condition_type_{}").format(self.attr("_condition_label")())] = true;
             if (truthy(self.attr("has_connector"))) {
               infos[py::str("condition_connector_{}").format(self.attr("get_connector_description")())] = true;
             }
             return infos;
           })
      .def("test_select_column", written::sets_value_of("column_dropdown"), py::arg("column"))
      .def(
          "test_filter",
          [](Self self, py::object greater_than, py::object starts_with) {
            // A test helper: it sets the label, then the new condition's value. When both
            // arguments are given, the starts-with ones are set last.
            if (!greater_than.is_none()) {
              self.attr("condition_dropdown").attr("value") = kGreaterThan;
              self.attr("condition").attr("test_set_value")(greater_than);
            }
            if (!starts_with.is_none()) {
              self.attr("condition_dropdown").attr("value") = kStartsWith;
              self.attr("condition").attr("test_set_value")(starts_with);
            }
          },
          py::arg("greater_than") = py::none(), py::arg("starts_with") = py::none())
      .finish();
}

// -------------------------------------------------------- condition section

std::string join_rows(Self self, const char* method, const char* pattern) {
  // Joins one method's text from every valid row, left to right, by the given pattern.
  std::vector<std::string> texts;
  for (auto row : self.attr("get_valid_conditions")()) texts.push_back(text_of(row.attr(method)()));
  return steps::join_left_to_right(texts, pattern);
}

void build_condition_section(py::module_& m) {
  auto parts = uses::picker_parts.module();
  ClassBuilder(m, "ConditionSection", written::row_section_bases(),
               "Condition rows joined strictly from left to right, with an add button.")
      .def_init(
          [](Self self, py::object transformation, py::object df, py::object column, py::kwargs kwargs) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("df") = df;
            self.attr("column") = column;
            self.attr("kwargs") = py::dict(kwargs);
            // One cache per section, so each column's values are counted once however often its
            // rows are rebuilt.
            self.attr("_value_options_cache") = py::dict();
            self.attr("init_selector_group")("add_button_text"_a = "add condition");
            self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
          },
          py::arg("transformation"), py::arg("df"), py::arg("column") = py::none())
      .def(
          "create_selector",
          [](Self self, py::object show_delete_button, py::kwargs kwargs) {
            // Every row gets the section's frame and preset column. Extra kwargs such as presets
            // reach only the row asked for.
            return this_module.get("ConditionRow")(self.attr("df"), self.attr("column"),
                                                   "show_delete_button"_a = show_delete_button,
                                                   "selector_group"_a = self.obj, **kwargs);
          },
          py::arg("show_delete_button") = py::none())
      .def("get_initial_selector",
           [](Self self) {
             // The presets given to the section's constructor apply only to the first row.
             return self.attr("create_selector")("show_delete_button"_a = false, **py::dict(self.attr("kwargs")));
           })
      .def("is_valid_condition",
           [](Self self) {
             // Every row is checked first, and any of them can raise. Afterwards the result is
             // true if any row answered true.
             py::list answers;
             for (auto row : self.attr("get_selectors")()) answers.append(row.attr("is_valid_condition")());
             for (auto answer : answers) {
               if (truthy(answer)) return true;
             }
             return false;
           })
      .def("get_valid_conditions",
           [](Self self) {
             // Validation runs again here on each call; a row that raises stops the whole list.
             py::list rows;
             for (auto row : self.attr("get_selectors")()) {
               if (truthy(row.attr("is_valid_condition")())) rows.append(row);
             }
             return rows;
           })
      .def("get_code",
           [](Self self) { return from_utf8(row_filter::section_texts(section_conditions_of(self.obj)).code); })
      .def("get_description",
           [](Self self) { return from_utf8(row_filter::section_texts(section_conditions_of(self.obj)).description); })
      .def("_get_condition_metaformula",
           [](Self self) { return from_utf8(join_rows(self, "get_metadescription", "%s %s")); })
      .def("_get_condition_metaconnections",
           [](Self self) { return from_utf8(join_rows(self, "get_connector_description", "%s %s")); })
      .def("get_metainfos",
           [](Self self) {
             // Row flags are merged into one dict, then placed after the counts and joined texts,
             // so a flag with an equal name would overwrite them.
             py::dict flags;
             py::object rows = self.attr("get_selectors")();
             for (auto row : rows) flags.attr("update")(row.attr("get_metainfos")());
             py::dict infos;
             infos["condition_section_count"] = py::len(rows);
             infos["condition_metaformula"] = self.attr("_get_condition_metaformula")();
             infos["condition_metaconnections"] = self.attr("_get_condition_metaconnections")();
             infos.attr("update")(flags);
             return infos;
           })
      .def(
          "test_select_column",
          [](Self self, py::object column) { written::last_row(self).attr("test_select_column")(column); },
          py::arg("column"))
      .def("test_filter", [](Self self, py::kwargs kwargs) { written::last_row(self).attr("test_filter")(**kwargs); })
      .finish();
}

// ------------------------------------------------------------------- dialog

// pandas selects no rows of some frames that hold numbers written
// big-endian (as pandas keeps >i8 and >f8 from a file): its row selection
// reads buffers in this machine's byte order only, and fails with words
// about them. Tried on one row, and refused naming the columns.
void refuse_rows_pandas_cannot_take(py::handle df) {
  // Gathers, per non-native column, how to show it and how to convert it; nothing is refused yet.
  py::list shown, advice;
  for (auto item : df.attr("dtypes").attr("items")()) {
    py::object column = item[py::int_(0)], dtype = item[py::int_(1)];
    // Only numpy dtypes in a non-native byte order are considered; extension dtypes and native
    // ones are skipped.
    if (!py::isinstance(dtype, numpy().attr("dtype")) || truthy(dtype.attr("isnative"))) continue;
    shown.append(py::str("the column <b>{}</b> (<b>{}</b>)").format(escaped(column), escaped(dtype)));
    // (Change data type names a conversion of numpy's integers and floats)
    std::string conversion = column_fit::conversion_to_type(column_fit::type_of_dtype(dtype));
    // The same dtype in this machine's byte order, as a code literal, for the astype advice when
    // no conversion name exists.
    std::string native = code_literal(py::str(dtype.attr("newbyteorder")("=")));
    advice.append(
        py::str(conversion.empty() ? "the column <b>{}</b> with <code>astype({})</code>"
                                   : "the column <b>{}</b> to <b>{}</b> (with <b>Change data type</b>)")
            .format(escaped(column), conversion.empty() ? escaped(from_utf8(native)) : from_utf8(conversion)));
  }
  // Nothing is refused unless some column is non-native and the frame has rows to try.
  if (py::len(shown) == 0 || py::len(df) == 0) return;
  try {
    // Selecting one row is the trial; if it works, the frame is left alone.
    py::object row = df.attr("iloc")[list_of({py::int_(0)})];
    return;
  } catch (py::error_already_set& error) {
    // Only ValueError is taken as this failure; anything else propagates.
    if (!error.matches(PyExc_ValueError)) throw;
  }
  py::str comma(", ");
  raise_user_error("pandas cannot select rows of this frame: it holds numbers written big-endian, " +
                   utf8(comma.attr("join")(shown)) + ", and pandas reads rows only in this machine's byte order. " +
                   "Nothing was changed. Please convert " + utf8(py::str(" and ").attr("join")(advice)) +
                   " first, which stores the numbers in that order.");
}

void build_row_filter_step(py::module_& m) {
  ClassBuilder dialog(m, "RowFilterStep", {uses::view_units.get("Transformation")},
                      "Keeps or drops the rows for which the conditions hold.");
  // The shared section hooks are added to the dialog before its own methods are defined.
  condition_dialog::add_section_hooks(dialog)
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // column is popped so the Transformation base doesn't get it; it goes to the section as
        // the preset column.
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        // The section is built with the frame get_df returns at construction, and every row
        // filters on that frame.
        self.attr("condition_section") = this_module.get("ConditionSection")(self.obj, self.attr("get_df")(), column);
        self.attr("filter_type") = uses::widgets.get("Singleselect")(
            "options"_a = list_of({py::make_tuple("Select rows", "keep"), py::make_tuple("Drop rows", "drop")}),
            "focus_after_init"_a = true, "set_soft_value"_a = true, "width"_a = "sm",
            "css_classes"_a = list_of({py::str("quivera-filter-type-cypress-id")}));
      })
      .def("is_valid_transformation",
           [](Self self) {
             // The section validates, and may raise, before the byte-order check runs on the
             // current frame.
             if (!truthy(self.attr("condition_section").attr("is_valid_condition")())) return false;
             refuse_rows_pandas_cannot_take(self.attr("get_df")());
             return true;
           })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Filter rows");
             // The layout reads "Select/Drop rows where" followed by the conditions, then the
             // rename group.
             self.attr("set_content")(self.attr("filter_type"), ipywidgets().attr("HTML")("value"_a = "where"),
                                      self.attr("condition_section"), self.attr("rename_df_group"));
           })
      .def("get_description",
           [](Self self) { return from_utf8(row_filter::row_filter_texts(request_of(self.obj)).description); })
      .def("get_code", [](Self self) { return from_utf8(row_filter::row_filter_texts(request_of(self.obj)).code); })
      .def("get_metainfos",
           [](Self self) {
             py::dict infos;
             // The filter type is placed first, and the section's flags follow.
             infos["filter_rows_type"] = self.attr("filter_type").attr("value");
             infos.attr("update")(self.attr("condition_section").attr("get_metainfos")());
             return infos;
           })
      .finish();
}

}  // namespace

PYBIND11_MODULE(row_filter_step, m) {
  // The listed modules are declared, ahead of everything else in this module.
  quivera::declare_uses(m, {uses::expression_step, uses::grid, uses::helper_error, uses::helper_utils,
                            uses::picker_parts, uses::transformations, uses::view_units, uses::widgets});
  m.doc() = "The row filter dialog, its condition section and rows, and the condition tables.";
  // The limit and connector constants are exported by name, for code outside this file to read.
  m.attr("MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN") = kMaxUniqueValuesForDropdown;
  m.attr("AND_CONNECTOR_STRING") = kAnd;
  m.attr("OR_CONNECTOR_STRING") = kOr;
  m.attr("CONTAINS") = kContains;
  // The order is required: the mixin before its subclasses, the classes before the tables that
  // name them, and the rows before the section and dialog.
  build_condition_mixin(m);
  build_text_conditions(m);
  build_value_list_condition(m);
  build_tables(m);
  build_condition_row(m);
  build_condition_section(m);
  build_row_filter_step(m);

  // Module functions give Python direct access to the code-writing cores, without any widget.
  m.def("_column_has_masked_missing", column_has_masked_missing, py::arg("dtype"),
        "Whether the column's missing value is pd.NA, so conditions on it can be NA.");
  m.def("_condition_parts", condition_parts, py::arg("kind"), py::arg("inputs"),
        "The code values and description values of a condition from what the user entered.");
  m.def("_condition_texts", condition_texts, py::arg("code_template"), py::arg("description_template"),
        py::arg("column"), py::arg("dtype"), py::arg("code_values"), py::arg("description_values"),
        "The condition's code and HTML description.");
  m.def("_dropdown_options_for", dropdown_options_for, py::arg("df"), py::arg("column"),
        "The condition table of the column's kind, or a marker text.");
  m.def("_value_options", value_options, py::arg("series"),
        "The value dropdown's options, or None when the column has too many distinct values.");
  m.def("_condition_for", condition_for, py::arg("df"), py::arg("column"), py::arg("label"), py::arg("inputs"),
        "The code and description of the condition `label` on `column` for the given inputs.");
}
