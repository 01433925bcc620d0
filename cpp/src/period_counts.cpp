#include "quivera/period_counts.hpp"

#include <algorithm>
#include <limits>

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

// The shortest distance between two neighbouring starts (at least two starts).
std::uint64_t shortest_gap(std::span<const std::int64_t> starts) {
  std::uint64_t gap = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 1; i < starts.size(); ++i) {
    gap = std::min(gap, static_cast<std::uint64_t>(starts[i]) - static_cast<std::uint64_t>(starts[i - 1]));
  }
  return gap;
}

// Slots of a lookup table per period at most: beyond, the table would cost
// more than the searches it saves.
constexpr std::uint64_t kSlotsPerPeriod = 8;

// Calls `in_period(tick, period)` for each tick from the first start on,
// with the period [starts[period], starts[period + 1]) it lies in (the last
// one open-ended). Evenly spaced starts are found by division, others
// through a table of equal slots (a binary search per tick where the
// periods' lengths differ too much for one).
template <class InPeriod>
void for_each_period(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts, InPeriod in_period) {
  if (starts.empty()) return;
  const std::int64_t first = starts.front();
  const std::size_t last = starts.size() - 1;
  const std::int64_t step = even_step(starts);
  if (step > 0) {
    for (const std::int64_t tick : ticks) {
      if (tick == kNotATime || tick < first) continue;
      // Unsigned: the distance from the first start may exceed int64.
      const auto period = static_cast<std::uint64_t>(tick) - static_cast<std::uint64_t>(first);
      in_period(tick,
                static_cast<std::size_t>(std::min<std::uint64_t>(period / static_cast<std::uint64_t>(step), last)));
    }
    return;
  }
  // Uneven starts (calendar months, business days): equal slots no wider than
  // the shortest period each know the period their beginning lies in, so a
  // tick's period is at most one compare from its slot's. A binary search
  // per tick was three times slower: the processor cannot predict its
  // branches.
  const std::uint64_t span = static_cast<std::uint64_t>(starts[last]) - static_cast<std::uint64_t>(first);
  const std::uint64_t width = last > 0 ? shortest_gap(starts) : 0;
  if (width > 0 && span / width < kSlotsPerPeriod * starts.size()) {
    std::vector<std::uint32_t> period_of_slot(static_cast<std::size_t>(span / width) + 1);
    std::size_t period = 0;
    for (std::size_t slot = 0; slot < period_of_slot.size(); ++slot) {
      const std::uint64_t begins = slot * width;  // from the first start
      while (period < last &&
             static_cast<std::uint64_t>(starts[period + 1]) - static_cast<std::uint64_t>(first) <= begins)
        ++period;
      period_of_slot[slot] = static_cast<std::uint32_t>(period);
    }
    for (const std::int64_t tick : ticks) {
      if (tick == kNotATime || tick < first) continue;
      const auto distance = static_cast<std::uint64_t>(tick) - static_cast<std::uint64_t>(first);
      if (distance >= span) {
        in_period(tick, last);
        continue;
      }
      std::size_t in = period_of_slot[static_cast<std::size_t>(distance / width)];
      in += in < last && tick >= starts[in + 1];
      in_period(tick, in);
    }
    return;
  }
  for (const std::int64_t tick : ticks) {
    if (tick == kNotATime || tick < first) continue;
    const auto after = std::upper_bound(starts.begin(), starts.end(), tick);
    in_period(tick, static_cast<std::size_t>(after - starts.begin()) - 1);
  }
}

}  // namespace

std::vector<std::int64_t> count_per_period(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts) {
  std::vector<std::int64_t> counts(starts.size(), 0);
  for_each_period(ticks, starts, [&counts](std::int64_t, std::size_t period) { ++counts[period]; });
  return counts;
}

std::optional<TickRange> tick_range(std::span<const std::int64_t> ticks) {
  std::optional<TickRange> range;
  for (const std::int64_t tick : ticks) {
    if (tick == kNotATime) continue;
    if (!range) range = TickRange{tick, tick};
    range->first = std::min(range->first, tick);
    range->last = std::max(range->last, tick);
  }
  return range;
}

StartsHit starts_hit(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts) {
  StartsHit result;
  std::vector<std::uint8_t> seen(starts.size(), 0);
  for_each_period(ticks, starts, [&](std::int64_t tick, std::size_t period) {
    if (tick != starts[period]) return;
    if (seen[period]) result.repeats = true;
    result.hit += !seen[period];
    seen[period] = 1;
  });
  for (std::size_t i = 1; i < ticks.size() && !result.repeats; ++i) {
    result.repeats = ticks[i] == ticks[i - 1] && ticks[i] != kNotATime;
  }
  return result;
}

}  // namespace quivera::period_counts
