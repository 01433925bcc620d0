// Which columns hold text. pandas keeps text in many storages: object, "str"
// (Python- or Arrow-backed), "string[python]", "string[pyarrow]" and
// pd.ArrowDtype of pyarrow's string types; every dialog and view that looks
// for text columns asks here. A category of strings is a category, not text.
#pragma once

#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"

#include <cmath>
#include <cstddef>
#include <string>

namespace quivera {

// Whether `dtype` stores text: numpy object (which may also hold other
// values), pandas' StringDtype in any storage, or pd.ArrowDtype of "string"
// or "large_string" ("string_view" has no .str methods in pandas). Read
// without pandas' is_object_dtype, which raises on such Arrow types.
inline bool is_text_dtype(py::handle dtype) {
  if (py::isinstance(dtype, numpy().attr("dtype"))) return py::str(dtype.attr("kind")).equal(py::str("O"));
  if (py::isinstance(dtype, pandas().attr("StringDtype"))) return true;
  if (!py::isinstance(dtype, pandas().attr("ArrowDtype"))) return false;
  std::string arrow = py::str(dtype.attr("pyarrow_dtype"));
  return arrow == "string" || arrow == "large_string";
}

// The labels of `df`'s text columns, in frame order.
inline py::list text_columns(py::handle df) {
  py::list names;
  py::list labels = df.attr("columns").attr("tolist")();
  py::list dtypes = df.attr("dtypes").attr("tolist")();
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) {
    if (is_text_dtype(dtypes[i])) names.append(labels[i]);
  }
  return names;
}

// Whether a cell of objects is a missing value: None, NaN, pd.NA or NaT.
// Made once for a pass over many cells: it looks up pd.NA and NaT once.
class MissingCell {
 public:
  MissingCell() : na_(pandas().attr("NA")), nat_(pandas().attr("NaT")) {}
  bool operator()(PyObject* cell) const {
    if (cell == Py_None || (PyFloat_Check(cell) && std::isnan(PyFloat_AS_DOUBLE(cell)))) return true;
    return cell == na_.ptr() || cell == nat_.ptr();
  }

 private:
  py::object na_, nat_;
};

// For a category column, whether the category of each row is neither text
// nor missing (a numpy array of booleans); None for other columns and where
// every category is text.
inline py::object category_rows_without_text(py::handle series) {
  py::object dtype = series.attr("dtype");
  if (!py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return py::none();
  MissingCell missing;
  py::list other_codes;
  py::ssize_t code = 0;
  for (auto category : dtype.attr("categories")) {
    if (!PyUnicode_Check(category.ptr()) && !missing(category.ptr())) other_codes.append(code);
    ++code;
  }
  if (other_codes.empty()) return py::none();
  return series.attr("cat").attr("codes").attr("isin")(other_codes).attr("to_numpy")();
}

// The first cell of `series` (of objects, or a category) that is neither
// text nor missing, or None.
inline py::object first_cell_without_text(py::handle series) {
  py::object rows = category_rows_without_text(series);
  if (!rows.is_none()) {
    if (!truthy(rows.attr("any")())) return py::none();
    return series.attr("iloc")[rows.attr("argmax")()];
  }
  MissingCell missing;
  return find_object_cell(series, [&](PyObject* cell) { return !PyUnicode_Check(cell) && !missing(cell); });
}

// How many cells of `series` are neither text nor missing: numbers, bytes,
// lists, arrays... beside text in a column of objects or among the
// categories of a category; 0 for other columns.
inline std::size_t count_cells_without_text(py::handle series) {
  py::object rows = category_rows_without_text(series);
  if (!rows.is_none()) return rows.attr("sum")().cast<std::size_t>();
  MissingCell missing;
  std::size_t count = 0;
  find_object_cell(series, [&](PyObject* cell) {
    if (!PyUnicode_Check(cell) && !missing(cell)) ++count;
    return false;
  });
  return count;
}

// Whether `series` holds text a string method can work on: any column of
// pandas' text types; a column of objects only when one of its cells is a
// str, or when all are missing. Objects that are no text (bytes, lists,
// sets, arrays) have no string methods: pandas refuses bytes and turns the
// others into missing values, although numpy keeps them as it keeps text.
// A category holds text where its categories do (pandas' string methods
// work on them) and, as for objects, a row holds one of them or no row
// holds another value: text categories no row uses (left by a filter)
// are no text of the column.
inline bool holds_text(py::handle series) {
  py::object dtype = series.attr("dtype");
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    if (!holds_text(
            pandas().attr("Series")(dtype.attr("categories"), "dtype"_a = dtype.attr("categories").attr("dtype"))))
      return false;
    py::object other_rows = category_rows_without_text(series);
    if (other_rows.is_none() || !truthy(other_rows.attr("any")())) return true;
    py::object present = series.attr("cat").attr("codes").attr("to_numpy")().attr("__ge__")(0);
    return truthy(present.attr("__and__")(other_rows.attr("__invert__")()).attr("any")());
  }
  if (!is_object_series(series)) return is_text_dtype(dtype);
  if (!find_object_cell(series, [](PyObject* cell) { return PyUnicode_Check(cell) != 0; }).is_none()) return true;
  return first_cell_without_text(series).is_none();
}

// The labels of `df`'s columns that hold text (holds_text), in frame order:
// the columns a string method can work on.
inline py::list columns_holding_text(py::handle df) {
  py::list names;
  py::list labels = df.attr("columns").attr("tolist")();
  py::object by_position = df.attr("iloc");
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) {
    py::object column = by_position[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
    if (is_text_dtype(column.attr("dtype")) && holds_text(column)) names.append(labels[i]);
  }
  return names;
}

// The names under which select_dtypes finds `df`'s pd.ArrowDtype text columns
// ("string" finds only StringDtype, and "string[pyarrow]" names StringDtype
// too): "utf8[pyarrow]" and "large_string[pyarrow]", each once, in frame
// order. Empty for frames without them, so code for other frames stays
// free of pyarrow.
inline py::list arrow_text_dtype_names(py::handle df) {
  py::list names;
  for (auto dtype : df.attr("dtypes").attr("tolist")()) {
    if (!py::isinstance(dtype, pandas().attr("ArrowDtype")) || !is_text_dtype(dtype)) continue;
    py::str name(py::str(dtype.attr("pyarrow_dtype")).equal(py::str("string")) ? "utf8[pyarrow]"
                                                                               : "large_string[pyarrow]");
    if (!names.contains(name)) names.append(name);
  }
  return names;
}

}  // namespace quivera
