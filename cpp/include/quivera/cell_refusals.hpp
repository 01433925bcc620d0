// What refusals show of a frame's cells, and the cells pandas cannot hash or
// order. Lists, arrays (embeddings), dicts and sets cannot be hashed: pandas
// cannot find duplicates of, group, join, pivot or encode by a column that
// holds them, and fails with "unhashable type" (or, for one column of
// arrays, compares them by identity). Text, numbers, bytes and dates mixed in
// one column of objects have no order: pandas cannot sort them. The dialogs
// then name the column and a cell and say what to do.
#pragma once

#include "quivera/classes.hpp"
#include "quivera/glue.hpp"

#include <pybind11/numpy.h>

#include <optional>
#include <utility>

namespace quivera {

// The HTML-escaped repr of a data value; numpy scalars as the plain values
// they hold (2, not np.int64(2)).
inline py::str escaped_repr(py::handle value) {
  py::object plain = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance(plain, numpy().attr("generic"))) plain = plain.attr("item")();
  return escaped(py::repr(plain));
}

// escaped_repr cut to about a line: an embedding's repr runs to pages.
inline py::str escaped_short_repr(py::handle value) {
  constexpr py::ssize_t kShown = 60;
  py::object plain = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance(plain, numpy().attr("generic"))) plain = plain.attr("item")();
  py::str text = py::repr(plain);
  if (py::len(text) > kShown) text = py::str(text[py::slice(0, kShown, 1)]) + py::str("\u2026");
  return escaped(text);
}

inline bool is_object_series(py::handle series) {
  return py::isinstance(series, pandas().attr("Series")) &&
         truthy(pandas().attr("api").attr("types").attr("is_object_dtype")(series.attr("dtype")));
}

// Calls `visit(cell)` on every cell of an object series, in order, until it
// returns true; returns that cell or None. Reads numpy's buffer directly: a
// pass over ten million cells takes milliseconds.
template <class Visit>
py::object find_object_cell(py::handle series, Visit visit) {
  if (!is_object_series(series)) return py::none();
  py::array values = series.attr("to_numpy")();
  if (values.ndim() != 1) return py::none();
  const char* data = static_cast<const char*>(values.data());
  const py::ssize_t stride = values.strides(0);
  for (py::ssize_t i = 0; i < values.shape(0); ++i) {
    PyObject* cell = *reinterpret_cast<PyObject* const*>(data + i * stride);
    if (visit(cell)) return py::reinterpret_borrow<py::object>(cell);
  }
  return py::none();
}

// Whether pandas can hash `cell`; a tuple is hashed, as it may hold a list.
inline bool is_hashable(PyObject* cell) {
  if (PyUnicode_CheckExact(cell) || PyFloat_CheckExact(cell) || PyLong_CheckExact(cell) || cell == Py_None) return true;
  if (PyObject_Hash(cell) != -1) return true;
  PyErr_Clear();
  return false;
}

// The first cell of `series` that pandas cannot hash (a list, an array, a
// dict, a set...), or None. Only columns of objects hold such cells.
inline py::object first_container_cell(py::handle series) {
  return find_object_cell(series, [](PyObject* cell) { return !is_hashable(cell); });
}

// The first array cell of `series`, or None. pandas hashes a single column of
// arrays by the arrays' identity, so equal arrays are not found equal.
inline py::object first_array_cell(py::handle series) {
  auto* ndarray = reinterpret_cast<PyTypeObject*>(numpy().attr("ndarray").ptr());
  return find_object_cell(series, [ndarray](PyObject* cell) { return PyObject_TypeCheck(cell, ndarray) != 0; });
}

// "lists", "arrays", ...: what an unhashable cell is, in words.
inline const char* cell_kind(py::handle cell) {
  if (py::isinstance<py::list>(cell)) return "lists";
  if (py::isinstance(cell, numpy().attr("ndarray"))) return "arrays";
  if (py::isinstance<py::dict>(cell)) return "dicts";
  if (py::isinstance<py::set>(cell)) return "sets";
  if (py::isinstance<py::tuple>(cell)) return "tuples of lists or arrays";
  return "values that cannot be hashed";
}

