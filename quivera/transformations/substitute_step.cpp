// Replacing exact cell values in one column or in every column with one call
// of pandas' replace.
#include "quivera/cell_refusals.hpp"
#include "quivera/execute_reads.hpp"
#include "quivera/glue.hpp"
#include "quivera/native_buffer.hpp"
#include "quivera/value_code.hpp"
#include "quivera/value_fit.hpp"
#include "quivera/value_scan.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

const char* const REPLACE_IN_ALL_COLUMNS_STRING = "QUIV_REPLACE_IN_ALL_COLUMNS";

const char* const kHint =
    "<b>Cannot do what you want?</b><br>\n<ul>\n"
    "    <li>If you want to <b>replace substrings</b>, please use 'String manipulations'.</li>\n"
    "    <li>If you want to <b>change values based on a condition</b>, please use 'Set/Update values'.</li>\n"
    "</ul>";

bool replacing_in_all_columns(Self self) { return py::str(REPLACE_IN_ALL_COLUMNS_STRING).equal(self.attr("column")); }

bool is_missing_choice(py::handle selector) {
  return py::str("missing value").equal(selector.attr("type_dropdown").attr("value"));
}

// The value a selector stands for, or None where it is another column's
// values; code that cannot be evaluated is refused.
std::optional<py::object> value_of(Self self, py::handle selector) {
  if (py::str("value of column").equal(selector.attr("type_dropdown").attr("value"))) return std::nullopt;
  bool all_columns = replacing_in_all_columns(self);
  py::object column = all_columns ? py::object(py::none()) : py::object(self.attr("column"));
  py::object series = all_columns ? py::object(py::none()) : py::object(self.attr("df")[column]);
  return value_fit::evaluated(self, utf8(selector.attr("get_value_code")()), series, column);
}

bool is_scalar(py::handle value) { return truthy(value_fit::api_types().attr("is_scalar")(value)); }

std::string value_type(py::handle selector) { return utf8(selector.attr("type_dropdown").attr("value")); }

// Whether a numpy int64 or float64 column holds a plain int or float, from
// its buffer in one pass; none where pandas' == must tell (other storages,
// other values, integers a float64 cannot hold exactly, a buffer not laid
// out as the scan reads it: big-endian, strided).
std::optional<bool> scanned_holds(py::handle series, py::handle value) {
  py::object dtype = series.attr("dtype");
  if (!py::isinstance(dtype, numpy().attr("dtype"))) return std::nullopt;
  std::string kind = py::str(dtype.attr("kind"));
  bool whole = PyLong_CheckExact(value.ptr()) != 0;
  if (!(kind == "i" && whole) && !(kind == "f" && (whole || PyFloat_CheckExact(value.ptr()) != 0))) return std::nullopt;
  int overflow = 0;
  long long number = whole ? PyLong_AsLongLongAndOverflow(value.ptr(), &overflow) : 0;
  if (overflow != 0 || (whole && kind == "f" && std::llabs(number) > (1LL << 53))) return std::nullopt;
  py::object buffer = series.attr("to_numpy")();
  if (kind == "i") {
    auto values = native_span<std::int64_t>(buffer);
    if (!values) return std::nullopt;
    py::gil_scoped_release unlocked;
    return value_scan::holds(*values, static_cast<std::int64_t>(number));
  }
  auto values = native_span<double>(buffer);
  if (!values) return std::nullopt;
  double fraction = whole ? static_cast<double>(number) : value.cast<double>();
  py::gil_scoped_release unlocked;
  return value_scan::holds(*values, fraction);
}

