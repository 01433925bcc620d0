/*
 * Bins arrays of doubles against sorted edge lists and counts them, splitting each pass over the
 * rows into contiguous slices that run on their own threads. value_range and equal_width_edges
 * produce the edges; Binner and bin_of map a value to its bin index, or -1 when it is NaN or
 * outside [first edge, last edge); bin_codes stores those indices as int16 codes. The count
 * functions fill an ny-by-nx table stored row-major, with the y bin as row and the x bin as
 * column, from per-thread tables that sum_parts adds up. The totals and frequencies read that same
 * layout.
 */
#include "quivera/bins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quivera::bins {

namespace {

constexpr std::size_t kRowsPerThread = 1u << 20;

// The result is at most one thread per 2**20 rows plus one, and never below one: 3,000,000 rows on
// 8 cores gives 3000000 / 1048576 + 1 = 3 threads, and an empty input gets one.
unsigned thread_count(std::size_t n, unsigned threads) {
  unsigned wanted = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::size_t useful = n / kRowsPerThread + 1;
  return static_cast<unsigned>(std::min<std::size_t>(wanted, useful));
}

// Runs work(begin, end, part) over `parts` contiguous slices of [0, n).
template <class Work>
void in_parallel(std::size_t n, unsigned parts, Work&& work) {
  if (parts <= 1) {
    work(std::size_t{0}, n, 0u);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(parts);
  for (unsigned p = 0; p < parts; ++p) {
    // Slice bounds spread the remainder: n = 10 in 3 parts gives [0,3), [3,6), [6,10). Work must
    // write only to rows of its own slice or to its own part index, because the threads run
    // without locks.
    std::size_t begin = n * p / parts;
    std::size_t end = n * (p + 1) / parts;
    pool.emplace_back([&work, begin, end, p] { work(begin, end, p); });
  }
  for (auto& t : pool) t.join();
}

// bin_of with a first guess from the bin width, corrected against the edges
// themselves so that the result is exactly the search's.
struct Binner {
  const double* edges;
  int n_bins;
  double first;
  double last;
  double scale;

  explicit Binner(const std::vector<double>& e)
      : edges(e.data()),
        n_bins(static_cast<int>(e.size()) - 1),
        first(e.front()),
        last(e.back()),
        scale(n_bins / (e.back() - e.front())) {}

  // Example with edges {0, 1, 2, 4}: scale is 3 / 4, so v = 3 guesses int(2.25) = 2; edges[2] = 2
  // <= 3 and no bin follows, so the result is 2, as bin_of gives. The walks correct guesses thrown
  // off by uneven edges or by rounding.
  int operator()(double v) const {
    if (!(v >= first) || !(v < last)) return -1;  // NaN fails both
    int i = static_cast<int>((v - first) * scale);
    // Rounding can carry a value just below last to n_bins, one past the final bin.
    if (i >= n_bins) i = n_bins - 1;
    if (i < 0) i = 0;
    while (i > 0 && v < edges[i]) --i;
    while (i + 1 < n_bins && v >= edges[i + 1]) ++i;
    return i;
  }
};

std::vector<std::int64_t> sum_parts(std::vector<std::vector<std::int64_t>>& parts) {
  // There is always at least one part, since thread_count never returns zero; the first table is
  // moved in and the others are added cell by cell.
  std::vector<std::int64_t> total = std::move(parts[0]);
  for (std::size_t p = 1; p < parts.size(); ++p) {
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += parts[p][k];
  }
  return total;
}

void check_grid(int nx, int ny) {
  // The upper limit keeps every bin index representable as an int16 code.
  if (nx < 1 || ny < 1 || nx > INT16_MAX || ny > INT16_MAX) throw std::invalid_argument("bin counts out of range");
}

}  // namespace

Range value_range(const double* values, std::size_t n, const double* other, unsigned threads) {
  unsigned parts = thread_count(n, threads);
  std::vector<Range> found(parts);
  in_parallel(n, parts, [&](std::size_t begin, std::size_t end, unsigned p) {
    // NaN fails both comparisons, so it never moves a bound. Four lanes of
    // bounds keep the comparisons independent of each other.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    double low[4], high[4];
    for (int k = 0; k < 4; ++k) {
      low[k] = std::numeric_limits<double>::infinity();
      high[k] = -low[k];
    }
    // Where the paired column is NaN, the row counts as missing here as well.
    auto value = [&](std::size_t i) { return other && std::isnan(other[i]) ? kNaN : values[i]; };
    std::size_t i = begin;
    for (; i + 4 <= end; i += 4) {
      for (int k = 0; k < 4; ++k) {
        double v = value(i + k);
        low[k] = v < low[k] ? v : low[k];
        high[k] = v > high[k] ? v : high[k];
      }
    }
    for (; i < end; ++i) {
      double v = value(i);
      low[0] = v < low[0] ? v : low[0];
      high[0] = v > high[0] ? v : high[0];
    }
    double lowest = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
    double highest = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
    // A slice without any number keeps low at infinity and high at minus infinity, so its any is
    // false and the merge below skips it.
    found[p] = {lowest, highest, lowest <= highest};
  });
  Range total;
  for (const Range& r : found) {
    if (!r.any) continue;
    if (!total.any) {
      total = r;
    } else {
      total.min = std::min(total.min, r.min);
      total.max = std::max(total.max, r.max);
    }
  }
  return total;
}

std::vector<double> equal_width_edges(double min, double max, int n_bins) {
  if (n_bins < 1) throw std::invalid_argument("`bins` should be a positive integer.");
  if (std::isinf(min) || std::isinf(max)) {
    throw std::invalid_argument("cannot specify integer `bins` when input data contains infinity");
  }
  // Equal limits are widened by 0.1% of their magnitude, or by 0.001 around zero: min = max = 5
  // with 2 bins gives edges 4.995, about 5.0, and 5.005.
  const bool widen = min == max;
  if (widen) {
    min -= min != 0 ? 0.001 * std::fabs(min) : 0.001;
    max += max != 0 ? 0.001 * std::fabs(max) : 0.001;
  }
  std::vector<double> edges(static_cast<std::size_t>(n_bins) + 1);
  const double step = (max - min) / n_bins;
  for (int i = 0; i < n_bins; ++i) edges[static_cast<std::size_t>(i)] = i * step + min;
  // The last edge is set to max itself instead of n_bins * step + min, which may round away from
  // it.
  edges.back() = max;
  // Bins hold [edge, next edge), so the last edge moves up by 0.1% of the range to take max in: 0
  // to 10 in 5 bins gives 0, 2, 4, 6, 8, 10.01.
  if (!widen) edges.back() += (max - min) * 0.001;
  return edges;
}

int bin_of(const std::vector<double>& edges, double value) {
  if (std::isnan(value)) return -1;
  // upper_bound finds the first edge above the value; a value below the first edge gives index 0,
  // and one at or above the last edge gives the end, and both count as outside.
  auto above = std::upper_bound(edges.begin(), edges.end(), value);
  auto index = above - edges.begin();
  if (index == 0 || index == static_cast<std::ptrdiff_t>(edges.size())) return -1;
  return static_cast<int>(index - 1);
}

void bin_codes(const double* values, std::size_t n, const std::vector<double>& edges, std::int16_t* codes,
               unsigned threads) {
  Binner binner(edges);
  in_parallel(n, thread_count(n, threads), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t i = begin; i < end; ++i) codes[i] = static_cast<std::int16_t>(binner(values[i]));
  });
}

