// What the grid draws of a frame: its column list and pages of rows as display
// text. `PageSource` borrows the frame's own buffers (numpy values, masks of
// nullable arrays, categorical codes, datetime ticks) and hands them to the page
// kernel; only the page's rows of text and object columns go through Python's
// str. Nothing here copies a column: a page costs the same for 10 thousand rows
// as for 10 million.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/grid_page.hpp"

using namespace quivera;
namespace grid = quivera::grid;

namespace {

enum class Path { numeric, datetime, datetime_tz, timedelta, categorical, text, range };

// One grid column (an index level or a frame column), resolved once per frame
// on first use: which kernel column it becomes and the buffers it borrows.
struct SourceColumn {
  Path path = Path::text;
  py::object values;  // the array-like the texts of the text path come from
  py::object buffer = py::none();  // numpy values, int64 ticks or categorical codes
  py::object mask = py::none();    // numpy missing mask of a nullable array, or None
  py::object objects = py::none();  // the object ndarray behind a text column, when there is one
  grid::TimeUnit unit = grid::TimeUnit::ns;
  grid::TimeLayout layout{};
  std::vector<std::string> categories;  // display texts of the categories
  std::int64_t range_start = 0;
  std::int64_t range_step = 1;
  bool contiguous = true;  // every buffer C-contiguous, so pages can borrow it in place
};

struct Plan {
  py::object frame;
  std::size_t row_count = 0;
  std::size_t index_levels = 1;
  std::vector<std::int64_t> positions;  // frame column positions shown, in grid order
  std::vector<std::unique_ptr<SourceColumn>> resolved;  // by grid column, on demand
};

Plan& plan_of(const Self& self) { return *self.attr("_plan").cast<py::capsule>().get_pointer<Plan>(); }

py::module_ np() { return import("numpy"); }
py::module_ pd() { return import("pandas"); }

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

bool is_contiguous(const py::object& array) {
  return array.is_none() || py::array(array).flags() & py::array::c_style;
}

std::vector<std::string> display_texts(py::handle index);

std::unique_ptr<SourceColumn> resolve_buffers(py::object array, py::object dtype);
template <class T>
const T* data_of(const py::object& array);

// The layout of a whole datetime/timedelta column. A strided column (one row of
// an F-ordered 2-D block) is scanned through a temporary contiguous copy.
grid::TimeLayout time_layout(const py::object& ticks, grid::TimeUnit unit, char kind, bool has_time_zone) {
  py::object contiguous = np().attr("ascontiguousarray")(ticks);
  std::span<const std::int64_t> span{data_of<std::int64_t>(contiguous), static_cast<std::size_t>(py::len(ticks))};
  return kind == 'M' ? grid::datetime_layout(span, unit, has_time_zone) : grid::timedelta_layout(span, unit);
}

// How `array` (a pandas ExtensionArray or numpy array of one column or index
// level) reaches the kernel.
std::unique_ptr<SourceColumn> resolve_array(py::object array, py::object dtype) {
  auto column = resolve_buffers(array, dtype);
  column->contiguous = is_contiguous(column->buffer) && is_contiguous(column->mask);
  return column;
}

std::unique_ptr<SourceColumn> resolve_buffers(py::object array, py::object dtype) {
  auto column = std::make_unique<SourceColumn>();
  column->values = array;
  if (py::isinstance(dtype, pd().attr("CategoricalDtype"))) {
    column->path = Path::categorical;
    column->buffer = np().attr("asarray")(array.attr("codes"));
    column->categories = display_texts(dtype.attr("categories"));
    return column;
  }
  if (py::isinstance(dtype, pd().attr("DatetimeTZDtype"))) {
    column->path = Path::datetime_tz;
    column->unit = unit_of(dtype.attr("unit").cast<std::string>());
    column->buffer = np().attr("asarray")(array.attr("asi8"));
    column->layout = time_layout(column->buffer, column->unit, 'M', true);
    return column;
  }
  if (py::hasattr(array, "_mask") && py::hasattr(array, "_data")) {  // nullable Int, Float, boolean
    py::array data = array.attr("_data");
    if (std::string("iufb").find(data.dtype().kind()) != std::string::npos) {
      column->path = Path::numeric;
      column->buffer = data;
      column->mask = array.attr("_mask");
      return column;
    }
  }
  if (!py::isinstance(dtype, np().attr("dtype"))) {  // other extension types: text
    // pandas' str dtype with Python storage keeps an object ndarray.
    if (py::isinstance(dtype, pd().attr("StringDtype")) && py::str(dtype.attr("storage")).cast<std::string>() == "python" &&
        py::hasattr(array, "_ndarray")) {
      column->objects = array.attr("_ndarray");
    }
    return column;
  }
  char kind = dtype.attr("kind").cast<std::string>()[0];
  if (kind == 'O') {
    column->objects = np().attr("asarray")(array);
    return column;
  }
  if (kind == 'M' || kind == 'm') {
    py::array values = np().attr("asarray")(array);
    column->path = kind == 'M' ? Path::datetime : Path::timedelta;
    column->unit = unit_of(np().attr("datetime_data")(values.dtype())[py::int_(0)].cast<std::string>());
    column->buffer = values.attr("view")("i8");
    column->layout = time_layout(column->buffer, column->unit, kind, false);
    return column;
  }
  if (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b') {
    py::array values = np().attr("asarray")(array);
    // float16 and long double have no kernel column: they show through str.
    if (kind == 'f' && values.itemsize() != 4 && values.itemsize() != 8) return column;
    column->path = Path::numeric;
    column->buffer = values;
  }
  return column;
}

std::unique_ptr<SourceColumn> resolve_index_level(py::object index, std::size_t level) {
  auto pandas = pd();
  if (py::isinstance(index, pandas.attr("MultiIndex"))) {
    auto column = std::make_unique<SourceColumn>();
    column->path = Path::categorical;
    column->values = index;
    column->buffer = np().attr("asarray")(index.attr("codes")[py::int_(level)]);
    column->categories = display_texts(index.attr("levels")[py::int_(level)]);
    return column;
  }
  if (py::isinstance(index, pandas.attr("RangeIndex"))) {
    auto column = std::make_unique<SourceColumn>();
    column->path = Path::range;
    column->range_start = index.attr("start").cast<std::int64_t>();
    column->range_step = index.attr("step").cast<std::int64_t>();
    return column;
  }
  return resolve_array(index.attr("array"), index.attr("dtype"));
}

SourceColumn& resolved(Plan& plan, std::size_t grid_column) {
  auto& slot = plan.resolved.at(grid_column);
  if (!slot) {
    if (grid_column < plan.index_levels) {
      slot = resolve_index_level(plan.frame.attr("index"), grid_column);
    } else {
      py::object all_rows = import("builtins").attr("slice")(py::none());
      auto position = plan.positions[grid_column - plan.index_levels];
      py::object series = plan.frame.attr("iloc")[py::make_tuple(all_rows, position)];
      slot = resolve_array(series.attr("array"), series.attr("dtype"));
    }
  }
  return *slot;
}

// The text pandas shows for one value of a text or object column. A str is
// viewed in place (its UTF-8 form, kept by the str object); other texts are
// stored in `owned`, which has room reserved for every row of the page.
std::string_view text_of(PyObject* value, std::vector<std::string>& owned, std::uint8_t& missing) {
  missing = 0;
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    if (const char* utf = PyUnicode_AsUTF8AndSize(value, &size)) return {utf, static_cast<std::size_t>(size)};
    PyErr_Clear();  // lone surrogates: encoded the way every quivera text is
    return owned.emplace_back(utf8(value));
  }
  static const py::object na = pd().attr("NA");
  static const py::object nat = pd().attr("NaT");
  missing = 1;
  if (value == Py_None) return "None";
  if (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value))) return "NaN";
  if (value == na.ptr()) return "<NA>";
  if (value == nat.ptr()) return "NaT";
  missing = 0;
  return owned.emplace_back(utf8(py::str(value)));
}