// Whether a column of objects holds `value`, compared cell by cell as
// pandas' replace compares them (==, missing cells never equal), up to the
// first that does; none where a comparison fails (pandas says what then).
std::optional<bool> objects_hold(py::handle series, py::handle value) {
  if (!is_object_series(series)) return std::nullopt;
  MissingCell missing;
  bool failed = false;
  py::object found = find_object_cell(series, [&](PyObject* cell) {
    if (missing(cell)) return false;
    int equal = PyObject_RichCompareBool(cell, value.ptr(), Py_EQ);
    if (equal < 0) {
      PyErr_Clear();
      failed = true;
      return true;
    }
    return equal == 1;
  });
  if (failed) return std::nullopt;
  return !found.is_none();
}

// Whether a cell of `series` holds `value`, as pandas' replace finds it:
// compared with == in the column's own type (0.1 is a float32 cell's value
// there, where isin, comparing in float64, finds none).
bool holds(py::handle series, py::handle value) {
  // pandas' replace finds a missing value in every storage (NaN, None, NA,
  // NaT), where == finds none.
  if (value_fit::is_missing_scalar(value)) return truthy(series.attr("isna")().attr("any")());
  // == finds True among the number 1 and 1 among True; replace does not.
  auto kind = value_fit::column_kind_of(series);
  if ((kind == value_fit::ColumnKind::numbers && value_fit::is_truth_value(value)) ||
      (kind == value_fit::ColumnKind::truth && !value_fit::is_truth_value(value)))
    return false;
  if (auto scanned = scanned_holds(series, value)) return *scanned;
  if (auto scanned = objects_hold(series, value)) return *scanned;
  try {
    py::object equal = quietly([&] { return series.attr("__eq__")(value); });
    // A column that cannot hold the value (Arrow text beside a number) is
    // one replace leaves alone.
    return py::isinstance(equal, pandas().attr("Series")) && truthy(equal.attr("any")());
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

// Categories of periods or intervals hold nothing else: a value to find
// that reads as none of their kind is refused saying what they hold, as the
// grid shows them.
void refuse_other_than_categories(py::handle dtype, py::handle column, py::handle value) {
  py::object categories = dtype.attr("categories");
  py::object values_dtype = categories.attr("dtype");
  if (!value_fit::is_period_or_interval(values_dtype) || value_fit::is_missing_scalar(value) ||
      value_fit::as_own_kind(values_dtype, value))
    return;
  py::list examples;
  for (auto category : categories[py::slice(0, 2, 1)]) examples.append(py::str(value_fit::bold(category)));
  raise_user_error("The value " + value_fit::bold(value) + " is not one of the " + value_fit::bold(values_dtype) +
                   " values the categories of the column " + value_fit::bold(column) + " hold (such as " +
                   utf8(py::str(", ").attr("join")(examples)) + "), so no cell holds it. Nothing was changed. " +
                   "Please type the value as the grid shows it, such as " + utf8(examples[0]) + ".");
}

// The value to find (typed as `code`) as the column holds it: a category's
// own type, a date, duration or interval read from its text, False and True for 0 and
// 1 among true/false values, a whole number typed with a decimal point as
// that integer among integers. A value of another kind, which no cell can
// hold, is refused with the value type to switch to.
py::object as_found_in(py::handle series, py::handle column, py::handle value, const std::string& given_as,
                       const std::string& code) {
  py::object dtype = series.attr("dtype");
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    py::object typed = value_fit::as_category_value(dtype, column, value);
    refuse_other_than_categories(dtype, column, typed);
    return typed;
  }
  auto kind = value_fit::column_kind_of(series);
  value_fit::refuse_other_kind(dtype, column, value, given_as, true, kind);
  if (auto decimal = value_fit::as_decimal(series, column, value, code, true)) return *decimal;
  if (PyUnicode_Check(value.ptr()) &&
      (kind == value_fit::ColumnKind::dates || kind == value_fit::ColumnKind::durations))
    return value_fit::as_time_value(dtype, column, value);
  if (kind == value_fit::ColumnKind::truth) {
    if (auto truth = value_fit::truth_of_number(value)) return py::bool_(*truth);
  }
  return value_fit::as_interval_value(dtype, column, value_fit::as_typed_number(dtype, column, value, code, true));
}

// Text to find that spells a number no cell holds as text, where cells hold
// the number: refused naming the text looked for and the columns that hold
// the number.
void refuse_text_of_a_held_number(Self self, py::handle found) {
  py::object find = self.attr("find_value");
  if (!PyUnicode_Check(found.ptr()) || value_type(find) != value_fit::kStringValue) return;
  py::str stripped = py::str(found).attr("strip")();
  auto number = typed_text::parsed(builtins().attr("int"), stripped);
  if (!number) number = typed_text::parsed(builtins().attr("float"), stripped);
  if (!number || value_fit::is_missing_scalar(*number)) return;
  bool all_columns = replacing_in_all_columns(self);
  py::object df = self.attr("df");
  py::list columns = all_columns ? py::list(df.attr("columns")) : list_of({self.attr("column")});
  py::list holding;
  for (auto column : columns) {
    py::object series = df[column];
    auto decimal = value_fit::as_decimal(series, column, *number, utf8(stripped), true);
    if (holds(series, decimal ? *decimal : *number)) holding.append(py::str(value_fit::bold(column)));
  }
  if (py::len(holding) == 0) return;
  std::string where = py::len(holding) == 1 ? "the column " + utf8(holding[0])
                                            : "the columns " + utf8(py::str(", ").attr("join")(holding));
  raise_user_error((all_columns ? std::string("No cell of any column")
                                : "No cell of the column " + value_fit::bold(self.attr("column"))) +
                   " holds the text " + value_fit::bold(py::repr(found)) + ", which the value type <b>" +
                   value_fit::kStringValue + "</b> looks for; the number " + value_fit::bold(*number) + " is held in " +
                   where + ". Nothing was changed. Please switch the value type of the value to " + "find to <b>" +
                   value_fit::kNonStringValue + "</b>.");
}

// A replace whose value to find is in no cell would record a step that
// changes nothing: refused, saying so.
[[noreturn]] void refuse_not_found(Self self, py::handle found) {
  bool all_columns = replacing_in_all_columns(self);
  std::string column = value_fit::bold(self.attr("column"));
  if (value_fit::is_missing_scalar(found)) {
    raise_user_error((all_columns ? std::string("No column holds a missing value")
                                  : "The column " + column + " holds no missing value") +
                     ", so replacing missing values would change nothing. Nothing was changed." +
                     (all_columns ? "" : " Please choose another column."));
  }
  std::string value = value_fit::bold(self.attr("find_value").attr("get_value_description")());
  refuse_text_of_a_held_number(self, found);
  raise_user_error((all_columns ? std::string("No cell of any column") : "No cell of the column " + column) +
                   " holds the value " + value +
                   ", so replacing it would change nothing. Nothing was changed. Please check the value to find" +
                   (all_columns ? "." : ", or choose another column."));
}

// pandas compares a value with each array of a column of arrays, which has
// no single truth value: refused in words before it fails.
void refuse_array_cells(py::handle series, py::handle column) {
  py::object cell = first_array_cell(series);
  if (!cell.is_none()) refuse_container_column(column, cell, "compare with a value", py::none());
}

// The category of `series` that replace finds for `found`, as the categories
// hold it (0.1 among float32 categories is 0.10000000149011612, which is
// what remove_categories looks for), or None.
py::object found_category(py::handle series, py::handle found) {
  py::object dtype = series.attr("dtype");
  if (!py::isinstance(dtype, pandas().attr("CategoricalDtype")) || value_fit::is_missing_scalar(found))
    return py::none();
  py::object categories = dtype.attr("categories");
  try {
    py::object equal = quietly([&] { return categories.attr("__eq__")(found); });
    if (!py::isinstance(equal, numpy().attr("ndarray")) || !truthy(equal.attr("any")())) return py::none();
    return categories[numpy().attr("argmax")(equal)];
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::none();
  }
}

// The call that takes the category that replace takes out of every row from
// the categories, or "": kept empty, it would still make an indicator column
// of its own and an option of the filters.
std::string removed_category(py::handle series, py::handle found, const steps::SubstituteRequest& request) {
  py::object category = found_category(series, found);
  if (category.is_none() || request.replace_code == request.find_code) return "";
  return ".cat.remove_categories([" + code_literal(category) + "])";
}

// Over all columns, a replacement of another kind than a column that holds
// the value to find would change that column's type; switching the value
// type would not help the other columns. (Text chosen as text goes into a
// column of objects as it is.)
void refuse_other_kind_among_all(py::handle series, py::handle column, py::handle find, py::handle replacement,
                                 const std::string& given_as) {
  auto type = value_fit::type_of(series);
  auto kind = column_fit::column_kind(type);
  if (value_fit::is_missing_scalar(replacement) || value_fit::is_of_kind(kind, replacement) ||
      value_fit::is_text_chosen_for_objects(type, replacement, given_as))
    return;
  std::string what = PyUnicode_Check(replacement.ptr()) ? "text" : utf8(value_kind(replacement));
  raise_user_error("The value " + value_fit::bold(replacement) + " is " + what + ", but the column " +
                   value_fit::bold(column) + " holds " + value_fit::column_kind_words(kind) + " (" +
                   value_fit::bold(series.attr("dtype")) +
                   ") and holds the value to find, so it would have to change its type. Nothing was changed. "
                   "Please replace in one column at a time" +
                   (value_fit::is_missing_scalar(find)
                        ? std::string(", or use <b>Replace missing values</b>, which reads a typed value in each "
                                      "column's own type.")
                        : std::string(".")));
}

// pandas reads a period from its text, but no interval: over all columns, an
// interval typed to find that a column of interval categories holds is
// refused, naming the column to replace in alone, where it is read.
void refuse_interval_text_among_all(py::handle series, py::handle column, py::handle find) {
  py::object dtype = series.attr("dtype");
  if (!PyUnicode_Check(find.ptr()) || !py::isinstance(dtype, pandas().attr("CategoricalDtype")) ||
      !py::isinstance(dtype.attr("categories").attr("dtype"), pandas().attr("IntervalDtype")))
    return;
  py::object interval = value_fit::as_category_value(dtype, column, find);
  if (!py::isinstance(interval, pandas().attr("Interval")) || !holds(series, interval)) return;
  raise_user_error("The column " + value_fit::bold(column) + " holds the interval " + value_fit::bold(interval) +
                   ", but replacing in all columns looks for the text " + value_fit::bold(find) +
                   ", which no interval equals. Nothing was changed. Please replace in the column " +
                   value_fit::bold(column) + " alone, where the text is read as an interval.");
}

// pandas' replace writes into a sparse column's array item by item, which it
// cannot do: a sparse column that holds the value to find is refused in
// words, where pandas raised its TypeError.
void refuse_sparse_column(py::handle series, py::handle column, bool all_columns) {
  raise_user_error("The column " + value_fit::bold(column) + " holds the value to find, but it is sparse (" +
                   value_fit::bold(series.attr("dtype")) +
                   "), and pandas cannot replace values in a sparse column. Nothing was changed. Please use <b>Set "
                   "values</b> with a condition on the column" +
                   (all_columns ? ", or replace in the other columns one at a time." : "."));
}

// The type a column takes, converted to in the code first, where missing
// values replace some of its cells: whole numbers and true/false values
// their nullable twin, interval[int64] interval[float64]; "" where it keeps
// its own.
std::string type_with_missing_values(py::handle series, py::handle column) {
  return value_fit::type_with_missing(series, column, numpy().attr("nan"));
}

// Over all columns: every column that holds the value to find is prepared
// for the replacement, so no other cell of it changes (integers stay exact,
// a new category is added) and finished after it (the replaced category
// leaves); a replacement that would need converting in some column is
// refused there, and so is a value to find that no column holds when
// `check_found`.
void prepare_columns(Self self, steps::SubstituteRequest& request, bool check_found) {
  py::object replace = self.attr("replace_value");
  auto find = value_of(self, self.attr("find_value"));
  if (!find || !is_scalar(*find)) return;
  value_fit::as_typed_number(py::none(), py::none(), *find, request.find_code, true);
  auto replacement = value_of(self, replace);
  bool missing_replacement = is_missing_choice(replace);
  // None and pd.NA typed as code empty cells in each column's own type, as
  // the value type "missing value" does.
  if (replacement && (replacement->is_none() || replacement->is(pandas().attr("NA")))) {
    missing_replacement = true;
    request.replace_code = code_literal(numpy().attr("nan"));
  }
  py::object df = self.attr("df");
  bool found = false;
  for (auto column : df.attr("columns")) {
    py::object series = df[column];
    if (!value_fit::is_missing_scalar(*find)) refuse_array_cells(series, column);
    auto kind = value_fit::column_kind_of(series);
    bool read_as_time = kind == value_fit::ColumnKind::dates || kind == value_fit::ColumnKind::durations;
    // pandas reads text among dates and durations as one of them, as the
    // column's own reading does (which refuses text it would misread).
    auto typed = PyUnicode_Check(find->ptr()) && read_as_time
                     ? typed_text::read(*find, series.attr("dtype"), {py::reinterpret_borrow<py::object>(column)})
                     : find;
    if (!typed || !holds(series, *typed)) {
      refuse_interval_text_among_all(series, column, *find);
      continue;
    }
    found = true;
    if (missing_replacement) {
      std::string new_type = type_with_missing_values(series, column);
      if (!new_type.empty()) {
        request.prepared_columns.push_back({code_literal(column), ".astype(" + code_literal(py::str(new_type)) + ")"});
        request.retyped.push_back({utf8(escaped(column)), new_type});
      }
    } else if (replacement) {
      refuse_other_kind_among_all(series, column, *find, *replacement, value_type(replace));
      auto fit = value_fit::fit(series, column, *replacement, request.replace_code, value_type(replace));
      bool text_read_as_time = read_as_time && PyUnicode_Check(replacement->ptr());
      if (fit.value_code != request.replace_code && !text_read_as_time) {
        // As typed (9007199254740993.0, not the float Python reads), beside the code the column needs.
        raise_user_error("The column " + value_fit::bold(column) + " holds " + value_fit::bold(series.attr("dtype")) +
                         " values, where " + value_fit::bold(replace.attr("get_value_description")()) +
                         " would be read as <code>" + utf8(escaped(from_utf8(fit.value_code))) +
                         "</code>. Nothing was changed. Please replace in that column alone, or choose a replacement "
                         "that fits every column.");
      }
      if (!fit.prepare.empty()) request.prepared_columns.push_back({code_literal(column), fit.prepare});
      if (!fit.new_type.empty()) request.retyped.push_back({utf8(escaped(column)), fit.new_type});
    } else {
      continue;
    }
    if (value_fit::is_sparse(series.attr("dtype"))) refuse_sparse_column(series, column, true);
    std::string removed = removed_category(series, *typed, request);
    if (!removed.empty()) request.finished_columns.push_back({code_literal(column), removed});
  }
  if (!found && check_found) refuse_not_found(self, *find);
}

// The largest value of a numpy float column (65504 for half floats), or None
// for other columns.
py::object float_limit(py::handle series) {
  py::object dtype = series.attr("dtype");
  if (!py::isinstance(dtype, numpy().attr("dtype")) || !py::str(dtype.attr("kind")).equal(py::str("f")))
    return py::none();
  return builtins().attr("float")(numpy().attr("finfo")(dtype).attr("max"));
}

// Whether `value` is a finite number beyond `limit`.
bool beyond(py::object value, py::handle limit) {
  if (py::isinstance<py::bool_>(value)) return false;
  if (py::isinstance(value, numpy().attr("generic"))) value = value.attr("item")();
  if (py::isinstance<py::float_>(value) && !std::isfinite(value.cast<double>())) return false;
  if (!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value)) return false;
  return builtins().attr("abs")(value) > limit;
}

