// How one value goes into a column without changing the cells nobody asked
// to change: the replace, set-values and fill dialogs ask before they write
// code. A value that fits stays as typed; a value that fits once the column
// is prepared (a new category, a nullable Float column for a fraction among
// small integers) says how; 0 and 1 become False and True in true/false
// columns, text typed for dates a date; a value of another kind than the
// column's (text for numbers, a number for text) is refused naming the value
// type to switch to, and anything else with a message for the user.
#pragma once

#include "quivera/cell_refusals.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/column_into_column.hpp"
#include "quivera/exact_numbers_glue.hpp"
#include "quivera/glue.hpp"
#include "quivera/quietly.hpp"
#include "quivera/text_kinds.hpp"
#include "quivera/typed_text.hpp"
#include "quivera/value_code.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quivera::value_fit {

// Integers up to this magnitude are exact in a float column.
inline constexpr double kExactFloatLimit = 9007199254740992.0;  // 2**53

struct Fit {
  std::string value_code;  // the value as code: as typed, or converted (0 -> False)
  std::string prepare;     // code appended to the column before the value goes in, or ""
  // The value as it was read, escaped for the step's description, where that
  // says more than the typed text (a date typed day first); else "".
  std::string value_html;
  std::string new_type;  // the column's type once prepared, where `prepare` changes it; else ""
};

using typed_text::api_types;
using typed_text::bold;

// The first integer of `series` a float column cannot hold exactly, or None:
// one beyond 2**bits (53 for float64, 24 for float32).
inline py::object first_inexact_integer(py::handle series, int bits = 53) {
  py::object values = series.attr("dropna")();
  if (py::len(values) == 0) return py::none();
  bool is_unsigned = truthy(api_types().attr("is_unsigned_integer_dtype")(series.attr("dtype")));
  py::object numbers = values.attr("to_numpy")("dtype"_a = is_unsigned ? "uint64" : "int64");
  py::object np = numpy();
  py::object too_big = is_unsigned
                           ? numbers.attr("__gt__")(py::int_(1LL << bits))
                           : np.attr("abs")(numbers.attr("astype")("object")).attr("__gt__")(py::int_(1LL << bits));
  if (!truthy(too_big.attr("any")())) return py::none();
  return values.attr("iloc")[np.attr("argmax")(too_big)];
}

inline bool is_plain_number(py::handle value) {
  return !py::isinstance<py::bool_>(value) && (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
                                               py::isinstance(value, numpy().attr("number")));
}

inline double as_double(py::handle value) { return builtins().attr("float")(value).cast<double>(); }

inline bool is_whole_number(py::handle value) {
  return !py::isinstance<py::bool_>(value) &&
         (py::isinstance<py::int_>(value) || py::isinstance(value, numpy().attr("integer")));
}

inline bool is_sparse(py::handle dtype) { return py::isinstance(dtype, pandas().attr("SparseDtype")); }

inline bool is_complex(py::handle value) {
  return py::isinstance(value, builtins().attr("complex")) || py::isinstance(value, numpy().attr("complexfloating"));
}

// The numpy type in which a float column keeps its values (float64 for
// Float64 and Sparse[float64]), or None for other columns.
inline py::object float_storage(py::handle dtype) {
  if (!truthy(api_types().attr("is_float_dtype")(dtype))) return py::none();
  py::object values_type = py::getattr(dtype, "subtype", py::getattr(dtype, "numpy_dtype", dtype));
  return numpy().attr("dtype")(values_type);
}

// The numpy float type of a float column's values or of the parts of a
// complex column's (float64 for complex128), or None for other columns.
inline py::object float_parts_storage(py::handle dtype) {
  if (!truthy(api_types().attr("is_complex_dtype")(dtype))) return float_storage(dtype);
  return numpy().attr("finfo")(dtype).attr("dtype");
}

// Floats hold whole numbers exactly only up to a limit (2**53 for float64,
// and for the parts of complex128): a larger one would silently become its
// neighbour, and one beyond their range (10**400) cannot go in at all.
inline void refuse_inexact_in_floats(py::handle dtype, py::handle column, py::handle value) {
  py::object storage = float_parts_storage(dtype);
  if (storage.is_none() || !is_whole_number(value)) return;
  bool complex = truthy(api_types().attr("is_complex_dtype")(dtype));
  py::int_ whole(py::reinterpret_borrow<py::object>(value));
  typed_text::refuse_beyond_float_range(typed_text::shown_whole(whole), whole, dtype,
                                        {py::reinterpret_borrow<py::object>(column)});
  py::object stored = quietly([&] { return storage.attr("type")(whole).attr("item")(); });
  bool finite = std::isfinite(stored.cast<double>());
  if (finite && builtins().attr("int")(stored).equal(whole)) return;
  raise_user_error("The column " + bold(column) + " holds " + bold(dtype) + " values, which cannot hold the whole " +
                   "number " + bold(whole) + " exactly: it would be stored as " +
                   bold(finite ? builtins().attr("int")(stored) : stored) +
                   ". Nothing was changed. Please choose a value the column holds exactly" +
                   (complex ? "." : ", or convert the column to <b>Integer</b> first if it holds whole numbers only."));
}

// Another column's whole numbers written into a column of floats or complex
// numbers: each must be one the column holds exactly (pandas reads every row
// of the other column, and widens float32 for one that is not).
inline void refuse_inexact_column_in_floats(py::handle dtype, py::handle column, py::handle source,
                                            py::handle source_name) {
  bool complex = truthy(api_types().attr("is_complex_dtype")(dtype));
  py::object storage = float_parts_storage(dtype);
  if (storage.is_none() || !truthy(api_types().attr("is_integer_dtype")(source.attr("dtype")))) return;
  int bits = numpy().attr("finfo")(storage).attr("nmant").cast<int>() + 1;
  if (exact_numbers::holds_every_number(source, storage) == true) return;
  py::object inexact = first_inexact_integer(source, bits);
  if (inexact.is_none()) return;
  raise_user_error("The column " + bold(source_name) + " holds whole numbers beyond 2<sup>" + std::to_string(bits) +
                   "</sup>, for example " + bold(inexact) + ", which the column " + bold(column) + " (" + bold(dtype) +
                   ") cannot hold exactly. Nothing was changed. Please " +
                   (complex
                        ? std::string("choose another column.")
                        : "convert the column " + bold(column) +
                              " to <b>Integer</b> first if it holds whole numbers only, or choose another column."));
}

// A whole number (2, 2.0, 1e20) for a column of integers must lie in their
// range: pandas would widen a numpy column for it (int8 to int16, uint64 to
// float64 for -1, to objects beyond 64 bits) or fail.
inline void refuse_outside_integer_range(py::handle dtype, py::handle column, py::handle value) {
  if (!truthy(api_types().attr("is_integer_dtype")(dtype)) || !is_plain_number(value) || is_complex(value)) return;
  if (!is_whole_number(value)) {
    double number = as_double(value);
    if (!std::isfinite(number) || std::trunc(number) != number) return;
  }
  py::object whole = builtins().attr("int")(value);
  typed_text::refuse_outside_whole_range(value, whole, dtype, {py::reinterpret_borrow<py::object>(column)});
}

