// Column figures from the C++ profiling engine: the columns' buffers are laid
// out under the GIL (no copies), the engine runs without it on several
// threads, and the figures come back as dicts. Texts are read in place, as
// Python strings or as Arrow buffers. Column kinds the engine does not read
// (periods, intervals, mixed objects, other Arrow types) go through pandas.
#include "suite.hpp"

#include "quivera/arrow_texts.hpp"
#include "quivera/profile.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace quivera::explore {

namespace {

namespace qp = quivera::profile;

// What keeps a column's buffers alive and readable while the engine runs.
struct Prepared {
  std::optional<qp::ColumnView> view;  // empty: pandas computes the figures
  std::vector<py::object> keep_alive;
  std::size_t bytes = 0;  // what the column's values take, as pandas' deep memory usage counts them
  // An Arrow float column holding NaN or -0.0, which pandas counts apart
  // from the missing rows and from 0.0: the engine's figures of its numbers,
  // with pandas' counts of its values.
  bool counts_from_pandas = false;
  bool nan_values = false;  // pandas' sums of the column are NaN
  // Values copied for the engine have no lasting address to be remembered by;
  // a mask copied from an Arrow validity bitmap is named by the bitmap's.
  bool copied = false;
  std::uintptr_t mask_source = 0;
};

std::optional<qp::Kind> numeric_kind(char kind, py::ssize_t itemsize) {
  switch (kind) {
    case 'f':
      if (itemsize == 8) return qp::Kind::float64;
      if (itemsize == 4) return qp::Kind::float32;
      return std::nullopt;
    case 'i':
      if (itemsize == 8) return qp::Kind::int64;
      if (itemsize == 4) return qp::Kind::int32;
      if (itemsize == 2) return qp::Kind::int16;
      return qp::Kind::int8;
    case 'u':
      if (itemsize == 8) return qp::Kind::uint64;
      if (itemsize == 4) return qp::Kind::uint32;
      if (itemsize == 2) return qp::Kind::uint16;
      return qp::Kind::uint8;
    case 'b': return qp::Kind::boolean;
    case 'M':
    case 'm': return qp::Kind::time;
    default: return std::nullopt;
  }
}

// The engine reads numbers in this machine's byte order only.
bool set_buffer(Prepared& prepared, qp::ColumnView& view, py::object values) {
  py::array array = py::array::ensure(values);
  if (!array || array.ndim() != 1 || !truthy(array.dtype().attr("isnative"))) return false;
  prepared.keep_alive.push_back(array);
  prepared.bytes += static_cast<std::size_t>(array.nbytes());
  view.data = array.data();
  view.length = static_cast<std::size_t>(array.shape(0));
  view.stride = array.strides(0);
  return true;
}

bool set_mask(Prepared& prepared, qp::ColumnView& view, py::object mask) {
  py::array array = py::array::ensure(mask);
  if (!array || array.ndim() != 1 || array.itemsize() != 1 || array.strides(0) != 1) return false;
  prepared.keep_alive.push_back(array);
  prepared.bytes += static_cast<std::size_t>(array.nbytes());
  view.mask = static_cast<const std::uint8_t*>(array.data());
  return true;
}

// Python strings read in place: a compact str's bytes with its kind, which is
// canonical, so equal texts have equal bytes; rows are counted by object
// address first. The objects are read on the engine's thread without the
// GIL: the array is kept alive, str objects are immutable, and reading them
// touches no reference count. Any value that is neither a str nor missing
// makes the column one for pandas.
// The bytes of an object column as pandas counts them, every row's object
// anew: the pointers and the mean size of the objects of a few rows spread
// over the column.
std::size_t object_column_bytes(const py::array& array) {
  constexpr py::ssize_t kSampled = 64;
  const py::ssize_t rows = array.shape(0);
  if (rows == 0) return 0;
  const py::ssize_t sampled = std::min(rows, kSampled);
  py::object size_of = import("sys").attr("getsizeof");
  py::object items = array.attr("__getitem__")(py::slice(0, rows, std::max<py::ssize_t>(1, rows / sampled)));
  std::size_t object_bytes = 0, seen = 0;
  for (auto item : items) {
    if (seen == static_cast<std::size_t>(sampled)) break;
    object_bytes += size_of(item).cast<std::size_t>();
    ++seen;
  }
  return static_cast<std::size_t>(rows) * (sizeof(PyObject*) + object_bytes / std::max<std::size_t>(seen, 1));
}

bool read_texts(Prepared& prepared, py::object objects) {
  py::array array = py::array::ensure(objects);
  if (!array || array.ndim() != 1 || array.dtype().kind() != 'O') return false;
  prepared.keep_alive.push_back(array);
  prepared.bytes += object_column_bytes(array);
  PyObject* na = pandas().attr("NA").ptr();  // singletons: alive as long as pandas is
  PyObject* nat = pandas().attr("NaT").ptr();
  qp::ColumnView view{qp::Kind::text, array.data(), static_cast<std::size_t>(array.shape(0)), array.strides(0)};
  view.read_object = [na, nat](std::uintptr_t address, qp::TextValue* text) {
    auto* item = reinterpret_cast<PyObject*>(address);
    if (PyUnicode_CheckExact(item)) {
      auto kind = static_cast<std::size_t>(PyUnicode_KIND(item));
      text->bytes = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                     static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) * kind);
      text->tag = static_cast<std::uint8_t>(kind);
      return true;
    }
    text->missing = item == Py_None || item == na || item == nat ||
                    (PyFloat_CheckExact(item) && std::isnan(PyFloat_AS_DOUBLE(item)));
    return text->missing;
  };
  prepared.view = view;
  return true;
}