// A number beyond the range of a float column is in none of its cells and
// cannot go into it: pandas warns of an overflow when it meets one (in the
// value to find, in every column the step reads; in the replacement, where
// it would go). Refused, naming the column's range.
void refuse_beyond_float_range(Self self) {
  auto find = value_of(self, self.attr("find_value"));
  py::object replace = self.attr("replace_value");
  auto replacement = is_missing_choice(replace) ? std::nullopt : value_of(self, replace);
  py::object df = self.attr("df");
  bool all_columns = replacing_in_all_columns(self);
  py::list columns = all_columns ? py::list(df.attr("columns")) : list_of({self.attr("column")});
  for (auto column : columns) {
    py::object series = df[column];
    py::object limit = float_limit(series);
    if (limit.is_none()) continue;
    std::string range = value_fit::bold(column) + " holds " + value_fit::bold(series.attr("dtype")) +
                        " values, which reach no further than " + value_fit::bold(limit);
    if (find && beyond(*find, limit)) {
      raise_user_error("The column " + range + ", so no cell holds the value " + value_fit::bold(*find) +
                       ". Nothing was changed. Please check the value" +
                       (all_columns ? ", or replace in the columns that can hold it." : "."));
    }
    if (replacement && beyond(*replacement, limit) && (!all_columns || (find && holds(series, *find)))) {
      raise_user_error("The column " + range + ", so the value " + value_fit::bold(*replacement) +
                       " cannot go into it. Nothing was changed. Please choose a smaller value, or convert the "
                       "column to <b>Float</b> first.");
    }
  }
}

