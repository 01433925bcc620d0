// Page assembly: walks the page row by row and writes each cell's JSON text
// straight into one growing buffer, with no allocation per cell.
#include "quivera/grid_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "grid_page_format.hpp"

namespace quivera::grid {
namespace {

// A string written through raw pointers: callers ask for room, write, then commit.
class TextBuffer {
 public:
  // The size of `text_` is capacity; `used_` is the written length. The minimum of 64 keeps
  // `grow`'s doubling from starting at zero.
  explicit TextBuffer(std::size_t expected_bytes) { text_.resize(std::max<std::size_t>(expected_bytes, 64)); }

  // The returned pointer stays valid only until the next call that can grow the buffer, so the
  // caller writes and commits before asking again.
  char* room(std::size_t bytes) {
    if (text_.size() - used_ < bytes) [[unlikely]]
      grow(bytes);
    return text_.data() + used_;
  }
  // `end` must point into the area returned by the latest `room`; `used_` is set from its distance
  // to the start.
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  std::string_view view() const { return {text_.data(), used_}; }
  // Trims the unused capacity and moves the string out; it is meant as the last call on the
  // buffer.
  std::string take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  // Kept out of line because it runs rarely, which keeps `room` small at its many call sites.
  [[gnu::noinline]] void grow(std::size_t bytes) { text_.resize(std::max(text_.size() * 2, used_ + bytes)); }