// Arrow strings ("utf8" or "large_utf8" chunks) read from their offsets and
// data buffers; the capsules keep the buffers alive until the engine is done.
bool read_arrow_texts(Prepared& prepared, py::object chunked, std::size_t length) {
  auto chunks = arrow_text_chunks(chunked, prepared.keep_alive);
  if (!chunks) return false;
  qp::ColumnView view{qp::Kind::text, nullptr, length};
  view.arrow_chunks = std::move(*chunks);
  for (const auto& chunk : view.arrow_chunks) prepared.bytes += qp::arrow_text_bytes(chunk);
  prepared.view = std::move(view);
  return true;
}

// Whether a float column holds, beside its missing rows, a NaN or a negative
// zero: values of their own to pandas' counts of an Arrow column. Read as
// bit patterns, in a loop without branches.
template <class Bits>
std::pair<bool, bool> nan_and_negative_zero(const qp::ColumnView& view) {
  constexpr Bits kSign = Bits{1} << (sizeof(Bits) * 8 - 1);
  constexpr Bits kInfinity = sizeof(Bits) == 8 ? Bits(0x7ff0000000000000) : Bits(0x7f800000);
  const auto* values = static_cast<const Bits*>(view.data);  // contiguous: read from the Arrow buffer
  Bits nan = 0, negative_zero = 0;
  auto scan = [&](auto present) {
    for (std::size_t row = 0; row < view.length; ++row) {
      nan |= present(row) & Bits((values[row] & ~kSign) > kInfinity);
      negative_zero |= present(row) & Bits(values[row] == kSign);
    }
  };
  if (view.mask) {
    scan([&](std::size_t row) { return Bits(view.mask[row] == 0); });
  } else {
    scan([](std::size_t) { return Bits(1); });
  }
  return {nan != 0, negative_zero != 0};
}