inline bool is_missing_scalar(py::handle value) {
  try {
    return truthy(pandas().attr("isna")(value)) && !py::isinstance(value, pandas().attr("Series"));
  } catch (py::error_already_set&) {
    return false;
  }
}

[[noreturn]] inline void refuse_as_unfit(py::handle dtype, py::handle column, py::handle value, py::handle exception) {
  raise_user_error("The value " + bold(value) + " does not fit the column " + bold(column) + ", which holds " +
                       bold(dtype) +
                       " values. Nothing was changed. Please choose a value of that kind, or convert the column first.",
                   exception);
}

inline bool is_unfit_error(py::error_already_set& error) {
  return error.matches(PyExc_TypeError) || error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError);
}

// A user error, with pandas' text, unless a column of `dtype` holds `value`.
// Casting a complex number to real numbers drops its imaginary part (numpy
// warns), and pandas turns a numpy column of real numbers into complex ones
// for it: no column of real numbers takes one.
inline void refuse_complex_in_reals(py::handle dtype, py::handle column, py::handle value) {
  std::string kind = py::str(py::getattr(dtype, "kind", py::str("")));
  if (!is_complex(value) || (kind != "i" && kind != "u" && kind != "f")) return;
  refuse_as_unfit(dtype, column, value, builtins().attr("TypeError")("a complex number would lose its imaginary part"));
}

// `value` as an array of `dtype` of one item. Periods are built from an
// integer's text, as pandas reads integers today (it warns that it will read
// them as ordinals).
inline py::object one_item_array(py::handle dtype, py::handle value) {
  py::object given = py::isinstance(dtype, pandas().attr("PeriodDtype")) && is_whole_number(value)
                         ? py::object(py::str(value))
                         : py::reinterpret_borrow<py::object>(value);
  return quietly([&] { return pandas().attr("array")(py::make_tuple(given), "dtype"_a = dtype); });
}

inline void refuse_unless_it_fits(py::handle dtype, py::handle column, py::handle value) {
  refuse_complex_in_reals(dtype, column, value);
  try {
    one_item_array(dtype, value);
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
    refuse_as_unfit(dtype, column, value, error.value());
  }
}

// Building an array from a value converts more than writing it into a cell:
// True becomes 1 in a new Int64 array and 1 becomes '1' in a new Arrow text
// array, but no such cell takes it, and pandas writes into its own storage
// without turning the column into objects. A copy of the column's first cell
// is written to, as pandas will.
inline void refuse_unless_a_cell_takes(py::handle series, py::handle column, py::handle value) {
  py::object dtype = series.attr("dtype");
  // A sparse array takes nothing by item; pandas' mask rebuilds it instead.
  if (py::len(series) == 0 || is_sparse(dtype)) return;
  std::string kind = py::str(dtype.attr("kind"));
  // pandas' own storage (Arrow text among it) takes only what it holds.
  bool own_storage = truthy(api_types().attr("is_extension_array_dtype")(dtype));
  if (!own_storage && kind != "i" && kind != "u" && kind != "f" && kind != "b") return;
  try {
    quietly([&] {
      py::object cell = series.attr("array")[py::slice(0, 1, 1)].attr("copy")();
      cell.attr("__setitem__")(0, value);
      return cell;
    });
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
    refuse_as_unfit(series.attr("dtype"), column, value, error.value());
  }
}

inline bool is_period_or_interval(py::handle dtype) {
  return py::isinstance(dtype, pandas().attr("PeriodDtype")) || py::isinstance(dtype, pandas().attr("IntervalDtype"));
}

// `value` as an item of `dtype` (text read as one), or none when it is no
// such item.
inline std::optional<py::object> as_own_kind(py::handle dtype, py::handle value) {
  try {
    py::object item = one_item_array(dtype, value)[py::int_(0)];
    if (is_missing_scalar(item)) return std::nullopt;  // '' reads as NaT
    return item;
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
    return std::nullopt;
  }
}

// Text typed for a category column whose categories are numbers, dates,
// durations or true/false values, as a value of the categories' own type
// ('5' among 4, 6, 8 is the integer 5): a text among them would be a
// category of another kind, which no comparison with them finds. A value
// given as code is read by its text form the same way. What reads as no
// such value is refused; categories of text or of mixed values take any
// value as it is.
inline py::object as_category_value(py::handle dtype, py::handle column, py::handle value) {
  if (!py::isinstance(dtype, pandas().attr("CategoricalDtype")) || is_missing_scalar(value))
    return py::reinterpret_borrow<py::object>(value);
  py::object categories = dtype.attr("categories");
  py::object values_dtype = categories.attr("dtype");
  typed_text::Place place{py::reinterpret_borrow<py::object>(column), true};
  if (is_period_or_interval(values_dtype)) {
    py::object given = py::reinterpret_borrow<py::object>(value);
    // pandas reads a period from its text, but not an interval.
    if (PyUnicode_Check(value.ptr()) && py::isinstance(values_dtype, pandas().attr("IntervalDtype"))) {
      if (auto interval = typed_text::read_interval(value, values_dtype, place)) given = *interval;
    }
    auto own = as_own_kind(values_dtype, given);
    return own ? *own : py::reinterpret_borrow<py::object>(value);
  }
  auto kind = column_fit::reading_words(column_fit::type_of_dtype(values_dtype));
  if (kind.empty()) return py::reinterpret_borrow<py::object>(value);
  // (a whole number beyond every column's numbers as shown_whole writes it:
  // Python writes no int of more than 4300 digits)
  bool beyond_all = is_whole_number(value) && builtins().attr("abs")(value) > builtins().attr("pow")(10, 400);
  py::object text = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                    : beyond_all                 ? py::object(typed_text::shown_whole(value))
                                                 : py::object(py::str(value));
  if (auto typed = typed_text::read(text, values_dtype, place)) return *typed;
  py::list examples;
  for (auto category : categories[py::slice(0, 3, 1)]) examples.append(py::str("<b>{}</b>").format(escaped(category)));
  raise_user_error("The value " + bold(value) + " is not " + kind.singular + ", but the categories of the column " +
                   bold(column) + " are " + kind.plural + " (" + utf8(py::str(", ").attr("join")(examples)) +
                   "). Nothing was changed. Please type " + kind.singular +
                   ", or convert the column to <b>String/Text</b> first.");
}

// Whether a column of `dtype` refuses some values rather than widening for
// them: categories, and pandas' own storage.
inline bool takes_only_some_values(py::handle dtype) {
  return truthy(api_types().attr("is_extension_array_dtype")(dtype));
}