inline bool is_unhashable_exception(py::handle exception) {
  return PyObject_IsInstance(exception.ptr(), PyExc_TypeError) == 1 && says(exception, "unhashable type");
}
inline bool is_unhashable_error(py::error_already_set& error) { return is_unhashable_exception(error.value()); }

// The sentence for `column` whose cells include `cell`, one pandas cannot
// hash: pandas cannot `use` it ("sort by"), and what to do (HTML).
inline py::str container_column_message(py::handle column, py::handle cell, const char* use) {
  return py::str(
             "The column <b>{}</b> holds {} in its cells (for example <code>{}</code>), which pandas cannot {}."
             "<br>Please turn the cells into text first (with <b>To String</b>), or choose other columns.")
      .format(escaped(column), cell_kind(cell), escaped_short_repr(cell), use);
}

// Raises the user error of container_column_message, with `error` (or None)
// folded after it.
[[noreturn]] inline void refuse_container_column(py::handle column, py::handle cell, const char* use,
                                                 py::handle error) {
  py::str message = container_column_message(column, cell, use);
  if (error.is_none()) raise_user_error(message);
  raise_user_error(message, error);
}

// Raises the user error for the first of `columns` of `df` with a cell pandas
// cannot hash; returns when no such column is among them.
inline void refuse_container_columns(py::handle df, py::handle columns, const char* use, py::handle error) {
  for (auto column : columns) {
    py::object cell = first_container_cell(df.attr("__getitem__")(column));
    if (!cell.is_none()) refuse_container_column(column, cell, use, error);
  }
}

// Refuses the first of `columns` of `df` that holds arrays: pandas would
// compare them by identity and give a wrong result without a word.
inline void refuse_array_columns(py::handle df, py::handle columns, const char* use) {
  for (auto column : columns) {
    py::object cell = first_array_cell(df.attr("__getitem__")(column));
    if (!cell.is_none()) refuse_container_column(column, cell, use, py::none());
  }
}

// The dialog's result (the base's get_result_df); when pandas fails to hash
// a cell, `explain(error)` may refuse in the user's words first.
template <class Explain>
py::object result_explaining_unhashable(Self self, Explain explain) {
  try {
    return self.super().attr("get_result_df")();
  } catch (py::error_already_set& error) {
    if (is_unhashable_error(error)) explain(error.value());
    throw;
  }
}

// The dialog's result, refused in the user's words when one of `columns` of
// the input frame holds cells that pandas failed to hash.
inline py::object result_refusing_container_cells(Self self, py::object columns, const char* use) {
  return result_explaining_unhashable(
      self, [&](py::handle error) { refuse_container_columns(self.attr("get_df")(), columns, use, error); });
}

// ------------------------------------------------------------ values without an order

// Complex numbers have no order, and pandas computes few aggregations of them.
inline bool is_complex_series(py::handle series) {
  return py::isinstance(series, pandas().attr("Series")) &&
         truthy(pandas().attr("api").attr("types").attr("is_complex_dtype")(series.attr("dtype")));
}

// Whether pandas' sorting failed on values that cannot be compared: text
// beside numbers ('<' not supported; by several keys, pandas says that the
// key's values "is not ordered"), or arrays (no single truth value).
inline bool is_order_exception(py::handle exception) {
  if (PyObject_IsInstance(exception.ptr(), PyExc_TypeError) == 1) {
    return says(exception, "not supported between") || says(exception, "explicitly specify the categories order");
  }
  return PyObject_IsInstance(exception.ptr(), PyExc_ValueError) == 1 && says(exception, "truth value of an array");
}
inline bool is_order_error(py::error_already_set& error) { return is_order_exception(error.value()); }