// Arrow numbers and booleans: the values buffer read in place (booleans,
// packed in bits, copied to a byte each), and the missing rows as a byte
// each. The values under a missing row are whatever the buffer holds there;
// the mask keeps the engine off them.
void read_arrow_numbers(Prepared& prepared, py::object series, py::object chunked) {
  py::object dtype = series.attr("dtype").attr("numpy_dtype");
  const char kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
  if (kind != 'i' && kind != 'u' && kind != 'b' && kind != 'f') return;
  auto numeric = numeric_kind(kind, dtype.attr("itemsize").cast<py::ssize_t>());
  if (!numeric) return;
  // Only plain numbers lay their values out in one buffer of that width.
  py::object types = import("pyarrow.types"), type = chunked.attr("type");
  if (!truthy(types.attr("is_integer")(type)) && !truthy(types.attr("is_floating")(type)) &&
      !truthy(types.attr("is_boolean")(type)))
    return;
  // Several chunks are combined into new buffers, freed once read: their
  // addresses may come again for another column.
  const bool combined = chunked.attr("num_chunks").cast<std::size_t>() != 1;
  py::object array = combined ? chunked.attr("combine_chunks")() : chunked.attr("chunk")(0);
  prepared.copied = combined;
  const auto length = py::len(array);
  py::list buffers = array.attr("buffers")();
  py::object values;
  if (kind == 'b' || length == 0 || buffers[1].is_none()) {
    prepared.copied = true;
    values = array.attr("fill_null")(kind == 'b' ? py::object(py::bool_(false)) : py::object(py::int_(0)))
                 .attr("to_numpy")("zero_copy_only"_a = false);
  } else {
    const auto itemsize = dtype.attr("itemsize").cast<std::size_t>();
    values = numpy().attr("frombuffer")(buffers[1], "dtype"_a = dtype, "count"_a = length,
                                        "offset"_a = array.attr("offset").cast<std::size_t>() * itemsize);
  }
  qp::ColumnView view{*numeric};
  if (!set_buffer(prepared, view, values)) return;
  if (array.attr("null_count").cast<std::size_t>() > 0) {
    if (!set_mask(prepared, view, array.attr("is_null")().attr("to_numpy")("zero_copy_only"_a = false))) return;
    prepared.mask_source = buffers[0].attr("address").cast<std::uintptr_t>();
  }
  if (kind == 'f') {
    const auto [nan, negative_zero] = view.kind == qp::Kind::float64 ? nan_and_negative_zero<std::uint64_t>(view)
                                                                     : nan_and_negative_zero<std::uint32_t>(view);
    prepared.counts_from_pandas = nan || negative_zero;
    prepared.nan_values = nan;
  }
  prepared.view = view;
}

Prepared prepare(py::object series) {
  Prepared prepared;
  py::object dtype = series.attr("dtype");
  py::object array = series.attr("array");
  auto pandas_types = import("pandas.api.types");
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    qp::ColumnView view{qp::Kind::codes};
    py::array codes = py::array::ensure(array.attr("codes"));
    if (codes && set_buffer(prepared, view, codes)) {
      view.code_width = static_cast<int>(codes.itemsize());
      prepared.view = view;
    }
    return prepared;
  }
  if (py::hasattr(array, "_mask") && py::hasattr(array, "_data")) {  // nullable integers, floats, booleans
    py::array data = py::array::ensure(array.attr("_data"));
    if (!data) return prepared;
    auto kind = numeric_kind(data.dtype().kind(), data.itemsize());
    if (!kind) return prepared;
    qp::ColumnView view{*kind};
    if (set_buffer(prepared, view, data) && set_mask(prepared, view, array.attr("_mask"))) prepared.view = view;
    return prepared;
  }
  char kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
  if ((kind == 'M' || kind == 'm') && py::hasattr(array, "asi8")) {  // with or without a time zone
    qp::ColumnView view{qp::Kind::time};
    if (set_buffer(prepared, view, array.attr("asi8"))) prepared.view = view;
    return prepared;
  }
  if (py::isinstance(dtype, pandas().attr("StringDtype"))) {
    if (py::hasattr(array, "_ndarray")) {
      read_texts(prepared, array.attr("_ndarray"));
    } else if (py::hasattr(array, "_pa_array")) {
      read_arrow_texts(prepared, array.attr("_pa_array"), py::len(array));
    }
    return prepared;
  }
  if (py::hasattr(array, "_pa_array")) {  // pd.ArrowDtype: strings and numbers are read, other types go through pandas
    if (!read_arrow_texts(prepared, array.attr("_pa_array"), py::len(array)))
      read_arrow_numbers(prepared, series, array.attr("_pa_array"));
    return prepared;
  }
  if (!py::isinstance(dtype, numpy().attr("dtype"))) return prepared;  // other extension types
  if (kind == 'O') {
    read_texts(prepared, series.attr("to_numpy")());
    return prepared;
  }
  auto itemsize = dtype.attr("itemsize").cast<py::ssize_t>();
  if (kind == 'f' && itemsize == 2) {  // half floats are read widened: float32 holds each one exactly
    qp::ColumnView view{qp::Kind::float32};
    prepared.copied = true;
    if (set_buffer(prepared, view, series.attr("to_numpy")("dtype"_a = "float32"))) prepared.view = view;
    return prepared;
  }
  auto numeric = numeric_kind(kind, itemsize);
  if (!numeric) return prepared;
  qp::ColumnView view{*numeric};
  // Numbers written big-endian are read through a copy in this machine's
  // byte order (pandas cannot count their values either).
  bool native = truthy(dtype.attr("isnative"));
  prepared.copied = !native;
  py::object values =
      native ? series.attr("to_numpy")() : series.attr("to_numpy")("dtype"_a = dtype.attr("newbyteorder")("="));
  if (set_buffer(prepared, view, values)) prepared.view = view;
  (void)pandas_types;
  return prepared;
}

