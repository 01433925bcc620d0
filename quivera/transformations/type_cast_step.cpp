// Changing a column's data type: the table of target types with their
// conversion handlers and option sections, the type selector, the dialog and
// its presets with a fixed target type.
//
// Values that a conversion would change (cut off, wrap around, round to
// infinity, read as true) are refused by the dialog before any code is
// written, with one message per kind of target. The code itself stays the
// plain pandas call a person would write, exact for the frame it was made for.
#include "quivera/cast_check.hpp"
#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/quietly.hpp"
#include "quivera/step_code.hpp"
#include "quivera/written_code.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace quivera;

namespace uses {
constexpr QuiveraModule utils{"quivera.helper.utils"}, view_units{"quivera.helper.view_units"},
    widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.transformations.type_cast_step"};
const char* const kSeparator = "advanced section separator";
const char* const kNoTemplate = "TO BE OVERRIDEN";
// The rows the form looks at before Execute: a choice in the form costs this
// many rows at most, however long the column; Execute reads every row.
constexpr long long kFormRows = 10'000;
// The distinct texts of those rows that a date format is judged from.
constexpr long long kFormTexts = 1'000;

using steps::SourceKind;

std::string text_of(py::handle value) { return utf8(py::str(value)); }
py::object api_types() { return pandas().attr("api").attr("types"); }
py::object record_of(py::handle key) { return this_module.get("DTYPE_TRANSFORMATION")[key]; }

// ------------------------------------------------------------ source kinds

SourceKind source_kind(py::handle dtype) {
  auto types = api_types();
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return SourceKind::category;
  if (truthy(types.attr("is_bool_dtype")(dtype))) return SourceKind::boolean;
  if (truthy(types.attr("is_integer_dtype")(dtype))) return SourceKind::integer;
  if (truthy(types.attr("is_float_dtype")(dtype))) return SourceKind::floating;
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype))) return SourceKind::datetime;
  if (truthy(types.attr("is_timedelta64_dtype")(dtype))) return SourceKind::timedelta;
  if (truthy(types.attr("is_string_dtype")(dtype)) || truthy(types.attr("is_object_dtype")(dtype))) {
    return SourceKind::text;
  }
  return SourceKind::other;
}

const char* kind_name(SourceKind kind) {
  // clang-format off
  switch (kind) {
    case SourceKind::boolean: return "boolean";
    case SourceKind::integer: return "integer";
    case SourceKind::floating: return "floating";
    case SourceKind::text: return "text";
    case SourceKind::datetime: return "datetime";
    case SourceKind::timedelta: return "timedelta";
    case SourceKind::category: return "category";
    case SourceKind::other: break;
  }
  // clang-format on
  return "other";
}

// What the values of a column of `dtype` are: a category's are those of its
// categories.
SourceKind values_kind(py::handle dtype) {
  SourceKind kind = source_kind(dtype);
  if (kind != SourceKind::category) return kind;
  return source_kind(dtype.attr("categories").attr("dtype"));
}

// The dtype a category column's values take first where a conversion needs
// them: that of its categories, nullable when values are missing.
std::string category_values(py::handle dtype, bool has_na) {
  if (source_kind(dtype) != SourceKind::category) return "";
  std::string name = text_of(dtype.attr("categories").attr("dtype"));
  if (!has_na) return name;
  if (name == "bool") return "boolean";
  if (std::string twin = steps::nullable_integer_name(name); !twin.empty()) return twin;
  return name;
}

bool is_integer_target(const std::string& target) { return !steps::nullable_integer_name(target).empty(); }
bool is_float_target(const std::string& target) { return target.rfind("float", 0) == 0; }

// ------------------------------------------------------- code-writing core

// Keyword options as call text: booleans bare, texts as Python literals.
py::str kwargs_to_string(py::dict kwargs) {
  std::string out;
  for (auto item : kwargs) {
    std::string value;
    if (py::isinstance<py::bool_>(item.second)) {
      value = truthy(item.second) ? "True" : "False";
    } else if (py::isinstance<py::str>(item.second)) {
      value = code_literal(item.second);
    } else {
      continue;
    }
    if (!out.empty()) out += ", ";
    out += text_of(item.first) + "=" + value;
  }
  return from_utf8(out);
}

// The options of a section that belong into a pandas call: notes ("html")
// explain, and the error behaviour ("errors") is the dialog's to honour.
py::dict call_options(py::handle kwargs) {
  py::dict options = dict_copy(kwargs);
  options.attr("pop")("html", py::none());
  options.attr("pop")("errors", py::none());
  return options;
}

std::string column_code(py::handle column) {
  return text_of(uses::utils.get("DF_OLD")) + "[" + code_literal(column) + "]";
}

// The conversion expression of `column` to `target` with the option
// section's keyword arguments.
py::str cast_code(const std::string& target, py::object column, py::object source_dtype, bool has_na, py::dict options,
                  bool has_blank_text = false, bool has_number_cells = false) {
  py::dict rest = call_options(options);
  std::string date_format;
  if (rest.contains("date_format")) {
    py::object format = rest.attr("pop")("date_format");
    if (!py::str("").equal(format)) date_format = code_literal(format);
  }
  steps::CastRequest request;
  request.target = target;
  request.column = column_code(column);
  request.source = values_kind(source_dtype);
  request.has_na = has_na || has_blank_text;
  request.has_blank_text = has_blank_text && request.source == SourceKind::text;
  request.options = utf8(kwargs_to_string(rest));
  request.date_format = date_format;
  request.category_values = category_values(source_dtype, has_na);
  request.half_floats = py::str(source_dtype).equal(py::str("float16"));
  request.has_number_cells = has_number_cells && request.source == SourceKind::text;
  try {
    return from_utf8(steps::cast_expression(request));
  } catch (const std::invalid_argument& error) {
    raise(PyExc_TypeError, std::string(error.what()));
  }
}

// A handler class's own template filled in; the column enters as a literal.
py::str template_code(py::handle pattern, py::handle column, py::dict options) {
  try {
    return from_utf8(
        steps::fill_code_template(text_of(pattern), code_literal(column), utf8(kwargs_to_string(options))));
  } catch (const std::invalid_argument&) {
    raise(PyExc_TypeError, std::string("this choice has no conversion code"));
  }
}

// ------------------------------------------------------- checks and notes

// The numbers a conversion sees, as one numpy buffer and the missing marks.
struct Numbers {
  py::array values;
  py::array missing;
};

Numbers numbers_of(py::object series, SourceKind kind) {
  auto np = numpy();
  Numbers numbers;
  numbers.missing = np.attr("ascontiguousarray")(series.attr("isna")().attr("to_numpy")("dtype"_a = "bool"));
  py::object values;
  if (kind == SourceKind::datetime || kind == SourceKind::timedelta) {
    values = series.attr("array").attr("asi8");  // the ticks astype('int64') gives
  } else if (kind == SourceKind::floating) {
    values = series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = np.attr("nan"));
  } else if (truthy(api_types().attr("is_unsigned_integer_dtype")(series.attr("dtype")))) {
    values = series.attr("to_numpy")("dtype"_a = "uint64", "na_value"_a = 0);
  } else {
    values = series.attr("to_numpy")("dtype"_a = "int64", "na_value"_a = 0);
  }
  numbers.values = np.attr("ascontiguousarray")(values);
  return numbers;
}

std::optional<std::size_t> first_misfit(const Numbers& numbers, const casting::NumberTarget& target) {
  std::span<const std::uint8_t> missing(static_cast<const std::uint8_t*>(numbers.missing.data()),
                                        static_cast<std::size_t>(numbers.missing.size()));
  auto size = static_cast<std::size_t>(numbers.values.size());
  const void* data = numbers.values.data();
  switch (numbers.values.dtype().kind()) {
    case 'i':
      return casting::first_misfit(std::span<const std::int64_t>(static_cast<const std::int64_t*>(data), size), missing,
                                   target);
    case 'u':
      return casting::first_misfit(std::span<const std::uint64_t>(static_cast<const std::uint64_t*>(data), size),
                                   missing, target);
    default:
      return casting::first_misfit(std::span<const double>(static_cast<const double*>(data), size), missing, target);
  }
}

std::string bold(py::handle text) { return "<b>" + text_of(escaped(text)) + "</b>"; }