// Two cells of an object series that '<' cannot compare, one of each of two
// types (text and a number, bytes and a date...), or none. Missing values
// are left out, as sorting puts them last. Runs once a sort has failed.
inline std::optional<std::pair<py::object, py::object>> incomparable_cells(py::handle series) {
  if (!is_object_series(series)) return std::nullopt;
  constexpr py::ssize_t kMostTypes = 64;
  py::dict first_of_type;
  for (auto cell : series.attr("dropna")()) {
    py::object type = py::type::of(cell);
    if (first_of_type.contains(type)) continue;
    for (auto item : first_of_type) {
      if (PyObject_RichCompareBool(item.second.ptr(), cell.ptr(), Py_LT) != -1) continue;
      PyErr_Clear();
      return std::make_pair(py::reinterpret_borrow<py::object>(item.second), py::reinterpret_borrow<py::object>(cell));
    }
    first_of_type[type] = cell;
    if (py::len(first_of_type) >= kMostTypes) break;
  }
  return std::nullopt;
}

// The type of a cell in words: "text", "a number", "bytes", "a date"...
inline py::str value_kind(py::handle cell) {
  auto types = pandas().attr("api").attr("types");
  if (py::isinstance<py::str>(cell)) return py::str("text");
  if (py::isinstance<py::bytes>(cell)) return py::str("bytes");
  if (py::isinstance<py::bool_>(cell)) return py::str("true/false");
  if (truthy(types.attr("is_number")(cell))) return py::str("a number");
  if (py::isinstance(cell, import("datetime").attr("date")) || py::isinstance(cell, numpy().attr("datetime64")))
    return py::str("a date");
  return py::str("a <b>{}</b>").format(escaped(py::type::of(cell).attr("__name__")));
}

// What to do with a column whose values have no order, where any order does.
inline const char* const kTurnIntoTextAdvice =
    "Please turn the column into text first (with <b>To String</b>), or choose other columns.";

// The sentence for the first of `columns` of `df` whose cells have no order
// between them (or hold arrays), saying that pandas cannot `use` it ("sort
// by") and what to do instead (`advice`, HTML); none when no such column is
// among them.
inline std::optional<py::str> unordered_columns_message(py::handle df, py::handle columns, const char* use,
                                                        const char* advice) {
  for (auto column : columns) {
    py::object series = df.attr("__getitem__")(column);
    py::object array = first_array_cell(series);
    if (!array.is_none()) return container_column_message(column, array, use);
    auto pair = incomparable_cells(series);
    if (!pair) continue;
    return py::str(
               "The column <b>{}</b> mixes values that have no order between them, for example <code>{}</code> "
               "({}) and <code>{}</code> ({}), so pandas cannot {} it.<br>{}")
        .format(escaped(column), escaped_short_repr(pair->first), value_kind(pair->first),
                escaped_short_repr(pair->second), value_kind(pair->second), use, advice);
  }
  return std::nullopt;
}

// Raises the user error of unordered_columns_message, with `error` folded
// after it; returns when no such column is among `columns`.
inline void refuse_unordered_columns(py::handle df, py::handle columns, const char* use, const char* advice,
                                     py::handle error) {
  if (auto message = unordered_columns_message(df, columns, use, advice)) raise_user_error(*message, error);
}

// The dialog's result; when pandas fails to order or to hash the cells of
// one of `columns` of the input frame, refused in the user's words: pandas
// cannot `use` it ("sort by"), and `order_advice` (HTML) says what to do.
inline py::object result_refusing_odd_cells(Self self, py::object columns, const char* use, const char* order_advice) {
  try {
    return self.super().attr("get_result_df")();
  } catch (py::error_already_set& error) {
    if (is_order_error(error) || is_unhashable_error(error)) {
      py::object df = self.attr("get_df")();
      refuse_unordered_columns(df, columns, use, order_advice, error.value());
      refuse_container_columns(df, columns, use, error.value());
    }
    throw;
  }
}

}  // namespace quivera