  std::string text_;
  std::size_t used_ = 0;
};

// Below this many cells a page is formatted on the calling thread: starting
// threads would cost more than they save.
constexpr std::size_t cells_per_thread = 16'384;

// A `max_threads` of 0 means automatic, one thread per 16,384 cells up to the core count. The
// result never exceeds the row count and is clamped to 1 to 1,024. With 1,000 rows of 50 columns,
// 50,000 cells give 3 threads, given at least 3 cores.
unsigned threads_for(std::size_t rows, std::size_t columns, unsigned max_threads) {
  std::size_t threads = max_threads;
  if (threads == 0) {
    threads = rows * columns / cells_per_thread;
    // hardware_concurrency() reads /sys on every call; ask once, and only for wide pages.
    if (threads > 1) {
      // A function-local static is initialised once, and thread-safely.
      static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      threads = std::min<std::size_t>(threads, cores);
    }
  }
  return static_cast<unsigned>(std::clamp<std::size_t>(std::min(threads, rows), 1, 1024));
}

// A mixed page averages about 16 bytes a cell; guessing high avoids regrowing.
std::size_t expected_bytes(std::size_t rows, std::size_t columns) { return rows * (columns * 16 + 4); }

// Rejects the layout when the column is built, rather than when its first cell is written.
TimeLayout checked(TimeLayout layout) {
  if (layout.fraction_digits > 9) throw std::invalid_argument("fraction digits must be at most 9");
  return layout;
}

}  // namespace

// ---- Cell texts ----

namespace {

char* copy_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The caller's scratch must hold at least 24 bytes, which fits any 64-bit integer with its sign.
template <class Int>
CellText integer_text(const Column& column, const void* values, const std::uint8_t* missing, std::size_t row,
                      char* scratch) {
  if (missing != nullptr && missing[row] != 0) return {"<NA>", true};
  const Int value = static_cast<const Int*>(values)[row];
  return {{scratch, std::to_chars(scratch, scratch + 24, value).ptr}, false};
}

template <class Float>
CellText float_text(const void* values, const std::uint8_t* missing, std::size_t row, int min_decimals, char* scratch) {
  // The missing mask is checked before the value, so masked cells show `<NA>` whatever their
  // buffer holds.
  if (missing != nullptr && missing[row] != 0) return {"<NA>", true};
  const Float value = static_cast<const Float*>(values)[row];
  // A NaN is shown as "NaN" and reported as missing, so it lands in the page's missing list like a
  // masked value.
  if (std::isnan(value)) return {"NaN", true};
  char* end;
  if constexpr (sizeof(Float) == sizeof(float))
    end = format::write_float32(scratch, value, min_decimals);
  else
    end = format::write_float64(scratch, value, min_decimals);
  return {{scratch, end}, false};
}

template <class Part>
CellText complex_text(const void* values, std::size_t row, int min_decimals, char* scratch) {
  const std::complex<Part> value = static_cast<const std::complex<Part>*>(values)[row];
  char* end = format::write_complex(scratch, value.real(), value.imag(), min_decimals);
  // The text is still formatted, but the cell counts as missing when either part is NaN.
  return {{scratch, end}, std::isnan(value.real()) || std::isnan(value.imag())};
}

template <class Code>
CellText category_text(const void* values, std::span<const std::string_view> categories, std::size_t row) {
  const Code code = static_cast<const Code*>(values)[row];
  // A code of -1 is the missing category.
  if (code == -1) return {"NaN", true};
  // Any other code outside the categories throws. With 3 categories, a code of 5 or -2 throws
  // `out_of_range`, which names the row.
  if (code < 0 || static_cast<std::uint64_t>(code) >= categories.size()) {
    throw std::out_of_range("categorical code " + std::to_string(code) + " in row " + std::to_string(row) +
                            " is outside the " + std::to_string(categories.size()) + " categories");
  }
  return {categories[static_cast<std::size_t>(code)], false};
}

// Scans the page's values for the most decimals any of them shows, starting at 1 and skipping
// masked rows. It stops early once 6 is reached, so wide pages need not be read in full.
template <class Float>
int decimals_of(const void* values, const std::uint8_t* missing, std::size_t begin, std::size_t end) {
  int most = 1;
  for (std::size_t row = begin; row < end && most < 6; ++row) {
    if (missing != nullptr && missing[row] != 0) continue;
    most = std::max(most, format::shown_decimals(static_cast<const Float*>(values)[row]));
  }
  return most;
}

template <class Part>
int complex_decimals_of(const void* values, std::size_t begin, std::size_t end) {
  int most = 1;
  for (std::size_t row = begin; row < end && most < 6; ++row) {
    const std::complex<Part> value = static_cast<const std::complex<Part>*>(values)[row];
    most = std::max({most, format::shown_decimals(static_cast<double>(value.real())),
                     format::shown_decimals(static_cast<double>(value.imag()))});
  }
  return most;
}

}  // namespace

// The returned view points into one of three places: `scratch`, a string literal, or the column's
// own strings. Buffer columns are indexed by absolute `row`. Text columns and UTC offsets hold
// only the page's rows, so they are indexed by `row - page_begin`.
CellText cell_text(const Column& column, std::size_t row, std::size_t page_begin, int min_decimals, char* scratch) {
  using Kind = Column::Kind;
  const void* values = column.values_;
  const std::uint8_t* missing = column.missing_;
  switch (column.kind_) {
    case Kind::int8: return integer_text<std::int8_t>(column, values, missing, row, scratch);
    case Kind::int16: return integer_text<std::int16_t>(column, values, missing, row, scratch);
    case Kind::int32: return integer_text<std::int32_t>(column, values, missing, row, scratch);
    case Kind::int64: return integer_text<std::int64_t>(column, values, missing, row, scratch);
    case Kind::uint8: return integer_text<std::uint8_t>(column, values, missing, row, scratch);
    case Kind::uint16: return integer_text<std::uint16_t>(column, values, missing, row, scratch);
    case Kind::uint32: return integer_text<std::uint32_t>(column, values, missing, row, scratch);
    case Kind::uint64: return integer_text<std::uint64_t>(column, values, missing, row, scratch);
    case Kind::float32: return float_text<float>(values, missing, row, min_decimals, scratch);
    case Kind::float64: return float_text<double>(values, missing, row, min_decimals, scratch);
    case Kind::complex64: return complex_text<float>(values, row, min_decimals, scratch);
    case Kind::complex128: return complex_text<double>(values, row, min_decimals, scratch);
    case Kind::boolean:
      if (missing != nullptr && missing[row] != 0) return {"<NA>", true};
      return {static_cast<const std::uint8_t*>(values)[row] != 0 ? "True" : "False", false};
    case Kind::datetime:
    case Kind::datetime_with_offsets: {
      const std::int64_t ticks = static_cast<const std::int64_t*>(values)[row];
      if (ticks == format::nat) return {"NaT", true};
      const bool with_offset = column.kind_ == Kind::datetime_with_offsets;
      // Offsets are stored per page row, which is why the page's first row is subtracted.
      const std::int32_t offset = with_offset ? column.page_utc_offsets_[row - page_begin] : 0;
      return {{scratch, format::write_datetime(scratch, ticks, column.unit_, column.layout_, with_offset, offset)},
              false};
    }
    case Kind::timedelta: {
      const std::int64_t ticks = static_cast<const std::int64_t*>(values)[row];
      if (ticks == format::nat) return {"NaT", true};
      return {{scratch, format::write_timedelta(scratch, ticks, column.unit_, column.layout_)}, false};
    }
    case Kind::categorical8: return category_text<std::int8_t>(values, column.strings_, row);
    case Kind::categorical16: return category_text<std::int16_t>(values, column.strings_, row);
    case Kind::categorical32: return category_text<std::int32_t>(values, column.strings_, row);
    case Kind::categorical64: return category_text<std::int64_t>(values, column.strings_, row);
    case Kind::text: {
      const std::size_t index = row - page_begin;
      // An empty `page_missing_` means no text on the page is missing.
      return {column.strings_[index], !column.page_missing_.empty() && column.page_missing_[index] != 0};
    }
    case Kind::range: {
      // Unsigned arithmetic: a RangeIndex that overflows wraps instead of being UB.
      const auto value = static_cast<std::int64_t>(static_cast<std::uint64_t>(column.range_start_) +
                                                   static_cast<std::uint64_t>(column.range_step_) * row);
      return {{scratch, std::to_chars(scratch, scratch + 24, value).ptr}, false};
    }
  }
  // Reached only for a kind the switch does not list; it shows an empty, non-missing cell.
  return {"", false};
}

// Only float and complex columns use decimals. Computing them once for the whole page gives every
// cell in a column the same minimum, so values line up.
int page_decimals(const Column& column, std::size_t begin, std::size_t end) {
  using Kind = Column::Kind;
  switch (column.kind_) {
    case Kind::float32: return decimals_of<float>(column.values_, column.missing_, begin, end);
    case Kind::float64: return decimals_of<double>(column.values_, column.missing_, begin, end);
    case Kind::complex64: return complex_decimals_of<float>(column.values_, begin, end);
    case Kind::complex128: return complex_decimals_of<double>(column.values_, begin, end);
    default: return 1;
  }
}

// Writes a page as two JSON arrays. `rows_` holds one array per row of quoted cell texts, and
// `missing_` lists for each row the column positions whose cells are missing. A row `1, NaN, 2`
// becomes `["1","NaN","2"]` in the first and `[1]` in the second.
class PageWriter {
 public:
  PageWriter(std::span<const Column> columns, std::span<const int> decimals, std::size_t page_begin,
             std::size_t row_count)
      : columns_(columns),
        decimals_(decimals),
        page_begin_(page_begin),
        rows_(expected_bytes(row_count, columns.size())),
        missing_(row_count * 3) {}