// Another column's missing values (`rows`), of a type the column `column`
// of `dtype` cannot take.
[[noreturn]] inline void refuse_missing_of_other_type(py::handle dtype, py::handle column, py::handle rows,
                                                      py::handle source_name) {
  raise_user_error("The column " + bold(source_name) + " holds only missing values in these rows, but of the type " +
                   bold(rows.attr("dtype")) + ", which the column " + bold(column) + " (" + bold(dtype) +
                   ") cannot take. Nothing was changed. Please choose the value type <b>missing value</b> to "
                   "empty these cells, or convert the column " +
                   bold(source_name) + " first.");
}

// Another column's values that go into the column `column` of `dtype`
// (`rows`, the source column in the rows that take it): a category column
// takes only its categories, and pandas' own storage (nullable numbers,
// true/false) only values it holds exactly, and only missing values of a
// kind it knows (no NaT among whole numbers). Refused with the first value
// that does not go in; numpy columns take anything (pandas widens them).
inline void refuse_unfit_values(py::handle dtype, py::handle column, py::handle rows, py::handle source_name) {
  py::object values = rows.attr("dropna")();
  py::object example;
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    // As objects: Arrow text cannot be compared with period or interval categories.
    py::object inside = values.attr("astype")("object").attr("isin")(dtype.attr("categories"));
    py::object outside = values.attr("__getitem__")(inside.attr("__invert__")());
    if (py::len(outside) == 0) return;
    example = outside.attr("iloc")[py::int_(0)];
    raise_user_error("The column " + bold(source_name) + " holds values that are not categories of the column " +
                     bold(column) + ", for example " + bold(example) +
                     ". Nothing was changed. Please choose a value among its categories, or convert the column " +
                     bold(column) + " to <b>String/Text</b> first.");
  }
  if (!takes_only_some_values(dtype) || py::object(rows.attr("dtype")).equal(dtype)) return;
  auto takes = [&](py::handle some) {
    try {
      quietly([&] { return pandas().attr("array")(some, "dtype"_a = dtype); });
      return true;
    } catch (py::error_already_set& error) {
      if (!is_unfit_error(error)) throw;
      return false;
    }
  };
  if (py::len(values) == 0) {
    // Only missing values go in: of the source's kind, which the column may not know.
    if (py::len(rows) == 0 || takes(rows.attr("iloc")[py::slice(0, 1, 1)])) return;
    refuse_missing_of_other_type(dtype, column, rows, source_name);
  }
  if (takes(values)) return;
  py::list candidates = values.attr("iloc")[py::slice(0, 10000, 1)].attr("tolist")();
  example = candidates[0];
  for (auto value : candidates) {
    if (!takes(py::make_tuple(value))) {
      example = py::reinterpret_borrow<py::object>(value);
      break;
    }
  }
  raise_user_error("The column " + bold(source_name) + " holds values that the column " + bold(column) + " (" +
                   bold(dtype) + ") cannot take, for example " + bold(example) +
                   ". Nothing was changed. Please choose a column with values of that kind, or convert the column " +
                   bold(column) + " first.");
}

// --- another column's values ----------------------------------------------------------

using column_fit::type_of;
using column_fit::type_of_dtype;

// The numpy type of Arrow's dates and durations of its unit and zone
// (datetime64[ns] for timestamp[ns][pyarrow], datetime64[us, UTC] for
// timestamp[us, tz=UTC][pyarrow]), or None for other columns.
inline py::object numpy_time_type(py::handle dtype) {
  if (!py::isinstance(dtype, pandas().attr("ArrowDtype"))) return py::none();
  auto kind = type_of_dtype(dtype).kind;
  if (!column_fit::is_time(kind) || !py::hasattr(dtype.attr("pyarrow_dtype"), "unit")) return py::none();
  py::object unit = dtype.attr("pyarrow_dtype").attr("unit");
  if (kind == column_fit::ValueKind::zoned_dates)
    return pandas().attr("DatetimeTZDtype")(unit, dtype.attr("pyarrow_dtype").attr("tz"));
  std::string name = py::str(unit);
  return numpy().attr("dtype")((kind == column_fit::ValueKind::dates ? "datetime64[" : "timedelta64[") + name + "]");
}

// Another column's values written into the column `column` of `dtype`
// (`rows`, the source column in the rows that take it): refused where the
// column would change its type for them (numbers in a text column, text or
// dates among numbers, fractions among whole numbers), naming the conversion
// to make first; checked value by value where only the values can tell.
// `target` is the column's kind as type_of reads it.
inline void refuse_column_of_other_kind(const column_fit::ColumnType& target, py::handle dtype, py::handle column,
                                        py::handle rows, py::handle source_name) {
  py::object source_dtype = rows.attr("dtype");
  auto source = type_of(rows);
  auto verdict = column_fit::column_into_column(source, target, source_dtype.equal(dtype));
  if (verdict == column_fit::Verdict::fits) return;
  if (verdict == column_fit::Verdict::check_values) {
    // Dates and durations of another unit or zone, and numbers written in
    // the column's type, are checked where the code is written
    // (other_columns_fit); what is left to check is pandas' own storage.
    if (!column_fit::is_time(target.kind) && target.kind != column_fit::ValueKind::decimals &&
        !column_fit::written_in_target_type(source, target))
      refuse_unfit_values(dtype, column, rows, source_name);
    return;
  }
  if (py::len(rows) > 0 && py::len(rows.attr("dropna")()) == 0)
    refuse_missing_of_other_type(dtype, column, rows, source_name);
  std::string conversion = column_fit::conversion_to(target.kind);
  std::string advice = conversion.empty() ? std::string("Please choose another column.")
                                          : "Please convert the column " + bold(source_name) + " to <b>" + conversion +
                                                "</b> first (with <b>Change data type</b>), or choose another column.";
  raise_user_error("The column " + bold(source_name) + " holds " + column_fit::kind_words(source.kind) + " (" +
                   bold(source_dtype) + "), but the column " + bold(column) + " holds " +
                   column_fit::kind_words(target.kind) + " (" + bold(dtype) +
                   ") and cannot take them without changing its type. Nothing was changed. " + advice);
}

// The first of the dates or durations `values` that a column of `unit`
// ("s", "ms", "us", "ns") cannot hold exactly, finer than it or beyond its
// range, or None. Read from the ticks: pandas' casts say only that one is.
inline py::object first_not_in_unit(py::handle values, const std::string& unit) {
  auto digits = [](const std::string& name) { return name == "s" ? 0 : name == "ms" ? 3 : name == "us" ? 6 : 9; };
  py::object present = values.attr("dropna")();
  int from = digits(utf8(py::str(typed_text::unit_of(values.attr("dtype"))))), to = digits(unit);
  if (from == to || py::len(present) == 0) return py::none();
  py::object np = numpy();
  py::object ticks = present.attr("array").attr("asi8");
  long long factor = 1;
  for (int i = 0; i < std::abs(from - to); ++i) factor *= 10;
  py::object outside = from > to ? ticks.attr("__mod__")(factor).attr("__ne__")(0)
                                 : np.attr("abs")(ticks).attr("__gt__")(std::numeric_limits<long long>::max() / factor);
  if (!truthy(outside.attr("any")())) return py::none();
  return present.attr("iloc")[np.attr("argmax")(outside)];
}

