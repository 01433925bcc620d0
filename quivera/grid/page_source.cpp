// What the grid draws of a frame: its column list and pages of rows as display
// text. `PageSource` borrows the frame's own buffers (numpy values, masks of
// nullable arrays, categorical codes, datetime ticks) and hands them to the page
// kernel; only the page's rows of text and object columns go through Python's
// str. Nothing here copies a column: a page costs the same for 10 thousand rows
// as for 10 million.
//
// Sorted and filtered views (`order`) run in the sort and filter kernels over the
// same buffers, with the GIL released; only texts of object columns are read
// from their Python objects first. Sorts and filters read Arrow-backed text
// from its Arrow buffers.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quivera/arrow_texts.hpp"
#include "quivera/dense_codes.hpp"
#include "quivera/glue.hpp"
#include "quivera/grid_page.hpp"
#include "quivera/grid_parallel.hpp"
#include "quivera/grid_sort.hpp"
#include "quivera/mapped_scratch.hpp"

using namespace quivera;
namespace grid = quivera::grid;

namespace uses {}  // namespace uses

namespace {

enum class Path { numeric, complex, datetime, datetime_tz, timedelta, categorical, text, range };

// One grid column (an index level or a frame column), resolved once per frame
// on first use: which kernel column it becomes and the buffers it borrows.
struct SourceColumn {
  Path path = Path::text;
  py::object values;                // the array-like the texts of the text path come from
  py::object buffer = py::none();   // numpy values, int64 ticks or categorical codes
  py::object mask = py::none();     // numpy missing mask of a nullable array, or None
  py::object objects = py::none();  // the object ndarray behind a text column, when there is one
  py::object arrow = py::none();    // the pyarrow ChunkedArray behind a text column, when there is one
  grid::TimeUnit unit = grid::TimeUnit::ns;
  grid::TimeLayout layout{};
  std::unique_ptr<SourceColumn> categories;  // the categories (or index level values) as a column
  std::size_t category_count = 0;
  std::int64_t range_start = 0;
  std::int64_t range_step = 1;
  bool contiguous = true;  // every buffer C-contiguous, so pages can borrow it in place
};

struct Plan {
  py::object frame;
  std::size_t row_count = 0;
  std::size_t index_levels = 1;
  std::vector<std::int64_t> positions;                  // frame column positions shown, in grid order
  std::vector<std::unique_ptr<SourceColumn>> resolved;  // by grid column, on demand
};

Plan& plan_of(const Self& self) { return *self.attr("_plan").cast<py::capsule>().get_pointer<Plan>(); }

grid::TimeUnit unit_of(const std::string& unit) {
  if (unit == "s") return grid::TimeUnit::s;
  if (unit == "ms") return grid::TimeUnit::ms;
  if (unit == "us") return grid::TimeUnit::us;
  if (unit == "ns") return grid::TimeUnit::ns;
  throw std::invalid_argument("unsupported time unit " + unit);
}

std::int64_t ticks_per_second(grid::TimeUnit unit) {
  switch (unit) {
    case grid::TimeUnit::s: return 1;
    case grid::TimeUnit::ms: return 1'000;
    case grid::TimeUnit::us: return 1'000'000;
    case grid::TimeUnit::ns: return 1'000'000'000;
  }
  return 1;
}

bool is_contiguous(const py::object& array) { return array.is_none() || py::array(array).flags() & py::array::c_style; }

std::unique_ptr<SourceColumn> resolve_buffers(py::object array, py::object dtype);
std::unique_ptr<SourceColumn> resolve_index_level(py::object index, std::size_t level);
template <class T>
const T* data_of(const py::object& array);

// The layout of a whole datetime/timedelta column. A strided column (one row of
// an F-ordered 2-D block) is scanned through a temporary contiguous copy.
grid::TimeLayout time_layout(const py::object& ticks, grid::TimeUnit unit, char kind, bool has_time_zone) {
  py::object contiguous = numpy().attr("ascontiguousarray")(ticks);
  std::span<const std::int64_t> span{data_of<std::int64_t>(contiguous), static_cast<std::size_t>(py::len(ticks))};
  // Scanned by bands (a fresh grid's first sorted page waits for it): whole
  // days when every band has them, the finest fraction of any band.
  const unsigned bands = grid::band_count(span.size(), 0);
  std::vector<grid::TimeLayout> layouts(bands);
  grid::run_bands(span.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    const auto part = span.subspan(first, last - first);
    layouts[band] = kind == 'M' ? grid::datetime_layout(part, unit, has_time_zone) : grid::timedelta_layout(part, unit);
  });
  grid::TimeLayout layout = layouts.front();
  for (const auto& part : layouts) {
    layout.whole_days = layout.whole_days && part.whole_days;
    layout.fraction_digits = std::max(layout.fraction_digits, part.fraction_digits);
  }
  return layout;
}

// How `array` (a pandas ExtensionArray or numpy array of one column or index
// level) reaches the kernel.
std::unique_ptr<SourceColumn> resolve_array(py::object array, py::object dtype) {
  auto column = resolve_buffers(array, dtype);
  column->contiguous = is_contiguous(column->buffer) && is_contiguous(column->mask);
  return column;
}

// The kernels read numbers in this machine's byte order: a column written
// big-endian (pandas keeps >i8 and >f8 as they come) is read through a copy
// in that order.
py::array in_native_order(py::array values) {
  if (truthy(values.dtype().attr("isnative"))) return values;
  return values.attr("astype")(values.dtype().attr("newbyteorder")("="));
}

