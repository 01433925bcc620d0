// Time to format one 100-row page of a 20-column mixed frame, for frames of
// 10k, 1M and 10M rows. Pages start at random rows, as when the user jumps
// around a frame, so large frames are read from cold memory.
//
// Build: g++ -std=c++20 -O2 -Icpp/include cpp/src/grid_page*.cpp bench/grid_page_bench.cpp -pthread
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quivera/grid_page.hpp"

namespace {

using quivera::grid::Column;
using quivera::grid::TimeUnit;

// Each timed page is this many rows, and its start is drawn below rows - page_rows so the page
// always fits. With 10k rows, the start falls in [0, 9900).
constexpr std::size_t page_rows = 100;
// The median and the mean are taken over this many timed pages for each frame size.
constexpr int pages_per_frame = 2000;

// Deterministic values without <random>'s cost on 10M rows.
struct SplitMix {
  // The same seed always gives the same sequence. Frame seeds it with its row count and main seeds
  // it with 42.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Calls make(row) for rows 0, 1, 2, ... in order. The frame's lambdas all draw from one shared
// generator, so the order of the column_of calls decides which draws each column gets. Moving one
// call changes the values of every column built after it.
template <class T, class Make>
std::vector<T> column_of(std::size_t rows, Make make) {
  std::vector<T> values(rows);
  for (std::size_t row = 0; row < rows; ++row) values[row] = make(row);
  return values;
}

struct Frame {
  explicit Frame(std::size_t rows) : rows(rows) {
    SplitMix random{rows};
    auto draw = [&random](std::size_t) { return random.next(); };
    // Shifting right by 20 keeps 44 bits, so every value is non-negative and below 2^44.
    int64s = column_of<std::int64_t>(rows, [&](std::size_t) { return static_cast<std::int64_t>(random.next() >> 20); });
    // The cast keeps only the low bits, so values cover the whole int32 range, negatives included,
    // as the int16 and uint8 columns below do for their types.
    int32s = column_of<std::int32_t>(rows, [&](std::size_t) { return static_cast<std::int32_t>(random.next()); });
    int16s = column_of<std::int16_t>(rows, [&](std::size_t) { return static_cast<std::int16_t>(random.next()); });
    uint64s = column_of<std::uint64_t>(rows, draw);
    uint8s = column_of<std::uint8_t>(rows, [&](std::size_t) { return static_cast<std::uint8_t>(random.next()); });
    // The remainder and division give two-decimal values from 0.00 to 99999.99.
    prices =
        column_of<double>(rows, [&](std::size_t) { return static_cast<double>(random.next() % 10'000'000) / 100.0; });
    // A full uint64 draw divided by 1.8e19 lies in about [0, 1.025), so the ratios run from -0.5
    // to a little above 0.52.
    ratios = column_of<double>(rows, [&](std::size_t) { return static_cast<double>(random.next()) / 1.8e19 - 0.5; });
    // Dividing by 7 gives fractions that don't terminate, from 0 up to about 14285.6.
    floats = column_of<float>(rows, [&](std::size_t) { return static_cast<float>(random.next() % 100'000) / 7.0f; });
    flags = column_of<std::uint8_t>(rows, [&](std::size_t) { return static_cast<std::uint8_t>(random.next() & 1); });
    // About one row in ten gets 1. The masked integer, float and boolean columns share this mask,
    // so the same rows are masked in each.
    masks =
        column_of<std::uint8_t>(rows, [&](std::size_t) { return static_cast<std::uint8_t>(random.next() % 10 == 0); });
    stamps = column_of<std::int64_t>(rows, [&](std::size_t) {
      // Values lie in [1.6e18, 1.8e18), read as nanoseconds by the columns built on them.
      return 1'600'000'000'000'000'000 + static_cast<std::int64_t>(random.next() % 200'000'000'000'000'000);
    });
    dates = column_of<std::int64_t>(rows, [&](std::size_t) {
      // Every value is a whole number of days in seconds, from -10000 * 86400 to 29999 * 86400.
      // This is why main expects datetime_layout to report whole_days.
      return static_cast<std::int64_t>(random.next() % 40'000) * 86'400 - 10'000 * 86'400;
    });
    durations = column_of<std::int64_t>(rows, [&](std::size_t) {
      // Values lie in [-3e14, 7e14), so the durations take both signs.
      return static_cast<std::int64_t>(random.next() % 1'000'000'000'000'000) - 300'000'000'000'000;
    });
    small_codes =
        column_of<std::int8_t>(rows, [&](std::size_t) { return static_cast<std::int8_t>(random.next() % 11) - 1; });
    large_codes =
        column_of<std::int32_t>(rows, [&](std::size_t) { return static_cast<std::int32_t>(random.next() % 1000); });
    for (int category = 0; category < 1000; ++category)
      category_storage.push_back("category " + std::to_string(category));
    // The views point into category_storage, so they are taken only after the last push_back.
    // Taking them earlier could leave a view pointing at a string that a reallocation moved.
    category_views.assign(category_storage.begin(), category_storage.end());
    // The texts and offsets are page_rows long. Every third text holds a non-ASCII letter and
    // double quotes, and the offsets alternate between 3600 and 7200.
    for (std::size_t row = 0; row < page_rows; ++row) {
      text_storage.push_back(row % 3 == 0 ? "Zürich, \"Bahnhofstrasse\" " + std::to_string(row)
                                          : "plain text " + std::to_string(row));
      page_offsets.push_back(row % 2 == 0 ? 3'600 : 7'200);
    }
    // Taken after text_storage is complete, as the category views are.
    text_views.assign(text_storage.begin(), text_storage.end());
  }

  // Builds 20 columns that receive pointers and views into this frame's vectors, so the frame must
  // stay alive while the columns are in use. main keeps it alive for the whole loop body.
  std::vector<Column> columns() const {
    // The small-code column sees only the first 10 names of this span, and the large-code column
    // sees all 1000.
    const std::span<const std::string_view> all_categories(category_views);
    return {
        Column::range(0, 1),
        Column::integer(int64s.data()),
        Column::integer(int32s.data()),
        Column::integer(int16s.data()),
        Column::integer(uint64s.data()),
        Column::integer(uint8s.data()),
        Column::integer(int64s.data(), masks.data()),
        Column::floating(prices.data()),
        Column::floating(ratios.data()),
        Column::floating(floats.data()),
        Column::floating(prices.data(), masks.data()),
        Column::boolean(flags.data()),
        Column::boolean(flags.data(), masks.data()),
        Column::datetime(stamps.data(), TimeUnit::ns, {false, 9}),
        Column::datetime(dates.data(), TimeUnit::s, {true, 0}),
        Column::datetime_with_offsets(stamps.data(), TimeUnit::ns, page_offsets, {false, 9}),
        Column::timedelta(durations.data(), TimeUnit::ns, {false, 9}),
        Column::categorical(small_codes.data(), all_categories.first(10)),
        Column::categorical(large_codes.data(), all_categories),
        Column::text(text_views),
    };
  }

  std::size_t rows;
  std::vector<std::int64_t> int64s, stamps, dates, durations;
  std::vector<std::int32_t> int32s, large_codes, page_offsets;
  std::vector<std::int16_t> int16s;
  std::vector<std::uint64_t> uint64s;
  std::vector<std::uint8_t> uint8s, flags, masks;
  std::vector<std::int8_t> small_codes;
  std::vector<double> prices, ratios;
  std::vector<float> floats;
  // These vectors own the characters that category_views and text_views refer to.
  std::vector<std::string> category_storage, text_storage;
  std::vector<std::string_view> category_views, text_views;
};

// The elapsed wall time as fractional microseconds.
double microseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::printf("%10s %8s %14s %14s %12s %22s\n", "rows", "columns", "median us/page", "mean us/page", "bytes/page",
              "datetime layout scan ms");
  // Holds the 10k-row median for the closing line. Zero marks "not yet set".
  double first_median = 0;
  for (const std::size_t rows : {std::size_t{10'000}, std::size_t{1'000'000}, std::size_t{10'000'000}}) {
    // The frame is rebuilt for each size and freed at the end of the iteration, so only one frame
    // is in memory at a time.
    const Frame frame(rows);
    const std::vector<Column> columns = frame.columns();

    const auto scan_start = std::chrono::steady_clock::now();
    // Timed once per frame. If whole_days is false the row is flagged, since every date is a whole
    // day.
    const auto layout = quivera::grid::datetime_layout(frame.dates, TimeUnit::s, false);
    const double scan_ms = microseconds_since(scan_start) / 1000.0;

    // The fixed seed replays the same draws for each frame size, but the modulo by the row count
    // turns them into different start rows.
    SplitMix random{42};
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int page = 0; page < pages_per_frame; ++page) {
      const std::size_t begin = random.next() % (rows - page_rows);
      const auto start = std::chrono::steady_clock::now();
      // Only this call is timed. Building the frame and its columns is outside the clock.
      const auto result = quivera::grid::format_page(columns, rows, begin, begin + page_rows);
      times.push_back(microseconds_since(start));
      // Summing the output sizes gives the mean bytes per page and keeps the result in use.
      bytes += result.rows_json.size() + result.missing_json.size();
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (const double time : times) total += time;
    // With 2000 sorted times this takes index 1000, the upper of the two middle values.
    const double median = times[times.size() / 2];
    if (first_median == 0) first_median = median;
    // The mean divides by the page count, and bytes/page uses integer division.
    std::printf("%10zu %8zu %14.1f %14.1f %12zu %22.1f%s\n", rows, columns.size(), median, total / pages_per_frame,
                bytes / pages_per_frame, scan_ms, layout.whole_days ? "" : " (unexpected layout)");
  }
  std::printf("page time is per 100 rows; compare the medians across frame sizes (10k row median = %.1f us)\n",
              first_median);
}