std::vector<std::int64_t> count_codes_2d(const std::int16_t* x_codes, const std::int16_t* y_codes, std::size_t n,
                                         int nx, int ny, unsigned threads) {
  check_grid(nx, ny);
  unsigned parts = thread_count(n, threads);
  std::vector<std::vector<std::int64_t>> counts(parts);
  in_parallel(n, parts, [&](std::size_t begin, std::size_t end, unsigned p) {
    // Each thread counts into its own zeroed table, so no increment is shared between threads.
    std::vector<std::int64_t> local(static_cast<std::size_t>(nx) * ny, 0);
    for (std::size_t i = begin; i < end; ++i) {
      int cx = x_codes[i];
      int cy = y_codes[i];
      // Negative codes mark values outside the edges and are not counted; non-negative codes must
      // be below nx and ny.
      if (cx >= 0 && cy >= 0) ++local[static_cast<std::size_t>(cy) * nx + cx];
    }
    counts[p] = std::move(local);
  });
  return sum_parts(counts);
}

std::vector<std::int64_t> count_values_by_codes(const double* x, const std::vector<double>& x_edges,
                                                const std::int16_t* y_codes, int ny, std::size_t n,
                                                std::int16_t* x_codes, unsigned threads) {
  const int nx = static_cast<int>(x_edges.size()) - 1;
  check_grid(nx, ny);
  Binner binner(x_edges);
  unsigned parts = thread_count(n, threads);
  std::vector<std::vector<std::int64_t>> counts(parts);
  in_parallel(n, parts, [&](std::size_t begin, std::size_t end, unsigned p) {
    std::vector<std::int64_t> local(static_cast<std::size_t>(nx) * ny, 0);
    for (std::size_t i = begin; i < end; ++i) {
      int cx = binner(x[i]);
      if (x_codes) x_codes[i] = static_cast<std::int16_t>(cx);
      int cy = y_codes[i];
      if (cx >= 0 && cy >= 0) ++local[static_cast<std::size_t>(cy) * nx + cx];
    }
    counts[p] = std::move(local);
  });
  return sum_parts(counts);
}