std::unique_ptr<SourceColumn> resolve_buffers(py::object array, py::object dtype) {
  auto column = std::make_unique<SourceColumn>();
  column->values = array;
  if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
    column->path = Path::categorical;
    column->buffer = numpy().attr("asarray")(array.attr("codes"));
    column->categories = resolve_index_level(dtype.attr("categories"), 0);
    column->category_count = py::len(dtype.attr("categories"));
    return column;
  }
  if (py::isinstance(dtype, pandas().attr("DatetimeTZDtype"))) {
    column->path = Path::datetime_tz;
    column->unit = unit_of(dtype.attr("unit").cast<std::string>());
    column->buffer = numpy().attr("asarray")(array.attr("asi8"));
    column->layout = time_layout(column->buffer, column->unit, 'M', true);
    return column;
  }
  if (py::hasattr(array, "_mask") && py::hasattr(array, "_data")) {  // nullable Int, Float, boolean
    py::array data = in_native_order(array.attr("_data"));
    if (std::string("iufb").find(data.dtype().kind()) != std::string::npos) {
      column->path = Path::numeric;
      column->buffer = data;
      column->mask = array.attr("_mask");
      return column;
    }
  }
  if (!py::isinstance(dtype, numpy().attr("dtype"))) {  // other extension types: text
    // pandas' str dtype with Python storage keeps an object ndarray.
    if (py::isinstance(dtype, pandas().attr("StringDtype")) &&
        py::str(dtype.attr("storage")).cast<std::string>() == "python" && py::hasattr(array, "_ndarray")) {
      column->objects = array.attr("_ndarray");
    } else if (py::hasattr(array, "_pa_array")) {  // pyarrow storage, or pd.ArrowDtype
      column->arrow = array.attr("_pa_array");
    }
    return column;
  }
  char kind = dtype.attr("kind").cast<std::string>()[0];
  if (kind == 'O') {
    column->objects = numpy().attr("asarray")(array);
    return column;
  }
  if (kind == 'M' || kind == 'm') {
    py::array values = in_native_order(numpy().attr("asarray")(array));
    column->path = kind == 'M' ? Path::datetime : Path::timedelta;
    column->unit = unit_of(numpy().attr("datetime_data")(values.dtype())[py::int_(0)].cast<std::string>());
    column->buffer = values.attr("view")("i8");
    column->layout = time_layout(column->buffer, column->unit, kind, false);
    return column;
  }
  if (kind == 'c') {
    py::array values = in_native_order(numpy().attr("asarray")(array));
    if (values.itemsize() != 8 && values.itemsize() != 16) return column;
    column->path = Path::complex;
    column->buffer = values;
    return column;
  }
  if (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b') {
    py::array values = in_native_order(numpy().attr("asarray")(array));
    // float16 and long double have no kernel column: they show through str.
    if (kind == 'f' && values.itemsize() != 4 && values.itemsize() != 8) return column;
    column->path = Path::numeric;
    column->buffer = values;
  }
  return column;
}

std::unique_ptr<SourceColumn> resolve_index_level(py::object index, std::size_t level) {
  auto pd = pandas();
  if (py::isinstance(index, pd.attr("MultiIndex"))) {
    auto column = std::make_unique<SourceColumn>();
    column->path = Path::categorical;
    column->values = index;
    column->buffer = numpy().attr("asarray")(index.attr("codes")[py::int_(level)]);
    column->categories = resolve_index_level(index.attr("levels")[py::int_(level)], 0);
    column->category_count = py::len(index.attr("levels")[py::int_(level)]);
    return column;
  }
  if (py::isinstance(index, pd.attr("RangeIndex"))) {
    auto column = std::make_unique<SourceColumn>();
    column->path = Path::range;
    column->range_start = index.attr("start").cast<std::int64_t>();
    column->range_step = index.attr("step").cast<std::int64_t>();
    return column;
  }
  return resolve_array(index.attr("array"), index.attr("dtype"));
}

// Resolved once; a column stays put from then on, since a sort running on a
// thread of its own may be reading it. Two threads resolving the same column
// at once (the GIL may pass between them inside pandas) keep the first result.
SourceColumn& resolved(Plan& plan, std::size_t grid_column) {
  auto& slot = plan.resolved.at(grid_column);
  if (slot) return *slot;
  std::unique_ptr<SourceColumn> fresh;
  if (grid_column < plan.index_levels) {
    fresh = resolve_index_level(plan.frame.attr("index"), grid_column);
  } else {
    py::object all_rows = builtins().attr("slice")(py::none());
    auto position = plan.positions[grid_column - plan.index_levels];
    py::object series = plan.frame.attr("iloc")[py::make_tuple(all_rows, position)];
    fresh = resolve_array(series.attr("array"), series.attr("dtype"));
  }
  if (!slot) slot = std::move(fresh);
  return *slot;
}

py::handle pandas_na() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> stored;
  return stored.call_once_and_store_result([] { return pandas().attr("NA"); }).get_stored();
}

py::handle pandas_nat() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> stored;
  return stored.call_once_and_store_result([] { return pandas().attr("NaT"); }).get_stored();
}

// Whether an object cell holds one of pandas' missing values, and its text.
std::optional<std::string_view> missing_text(PyObject* value) {
  if (value == Py_None) return "None";
  if (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value))) return "NaN";
  if (value == pandas_na().ptr()) return "<NA>";
  if (value == pandas_nat().ptr()) return "NaT";
  return std::nullopt;
}

// The text pandas shows for one value of a text or object column. A str is
// viewed in place (its UTF-8 form, kept by the str object); other texts are
// stored in `owned`, whose elements never move.
std::string_view text_of(PyObject* value, std::deque<std::string>& owned, std::uint8_t& missing) {
  missing = 0;
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    if (const char* utf = PyUnicode_AsUTF8AndSize(value, &size)) return {utf, static_cast<std::size_t>(size)};
    PyErr_Clear();  // lone surrogates: encoded the way every quivera text is
    return owned.emplace_back(utf8(value));
  }
  if (auto text = missing_text(value)) {
    missing = 1;
    return *text;
  }
  if (PyFloat_Check(value)) {  // floats of an object column read as in a float column
    const double number = PyFloat_AS_DOUBLE(value);
    char scratch[grid::cell_text_room];
    return owned.emplace_back(grid::cell_text(grid::Column::floating(&number), 0, 0, 1, scratch).text);
  }
  if (PyList_Check(value) || PyTuple_Check(value) || PyAnySet_Check(value) || PyDict_Check(value)) {
    // Containers read as pandas prints them: [1, a], not [1, 'a'].
    py::object text = import("pandas.io.formats.printing")
                          .attr("pprint_thing")(py::handle(value), "escape_chars"_a = py::make_tuple("\t", "\r", "\n"));
    return owned.emplace_back(utf8(text));
  }
  return owned.emplace_back(utf8(py::str(value)));
}

// Everything one page of one column needs, owned for the duration of the page.
struct PageColumn {
  py::object buffer = py::none(), mask = py::none();
  py::object keep = py::none();  // Python objects the page's texts point into
  std::deque<std::string> texts;
  std::vector<std::string_view> views;
  std::vector<std::uint8_t> missing;
  std::vector<std::int32_t> offsets;
};

// Data of a numpy array, or null for None. (A default py::array is an empty
// array, not a null one, hence py::object slots.)
template <class T>
const T* data_of(const py::object& array) {
  return array.is_none() ? nullptr : static_cast<const T*>(py::array(array).data());
}

// Calls `visit` with the typed data of an integer or float numpy array.
template <class Visit>
decltype(auto) visit_numbers(const py::object& values, Visit visit) {
  auto dtype = py::array(values).dtype();
  char kind = dtype.kind();
  auto size = dtype.itemsize();
  if (kind == 'b') return visit(data_of<std::uint8_t>(values));
  if (kind == 'f') return size == 4 ? visit(data_of<float>(values)) : visit(data_of<double>(values));
  if (kind == 'i') {
    switch (size) {
      case 1: return visit(data_of<std::int8_t>(values));
      case 2: return visit(data_of<std::int16_t>(values));
      case 4: return visit(data_of<std::int32_t>(values));
      default: return visit(data_of<std::int64_t>(values));
    }
  }
  switch (size) {
    case 1: return visit(data_of<std::uint8_t>(values));
    case 2: return visit(data_of<std::uint16_t>(values));
    case 4: return visit(data_of<std::uint32_t>(values));
    default: return visit(data_of<std::uint64_t>(values));
  }
}

