/*
 * Tells whether a span of int64 or double values holds a given value by splitting the rows into
 * bands run through grid::run_bands and merging the band results in one atomic flag; comparison is
 * ==, so a NaN double is never found.
 */
#include "quivera/value_scan.hpp"

#include <atomic>

#include "quivera/grid_parallel.hpp"

namespace quivera::value_scan {

namespace {

template <class T>
bool any_equal(std::span<const T> values, T value) {
  std::atomic<bool> found{false};
  grid::run_bands(values.size(), grid::band_count(values.size(), 0),
                  [&](unsigned, std::size_t first, std::size_t last) {
                    bool here = false;
                    // Each band scans all its rows without stopping early and writes the shared
                    // flag at most once.
                    for (std::size_t row = first; row < last; ++row) here |= values[row] == value;
                    if (here) found = true;
                  });
  return found;
}

}  // namespace

bool holds(std::span<const std::int64_t> values, std::int64_t value) { return any_equal(values, value); }

bool holds(std::span<const double> values, double value) { return any_equal(values, value); }

}  // namespace quivera::value_scan