  static void check_inputs(std::span<const Column> columns, std::size_t page_rows);

  // Writes rows [first, last), comma-separated, without the surrounding brackets.
  void write_rows(std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      if (row != first) {
        rows_.put(',');
        missing_.put(',');
      }
      rows_.put('[');
      missing_.put('[');
      bool row_has_missing = false;
      for (std::size_t position = 0; position < columns_.size(); ++position) {
        if (position != 0) rows_.put(',');
        // The row text always gets the cell; only missing cells add their position to the missing
        // list.
        if (!write_cell(columns_[position], decimals_[position], row)) continue;
        if (row_has_missing) missing_.put(',');
        // 24 bytes hold any `size_t` in decimal.
        char* out = missing_.room(24);
        missing_.commit(std::to_chars(out, out + 24, position).ptr);
        row_has_missing = true;
      }
      rows_.put(']');
      missing_.put(']');
    }
  }

  TextBuffer& rows() { return rows_; }
  TextBuffer& missing() { return missing_; }

 private:
  // Writes the cell's JSON string; returns whether it holds a missing value.
  bool write_cell(const Column& column, int decimals, std::size_t row) {
    // Category and text cells ignore `scratch` and return views of the column's strings.
    char scratch[cell_text_room];
    const CellText cell = cell_text(column, row, page_begin_, decimals, scratch);
    if (holds_user_text(column)) {
      // Texts from the data may need escaping, so room is asked for the worst-case escaped size.
      char* out = rows_.room(format::json_string_capacity(cell.text.size()));
      rows_.commit(format::write_json_string(out, cell.text));
    } else {  // numbers and times: plain ASCII, nothing to escape
      // Two extra bytes for the quotes around the unescaped text.
      char* out = rows_.room(cell.text.size() + 2);
      *out++ = '"';
      out = copy_text(out, cell.text);
      *out++ = '"';
      rows_.commit(out);
    }
    return cell.missing;
  }