grid::Column numeric_column(const py::object& values, const py::object& mask) {
  auto m = data_of<std::uint8_t>(mask);
  if (py::array(values).dtype().kind() == 'b') return grid::Column::boolean(data_of<std::uint8_t>(values), m);
  return visit_numbers(values, [m](auto data) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
    if constexpr (std::is_floating_point_v<T>)
      return grid::Column::floating(data, m);
    else
      return grid::Column::integer(data, m);
  });
}

// Categorical codes (any integer width) as int64, each through `use(i, code)`.
template <class Use>
void for_each_code(const py::object& codes, std::size_t first, std::size_t count, Use use) {
  visit_numbers(codes, [&](auto data) {
    for (std::size_t i = 0; i < count; ++i) use(i, static_cast<std::int64_t>(data[first + i]));
  });
}

grid::Column categorical_column(const py::object& codes, std::span<const std::string_view> categories) {
  switch (py::array(codes).dtype().itemsize()) {
    case 1: return grid::Column::categorical(data_of<std::int8_t>(codes), categories);
    case 2: return grid::Column::categorical(data_of<std::int16_t>(codes), categories);
    case 4: return grid::Column::categorical(data_of<std::int32_t>(codes), categories);
    default: return grid::Column::categorical(data_of<std::int64_t>(codes), categories);
  }
}

// Rows of the page: either the frame rows [begin, end) in place, or the rows at
// `rows` (positions in a sorted view), gathered into page-sized buffers.
struct PageRows {
  std::size_t begin, end;  // frame rows when `gather` is empty
  py::object gather;       // int64 positions of the page's rows, or None

  std::size_t count() const { return gather.is_none() ? end - begin : py::len(gather); }
};

py::object page_buffer(const py::object& buffer, const PageRows& rows) {
  if (buffer.is_none() || rows.gather.is_none()) return buffer;
  return numpy().attr("ascontiguousarray")(buffer.attr("take")(rows.gather));
}

py::object page_values(const py::object& values, const PageRows& rows) {
  if (!rows.gather.is_none()) return values.attr("take")(rows.gather);
  return slice_of(values, static_cast<py::ssize_t>(rows.begin), static_cast<py::ssize_t>(rows.end));
}

grid::Column page_column(SourceColumn& source, const PageRows& rows, PageColumn& page);

// The display texts of categories `codes` (positions in `categories`), as
// the category's own column shows it.
void category_texts(SourceColumn& categories, const std::vector<std::int64_t>& codes, PageColumn& page,
                    std::vector<std::string_view>& texts) {
  texts.reserve(codes.size());
  if (categories.path == Path::text && !categories.objects.is_none()) {  // read in place, as a text column's
    py::array objects(categories.objects);
    auto data = static_cast<const char*>(objects.data());
    auto stride = objects.strides(0);
    std::uint8_t missing = 0;
    for (auto code : codes) {
      texts.push_back(text_of(*reinterpret_cast<PyObject* const*>(data + code * stride), page.texts, missing));
    }
    return;
  }
  py::array_t<std::int64_t> gather(static_cast<py::ssize_t>(codes.size()), codes.data());
  PageColumn values;
  grid::Column column = page_column(categories, PageRows{0, codes.size(), gather}, values);
  char scratch[grid::cell_text_room];
  for (std::size_t i = 0; i < codes.size(); ++i) {
    texts.push_back(page.texts.emplace_back(grid::cell_text(column, i, 0, 1, scratch).text));
  }
}

// A page of a categorical column as texts, formatting only the categories the
// page shows: a page costs the same whether the column has 3 or 3 million.
grid::Column categorical_page(SourceColumn& source, const PageRows& rows, PageColumn& page) {
  py::object codes = page_buffer(source.buffer, rows);
  const std::size_t n = rows.count();
  const std::size_t first = rows.gather.is_none() ? rows.begin : 0;
  // Each row's category is read once per row: a page has few rows, and
  // finding repeats would cost more than formatting them again.
  std::vector<std::int64_t> used;
  std::vector<std::int64_t> slots(n, -1);
  used.reserve(n);
  for_each_code(codes, first, n, [&](std::size_t i, std::int64_t code) {
    if (code < 0) return;
    slots[i] = static_cast<std::int64_t>(used.size());
    used.push_back(code);
  });
  std::vector<std::string_view> texts;
  category_texts(*source.categories, used, page, texts);
  page.views.resize(n);
  page.missing.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (slots[i] < 0) {
      page.views[i] = "NaN";
      page.missing[i] = 1;
    } else {
      page.views[i] = texts[static_cast<std::size_t>(slots[i])];
    }
  }
  return grid::Column::text(page.views, page.missing);
}

grid::Column page_column(SourceColumn& source, const PageRows& rows, PageColumn& page) {
  switch (source.path) {
    case Path::range:
      if (rows.gather.is_none()) return grid::Column::range(source.range_start, source.range_step);
      page.buffer = numpy().attr("add")(numpy().attr("multiply")(rows.gather, source.range_step), source.range_start);
      return grid::Column::integer(data_of<std::int64_t>(page.buffer));
    case Path::numeric:
      page.buffer = page_buffer(source.buffer, rows);
      page.mask = page_buffer(source.mask, rows);
      return numeric_column(page.buffer, page.mask);
    case Path::complex:
      page.buffer = page_buffer(source.buffer, rows);
      if (py::array(page.buffer).itemsize() == 8)
        return grid::Column::complex(data_of<std::complex<float>>(page.buffer));
      return grid::Column::complex(data_of<std::complex<double>>(page.buffer));
    case Path::datetime:
      page.buffer = page_buffer(source.buffer, rows);
      return grid::Column::datetime(data_of<std::int64_t>(page.buffer), source.unit, source.layout);
    case Path::timedelta:
      page.buffer = page_buffer(source.buffer, rows);
      return grid::Column::timedelta(data_of<std::int64_t>(page.buffer), source.unit, source.layout);
    case Path::categorical: return categorical_page(source, rows, page);
    case Path::datetime_tz: {
      page.buffer = page_buffer(source.buffer, rows);
      // Each row's UTC offset: its wall-clock ticks minus its UTC ticks.
      py::object local = numpy().attr("ascontiguousarray")(
          page_values(source.values, rows).attr("tz_localize")(py::none()).attr("asi8"));
      auto per_second = ticks_per_second(source.unit);
      auto l = data_of<std::int64_t>(local);
      // The page's UTC ticks: gathered, or the frame's buffer from `begin` on.
      auto u = data_of<std::int64_t>(page.buffer) + (rows.gather.is_none() ? rows.begin : 0);
      page.offsets.resize(py::len(local));
      for (std::size_t i = 0; i < page.offsets.size(); ++i) {
        page.offsets[i] = u[i] == INT64_MIN ? 0 : static_cast<std::int32_t>((l[i] - u[i]) / per_second);
      }
      return grid::Column::datetime_with_offsets(data_of<std::int64_t>(page.buffer), source.unit, page.offsets,
                                                 source.layout);
    }
    case Path::text: {
      std::size_t n = rows.count();
      page.views.resize(n);
      page.missing.resize(n);
      if (!source.objects.is_none()) {
        // Object arrays are read in place: one pointer per row, no Python call for str.
        py::array objects(source.objects);
        auto data = static_cast<const char*>(objects.data());
        auto stride = objects.strides(0);
        auto gather = data_of<std::int64_t>(rows.gather);
        for (std::size_t i = 0; i < n; ++i) {
          auto row = gather ? gather[i] : static_cast<std::int64_t>(rows.begin + i);
          PyObject* value = *reinterpret_cast<PyObject* const*>(data + row * stride);
          page.views[i] = text_of(value, page.texts, page.missing[i]);
        }
      } else {
        py::list values = page_values(source.values, rows).attr("tolist")();
        page.keep = values;
        for (std::size_t i = 0; i < n; ++i) page.views[i] = text_of(values[i].ptr(), page.texts, page.missing[i]);
      }
      return grid::Column::text(page.views, page.missing);
    }
  }
  throw std::logic_error("unknown column path");
}