// The first of the whole numbers `values` outside the range of the integer
// type `dtype`, or None.
inline py::object first_outside_integer_range(py::handle values, py::handle dtype) {
  py::object numbers = values.attr("to_numpy")("dtype"_a = typed_text::storage_of(values.attr("dtype")));
  py::object range = numpy().attr("iinfo")(typed_text::storage_of(dtype));
  py::object outside =
      numbers.attr("__lt__")(range.attr("min")).attr("__or__")(numbers.attr("__gt__")(range.attr("max")));
  if (!truthy(outside.attr("any")())) return py::none();
  return values.attr("iloc")[numpy().attr("argmax")(outside)];
}

// Another column's whole numbers written into a column of a narrower integer
// type: each must lie in its range (pandas reads every row of the other
// column). The advice names a type that holds both columns' numbers, where
// the type dialog has one.
inline void refuse_outside_column_range(py::handle dtype, py::handle column, py::handle source, py::handle source_name,
                                        py::handle series) {
  if (exact_numbers::holds_every_number(source, typed_text::storage_of(dtype)) == true) return;
  py::object example = first_outside_integer_range(source.attr("dropna")(), dtype);
  if (example.is_none()) return;
  py::object source_dtype = source.attr("dtype");
  py::object range = numpy().attr("iinfo")(typed_text::storage_of(dtype));
  auto from = type_of_dtype(source_dtype), to = type_of_dtype(dtype);
  auto both = column_fit::type_holding_both(from, to);
  // int64 and uint64: the column may hold only numbers of the other's type.
  std::string wider = both ? column_fit::conversion_to_type(*both)
                      : first_outside_integer_range(series.attr("dropna")(), source_dtype).is_none()
                          ? column_fit::conversion_to_type(from)
                          : "";
  std::string advice = wider.empty() ? std::string("Please choose another column.")
                                     : "Please convert the column " + bold(column) + " to <b>" + wider +
                                           "</b> first (with <b>Change data type</b>), or choose another column.";
  raise_user_error("The column " + bold(source_name) + " (" + bold(source_dtype) +
                   ") holds whole numbers beyond the range of the column " + bold(column) + " (" + bold(dtype) +
                   "), for example " + bold(example) + ": numbers of the type " + bold(dtype) + " reach from " +
                   bold(range.attr("min")) + " to " + bold(range.attr("max")) + ". Nothing was changed. " + advice);
}

// Another column's fractions or complex numbers written into a column of a
// narrower type (float64 into float32 or complex64): each must be stored
// exactly (a missing value stays missing), else the step is refused naming
// one and what it would become.
inline void refuse_rounded_in_column(py::handle dtype, py::handle column, py::handle source, py::handle source_name) {
  if (exact_numbers::holds_every_number(source, typed_text::storage_of(dtype)) == true) return;
  py::object present = source.attr("dropna")();
  py::object numbers = present.attr("to_numpy")("dtype"_a = typed_text::storage_of(source.attr("dtype")));
  py::object np = numpy();
  py::object storage = typed_text::storage_of(dtype);
  py::object stored = quietly([&] { return numbers.attr("astype")(storage); });
  // Compared in a type holding both: complex128 for float64 in complex64.
  py::object both = np.attr("promote_types")(numbers.attr("dtype"), storage);
  py::object differs = numbers.attr("astype")(both).attr("__ne__")(stored.attr("astype")(both));
  if (!truthy(differs.attr("any")())) return;
  py::object at = np.attr("argmax")(differs);
  py::object source_dtype = source.attr("dtype");
  auto wider = column_fit::type_holding_both(type_of_dtype(source_dtype), type_of_dtype(dtype));
  std::string advice = wider ? "Please convert the column " + bold(column) + " to <b>" +
                                   column_fit::conversion_to_type(*wider) +
                                   "</b> first (with <b>Change data type</b>), or choose another column."
                             : std::string("Please choose another column.");
  raise_user_error("The column " + bold(source_name) + " (" + bold(source_dtype) + ") holds " +
                   column_fit::kind_words(type_of_dtype(source_dtype).kind) + " that the column " + bold(column) +
                   " (" + bold(dtype) + ") cannot hold exactly, for example " + bold(present.attr("iloc")[at]) +
                   ", which would become " + bold(stored[at].attr("item")()) + ". Nothing was changed. " + advice);
}

struct OtherColumn {
  py::object values;
  py::object name;
  std::string* code;  // the other column as code: written in the column's type where pandas would change the column
  py::object rows;    // its values in the rows that take them
  bool where_true = true;  // the rows the condition meets (else those it does not)
};

struct OtherColumnsFit {
  std::string prepare;           // code appended to the column before the values go in, or ""
  std::string new_type;          // the column's type once prepared, where `prepare` changes it; else ""
  bool names_condition = false;  // the code reads the condition's rows by steps::kConditionName
};

// Other columns' values written in the column's type: pandas casts every
// row of them, so the rows they do not go to hold a value that cannot fail
// the cast (0, or a missing date), and only the rows they go to are read.
// Numbers of pandas' own storage go into complex numbers through floats: a
// missing value becomes nan+0j, as a numpy float's NaN does (numpy reads no
// pd.NA as a complex number).
// The code that keeps another column's values in the rows they go to
// only, and `filler` (a missing value where "") in the others, so that a
// conversion of every row meets no value that is never written.
inline std::string in_rows_taken(const OtherColumn& source, const std::string& filler, OtherColumnsFit& fit) {
  fit.names_condition = true;
  return std::string(source.where_true ? ".where(" : ".mask(") + steps::kConditionName +
         (filler.empty() ? "" : ", " + filler) + ")";
}

inline void write_in_column_type(py::handle dtype, const OtherColumn& source, OtherColumnsFit& fit) {
  auto target = type_of_dtype(dtype);
  bool through_floats =
      target.kind == column_fit::ValueKind::complex && type_of_dtype(source.values.attr("dtype")).nullable;
  *source.code += in_rows_taken(source, column_fit::filler_code(target.kind), fit) +
                  (through_floats ? ".astype('float64')" : "") + ".astype(" + code_literal(py::str(dtype)) + ")";
}

// Another column's numbers as Decimals, by the digits they show (0.1 as
// Decimal('0.1'), float32's 0.1 too, whole numbers exactly), missing values
// left missing: the code a column of Decimals takes them in.
inline constexpr const char* kAsDecimals = ".astype(str).map(decimal.Decimal, na_action='ignore')";