py::list top_list(py::object series, const std::vector<qp::ValueCount>& top) {
  py::list result;
  py::object iloc = series.attr("iloc");
  for (const auto& entry : top) {
    result.append(py::make_tuple(iloc[py::int_(entry.first_row)], py::int_(entry.count)));
  }
  return result;
}

py::object uint_of(qp::WideUInt value) {
  return (py::int_(static_cast<std::uint64_t>(value >> 64)) << py::int_(64)) |
         py::int_(static_cast<std::uint64_t>(value));
}

py::object int_of(qp::WideInt value) {
  return value < 0 ? -uint_of(qp::WideUInt(0) - qp::WideUInt(value)) : uint_of(qp::WideUInt(value));
}

// A whole-number column's figures as Python numbers, exactly: min and max
// as ints, the others as Fractions (doubles lose the last digits of ids
// near 1e18 and of nanosecond times). The variance is None below two
// values.
py::dict exact_figures_of(const qp::ColumnProfile& p) {
  const qp::ExactFigures& e = p.exact;
  py::object fraction = import("fractions").attr("Fraction");
  py::int_ count(p.count);
  py::dict d;
  d["min"] = int_of(e.min);
  d["max"] = int_of(e.max);
  d["mean"] = fraction(int_of(e.sum), count);
  d["q25"] = fraction(int_of(e.quarters[0]), 4);
  d["q50"] = fraction(int_of(e.quarters[1]), 4);
  d["q75"] = fraction(int_of(e.quarters[2]), 4);
  d["var"] = py::none();
  if (p.count > 1) {
    // (squares - offset**2 / count) * unit**2 / (count - 1)
    py::object squares = (py::int_(e.squares_high) << py::int_(128)) | uint_of(e.squares_low);
    py::object offset = int_of(e.offset);
    py::int_ unit(e.unit), less_one(p.count - 1);
    d["var"] = fraction((count * squares - offset * offset) * unit * unit, count * less_one);
  }
  return d;
}

py::dict figures_of(py::object series, const qp::ColumnProfile& p) {
  py::dict d;
  d["rows"] = p.rows;
  d["count"] = p.count;
  d["missing"] = p.missing;
  d["unique"] = p.unique;
  d["engine"] = true;
  d["has_numeric"] = p.has_numeric;
  if (p.has_numeric) {
    py::object iloc = series.attr("iloc");
    d["min"] = p.min;
    d["max"] = p.max;
    d["mean"] = p.mean;
    d["var"] = p.var;
    d["std"] = p.std;
    d["q25"] = p.q25;
    d["q50"] = p.q50;
    d["q75"] = p.q75;
    d["min_value"] = iloc[py::int_(p.min_row)];
    d["max_value"] = iloc[py::int_(p.max_row)];
    d["zeros"] = p.zeros;
    d["positives"] = p.positives;
    d["negatives"] = p.negatives;
    d["infinities"] = p.infinities;
    if (p.exact.known) d["exact"] = exact_figures_of(p);
  }
  d["top"] = top_list(series, p.top);
  return d;
}