// The page's rows: the frame's rows [begin, end) read in place, or gathered
// (through `order`, or because a column's buffer is strided).
PageRows rows_of(Plan& plan, std::size_t begin, std::size_t end, const std::vector<std::size_t>& grid_columns,
                 const py::object& order) {
  PageRows rows{begin, end, py::none()};
  bool in_place = true;
  for (auto c : grid_columns) {
    if (c < plan.resolved.size()) in_place &= resolved(plan, c).contiguous;
  }
  if (!order.is_none()) {
    rows.gather = numpy().attr("ascontiguousarray")(
        slice_of(order, static_cast<py::ssize_t>(begin), static_cast<py::ssize_t>(end)), "int64");
  } else if (!in_place) {
    // A strided column: copy just the page's rows of every column.
    rows.gather = numpy().attr("arange")(begin, end, "dtype"_a = "int64");
  }
  return rows;
}

void check_grid_column(const Plan& plan, std::size_t column) {
  if (column >= plan.resolved.size()) {
    raise(PyExc_IndexError,
          "no grid column " + std::to_string(column) + " (the grid has " + std::to_string(plan.resolved.size()) + ")");
  }
}

// Formats the page; returns (begin, end, rows_json, missing_json) with the
// rows actually formatted, in view positions.
py::tuple format_rows(Plan& plan, std::size_t begin, std::size_t end, const std::vector<std::size_t>& grid_columns,
                      py::object order) {
  // A view (sorted, filtered) has the rows `order` lists; else the frame's rows.
  std::size_t count = order.is_none() ? plan.row_count : py::len(order);
  end = std::min(end, count);
  begin = std::min(begin, end);
  for (auto c : grid_columns) check_grid_column(plan, c);
  PageRows rows = rows_of(plan, begin, end, grid_columns, order);
  std::vector<PageColumn> pages(grid_columns.size());
  std::vector<grid::Column> columns;
  columns.reserve(grid_columns.size());
  for (std::size_t i = 0; i < grid_columns.size(); ++i) {
    columns.push_back(page_column(resolved(plan, grid_columns[i]), rows, pages[i]));
  }
  grid::Page page;
  {
    // The kernel reads only the buffers `pages` and the frame keep alive.
    py::gil_scoped_release release;
    // Gathered pages hold the page's rows only: format them from row 0.
    page = rows.gather.is_none() ? grid::format_page(columns, count, begin, end)
                                 : grid::format_page(columns, end - begin, 0, end - begin);
  }
  return py::make_tuple(begin, end, py::bytes(page.rows_json), py::bytes(page.missing_json));
}

// ---- Sorted and filtered views ----

// Strong references to every object of an array, held in mapped memory (a
// numpy copy would sit in the sorting thread's malloc pool, which keeps it).
// Released, like every Borrowed, with the GIL held.
class HeldObjects {
 public:
  HeldObjects() = default;
  explicit HeldObjects(std::span<PyObject* const> objects) : objects_(objects.begin(), objects.end()) {
    for (PyObject* object : objects_) Py_INCREF(object);
  }
  HeldObjects(HeldObjects&& other) noexcept : objects_(std::exchange(other.objects_, {})) {}
  HeldObjects& operator=(HeldObjects&& other) noexcept {
    if (this != &other) {
      release();
      objects_ = std::exchange(other.objects_, {});
    }
    return *this;
  }
  ~HeldObjects() { release(); }

  PyObject* const* data() const noexcept { return objects_.data(); }

 private:
  void release() noexcept {
    for (PyObject* object : objects_) Py_DECREF(object);
    objects_.clear();
  }

  Scratch<PyObject*> objects_;
};

// What a kernel call reads, kept alive until it returns.
struct Borrowed {
  PageColumn page;
  std::vector<std::string> category_texts;
  std::vector<std::string_view> category_views;
  std::deque<std::string> texts;
  Scratch<std::string_view> views;  // a whole column's: mapped, so it leaves no trace in the pools
  Scratch<std::uint8_t> missing;
  std::optional<grid::ArrowTexts> arrow;
  std::vector<py::object> arrow_keep;    // the capsules that hold `arrow`'s buffers
  HeldObjects objects;                   // the objects `views` point into
  Scratch<std::int32_t> text_codes;      // an object column's texts as ranks (-1: missing)
  Scratch<std::int64_t> copied_offsets;  // an object column's texts copied out, as Arrow holds text
  Scratch<char> copied_data;
  Scratch<std::uint8_t> copied_validity;
  py::object keep = py::none();
};

void check_cancelled(const grid::Work& work) {
  if (work.cancelled()) throw grid::Cancelled();
}