// pandas' replace reads a dict to find as a table of replacements, and a
// list, set or dict as the replacement as several values: refused, as the
// step replaces one value by one value.
void refuse_containers(Self self, py::handle find, py::handle replace) {
  for (auto [selector, finding] : {std::pair{find, true}, std::pair{replace, false}}) {
    auto value = value_of(self, selector);
    if (!value || is_scalar(*value) || py::isinstance(*value, pandas().attr("Series"))) continue;
    if (finding && !PyDict_Check(value->ptr())) continue;  // a list to find: each of its values
    raise_user_error(std::string(finding ? "The value to find " : "The replacement ") + value_fit::bold(*value) +
                     " is a <b>" + utf8(py::str(py::type::of(*value).attr("__name__"))) + "</b>, but Replace value " +
                     (finding ? "looks for" : "writes") +
                     " single values. Nothing was changed. Please type a single value, or turn the cells into text " +
                     "first (with <b>To String</b>) and replace the text.");
  }
}

// The request for the form's values; with `check_found`, a value to find
// that no cell holds is refused (Execute), where the code alone is written
// regardless.
steps::SubstituteRequest substitute_request(Self self, bool check_found = false) {
  refuse_beyond_float_range(self);
  py::object find = self.attr("find_value");
  // pandas reads replace(None, value) as a call without a value to find.
  if (auto found = value_of(self, find); found && found->is_none()) {
    raise_user_error(
        std::string("The value to find is <b>None</b>, a missing value, which pandas cannot look for "
                    "as typed. Nothing was changed. Please choose the value type <b>missing value</b> "
                    "to replace missing values."));
  }
  py::object replace = self.attr("replace_value");
  refuse_containers(self, find, replace);
  steps::SubstituteRequest request;
  request.frame = utf8(uses::helper.get("DF_OLD"));
  request.find_code = utf8(find.attr("get_value_code")());
  request.find_html = utf8(escaped(find.attr("get_value_description")()));
  request.replace_code = utf8(replace.attr("get_value_code")());
  request.replace_html = utf8(escaped(replace.attr("get_value_description")()));
  if (replacing_in_all_columns(self)) {
    prepare_columns(self, request, check_found);
    return request;
  }
  py::object column = self.attr("column");
  py::object series = self.attr("df")[column];
  request.column = code_literal(column);
  request.column_html = utf8(escaped(column));
  // The value to find is looked for as the column holds it, and must be there.
  auto found = value_of(self, find);
  if (found && !is_scalar(*found)) found.reset();  // code of a column's values: pandas says what it makes of it
  if (found) {
    if (!value_fit::is_missing_scalar(*found)) refuse_array_cells(series, column);
    py::object typed = as_found_in(series, column, *found, value_type(find), request.find_code);
    if (!typed.is(*found)) {
      request.find_code = code_literal(typed);
      if (value_fit::is_date_value(typed) && PyUnicode_Check(found->ptr()))
        request.find_html = utf8(escaped(typed_text::shown_date(typed)));
    }
    if (check_found && !holds(series, typed)) refuse_not_found(self, typed);
    found = typed;
  }
  if (is_missing_choice(replace)) {
    std::string new_type = type_with_missing_values(series, column);
    if (!new_type.empty()) {
      request.prepare = ".astype(" + code_literal(py::str(new_type)) + ")";
      request.retyped.push_back({request.column_html, new_type});
    }
  } else if (auto replacement = value_of(self, replace)) {
    auto fit = value_fit::fit(series, column, *replacement, request.replace_code, value_type(replace));
    request.replace_code = fit.value_code;
    request.prepare = fit.prepare;
    if (!fit.value_html.empty()) request.replace_html = fit.value_html;
    if (!fit.new_type.empty()) request.retyped.push_back({request.column_html, fit.new_type});
  }
  if (found && value_fit::is_sparse(series.attr("dtype")) && holds(series, *found))
    refuse_sparse_column(series, column, false);
  if (found) request.finish = removed_category(series, *found, request);
  return request;
}

