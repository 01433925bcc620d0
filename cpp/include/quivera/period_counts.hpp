// Counting timestamps (int64 ticks of one unit, NaT as the smallest int64)
// into periods given by their start ticks, as a resample counts them when
// each period runs from its start up to the next period's start.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace quivera::period_counts {

// pandas' and numpy's tick of a missing timestamp.
inline constexpr std::int64_t kNotATime = std::numeric_limits<std::int64_t>::min();

// The count of each period [starts[i], starts[i + 1]); the last period takes
// every tick from its start on. `starts` ascend strictly; NaT and ticks
// before the first start fall out. Evenly spaced starts are counted by
// division, others through a table of equal slots (a binary search per tick
// where the periods' lengths differ too much for one).
std::vector<std::int64_t> count_per_period(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts);

// The first and the last tick (NaT skipped), or none without ticks.
struct TickRange {
  std::int64_t first, last;
};
std::optional<TickRange> tick_range(std::span<const std::int64_t> ticks);

// How the ticks meet the starts exactly, as a resample's asfreq() keeps the
// rows at the starts: how many starts some tick equals, and whether a tick
// repeats where one pass sees it (two ticks at one start, or two equal
// neighbours). `ticks` in any order, NaT skipped.
struct StartsHit {
  std::int64_t hit = 0;
  bool repeats = false;
};
StartsHit starts_hit(std::span<const std::int64_t> ticks, std::span<const std::int64_t> starts);

}  // namespace quivera::period_counts