std::string misfit_message(const casting::NumberTarget& rule, py::handle column, py::handle target_name,
                           py::handle example, SourceKind kind) {
  using Kind = casting::NumberTarget::Kind;
  std::string col = bold(column), name = bold(target_name), value = bold(example);
  switch (rule.kind) {
    case Kind::integer: {
      std::string message = "Some values of " + col + " do not fit into " + name + ", for example " + value +
                            ": values with a fraction, values outside the range of the type, or negative "
                            "values for an unsigned type cannot convert. Nothing was changed.";
      if (kind != SourceKind::datetime && kind != SourceKind::timedelta) {
        message += " Convert to <b>Float</b> to keep such values.";
      }
      return message;
    }
    case Kind::floating:
      return "Some values of " + col + " are too large for " + name + ", for example " + value +
             ": they would become infinite. Nothing was changed. Convert to <b>Float</b> to keep them.";
    case Kind::zero_or_one:
      return "The values of " + col + " cannot be read as true/false, for example " + value +
             ": only True, False, 0, 1 and missing values convert to <b>Boolean</b>. Nothing was changed. "
             "A formula such as <code>column != 0</code> marks the values that are not zero.";
    case Kind::ticks:
      return "Some values of " + col + " cannot convert to " + name + ", for example " + value +
             ": numbers count nanoseconds (since 1970 for a point in time) and must be whole, finite and "
             "within about 292 years. Nothing was changed.";
  }
  return "";
}

// Whether a text column holds empty or blank cells ("", " "), which read as
// missing numbers.
bool has_blank_text(py::object series) {
  if (values_kind(series.attr("dtype")) != SourceKind::text) return false;
  // An object column without any text (numbers kept as objects) has no
  // string accessor, and no blank text either.
  py::object values = series.attr("astype")("object");
  std::string held = utf8(api_types().attr("infer_dtype")(values, "skipna"_a = true));
  if (held != "string" && held != "mixed" && held != "mixed-integer") return false;
  py::object stripped = values.attr("str").attr("strip")();
  return truthy(stripped.attr("eq")("").attr("any")());
}

// Whether an object column holds numbers among its cells (not bools), which
// to_datetime with a format reads as text only once they are text.
bool has_number_cells(py::object series) {
  if (!py::str(series.attr("dtype")).equal(py::str("object"))) return false;
  for (auto cell : series.attr("to_numpy")()) {
    if ((PyLong_Check(cell.ptr()) && !PyBool_Check(cell.ptr())) || PyFloat_Check(cell.ptr())) {
      if (PyFloat_Check(cell.ptr()) && std::isnan(PyFloat_AsDouble(cell.ptr()))) continue;  // a missing value
      return true;
    }
  }
  return false;
}

// Whether `cell` is bytes that are not UTF-8 text.
bool is_foreign_bytes(PyObject* cell) {
  if (!PyBytes_Check(cell)) return false;
  PyObject* text = PyUnicode_FromEncodedObject(cell, "utf-8", "strict");
  if (text != nullptr) {
    Py_DECREF(text);
    return false;
  }
  PyErr_Clear();
  return true;
}

// Bytes are no text to pandas: what turns them into text first, with the
// encoding they are written in.
std::string bytes_hint(py::handle example) {
  if (!py::isinstance<py::bytes>(example)) return "";
  if (is_foreign_bytes(example.ptr())) {
    return " These bytes are not UTF-8 text: they become text with a formula that names their encoding, such as "
           "<code>column.str.decode('latin-1')</code>.";
  }
  return " Bytes become text with a formula such as <code>column.str.decode('utf-8')</code>.";
}

// The first cell of `series` (its categories, for a category) that is bytes
// but no UTF-8 text, or None.
py::object first_foreign_bytes(py::object series) {
  if (source_kind(series.attr("dtype")) == SourceKind::category) {
    series = pandas().attr("Series")(series.attr("cat").attr("categories"));
  }
  return find_object_cell(series, is_foreign_bytes);
}

// Why converting `series` to `target` would change values, as the message
// shown to the user; none when it converts exactly (or pandas decides, as
// for words read as dates).
std::optional<std::string> conversion_refusal(py::object series, const std::string& target, py::handle column) {
  py::object target_name = record_of(py::str(target))["name"];
  py::object dtype = series.attr("dtype");
  SourceKind kind = values_kind(dtype);
  if (!steps::has_form_in(kind, target)) {
    return "The values of " + bold(column) + " have the type " + bold(dtype) + ", which does not convert to " +
           bold(target_name) + ". Nothing was changed.";
  }
  if (target == "string") {
    // pandas turns bytes into text as UTF-8 and fails on other bytes.
    py::object bytes = first_foreign_bytes(series);
    if (bytes.is_none()) return std::nullopt;
    return "Some values of " + bold(column) + " are bytes that pandas cannot turn into text, for example " +
           bold(bytes) + ". Nothing was changed." + bytes_hint(bytes);
  }
  auto rule = casting::number_target(target);
  bool to_numbers = is_integer_target(target) || is_float_target(target);
  bool numbers_matter = kind == SourceKind::boolean || kind == SourceKind::integer || kind == SourceKind::floating ||
                        (kind == SourceKind::text && to_numbers) ||
                        ((kind == SourceKind::datetime || kind == SourceKind::timedelta) && is_integer_target(target));
  if (!numbers_matter || (!rule && kind != SourceKind::text)) return std::nullopt;

  py::object checked = series;
  if (source_kind(dtype) == SourceKind::category) {
    // The categories in use stand for the column's values.
    auto np = numpy();
    py::object codes = series.attr("cat").attr("codes").attr("to_numpy")();
    py::object used = np.attr("unique")(codes[codes.attr("__ge__")(0)]);
    checked = pandas().attr("Series")(dtype.attr("categories")[used]);
  }
  py::object numbers_source = checked;
  if (kind == SourceKind::text) {
    if (has_blank_text(checked)) {
      // Empty and blank cells are missing numbers, as the conversion reads them.
      py::object text = checked.attr("astype")("object");
      checked = text.attr("mask")(text.attr("str").attr("strip")().attr("eq")(""));
    }
    try {
      numbers_source = pandas().attr("to_numeric")(checked, "dtype_backend"_a = "numpy_nullable");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
      std::string reason = text_of(error.value());
      static const std::regex invalid_object(R"(Invalid object type at position (\d+))");
      std::smatch position;
      if (std::regex_search(reason, position, invalid_object)) {
        // A cell that is neither a number nor text (NaT, a list, ...).
        py::object example = checked.attr("iloc")[py::int_(std::stoll(position[1].str()))];
        return "Some values of " + bold(column) + " are neither numbers nor text, for example " +
               bold(py::repr(example)) +
               ". Nothing was changed. Please replace or remove such values first (with "
               "<b>Replace value</b> or <b>Filter rows</b>).";
      }
      if (reason.find("Unable to parse") == std::string::npos) {
        return "Some values of " + bold(column) + " cannot be read as exact numbers. Nothing was changed.";
      }
      return "Some values of " + bold(column) + " are not numbers (" + text_of(escaped(error.value())) +
             "). Nothing was changed.";
    }
    if (!truthy(api_types().attr("is_numeric_dtype")(numbers_source.attr("dtype")))) {
      return "Some values of " + bold(column) + " cannot be read as exact numbers. Nothing was changed.";
    }
  }
  if (!rule) return std::nullopt;
  SourceKind number_kind = kind == SourceKind::text ? source_kind(numbers_source.attr("dtype")) : kind;
  auto misfit = first_misfit(numbers_of(numbers_source, number_kind), *rule);
  if (!misfit) return std::nullopt;
  py::object example = checked.attr("iloc")[py::int_(*misfit)];
  return misfit_message(*rule, column, target_name, example, kind);
}

// What a conversion does beyond the obvious, shown under the type choice.
std::string conversion_note(const std::string& target, py::object source_dtype, bool has_na) {
  std::string nullable = steps::nullable_integer_name(target);
  SourceKind kind = values_kind(source_dtype);
  bool numeric = kind == SourceKind::integer || kind == SourceKind::floating || kind == SourceKind::boolean;
  std::string note;
  auto add = [&note](const std::string& line) { note += (note.empty() ? "" : "<br>") + line; };
  if (!nullable.empty()) {
    if (has_na) {
      add("The column has missing values: the result has the nullable type <b>" + nullable +
          "</b>, which keeps them missing.");
    }
    add("Values with a fraction, or outside the range of the type, stop the conversion with an error "
        "instead of being cut off or wrapped around.");
    if (kind == SourceKind::text) add("Text that is not a number stops the conversion with an error.");
  } else if (target == "bool" && (numeric || has_na)) {
    if (has_na)
      add("The column has missing values: the result has the nullable type <b>boolean</b>, which keeps them missing.");
    add("Values other than 0 and 1 (or True and False) stop the conversion with an error.");
  } else if (target == "bool" && kind == SourceKind::text) {
    add("Only True and False values convert: pandas does not read words such as \"False\" as true/false, "
        "so text stops the conversion with an error.");
  } else if (is_float_target(target) && kind == SourceKind::text) {
    add("Text that is not a number stops the conversion with an error.");
  }
  bool wide_integers =
      truthy(api_types().attr("is_integer_dtype")(source_dtype)) && source_dtype.attr("itemsize").cast<int>() == 8;
  if (target == "float64" && wide_integers) {
    add("Float keeps integers exactly up to 2<sup>53</sup> (9,007,199,254,740,992); larger ones are rounded "
        "to the nearest float.");
  } else if (target == "float32") {
    add("Float (32-bit) keeps about 7 significant digits; use <b>Float</b> to keep all of them.");
  } else if (target == "float16") {
    add("Float (16-bit) keeps about 3 significant digits, and values beyond 65504 stop the conversion with "
        "an error; use <b>Float</b> to keep them.");
  }
  return note;
}