// A value replaced by itself (as the column holds both) would record a step
// that changes nothing: refused, saying so. Missing values replaced by
// missing values are left alone: None becomes NaN among objects.
// Two numbers typed differently (1.5 and 1.50) are one value in a column of
// numbers.
bool same_number(Self self) {
  if (replacing_in_all_columns(self)) return false;
  py::object series = self.attr("df")[self.attr("column")];
  if (value_fit::column_kind_of(series) != value_fit::ColumnKind::numbers) return false;
  auto find = value_of(self, self.attr("find_value")), replacement = value_of(self, self.attr("replace_value"));
  if (!find || !replacement || !value_fit::is_plain_number(*find) || !value_fit::is_plain_number(*replacement) ||
      !find->equal(*replacement))
    return false;
  // -0.0 and 0.0 are equal, but the grid shows the sign, and replace changes it.
  auto sign = [](py::handle number) {
    return value_fit::is_complex(number) || import("math").attr("copysign")(1.0, number).cast<double>() > 0;
  };
  return sign(*find) == sign(*replacement);
}

void refuse_same_value(Self self, const steps::SubstituteRequest& request) {
  if ((request.find_code != request.replace_code && !same_number(self)) || is_missing_choice(self.attr("find_value")) ||
      !request.prepare.empty() || !request.prepared_columns.empty()) {
    return;
  }
  raise_user_error(
      "The value to find and the replacement are the same value, <b>" + request.replace_html +
      "</b>, so replacing it would change nothing. Nothing was changed. Please type the replacement" +
      (replacing_in_all_columns(self) ? "." : " for the column " + value_fit::bold(self.attr("column")) + "."));
}