// Another column's numbers written into a column of Decimals, as Decimals,
// converted in the rows they go to only (another row may hold text).
// Arrow's decimals take only those their precision and scale hold: the
// rows that take them are read, and the step is refused naming the first
// that does not fit.
inline void write_as_decimals(py::handle dtype, py::handle column, const OtherColumn& source, OtherColumnsFit& fit) {
  auto arrow = typed_text::arrow_decimal(dtype);
  if (arrow && py::object(source.values.attr("dtype")).equal(dtype)) return;
  *source.code += in_rows_taken(source, "0", fit) + kAsDecimals;
  if (!arrow) return;
  py::object decimals =
      source.rows.attr("astype")("str").attr("map")(import("decimal").attr("Decimal"), "na_action"_a = "ignore");
  try {
    quietly([&] { return pandas().attr("array")(decimals, "dtype"_a = dtype); });
    return;
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
  }
  py::object present = decimals.attr("dropna")();
  py::object example = py::none();
  for (auto value : present) {
    try {
      typed_text::in_decimal_scale(value, dtype, {py::reinterpret_borrow<py::object>(column)});
    } catch (py::error_already_set&) {
      example = py::reinterpret_borrow<py::object>(value);
      break;
    }
  }
  auto [precision, scale] = *arrow;
  raise_user_error("The column " + bold(source.name) + " (" + bold(source.values.attr("dtype")) +
                   ") holds numbers that the column " + bold(column) + " (" + bold(dtype) + ") cannot hold exactly" +
                   (example.is_none() ? std::string() : ", for example " + bold(example)) + ": it holds " +
                   typed_text::decimal_scale_words(precision, scale) +
                   ". Nothing was changed. Please choose another column, or " + "convert the column " + bold(column) +
                   " to <b>Float</b> first.");
}

// Missing values of another column written into a numpy column of whole
// numbers or true/false values, which would make it floats or objects.
inline void refuse_missing_in_column(py::handle dtype, py::handle column, const OtherColumn& source) {
  auto target = type_of_dtype(dtype);
  if (target.nullable || (target.kind != column_fit::ValueKind::whole && target.kind != column_fit::ValueKind::truth))
    return;
  if (!truthy(source.rows.attr("isna")().attr("any")())) return;
  raise_user_error("The column " + bold(source.name) + " (" + bold(source.values.attr("dtype")) +
                   ") holds missing values in rows that take its values, which the column " + bold(column) + " (" +
                   bold(dtype) + ") cannot hold without changing its type. Nothing was changed. Please choose a " +
                   "column with a value in each of these rows, or a condition that leaves its missing values out.");
}

// Another column's numbers (or true/false values) written into a column of
// their kind: each written must be one the column holds exactly, and where
// pandas would change the column for the other column's type, the code
// writes them in the column's type. Only the rows that take them are read.
inline void write_numbers_in_column_type(py::handle series, py::handle column, const OtherColumn& source,
                                         OtherColumnsFit& fit) {
  py::object dtype = series.attr("dtype"), source_dtype = source.values.attr("dtype");
  refuse_inexact_column_in_floats(dtype, column, source.rows, source.name);
  auto from = type_of_dtype(source_dtype), to = type_of_dtype(dtype);
  if (!column_fit::written_in_target_type(from, to)) return;
  refuse_missing_in_column(dtype, column, source);
  if (from.kind == column_fit::ValueKind::whole && to.kind == column_fit::ValueKind::whole)
    refuse_outside_column_range(dtype, column, source.rows, source.name, series);
  else if (from.kind == column_fit::ValueKind::fraction || from.kind == column_fit::ValueKind::complex)
    refuse_rounded_in_column(dtype, column, source.rows, source.name);
  write_in_column_type(dtype, source, fit);
}

// How other columns' values go into the column `series` where the types
// alone cannot tell (the rule of column_into_column), reading the rows that
// take them: numbers must be exact in the column's number type (and their
// code is written in it where pandas would change the column); dates and
// durations keep the column's unit where each is exact in it, else the
// column takes their unit (said in the step) where that holds its own
// values, and the step is refused where neither holds both. Dates and
// durations of another unit, or Arrow's, are written in the column's type.
inline OtherColumnsFit other_columns_fit(py::handle series, py::handle column,
                                         const std::vector<OtherColumn>& sources) {
  OtherColumnsFit result;
  py::object dtype = series.attr("dtype");
  auto kind = type_of(series).kind;
  if (kind == column_fit::ValueKind::decimals) {
    for (const auto& source : sources) write_as_decimals(dtype, column, source, result);
    return result;
  }
  for (const auto& source : sources) write_numbers_in_column_type(series, column, source, result);
  // pandas' ticks; Arrow's dates and durations are read as numpy's of their unit
  auto has_ticks = [](py::handle of) { return !typed_text::unit_of(of).is_none(); };
  std::vector<OtherColumn> times;
  for (const auto& source : sources) {
    py::object source_dtype = source.values.attr("dtype");
    if (!column_fit::is_time(kind) || !has_ticks(dtype) || type_of_dtype(source_dtype).kind != kind) continue;
    py::object as_numpy = numpy_time_type(source_dtype);
    if (!as_numpy.is_none()) {
      OtherColumn read = source;
      read.rows = source.rows.attr("astype")(as_numpy);
      times.push_back(read);
    } else if (has_ticks(source_dtype)) {
      times.push_back(source);
    }
  }
  if (times.empty()) return result;
  auto unit_of_rows = [](const OtherColumn& source) {
    return utf8(py::str(typed_text::unit_of(source.rows.attr("dtype"))));
  };
  // pandas converts zones, and casts only to a zone it is given: those keep
  // the unit they take where every row of theirs is exact in it.
  bool zoned = kind == column_fit::ValueKind::zoned_dates;
  auto is_arrow = [](const OtherColumn& source) {
    return py::isinstance(source.values.attr("dtype"), pandas().attr("ArrowDtype"));
  };
  if (zoned) {
    for (auto& source : times) {
      if (!is_arrow(source)) source.rows = source.values;
    }
  }
  std::string own = utf8(py::str(typed_text::unit_of(dtype)));
  std::vector<std::string> units{own};
  for (const auto& source : times) units.push_back(unit_of_rows(source));
  for (const auto& unit : units) {
    bool holds_all = unit == own || first_not_in_unit(series, unit).is_none();
    for (const auto& source : times) holds_all = holds_all && first_not_in_unit(source.rows, unit).is_none();
    if (!holds_all) continue;
    py::object new_dtype = dtype;
    if (unit != own) {
      result.prepare = ".dt.as_unit('" + unit + "')";
      new_dtype = series.attr("iloc")[py::slice(0, 0, 1)].attr("dt").attr("as_unit")(unit).attr("dtype");
      result.new_type = utf8(py::str(new_dtype));
    }
    for (const auto& source : times) {
      // (Arrow's zoned dates are converted to the column's zone as they are cast)
      if ((!zoned || is_arrow(source)) && !py::object(source.values.attr("dtype")).equal(new_dtype))
        write_in_column_type(new_dtype, source, result);
    }
    return result;
  }
  // Some other column is not exact in the column's unit: the first such.
  const OtherColumn* source = &times.front();
  py::object example;
  for (const auto& each : times) {
    source = &each;
    example = first_not_in_unit(each.rows, own);
    if (!example.is_none()) break;
  }
  py::object source_dtype = source->values.attr("dtype");
  std::string words = column_fit::kind_words(kind);
  py::object own_example = first_not_in_unit(series, unit_of_rows(*source));
  std::string neither = own_example.is_none()
                            ? ", and no unit of the chosen columns holds all of them"
                            : ", and the column " + bold(column) + " holds " + words + " that the unit of " +
                                  bold(source->name) + " cannot hold, for example " + bold(own_example);
  raise_user_error("The column " + bold(source->name) + " (" + bold(source_dtype) + ") holds " + words +
                   " that the column " + bold(column) + " (" + bold(dtype) + ") cannot hold exactly, for example " +
                   bold(example) + neither +
                   ". Nothing was changed. Please convert one of the columns to a unit that holds both first (with "
                   "<b>Change data type</b>), or choose another column.");
}

