// Cell formatters shared by the page writer (grid_page.cpp). Each write_* puts a
// cell's display text at `out` (at least max_cell_chars free) and returns its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quivera/grid_page.hpp"

namespace quivera::grid::format {

// Longest text of a number, datetime or timedelta (a year of 12 digits with 9
// fraction digits and an offset is about 50).
inline constexpr std::size_t max_cell_chars = 128;

// Fixed-notation values show at least `min_decimals` decimals (1 to 6), so a
// page can align a column's decimal points as pandas does.
char* write_float64(char* out, double value, int min_decimals = 1);
char* write_float32(char* out, float value, int min_decimals = 1);
// Decimals of a value's own fixed-notation text (0 for scientific, NaN, inf).
int shown_decimals(double value);
int shown_decimals(float value);
char* write_complex(char* out, double real, double imag, int min_decimals = 1);

// `utc_offset_seconds` is used only when `with_offset` is set.
char* write_datetime(char* out, std::int64_t ticks, TimeUnit unit, TimeLayout layout, bool with_offset,
                     std::int32_t utc_offset_seconds);
char* write_timedelta(char* out, std::int64_t ticks, TimeUnit unit, TimeLayout layout);

// Room write_json_string needs for `text`: every byte may become "\u00XX".
inline constexpr std::size_t json_string_capacity(std::size_t text_bytes) { return 6 * text_bytes + 2; }
// Writes `utf8` as a JSON string with its quotes. Invalid UTF-8 becomes U+FFFD
// (one per maximal invalid subpart, as Python's errors="replace" does), so the
// page is always valid UTF-8 for the binding to hand to Python.
char* write_json_string(char* out, std::string_view utf8);

inline constexpr std::int64_t nat = INT64_MIN;

}  // namespace quivera::grid::format
