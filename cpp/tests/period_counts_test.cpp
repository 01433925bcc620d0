/*
 * Tests counting int64 ticks into periods set by sorted start ticks. Each period runs from its
 * start up to the next start, and the last period has no end. kNotATime ticks and ticks before the
 * first start are dropped. A random test compares count_per_period with a brute-force scan for
 * even, month-like, business-day and single starts. starts_hit and tick_range are tested on small
 * tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "quivera/period_counts.hpp"

namespace qp = quivera::period_counts;

TEST(CountPerPeriod, Table) {
  const std::int64_t nat = qp::kNotATime;
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> expected;
  };
  // Uneven starts {0, 31, 59}: 0 and 30 go to the first period, 31 and 58 to the second, 59 and
  // 100 to the last. The span case uses ticks at both ends of the int64 range, with starts -big
  // and 0.
  const Case cases[] = {
      {"even periods, an empty one in between", {0, 9, 10, 35, 39}, {0, 10, 20, 30}, {2, 1, 0, 2}},
      {"a tick on a start belongs to that period", {10, 20}, {0, 10, 20}, {0, 1, 1}},
      {"uneven periods (months)", {0, 30, 31, 58, 59, 100}, {0, 31, 59}, {2, 2, 2}},
      {"NaT and ticks before the first start fall out", {nat, -1, 5, nat}, {0, 10}, {1, 0}},
      {"the last period takes the rest", {25, 1000}, {0, 10, 20}, {0, 0, 2}},
      {"one period", {3, 4, nat}, {3}, {2}},
      {"no ticks", {}, {0, 10}, {0, 0}},
      {"no periods", {1, 2}, {}, {}},
      {"negative ticks (before 1970)", {-25, -11, -10, -1}, {-30, -20, -10}, {1, 1, 2}},
      {"the span of all ticks", {-big, big, 0}, {-big, 0}, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::count_per_period(c.ticks, c.starts), c.expected) << c.what;
  }
}

// Division for even starts, the slot table and the binary search for uneven
// ones agree with comparing every tick against every start.
TEST(CountPerPeriod, AgreesWithComparingEveryStart) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> tick(-1000, 5000);
  std::vector<std::int64_t> ticks(2000);
  // About one tick in 17 is NaT.
  for (auto& t : ticks) t = random() % 17 == 0 ? qp::kNotATime : tick(random);
  const std::vector<std::vector<std::int64_t>> start_lists = {
      {-1000, -700, -400, -100, 200, 500, 800, 1100, 1400, 1700, 2000},
      {-1000, -969, -941, -910, -880, 0, 31, 4000},
      // months: slots of the shortest month's width
      {-1000, -969, -941, -910, -880, -849, -819, -788, -757, -727, -696, -666},
      // business days: gaps of one and three days
      {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 21, 22, 23, 24, 25, 28},
      // one short period among long ones: too many slots, searched instead
      {-1000, -999, 4000},
      {5},
  };
  for (const auto& starts : start_lists) {
    std::vector<std::int64_t> expected(starts.size(), 0);
    for (const auto t : ticks) {
      if (t == qp::kNotATime) continue;
      // Scans the starts from the last one down and credits the first start not above the tick. A
      // tick before every start is credited to none.
      for (std::size_t i = starts.size(); i-- > 0;) {
        if (t >= starts[i]) {
          ++expected[i];
          break;
        }
      }
    }
    EXPECT_EQ(qp::count_per_period(ticks, starts), expected);
  }
}

TEST(StartsHit, Table) {
  const std::int64_t nat = qp::kNotATime;
  struct Case {
    const char* what;
    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> starts;
    std::int64_t hit;
    bool repeats;
  };
  // hit counts the starts that equal some tick: {20, 5, 0, 13} hits 0 and 20, giving 2. repeats is
  // set by any two equal non-NaT ticks, whether they fall on a start or not.
  const Case cases[] = {
      {"ticks at two of three starts, in any order", {20, 5, 0, 13}, {0, 10, 20}, 2, false},
      {"uneven starts (months)", {31, 40, 59}, {0, 31, 59}, 2, false},
      {"two ticks at one start repeat", {10, 3, 10}, {0, 10}, 1, true},
      {"equal neighbours away from the starts repeat", {0, 5, 5}, {0, 10}, 1, true},
      {"NaT neither hits nor repeats", {nat, nat, 10}, {0, 10}, 1, false},
      {"ticks before the first start and after the last", {-5, 35}, {0, 10, 20}, 0, false},
      {"no ticks", {}, {0}, 0, false},
  };
  for (const auto& c : cases) {
    auto result = qp::starts_hit(c.ticks, c.starts);
    EXPECT_EQ(result.hit, c.hit) << c.what;
    EXPECT_EQ(result.repeats, c.repeats) << c.what;
  }
}

TEST(TickRange, SkipsNaT) {
  const std::int64_t nat = qp::kNotATime;
  EXPECT_FALSE(qp::tick_range(std::vector<std::int64_t>{nat, nat}));
  // first and last are the smallest and largest ticks, -3 and 9, not the first and last in input
  // order.
  auto range = qp::tick_range(std::vector<std::int64_t>{nat, 5, -3, nat, 9, 0});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, -3);
  EXPECT_EQ(range->last, 9);
}