// The same figures from pandas, for the kinds the engine does not read.
py::dict figures_from_pandas(py::object series, std::size_t top_values) {
  py::dict d;
  std::size_t rows = py::len(series);
  std::size_t missing = series.attr("isna")().attr("sum")().cast<std::size_t>();
  d["rows"] = rows;
  d["count"] = rows - missing;
  d["missing"] = missing;
  d["unique"] = series.attr("nunique")();
  d["engine"] = false;
  d["has_numeric"] = false;
  py::list top;
  if (top_values) {
    py::object counts = series.attr("value_counts")("dropna"_a = true).attr("head")(top_values);
    py::list values = counts.attr("index").attr("tolist")();
    py::list numbers = counts.attr("tolist")();
    for (std::size_t i = 0; i < py::len(values); ++i) top.append(py::make_tuple(values[i], numbers[i]));
  }
  d["top"] = top;
  return d;
}

// pandas' counts of a column's values in place of the engine's; with NaN
// among the values, pandas' mean and spread are NaN too (its extremes and
// quartiles pass over them, as the engine's do).
void take_pandas_counts(py::dict figures, py::object series, std::size_t top_values, bool nan_values) {
  py::dict counted = figures_from_pandas(series, top_values);
  for (const char* key : {"count", "missing", "unique", "top"}) figures[key] = counted[key];
  if (nan_values && truthy(figures["has_numeric"]))
    for (const char* key : {"mean", "var", "std"}) figures[key] = std::nan("");
}

// The row positions of a sample, each checked against the frame's length.
std::vector<std::size_t> sample_rows(py::object rows, std::size_t length) {
  std::vector<std::size_t> out;
  py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> positions(rows);
  out.reserve(static_cast<std::size_t>(positions.size()));
  for (std::int64_t row : std::span(positions.data(), static_cast<std::size_t>(positions.size()))) {
    if (row < 0 || static_cast<std::size_t>(row) >= length)
      raise(PyExc_IndexError, py::str("row {} of {}").format(row, length));
    out.push_back(static_cast<std::size_t>(row));
  }
  return out;
}

// A frame's columns laid out for the engine, with what their figures need
// afterwards: made and turned into figures under the GIL, counted without it
// (the engine touches only `views` and `options`).
struct ProfileRequest {
  std::vector<py::object> series;
  std::vector<Prepared> prepared;
  py::object rows;
  std::optional<std::vector<std::size_t>> sample;
  std::vector<qp::TakenRows> taken;
  std::vector<qp::ColumnView> views;
  std::vector<std::size_t> engine_columns;
  std::size_t top_values = 0;
  bool numeric_figures = true;
  qp::Options options;
};

ProfileRequest make_request(py::object df, py::object positions, std::size_t top_values, bool numeric_figures,
                            unsigned threads, double memory_share, py::object rows) {
  ProfileRequest request;
  request.rows = rows;
  request.top_values = top_values;
  request.numeric_figures = numeric_figures;
  py::object iloc = df.attr("iloc");
  auto& series = request.series;
  if (positions.is_none()) {
    std::size_t n = py::len(df.attr("columns"));
    for (std::size_t i = 0; i < n; ++i)
      series.push_back(iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))]);
  } else {
    for (auto position : positions)
      series.push_back(iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)]);
  }
  auto& prepared = request.prepared;
  prepared.reserve(series.size());
  for (const auto& s : series) prepared.push_back(prepare(s));
  // A sample's rows are taken from the columns' buffers; pandas takes them
  // only for what it counts itself or for the values the figures name.
  if (!rows.is_none()) request.sample = sample_rows(rows, py::len(df));
  request.taken.reserve(series.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i].view && prepared[i].view->length > qp::kMaxRows) prepared[i].view.reset();
    if (!prepared[i].view) continue;
    if (request.sample) {
      request.taken.push_back(qp::take_rows(*prepared[i].view, *request.sample));
      request.views.push_back(request.taken.back().view);
    } else {
      request.views.push_back(*prepared[i].view);
    }
    request.engine_columns.push_back(i);
  }
  auto& options = request.options;
  options.numeric_figures = numeric_figures;
  options.top_values = top_values;
  options.threads = threads;
  if (memory_share > 0) {
    std::size_t bytes = 0;
    for (const auto& column : prepared) bytes += column.bytes;
    options.working_bytes =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(bytes) * memory_share));
  }
  return request;
}