bool has_na(py::object series) { return truthy(series.attr("isna")().attr("any")()); }

// The distinct texts of a column (at most `limit`, 0 for all), missing ones
// and empty or blank ones (read as missing) left out. Only cells of text are
// looked into: bytes (in any encoding) and numbers are kept as they are.
py::object distinct_texts(py::object series, long long limit) {
  py::object values = series.attr("dropna")().attr("astype")("object").attr("drop_duplicates")();
  py::array cells = numpy().attr("ascontiguousarray")(values.attr("to_numpy")());
  auto* const* data = static_cast<PyObject* const*>(cells.data());
  py::array_t<bool> filled(cells.size());
  auto keep = filled.mutable_unchecked<1>();
  auto is_blank = [](PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t at = 0; at < length; ++at) {
      if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, at))) return false;
    }
    return true;  // what str.strip() leaves empty
  };
  for (py::ssize_t i = 0; i < cells.size(); ++i) keep(i) = !PyUnicode_Check(data[i]) || !is_blank(data[i]);
  values = values[filled];
  if (limit > 0) values = values.attr("head")(limit);
  return values;
}

// The cells of `values` (objects) with their numbers as the text they are
// written as, which is how a date format reads them in the step's code
// (astype('string')); other cells stay as they are, bytes too, which may not
// even be UTF-8 text.
py::object numbers_as_strings(py::object values) {
  py::array cells = numpy().attr("array")(values.attr("to_numpy")(), "dtype"_a = "object");
  auto* data = static_cast<PyObject**>(cells.mutable_data());
  auto is_number = pandas().attr("api").attr("types").attr("is_number");
  for (py::ssize_t i = 0; i < cells.size(); ++i) {
    if (PyUnicode_Check(data[i]) || PyBytes_Check(data[i]) || PyBool_Check(data[i])) continue;
    if (!truthy(is_number(py::handle(data[i])))) continue;
    py::str text(py::handle(data[i]));
    Py_SETREF(data[i], text.release().ptr());
  }
  return pandas().attr("Series")(cells, "index"_a = values.attr("index"), "dtype"_a = "object");
}

// Numbers as the text they are written as (19580329.0 as "19580329"): how
// numbers with a date format are read.
py::object numbers_as_text(py::object series) {
  if (source_kind(series.attr("dtype")) == SourceKind::floating) series = series.attr("astype")("Int64");
  return series.attr("astype")("string");
}

// How a column is read as dates when no format is typed: the format the code
// writes out (None: pandas reads the values itself) and the line that says
// so under the format field.
struct DateReading {
  py::object format = py::none();
  std::string note;
  // The other formats that read every value looked at, in the order they
  // are preferred: where `format` fails on a value past them, one of these
  // may read the whole column.
  py::list alternatives = py::list();
  bool cut = false;  // only the first of the column's distinct values were looked at
};

// Whether every one of `texts` reads as a date in `format`.
bool format_fits(py::object texts, py::object format) {
  return quietly([&] {
    try {
      py::object parsed = pandas().attr("to_datetime")(texts, "format"_a = format, "errors"_a = "coerce");
      return !truthy(parsed.attr("isna")().attr("any")());
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      return false;
    }
  });
}

// The orders of day and month (day first or not) in which pandas' guess may
// read `text`; where both may, day first comes first if `first`. pandas
// warns when the format it finds puts them against the order asked for;
// that happens when the first two numbers of one or two digits joined by
// ".", "/" or "-" fix the order (one of them beyond 12), and asking for that
// order alone finds the same format. Digits alone (20200131) are read year
// first, month before day.
std::vector<bool> day_first_orders(const std::string& text, bool first) {
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  bool digits_only = !text.empty();
  for (std::size_t i = 0; i < text.size(); ++i) digits_only = digits_only && digit(i);
  if (digits_only) return {false};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!digit(i) || (i > 0 && digit(i - 1))) continue;
    std::size_t end = i;
    while (digit(end)) ++end;
    std::size_t next = end + 1;
    std::size_t next_end = next;
    while (digit(next_end)) ++next_end;
    bool joined = end < text.size() && std::string_view("./-").find(text[end]) != std::string_view::npos;
    if (end - i > 2 || !joined || next_end == next || next_end - next > 2) {
      i = end;
      continue;
    }
    int a = std::stoi(text.substr(i, end - i)), b = std::stoi(text.substr(next, next_end - next));
    if (a > 12 && b <= 12) return {true};
    if (a <= 12 && b > 12) return {false};
    break;
  }
  return {first, !first};
}

// How many of `texts` read as a date in `format`.
long long dates_read(py::object texts, py::object format) {
  return quietly([&] {
    py::object parsed = pandas().attr("to_datetime")(texts, "format"_a = format, "errors"_a = "coerce");
    return parsed.attr("notna")().attr("sum")().cast<long long>();
  });
}

// pandas guesses no format for two-digit years (01/02/20, 99-12-31): the
// formats of the orders the first three numbers may be read in (day, month
// and year first), with the time after them as pandas guesses it; dotted
// dates (31.01.20) try day first first, the others month first.
std::vector<std::string> short_year_formats(const std::string& text) {
  auto date = casting::short_year_date(text);
  if (!date) return {};
  std::string time;
  if (!date->rest.empty()) {
    py::object format = quietly([&] {
      return import("pandas.tseries.api").attr("guess_datetime_format")(from_utf8("2000-01-01" + date->rest));
    });
    if (format.is_none() || utf8(format).rfind("%Y-%m-%d", 0) != 0) return {};
    time = utf8(format).substr(8);
  }
  for (auto& format : date->formats) format += time;
  return date->formats;
}

std::string read_as_line(py::handle format) {
  return "Without a format the text is read as <code>" + text_of(escaped(format)) + "</code>.";
}

// A date as the note shows it: without a time where it has none.
std::string date_text(py::handle time) {
  py::object stamp = py::reinterpret_borrow<py::object>(time);
  if (stamp.equal(stamp.attr("normalize")())) return utf8(stamp.attr("strftime")("%Y-%m-%d"));
  return text_of(stamp);
}

// The note of a format chosen among several that read every value: the first
// value the others read as another date, and how each reads it.
std::string other_orders_note(py::object texts, py::object chosen, const std::vector<py::object>& others) {
  auto read = [&](py::object format) {
    return quietly([&] { return pandas().attr("to_datetime")(texts, "format"_a = format, "errors"_a = "coerce"); });
  };
  py::object dates = read(chosen);
  std::string note, alternatives;
  for (const auto& other : others) {
    py::object other_dates = read(other);
    py::object differs = other_dates.attr("ne")(dates).attr("fillna")(false).attr("to_numpy")("dtype"_a = "bool");
    if (!truthy(differs.attr("any")())) continue;  // the same dates in either order
    auto at = py::int_(numpy().attr("argmax")(differs));
    py::object example = texts.attr("iloc")[at];
    if (note.empty()) note = ": " + bold(example) + " is " + date_text(dates.attr("iloc")[at]) + ".";
    alternatives += std::string(alternatives.empty() ? "" : ", ") + "<code>" + text_of(escaped(other)) + "</code> (" +
                    bold(example) + " as " + date_text(other_dates.attr("iloc")[at]) + ")";
  }
  if (alternatives.empty()) return "";
  return note + " The values also read as " + alternatives + ": type the format to read them so.";
}

