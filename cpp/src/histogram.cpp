#include "quivera/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quivera::histogram {

double edge(const EvenBins& bins, std::size_t i) {
  const double product = static_cast<double>(i) * bins.width;
  return bins.start + product;
}

namespace {

constexpr std::size_t kValuesPerThread = 1 << 20;
// Neighbouring values often fall into the same bin; counting them into
// separate lanes keeps each increment from waiting on the previous one.
constexpr std::size_t kLanes = 4;

// Counts `values` into `counts`. The bin is guessed by multiplication and
// then moved to the edge list's own verdict, so rounding in the guess never
// differs from comparing with the edges. The loop has no branch that data
// decides: values outside the edges (and NaN) are counted into one extra
// slot that is dropped at the end.
void count_range(std::span<const double> values, const std::vector<double>& edges, double upper,
                 std::vector<std::int64_t>& counts) {
  const std::size_t bins = counts.size();
  const std::size_t slots = bins + 1;  // the extra slot takes what falls out
  const auto last = static_cast<std::int64_t>(bins - 1);
  const double first_edge = edges.front();
  const double per_width = static_cast<double>(bins) / (edges.back() - first_edge);
  const double highest = std::min(edges.back(), upper);
  std::vector<double> padded(edges);
  padded.push_back(std::numeric_limits<double>::infinity());  // edges[i + 1] exists for every bin
  const double* e = padded.data();
  std::vector<std::int64_t> lanes(kLanes * slots, 0);
  const double* data = values.data();
  const std::size_t n = values.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double v = data[k];
    const bool inside = v >= first_edge && v <= highest;
    const double guess = inside ? (v - first_edge) * per_width : 0.0;
    std::int64_t i = std::min(static_cast<std::int64_t>(guess), last);
    i -= static_cast<std::int64_t>(i > 0 && v < e[i]);
    i += static_cast<std::int64_t>(i < last && v >= e[i + 1]);
    if (inside && (v < e[i] || (v >= e[i + 1] && i < last))) [[unlikely]] {
      while (i > 0 && v < e[i]) --i;
      while (i < last && v >= e[i + 1]) ++i;
    }
    const std::size_t slot = inside ? static_cast<std::size_t>(i) : bins;
    ++lanes[(k % kLanes) * slots + slot];
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    for (std::size_t i = 0; i < bins; ++i) counts[i] += lanes[lane * slots + i];
  }
}

}  // namespace

namespace {

unsigned worker_count(unsigned threads) {
  return threads == 0 ? std::clamp(std::thread::hardware_concurrency(), 1U, 8U) : threads;
}

std::vector<double> checked_edges(const EvenBins& bins) {
  if (bins.count == 0 || !(bins.width > 0) || !std::isfinite(bins.start) || !std::isfinite(bins.width)) {
    throw std::invalid_argument("bins need a finite start, a width above 0 and a count of at least 1");
  }
  std::vector<double> edges(bins.count + 1);
  for (std::size_t i = 0; i <= bins.count; ++i) edges[i] = edge(bins, i);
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
  // Sorted in parts on their own threads, then merged pairwise.
  const std::size_t parts =
      std::clamp<std::size_t>(sorted.size() / kValuesPerThread, 1, static_cast<std::size_t>(worker_count(threads)));
  std::vector<std::size_t> bounds;
  for (std::size_t p = 0; p <= parts; ++p) bounds.push_back(sorted.size() * p / parts);
  std::vector<std::thread> workers;
  for (std::size_t p = 1; p < parts; ++p) {
    workers.emplace_back([&sorted, &bounds, p] {
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                sorted.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]));
    });
  }
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(bounds[1]));
  for (auto& worker : workers) worker.join();
  for (std::size_t width = 1; width < parts; width *= 2) {
    for (std::size_t p = 0; p + width < parts; p += 2 * width) {
      const std::size_t end = bounds[std::min(parts, p + 2 * width)];
      std::inplace_merge(sorted.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                         sorted.begin() + static_cast<std::ptrdiff_t>(bounds[p + width]),
                         sorted.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  return sorted;
}

std::vector<std::int64_t> count_sorted_in_bins(std::span<const double> sorted, const EvenBins& bins) {
  const std::vector<double> edges = checked_edges(bins);
  // np.histogram's rule on sorted values: each edge's position from the
  // left, the last edge's (here the upper limit's, when lower) from the right.
  const auto end = static_cast<std::int64_t>(
      std::upper_bound(sorted.begin(), sorted.end(), std::min(edges.back(), bins.upper)) - sorted.begin());
  std::vector<std::int64_t> counts(bins.count);
  auto position = [&](double e) {
    return std::min(end, static_cast<std::int64_t>(std::lower_bound(sorted.begin(), sorted.end(), e) - sorted.begin()));
  };
  std::int64_t previous = position(edges[0]);
  for (std::size_t i = 0; i < bins.count; ++i) {
    const std::int64_t next = i + 1 == bins.count ? end : position(edges[i + 1]);
    counts[i] = std::max<std::int64_t>(0, next - previous);
    previous = std::max(previous, next);
  }
  return counts;
}

std::vector<std::int64_t> count_in_bins(std::span<const double> values, const EvenBins& bins,
                                        unsigned threads) {
  const std::vector<double> edges = checked_edges(bins);
  threads = worker_count(threads);
  const std::size_t parts =
      std::clamp<std::size_t>(values.size() / kValuesPerThread, 1, static_cast<std::size_t>(threads));
  std::vector<std::vector<std::int64_t>> partial(parts, std::vector<std::int64_t>(bins.count, 0));
  const std::size_t chunk = (values.size() + parts - 1) / parts;
  std::vector<std::thread> workers;
  for (std::size_t p = 1; p < parts; ++p) {
    const std::size_t begin = std::min(values.size(), p * chunk);
    const std::size_t end = std::min(values.size(), begin + chunk);
    workers.emplace_back(count_range, values.subspan(begin, end - begin), std::cref(edges), bins.upper,
                         std::ref(partial[p]));
  }
  count_range(values.first(std::min(values.size(), chunk)), edges, bins.upper, partial[0]);
  for (auto& worker : workers) worker.join();
  for (std::size_t p = 1; p < parts; ++p) {
    for (std::size_t i = 0; i < bins.count; ++i) partial[0][i] += partial[p][i];
  }
  return std::move(partial[0]);
}

}  // namespace quivera::histogram
