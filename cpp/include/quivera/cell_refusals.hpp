// What refusals show of a frame's cells, and the cells pandas cannot hash:
// lists, dicts and sets. pandas cannot find duplicates of, sort, group, join,
// pivot or encode by a column that holds them; it fails with "unhashable
// type", and the dialogs then name the column and a cell.
#pragma once

#include "quivera/classes.hpp"
#include "quivera/glue.hpp"

namespace quivera {

// The HTML-escaped repr of a data value; numpy scalars as the plain values
// they hold (2, not np.int64(2)).
inline py::str escaped_repr(py::handle value) {
  py::object plain = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance(plain, numpy().attr("generic"))) plain = plain.attr("item")();
  return escaped(py::repr(plain));
}

// The first cell of `series` that holds a list, dict or set, or None.
inline py::object first_container_cell(py::handle series) {
  if (!py::isinstance(series, pandas().attr("Series"))) return py::none();
  if (!truthy(pandas().attr("api").attr("types").attr("is_object_dtype")(series.attr("dtype")))) return py::none();
  py::object containers = py::make_tuple(builtins().attr("list"), builtins().attr("dict"), builtins().attr("set"));
  for (auto value : series) {
    if (py::isinstance(value, containers)) return py::reinterpret_borrow<py::object>(value);
  }
  return py::none();
}

inline bool is_unhashable_error(py::error_already_set& error) {
  return error.matches(PyExc_TypeError) && says(error.value(), "unhashable type");
}

// Raises the user error for the first of `columns` of `df` with containers in
// its cells, saying that pandas cannot `use` it ("sort by"), with `error`
// folded after it; returns when no such column is among them.
inline void refuse_container_columns(py::handle df, py::handle columns, const char* use, py::handle error) {
  for (auto column : columns) {
    py::object cell = first_container_cell(df.attr("__getitem__")(column));
    if (cell.is_none()) continue;
    raise_user_error(py::str("The column <b>{}</b> holds lists or other containers in its cells (for example "
                             "<code>{}</code>), which pandas cannot {}.<br>Please turn the cells into text first "
                             "(with <b>To String</b>), or choose other columns.")
                         .format(escaped(column), escaped(py::repr(cell)), use),
                     error);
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
// the input frame holds containers that pandas failed on.
inline py::object result_refusing_container_cells(Self self, py::object columns, const char* use) {
  return result_explaining_unhashable(
      self, [&](py::handle error) { refuse_container_columns(self.attr("get_df")(), columns, use, error); });
}

}  // namespace quivera
