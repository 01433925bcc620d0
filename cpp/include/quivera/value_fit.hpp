// How one value goes into a column without changing the cells nobody asked
// to change: the replace, set-values and fill dialogs ask before they write
// code. A value that fits stays as typed; a value that fits once the column
// is prepared (a new category, a nullable Float column for a fraction among
// small integers) says how; 0 and 1 become False and True in true/false
// columns; anything else is refused with a message for the user.
#pragma once

#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/quietly.hpp"

#include <cmath>
#include <string>

namespace quivera::value_fit {

// Integers up to this magnitude are exact in a float column.
inline constexpr double kExactFloatLimit = 9007199254740992.0;  // 2**53

struct Fit {
  std::string value_code;  // the value as code: as typed, or converted (0 -> False)
  std::string prepare;     // code appended to the column before the value goes in, or ""
};

inline py::object api_types() { return import("pandas.api.types"); }

inline std::string bold(py::handle value) { return "<b>" + utf8(escaped(value)) + "</b>"; }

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

// The numpy type in which a float column keeps its values (float64 for
// Float64 and Sparse[float64]), or None for other columns.
inline py::object float_storage(py::handle dtype) {
  if (!truthy(api_types().attr("is_float_dtype")(dtype))) return py::none();
  py::object values_type = py::getattr(dtype, "subtype", py::getattr(dtype, "numpy_dtype", dtype));
  return numpy().attr("dtype")(values_type);
}

// Floats hold whole numbers exactly only up to a limit (2**53 for float64):
// a larger one would silently become its neighbour.
inline void refuse_inexact_in_floats(py::handle dtype, py::handle column, py::handle value) {
  py::object storage = float_storage(dtype);
  if (storage.is_none() || !is_whole_number(value)) return;
  py::int_ whole(py::reinterpret_borrow<py::object>(value));
  py::object stored = quietly([&] { return storage.attr("type")(whole).attr("item")(); });
  bool finite = std::isfinite(stored.cast<double>());
  if (finite && builtins().attr("int")(stored).equal(whole)) return;
  raise_user_error("The column " + bold(column) + " holds " + bold(dtype) + " values, which cannot hold the whole " +
                   "number " + bold(whole) + " exactly: it would be stored as " +
                   bold(finite ? builtins().attr("int")(stored) : stored) +
                   ". Nothing was changed. Please choose a value the column holds exactly, or convert the column " +
                   "to <b>Integer</b> first if it holds whole numbers only.");
}

// Another column's whole numbers written into a float column: each must be
// one the float column holds exactly.
inline void refuse_inexact_column_in_floats(py::handle dtype, py::handle column, py::handle source,
                                            py::handle source_name) {
  py::object storage = float_storage(dtype);
  if (storage.is_none() || !truthy(api_types().attr("is_integer_dtype")(source.attr("dtype")))) return;
  int bits = numpy().attr("finfo")(storage).attr("nmant").cast<int>() + 1;
  py::object inexact = first_inexact_integer(source, bits);
  if (inexact.is_none()) return;
  raise_user_error("The column " + bold(source_name) + " holds whole numbers beyond 2<sup>" + std::to_string(bits) +
                   "</sup>, for example " + bold(inexact) + ", which the column " + bold(column) + " (" + bold(dtype) +
                   ") cannot hold exactly. Nothing was changed. Please convert the column " + bold(column) +
                   " to <b>Integer</b> first if it holds whole numbers only, or choose another column.");
}

// pandas widens a numpy integer column for a whole number it cannot hold
// (int8 to int16, to object below the int64 range), but fails with its own
// words for one above the int64 range in a signed column.
inline void refuse_beyond_integer_range(py::handle dtype, py::handle column, py::handle value) {
  if (!py::isinstance(dtype, numpy().attr("dtype")) || !is_whole_number(value)) return;
  if (!py::str("i").equal(dtype.attr("kind"))) return;
  py::object largest = numpy().attr("iinfo")("int64").attr("max");
  py::int_ whole(py::reinterpret_borrow<py::object>(value));
  if (whole <= largest) return;
  raise_user_error(
      "The value " + bold(whole) + " is larger than any whole number the column " + bold(column) + " (" + bold(dtype) +
      ") can take: at most " + bold(largest) +
      ". Nothing was changed. Please choose a smaller value, or convert the column to <b>Unsigned integer (64-bit)</b> "
      "first if it holds no negative numbers and the value fits there.");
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
inline void refuse_unless_it_fits(py::handle dtype, py::handle column, py::handle value) {
  // Casting a complex number to real numbers drops its imaginary part (numpy
  // warns): no column of real numbers holds it.
  bool complex_value =
      py::isinstance(value, builtins().attr("complex")) || py::isinstance(value, numpy().attr("complexfloating"));
  std::string kind = py::str(py::getattr(dtype, "kind", py::str("")));
  if (complex_value && (kind == "i" || kind == "u" || kind == "f")) {
    refuse_as_unfit(dtype, column, value,
                    builtins().attr("TypeError")("a complex number would lose its imaginary part"));
  }
  // Periods are built from an integer's text, as pandas reads integers today
  // (it warns that it will read them as ordinals).
  py::object given = py::isinstance(dtype, pandas().attr("PeriodDtype")) && is_whole_number(value)
                         ? py::object(py::str(value))
                         : py::reinterpret_borrow<py::object>(value);
  try {
    quietly([&] { return pandas().attr("array")(py::make_tuple(given), "dtype"_a = dtype); });
  } catch (py::error_already_set& error) {
    if (!is_unfit_error(error)) throw;
    refuse_as_unfit(dtype, column, value, error.value());
  }
}

// Building an array from a value converts more than writing it into a cell:
// True becomes 1 in a new Int64 array, but no Int64 cell takes it, and
// pandas writes into nullable numbers and true/false cells without turning
// the column into objects. A copy of the column's first cell is written to,
// as pandas will.
inline void refuse_unless_a_cell_takes(py::handle series, py::handle column, py::handle value) {
  if (py::len(series) == 0) return;
  std::string kind = py::str(series.attr("dtype").attr("kind"));
  if (kind != "i" && kind != "u" && kind != "f" && kind != "b") return;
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

// What the categories of a category column of `dtype` are, in words ("whole
// numbers", "dates"), or "" when they are text or anything else.
inline std::string category_kind(py::handle dtype) {
  if (!py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return "";
  py::object categories = dtype.attr("categories").attr("dtype");
  std::string kind = py::str(py::getattr(categories, "kind", py::str("")));
  if (kind == "i" || kind == "u") return "whole numbers";
  if (kind == "f") return "numbers";
  if (kind == "M") return "dates";
  if (kind == "m") return "durations";
  return "";
}

// Text typed for a category column whose categories are numbers, dates or
// durations, as a value of the categories' own type ('5' among 4, 6, 8 is
// the integer 5): a text among them would be a category of another kind,
// which no comparison with them finds. Text that reads as no such value is
// refused; any other value is returned as it is.
inline py::object as_category_value(py::handle dtype, py::handle column, py::handle value) {
  std::string kind = category_kind(dtype);
  if (kind.empty() || !PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  py::object categories = dtype.attr("categories");
  py::object typed;
  try {
    typed = quietly([&] {
      py::list converted =
          pandas().attr("Series")(py::make_tuple(value)).attr("astype")(categories.attr("dtype")).attr("tolist")();
      return py::object(converted[0]);
    });
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
  }
  if (!typed || is_missing_scalar(typed)) {
    py::list examples;
    for (auto category : categories[py::slice(0, 3, 1)])
      examples.append(py::str("<b>{}</b>").format(escaped(category)));
    std::string singular = kind == "whole numbers" ? "a whole number" : "a " + kind.substr(0, kind.size() - 1);
    raise_user_error("The value " + bold(value) + " is not " + singular + ", but the categories of the column " +
                     bold(column) + " are " + kind + " (" + utf8(py::str(", ").attr("join")(examples)) +
                     "). Nothing was changed. Please type " + singular +
                     ", or convert the column to <b>String/Text</b> first.");
  }
  return typed;
}

// Whether a column of `dtype` refuses some values rather than widening for
// them: categories, and pandas' own storage.
inline bool takes_only_some_values(py::handle dtype) {
  return truthy(api_types().attr("is_extension_array_dtype")(dtype));
}

// Another column's values that go into the column `column` of `dtype`
// (`values`, missing ones dropped): a category column takes only its
// categories, and pandas' own storage (nullable numbers, true/false) only
// values it holds exactly. Refused with the first value that does not go in;
// numpy columns take anything (pandas widens them).
inline void refuse_unfit_values(py::handle dtype, py::handle column, py::handle values, py::handle source_name) {
  if (py::len(values) == 0) return;
  py::object example;
  std::string which;
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    py::object outside = values.attr("__getitem__")(values.attr("isin")(dtype.attr("categories")).attr("__invert__")());
    if (py::len(outside) == 0) return;
    example = outside.attr("iloc")[py::int_(0)];
    which = "values that are not categories of the column " + bold(column);
    raise_user_error("The column " + bold(source_name) + " holds " + which + ", for example " + bold(example) +
                     ". Nothing was changed. Please choose a value among its categories, or convert the column " +
                     bold(column) + " to <b>String/Text</b> first.");
  }
  if (!takes_only_some_values(dtype) || py::object(values.attr("dtype")).equal(dtype)) return;
  auto takes = [&](py::handle some) {
    try {
      quietly([&] { return pandas().attr("array")(some, "dtype"_a = dtype); });
      return true;
    } catch (py::error_already_set& error) {
      if (!is_unfit_error(error)) throw;
      return false;
    }
  };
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

// How `value` (written as `value_code`) goes into the column `series`; a
// user error when it cannot go in exactly. Values that are not scalars (a
// column's values) and missing values (the callers give the column its
// nullable twin) pass unchanged.
inline Fit fit(py::handle series, py::handle column, py::handle value, const std::string& value_code) {
  Fit result{value_code, ""};
  if (!truthy(api_types().attr("is_scalar")(value)) || is_missing_scalar(value)) return result;
  py::object dtype = series.attr("dtype");
  auto types = api_types();
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    py::object typed = as_category_value(dtype, column, value);
    if (!typed.is(value)) result.value_code = code_literal(typed);
    if (!truthy(dtype.attr("categories").attr("__contains__")(typed)))
      result.prepare = ".cat.add_categories([" + result.value_code + "])";
    return result;
  }
  refuse_inexact_in_floats(dtype, column, value);
  refuse_beyond_integer_range(dtype, column, value);
  if (truthy(types.attr("is_bool_dtype")(dtype))) {
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, numpy().attr("bool_"))) return result;
    if (is_plain_number(value) && (as_double(value) == 0 || as_double(value) == 1)) {
      result.value_code = as_double(value) == 1 ? "True" : "False";
      return result;
    }
  } else if (truthy(types.attr("is_integer_dtype")(dtype)) && is_plain_number(value)) {
    double number = as_double(value);
    if (std::isfinite(number) && std::trunc(number) == number && py::isinstance<py::float_>(value)) {
      return result;  // 2.0 is the integer 2
    }
    if (py::isinstance<py::float_>(value) || py::isinstance(value, numpy().attr("floating"))) {
      py::object inexact = first_inexact_integer(series);
      if (!inexact.is_none()) {
        raise_user_error("The column " + bold(column) + " holds whole numbers beyond 2<sup>53</sup>, for example " +
                         bold(inexact) + ", which a float column cannot hold exactly; the value " + bold(value) +
                         " would need one. Nothing was changed. Please choose a whole number, or convert the "
                         "column to <b>Float</b> first if rounding such numbers is acceptable.");
      }
      // A fraction among integers: a float column, nullable when the column is.
      if (!truthy(types.attr("is_extension_array_dtype")(dtype))) return result;
      result.prepare = ".astype('Float64')";
      return result;
    }
  }
  if (!truthy(types.attr("is_extension_array_dtype")(dtype)) && !truthy(types.attr("is_bool_dtype")(dtype))) {
    return result;  // numpy storage takes the value (pandas widens the column where it must)
  }
  refuse_unless_it_fits(dtype, column, value);
  refuse_unless_a_cell_takes(series, column, value);
  return result;
}

}  // namespace quivera::value_fit
