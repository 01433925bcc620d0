// Time of the grid's sort and filter kernels on 10M rows, by thread count:
// a float64 column sorted both ways and filtered on its display text.
//
// Build: built with the C++ tests (QUIVERA_BUILD_TESTS=ON) as grid_sort_bench.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "quivera/grid_sort.hpp"

namespace {

using namespace quivera::grid;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr std::size_t rows = 10'000'000;
  std::vector<double> values(rows);
  std::uint64_t state = 1;
  for (auto& value : values) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    value = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  }
  const SortKey key = SortKey::numbers(values.data());
  const Column column = Column::floating(values.data());
  for (unsigned threads : {1u, 2u, 4u, 0u}) {
    Work work;
    auto start = std::chrono::steady_clock::now();
    SortBy by{key, false};
    auto ascending = sort_all_rows({&by, 1}, rows, work, threads);
    const double sort_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto descending = reverse_runs(key, ascending, threads);
    const double reverse_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto kept = rows_containing(column, rows, "12", work, threads);
    const double filter_time = seconds_since(start);
    std::printf("threads %u (0 = auto): sort %.3f s, reverse %.3f s, contains %.3f s\n", threads, sort_time,
                reverse_time, filter_time);
  }
}