  static bool holds_user_text(const Column& column) {
    using Kind = Column::Kind;
    switch (column.kind_) {
      case Kind::text:
      case Kind::categorical8:
      case Kind::categorical16:
      case Kind::categorical32:
      case Kind::categorical64: return true;
      default: return false;
    }
  }

  std::span<const Column> columns_;
  std::span<const int> decimals_;
  std::size_t page_begin_;
  TextBuffer rows_;
  TextBuffer missing_;
};

// Checks that each column can serve the page's rows before any writing starts. An empty page is
// never read, so it is not checked. Categorical codes are checked cell by cell in `category_text`
// instead.
void PageWriter::check_inputs(std::span<const Column> columns, std::size_t page_rows) {
  if (page_rows == 0) return;
  for (const Column& column : columns) {
    switch (column.kind_) {
      case Column::Kind::range: break;
      case Column::Kind::text:
        if (column.strings_.size() < page_rows) {
          throw std::invalid_argument("a text column holds fewer texts than the page has rows");
        }
        if (!column.page_missing_.empty() && column.page_missing_.size() < page_rows) {
          throw std::invalid_argument("a text column's missing flags are fewer than the page's rows");
        }
        break;
      case Column::Kind::datetime_with_offsets:
        if (column.page_utc_offsets_.size() < page_rows) {
          throw std::invalid_argument("a datetime column holds fewer UTC offsets than the page has rows");
        }
        // Offsetted datetimes also read a tick buffer, so they go on to the value-buffer check.
        [[fallthrough]];
      default:
        if (column.values_ == nullptr) throw std::invalid_argument("a column has no value buffer");
    }
  }
}

// ---- Column constructors ----

Column Column::with_buffer(Kind kind, const void* values, const std::uint8_t* missing) {
  // Shared by every kind read from a buffer indexed by absolute row; the other settings are filled
  // in by the calling constructor.
  Column column;
  column.kind_ = kind;
  column.values_ = values;
  column.missing_ = missing;
  return column;
}

Column Column::integer(const std::int8_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::int8, values, missing);
}
Column Column::integer(const std::int16_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::int16, values, missing);
}
Column Column::integer(const std::int32_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::int32, values, missing);
}
Column Column::integer(const std::int64_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::int64, values, missing);
}
Column Column::integer(const std::uint8_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::uint8, values, missing);
}
Column Column::integer(const std::uint16_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::uint16, values, missing);
}
Column Column::integer(const std::uint32_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::uint32, values, missing);
}
Column Column::integer(const std::uint64_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::uint64, values, missing);
}

Column Column::floating(const float* values, const std::uint8_t* missing) {
  return with_buffer(Kind::float32, values, missing);
}

Column Column::floating(const double* values, const std::uint8_t* missing) {
  return with_buffer(Kind::float64, values, missing);
}

Column Column::complex(const std::complex<float>* values) { return with_buffer(Kind::complex64, values, nullptr); }

Column Column::complex(const std::complex<double>* values) { return with_buffer(Kind::complex128, values, nullptr); }

Column Column::boolean(const std::uint8_t* values, const std::uint8_t* missing) {
  return with_buffer(Kind::boolean, values, missing);
}

// `checked` throws `invalid_argument` here when the layout asks for more than 9 fraction digits.
Column Column::datetime(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout) {
  Column column = with_buffer(Kind::datetime, ticks, nullptr);
  column.unit_ = unit;
  column.layout_ = checked(layout);
  return column;
}

Column Column::datetime_with_offsets(const std::int64_t* utc_ticks, TimeUnit unit,
                                     std::span<const std::int32_t> page_utc_offsets, TimeLayout layout) {
  Column column = with_buffer(Kind::datetime_with_offsets, utc_ticks, nullptr);
  column.unit_ = unit;
  column.layout_ = checked(layout);
  column.layout_.whole_days = false;  // pandas always shows the time of zoned values
  column.page_utc_offsets_ = page_utc_offsets;
  return column;
}

Column Column::timedelta(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout) {
  Column column = with_buffer(Kind::timedelta, ticks, nullptr);
  column.unit_ = unit;
  column.layout_ = checked(layout);
  return column;
}