steps::StepText step_text(Self self) {
  return execute_reads::text_once<steps::StepText>(self,
                                                   [&] { return steps::substitute_step(substitute_request(self)); });
}

}  // namespace

PYBIND11_MODULE(substitute_step, m) {
  declare_uses(m, {uses::helper, uses::picker_parts});
  m.doc() = "The dialog that replaces exact cell values.";
  m.attr("REPLACE_IN_ALL_COLUMNS_STRING") = REPLACE_IN_ALL_COLUMNS_STRING;

  ClassBuilder(m, "SubstituteStep", {uses::helper.get("Transformation")},
               "Replaces an exact value by another, in one column or in all columns.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("df") = self.attr("get_df")();
        self.attr("column") = py::none();
        py::list options;
        options.append(py::make_tuple("[All columns]", REPLACE_IN_ALL_COLUMNS_STRING));
        for (auto name : self.attr("df").attr("columns")) options.append(py::make_tuple(py::str(name), name));
        self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
            "placeholder"_a = "Choose column(s)", "options"_a = options, "value"_a = py::none(),
            "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "md",
            "on_change"_a = self.attr("_on_column_change"));
        self.attr("find_value_box") = ipywidgets().attr("VBox")();
        self.attr("replace_value_box") = ipywidgets().attr("VBox")();
        self.attr("_on_column_change")();
      })
      .def("_update_value_selectors",
           [](Self self) {
             py::object selector = uses::picker_parts.get("ValueSelector");
             py::object series = py::none(), frame = py::none();
             if (replacing_in_all_columns(self)) {
               frame = self.attr("df");
             } else {
               series = self.attr("df")[self.attr("column")];
               // (the column's kind is read here once, for the pickers and the Execute)
               value_fit::type_of(series, self.attr("df"), self.attr("column"));
             }
             for (const char* name : {"find_value", "replace_value"}) {
               py::object before = py::getattr(self.obj, name, py::none());
               py::setattr(self.obj, name,
                           selector(self.obj, "series"_a = series, "frame"_a = frame, "text_from"_a = before));
             }
             self.attr("find_value_box").attr("children") = list_of({self.attr("find_value")});
             self.attr("replace_value_box").attr("children") = list_of({self.attr("replace_value")});
           })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")("Replace exact values");
             self.attr("outlet").attr("set_content")(ipywidgets().attr("VBox")(
                 list_of({html("<h4>In</h4>"), self.attr("column_dropdown"), html("<h4>Find the exact value</h4>"),
                          self.attr("find_value_box"), html("<h4>And replace with</h4>"),
                          self.attr("replace_value_box"), html("<br>"), self.attr("execute_button"), html("<br>"),
                          uses::helper.get("notification")(kHint, "type"_a = "info")})));
           })
      .def("_execute_internal", execute_reads::execute_reading_once)
      .def("_replacing_in_all_columns", [](Self self) { return replacing_in_all_columns(self); })
      .def("is_valid_transformation",
           [](Self self) {
             refuse_same_value(self, substitute_request(self, true));
             return true;
           })
      .def("_on_column_change",
           [](Self self, py::args, py::kwargs) {
             self.attr("column") = self.attr("column_dropdown").attr("value");
             self.attr("_update_value_selectors")();
           })
      .def("get_column_description",
           [](Self self) -> py::str {
             if (replacing_in_all_columns(self)) return py::str("all columns");
             return py::str("'{}'").format(self.attr("column"));
           })
      .def("get_description", [](Self self) { return from_utf8(step_text(self).description); })
      .def(
          "get_code_suffix", [](Self self) { return from_utf8(steps::substitute_call(substitute_request(self))); },
          "The replace call that follows the frame or the column.")
      .def("get_code", [](Self self) { return from_utf8(step_text(self).code); })
      .def(
          "test_set_column",
          [](Self self, py::object column) {
            py::object value = column.is_none() ? py::str(REPLACE_IN_ALL_COLUMNS_STRING) : column;
            self.attr("column_dropdown").attr("value") = value;
          },
          py::arg("column"))
      .finish();
}