std::vector<std::int64_t> count_values_2d(const double* x, const double* y, std::size_t n,
                                          const std::vector<double>& x_edges, const std::vector<double>& y_edges,
                                          std::int16_t* x_codes, std::int16_t* y_codes, unsigned threads) {
  const int nx = static_cast<int>(x_edges.size()) - 1;
  const int ny = static_cast<int>(y_edges.size()) - 1;
  check_grid(nx, ny);
  Binner bin_x(x_edges);
  Binner bin_y(y_edges);
  unsigned parts = thread_count(n, threads);
  std::vector<std::vector<std::int64_t>> counts(parts);
  const std::size_t cells = static_cast<std::size_t>(nx) * ny;
  in_parallel(n, parts, [&](std::size_t begin, std::size_t end, unsigned p) {
    // Alternate rows go to two tables, so that runs of rows in one cell do
    // not wait on each other's increments.
    std::vector<std::int64_t> local(2 * cells, 0);
    for (std::size_t i = begin; i < end; ++i) {
      int cx = bin_x(x[i]);
      int cy = bin_y(y[i]);
      if (x_codes) x_codes[i] = static_cast<std::int16_t>(cx);
      if (y_codes) y_codes[i] = static_cast<std::int16_t>(cy);
      // Even rows go to the first table and odd rows to the second.
      if (cx >= 0 && cy >= 0) ++local[(i & 1) * cells + static_cast<std::size_t>(cy) * nx + cx];
    }
    // The second table is folded into the first and dropped before the part is stored.
    for (std::size_t k = 0; k < cells; ++k) local[k] += local[cells + k];
    local.resize(cells);
    counts[p] = std::move(local);
  });
  return sum_parts(counts);
}

std::vector<std::int64_t> column_totals(const std::vector<std::int64_t>& matrix, int nx, int ny) {
  std::vector<std::int64_t> totals(static_cast<std::size_t>(nx), 0);
  for (int r = 0; r < ny; ++r) {
    // Each column total sums one x bin over all y bins; row_totals below sums one y bin over all x
    // bins.
    for (int c = 0; c < nx; ++c) totals[static_cast<std::size_t>(c)] += matrix[static_cast<std::size_t>(r) * nx + c];
  }
  return totals;
}

std::vector<std::int64_t> row_totals(const std::vector<std::int64_t>& matrix, int nx, int ny) {
  std::vector<std::int64_t> totals(static_cast<std::size_t>(ny), 0);
  for (int r = 0; r < ny; ++r) {
    for (int c = 0; c < nx; ++c) totals[static_cast<std::size_t>(r)] += matrix[static_cast<std::size_t>(r) * nx + c];
  }
  return totals;
}

std::vector<double> column_frequencies(const std::vector<std::int64_t>& matrix, int nx, int ny) {
  std::vector<std::int64_t> totals = column_totals(matrix, nx, ny);
  std::vector<double> shares(matrix.size(), 0.0);
  for (int r = 0; r < ny; ++r) {
    for (int c = 0; c < nx; ++c) {
      std::size_t k = static_cast<std::size_t>(r) * nx + c;
      std::int64_t total = totals[static_cast<std::size_t>(c)];
      // A cell's share of its column: counts 1 and 3 in one column give 0.25 and 0.75, and an
      // empty column yields zeros instead of a division by zero.
      shares[k] = total ? static_cast<double>(matrix[k]) / static_cast<double>(total) : 0.0;
    }
  }
  return shares;
}

}  // namespace quivera::bins