// --- a value of another kind than the column's ---------------------------------------

// The value types of the value selector, as its dropdown names them.
inline constexpr const char* kStringValue = "string value";
inline constexpr const char* kNonStringValue = "non-string value";

using column_fit::column_kind_words;
using column_fit::ColumnKind;

// What a column of `dtype` holds, where a value of another kind would change
// it, by its type alone; column_kind_of reads a column of objects' cells.
inline ColumnKind column_kind(py::handle dtype) { return column_fit::column_kind(type_of_dtype(dtype)); }

// What the column `series` holds: a column of objects whose present values
// are all numbers (Decimals among them or not) holds numbers.
inline ColumnKind column_kind_of(py::handle series) { return column_fit::column_kind(type_of(series)); }

inline bool is_truth_value(py::handle value) {
  return py::isinstance<py::bool_>(value) || py::isinstance(value, numpy().attr("bool_"));
}

// The truth a number stands for among true/false values: 0 and 1 exactly
// (compared as Python does, so 10**400 is neither), else none.
inline std::optional<bool> truth_of_number(py::handle value) {
  if (!is_plain_number(value)) return std::nullopt;
  if (value.equal(py::int_(0))) return false;
  if (value.equal(py::int_(1))) return true;
  return std::nullopt;
}

inline bool is_date_value(py::handle value) {
  return py::isinstance(value, import("datetime").attr("datetime")) ||
         py::isinstance(value, numpy().attr("datetime64"));
}

inline bool is_duration_value(py::handle value) {
  return py::isinstance(value, import("datetime").attr("timedelta")) ||
         py::isinstance(value, numpy().attr("timedelta64"));
}

// Whether a column of `kind` holds `value` as it is (text a date column
// reads; 0 and 1 a true/false column takes as False and True).
inline bool is_of_kind(ColumnKind kind, py::handle value) {
  bool text = PyUnicode_Check(value.ptr());
  bool number = !is_truth_value(value) && truthy(api_types().attr("is_number")(value));
  switch (kind) {
    case ColumnKind::numbers: return number;
    case ColumnKind::truth: return is_truth_value(value) || number;
    case ColumnKind::text: return text;
    case ColumnKind::dates: return text || is_date_value(value);
    case ColumnKind::durations: return text || is_duration_value(value);
    default: return true;
  }
}

// Text given as a string value for a column of objects, which pandas
// writes as it is (a column of numbers held as objects stays one of
// objects): the user chose text on purpose, as another column's text goes in.
inline bool is_text_chosen_for_objects(const column_fit::ColumnType& type, py::handle value,
                                       const std::string& value_type) {
  return type.objects && value_type == kStringValue && PyUnicode_Check(value.ptr());
}

// A value of another kind than the column's would turn the column into one
// of mixed values, or fail: refused, naming the column, the value and the
// value type to switch to. `finding` words it for a value looked for (no cell
// can hold it) instead of one written. `value_type` is how it was given.
inline void refuse_other_kind(py::handle dtype, py::handle column, py::handle value, const std::string& value_type,
                              bool finding, std::optional<ColumnKind> known = std::nullopt) {
  ColumnKind kind = known ? *known : column_kind(dtype);
  if (kind == ColumnKind::any || is_missing_scalar(value) || is_of_kind(kind, value)) return;
  const bool text = PyUnicode_Check(value.ptr());
  const std::string what = text ? std::string("text") : utf8(value_kind(value));
  const std::string holds =
      "the column " + bold(column) + " holds " + column_kind_words(kind) + " (" + bold(dtype) + ")";
  std::string message = "The value " + bold(value) + " is " + what + ", but " + holds +
                        (finding ? ", so no cell holds it" : ", which cannot take it without changing its type") +
                        ". Nothing was changed. ";
  const std::string verb = finding ? " to find " : " to write ";
  const std::string switch_to =
      std::string("Please switch ") + (finding ? "the value type of the value to find" : "the value type") + " to <b>";
  const std::string or_convert = finding ? "." : ", or convert the column to <b>String/Text</b> first.";
  if (text && (kind == ColumnKind::numbers || kind == ColumnKind::truth)) {
    // The same text as code may be the value meant.
    py::str stripped = py::str(value).attr("strip")();
    bool reads = kind == ColumnKind::truth ? typed_text::read_truth(stripped).has_value()
                                           : typed_text::reads_as_number(stripped);
    const std::string number = kind == ColumnKind::numbers ? "the number " : "the value ";
    const std::string wanted = kind == ColumnKind::numbers ? "a number" : "True or False";
    if (reads && value_type == kStringValue) {
      message += switch_to + kNonStringValue + "</b>" + verb + number + bold(stripped) + ".";
    } else if (reads) {
      message += "Please type it without quotes" + verb + number + bold(stripped) + ".";
    } else if (value_type == kStringValue) {
      message += switch_to + kNonStringValue + "</b> and type " + wanted + or_convert;
    } else {
      message += "Please type " + wanted + " without quotes" + or_convert;
    }
  } else if (kind == ColumnKind::text) {
    message += switch_to + kStringValue + "</b>" + verb + "the text " + bold(value) + ".";
  } else if (kind == ColumnKind::dates || kind == ColumnKind::durations) {
    message += switch_to + kStringValue + "</b> and type the " +
               (kind == ColumnKind::dates ? "date, such as <b>2024-01-31</b>." : "duration, such as <b>5 days</b>.");
  } else {
    message += std::string("Please type ") + (kind == ColumnKind::numbers ? "a number" : "True or False") + or_convert;
  }
  raise_user_error(message);
}

