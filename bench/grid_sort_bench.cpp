// Time of the grid's sort and filter kernels on 10M rows, by thread count:
// a float64 column sorted both ways and filtered on its display text; a text
// column of 50 words (sharing their first 8 bytes) ranked and sorted by its
// codes, alone and before the float column.
//
// Build: built with the C++ tests (QUIVERA_BUILD_TESTS=ON) as grid_sort_bench.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quivera/dense_codes.hpp"
#include "quivera/grid_sort.hpp"

namespace {

using namespace quivera::grid;

// The elapsed wall time as fractional seconds.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr std::size_t rows = 10'000'000;
  std::vector<double> values(rows);
  std::vector<std::string> words;
  // Builds "charlie-100" to "charlie-149": equal lengths that differ only after their first 8
  // bytes.
  for (int i = 0; i < 50; ++i) words.push_back("charlie-" + std::to_string(100 + i));
  std::vector<std::string_view> texts(rows);
  std::vector<std::int8_t> categories(rows);
  std::uint64_t state = 1;
  for (std::size_t i = 0; i < rows; ++i) {
    // One state step per row feeds three columns, each drawn from a different range of the state's
    // bits.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    values[i] = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    // The views point into `words`, which must not change while `texts` is in use.
    texts[i] = words[(state >> 20) % words.size()];
    // Codes 0 to 49, reused below both as category codes and as plain int8 numbers.
    categories[i] = static_cast<std::int8_t>((state >> 30) % 50);
  }
  const SortKey key = SortKey::numbers(values.data());
  const SortKey text_key = SortKey::texts(texts);
  const Column column = Column::floating(values.data());
  // The printed header reads 0 as the automatic thread count.
  for (unsigned threads : {1u, 2u, 4u, 0u}) {
    // A fresh Work for each thread count, shared by every sort and by the filter within it.
    Work work;
    auto start = std::chrono::steady_clock::now();
    SortBy by{key, false};
    auto ascending = sort_all_rows({&by, 1}, rows, work, threads);
    const double sort_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Derives the descending order from the ascending result rather than sorting again.
    auto descending = reverse_runs(key, ascending, threads);
    const double reverse_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Keeps the rows whose display text of the float column contains "12".
    auto kept = rows_containing(column, rows, "12", work, threads);
    const double filter_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Every row is reported as present, and each row's text comes from `texts`. The codes then
    // feed the counting sort timed next.
    auto codes = dense_codes(
        nullptr, rows, rows, [&](std::size_t row) { return texts[row]; }, [](std::size_t) { return false; }, threads);
    const double rank_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto by_codes = counting_sort(*codes, nullptr, rows, false, threads);
    const double count_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    SortBy text_by{text_key, false};
    auto by_text = sort_all_rows({&text_by, 1}, rows, work, threads);
    const double text_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Sorts by text first and breaks ties by the float column.
    const SortBy two[] = {{text_key, false}, {key, false}};
    auto by_two = sort_all_rows(two, rows, work, threads);
    const double two_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const SortBy by_category{SortKey::codes(categories.data()), false};
    auto category_order = sort_all_rows({&by_category, 1}, rows, work, threads);
    const double category_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // The same int8 data as the previous sort, keyed as numbers instead of codes, so the two paths
    // can be compared.
    const SortBy by_small{SortKey::numbers(categories.data()), false};
    auto small_order = sort_all_rows({&by_small, 1}, rows, work, threads);
    const double small_time = seconds_since(start);
    std::printf(
        "threads %u (0 = auto): sort %.3f s, reverse %.3f s, contains %.3f s; 50 words: codes %.3f s, counting sort "
        "%.3f s, whole sort %.3f s, then float64 %.3f s; 50 categories %.3f s, as int8 %.3f s\n",
        threads, sort_time, reverse_time, filter_time, rank_time, count_time, text_time, two_time, category_time,
        small_time);
  }
}
