// Page formatting for the data grid: turns rows [begin, end) of a frame's column
// buffers into the JSON text the browser draws. Plain C++ over borrowed buffers:
// nothing here copies a column, and the cost of a page depends only on its size,
// never on the length of the frame.
//
// Output (see `Page`):
//   rows_json     [["0","1.5","NaN"],["1","2.0","3"]]  one array per row, one JSON
//                 string per cell, columns in the order given. Every cell is display
//                 text, so the browser only ever draws text.
//   missing_json  [[2],[]]  one array per row listing the positions of the cells
//                 that hold a missing value, so the browser can style them without
//                 comparing texts. A missing cell still carries pandas' display text
//                 in rows_json: "NaN" (float NaN, categorical code -1), "NaT"
//                 (datetime/timedelta), "<NA>" (masked value of a nullable column),
//                 or the text the binding gave for a missing text cell.
//
// Display rules (pandas formats a column as a whole; the grid must not change a
// value's text as the user scrolls, so the rules below are per value, or per whole
// column through `TimeLayout`):
//   integers     decimal digits.
//   floats       the text pandas shows for a one-value column of that value: fixed
//                notation with 6 decimals, trailing zeros trimmed to at least one
//                ("1.0", "0.5", "3.141593", "1000001.0"), then padded with zeros to
//                the most decimals any fixed-notation value of the column shows on
//                the page, so the page aligns decimal points as pandas aligns a
//                column ("-0.236880" beside "0.345584"); scientific with 6 decimals
//                ("1.000000e+20", "1.000000e-07") when 0 < |v| < 1e-6, or when
//                |v| > 1e6 and the fixed text would be wider than 11 characters
//                without its sign; "inf", "-inf", "-0.0", "NaN". float32 values are
//                shown through their exact double value. Nullable Float columns use
//                the same rule (pandas' own masked-float repr would print 1e-07 as
//                "0.0").
//   complex      both parts alike, as pandas: "1.0+2.0j", "1.50-0.25j".
//   booleans     "True" / "False".
//   datetimes    "2024-01-31 13:45:00" (year zero-padded to 4 digits, "-005" for
//                year -5), date only when the layout says so (never with offsets,
//                as in pandas); columns with offsets show local time and a suffix
//                "+01:00" ("+00:09:21" when the offset has seconds).
//   timedeltas   "1 days 02:03:04", "-1 days +23:59:59", "3 days" when the layout
//                says whole days.
//   Fractions of a second show `TimeLayout::fraction_digits` digits, or more when a
//   value needs more (0/3/6/9 for datetimes, 0/6/9 for timedeltas), so a stale or
//   default layout never hides data. pandas' exact column display comes from
//   datetime_layout()/timedelta_layout(), which scan a whole column once (a few ms
//   for 10M rows): the binding computes them when the frame changes, not per page.
//
// Rows: the page formats rows [min(begin, e), e) with e = min(end, row_count); a
// request past the end or with begin >= end yields an empty page, never an error.
// Buffers of frame columns are indexed by frame row and must hold row_count values.
// Page-local inputs (texts, UTC offsets) are indexed by row - begin and must hold at
// least as many entries as the clamped page has rows, else std::invalid_argument.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quivera::grid {

enum class TimeUnit : std::uint8_t { s, ms, us, ns };

// How a datetime/timedelta column shows its values; pandas decides this per column.
struct TimeLayout {
  // Datetimes: date only ("2024-01-31") for values at midnight. Timedeltas: "3 days"
  // for values that are whole days. Other values keep their full text.
  bool whole_days = false;
  // Digits after the seconds (at most 9; pandas uses 0, 3, 6 or 9); a value that
  // needs more gets more.
  std::uint8_t fraction_digits = 0;
};

// pandas' layout of a whole datetime column: date only when every value (NaT aside)
// is at midnight and the column has no time zone; fraction digits from the finest
// sub-second part of any value (3 ms, 6 us, 9 ns).
TimeLayout datetime_layout(std::span<const std::int64_t> ticks, TimeUnit unit, bool has_time_zone);

// pandas' layout of a whole timedelta column: whole days when every value (NaT aside)
// is a multiple of a day; otherwise 6 fraction digits when any value has a sub-second
// part, 9 when any has nanoseconds.
TimeLayout timedelta_layout(std::span<const std::int64_t> ticks, TimeUnit unit);

// The display text of one cell, unquoted, and whether it is a missing value.
struct CellText {
  std::string_view text;
  bool missing = false;
};

// Room `cell_text` may need in `scratch`.
inline constexpr std::size_t cell_text_room = 160;

