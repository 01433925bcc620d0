#include "quivera/period_counts.hpp"

#include <algorithm>

namespace quivera::period_counts {

namespace {

// The common step of the starts, or 0 when they are not evenly spaced.
std::int64_t even_step(std::span<const std::int64_t> starts) {
  if (starts.size() < 2) return 0;
  const std::int64_t step = starts[1] - starts[0];
  for (std::size_t i = 2; i < starts.size(); ++i) {
    if (starts[i] - starts[i - 1] != step) return 0;
  }
  return step;
}

}  // namespace

std::vector<std::int64_t> count_per_period(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts) {
  std::vector<std::int64_t> counts(starts.size(), 0);
  if (starts.empty()) return counts;
  const std::int64_t first = starts.front();
  const std::size_t last = starts.size() - 1;
  const std::int64_t step = even_step(starts);
  if (step > 0) {
    for (const std::int64_t tick : ticks) {
      if (tick == kNotATime || tick < first) continue;
      // Unsigned: the distance from the first start may exceed int64.
      const auto period = static_cast<std::uint64_t>(tick) - static_cast<std::uint64_t>(first);
      ++counts[std::min<std::uint64_t>(period / static_cast<std::uint64_t>(step), last)];
    }
    return counts;
  }
  for (const std::int64_t tick : ticks) {
    if (tick == kNotATime || tick < first) continue;
    const auto after = std::upper_bound(starts.begin(), starts.end(), tick);
    ++counts[static_cast<std::size_t>(after - starts.begin()) - 1];
  }
  return counts;
}

}  // namespace quivera::period_counts
