#include "quivera/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace quivera::histogram {

double edge(const EvenBins& bins, std::size_t i) {
  const double product = static_cast<double>(i) * bins.width;
  return bins.start + product;
}

namespace {

constexpr std::size_t kValuesPerThread = 1 << 20;

// One pass over `values`: the bin is guessed by division and then moved to
// the edge list's own verdict, so rounding in the guess never differs from
// comparing with the edges.
void count_range(std::span<const double> values, const std::vector<double>& edges, double upper,
                 std::vector<std::int64_t>& counts) {
  const std::size_t last = counts.size() - 1;
  const double first_edge = edges.front();
  const double last_edge = edges.back();
  const double per_width = static_cast<double>(counts.size()) / (last_edge - first_edge);
  const double highest = std::min(last_edge, upper);
  for (const double v : values) {
    if (!(v >= first_edge && v <= highest)) continue;  // also drops NaN
    const double guess = (v - first_edge) * per_width;
    std::size_t i = guess < static_cast<double>(last) ? static_cast<std::size_t>(guess) : last;
    while (i > 0 && v < edges[i]) --i;
    while (i < last && v >= edges[i + 1]) ++i;
    ++counts[i];
  }
}

}  // namespace

std::vector<std::int64_t> count_in_bins(std::span<const double> values, const EvenBins& bins,
                                        unsigned threads) {
  if (bins.count == 0 || !(bins.width > 0) || !std::isfinite(bins.start) || !std::isfinite(bins.width)) {
    throw std::invalid_argument("bins need a finite start, a width above 0 and a count of at least 1");
  }
  std::vector<double> edges(bins.count + 1);
  for (std::size_t i = 0; i <= bins.count; ++i) edges[i] = edge(bins, i);
  if (!std::isfinite(edges.back()) || !(edges.back() > edges.front())) {
    throw std::invalid_argument("the bin edges must rise and stay finite");
  }
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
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