// Text read as dates: the format inferred from the column's values and
// written out, so the code neither warns nor depends on pandas' guess from
// the first value: among the formats pandas guesses for the first distinct
// values, month first and day first, and those of two-digit years in every
// order, the first one that reads every sampled value; where others read
// them too, as other dates, the note says how. Where no one format reads
// them all, "mixed" reads each by itself; not so for two-digit years
// (01/02/20), where that would read one column in two date orders: the
// format that reads most of them is kept, and Execute names a value it does
// not read.
DateReading text_date_reading(py::object series) {
  py::object sample = distinct_texts(series, kFormTexts);
  if (py::len(sample) == 0) return {};
  const bool cut = static_cast<long long>(py::len(sample)) == kFormTexts;
  if (has_number_cells(sample)) sample = numbers_as_strings(sample);
  py::object guess = import("pandas.tseries.api").attr("guess_datetime_format");
  py::list candidates;
  bool short_years = false;
  long long looked_at = 0;
  auto add = [&candidates](py::object format) {
    if (!format.is_none() && !truthy(candidates.attr("__contains__")(format))) candidates.append(format);
  };
  for (auto value : sample) {
    if (!py::isinstance<py::str>(value) || ++looked_at > 20) break;
    std::string text = py::str(value);
    auto short_years_here = short_year_formats(text);
    if (short_years_here.empty()) {
      auto orders = day_first_orders(text, text.find('.') != std::string::npos);
      for (bool dayfirst : orders) {
        py::object format = guess(value, "dayfirst"_a = dayfirst);
        if (format.is_none()) continue;
        // Year, day, month is a rare order: asked for day first, pandas finds
        // it in 2020-01-02, which is meant year, month, day. Only a value
        // that reads no other way (2020-13-01) makes it a candidate.
        std::string f = utf8(format);
        auto year = f.find("%Y"), day = f.find("%d"), month = f.find("%m");
        if (orders.size() > 1 && year < day && day < month && month != std::string::npos) continue;
        add(format);
      }
    }
    for (const auto& format : short_years_here) add(from_utf8(format));
    short_years = short_years || !short_years_here.empty();
  }
  std::vector<py::object> fitting;
  for (auto format : candidates) {
    if (format_fits(sample, py::reinterpret_borrow<py::object>(format)))
      fitting.push_back(py::reinterpret_borrow<py::object>(format));
  }
  if (!fitting.empty()) {
    std::vector<py::object> others(fitting.begin() + 1, fitting.end());
    std::string line = read_as_line(fitting.front());
    if (std::string orders = other_orders_note(sample, fitting.front(), others); !orders.empty()) {
      line = line.substr(0, line.size() - 1) + orders;
    }
    DateReading reading{fitting.front(), line};
    for (const auto& other : others) reading.alternatives.append(other);
    reading.cut = cut;
    return reading;
  }
  if (!short_years) return {py::str("mixed"), read_as_line(py::str("mixed"))};
  py::object best = candidates[0];
  long long most = -1;
  for (auto format : candidates) {
    long long read = dates_read(sample, py::reinterpret_borrow<py::object>(format));
    if (read > most) {
      most = read;
      best = py::reinterpret_borrow<py::object>(format);
    }
  }
  DateReading reading{
      best, read_as_line(best) + " Not every value reads so: please type the format the dates are written in."};
  reading.cut = cut;
  return reading;
}

