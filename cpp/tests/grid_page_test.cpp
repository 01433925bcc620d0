// Expected texts are what pandas 3 shows for the same values (DataFrame.to_string).
#include "quivera/grid_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quivera::grid::Column;
using quivera::grid::datetime_layout;
using quivera::grid::format_page;
using quivera::grid::Page;
using quivera::grid::timedelta_layout;
using quivera::grid::TimeLayout;
using quivera::grid::TimeUnit;

// INT64_MIN is the missing-time value; every time column in these tests shows it as NaT.
constexpr std::int64_t nat = INT64_MIN;
constexpr double inf_ = std::numeric_limits<double>::infinity();

// The last two arguments of format_page are the first row of the page and the row past its end.
Page whole_page(const std::vector<Column>& columns, std::size_t row_count) {
  return format_page(columns, row_count, 0, row_count);
}

// The rows_json of a one-column page whose cells need no escaping.
std::string column_json(const std::vector<std::string>& cells) {
  std::string json = "[";
  for (const std::string& cell : cells) {
    // json starts as the single '[', so every row after the first is preceded by a comma.
    if (json.size() > 1) json += ',';
    json += "[\"" + cell + "\"]";
  }
  return json + "]";
}

template <class Int>
std::string integer_page(std::vector<Int> values) {
  return whole_page({Column::integer(values.data())}, values.size()).rows_json;
}

// Signed minima have no positive counterpart in their own width, and unsigned maxima set every
// bit; each must still print in full.
TEST(GridPageNumbers, IntegersOfEveryWidthShowTheirExtremes) {
  struct Case {
    std::string rows_json;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {integer_page<std::int8_t>({INT8_MIN, 0, INT8_MAX}), {"-128", "0", "127"}},
      {integer_page<std::int16_t>({INT16_MIN, -1, INT16_MAX}), {"-32768", "-1", "32767"}},
      {integer_page<std::int32_t>({INT32_MIN, 7, INT32_MAX}), {"-2147483648", "7", "2147483647"}},
      {integer_page<std::int64_t>({INT64_MIN, 0, INT64_MAX}), {"-9223372036854775808", "0", "9223372036854775807"}},
      {integer_page<std::uint8_t>({0, UINT8_MAX}), {"0", "255"}},
      {integer_page<std::uint16_t>({0, UINT16_MAX}), {"0", "65535"}},
      {integer_page<std::uint32_t>({0, UINT32_MAX}), {"0", "4294967295"}},
      {integer_page<std::uint64_t>({0, UINT64_MAX}), {"0", "18446744073709551615"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rows_json, column_json(c.expected));
}

// Fixed notation is the six-decimal text with trailing zeros trimmed. The cases switch to
// scientific below 1e-6, or above 1e6 when that text passes 11 characters: 123456789.2 fits, while
// 123456789.25 and 1234567.1234567 do not. 9.9999999e-07 is judged before rounding, so it is
// scientific although it would round to 0.000001.
TEST(GridPageNumbers, Float64ShowsAsAOneValuePandasColumn) {
  const struct {
    double value;
    std::string_view expected;
  } cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.30000000000000004, "0.3"},
      {3.14159265, "3.141593"},
      {12345.6789, "12345.6789"},
      {1000000.0, "1000000.0"},
      {999999.9999999, "1000000.0"},
      {1000001.0, "1000001.0"},
      {1234567.125, "1234567.125"},
      {1234567.1234567, "1.234567e+06"},
      {123456789.2, "123456789.2"},
      {-123456789.2, "-123456789.2"},
      {123456789.25, "1.234568e+08"},
      {1234567890.0, "1.234568e+09"},
      {1e+20, "1.000000e+20"},
      {1e-06, "0.000001"},
      {9.9999999e-07, "1.000000e-06"},
      {1.5e-06, "0.000002"},
      {1e-07, "1.000000e-07"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "4.940656e-324"},
      {2.2250738585072014e-308, "2.225074e-308"},
      {1.7976931348623157e+308, "1.797693e+308"},
      {-1.7976931348623157e+308, "-1.797693e+308"},
      {inf_, "inf"},
      {-inf_, "-inf"},
  };
  for (const auto& c : cases) {
    // Column::floating gets a pointer to the single value, formatted as a one-row page.
    const Page page = whole_page({Column::floating(&c.value)}, 1);
    EXPECT_EQ(page.rows_json, column_json({std::string(c.expected)})) << c.value;
    // One row with no missing cell gives one empty list, so none of these values, infinities
    // included, counts as missing.
    EXPECT_EQ(page.missing_json, "[[]]");
  }
}