// The texts of every value of an object array into `held` (views and missing
// flags); whether every value is a str or missing. ASCII str (most texts) are
// read by several threads without the GIL, the others through text_of. The
// views point into the str objects, which `held` keeps alive whatever the
// user's code does to the frame meanwhile.
bool object_texts(const py::object& objects, Borrowed& held) {
  py::array array = numpy().attr("ascontiguousarray")(objects, "dtype"_a = "object");
  const std::size_t n = static_cast<std::size_t>(array.size());
  held.objects = HeldObjects({static_cast<PyObject* const*>(array.data()), n});
  auto values = held.objects.data();
  // Sized without a value: the threads write every row, faulting the pages in between them.
  held.views.resize(n);
  held.missing.resize(n);
  Scratch<std::uint8_t> with_gil(n);
  {
    // The threads read str objects and call no Python API.
    py::gil_scoped_release release;
    grid::run_bands(n, grid::band_count(n, 0), [&](unsigned, std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        PyObject* value = values[i];
        held.missing[i] = 0;
        with_gil[i] = !(PyUnicode_Check(value) && PyUnicode_IS_COMPACT_ASCII(value));
        if (!with_gil[i]) {
          held.views[i] = {static_cast<const char*>(PyUnicode_DATA(value)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))};
        }
      }
    });
  }
  bool all_text = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!with_gil[i]) continue;
    all_text = all_text && (PyUnicode_Check(values[i]) || missing_text(values[i]).has_value());
    held.views[i] = text_of(values[i], held.texts, held.missing[i]);
  }
  return all_text;
}

// The texts of an object array whose rows share few objects (a file reader
// or a lookup gives equal texts one object), as their ranks in text order
// into `held.text_codes` (-1: missing): each object's text is read once, not
// each row's. False when the rows hold many distinct objects or a value that
// is not text. Runs holding the GIL, so the array cannot change meanwhile;
// its threads read only the array's pointers.
bool object_text_codes(const py::object& objects, Borrowed& held) {
  py::array array = numpy().attr("ascontiguousarray")(objects, "dtype"_a = "object");
  const std::size_t n = static_cast<std::size_t>(array.size());
  const auto values = static_cast<PyObject* const*>(array.data());
  const auto by_object = grid::dense_codes(
      nullptr, n, n,
      [values](std::size_t row) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(values[row])); },
      [](std::size_t) { return false; }, 0);
  if (!by_object) return false;
  std::vector<PyObject*> object_of(by_object->distinct, nullptr);  // each code's object, from its first row
  std::size_t found = 0;
  for (std::size_t row = 0; row < n && found < object_of.size(); ++row) {
    PyObject*& object = object_of[by_object->of_row[row]];
    if (object == nullptr) {
      object = values[row];
      ++found;
    }
  }
  std::deque<std::string> owned;
  std::vector<std::string_view> texts(object_of.size());
  std::vector<std::uint32_t> keyed;  // the codes of objects that are not missing, put in text order
  for (std::uint32_t code = 0; code < object_of.size(); ++code) {
    if (!PyUnicode_Check(object_of[code]) && !missing_text(object_of[code])) return false;
    std::uint8_t missing = 0;
    texts[code] = text_of(object_of[code], owned, missing);
    if (!missing) keyed.push_back(code);
  }
  std::sort(keyed.begin(), keyed.end(), [&texts](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::int32_t> rank_of(object_of.size(), -1);
  std::int32_t rank = -1;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k == 0 || texts[keyed[k - 1]] != texts[keyed[k]]) ++rank;  // equal texts of other objects rank alike
    rank_of[keyed[k]] = rank;
  }
  held.text_codes.resize(n);
  grid::run_bands(n, grid::band_count(n, 0), [&](unsigned, std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) held.text_codes[row] = rank_of[by_object->of_row[row]];
  });
  return true;
}

// Code points as UTF-8 at `out`; returns the end. Lone surrogates are written
// as text_of writes them.
template <class Unit>
char* write_utf8(char* out, const Unit* units, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if constexpr (sizeof(Unit) == 1) {  // Latin-1 text is mostly ASCII: eight bytes at a time where it is
      std::uint64_t eight;
      while (i + 8 <= length && (std::memcpy(&eight, units + i, 8), (eight & 0x8080808080808080u) == 0)) {
        std::memcpy(out, &eight, 8);
        out += 8;
        i += 8;
      }
      if (i == length) break;
    }
    const Py_UCS4 c = units[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A compact str's text as UTF-8 at `out`, from its code points (room for 4
// bytes a code point); returns the end. No Python call, and nothing cached on
// the str (PyUnicode_AsUTF8 would keep a copy of every text for good).
char* write_str_utf8(char* out, PyObject* value) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
  const void* data = PyUnicode_DATA(value);
  if (PyUnicode_IS_ASCII(value)) {
    std::memcpy(out, data, length);
    return out + length;
  }
  switch (PyUnicode_KIND(value)) {
    case PyUnicode_1BYTE_KIND: return write_utf8(out, static_cast<const Py_UCS1*>(data), length);
    case PyUnicode_2BYTE_KIND: return write_utf8(out, static_cast<const Py_UCS2*>(data), length);
    default: return write_utf8(out, static_cast<const Py_UCS4*>(data), length);
  }
}

// How many bytes write_str_utf8 writes for a compact str.
std::size_t str_utf8_size(PyObject* value) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
  if (PyUnicode_IS_ASCII(value)) return length;
  std::size_t size = length;
  const auto add = [&size](const auto* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const Py_UCS4 c = units[i];
      size += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    }
  };
  const void* data = PyUnicode_DATA(value);
  switch (PyUnicode_KIND(value)) {
    case PyUnicode_1BYTE_KIND: add(static_cast<const Py_UCS1*>(data), length); break;
    case PyUnicode_2BYTE_KIND: add(static_cast<const Py_UCS2*>(data), length); break;
    default: add(static_cast<const Py_UCS4*>(data), length); break;
  }
  return size;
}

// A compact str's text added to `run` as UTF-8.
void add_str_text(grid::TextRun& run, PyObject* value) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
  if (PyUnicode_IS_ASCII(value)) return run.add({static_cast<const char*>(PyUnicode_DATA(value)), length});
  run.commit(write_str_utf8(run.room(4 * length), value));
}