// Whole numbers read as dates: where every one is a date written as digits
// (19580329), read so; otherwise pandas counts nanoseconds since 1970, which
// the line says before Execute.
DateReading number_date_reading(py::object series) {
  py::object values = series.attr("dropna")();
  if (py::len(values) == 0) return {};
  py::object example = values.attr("iloc")[py::int_(0)];
  try {
    // The form is built for any cast, so the values are looked at once each
    // (dates repeat), and as text only while they may be dates: eight digits
    // first (no fractions, infinities and the like), then a thousand of them.
    py::object distinct = values.attr("drop_duplicates")();
    py::object wide = distinct.attr("astype")("float64");  // float16 cannot hold the bounds
    bool eight_digits = truthy(wide.attr("between")(10'000'101, 99'991'231).attr("all")()) &&
                        truthy(wide.attr("mod")(1).attr("eq")(0).attr("all")());
    py::object texts = py::none();
    auto all_dates = [&](py::object numbers) {
      texts = numbers_as_text(numbers);
      return dates_read(texts, py::str("%Y%m%d")) == static_cast<long long>(py::len(texts));
    };
    const bool few = py::len(distinct) <= 1000;
    if (eight_digits && all_dates(distinct.attr("head")(1000)) && (few || all_dates(distinct))) {
      py::object first = pandas().attr("to_datetime")(texts.attr("iloc")[py::int_(0)], "format"_a = "%Y%m%d");
      return {py::str("%Y%m%d"),
              "Without a format the numbers are read as dates written as digits, "
              "<code>%Y%m%d</code>: " +
                  bold(texts.attr("iloc")[py::int_(0)]) + " is " + text_of(first.attr("strftime")("%Y-%m-%d")) + "."};
    }
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;  // fractions, ...: no dates written as digits
  }
  std::string note = "Without a format the numbers count nanoseconds since 1970-01-01";
  try {
    py::object read =
        quietly([&] { return pandas().attr("to_datetime")(pandas().attr("Series")(list_of({example}))); });
    note += ": " + bold(example) + " becomes " + text_of(read.attr("iloc")[py::int_(0)]);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
  return {py::none(), note + ". Type a format (such as <code>%Y%m%d</code>) for dates written as digits."};
}

// `judged_rows`: the rows of `series` (its first ones) the reading looked
// at, when fewer than all; the note says so.
DateReading date_reading(py::object series, long long judged_rows = 0) {
  SourceKind kind = source_kind(series.attr("dtype"));
  DateReading reading;
  if (kind == SourceKind::integer || kind == SourceKind::floating) {
    reading = number_date_reading(series);
  } else if (values_kind(series.attr("dtype")) == SourceKind::text) {
    reading = text_date_reading(series);
  }
  if (judged_rows > 0 && !reading.note.empty()) {
    reading.note += utf8(py::str(" Judged from the first {:,} rows: Execute checks every row.").format(judged_rows));
  } else if (reading.cut && !reading.note.empty()) {
    reading.note +=
        utf8(py::str(" Judged from the first {:,} distinct values: Execute checks every row.").format(kFormTexts));
  }
  return reading;
}

// The first text of `series` that does not read as a date with `options`
// (to_datetime's keywords) or, for `durations`, as a span of time; None when
// all do.
py::object first_unreadable_text(py::object series, py::dict options, bool durations) {
  py::object texts;
  try {
    texts = distinct_texts(series, 0);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    texts = series.attr("dropna")();  // cells that cannot be told apart (unhashable ones)
  }
  if (py::len(texts) == 0) return py::none();
  if (!durations && options.contains("format") && has_number_cells(texts)) texts = numbers_as_strings(texts);
  py::dict kwargs = dict_copy(options);
  kwargs["errors"] = "coerce";
  py::object convert = pandas().attr(durations ? "to_timedelta" : "to_datetime");
  auto unreadable_at = [&](py::object values) -> py::object {
    py::object parsed = quietly([&] { return convert(values, **kwargs); });
    py::object unreadable = values[parsed.attr("isna")()];
    if (py::len(unreadable) == 0) return py::none();
    return unreadable.attr("iloc")[py::int_(0)];
  };
  try {
    return unreadable_at(texts);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
  }
  // Cells pandas does not even coerce (lists, bytes, intervals): the first
  // of them, read one by one.
  for (auto value : texts) {
    py::object one =
        pandas().attr("Series")(list_of({py::reinterpret_borrow<py::object>(value)}), "dtype"_a = "object");
    try {
      if (!unreadable_at(one).is_none()) return py::reinterpret_borrow<py::object>(value);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
      return py::reinterpret_borrow<py::object>(value);
    }
  }
  return py::none();
}

// The first of `formats` that reads every text of `series` as a date, or
// None.
py::object format_reading_every_text(py::object series, py::dict options, py::handle formats) {
  for (auto format : formats) {
    py::dict other = dict_copy(options);
    other["format"] = format;
    if (first_unreadable_text(series, other, false).is_none()) return py::reinterpret_borrow<py::object>(format);
  }
  return py::none();
}

// Text read as points in time or durations: a value that reads as neither
// is named, with pandas' own text after the message; None when all read.
// `offers_ignore`: the option section lets the user ignore errors.
// `alternatives`: where the format was judged from a part of the column,
// the other formats that read that part; one that reads every value is
// named, so that typing it fixes the step.
py::object time_text_refusal(py::object series, const std::string& target, py::handle column, py::dict options,
                             bool offers_ignore, py::list alternatives = py::list()) {
  bool durations = target == "timedelta64[ns]";
  if (!durations && target != "datetime64[ns]") return py::none();
  SourceKind kind = source_kind(series.attr("dtype"));
  if (!durations && options.contains("format") && (kind == SourceKind::integer || kind == SourceKind::floating)) {
    // Numbers with a format are read as the text they are written as.
    try {
      series = numbers_as_text(series);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      return py::none();  // fractions: refused as numbers before
    }
  } else if (values_kind(series.attr("dtype")) != SourceKind::text) {
    return py::none();
  }
  py::object example = first_unreadable_text(series, options, durations);
  if (example.is_none()) return py::none();
  std::string message;
  std::string ignore = offers_ignore ? ", or choose <b>Ignore errors</b> to keep the column as it is" : "";
  if (durations) {
    message = "Some values of " + bold(column) + " are not durations, for example " + bold(example) +
              ". Nothing was changed. Durations are written like <code>2 days</code>, <code>01:30:00</code> or "
              "<code>1h 30min</code>: please correct or remove such values first" +
              ignore + "." + bytes_hint(example);
  } else {
    std::string format = options.contains("format") ? text_of(options["format"]) : "";
    message = "Some values of " + bold(column) + " are not dates" +
              (format.empty() || format == "mixed"
                   ? std::string("")
                   : " in the format <code>" + text_of(escaped(py::str(format))) + "</code>") +
              ", for example " + bold(example) + ". Nothing was changed.";
    py::object fits = format_reading_every_text(series, options, alternatives);
    if (!fits.is_none()) {
      message += " The format was judged from a part of the column; <code>" + text_of(escaped(fits)) +
                 "</code> reads every value: please type it as the format.";
    } else {
      message +=
          " Please type the format the dates are written in (such as <code>%d.%m.%Y</code>), or correct or "
          "remove such values first" +
          ignore + "." + bytes_hint(example);
    }
  }
  py::dict kwargs = dict_copy(options);
  try {
    quietly(
        [&] { return pandas().attr(durations ? "to_timedelta" : "to_datetime")(py::make_tuple(example), **kwargs); });
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return user_message_with_details(message, error.value());
  }
  return from_utf8(message);
}

// ------------------------------------------------------------ option sections

// The typed format as `keyword`; without one, the guessed format (text read
// as dates) or nothing, and pandas reads dates and numbers by itself.
py::dict typed_format_kwargs(Self self, const char* keyword, bool use_guess) {
  py::object text = self.attr("string_format_text").attr("value");
  py::dict kwargs;
  if (!py::str("").equal(text)) {
    kwargs[keyword] = text;
  } else if (use_guess && !self.attr("format_guess").is_none()) {
    kwargs[keyword] = self.attr("format_guess");
  }
  return kwargs;
}

void build_option_sections(py::module_& m) {
  py::object VBox = ipywidgets().attr("VBox");
  m.attr("RAISE_ERRORS") = py::make_tuple("Raise errors", "raise");
  m.attr("IGNORE_ERRORS") = py::make_tuple("Ignore errors", "ignore");
  m.attr("ADVANCED_SECTION_SEPARATOR") = kSeparator;

  ClassBuilder(m, "StandardOptionsEmbeddable", {VBox},
               "The choice of how a conversion treats errors: raise them, or leave the column as it "
               "was when the conversion fails.")
      .def_init(
          [](Self self, py::object error_options, py::object focus_after_init, py::kwargs) {
            self.super().attr("__init__")();
            if (error_options.is_none()) {
              error_options = list_of({this_module.get("RAISE_ERRORS"), this_module.get("IGNORE_ERRORS")});
            }
            self.attr("error_dropdown") = uses::widgets.get("Singleselect")(
                "placeholder"_a = "Error behavior", "options"_a = error_options, "set_soft_value"_a = true,
                "focus_after_init"_a = focus_after_init, "width"_a = "sm");
            self.attr("_update_options_section")();
          },
          py::arg("error_options") = py::none(), py::arg("focus_after_init") = false)
      .def("_update_options_section",
           [](Self self) {
             self.attr("children") =
                 list_of({ipywidgets().attr("HTML")("value"_a = "and"), self.attr("error_dropdown")});
           })
      .def("get_kwargs", [](Self self) { return py::dict("errors"_a = self.attr("error_dropdown").attr("value")); })
      .finish();

  ClassBuilder(m, "NoOptionsEmbeddable", {VBox}, "The section of conversions without options.")
      .def_init([](Self self, py::kwargs) { self.super().attr("__init__")(); })
      .def("get_kwargs", [](Self) { return py::dict(); })
      .finish();

  ClassBuilder(m, "HTMLEmbeddable", {VBox}, "A section that shows one HTML text.")
      .def_init(
          [](Self self, py::object html, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("html") = html;
            self.attr("children") = list_of({ipywidgets().attr("HTML")("value"_a = html)});
          },
          py::arg("html") = "")
      .def("get_kwargs", [](Self self) { return py::dict("html"_a = self.attr("html")); })
      .finish();

  ClassBuilder(m, "DatetimeOptionsEmbeddable", {VBox}, "The optional format of text read as dates.")
      .def_init(
          [](Self self, py::object focus_after_init, py::object transformation, py::object format_guess,
             py::object reading_note, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("format_guess") = format_guess;
            self.attr("string_format_text") = uses::widgets.get("Text")(
                "value"_a = "", "placeholder"_a = "Format string (optional)", "width"_a = "lg",
                "focus_after_init"_a = focus_after_init, "execute"_a = transformation);
            std::string guess_line;
            if (!reading_note.is_none()) {
              guess_line = text_of(reading_note) + "<br>";
            } else if (!format_guess.is_none()) {
              guess_line = read_as_line(format_guess) + "<br>";
            }
            py::object help = ipywidgets().attr("HTML")(
                "value"_a = from_utf8(
                    guess_line +
                    "<u>Format string examples:</u> <a class='quivera-link' target='_blank' "
                    "href='https://docs.python.org/3/library/datetime.html#strftime-and-strptime-format-codes'>"
                    "(see full documentation)</a><br>"
                    "2020-12-30 23:59:59 - %Y-%m-%d %H:%M:%S<br>"
                    "Sunday 27 December 2020, UTC - %A %d %B %Y, %z<br>"
                    "Sun 27 Dec 20, 11 AM, -0400 - %a %d %b %y, %I %p, %z<br>"));
            self.attr("children") = list_of({self.attr("string_format_text"), help});
          },
          py::arg("focus_after_init") = false, py::arg("transformation") = py::none(),
          py::arg("format_guess") = py::none(), py::arg("reading_note") = py::none())
      .def("get_kwargs", [](Self self) { return typed_format_kwargs(self, "format", true); })
      .finish();

  ClassBuilder(m, "DatetimeToStringOptionsEmbeddable", {m.attr("DatetimeOptionsEmbeddable")},
               "The optional format of dates written as text.")
      .def("get_kwargs", [](Self self) { return typed_format_kwargs(self, "date_format", false); })
      .finish();
}

// ------------------------------------------------------------------ handlers

// The target type a handler converts to with the checked conversions, or
// None when its class brings its own code template (or has no conversion).
bool has_own_template(Self self) {
  py::object cls = self.type();
  return !py::str(cls.attr("default_code_template")).equal(cls.attr("_sound_template"));
}

py::object sound_target(Self self) {
  return has_own_template(self) ? py::object(py::none()) : py::object(self.attr("target_key"));
}

void build_handlers(py::module_& m) {
  ClassBuilder(m, "DefaultHandler", {},
               "Writes the pandas expression that converts one column.\n\n"
               "A subclass either names a target type of the table (the checked conversions), or sets "
               "`default_code_template`: a text with two %s slots, the column (the template may quote "
               "the slot: '%s') and the options text of its option section. An option section's "
               "\"errors\" choice is honoured by the dialog (\"ignore\" leaves the column as it was when "
               "the conversion fails) and never reaches the pandas call.")
      .attr("default_code_template", py::str(kNoTemplate))
      .attr("_sound_template", py::str(kNoTemplate))
      .attr("target_key", py::none())
      .attr("has_blank_text", py::bool_(false))
      .attr("has_number_cells", py::bool_(false))
      .def_init(
          [](Self self, py::object column, py::object source_dtype, py::object has_na) {
            self.attr("column") = column;
            self.attr("source_dtype") = source_dtype;
            self.attr("has_na") = has_na;
            self.attr("embeddable_kwargs") = py::dict();
            py::object target = self.attr("_sound_target")();
            if (target.is_none()) return;
            std::string note = conversion_note(text_of(target), source_dtype, truthy(has_na));
            if (!note.empty()) self.attr("embeddable_kwargs")["html"] = from_utf8(note);
          },
          py::arg("column"), py::arg("source_dtype"), py::arg("has_na"))
      .def(
          "kwargs_to_string", [](Self, py::dict kwargs) { return kwargs_to_string(kwargs); }, py::arg("kwargs"))
      .def("get_options_embeddable",
           [](Self self) -> py::object {
             if (py::dict(self.attr("embeddable_kwargs")).contains("html")) return this_module.get("HTMLEmbeddable");
             return this_module.get("NoOptionsEmbeddable");
           })
      .def(
          "_sound_target", [](Self self) { return sound_target(self); },
          "The target-type key of the checked conversion, or None for a class with its own template.")
      .def(
          "get_code",
          [](Self self, py::object option_section, py::args, py::kwargs) -> py::object {
            py::dict options = call_options(option_section.attr("get_kwargs")());
            py::object target = self.attr("_sound_target")();
            if (target.is_none()) {
              return template_code(self.type().attr("default_code_template"), self.attr("column"), options);
            }
            return cast_code(text_of(target), self.attr("column"), self.attr("source_dtype"),
                             truthy(self.attr("has_na")), options, truthy(self.attr("has_blank_text")),
                             truthy(self.attr("has_number_cells")));
          },
          py::arg("option_section"))
      .finish();

  py::object Default = m.attr("DefaultHandler");
  std::string df_old = text_of(uses::utils.get("DF_OLD"));
  // A handler of the table: its target, and the template that documents its
  // code for subclasses (the checked conversion writes the code itself).
  auto handler = [&m](const char* name, const char* target, py::object base, const std::string& pattern) {
    ClassBuilder builder(m, name, {base});
    builder.attr("target_key", py::str(target));
    if (!pattern.empty()) {
      builder.attr("default_code_template", from_utf8(pattern));
      builder.attr("_sound_template", from_utf8(pattern));
    }
    builder.finish();
  };
  auto astype = [&df_old](const char* type) { return df_old + "['%s'].astype(" + type + "%s)"; };

  ClassBuilder(m, "ToString", {Default})
      .attr("target_key", py::str("string"))
      .def("get_options_embeddable",
           [](Self self) -> py::object {
             if (truthy(api_types().attr("is_datetime64_any_dtype")(self.attr("source_dtype")))) {
               return this_module.get("DatetimeToStringOptionsEmbeddable");
             }
             return this_module.get("NoOptionsEmbeddable");
           })
      .def(
          "_get_datetime_code",
          [](Self self, py::object date_format) {
            return cast_code("string", self.attr("column"), self.attr("source_dtype"), false,
                             py::dict("date_format"_a = date_format));
          },
          py::arg("date_format"))
      .finish();
  handler("ToInt64", "int64", Default, "");
  handler("ToFloat64", "float64", Default, "pd.to_numeric(" + df_old + "['%s'], downcast='float', errors='coerce'%s)");
  handler("ToBool", "bool", Default, astype("bool"));
  handler("ToCategory", "category", Default, astype("'category'"));
  ClassBuilder(m, "ToDatetime", {Default})
      .attr("target_key", py::str("datetime64[ns]"))
      .attr("default_code_template", from_utf8("pd.to_datetime(" + df_old + "['%s'], %s)"))
      .attr("_sound_template", from_utf8("pd.to_datetime(" + df_old + "['%s'], %s)"))
      .def("get_options_embeddable", [](Self) { return this_module.get("DatetimeOptionsEmbeddable"); })
      .finish();
  handler("ToTimedelta", "timedelta64[ns]", Default, "pd.to_timedelta(" + df_old + "['%s']%s)");
  ClassBuilder(m, "AdvancedSection", {Default}, "The separator row: no conversion.")
      .def_init(
          [](Self self, py::object column, py::object source_dtype, py::object has_na) {
            self.super().attr("__init__")(column, source_dtype, has_na);
            self.attr("embeddable_kwargs") =
                py::dict("html"_a = "This is a separator. Please select another data type");
          },
          py::arg("column"), py::arg("source_dtype"), py::arg("has_na"))
      .def("get_options_embeddable", [](Self) { return this_module.get("HTMLEmbeddable"); })
      .finish();
  handler("ToObject", "object", Default, astype("'object'"));
  ClassBuilder(m, "ToNullableInt", {Default},
               "Integers of the class's `bit_size` (8, 16, 32 or 64); columns with missing values get "
               "the nullable type of that size.")
      .attr("bit_size", py::str("TO BE OVERRIDDEN"))
      .def("_sound_target",
           [](Self self) -> py::object {
             if (has_own_template(self)) return py::none();
             py::object bits = self.type().attr("bit_size");
             std::string target = "int" + text_of(bits);
             if (!py::isinstance<py::int_>(bits) || !is_integer_target(target)) {
               raise(PyExc_TypeError, "bit_size must be 8, 16, 32 or 64, not " + text_of(py::repr(bits)));
             }
             return py::str(target);
           })
      .finish();
  py::object Nullable = m.attr("ToNullableInt");
  auto sized = [&m, &Nullable](const char* name, const char* target, int bits) {
    ClassBuilder(m, name, {Nullable}).attr("target_key", py::str(target)).attr("bit_size", py::int_(bits)).finish();
  };
  sized("ToInt32", "int32", 32);
  sized("ToInt16", "int16", 16);
  sized("ToInt8", "int8", 8);
  handler("ToFloat32", "float32", Default, astype("'float32'"));
  handler("ToFloat16", "float16", Default, astype("'float16'"));
  handler("ToUnsignedInt64", "uint64", Default, astype("'uint64'"));
  handler("ToUnsignedInt32", "uint32", Default, astype("'uint32'"));
  handler("ToUnsignedInt16", "uint16", Default, astype("'uint16'"));
  handler("ToUnsignedInt8", "uint8", Default, astype("'uint8'"));

  const std::pair<const char*, std::pair<const char*, const char*>> rows[] = {
      {"string", {"String/Text", "ToString"}},
      {"int64", {"Integer", "ToInt64"}},
      {"float64", {"Float", "ToFloat64"}},
      {"bool", {"Boolean", "ToBool"}},
      {"category", {"Categorical/Factor", "ToCategory"}},
      {"datetime64[ns]", {"Datetime", "ToDatetime"}},
      {"timedelta64[ns]", {"Timedelta", "ToTimedelta"}},
      {kSeparator, {"---- advanced options ----", "AdvancedSection"}},
      {"object", {"Object", "ToObject"}},
      {"int32", {"Integer (32-bit)", "ToInt32"}},
      {"int16", {"Integer (16-bit)", "ToInt16"}},
      {"int8", {"Integer (8-bit)", "ToInt8"}},
      {"float32", {"Float (32-bit)", "ToFloat32"}},
      {"float16", {"Float (16-bit)", "ToFloat16"}},
      {"uint64", {"Unsigned integer (64-bit)", "ToUnsignedInt64"}},
      {"uint32", {"Unsigned integer (32-bit)", "ToUnsignedInt32"}},
      {"uint16", {"Unsigned integer (16-bit)", "ToUnsignedInt16"}},
      {"uint8", {"Unsigned integer (8-bit)", "ToUnsignedInt8"}},
  };
  py::dict table;
  py::list choices;
  for (const auto& [key, record] : rows) {
    table[key] = py::dict("name"_a = record.first, "handler"_a = m.attr(record.second));
    choices.append(py::make_tuple(record.first, key));
  }
  m.attr("DTYPE_TRANSFORMATION") = table;
  m.attr("DTYPE_CHOICES") = choices;
}

// -------------------------------------------------------------- type selector

void build_dtype_selector(py::module_& m) {
  ClassBuilder(m, "DtypeSelector", {ipywidgets().attr("VBox")},
               "The choice of the target type and the options of its conversion.")
      .def_init(
          [](Self self, py::object transformation, py::object df, py::object column, py::object target_dtype,
             py::object focus_after_init) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("column") = column;
            self.attr("target_dtype") = target_dtype;
            py::object series = df.attr("__getitem__")(column);
            // The form judges from the first rows; the code, at Execute, from
            // the whole column (`_judge_every_row`).
            bool sampled = py::len(series) > kFormRows;
            py::object rows = sampled ? series.attr("iloc")[py::slice(0, kFormRows, 1)] : series;
            self.attr("_series") = series;
            self.attr("_judged_from_first_rows") = py::bool_(sampled);
            self.attr("has_na") = py::bool_(has_na(rows));
            self.attr("has_blank_text") = py::bool_(has_blank_text(rows));
            self.attr("has_number_cells") = py::bool_(has_number_cells(rows));
            self.attr("old_column_dtype") = series.attr("dtype");
            DateReading reading = date_reading(rows, sampled ? kFormRows : 0);
            self.attr("datetime_format_guess") = reading.format;
            self.attr("datetime_format_alternatives") = reading.alternatives;
            self.attr("datetime_reading_note") =
                reading.note.empty() ? py::object(py::none()) : from_utf8(reading.note);
            py::str dtype_text = py::str(series.attr("dtype"));
            if (!py::dict(this_module.get("DTYPE_TRANSFORMATION")).contains(dtype_text)) {
              uses::utils.get("log_error")("missing feature", self.obj,
                                           py::str("unavailable column dtype: {}").format(dtype_text));
            }
            self.attr("dropdown") = uses::widgets.get("Singleselect")(
                "options"_a = this_module.get("DTYPE_CHOICES"), "set_soft_value"_a = true,
                "focus_after_init"_a = focus_after_init, "width"_a = "md", "on_change"_a = self.attr("_type_changed"));
            self.attr("dropdown").attr("value") = target_dtype;
            self.attr("_update_options_section")("focus_after_init"_a = false);
          },
          py::arg("transformation"), py::arg("df"), py::arg("column"), py::arg("target_dtype"),
          py::arg("focus_after_init") = true)
      .def(
          "_type_changed",
          [](Self self, py::object) { self.attr("_update_options_section")("focus_after_init"_a = true); },
          py::arg("widget"))
      .def(
          "_update_options_section",
          [](Self self, py::object focus_after_init) {
            py::object handler_class = record_of(self.attr("dropdown").attr("value"))["handler"];
            self.attr("dtype_change_handler") =
                handler_class("column"_a = self.attr("column"), "source_dtype"_a = self.attr("old_column_dtype"),
                              "has_na"_a = self.attr("has_na"));
            py::object handler = self.attr("dtype_change_handler");
            handler.attr("has_blank_text") = self.attr("has_blank_text");
            handler.attr("has_number_cells") = self.attr("has_number_cells");
            py::dict kwargs = dict_copy(handler.attr("embeddable_kwargs"));
            py::object section_class = handler.attr("get_options_embeddable")();
            if (truthy(builtins().attr("issubclass")(section_class, this_module.get("DatetimeOptionsEmbeddable")))) {
              kwargs["format_guess"] = self.attr("datetime_format_guess");
              kwargs["reading_note"] = self.attr("datetime_reading_note");
            }
            self.attr("option_section") = section_class("transformation"_a = self.attr("transformation"),
                                                        "focus_after_init"_a = focus_after_init, **kwargs);
            py::object target = self.attr("target_dtype");
            if (truthy(target)) {
              py::object caption =
                  ipywidgets().attr("HTML")("value"_a = py::str("<b>{}</b>").format(record_of(target)["name"]));
              self.attr("children") = list_of({caption, self.attr("option_section")});
            } else {
              self.attr("children") = list_of({self.attr("dropdown"), self.attr("option_section")});
            }
          },
          py::arg("focus_after_init") = py::none())
      .def("get_description",
           [](Self self) {
             return py::str("<b>Change data type</b> of {} to {}")
                 .format(escaped(self.attr("column")), record_of(self.attr("dropdown").attr("value"))["name"]);
           })
      .def("_judge_every_row",
           [](Self self) {
             if (!truthy(self.attr("_judged_from_first_rows"))) return;
             py::object series = self.attr("_series");
             self.attr("has_na") = py::bool_(has_na(series));
             self.attr("has_blank_text") = py::bool_(has_blank_text(series));
             self.attr("has_number_cells") = py::bool_(has_number_cells(series));
             self.attr("_judged_from_first_rows") = py::bool_(false);
             self.attr("dtype_change_handler").attr("has_na") = self.attr("has_na");
             self.attr("dtype_change_handler").attr("has_blank_text") = self.attr("has_blank_text");
             self.attr("dtype_change_handler").attr("has_number_cells") = self.attr("has_number_cells");
           })
      .def("get_code",
           [](Self self) {
             // The code holds for every row, not only those the form looked at.
             self.attr("_judge_every_row")();
             return self.attr("dtype_change_handler").attr("get_code")(self.attr("option_section"));
           })
      .def("get_metainfos",
           [](Self self) {
             py::str old_dtype = py::str(self.attr("old_column_dtype"));
             py::object target = self.attr("dropdown").attr("value");
             py::dict infos;
             infos[py::str("dtype_change_from_{}").format(old_dtype)] = true;
             infos[py::str("dtype_change_to_{}").format(target)] = true;
             infos["dtype_change_pair"] = py::str("{} to {}").format(old_dtype, target);
             return infos;
           })
      .finish();
}