TEST(GridPageNumbers, Float32ShowsItsExactValueAndComparesThresholdsInFloat32) {
  const struct {
    float value;
    std::string_view expected;
  } cases[] = {
      {3.14159f, "3.14159"},       {0.1f, "0.1"},
      {16777217.0f, "16777216.0"}, {1e-06f, "0.000001"},  // just below 1e-6 as a double, yet not "small" for pandas
      {9.9e-07f, "9.900000e-07"},  {1000000.0f, "1000000.0"},
      {1234567.0f, "1234567.0"},   {3.4028234663852886e+38f, "3.402823e+38"},
      {1e-45f, "1.401298e-45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_page({Column::floating(&c.value)}, 1).rows_json, column_json({std::string(c.expected)})) << c.value;
  }
}

// missing_json lists, for each row, the indices of the columns whose cell is missing. The cell
// text is still shown, so a flagged text keeps its own words.
TEST(GridPageMissing, EachKindReportsItsMissingCellsWithPandasText) {
  const double floats[] = {1.5, std::nan(""), 2.0};
  const float floats32[] = {std::nanf(""), 1.0f, 2.0f};
  const std::int64_t ints[] = {1, 99, -3};
  const std::uint8_t bools[] = {1, 0, 0};
  const std::uint8_t middle_missing[] = {0, 1, 0};  // pandas' _mask: 1 = missing
  // In seconds: 86,400 is one day after the epoch, shown as 1970-01-02.
  const std::int64_t times[] = {0, nat, 86'400};
  // Offsets are seconds east of UTC: 3600 shows as +01:00 and moves local time one hour ahead.
  const std::int32_t offsets[] = {3600, 0, 3600};
  const std::int8_t codes[] = {0, -1, 1};
  const std::string_view categories[] = {"a", "b"};
  const std::string_view texts[] = {"x", "None", "<NA>"};
  // Rows 1 and 2 are flagged missing although their texts read None and <NA>; they still print as
  // written.
  const std::uint8_t text_missing[] = {0, 1, 1};

  const std::vector<Column> columns = {
      Column::floating(floats),
      Column::floating(floats32),
      Column::integer(ints, middle_missing),
      Column::boolean(bools),
      Column::boolean(bools, middle_missing),
      Column::floating(floats, middle_missing),
      Column::datetime(times, TimeUnit::s),
      Column::datetime_with_offsets(times, TimeUnit::s, offsets),
      Column::timedelta(times, TimeUnit::s),
      Column::categorical(codes, categories),
      Column::text(texts, text_missing),
  };
  const Page page = whole_page(columns, 3);
  EXPECT_EQ(
      page.rows_json,
      R"([["1.5","NaN","1","True","True","1.5","1970-01-01 00:00:00","1970-01-01 01:00:00+01:00","0 days 00:00:00","a","x"],)"
      R"(["NaN","1.0","<NA>","False","<NA>","<NA>","NaT","NaT","NaT","NaN","None"],)"
      R"(["2.0","2.0","-3","False","False","2.0","1970-01-02 00:00:00","1970-01-02 01:00:00+01:00","1 days 00:00:00","b","<NA>"]])");
  // Row 0 misses only the float32 NaN. Row 1 misses every column except float32 1.0 and the
  // unmasked False. Row 2 misses only the flagged text.
  EXPECT_EQ(page.missing_json, "[[1],[0,2,4,5,6,7,8,9,10],[10]]");
}

// datetime_layout scans the ticks to choose date-only output and the number of fraction digits.
// All-midnight columns show dates alone, half a second in ns gives 3 digits, 5 us gives 6 and 5 ns
// gives 9.
TEST(GridPageTimes, DatetimeColumnsMatchPandasWithTheScannedLayout) {
  const struct {
    TimeUnit unit;
    std::vector<std::int64_t> ticks;
    std::vector<std::string> expected;
  } cases[] = {
      {TimeUnit::s, {1706708700, nat, -1}, {"2024-01-31 13:45:00", "NaT", "1969-12-31 23:59:59"}},
      {TimeUnit::s, {1706659200, nat, -86400}, {"2024-01-31", "NaT", "1969-12-31"}},
      {TimeUnit::ns,
       {1706659200500000000, 1706659201000000000},
       {"2024-01-31 00:00:00.500", "2024-01-31 00:00:01.000"}},
      {TimeUnit::us,
       {1706659200000005, 1706659201000000},
       {"2024-01-31 00:00:00.000005", "2024-01-31 00:00:01.000000"}},
      {TimeUnit::ns,
       {1706659200000000005, -313027199000000000},
       {"2024-01-31 00:00:00.000000005", "1960-01-31 00:00:01.000000000"}},
      {TimeUnit::ms, {1706659200250, 1706659201000}, {"2024-01-31 00:00:00.250", "2024-01-31 00:00:01.000"}},
      {TimeUnit::ns,
       {INT64_MAX, -9223372036854775807, nat},
       {"2262-04-11 23:47:16.854775807", "1677-09-21 00:12:43.145224193", "NaT"}},
      {TimeUnit::s,
       {-62009362800, -62319888000, -65291356801, 253402300799, 316516204800},
       {"0005-01-01 01:00:00", "-005-03-01 00:00:00", "-100-12-31 23:59:59", "9999-12-31 23:59:59",
        "12000-01-01 00:00:00"}},
      {TimeUnit::s,
       {4611686018427387904, -4611686018427387904},
       {"146138514283-06-19 07:45:04", "-146138510344-07-14 16:14:56"}},
      {TimeUnit::ns, {nat, nat}, {"NaT", "NaT"}},
      {TimeUnit::ms, {-11670998400000, 951782400000, -2203891200000}, {"1600-02-29", "2000-02-29", "1900-03-01"}},
  };
  for (const auto& c : cases) {
    const Column column = Column::datetime(c.ticks.data(), c.unit, datetime_layout(c.ticks, c.unit, false));
    EXPECT_EQ(whole_page({column}, c.ticks.size()).rows_json, column_json(c.expected));
  }
}

// Local time is UTC plus the offset: -12600 moves 2024-01-31 01:00 UTC back to 21:30 the day
// before, and an offset of 561 shows as +00:09:21.
TEST(GridPageTimes, ZonedDatetimesShowLocalTimeAndOffset) {
  const struct {
    TimeUnit unit;
    std::vector<std::int64_t> utc_ticks;
    std::vector<std::int32_t> offsets;
    std::vector<std::string> expected;
  } cases[] = {
      // Europe/Paris
      {TimeUnit::ns,
       {1706708700000000000, 1719792000000000000, nat},
       {3600, 7200, 0},
       {"2024-01-31 14:45:00+01:00", "2024-07-01 02:00:00+02:00", "NaT"}},
      // Asia/Kathmandu
      {TimeUnit::us,
       {1706659200500000, 1719792000000001},
       {20700, 20700},
       {"2024-01-31 05:45:00.500000+05:45", "2024-07-01 05:45:00.000001+05:45"}},
      // America/St_Johns: the local date falls on the day before
      {TimeUnit::ms,
       {1706662800000, -615506399500},
       {-12600, -9000},
       {"2024-01-30 21:30:00.000-03:30", "1950-06-30 23:30:00.500-02:30"}},
      {TimeUnit::s, {1706708700}, {0}, {"2024-01-31 13:45:00+00:00"}},  // UTC
      // Pacific/Chatham: the local date falls on the next day
      {TimeUnit::s, {1706698800}, {49500}, {"2024-02-01 00:45:00+13:45"}},
      // Europe/Paris local mean time
      {TimeUnit::ns,
       {-3786825600000000000, -2208945600000000000},
       {561, 561},
       {"1850-01-01 00:09:21+00:09:21", "1900-01-01 12:09:21+00:09:21"}},
      {TimeUnit::s, {-1800}, {-28800}, {"1969-12-31 15:30:00-08:00"}},  // America/Los_Angeles
      {TimeUnit::s, {0}, {-1800}, {"1969-12-31 23:30:00-00:30"}},
  };
  for (const auto& c : cases) {
    const Column column = Column::datetime_with_offsets(c.utc_ticks.data(), c.unit, c.offsets,
                                                        datetime_layout(c.utc_ticks, c.unit, true));
    EXPECT_EQ(whole_page({column}, c.utc_ticks.size()).rows_json, column_json(c.expected));
  }
}

// Negative durations show as whole negative days plus a positive time: -1 s is -1 days +23:59:59.
// Fractions take 6 digits, or 9 when a tick needs nanoseconds; whole seconds show none.
TEST(GridPageTimes, TimedeltaColumnsMatchPandasWithTheScannedLayout) {
  const struct {
    TimeUnit unit;
    std::vector<std::int64_t> ticks;
    std::vector<std::string> expected;
  } cases[] = {
      {TimeUnit::ns,
       {93784000000000, 500000000, nat, -1000000000, -1500000000, 172800000000000},
       {"1 days 02:03:04.000000", "0 days 00:00:00.500000", "NaT", "-1 days +23:59:59.000000",
        "-1 days +23:59:58.500000", "2 days 00:00:00.000000"}},
      {TimeUnit::ns, {86400000000000, -172800000000000, nat, 0}, {"1 days", "-2 days", "NaT", "0 days"}},
      {TimeUnit::ns,
       {86400000000000, 1, 1000000, -1},
       {"1 days 00:00:00.000000000", "0 days 00:00:00.000000001", "0 days 00:00:00.001000000",
        "-1 days +23:59:59.999999999"}},
      {TimeUnit::us, {93784000000, 172800000000, nat}, {"1 days 02:03:04", "2 days 00:00:00", "NaT"}},
      {TimeUnit::ms, {1500, -1500}, {"0 days 00:00:01.500000", "-1 days +23:59:58.500000"}},
      {TimeUnit::ms, {1}, {"0 days 00:00:00.001000"}},
      {TimeUnit::ns,
       {INT64_MAX, -9223372036854775807, nat},
       {"106751 days 23:47:16.854775807", "-106752 days +00:12:43.145224193", "NaT"}},
      {TimeUnit::s,
       {4611686018427387904, -4611686018427387904},
       {"53375995583650 days 07:45:04", "-53375995583651 days +16:14:56"}},
  };
  for (const auto& c : cases) {
    const Column column = Column::timedelta(c.ticks.data(), c.unit, timedelta_layout(c.ticks, c.unit));
    EXPECT_EQ(whole_page({column}, c.ticks.size()).rows_json, column_json(c.expected));
  }
}

// An explicit layout can add digits but never drop those a value needs. An empty or whole-day
// layout still shows .500, and 9 digits pads it to .500000000.
TEST(GridPageTimes, LayoutNeverHidesWhatAValueNeeds) {
  const std::int64_t half_second_after_midnight = 1706659200500;  // 2024-01-31, ms
  const struct {
    Column column;
    std::string_view expected;
  } cases[] = {
      {Column::datetime(&half_second_after_midnight, TimeUnit::ms, {}), "2024-01-31 00:00:00.500"},
      {Column::datetime(&half_second_after_midnight, TimeUnit::ms, {true, 0}), "2024-01-31 00:00:00.500"},
      {Column::datetime(&half_second_after_midnight, TimeUnit::ms, {false, 9}), "2024-01-31 00:00:00.500000000"},
      {Column::timedelta(&half_second_after_midnight, TimeUnit::ms, {true, 0}), "19753 days 00:00:00.500000"},
      {Column::timedelta(&half_second_after_midnight, TimeUnit::ms, {false, 9}), "19753 days 00:00:00.500000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_page({c.column}, 1).rows_json, column_json({std::string(c.expected)}));
}

// The scan ignores NaT, so nat, 0 and one day in ms give whole days, while -1 s gives neither
// whole days nor digits.
TEST(GridPageTimes, LayoutScansFollowPandasColumnRules) {
  const struct {
    std::vector<std::int64_t> ticks;
    TimeUnit unit;
    bool zoned;
    TimeLayout datetime;
    TimeLayout timedelta;
  } cases[] = {
      {{}, TimeUnit::ns, false, {true, 0}, {true, 0}},
      {{nat, 0, 86'400'000}, TimeUnit::ms, false, {true, 0}, {true, 0}},
      {{0, 86'400}, TimeUnit::s, true, {false, 0}, {true, 0}},
      {{-1}, TimeUnit::s, false, {false, 0}, {false, 0}},
      {{0, 1'500}, TimeUnit::ms, false, {false, 3}, {false, 6}},
      {{nat, -1'000}, TimeUnit::us, false, {false, 3}, {false, 6}},
      {{1'000, 1}, TimeUnit::us, false, {false, 6}, {false, 6}},
      {{1'000'000, -1}, TimeUnit::ns, false, {false, 9}, {false, 9}},
  };
  for (const auto& c : cases) {
    const TimeLayout datetime = datetime_layout(c.ticks, c.unit, c.zoned);
    EXPECT_EQ(datetime.whole_days, c.datetime.whole_days);
    EXPECT_EQ(datetime.fraction_digits, c.datetime.fraction_digits);
    const TimeLayout timedelta = timedelta_layout(c.ticks, c.unit);
    EXPECT_EQ(timedelta.whole_days, c.timedelta.whole_days);
    EXPECT_EQ(timedelta.fraction_digits, c.timedelta.fraction_digits);
  }
  // Long columns of whole seconds (and NaT) read by blocks: the one finer
  // stamp counts wherever it lies, in the last block too.
  const struct {
    std::size_t at;
    std::int64_t finer;
    TimeUnit unit;
    std::uint8_t digits;
  } long_cases[] = {
      {9'000, 1'000, TimeUnit::us, 3}, {9'998, -1, TimeUnit::us, 6},        {4'096, 5, TimeUnit::ns, 9},
      {5'000, 1'000, TimeUnit::ns, 6}, {9'998, 1'000'000, TimeUnit::ns, 3}, {0, 0, TimeUnit::us, 0},
  };
  for (const auto& c : long_cases) {
    // Only us and ns appear in the long cases; any other unit would get the ns second.
    const std::int64_t second = c.unit == TimeUnit::us ? 1'000'000 : 1'000'000'000;
    std::vector<std::int64_t> ticks(10'000);
    // i % 7 == 3 puts NaT at rows 3, 10, 17 and so on. None of the chosen positions is among them,
    // so the finer offset never lands on a NaT.
    for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = i % 7 == 3 ? nat : static_cast<std::int64_t>(i) * second;
    // 1,000 us is one millisecond, hence 3 digits. -1 us and 1,000 ns need 6, 5 ns needs 9, and
    // adding 0 leaves whole seconds with 0 digits.
    ticks[c.at] += c.finer;
    const TimeLayout layout = datetime_layout(ticks, c.unit, false);
    // Ticks one second apart rule out whole days in every long case.
    EXPECT_FALSE(layout.whole_days) << c.at;
    EXPECT_EQ(layout.fraction_digits, c.digits) << c.at << " " << c.finer;
  }
}

// Control characters below 0x20 are escaped, using the short forms where JSON has them; DEL and
// valid multibyte UTF-8 pass through unescaped.
TEST(GridPageText, CellTextsAreEscapedAsJsonAndRepairedAsUtf8) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"tab\tnew\nline\rfeed\fback\b", R"("tab\tnew\nline\rfeed\fback\b")"},
      {std::string_view("nul\0unit\x1f", 9), R"("nul\u0000unit\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8\""},
      {"<b>&amp;</b>", R"("<b>&amp;</b>")"},
      // Invalid UTF-8 becomes U+FFFD per maximal subpart, as Python's errors="replace".
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},                  // an encoded UTF-16 surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                                  // overlong '/'
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    // Each text becomes a one-cell page, so rows_json is the escaped text inside [[ and ]].
    const std::string_view texts[] = {c.text};
    EXPECT_EQ(whole_page({Column::text(texts)}, 1).rows_json, "[[" + std::string(c.json) + "]]") << c.text;
  }
}

// Category texts are escaped like cell texts, and code -1 is a missing cell shown as NaN.
TEST(GridPageText, CategoriesAreEscapedAndBadCodesRefused) {
  const std::string_view categories[] = {"x\"y", "\xc3\xa9"};
  const std::int16_t codes[] = {1, -1, 0};
  const Page page = whole_page({Column::categorical(codes, categories)}, 3);
  EXPECT_EQ(page.rows_json, "[[\"\xc3\xa9\"],[\"NaN\"],[\"x\\\"y\"]]");
  EXPECT_EQ(page.missing_json, "[[],[0],[]]");

  const std::int64_t bad_codes[] = {0, 2, -2};
  // Each bad code is formatted on a one-row page, so the throw must come from that row alone: 2 is
  // past the two categories and -2 is below the missing code.
  for (std::size_t row = 1; row < 3; ++row) {
    EXPECT_THROW(format_page({{Column::categorical(bad_codes, categories)}}, 3, row, row + 1), std::out_of_range);
  }
}

// begin and end are clamped to the row count, and begin to end: 7..9 becomes 5..5 and 4..2 becomes
// 2..2.
TEST(GridPageRows, RowRangesAreClampedToTheFrame) {
  const std::int64_t values[] = {10, 11, 12, 13, 14};
  const struct {
    std::size_t begin;
    std::size_t end;
    std::size_t expected_begin;
    std::size_t expected_end;
    std::string_view rows_json;
  } cases[] = {
      {1, 3, 1, 3, R"([["11"],["12"]])"},
      {3, 100, 3, 5, R"([["13"],["14"]])"},
      {7, 9, 5, 5, "[]"},
      {4, 2, 2, 2, "[]"},
      {0, 0, 0, 0, "[]"},
      {0, SIZE_MAX, 0, 5, R"([["10"],["11"],["12"],["13"],["14"]])"},
  };
  for (const auto& c : cases) {
    const Page page = format_page({{Column::integer(values)}}, 5, c.begin, c.end);
    EXPECT_EQ(page.begin, c.expected_begin);
    EXPECT_EQ(page.end, c.expected_end);
    EXPECT_EQ(page.rows_json, c.rows_json);
  }
}

// Frame-wide inputs such as utc_ticks are read at the frame row, while offsets, texts and flags
// start at the page's first row, so row 2 takes page_offsets[0].
TEST(GridPageRows, PageLocalInputsAreIndexedFromTheFirstRowOfThePage) {
  const std::int64_t utc_ticks[] = {0, 3'600, 7'200, 10'800};
  const std::int32_t page_offsets[] = {-3'600, 19'800};  // rows 2 and 3
  const std::string_view page_texts[] = {"c", "d"};
  const std::uint8_t page_missing[] = {0, 1};
  const std::vector<Column> columns = {
      Column::range(100, -10),
      Column::datetime_with_offsets(utc_ticks, TimeUnit::s, page_offsets),
      Column::text(page_texts, page_missing),
  };
  // The range 2..10 clamps to rows 2 and 3; range(100, -10) shows 100 - 10 * row, so row 2 shows
  // 80.
  const Page page = format_page(columns, 4, 2, 10);
  // Row 2 is 7,200 s UTC minus one hour, 01:00-01:00; row 3 is 10,800 s plus 5.5 hours,
  // 08:30+05:30.
  EXPECT_EQ(page.rows_json, R"([["80","1970-01-01 01:00:00-01:00","c"],["70","1970-01-01 08:30:00+05:30","d"]])");
  // missing_json is per page row: the first page row has no missing cell, and the second misses
  // column 2, whose text d still shows.
  EXPECT_EQ(page.missing_json, "[[],[2]]");
}

TEST(GridPageRows, EmptyPagesAndPagesWithoutColumns) {
  const double values[] = {1.0};
  // A frame of zero rows gives empty rows_json and missing_json, whatever range is asked for.
  EXPECT_EQ(format_page({{Column::floating(values)}}, 0, 0, 10).rows_json, "[]");
  EXPECT_EQ(format_page({{Column::floating(values)}}, 0, 0, 10).missing_json, "[]");
  // With no columns each row still appears, as an empty list.
  EXPECT_EQ(format_page({}, 2, 0, 2).rows_json, "[[],[]]");
  // An empty page reads no buffer, so absent page-local inputs are fine.
  EXPECT_EQ(format_page({{Column::text({})}}, 10, 3, 3).rows_json, "[]");
}

// Each column supplies fewer entries than rows 1..3 need, or a null buffer, and format_page
// refuses it with invalid_argument.
TEST(GridPageRows, InputsShorterThanThePageAreRefused) {
  const std::int64_t ticks[] = {0, 0, 0};
  const std::int32_t one_offset[] = {0};
  const std::string_view one_text[] = {"a"};
  const std::uint8_t one_flag[] = {0};
  const std::string_view two_texts[] = {"a", "b"};
  const Column cases[] = {
      Column::text(one_text),
      Column::text(two_texts, one_flag),
      Column::datetime_with_offsets(ticks, TimeUnit::s, one_offset),
      Column::integer(static_cast<const std::int64_t*>(nullptr)),
  };
  for (const Column& column : cases) EXPECT_THROW(format_page({{column}}, 3, 1, 3), std::invalid_argument);
  // Ten fraction digits are refused when the column is built, before any page is formatted.
  EXPECT_THROW(Column::datetime(ticks, TimeUnit::s, {false, 10}), std::invalid_argument);
}

// The page has 3,201 columns on 64 rows, and every thread count must produce the same JSON as a
// single thread.
TEST(GridPageRows, WidePagesGiveTheSameTextOnAnyNumberOfThreads) {
  constexpr std::size_t rows = 64;
  std::vector<double> floats(rows);
  std::vector<std::int32_t> ints(rows);
  std::vector<std::uint8_t> mask(rows);
  std::vector<std::int64_t> times(rows);
  std::vector<std::string> text_storage(rows);
  std::vector<std::string_view> texts(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    // Row 0 hits every missing case at once: a NaN float, a masked int and a NaT time.
    floats[row] = row % 7 == 0 ? std::nan("") : static_cast<double>(row) / 3.0;
    ints[row] = static_cast<std::int32_t>(row * row) - 500;
    mask[row] = row % 5 == 0;
    times[row] = row % 9 == 0 ? nat : static_cast<std::int64_t>(row) * 1'000'000'123;
    // Quotes in each text check that escaping stays the same across threads.
    text_storage[row] = "row \"" + std::to_string(row) + "\"";
    texts[row] = text_storage[row];
  }
  std::vector<Column> columns{Column::range(0, 1)};
  for (int repeat = 0; repeat < 800; ++repeat) {
    columns.push_back(Column::floating(floats.data()));
    columns.push_back(Column::integer(ints.data(), mask.data()));
    columns.push_back(Column::datetime(times.data(), TimeUnit::ns));
    columns.push_back(Column::text(texts));
  }
  // The single-thread page is the reference the other thread counts are compared against.
  const Page single = format_page(columns, rows, 0, rows, 1);
  for (const unsigned threads : {0u, 3u, 8u, 200u}) {
    const Page page = format_page(columns, rows, 0, rows, threads);
    EXPECT_EQ(page.rows_json, single.rows_json) << threads;
    EXPECT_EQ(page.missing_json, single.missing_json) << threads;
  }
  // Range, float, masked int, time and text, then the float of the next repeat.
  const std::string_view first_cells = R"([["0","NaN","<NA>","NaT","row \"0\"","NaN","<NA>",)";
  EXPECT_EQ(single.rows_json.substr(0, first_cells.size()), first_cells);

  // A failure on a worker thread reaches the caller.
  std::vector<std::int8_t> codes(rows, 0);
  // Code 5 on the last row is past the single category, so whichever thread formats that row
  // fails; the out_of_range must reach format_page's caller.
  codes[rows - 1] = 5;
  const std::string_view categories[] = {"only"};
  columns.push_back(Column::categorical(codes.data(), categories));
  EXPECT_THROW(format_page(columns, rows, 0, rows, 4), std::out_of_range);
}

}  // namespace