// The texts of an object array of str and missing values copied out as one
// chunk laid out as Arrow lays out text (offsets, UTF-8 bytes, validity bits:
// missing rows have none), into `held`. Copied holding the GIL, so the array
// cannot change meanwhile, by several threads that read the str objects in
// place: the sort then reads compact texts, and holds no reference to the
// objects. False when a value is neither str nor missing.
bool object_text_chunk(const py::object& objects, Borrowed& held) {
  py::array array = numpy().attr("ascontiguousarray")(objects, "dtype"_a = "object");
  const std::size_t n = static_cast<std::size_t>(array.size());
  const auto values = static_cast<PyObject* const*>(array.data());
  const auto plain = [](PyObject* value) { return PyUnicode_Check(value) && PyUnicode_IS_COMPACT(value); };
  Scratch<std::int64_t>& offsets = held.copied_offsets;
  offsets.resize(n + 1);  // each row's size first, then where it starts
  const unsigned bands = grid::band_count(n, 0);
  std::vector<std::vector<std::size_t>> odd_rows(bands);  // each band's rows of other values
  std::vector<std::int64_t> band_start(bands + 1, 0);     // each band's bytes first
  grid::run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::int64_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
      if (plain(values[i])) {
        offsets[i] = static_cast<std::int64_t>(str_utf8_size(values[i]));
        bytes += offsets[i];
      } else {
        odd_rows[band].push_back(i);
      }
    }
    band_start[band + 1] = bytes;
  });
  // Other values, few as a rule: legacy str objects through text_of, and
  // missing values. Found by the bands: a scan of every row for them on this
  // thread took as long as the bands' pass.
  std::vector<std::pair<std::size_t, std::string_view>> others;
  bool any_missing = false;
  for (unsigned band = 0; band < bands; ++band) {
    for (const std::size_t i : odd_rows[band]) {
      std::uint8_t missing = 0;
      if (!PyUnicode_Check(values[i]) && !missing_text(values[i])) return false;
      const std::string_view text = text_of(values[i], held.texts, missing);
      if (missing && !any_missing) {
        held.copied_validity.assign((n + 7) / 8, 0xff);
        any_missing = true;
      }
      if (missing) held.copied_validity[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
      offsets[i] = missing ? 0 : static_cast<std::int64_t>(text.size());
      band_start[band + 1] += offsets[i];
      others.emplace_back(i, missing ? std::string_view() : text);
    }
  }
  for (unsigned band = 0; band < bands; ++band) band_start[band + 1] += band_start[band];
  held.copied_data.resize(static_cast<std::size_t>(band_start[bands]) + 1);
  char* data = held.copied_data.data();
  grid::run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    auto other = std::lower_bound(others.begin(), others.end(), first,
                                  [](const auto& entry, std::size_t row) { return entry.first < row; });
    std::int64_t at = band_start[band];
    for (std::size_t i = first; i < last; ++i) {
      const std::int64_t size = offsets[i];
      offsets[i] = at;
      if (other != others.end() && other->first == i) {
        if (size > 0) std::memcpy(data + at, other->second.data(), static_cast<std::size_t>(size));
        ++other;
      } else {
        write_str_utf8(data + at, values[i]);
      }
      at += size;
    }
  });
  offsets[n] = band_start[bands];
  profile::ArrowTextChunk chunk;
  chunk.length = n;
  chunk.offsets = offsets.data();
  chunk.offset_width = 8;
  chunk.data = data;
  chunk.validity = any_missing ? held.copied_validity.data() : nullptr;
  held.arrow.emplace(std::vector<profile::ArrowTextChunk>{chunk});
  return true;
}

// Which values of an object array show a text containing `needle`. Matched
// at once, holding the GIL, by several threads that read str objects in
// place (no Python call); other values go through text_of after them.
std::vector<std::uint8_t> object_rows_containing(const py::object& objects, const std::string& needle) {
  py::array array = numpy().attr("ascontiguousarray")(objects, "dtype"_a = "object");
  const std::size_t n = static_cast<std::size_t>(array.size());
  auto values = static_cast<PyObject* const*>(array.data());
  const grid::TextMatcher matches(needle);
  constexpr std::uint8_t unread = 2;
  std::vector<std::uint8_t> kept(n);
  auto match_band = [&](unsigned, std::size_t first, std::size_t last) {
    grid::TextRun run;
    for (std::size_t run_begin = first; run_begin < last; run_begin += grid::text_run_rows) {
      const std::size_t run_end = std::min(last, run_begin + grid::text_run_rows);
      for (std::size_t i = run_begin; i < run_end; ++i) {
        PyObject* value = values[i];
        if (PyUnicode_Check(value) && PyUnicode_IS_COMPACT(value)) {
          add_str_text(run, value);
        } else {
          kept[i] = unread;
          run.add({});
        }
      }
      run.flag_matches(matches, kept.data() + run_begin);
    }
  };
  grid::run_bands(n, grid::band_count(n, 0, grid::filter_rows_per_band), match_band);
  std::deque<std::string> owned;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i] != unread) continue;
    std::uint8_t missing = 0;
    kept[i] = matches(text_of(values[i], owned, missing));
    owned.clear();
  }
  return kept;
}

// An Arrow text column to filter: its chunks, read without the GIL while
// `keep` holds their buffers.
struct ArrowFilter {
  std::vector<profile::ArrowTextChunk> chunks;
  std::string missing_text;
  std::string needle;
  std::vector<py::object> keep;
};

// The filter of an Arrow-backed text column, or nothing when its chunks are
// not plain text (the column then goes the page's way).
std::optional<ArrowFilter> arrow_filter(const SourceColumn& source, const std::string& needle) {
  ArrowFilter filter;
  auto chunks = arrow_text_chunks(source.arrow, filter.keep);
  if (!chunks) return std::nullopt;
  filter.chunks = std::move(*chunks);
  std::deque<std::string> owned;
  std::uint8_t missing = 0;
  filter.missing_text = text_of(source.values.attr("dtype").attr("na_value").ptr(), owned, missing);
  filter.needle = needle;
  return filter;
}

// Every row of a column as the kernels read it: the page path over all rows,
// except object texts (read in parallel) and categories (matched through
// their codes, each category's text formatted once).
grid::Column whole_column(SourceColumn& source, std::size_t row_count, Borrowed& held) {
  if (source.path == Path::text && !source.objects.is_none()) {
    object_texts(source.objects, held);
    return grid::Column::text(held.views, held.missing);
  }
  if (source.path == Path::categorical) {
    SourceColumn& categories = *source.categories;
    PageColumn values;
    std::size_t n = source.category_count;
    grid::Column column = page_column(categories, PageRows{0, n, py::none()}, values);
    char scratch[grid::cell_text_room];
    held.category_texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      held.category_texts.emplace_back(grid::cell_text(column, i, 0, 1, scratch).text);
    held.category_views.assign(held.category_texts.begin(), held.category_texts.end());
    return categorical_column(source.buffer, held.category_views);
  }
  PageRows rows{0, row_count,
                source.contiguous ? py::object(py::none()) : numpy().attr("arange")(row_count, "dtype"_a = "int64")};
  return page_column(source, rows, held.page);
}

// The numbers pandas ranks a column by, or None when its values do not compare.
py::object dense_ranks(const py::object& values) {
  try {
    return pandas()
        .attr("Series")(values, "copy"_a = false)
        .attr("rank")("method"_a = "dense", "na_option"_a = "keep")
        .attr("to_numpy")("dtype"_a = "float64");
  } catch (py::error_already_set&) {
    return py::none();
  }
}