// The engine's counts of a request as figures, one dict per column.
py::list figures_of_request(const ProfileRequest& request, const std::vector<qp::ColumnProfile>& profiles) {
  const auto& series = request.series;
  auto pandas_rows = [&](std::size_t i) { return request.sample ? series[i].attr("take")(request.rows) : series[i]; };
  std::vector<py::dict> results(series.size());
  for (std::size_t k = 0; k < request.engine_columns.size(); ++k) {
    std::size_t i = request.engine_columns[k];
    if (profiles[k].unread) {
      results[i] = py::dict("unread"_a = true);
      continue;
    }
    results[i] = figures_of(request.numeric_figures || request.top_values ? pandas_rows(i) : series[i], profiles[k]);
    if (request.prepared[i].counts_from_pandas)
      take_pandas_counts(results[i], pandas_rows(i), request.top_values, request.prepared[i].nan_values);
  }
  py::list out;
  for (std::size_t i = 0; i < series.size(); ++i) {
    bool read = request.prepared[i].view && !results[i].contains("unread");
    out.append(read ? results[i] : figures_from_pandas(pandas_rows(i), request.top_values));
  }
  return out;
}

py::list profile_frame(py::object df, py::object positions, std::size_t top_values, bool numeric_figures,
                       unsigned threads, double memory_share, py::object rows) {
  ProfileRequest request = make_request(df, positions, top_values, numeric_figures, threads, memory_share, rows);
  std::vector<qp::ColumnProfile> profiles;
  {
    py::gil_scoped_release released;
    profiles = qp::profile_columns(request.views, request.options);
  }
  return figures_of_request(request, profiles);
}

// What names a column's buffers: two series over the same buffers hold the
// same values while both live (pandas copies a frame's buffer on write when
// a series still refers to it). Copies made for the engine name nothing.
std::optional<py::tuple> buffers_key(const Prepared& prepared, bool numeric_figures) {
  if (!prepared.view || prepared.copied) return std::nullopt;
  const qp::ColumnView& view = *prepared.view;
  const std::uintptr_t mask = prepared.mask_source ? prepared.mask_source : reinterpret_cast<std::uintptr_t>(view.mask);
  py::list key;
  for (std::uintptr_t part :
       {static_cast<std::uintptr_t>(view.kind), reinterpret_cast<std::uintptr_t>(view.data),
        static_cast<std::uintptr_t>(view.length), static_cast<std::uintptr_t>(view.stride), mask,
        static_cast<std::uintptr_t>(view.code_width), static_cast<std::uintptr_t>(numeric_figures)})
    key.append(py::int_(part));
  for (const auto& chunk : view.arrow_chunks)
    key.append(py::make_tuple(reinterpret_cast<std::uintptr_t>(chunk.data), chunk.offset, chunk.length));
  return py::tuple(key);
}

constexpr const char* kMemo = "_profiles_of_this_build";

// One series' figures; while a view is built (RememberedProfiles), a
// column asked for again is not profiled again.
py::object profile_series(py::object series, std::size_t top_values, bool numeric_figures) {
  py::object memo = py::getattr(import(kModule), kMemo, py::none());
  std::optional<py::tuple> key;
  std::optional<py::tuple> with_numeric_figures;  // serves an ask without them too
  if (!memo.is_none()) {
    Prepared prepared = prepare(series);
    key = buffers_key(prepared, numeric_figures);
    if (key && !numeric_figures) with_numeric_figures = buffers_key(prepared, true);
  }
  py::dict remembered = key ? memo.cast<py::dict>() : py::dict();
  for (const auto& candidate : {key, with_numeric_figures}) {
    if (!candidate || !remembered.contains(*candidate)) continue;
    py::tuple entry = remembered[*candidate];  // (series, top_values, figures)
    if (entry[1].cast<std::size_t>() >= top_values) {
      py::dict figures = entry[2].attr("copy")();
      figures["top"] = entry[2]["top"][py::slice(0, static_cast<py::ssize_t>(top_values), 1)];
      return std::move(figures);
    }
  }
  // A view's parts ask for up to ten values: one profiling serves them all.
  const std::size_t counted = key ? std::max<std::size_t>(top_values, 10) : top_values;
  py::object frame = series.attr("to_frame")();
  py::dict figures = profile_frame(frame, list_of({py::int_(0)}), counted, numeric_figures, 1, 0.0, py::none())[0];
  if (!key) return std::move(figures);
  // The series is kept with its figures: its buffers stay as they are.
  remembered[*key] = py::make_tuple(series, counted, figures);
  py::dict asked = figures.attr("copy")();
  asked["top"] = figures["top"][py::slice(0, static_cast<py::ssize_t>(top_values), 1)];
  return std::move(asked);
}

}  // namespace

