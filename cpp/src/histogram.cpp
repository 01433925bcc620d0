/*
 * Counts values into evenly spaced bins following np.histogram's edge rules, and finds the count,
 * minimum and maximum of the non-NaN values. count_in_bins scans unsorted values in parallel
 * bands; it guesses each value's bin by division and then corrects the guess against the edges.
 * count_sorted_in_bins works on the vector returned by sorted_for_counting, which drops NaNs and
 * sorts in parallel chunks that are then merged pairwise, and finds each edge's position by binary
 * search. Both counters rebuild the edges with edge() and reject bins that are empty, have a width
 * of 0 or less, are not finite or do not rise.
 */
#include "quivera/histogram.hpp"

#include "quivera/grid_parallel.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace quivera::histogram {

double edge(const EvenBins& bins, std::size_t i) {
  // Each edge is computed directly from its index rather than by adding widths, so rounding does
  // not accumulate from bin to bin.
  const double product = static_cast<double>(i) * bins.width;
  return bins.start + product;
}

namespace {

// Sorting starts another part, and so another thread, only for each further 1 << 20 values.
constexpr std::size_t kValuesPerThread = 1 << 20;

std::vector<double> checked_edges(const EvenBins& bins) {
  // The negated comparison !(width > 0) also rejects a NaN width.
  if (bins.count == 0 || !(bins.width > 0) || !std::isfinite(bins.start) || !std::isfinite(bins.width)) {
    throw std::invalid_argument("bins need a finite start, a width above 0 and a count of at least 1");
  }
  std::vector<double> edges(bins.count + 1);
  for (std::size_t i = 0; i <= bins.count; ++i) edges[i] = edge(bins, i);
  // Catches a last edge that overflows to infinity, or a start so large that adding the widths
  // leaves it unchanged.
  if (!std::isfinite(edges.back()) || !(edges.back() > edges.front())) {
    throw std::invalid_argument("the bin edges must rise and stay finite");
  }
  return edges;
}

}  // namespace

std::vector<double> sorted_for_counting(std::span<const double> values, unsigned threads) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (const double v : values) {
    if (!std::isnan(v)) sorted.push_back(v);
  }
  // Passing 0 threads means hardware_concurrency clamped to 1..8. The clamp also turns a reported
  // 0 into 1.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
  // 3.5M values with 8 threads give 3 parts, and anything under 1M values gives 1 part.
  const std::size_t parts = std::clamp<std::size_t>(sorted.size() / kValuesPerThread, 1, threads);
  std::vector<std::ptrdiff_t> bounds;
  for (std::size_t p = 0; p <= parts; ++p) bounds.push_back(static_cast<std::ptrdiff_t>(sorted.size() * p / parts));
  auto part = [&](std::size_t p) { return sorted.begin() + bounds[p]; };
  std::vector<std::thread> workers;
  // Part 0 is sorted on the calling thread while the workers sort the others.
  for (std::size_t p = 1; p < parts; ++p) workers.emplace_back([&part, p] { std::sort(part(p), part(p + 1)); });
  std::sort(part(0), part(1));
  for (auto& worker : workers) worker.join();
  // Bottom-up merge rounds. With 3 parts, width 1 merges parts 0 and 1, and width 2 merges [0, 2)
  // with part 2; std::min clamps the last group.
  for (std::size_t width = 1; width < parts; width *= 2) {
    for (std::size_t p = 0; p + width < parts; p += 2 * width) {
      std::inplace_merge(part(p), part(p + width), part(std::min(parts, p + 2 * width)));
    }
  }
  return sorted;
}

std::vector<std::int64_t> count_sorted_in_bins(std::span<const double> sorted, const EvenBins& bins) {
  const std::vector<double> edges = checked_edges(bins);
  // np.histogram's rule on sorted values: each edge's position from the
  // left, the last edge's (here the upper limit's, when lower) from the right.
  const auto end = std::upper_bound(sorted.begin(), sorted.end(), std::min(edges.back(), bins.upper)) - sorted.begin();
  auto position = [&](double e) {
    // Positions are clipped to end so no bin reaches past the limit.
    return std::min(end, std::lower_bound(sorted.begin(), sorted.end(), e) - sorted.begin());
  };
  std::vector<std::int64_t> counts(bins.count);
  auto previous = position(edges[0]);
  for (std::size_t i = 0; i < bins.count; ++i) {
    // The last bin ends at end, so a value equal to the last edge counts in the last bin, which is
    // closed on the right.
    const auto next = i + 1 == bins.count ? end : position(edges[i + 1]);
    // Clipping can make a later position smaller than an earlier one. The max keeps counts at 0 or
    // more, and previous never moves back.
    counts[i] = std::max<std::int64_t>(0, next - previous);
    previous = std::max(previous, next);
  }
  return counts;
}

ValueRange value_range(std::span<const double> values) {
  const unsigned bands = grid::band_count(values.size(), 0);
  std::vector<ValueRange> parts(bands);
  // Each band fills its own ValueRange, so no locking is needed; the parts are combined
  // afterwards.
  grid::run_bands(values.size(), bands, [&](unsigned band, std::size_t begin, std::size_t end) {
    ValueRange& part = parts[band];
    for (std::size_t i = begin; i < end; ++i) {
      const double v = values[i];
      if (std::isnan(v)) continue;
      ++part.count;
      part.min = std::min(part.min, v);
      part.max = std::max(part.max, v);
    }
  });
  ValueRange range;
  for (const auto& part : parts) {
    range.count += part.count;
    range.min = std::min(range.min, part.min);
    range.max = std::max(range.max, part.max);
  }
  return range;
}

std::vector<std::int64_t> count_in_bins(std::span<const double> values, const EvenBins& bins) {
  const std::vector<double> edges = checked_edges(bins);
  const double first = edges.front();
  const double last = std::min(edges.back(), bins.upper);
  const auto top = static_cast<std::ptrdiff_t>(bins.count) - 1;
  const unsigned bands = grid::band_count(values.size(), 0);
  std::vector<std::vector<std::int64_t>> counts(bands, std::vector<std::int64_t>(bins.count));
  grid::run_bands(values.size(), bands, [&](unsigned band, std::size_t begin, std::size_t end) {
    auto& count = counts[band];
    for (std::size_t i = begin; i < end; ++i) {
      const double v = values[i];
      // The range runs from first to last, the same cut as count_sorted_in_bins.
      if (!(v >= first && v <= last)) continue;  // NaN too
      // The division guesses the bin; the edges, as np.histogram compares
      // them, decide it.
      auto bin = std::clamp(static_cast<std::ptrdiff_t>((v - bins.start) / bins.width), std::ptrdiff_t{0}, top);
      while (bin > 0 && v < edges[static_cast<std::size_t>(bin)]) --bin;
      while (bin < top && v >= edges[static_cast<std::size_t>(bin) + 1]) ++bin;
      ++count[static_cast<std::size_t>(bin)];
    }
  });
  // Every band's counts are added into band 0's vector, which is returned.
  for (unsigned band = 1; band < bands; ++band)
    for (std::size_t i = 0; i < bins.count; ++i) counts[0][i] += counts[band][i];
  return std::move(counts[0]);
}

}  // namespace quivera::histogram
