// What kind of values a pandas column holds, and in which storage: the one
// reader every dialog asks (typed values, another column's values, the value
// pickers, the refusals). The type says it for every column but one of
// objects, whose cells are read once, in one pass: numbers only (Decimals
// among them or not) make it a column of numbers.
#pragma once

#include "quivera/column_into_column.hpp"
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

#include <optional>
#include <utility>

namespace quivera::column_fit {

// The numpy dtype in which a column of `dtype` keeps its values (int64 for
// Int64 and int64[pyarrow], float64 for Sparse[float64]).
inline py::object storage_of(py::handle dtype) {
  py::object values_type = py::getattr(dtype, "subtype", py::getattr(dtype, "numpy_dtype", dtype));
  return numpy().attr("dtype")(values_type);
}

// The precision and scale of an Arrow decimal column (10 and 2 for
// decimal128(10, 2)), or none for other columns.
inline std::optional<std::pair<int, int>> arrow_decimal(py::handle dtype) {
  if (!py::isinstance(dtype, pandas().attr("ArrowDtype"))) return std::nullopt;
  py::object arrow_type = dtype.attr("pyarrow_dtype");
  if (!py::hasattr(arrow_type, "precision") || !py::hasattr(arrow_type, "scale")) return std::nullopt;
  return std::pair{arrow_type.attr("precision").cast<int>(), arrow_type.attr("scale").cast<int>()};
}

// The kind of a column of `dtype`, from the type alone: a column of objects
// is one of mixed objects here (type_of reads its cells).
inline ColumnType type_of_dtype(py::handle dtype) {
  auto types = import("pandas.api.types");
  bool own_storage = truthy(types.attr("is_extension_array_dtype")(dtype));
  bool arrow = py::isinstance(dtype, pandas().attr("ArrowDtype"));
  auto bits = [&] { return py::int_(storage_of(dtype).attr("itemsize")).cast<int>() * 8; };
  auto numbers = [&](ValueKind kind) { return ColumnType{kind, own_storage, bits(), false, arrow}; };
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) return {ValueKind::category};
  if (py::isinstance(dtype, pandas().attr("IntervalDtype"))) return {ValueKind::intervals, true};
  if (py::isinstance(dtype, numpy().attr("dtype")) && py::str("O").equal(dtype.attr("kind")))
    return {ValueKind::objects, false, 64, false, false, true};
  if (arrow_decimal(dtype)) return {ValueKind::decimals, true, 128, false, true};
  if (truthy(types.attr("is_bool_dtype")(dtype))) return {ValueKind::truth, own_storage, 8, false, arrow};
  if (truthy(types.attr("is_integer_dtype")(dtype))) {
    auto type = numbers(ValueKind::whole);
    type.is_unsigned = truthy(types.attr("is_unsigned_integer_dtype")(dtype));
    return type;
  }
  if (truthy(types.attr("is_float_dtype")(dtype))) return numbers(ValueKind::fraction);
  if (truthy(types.attr("is_complex_dtype")(dtype))) return numbers(ValueKind::complex);
  // (Arrow's timestamps keep their zone, and its durations their kind, in its own type)
  py::object time_type = py::getattr(dtype, "pyarrow_dtype", dtype);
  if (truthy(types.attr("is_datetime64_any_dtype")(dtype))) {
    bool zoned = !py::getattr(time_type, "tz", py::none()).is_none();
    return {zoned ? ValueKind::zoned_dates : ValueKind::dates, own_storage, 64, false, arrow};
  }
  if (truthy(types.attr("is_timedelta64_dtype")(dtype)) || py::str("m").equal(py::getattr(dtype, "kind", py::none())))
    return {ValueKind::durations, own_storage, 64, false, arrow};
  if (is_text_dtype(dtype)) return {ValueKind::text, own_storage, 64, false, arrow};
  return {ValueKind::other, own_storage, 64, false, arrow};
}

// The kind of the column `series` (a pandas Series; a dtype is read by its
// type alone). A column of objects whose present cells are all numbers (no
// true/false values) is a column of numbers: of Decimals where one is a
// Decimal (what database loaders give for NUMERIC, and what a fill with 0.0
// leaves among them), else of whole numbers or fractions. Read in one pass
// over the cells; any other column by its type alone.
inline ColumnType type_of(py::handle series) {
  if (!py::isinstance(series, pandas().attr("Series"))) return type_of_dtype(series);
  ColumnType type = type_of_dtype(series.attr("dtype"));
  if (!type.objects) return type;
  auto* decimal = reinterpret_cast<PyTypeObject*>(import("decimal").attr("Decimal").ptr());
  auto* numpy_integer = reinterpret_cast<PyTypeObject*>(numpy().attr("integer").ptr());
  auto* numpy_floating = reinterpret_cast<PyTypeObject*>(numpy().attr("floating").ptr());
  auto* numpy_number = reinterpret_cast<PyTypeObject*>(numpy().attr("number").ptr());
  auto* numpy_truth = reinterpret_cast<PyTypeObject*>(numpy().attr("bool_").ptr());
  auto* fraction = reinterpret_cast<PyTypeObject*>(import("fractions").attr("Fraction").ptr());
  py::object number = import("numbers").attr("Number");
  // Other numbers (Fractions, complex numbers, registered ones) and
  // true/false values keep the column one of objects, of those only.
  auto other_number_or_truth = [&](PyObject* cell) {
    if (PyBool_Check(cell) || PyComplex_Check(cell) || PyObject_TypeCheck(cell, fraction) ||
        PyObject_TypeCheck(cell, numpy_number) || PyObject_TypeCheck(cell, numpy_truth))
      return true;
    int registered = PyObject_IsInstance(cell, number.ptr());
    if (registered < 0) throw py::error_already_set();
    return registered == 1;
  };
  MissingCell missing;
  bool decimals = false, fractions = false, any = false, others = false;
  py::object other = find_object_cell(series, [&](PyObject* cell) {
    if (missing(cell)) return false;
    any = true;
    if (PyObject_TypeCheck(cell, decimal)) {
      decimals = true;
      return false;
    }
    if (!PyBool_Check(cell) && (PyLong_Check(cell) || PyObject_TypeCheck(cell, numpy_integer))) return false;
    if (PyFloat_Check(cell) || PyObject_TypeCheck(cell, numpy_floating)) {
      fractions = true;
      return false;
    }
    if (!other_number_or_truth(cell)) return true;
    others = true;
    return false;
  });
  if (!any || !other.is_none()) return type;
  if (others) {
    type.numbers_or_truths = true;
    return type;
  }
  type.kind = decimals ? ValueKind::decimals : fractions ? ValueKind::fraction : ValueKind::whole;
  return type;
}

}  // namespace quivera::column_fit