// Code typed as a non-string value that Python cannot evaluate (abc, an
// undefined name, 1 +, nothing at all) for the column `column` of `dtype`
// (both None: every column): refused naming the value and what to type.
[[noreturn]] inline void refuse_unreadable_code(py::handle dtype, py::handle column, const std::string& code,
                                                py::handle error) {
  py::str typed = py::str(from_utf8(code)).attr("strip")();
  std::string where = column.is_none() ? "" : " for the column " + bold(column);
  if (py::len(typed) == 0) {
    raise_user_error("No non-string value was typed" + where +
                     ". Nothing was changed. Please type a value, or choose the value type <b>missing value</b> to "
                     "write missing values.");
  }
  ColumnKind kind = dtype.is_none() ? ColumnKind::any : column_kind(dtype);
  std::string advice;
  switch (kind) {
    case ColumnKind::numbers: advice = "Please type a number, such as <b>5</b> or <b>2.5</b>."; break;
    case ColumnKind::truth: advice = "Please type <b>True</b> or <b>False</b>."; break;
    case ColumnKind::dates:
    case ColumnKind::durations:
      advice = std::string("Please switch the value type to <b>") + kStringValue + "</b> and type the " +
               (kind == ColumnKind::dates ? "date, such as <b>2024-01-31</b>." : "duration, such as <b>5 days</b>.");
      break;
    default:
      advice = std::string("Please switch the value type to <b>") + kStringValue + "</b> to write the text " +
               bold(typed) + ".";
  }
  raise_user_error(
      "Python cannot evaluate the non-string value " + bold(typed) + where + ". Nothing was changed. " + advice, error);
}

// A number typed as code (`code`, which Python read as `value`) for a
// column of Decimals, as a Decimal digit for digit (0.1 is no float there),
// at the scale of Arrow decimals (refused in words where that cannot hold
// it; a value looked for, `finding`, is taken as typed); none for other
// columns and values. `known`: the column's kind, where it was read.
inline std::optional<py::object> as_decimal(py::handle series, py::handle column, py::handle value,
                                            const std::string& code, bool finding = false,
                                            std::optional<column_fit::ColumnType> known = std::nullopt) {
  bool number =
      (is_plain_number(value) && !is_complex(value)) || py::isinstance(value, import("decimal").attr("Decimal"));
  if (!number || (known ? *known : type_of(series)).kind != column_fit::ValueKind::decimals) return std::nullopt;
  py::object decimal = typed_text::decimal_of(value, from_utf8(code));
  if (finding) return decimal;
  return typed_text::in_decimal_scale(decimal, series.attr("dtype"), {py::reinterpret_borrow<py::object>(column)});
}

// The value of the code a value selector writes for the column `column`
// (None: every column); code that cannot be evaluated is refused.
inline py::object evaluated(py::handle dialog, const std::string& code, py::handle series, py::handle column) {
  try {
    return dialog.attr("eval_code")(from_utf8(code));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    refuse_unreadable_code(series.is_none() ? py::object(py::none()) : py::getattr(series, "dtype", py::none()), column,
                           code, error.value());
  }
}

// The code of a list of one new category: a plain list where pandas keeps
// the categories' type with it, else an index of that type (a plain [255]
// would widen uint8 categories to int64).
inline std::string new_categories_code(py::handle dtype, py::handle category, const std::string& category_code) {
  py::object categories_type = dtype.attr("categories").attr("dtype");
  std::string list = "[" + category_code + "]";
  std::string kind = py::str(py::getattr(categories_type, "kind", py::str("")));
  if (kind != "i" && kind != "u" && kind != "f") return list;
  py::object inferred = pandas().attr("Index")(py::make_tuple(category)).attr("dtype");
  if (py::str(inferred).equal(py::str(categories_type))) return list;
  return "pd.Index(" + list + ", dtype=" + code_literal(py::str(categories_type)) + ")";
}

// A number typed as code that would become infinity without the user
// spelling it: one Python reads as infinity (1e400), or one beyond the
// largest of a float column's floats (1e20 in float16). Refused, as the
// user meant a number.
inline void refuse_infinity_unspelled(py::handle dtype, py::handle column, py::handle value,
                                      const std::string& value_code) {
  if (!py::isinstance<py::float_>(value)) return;
  py::object storage = float_storage(dtype);
  if (storage.is_none() && std::isfinite(value.cast<double>())) return;
  typed_text::refuse_beyond_float_range(from_utf8(value_code), value,
                                        storage.is_none() ? numpy().attr("dtype")("float64") : storage,
                                        {py::reinterpret_borrow<py::object>(column)});
}

// A number typed as code (`code`, which Python read as `value`), as the
// column of `dtype` (None: any column) holds it. A whole number typed with
// a decimal point is that integer among integers, exactly
// (9007199254740993.0, which Python reads as ...992.0). Elsewhere a plain
// number whose digits the floats lose (1e-400 read as 0) is refused;
// `finding` words it for a value looked for.
inline py::object as_typed_number(py::handle dtype, py::handle column, py::handle value, const std::string& code,
                                  bool finding = false) {
  if (!py::isinstance<py::float_>(value)) return py::reinterpret_borrow<py::object>(value);
  py::str text = from_utf8(code);
  if (!dtype.is_none() && truthy(api_types().attr("is_integer_dtype")(dtype))) {
    auto spelled = typed_text::spelled_number(text);
    if (spelled && typed_text::is_whole(*spelled)) return typed_text::whole_of(*spelled);
  }
  typed_text::refuse_lost_digits(text, value, dtype, {py::reinterpret_borrow<py::object>(column)}, finding);
  return py::reinterpret_borrow<py::object>(value);
}

// Text typed for a column of dates or durations, as one of its values (in
// its unit and time zone); text that reads as none is refused.
inline py::object as_time_value(py::handle dtype, py::handle column, py::handle text) {
  typed_text::Place place{py::reinterpret_borrow<py::object>(column)};
  if (auto typed = typed_text::read(text, dtype, place)) return *typed;
  auto kind = column_fit::reading_words(column_fit::type_of_dtype(dtype));
  raise_user_error("The value " + bold(text) + " is not " + kind.singular + ", but the column " + bold(column) +
                   " holds " + kind.plural + " (" + bold(dtype) + "). Nothing was changed. Please type " +
                   kind.singular + (column_kind(dtype) == ColumnKind::dates ? ", such as <b>2024-01-31</b>" : "") +
                   ", or convert the column to <b>String/Text</b> first.");
}

// Text typed for a column of intervals, as the interval it spells as the
// grid shows it, (1, 2]: pandas reads no interval from text. Text that
// spells none stays as it is, for the checks that follow.
inline py::object as_interval_value(py::handle dtype, py::handle column, py::handle value) {
  if (PyUnicode_Check(value.ptr()) && py::isinstance(dtype, pandas().attr("IntervalDtype"))) {
    typed_text::Place place{py::reinterpret_borrow<py::object>(column)};
    if (auto interval = typed_text::read_interval(value, dtype, place)) {
      if (auto own = as_own_kind(dtype, *interval)) return *own;
    }
  }
  return py::reinterpret_borrow<py::object>(value);
}