Column Column::categorical(const std::int8_t* codes, std::span<const std::string_view> categories) {
  Column column = with_buffer(Kind::categorical8, codes, nullptr);
  column.strings_ = categories;
  return column;
}
Column Column::categorical(const std::int16_t* codes, std::span<const std::string_view> categories) {
  Column column = with_buffer(Kind::categorical16, codes, nullptr);
  column.strings_ = categories;
  return column;
}
Column Column::categorical(const std::int32_t* codes, std::span<const std::string_view> categories) {
  Column column = with_buffer(Kind::categorical32, codes, nullptr);
  column.strings_ = categories;
  return column;
}
Column Column::categorical(const std::int64_t* codes, std::span<const std::string_view> categories) {
  Column column = with_buffer(Kind::categorical64, codes, nullptr);
  column.strings_ = categories;
  return column;
}

// Text columns hold only the page's texts, indexed from the page's first row, and no value buffer.
Column Column::text(std::span<const std::string_view> page_texts, std::span<const std::uint8_t> page_missing) {
  Column column;
  column.kind_ = Kind::text;
  column.strings_ = page_texts;
  column.page_missing_ = page_missing;
  return column;
}

// Values are computed as start + step × row, so no buffer is needed.
Column Column::range(std::int64_t start, std::int64_t step) {
  Column column;
  column.kind_ = Kind::range;
  column.range_start_ = start;
  column.range_step_ = step;
  return column;
}

// ---- Pages ----

Page format_page(std::span<const Column> columns, std::size_t row_count, std::size_t begin, std::size_t end,
                 unsigned max_threads) {
  // End is clipped to the row count and begin to end, so any request yields a valid, possibly
  // empty, range. With 100 rows, begin 90 and end 120 give rows 90 to 99; a begin past the end
  // gives `[]`.
  Page page;
  page.end = std::min(end, row_count);
  page.begin = std::min(begin, page.end);
  const std::size_t rows = page.end - page.begin;
  PageWriter::check_inputs(columns, rows);
  std::vector<int> decimals(columns.size());
  // Decimals are computed once over the whole page, so every band formats a column with the same
  // count.
  for (std::size_t i = 0; i < columns.size(); ++i) decimals[i] = page_decimals(columns[i], page.begin, page.end);

  const unsigned threads = threads_for(rows, columns.size(), max_threads);
  // With one thread, the brackets are added around the rows right here, and no joining is needed.
  if (threads <= 1) {
    PageWriter writer(columns, decimals, page.begin, rows);
    writer.rows().put('[');
    writer.missing().put('[');
    writer.write_rows(page.begin, page.end);
    writer.rows().put(']');
    writer.missing().put(']');
    page.rows_json = writer.rows().take();
    page.missing_json = writer.missing().take();
    return page;
  }

  // Wide pages: each thread writes a contiguous band of rows; the bands are joined in order.
  std::vector<PageWriter> writers;
  // Each thread keeps a reference to its writer, so `writers` must never reallocate while threads
  // run; the reserve guarantees that.
  writers.reserve(threads);
  std::vector<std::exception_ptr> failures(threads);
  {
    // The inner scope ends with the `jthread`s joining, so every band is finished before
    // `failures` and `writers` are read.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned band = 0; band < threads; ++band) {
      // Rows are split as evenly as integer division allows: 10 rows over 3 threads give bands
      // 0–3, 3–6 and 6–10. Since `threads_for` never picks more threads than rows, no band is
      // empty.
      const std::size_t first = page.begin + rows * band / threads;
      const std::size_t last = page.begin + rows * (band + 1) / threads;
      writers.emplace_back(columns, decimals, page.begin, last - first);
      workers.emplace_back([&writer = writers.back(), &failure = failures[band], first, last] {
        try {
          writer.write_rows(first, last);
        } catch (...) {
          // Exceptions cannot leave a thread, so each one is stored and rethrown on the calling
          // thread below.
          failure = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& failure : failures) {
    // When several bands fail, the lowest band's exception is the one that propagates.
    if (failure) std::rethrow_exception(failure);
  }

  // The bands' rows are joined with commas, in band order, inside one pair of brackets. The size
  // is summed first, so `out` is allocated once.
  auto join = [&writers](std::string& out, TextBuffer& (PageWriter::*part)()) {
    std::size_t bytes = 2 + writers.size();
    for (PageWriter& writer : writers) bytes += (writer.*part)().view().size();
    out.reserve(bytes);
    out += '[';
    for (std::size_t band = 0; band < writers.size(); ++band) {
      if (band != 0) out += ',';
      out += (writers[band].*part)().view();
    }
    out += ']';
  };
  join(page.rows_json, &PageWriter::rows);
  join(page.missing_json, &PageWriter::missing);
  return page;
}

}  // namespace quivera::grid