// Everything one page of one column needs, owned for the duration of the page.
struct PageColumn {
  py::object buffer = py::none(), mask = py::none();
  py::object keep = py::none();  // Python objects the page's texts point into
  std::vector<std::string> texts;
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

grid::Column numeric_column(const py::object& values, const py::object& mask) {
  auto m = data_of<std::uint8_t>(mask);
  auto dtype = py::array(values).dtype();
  char kind = dtype.kind();
  auto size = dtype.itemsize();
  if (kind == 'b') return grid::Column::boolean(data_of<std::uint8_t>(values), m);
  if (kind == 'f') return size == 4 ? grid::Column::floating(data_of<float>(values), m)
                                    : grid::Column::floating(data_of<double>(values), m);
  if (kind == 'i') {
    switch (size) {
      case 1: return grid::Column::integer(data_of<std::int8_t>(values), m);
      case 2: return grid::Column::integer(data_of<std::int16_t>(values), m);
      case 4: return grid::Column::integer(data_of<std::int32_t>(values), m);
      default: return grid::Column::integer(data_of<std::int64_t>(values), m);
    }
  }
  switch (size) {
    case 1: return grid::Column::integer(data_of<std::uint8_t>(values), m);
    case 2: return grid::Column::integer(data_of<std::uint16_t>(values), m);
    case 4: return grid::Column::integer(data_of<std::uint32_t>(values), m);
    default: return grid::Column::integer(data_of<std::uint64_t>(values), m);
  }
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
};

py::object page_buffer(const py::object& buffer, const PageRows& rows) {
  if (buffer.is_none() || rows.gather.is_none()) return buffer;
  return np().attr("ascontiguousarray")(buffer.attr("take")(rows.gather));
}

py::object page_values(const py::object& values, const PageRows& rows) {
  if (!rows.gather.is_none()) return values.attr("take")(rows.gather);
  return values[py::slice(static_cast<py::ssize_t>(rows.begin), static_cast<py::ssize_t>(rows.end), 1)];
}

grid::Column page_column(SourceColumn& source, const PageRows& rows, PageColumn& page,
                         std::vector<std::string_view>& categories) {
  switch (source.path) {
    case Path::range:
      if (rows.gather.is_none()) return grid::Column::range(source.range_start, source.range_step);
      page.buffer = np().attr("add")(np().attr("multiply")(rows.gather, source.range_step), source.range_start);
      return grid::Column::integer(data_of<std::int64_t>(page.buffer));
    case Path::numeric:
      page.buffer = page_buffer(source.buffer, rows);
      page.mask = page_buffer(source.mask, rows);
      return numeric_column(page.buffer, page.mask);
    case Path::datetime:
      page.buffer = page_buffer(source.buffer, rows);
      return grid::Column::datetime(data_of<std::int64_t>(page.buffer), source.unit, source.layout);
    case Path::timedelta:
      page.buffer = page_buffer(source.buffer, rows);
      return grid::Column::timedelta(data_of<std::int64_t>(page.buffer), source.unit, source.layout);
    case Path::categorical:
      page.buffer = page_buffer(source.buffer, rows);
      for (auto& text : source.categories) categories.emplace_back(text);
      return categorical_column(page.buffer, categories);
    case Path::datetime_tz: {
      page.buffer = page_buffer(source.buffer, rows);
      // Each row's UTC offset: its wall-clock ticks minus its UTC ticks.
      py::object local = np().attr("ascontiguousarray")(
          page_values(source.values, rows).attr("tz_localize")(py::none()).attr("asi8"));
      auto per_second = ticks_per_second(source.unit);
      auto l = data_of<std::int64_t>(local);
      // The page's UTC ticks: gathered, or the frame's buffer from `begin` on.
      auto u = data_of<std::int64_t>(page.buffer) + (rows.gather.is_none() ? rows.begin : 0);
      page.offsets.resize(py::len(local));
      for (std::size_t i = 0; i < page.offsets.size(); ++i) {
        page.offsets[i] = u[i] == INT64_MIN ? 0 : static_cast<std::int32_t>((l[i] - u[i]) / per_second);
      }
      return grid::Column::datetime_with_offsets(data_of<std::int64_t>(page.buffer), source.unit,
                                                 page.offsets, source.layout);
    }
    case Path::text: {
      std::size_t n = rows.gather.is_none() ? rows.end - rows.begin : py::len(rows.gather);
      page.texts.reserve(n);  // views point into it: no reallocation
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

// Formats the page; returns (begin, end, rows_json, missing_json) with the
// rows actually formatted, in view positions.
py::tuple format_rows(Plan& plan, std::size_t begin, std::size_t end, const std::vector<std::size_t>& grid_columns,
                      py::object order) {
  // A view (sorted, filtered) has the rows `order` lists; else the frame's rows.
  std::size_t count = order.is_none() ? plan.row_count : py::len(order);
  end = std::min(end, count);
  begin = std::min(begin, end);
  PageRows rows{begin, end, py::none()};
  bool in_place = true;
  for (auto c : grid_columns) {
    if (c < plan.resolved.size()) in_place &= resolved(plan, c).contiguous;
  }
  if (!order.is_none()) {
    rows.gather = np().attr("ascontiguousarray")(
        order[py::slice(static_cast<py::ssize_t>(begin), static_cast<py::ssize_t>(end), 1)], "int64");
  } else if (!in_place) {
    // A strided column: copy just the page's rows of every column.
    rows.gather = np().attr("arange")(begin, end, "dtype"_a = "int64");
  }
  std::vector<PageColumn> pages(grid_columns.size());
  std::vector<std::vector<std::string_view>> categories(grid_columns.size());
  std::vector<grid::Column> columns;
  columns.reserve(grid_columns.size());
  for (std::size_t i = 0; i < grid_columns.size(); ++i) {
    if (grid_columns[i] >= plan.resolved.size()) raise(PyExc_IndexError, std::string("no such grid column"));
    auto& source = resolved(plan, grid_columns[i]);
    columns.push_back(page_column(source, rows, pages[i], categories[i]));
  }
  // Gathered pages hold the page's rows only: format them from row 0.
  grid::Page page = rows.gather.is_none() ? grid::format_page(columns, count, begin, end)
                                          : grid::format_page(columns, end - begin, 0, end - begin);
  return py::make_tuple(begin, end, py::bytes(page.rows_json), py::bytes(page.missing_json));
}

// Display texts of an Index (categories, MultiIndex levels), through the same
// kernel as the grid's cells so a category reads like a cell of its type.
std::vector<std::string> display_texts(py::handle index) {
  Plan plan;
  plan.frame = pd().attr("DataFrame")(py::dict(), "index"_a = index);
  plan.row_count = py::len(index);
  plan.index_levels = 1;
  plan.resolved.resize(1);
  plan.resolved[0] = resolve_array(index.attr("array"), index.attr("dtype"));
  auto formatted = format_rows(plan, 0, plan.row_count, {0}, py::none());
  py::list rows = import("json").attr("loads")(formatted[2]);
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (auto row : rows) texts.push_back(row.cast<py::list>()[0].cast<std::string>());
  return texts;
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

}  // namespace

PYBIND11_MODULE(page_source, m) {
  py::options options;
  options.disable_function_signatures();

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
      .def_property_readonly("row_count", [](Self self) { return plan_of(self).row_count; },
                             "Number of rows of the frame.")
      .def_property_readonly("index_levels", [](Self self) { return plan_of(self).index_levels; },
                             "Number of leading grid columns that show the index.")
      .def("positions", [](Self self) { return plan_of(self).positions; },
           "Frame column positions of the grid's data columns, in grid order.")
      .def("schema", [](Self self) {
        auto& plan = plan_of(self);
        py::list columns;
        py::object index = plan.frame.attr("index");
        py::list names = index.attr("names");
        for (std::size_t level = 0; level < plan.index_levels; ++level) {
          py::object dtype = plan.index_levels > 1 ? index.attr("levels")[py::int_(level)].attr("dtype")
                                                   : index.attr("dtype");
          columns.append(py::dict("id"_a = level, "name"_a = label_text(names[level]),
                                  "dtype"_a = utf8(py::str(dtype)), "index"_a = true, "position"_a = -1));
        }
        py::object labels = plan.frame.attr("columns");
        py::object dtypes = plan.frame.attr("dtypes");
        for (std::size_t i = 0; i < plan.positions.size(); ++i) {
          auto position = plan.positions[i];
          columns.append(py::dict("id"_a = plan.index_levels + i,
                                  "name"_a = label_text(labels[py::int_(position)]),
                                  "dtype"_a = utf8(py::str(dtypes.attr("iloc")[py::int_(position)])),
                                  "index"_a = false, "position"_a = position));
        }
        return columns;
      }, "One dict per grid column: id, name, dtype, index (whether it shows the index), position.")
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
      .finish();
}
