// What kind of values a pandas column holds, and in which storage: the one
// reader every dialog asks (typed values, another column's values, the value
// pickers, the refusals). The type says it for every column but one of
// objects, whose cells are read once, in one pass: numbers only (Decimals
// among them or not) make it a column of numbers.
#pragma once

#include "quivera/column_into_column.hpp"
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

#include <cstdint>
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

// --- columns of objects, read once while their cells stay -------------------
//
// Reading a column of objects visits every cell (10 million cells: a quarter
// of a second), and the pickers and Execute ask for the kind again and again.
// A kind read is kept for the buffer of cells it was read from, together with
// a Series that views that buffer: under copy-on-write, pandas writes into a
// frame whose buffer another Series still views only after copying it, so
// while the kind is kept no write reaches those cells (a frame written to
// moves its column to a new buffer, which is read afresh), and the buffer's
// address cannot be taken by another one. Kept kinds belong to the frames
// they were read for, and go when the last of those frames goes.

// What the cells of a column of objects hold: a kind of numbers, or objects
// (of numbers and true/false values only, or not).
struct ObjectCells {
  ValueKind kind;
  bool numbers_or_truths = false;
};

namespace kinds_kept {

// quivera._kinds holds the store, so every module of the package shares it:
// `_object_kinds`: (address, rows, step) -> (the Series viewing it, kind,
// numbers and true/false values only);
// `_object_kind_frames`: id(frame) -> (weak reference, {label: buffer key}).
inline py::module_ store() { return import("quivera._kinds"); }

// Where the cells of a numpy column of objects lie: (address, rows, step),
// or None for any other storage.
inline py::object buffer_key(py::handle series) {
  py::object values = series.attr("to_numpy")();
  if (!py::isinstance<py::array>(values)) return py::none();
  py::array array = py::reinterpret_borrow<py::array>(values);
  if (array.ndim() != 1 || !py::str("O").equal(array.dtype().attr("kind"))) return py::none();
  return py::make_tuple(reinterpret_cast<std::uintptr_t>(array.data()), array.shape(0), array.strides(0));
}

// A buffer no frame keeps a kind for any more lets go of its Series.
inline void forget_unless_kept(py::handle key) {
  // (a snapshot: a frame that goes meanwhile changes the store)
  py::list entries = py::dict(store().attr("_object_kind_frames")).attr("values")();
  for (auto entry : entries) {
    py::dict labels = py::reinterpret_borrow<py::tuple>(entry)[1];
    for (auto kept : labels) {
      if (py::reinterpret_borrow<py::object>(kept.second).equal(key)) return;
    }
  }
  py::dict(store().attr("_object_kinds")).attr("pop")(key, py::none());
}

// A frame that went takes its kinds with it (the weak reference's callback).
inline void forget_frame(py::handle frame_id) {
  py::object entry = py::dict(store().attr("_object_kind_frames")).attr("pop")(frame_id, py::none());
  if (entry.is_none()) return;
  for (auto kept : py::dict(entry[py::int_(1)])) forget_unless_kept(kept.second);
}

inline std::optional<ObjectCells> known(py::handle key) {
  if (key.is_none()) return std::nullopt;
  py::object kept = py::dict(store().attr("_object_kinds")).attr("get")(key);
  if (kept.is_none()) return std::nullopt;
  return ObjectCells{static_cast<ValueKind>(kept[py::int_(1)].cast<int>()), kept[py::int_(2)].cast<bool>()};
}

// Keeps what `series`, the column `label` of `frame`, holds.
inline void keep(py::handle frame, py::handle label, py::handle series, py::handle key, ObjectCells cells) {
  py::module_ kinds = store();
  py::dict frames = kinds.attr("_object_kind_frames");
  py::int_ frame_id(reinterpret_cast<std::uintptr_t>(frame.ptr()));
  py::object entry = frames.attr("get")(frame_id);
  if (entry.is_none() || !entry[py::int_(0)]().is(frame)) {
    if (!entry.is_none()) forget_frame(frame_id);  // another frame's, gone by now
    py::object forget = kinds.attr("_forget_frame");
    entry = py::make_tuple(import("weakref").attr("ref")(frame, partial(forget, frame_id)), py::dict());
    frames[frame_id] = entry;
  }
  py::dict labels = entry[py::int_(1)];
  py::object before = labels.attr("get")(label);
  labels[label] = key;
  // (a Series of its own: the caller's may be changed by the caller)
  py::dict(kinds.attr("_object_kinds"))[key] =
      py::make_tuple(series.attr("copy")("deep"_a = false), static_cast<int>(cells.kind), cells.numbers_or_truths);
  if (!before.is_none() && !before.equal(key)) forget_unless_kept(before);
}

}  // namespace kinds_kept

// The kind of the cells of a column of objects, read in one pass (counted in
// quivera._kinds._object_cell_passes).
inline ObjectCells object_cells_kind(py::handle series, ValueKind as_typed) {
  py::module_ kinds = kinds_kept::store();
  kinds.attr("_object_cell_passes") = py::int_(kinds.attr("_object_cell_passes")) + py::int_(1);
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
    if (PyFloat_CheckExact(cell)) {
      fractions = true;
      return false;
    }
    if (PyLong_CheckExact(cell)) return false;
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
  if (!any || !other.is_none()) return {as_typed};
  if (others) return {as_typed, true};
  return {decimals ? ValueKind::decimals : fractions ? ValueKind::fraction : ValueKind::whole};
}

inline ColumnType with_cells(ColumnType type, ObjectCells cells) {
  type.kind = cells.kind;
  type.numbers_or_truths = cells.numbers_or_truths;
  return type;
}

// The kind of the column `series` (a pandas Series; a dtype is read by its
// type alone). A column of objects whose present cells are all numbers (no
// true/false values) is a column of numbers: of Decimals where one is a
// Decimal (what database loaders give for NUMERIC, and what a fill with 0.0
// leaves among them), else of whole numbers or fractions. Read in one pass
// over the cells, unless a frame keeps the kind of those very cells; any
// other column by its type alone.
inline ColumnType type_of(py::handle series) {
  if (!py::isinstance(series, pandas().attr("Series"))) return type_of_dtype(series);
  ColumnType type = type_of_dtype(series.attr("dtype"));
  if (!type.objects) return type;
  if (auto kept = kinds_kept::known(kinds_kept::buffer_key(series))) return with_cells(type, *kept);
  return with_cells(type, object_cells_kind(series, type.kind));
}

// The kind of `series`, the column `label` of `frame`: a column of objects
// is read once for as long as `frame` holds the same cells, and the kind
// kept for every reader of those cells (type_of).
inline ColumnType type_of(py::handle series, py::handle frame, py::handle label) {
  if (!py::isinstance(series, pandas().attr("Series"))) return type_of(series);  // (a label twice: a frame)
  ColumnType type = type_of_dtype(series.attr("dtype"));
  if (!type.objects) return type;
  py::object key = kinds_kept::buffer_key(series);
  if (auto kept = kinds_kept::known(key)) return with_cells(type, *kept);
  ObjectCells cells = object_cells_kind(series, type.kind);
  if (!key.is_none()) kinds_kept::keep(frame, label, series, key, cells);
  return with_cells(type, cells);
}

}  // namespace quivera::column_fit