// -------------------------------------------------------------------- dialog

py::object notification(const std::string& html) {
  return uses::utils.get("notification")(from_utf8(html), "type"_a = "error");
}

void build_type_cast_step(py::module_& m) {
  ClassBuilder(m, "TypeCastStep", {uses::view_units.get("Transformation")}, "Converts one column to another data type.")
      .attr("target_dtype", py::none())
      .attr("modal_title", py::str("Change data type"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        py::object column = pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        self.attr("column") = column;
        bool focus = truthy(column);
        self.attr("old_dtype_output") = ipywidgets().attr("HTML")();
        self.attr("dtype_selector_wrapper") = ipywidgets().attr("VBox")();
        self.attr("_setup_column_header")();
        self.attr("_update_old_dtype_output")();
        self.attr("_update_dtype_selector")("focus_after_init"_a = focus);
      })
      .def(
          "_update_dtype_selector",
          [](Self self, py::object focus_after_init) {
            self.attr("dtype_selector") = this_module.get("DtypeSelector")(
                self.obj, self.attr("get_df")(), self.attr("column"),
                "target_dtype"_a = self.type().attr("target_dtype"), "focus_after_init"_a = focus_after_init);
            self.attr("dtype_selector_wrapper").attr("children") = list_of({self.attr("dtype_selector")});
          },
          py::arg("focus_after_init") = true)
      .def("_update_old_dtype_output",
           [](Self self) {
             py::object dtype = self.attr("get_df")().attr("__getitem__")(self.attr("column")).attr("dtype");
             self.attr("old_dtype_output").attr("value") = py::str("Old data type: <b>{}</b>").format(escaped(dtype));
           })
      .def("_setup_column_header",
           [](Self self) {
             auto w = ipywidgets();
             py::object column = self.attr("column");
             if (column.is_none()) {
               py::list columns(self.attr("get_df")().attr("columns").attr("tolist")());
               if (py::len(columns) == 0)
                 raise_user_error("The dataframe has no columns whose data type could change.");
               self.attr("set_column")(columns[0]);
               self.attr("column_selector") = uses::widgets.get("Singleselect")(
                   "options"_a = columns, "focus_after_init"_a = true, "set_soft_value"_a = true,
                   "placeholder"_a = "Choose column", "width"_a = "lg", "on_change"_a = self.attr("update_column"));
               self.attr("column_header") =
                   w.attr("VBox")(list_of({w.attr("HTML")("value"_a = "Change data type of column"),
                                           self.attr("column_selector"), w.attr("HTML")("value"_a = "to")}));
             } else {
               self.attr("new_column_name_input").attr("value") = column;
               self.attr("column_header") = w.attr("VBox")(
                   list_of({self.attr("old_dtype_output"),
                            w.attr("HTML")("value"_a = py::str("Change '{}' to").format(escaped(column)))}));
             }
           })
      .def(
          "update_column",
          [](Self self, py::object column_selector) {
            self.attr("set_column")(column_selector.attr("value"));
            self.attr("_update_old_dtype_output")();
            self.attr("_update_dtype_selector")();
          },
          py::arg("column_selector"))
      .def(
          "_maybe_update_code_preview", [](Self, py::args, py::kwargs) {},
          "The form shows no code preview, and its code reads every row of the column: nothing to refresh.")
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")(self.type().attr("modal_title"));
             self.attr("set_content")(self.attr("column_header"), self.attr("dtype_selector_wrapper"),
                                      self.attr("relabel_step_group"));
           })
      .def(
          "_error_behavior",
          [](Self self) {
            py::dict kwargs = dict_copy(self.attr("dtype_selector").attr("option_section").attr("get_kwargs")());
            return kwargs.attr("get")("errors", "raise");
          },
          "'raise' or 'ignore', as the option section says.")
      .def(
          "_conversion_refusal",
          [](Self self) -> py::object {
            py::object target = self.attr("dtype_selector").attr("dtype_change_handler").attr("_sound_target")();
            if (target.is_none()) return py::none();
            py::object series = self.attr("get_df")().attr("__getitem__")(self.attr("column"));
            auto refusal = conversion_refusal(series, text_of(target), self.attr("column"));
            if (refusal) return from_utf8(*refusal);
            py::dict kwargs = self.attr("dtype_selector").attr("option_section").attr("get_kwargs")();
            py::object section = self.attr("dtype_selector").attr("option_section");
            py::list alternatives;
            if (py::hasattr(section, "string_format_text") &&
                py::str("").equal(section.attr("string_format_text").attr("value"))) {
              alternatives = self.attr("dtype_selector").attr("datetime_format_alternatives");
            }
            return time_text_refusal(series, text_of(target), self.attr("column"), call_options(kwargs),
                                     kwargs.contains("errors"), alternatives);
          },
          "Why the conversion would change values (HTML), or None when it converts them exactly.")
      .def(
          "_reason_to_keep_the_column",
          [](Self self) -> py::object {
            if (!py::str("ignore").equal(self.attr("_error_behavior")())) return py::none();
            py::object refusal = self.attr("_conversion_refusal")();
            if (!refusal.is_none()) return refusal;
            // Errors of pandas' own (text that is no date, ...) count too,
            // and so do numbers that overflow in a cast.
            try {
              under_numpy_errors(
                  "raise", [&] { return self.attr("eval_code")(self.attr("dtype_selector").attr("get_code")()); });
            } catch (py::error_already_set& error) {
              if (!error.matches(PyExc_Exception)) throw;
              return escaped(error.value());
            }
            return py::none();
          },
          "With 'Ignore errors' chosen: why the column stays as it was, or None when it converts.")
      .def("is_valid_transformation",
           [](Self self) {
             if (py::str(kSeparator).equal(self.attr("dtype_selector").attr("dropdown").attr("value"))) return false;
             if (py::str("ignore").equal(self.attr("_error_behavior")())) return true;
             py::object refusal = self.attr("_conversion_refusal")();
             if (!refusal.is_none()) raise_user_error(refusal);
             return true;
           })
      .def("get_result_df",
           [](Self self) {
             // Categories are hashed: a cell pandas cannot hash is named.
             if (!py::str("category").equal(self.attr("dtype_selector").attr("dropdown").attr("value")))
               return self.super().attr("get_result_df")();
             return result_refusing_container_cells(self, list_of({self.attr("column")}), "turn into categories");
           })
      .def("get_description",
           [](Self self) -> py::object {
             py::object description = self.attr("dtype_selector").attr("get_description")();
             if (self.attr("_reason_to_keep_the_column")().is_none()) return description;
             return py::str("{} (errors ignored: the column stays as it was)").format(description);
           })
      .def("get_code",
           [](Self self) {
             auto utils = uses::utils.module();
             steps::CastStep step;
             step.frame = text_of(utils.attr("DF_OLD"));
             if (truthy(self.attr("df_was_renamed")())) step.result_frame = text_of(utils.attr("DF_NEW"));
             step.source_column = column_code(self.attr("column"));
             step.target_column = code_literal(self.attr("new_column_name_input").attr("value"));
             step.target_name = text_of(record_of(self.attr("dtype_selector").attr("dropdown").attr("value"))["name"]);
             if (self.attr("_reason_to_keep_the_column")().is_none()) {
               step.expression = text_of(self.attr("dtype_selector").attr("get_code")());
             }
             return from_utf8(steps::cast_step_code(step));
           })
      .def("get_metainfos", [](Self self) { return self.attr("dtype_selector").attr("get_metainfos")(); })
      .def(
          "get_exception_message",
          [](Self self, py::object exception) -> py::object {
            // pandas' own refusals, for conversions the dialog leaves to it.
            std::string message = text_of(exception);
            py::object target = self.attr("dtype_selector").attr("dropdown").attr("value");
            std::string column = bold(self.attr("column"));
            if (message.find("Need to pass bool-like values") != std::string::npos) {
              return notification("The values of " + column +
                                  " cannot be read as true/false: only True, False, 0, 1 "
                                  "and missing values convert to <b>Boolean</b>. Nothing was changed.");
            }
            if (message.find("cannot safely cast non-equivalent") == std::string::npos) return py::none();
            return notification("Some values of " + column + " do not fit into " + bold(record_of(target)["name"]) +
                                ": values with a fraction, values outside the range of the type, or negative "
                                "values for an unsigned type cannot convert. Nothing was changed. Convert to "
                                "<b>Float</b> to keep such values.");
          },
          py::arg("exception"))
      .def("test_set_column_name", written::sets_value_of("column_selector"), py::arg("column_name"))
      .def(
          "test_set_target_dtype",
          [](Self self, py::object target) { self.attr("dtype_selector").attr("dropdown").attr("value") = target; },
          py::arg("target_dtype"))
      .def(
          "test_set_string_format",
          [](Self self, py::object format) {
            self.attr("dtype_selector").attr("option_section").attr("string_format_text").attr("value") = format;
          },
          py::arg("string_format"))
      .finish();

  const std::pair<const char*, std::pair<const char*, const char*>> presets[] = {
      {"ToIntegerTransformer", {"int64", "To Integer"}},
      {"ToInteger32Transformer", {"int32", "To Integer (32-bit)"}},
      {"ToInteger16Transformer", {"int16", "To Integer (16-bit)"}},
      {"ToInteger8Transformer", {"int8", "To Integer (8-bit)"}},
      {"ToUnsignedIntegerTransformer", {"uint64", "To Unsigned Integer"}},
      {"ToUnsignedInteger32Transformer", {"uint32", "To Unsigned Integer (32-bit)"}},
      {"ToUnsignedInteger16Transformer", {"uint16", "To Unsigned Integer (16-bit)"}},
      {"ToUnsignedInteger8Transformer", {"uint8", "To Unsigned Integer (8-bit)"}},
      {"ToFloatTransformer", {"float64", "To Float"}},
      {"ToFloat32Transformer", {"float32", "To Float (32-bit)"}},
      {"ToFloat16Transformer", {"float16", "To Float (16-bit)"}},
      {"ToBoolTransformer", {"bool", "To Boolean"}},
      {"ToCategoryTransformer", {"category", "To Category"}},
      {"ToTextOpsStep", {"string", "To String"}},
      {"ToObjectTransformer", {"object", "To Object"}},
      {"ToDatetimeTransformer", {"datetime64[ns]", "To Datetime"}},
      {"ToTimedeltaTransformer", {"timedelta64[ns]", "To Timedelta"}},
  };
  for (const auto& [name, preset] : presets) {
    ClassBuilder(m, name, {m.attr("TypeCastStep")})
        .attr("target_dtype", py::str(preset.first))
        .attr("modal_title", py::str(preset.second))
        .finish();
  }
}

}  // namespace