// How a column sorts. Object columns of str and Arrow-backed text compare
// their texts; other values that compare (decimals, dates, periods) through
// their ranks; mixed or unorderable values (1 and "a", dicts, lists) through
// their display text.
grid::SortKey sort_key(SourceColumn& source, std::size_t row_count, Borrowed& held, const grid::Work& work) {
  auto contiguous = [&held](const py::object& buffer) {
    held.keep = numpy().attr("ascontiguousarray")(buffer);
    return held.keep;
  };
  switch (source.path) {
    case Path::range: return grid::SortKey::range(source.range_start, source.range_step);
    case Path::numeric: {
      py::object values = source.contiguous ? source.buffer : contiguous(source.buffer);
      if (!source.mask.is_none() && !is_contiguous(source.mask))
        held.page.mask = contiguous(source.mask);
      else
        held.page.mask = source.mask;
      auto mask = data_of<std::uint8_t>(held.page.mask);
      held.page.buffer = values;
      return visit_numbers(values, [mask](auto data) { return grid::SortKey::numbers(data, mask); });
    }
    case Path::datetime:
    case Path::datetime_tz:
    case Path::timedelta: {
      py::object ticks = source.contiguous ? source.buffer : contiguous(source.buffer);
      held.page.buffer = ticks;
      return grid::SortKey::ticks(data_of<std::int64_t>(ticks));
    }
    case Path::categorical:
      held.page.buffer = source.buffer;
      return visit_numbers(source.buffer, [](auto data) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
        if constexpr (std::is_signed_v<T> && std::is_integral_v<T>)
          return grid::SortKey::codes(data);
        else
          return grid::SortKey::numbers(data);  // codes are signed; kept total for the compiler
      });
    case Path::complex:
    case Path::text: break;
  }
  if (!source.objects.is_none()) {
    if (object_text_codes(source.objects, held)) return grid::SortKey::codes(held.text_codes.data());
    check_cancelled(work);
    if (object_text_chunk(source.objects, held)) return grid::SortKey::arrow_texts(*held.arrow);
    check_cancelled(work);
    held = Borrowed();
  }
  if (!source.arrow.is_none()) {
    if (auto chunks = arrow_text_chunks(source.arrow, held.arrow_keep)) {
      held.arrow.emplace(std::move(*chunks));
      if (held.arrow->size() == row_count) return grid::SortKey::arrow_texts(*held.arrow);
    }
    held = Borrowed();
  }
  py::object ranks = dense_ranks(source.values);
  if (!ranks.is_none()) {
    held.keep = ranks;
    return grid::SortKey::numbers(data_of<double>(ranks));
  }
  grid::Column column = whole_column(source, row_count, held);
  held.views.resize(row_count);
  held.missing.resize(row_count);
  char scratch[grid::cell_text_room];
  for (std::size_t row = 0; row < row_count; ++row) {
    grid::CellText cell = grid::cell_text(column, row, 0, 1, scratch);
    held.views[row] = cell.text.data() == scratch ? held.texts.emplace_back(cell.text) : cell.text;
    held.missing[row] = cell.missing;
  }
  return grid::SortKey::texts(held.views, held.missing);
}

grid::Work& work_of(const py::object& handle) { return *handle.cast<py::capsule>().get_pointer<grid::Work>(); }

// Runs `compute` with the GIL released on a thread of its own, calling
// `progress(fraction)` with the GIL about every 200 ms while it runs.
grid::Order run_released(grid::Work& work, const py::object& progress, std::function<grid::Order()> compute) {
  py::gil_scoped_release release;
  auto task = std::async(std::launch::async, compute);
  while (task.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (progress.is_none()) continue;
    py::gil_scoped_acquire acquire;
    try {
      progress(work.progress());
    } catch (...) {
      work.cancel();
      task.wait();
      throw;
    }
  }
  return task.get();
}

// Hands the free memory of the allocator's pools back to the system. A sort's
// scratch of tens of megabytes lands in the pools of its worker threads, and
// glibc would keep it there after the sort: the orders the grid no longer
// holds would stay in the process.
void release_free_memory() {
#if defined(__GLIBC__)
  py::gil_scoped_release release;
  malloc_trim(0);
#endif
}

py::array_t<std::int64_t> as_array(grid::Order rows) {
  auto* owned = new grid::Order(std::move(rows));
  py::capsule owner(owned, [](void* p) { delete static_cast<grid::Order*>(p); });
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// Frame row positions of the view: rows whose texts contain every filter's
// text, sorted by the sort keys (or `reverse_of`, the view sorted the other
// way by its one key, with its runs of equal keys reversed).
py::object view_order(Plan& plan, py::list sort, py::list filter, grid::Work& work, py::object progress,
                      py::object reverse_of) {
  std::deque<Borrowed> held;  // never moves: the kernel columns point into it
  std::vector<std::pair<grid::Column, std::string>> filters;
  std::vector<std::vector<std::uint8_t>> matched;  // filters of object columns, matched already
  std::vector<ArrowFilter> arrow_filters;
  for (auto item : filter) {
    auto part = item.cast<py::tuple>();
    auto column = part[0].cast<std::size_t>();
    check_grid_column(plan, column);
    SourceColumn& source = resolved(plan, column);
    std::string needle = utf8(py::str(part[1]));
    if (source.path == Path::text && !source.objects.is_none()) {
      matched.push_back(object_rows_containing(source.objects, needle));
      continue;
    }
    if (source.path == Path::text && !source.arrow.is_none()) {
      if (auto arrow = arrow_filter(source, needle)) {
        arrow_filters.push_back(std::move(*arrow));
        continue;
      }
    }
    filters.emplace_back(whole_column(source, plan.row_count, held.emplace_back()), needle);
  }
  std::vector<grid::SortBy> keys;
  for (auto item : sort) {
    auto part = item.cast<py::tuple>();
    auto column = part[0].cast<std::size_t>();
    check_grid_column(plan, column);
    keys.push_back({sort_key(resolved(plan, column), plan.row_count, held.emplace_back(), work), part[1].cast<bool>()});
  }
  std::span<const std::int64_t> reversed_from;
  py::array_t<std::int64_t> reversed_array;
  if (!reverse_of.is_none()) {
    if (keys.size() != 1) raise(PyExc_ValueError, std::string("only an order by one key can be reversed"));
    reversed_array = numpy().attr("ascontiguousarray")(reverse_of, "int64");
    reversed_from = {reversed_array.data(), static_cast<std::size_t>(reversed_array.size())};
    const auto outside = [&plan](std::int64_t row) {
      return row < 0 || static_cast<std::size_t>(row) >= plan.row_count;
    };
    if (std::any_of(reversed_from.begin(), reversed_from.end(), outside)) {
      raise(PyExc_ValueError, std::string("the order to reverse holds rows the frame does not have"));
    }
  }
  const std::size_t row_count = plan.row_count;
  const bool reversing = !reverse_of.is_none();
  grid::Order rows;
  try {
    rows = run_released(work, progress, [&]() {
      if (reversing) return grid::reverse_runs(keys[0].key, reversed_from);
      if (filters.empty() && matched.empty() && arrow_filters.empty())
        return grid::sort_all_rows(keys, row_count, work);
      for (auto& [column, needle] : filters) matched.push_back(grid::rows_containing(column, row_count, needle, work));
      for (auto& arrow : arrow_filters) {
        matched.push_back(grid::arrow_rows_containing(arrow.chunks, arrow.missing_text, row_count, arrow.needle, work));
      }
      std::vector<std::uint8_t>& all = matched.front();
      for (std::size_t i = 1; i < matched.size(); ++i) {
        for (std::size_t row = 0; row < row_count; ++row) all[row] &= matched[i][row];
      }
      grid::Order kept = grid::kept_rows(all);
      return keys.empty() ? kept : grid::sort_rows(keys, std::move(kept), work);
    });
  } catch (const grid::Cancelled&) {
    held.clear();
    release_free_memory();
    return py::none();
  }
  held.clear();
  release_free_memory();
  return as_array(std::move(rows));
}

// A column label as its header shows it; a tuple (MultiIndex columns) as its
// parts' texts, so numpy scalars read as numbers, not as their repr.
std::string label_text(py::handle label) {
  if (label.is_none()) return "";
  if (py::isinstance<py::tuple>(label)) {
    std::string text = "(";
    for (auto part : label) text += (text.size() > 1 ? ", " : "") + label_text(part);
    return text + ")";
  }
  return utf8(py::str(label));
}

// The label as the browser receives it: lone surrogates replaced.
py::str shown_label(py::handle label) { return shown_text(from_utf8(label_text(label))); }

}  // namespace