RememberedProfiles::RememberedProfiles() {
  py::module_ module = import(kModule);
  owner_ = py::getattr(module, kMemo, py::none()).is_none();
  if (owner_) module.attr(kMemo) = py::dict();
}

RememberedProfiles::~RememberedProfiles() {
  if (owner_) import(kModule).attr(kMemo) = py::none();
}

struct BackgroundProfiles::State {
  ProfileRequest request;
  std::vector<qp::ColumnProfile> profiles;
  std::optional<py::list> figures;  // once made, the request's columns are let go
  std::exception_ptr failed;
  std::mutex joining;
  std::thread counting;
};

BackgroundProfiles::BackgroundProfiles(py::object df, py::object positions, double memory_share)
    : state_(std::make_unique<State>()) {
  state_->request = make_request(df, positions, 0, false, 0, memory_share, py::none());
  State* state = state_.get();
  state_->counting = std::thread([state] {
    try {
      state->profiles = qp::profile_columns(state->request.views, state->request.options);
    } catch (...) {
      state->failed = std::current_exception();
    }
  });
}

// Any number of tables may take one count at once (a glimpse rendered
// again). The lock is only ever waited for without the GIL: a table that
// holds it while pandas lets the thread switch is never stopped by one that
// waits for it.
std::unique_lock<std::mutex> BackgroundProfiles::counted() {
  std::unique_lock lock(state_->joining, std::defer_lock);
  py::gil_scoped_release released;
  lock.lock();
  if (state_->counting.joinable()) state_->counting.join();
  return lock;
}

BackgroundProfiles::~BackgroundProfiles() { counted(); }

// A view may hold its count long after it showed the figures: the columns
// it laid out (a widened copy of half floats among them) are let go then.
// The figures are made once, under the lock: pandas, making those of the
// columns the engine does not read, lets other threads run meanwhile.
py::list BackgroundProfiles::result() {
  auto lock = counted();
  if (state_->failed) std::rethrow_exception(state_->failed);
  if (!state_->figures) {
    state_->figures = figures_of_request(state_->request, state_->profiles);
    state_->request = ProfileRequest{};
    state_->profiles.clear();
  }
  return *state_->figures;
}

void define_profiling(py::module_& m) {
  define(m, "profile_frame",
         py::cpp_function(profile_frame, py::arg("df"), py::arg("positions") = py::none(), py::arg("top_values") = 0,
                          py::arg("numeric_figures") = true, py::arg("threads") = 0, py::arg("memory_share") = 0.0,
                          py::arg("rows") = py::none()),
         {},
         "Figures of the columns at `positions` (all by default), one dict each: rows, count, missing, "
         "unique, top [(value, count)], and for numbers, booleans and times min/max/mean/var/std/q25/q50/q75, "
         "min_value/max_value and the sign counts. With `memory_share`, the counting holds at most about "
         "that share of the columns' bytes at once. With `rows` (positions, repeats allowed), the figures "
         "are those of df.take(rows).");
  define(
      m, "profile_series",
      py::cpp_function(profile_series, py::arg("series"), py::arg("top_values") = 0, py::arg("numeric_figures") = true),
      {}, "The figures of one series, as profile_frame gives them.");
  m.attr(kMemo) = py::none();
}

}  // namespace quivera::explore