PYBIND11_MODULE(type_cast_step, m) {
  declare_uses(m, {uses::utils, uses::view_units, uses::widgets});
  m.doc() = "The data-type dialog, its target types, conversion handlers, option sections and presets.";
  build_option_sections(m);
  build_handlers(m);
  build_dtype_selector(m);
  build_type_cast_step(m);
  m.def(
      "has_na", [](py::object series) { return has_na(series); }, py::arg("series"),
      "Whether the series holds at least one missing value.");
  m.def(
      "_cast_code",
      [](const std::string& target, py::object column, py::object source_dtype, bool has_na, py::object options) {
        return cast_code(target, column, source_dtype, has_na, options.is_none() ? py::dict() : py::dict(options));
      },
      py::arg("target"), py::arg("column"), py::arg("source_dtype"), py::arg("has_na"), py::arg("options") = py::none(),
      "The expression that converts `column` (of `source_dtype`) to the target type key.");
  m.def(
      "_conversion_refusal",
      [](py::object series, const std::string& target) -> py::object {
        auto refusal = conversion_refusal(series, target, series.attr("name"));
        return refusal ? py::object(from_utf8(*refusal)) : py::object(py::none());
      },
      py::arg("series"), py::arg("target"),
      "Why converting `series` to the target type key would change values, or None.");
  m.def(
      "_source_kind", [](py::object dtype) { return kind_name(source_kind(dtype)); }, py::arg("dtype"),
      "What a column of `dtype` holds, as far as conversions care.");
}