PYBIND11_MODULE(page_source, m) {
  py::options options;
  options.disable_function_signatures();
  declare_uses(m, {});

  m.def(
      "new_work",
      [] {
        return py::capsule(new grid::Work(), "quivera.grid.Work", [](PyObject* capsule) {
          delete static_cast<grid::Work*>(PyCapsule_GetPointer(capsule, "quivera.grid.Work"));
        });
      },
      "A handle for one sort or filter: pass it to PageSource.order, and to cancel_work to stop it.");
  m.def("release_free_memory", release_free_memory,
        "Hands memory the process freed (an order the grid dropped, a sort's scratch) back to the system.");
  m.def(
      "cancel_work", [](py::object work) { work_of(work).cancel(); }, py::arg("work"),
      "Stops the sort or filter running with `work`: its order() returns None.");

  ClassBuilder(m, "PageSource", {},
               "The rows of a frame as the grid draws them: the columns shown and pages of display text.")
      .def_init(
          [](Self self, py::object frame, py::object columns) {
            auto plan = std::make_unique<Plan>();
            plan->frame = frame;
            plan->row_count = py::len(frame);
            py::object index = frame.attr("index");
            plan->index_levels = index.attr("nlevels").cast<std::size_t>();
            if (columns.is_none()) {
              auto n = py::len(frame.attr("columns"));
              for (std::size_t i = 0; i < n; ++i) plan->positions.push_back(static_cast<std::int64_t>(i));
            } else {
              for (auto position : columns) plan->positions.push_back(position.cast<std::int64_t>());
            }
            plan->resolved.resize(plan->index_levels + plan->positions.size());
            self.attr("_plan") = py::capsule(plan.release(), [](void* p) { delete static_cast<Plan*>(p); });
            self.attr("frame") = frame;
          },
          py::arg("frame"), py::arg("columns") = py::none())
      .def_property_readonly(
          "row_count", [](Self self) { return plan_of(self).row_count; }, "Number of rows of the frame.")
      .def_property_readonly(
          "index_levels", [](Self self) { return plan_of(self).index_levels; },
          "Number of leading grid columns that show the index.")
      .def(
          "positions", [](Self self) { return plan_of(self).positions; },
          "Frame column positions of the grid's data columns, in grid order.")
      .def(
          "schema",
          [](Self self) {
            auto& plan = plan_of(self);
            py::list columns;
            py::object index = plan.frame.attr("index");
            py::list names = index.attr("names");
            for (std::size_t level = 0; level < plan.index_levels; ++level) {
              py::object dtype =
                  plan.index_levels > 1 ? index.attr("levels")[py::int_(level)].attr("dtype") : index.attr("dtype");
              columns.append(py::dict("id"_a = level, "name"_a = shown_label(names[level]),
                                      "dtype"_a = shown_text(py::str(dtype)), "index"_a = true, "position"_a = -1));
            }
            py::object labels = plan.frame.attr("columns");
            py::object dtypes = plan.frame.attr("dtypes");
            for (std::size_t i = 0; i < plan.positions.size(); ++i) {
              auto position = plan.positions[i];
              columns.append(py::dict("id"_a = plan.index_levels + i,
                                      "name"_a = shown_label(labels[py::int_(position)]),
                                      "dtype"_a = shown_text(py::str(dtypes.attr("iloc")[py::int_(position)])),
                                      "index"_a = false, "position"_a = position));
            }
            return columns;
          },
          "One dict per grid column: id, name, dtype, index (whether it shows the index), position.")
      .def(
          "format",
          [](Self self, std::size_t begin, std::size_t end, py::object columns, py::object order) {
            auto& plan = plan_of(self);
            std::vector<std::size_t> grid_columns;
            if (columns.is_none()) {
              for (std::size_t i = 0; i < plan.resolved.size(); ++i) grid_columns.push_back(i);
            } else {
              for (auto c : columns) grid_columns.push_back(c.cast<std::size_t>());
            }
            return format_rows(plan, begin, end, grid_columns, order);
          },
          py::arg("begin"), py::arg("end"), py::arg("columns") = py::none(), py::arg("order") = py::none(),
          "Rows [begin, end) of the view (frame order, or the row positions `order` lists) for the grid "
          "columns `columns` (all when None): (begin, end, rows_json, missing_json), the rows clamped to "
          "the frame.")
      .def(
          "order",
          [](Self self, py::list sort, py::list filter, py::object work, py::object progress, py::object reverse_of) {
            grid::Work own;
            return view_order(plan_of(self), sort, filter, work.is_none() ? own : work_of(work), progress, reverse_of);
          },
          py::arg("sort"), py::arg("filter"), py::arg("work") = py::none(), py::arg("progress") = py::none(),
          py::arg("reverse_of") = py::none(),
          "Frame row positions of a view, as an int64 array: the rows whose display text contains each "
          "filter's text (`filter`: [(grid column, text)], ASCII letters in either case), in the order of "
          "`sort` ([(grid column, descending)], stable, missing values last). With `reverse_of`, the "
          "view's order by its one sort key the other way round, derived from that order. Runs with the "
          "GIL released, calling `progress(fraction)` about every 200 ms; returns None when `work` was "
          "cancelled.")
      .finish();
}