// One column of a page. Build it with the named constructors below; it only borrows
// the buffers, which must outlive every format_page call that uses it.
//
// `missing` masks follow pandas' masked arrays (`arr._mask`): nonzero = missing,
// so the binding passes the mask buffer as it is, without inverting a copy. A null
// mask means no value is missing.
class Column {
 public:
  static Column integer(const std::int8_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::int16_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::int32_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::int64_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::uint8_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::uint16_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::uint32_t* values, const std::uint8_t* missing = nullptr);
  static Column integer(const std::uint64_t* values, const std::uint8_t* missing = nullptr);
  static Column floating(const float* values, const std::uint8_t* missing = nullptr);
  static Column floating(const double* values, const std::uint8_t* missing = nullptr);
  static Column complex(const std::complex<float>* values);
  static Column complex(const std::complex<double>* values);
  // numpy bool buffer (one byte per value, nonzero = True), or a nullable boolean.
  static Column boolean(const std::uint8_t* values, const std::uint8_t* missing = nullptr);
  // Naive datetime64: ticks since 1970-01-01 00:00:00, INT64_MIN = NaT.
  static Column datetime(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout = {});
  // Time-zone aware datetime64: UTC ticks (as pandas stores them) plus, for the
  // page's rows only, each row's UTC offset in seconds (ignored for NaT rows).
  static Column datetime_with_offsets(const std::int64_t* utc_ticks, TimeUnit unit,
                                      std::span<const std::int32_t> page_utc_offsets, TimeLayout layout = {});
  // timedelta64 ticks, INT64_MIN = NaT.
  static Column timedelta(const std::int64_t* ticks, TimeUnit unit, TimeLayout layout = {});
  // Categorical codes into `categories` (display texts, UTF-8); -1 = missing ("NaN").
  // Any other code outside the categories makes format_page throw std::out_of_range.
  static Column categorical(const std::int8_t* codes, std::span<const std::string_view> categories);
  static Column categorical(const std::int16_t* codes, std::span<const std::string_view> categories);
  static Column categorical(const std::int32_t* codes, std::span<const std::string_view> categories);
  static Column categorical(const std::int64_t* codes, std::span<const std::string_view> categories);
  // Display texts (UTF-8) of the page's rows only, as the binding converted them,
  // missing ones included ("None", "NaN", "<NA>", ...); `page_missing` (nonzero =
  // missing, may be empty) marks which are missing. Invalid UTF-8 shows as U+FFFD.
  static Column text(std::span<const std::string_view> page_texts, std::span<const std::uint8_t> page_missing = {});
  // A RangeIndex: the value of row r is start + step * r, with no buffer at all.
  static Column range(std::int64_t start, std::int64_t step);

 private:
  // One row per family of kinds.
  // clang-format off
  enum class Kind : std::uint8_t {
    int8, int16, int32, int64, uint8, uint16, uint32, uint64,
    float32, float64, complex64, complex128, boolean,
    datetime, datetime_with_offsets, timedelta,
    categorical8, categorical16, categorical32, categorical64,
    text, range,
  };
  // clang-format on

  friend class PageWriter;
  friend CellText cell_text(const Column& column, std::size_t row, std::size_t page_begin, int min_decimals,
                            char* scratch);
  friend int page_decimals(const Column& column, std::size_t begin, std::size_t end);
  Column() = default;
  static Column with_buffer(Kind kind, const void* values, const std::uint8_t* missing);

  Kind kind_ = Kind::int64;
  TimeUnit unit_ = TimeUnit::ns;
  TimeLayout layout_{};
  const void* values_ = nullptr;
  const std::uint8_t* missing_ = nullptr;
  std::span<const std::int32_t> page_utc_offsets_{};
  std::span<const std::string_view> strings_{};  // categories, or page texts
  std::span<const std::uint8_t> page_missing_{};
  std::int64_t range_start_ = 0;
  std::int64_t range_step_ = 1;
};

// Cell `row` of `column` as format_page shows it (page-local inputs indexed by
// row - page_begin), with at least `min_decimals` decimals for floats. The text
// lies in `scratch` or in the column's own texts.
CellText cell_text(const Column& column, std::size_t row, std::size_t page_begin, int min_decimals, char* scratch);

// The decimals a float or complex column shows on rows [begin, end): the most
// any of its fixed-notation values needs (1 for other columns).
int page_decimals(const Column& column, std::size_t begin, std::size_t end);

struct Page {
  std::size_t begin = 0;  // rows actually formatted, after clamping
  std::size_t end = 0;
  std::string rows_json;
  std::string missing_json;
};

// Formats rows [begin, end) of a frame with `row_count` rows. `max_threads` = 0 lets
// the kernel decide: one thread for ordinary pages, several for very wide ones
// (thousands of columns); the text is the same whichever is used. It only reads its
// inputs, so it may run without the GIL while the caller keeps the buffers alive.
Page format_page(std::span<const Column> columns, std::size_t row_count, std::size_t begin, std::size_t end,
                 unsigned max_threads = 0);

}  // namespace quivera::grid