// The type the column `series` takes where a cell becomes the missing
// value `value`: whole numbers and true/false values their nullable twin,
// interval[int64, right] interval[float64, right]; "" where it keeps its
// own. A missing value of another kind that pandas refuses or keeps only
// among objects (NaT among numbers) is refused, pointing to the value type
// that empties cells of any column.
inline std::string type_with_missing(py::handle series, py::handle column, py::handle value) {
  py::object dtype = series.attr("dtype");
  std::string twin = steps::nullable_twin(utf8(py::str(dtype)));
  if (py::len(series) == 0) return twin;
  py::object cell = series.attr("iloc")[py::slice(0, 1, 1)];
  if (!twin.empty()) cell = cell.attr("astype")(twin);
  py::object after;
  try {
    after = quietly([&] { return cell.attr("where")(numpy().attr("zeros")(1, "dtype"_a = "bool"), value); });
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
    after = py::none();
  }
  bool to_objects = !after.is_none() && !truthy(api_types().attr("is_object_dtype")(dtype)) &&
                    truthy(api_types().attr("is_object_dtype")(after.attr("dtype")));
  if (after.is_none() || to_objects) {
    raise_user_error("The value " + bold(value) + " is a missing value of another kind than the column " +
                     bold(column) + " (" + bold(dtype) + ") holds. Nothing was changed. Please choose the value type " +
                     "<b>missing value</b> to empty these cells.");
  }
  if (!twin.empty() || py::object(after.attr("dtype")).equal(dtype)) return twin;
  return utf8(py::str(after.attr("dtype")));
}

// How `value` (written as `value_code`, given as `value_type`) goes into the
// column `series`; a user error when it cannot go in exactly. Values that are
// not scalars (a column's values) and missing values (the callers give the
// column its nullable twin) pass unchanged.
inline Fit fit(py::handle series, py::handle column, py::handle value, const std::string& value_code,
               const std::string& value_type = "") {
  Fit result{value_code, "", ""};
  if (!truthy(api_types().attr("is_scalar")(value))) return result;
  py::object dtype = series.attr("dtype");
  if (is_missing_scalar(value)) {
    // np.nan typed as code empties cells as the value type "missing value"
    // does; a column that changes its type for it says so. None and pd.NA
    // do the same, written as np.nan: among floats pandas would make the
    // column one of objects for None.
    py::object written = py::reinterpret_borrow<py::object>(value);
    if ((value.is_none() || value.is(pandas().attr("NA"))) && !truthy(api_types().attr("is_object_dtype")(dtype))) {
      written = numpy().attr("nan");
      result.value_code = code_literal(written);
    }
    std::string new_type = type_with_missing(series, column, written);
    if (!new_type.empty()) {
      // (pandas cannot read a sparse type's name back, Sparse[float64, 0],
      // and widens a sparse column by itself)
      if (!is_sparse(dtype)) result.prepare = ".astype(" + code_literal(py::str(new_type)) + ")";
      result.new_type = new_type;
    }
    return result;
  }
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    py::object typed = as_category_value(dtype, column, value);
    if (!typed.is(value)) result.value_code = code_literal(typed);
    if (is_date_value(typed) && PyUnicode_Check(value.ptr()))
      result.value_html = utf8(escaped(typed_text::shown_date(typed)));
    if (!truthy(dtype.attr("categories").attr("__contains__")(typed))) {
      // Periods and intervals take only a new category of their own kind:
      // beside another, the categories could not be ordered any more.
      py::object values_dtype = dtype.attr("categories").attr("dtype");
      if (is_period_or_interval(values_dtype) && !as_own_kind(values_dtype, typed)) {
        refuse_as_unfit(values_dtype, column, value, builtins().attr("TypeError")("not a category of that kind"));
      }
      result.prepare = ".cat.add_categories(" + new_categories_code(dtype, typed, result.value_code) + ")";
    }
    return result;
  }
  refuse_infinity_unspelled(dtype, column, value, value_code);
  auto type = type_of(series);
  if (is_text_chosen_for_objects(type, value, value_type)) return result;
  refuse_other_kind(dtype, column, value, value_type, false, column_fit::column_kind(type));
  if (auto decimal = as_decimal(series, column, value, value_code, false, type)) {
    result.value_code = code_literal(*decimal);
    return result;
  }
  py::object typed = as_interval_value(dtype, column, as_typed_number(dtype, column, value, value_code));
  if (!typed.is(value)) result.value_code = code_literal(typed);
  // (refused and branched on by the same reading of the column)
  ColumnKind kind = column_fit::column_kind(type);
  if (PyUnicode_Check(value.ptr()) && (kind == ColumnKind::dates || kind == ColumnKind::durations)) {
    typed = as_time_value(dtype, column, value);
    result.value_code = code_literal(typed);
    if (kind == ColumnKind::dates) result.value_html = utf8(escaped(typed_text::shown_date(typed)));
  }
  refuse_inexact_in_floats(dtype, column, typed);
  refuse_complex_in_reals(dtype, column, typed);
  refuse_outside_integer_range(dtype, column, typed);
  bool truth = type.kind == column_fit::ValueKind::truth;
  if (truth) {
    if (is_truth_value(typed)) return result;
    if (auto truth = truth_of_number(typed)) {
      result.value_code = *truth ? "True" : "False";
      return result;
    }
    // numpy would take any other number as True
    if (is_plain_number(typed)) {
      refuse_as_unfit(dtype, column, typed, builtins().attr("TypeError")("only 0 and 1 stand for False and True"));
    }
  } else if (type.kind == column_fit::ValueKind::whole && !type.objects && is_plain_number(typed)) {
    double number = as_double(typed);
    if (std::isfinite(number) && std::trunc(number) == number && py::isinstance<py::float_>(typed)) {
      return result;  // 2.0 is the integer 2
    }
    if (py::isinstance<py::float_>(typed) || py::isinstance(typed, numpy().attr("floating"))) {
      py::object inexact = first_inexact_integer(series);
      if (!inexact.is_none()) {
        raise_user_error("The column " + bold(column) + " holds whole numbers beyond 2<sup>53</sup>, for example " +
                         bold(inexact) + ", which a float column cannot hold exactly; the value " + bold(typed) +
                         " would need one. Nothing was changed. Please choose a whole number, or convert the "
                         "column to <b>Float</b> first if rounding such numbers is acceptable.");
      }
      // A fraction among integers: a float column, nullable when the column
      // is, named in the code and told in the step's description.
      result.new_type = type.nullable ? "Float64" : "float64";
      result.prepare = ".astype('" + result.new_type + "')";
      return result;
    }
  }
  if (!type.nullable && !truth) {
    return result;  // numpy storage takes the value (pandas widens the column where it must)
  }
  refuse_unless_it_fits(dtype, column, typed);
  refuse_unless_a_cell_takes(series, column, typed);
  return result;
}

}  // namespace quivera::value_fit
