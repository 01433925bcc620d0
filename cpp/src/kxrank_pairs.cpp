// Many kxrank scores at once: pairs are handed out one by one to a few
// threads, so a slow pair does not hold up the others.
#include "quivera/kxrank.hpp"

#include <algorithm>
#include <thread>

namespace quivera::kxrank {

bool score_pairs(const std::vector<Column>& columns, std::span<const Pair> pairs,
                 std::span<const std::int64_t> row_order, const Settings& settings, std::size_t threads,
                 const std::atomic<bool>& cancelled, const std::function<void(std::size_t, PairScore)>& on_scored) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (cancelled.load()) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= pairs.size()) return;
      const Pair pair = pairs[index];
      on_scored(index, score_pair(columns[pair.x], columns[pair.y], pair.x == pair.y, row_order, settings));
    }
  };
  threads = std::max<std::size_t>(1, std::min(threads, pairs.size()));
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  workers.clear();  // joins
  return !cancelled.load() && next.load() >= pairs.size();
}

}  // namespace quivera::kxrank
