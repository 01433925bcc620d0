// Profiling many columns: which columns run at once, on how many threads
// each, within the working memory.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "profile_internal.hpp"

namespace quivera::profile {

namespace {

// Profiles the columns at `order`, in that order, on `threads` threads: each
// column goes to whichever thread is free next, with its own options.
void profile_in_turn(const std::vector<ColumnView>& columns, const std::vector<std::size_t>& order,
                     const std::vector<Options>& each, unsigned threads, std::vector<ColumnProfile>& results) {
  if (threads <= 1 || order.size() <= 1) {
    for (std::size_t i : order) results[i] = profile_column(columns[i], each[i]);
    return;
  }
  // The columns are waited for, not the helpers: on a busy machine a helper
  // may start only after the others took every column, and the call would
  // wait for it to start and find nothing left. A helper touches the
  // columns and results only for a column it took; what it touches after
  // that lives as long as it does.
  struct Queue {
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex failed_lock;
    std::exception_ptr failed;  // the first column that threw (out of memory): thrown once all are done
  };
  auto queue = std::make_shared<Queue>();
  const std::size_t n = order.size();
  auto work = [&columns, &results, &order, &each, n](Queue& q) {
    for (std::size_t k = q.next++; k < n; k = q.next++) {
      try {
        results[order[k]] = profile_column(columns[order[k]], each[order[k]]);
      } catch (...) {
        std::scoped_lock lock(q.failed_lock);
        if (!q.failed) q.failed = std::current_exception();
      }
      if (q.done.fetch_add(1) + 1 == n) q.done.notify_all();
    }
  };
  for (unsigned t = 1; t < std::min<std::size_t>(threads, n); ++t)
    std::thread([queue, work] { work(*queue); }).detach();
  work(*queue);
  for (std::size_t done = queue->done.load(); done != n; done = queue->done.load()) queue->done.wait(done);
  if (queue->failed) std::rethrow_exception(queue->failed);
}

}  // namespace

std::vector<ColumnProfile> profile_columns(const std::vector<ColumnView>& columns, const Options& options) {
  std::vector<ColumnProfile> results(columns.size());
  const unsigned available = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  auto cost = [&](std::size_t i) {
    const ColumnView& column = columns[i];
    switch (column.kind) {
      case Kind::text: return column.length * 4;
      case Kind::codes:
      case Kind::boolean:
      case Kind::int8:
      case Kind::uint8: return column.length / 4;
      default: return column.length;
    }
  };
  // The costliest first.
  auto by_cost = [&](std::vector<std::size_t> order, auto&& cost_of) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost_of(a) > cost_of(b); });
    return order;
  };
  std::vector<Options> each(columns.size(), options);
  if (options.working_bytes) {
    // Within a working memory: the long columns whose tables or keys grow
    // with their rows (texts, numbers of mostly distinct values) are counted
    // a few at a time, each by several threads, so few columns' tables are
    // held at once; beside them the others are counted on a quarter of the
    // threads, one thread each. The long ones share all the threads: once
    // the others are done (they take far less), no thread is left idle.
    const unsigned beside = available >= 4 ? available / 4 : 0;
    const unsigned for_long = available - beside;
    const unsigned at_once = std::max(1u, (for_long + 3) / 4);
    std::vector<std::size_t> large, small;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool grows =
          columns[i].kind == Kind::text ? text_table_grows(columns[i]) : counted_in_buckets(columns[i], options);
      (grows ? large : small).push_back(i);
      each[i].threads = grows ? std::max(1u, available / at_once) : 1;
      each[i].working_bytes = options.working_bytes / (grows ? at_once : available);
    }
    // Longer texts cost more to hash and compare, where their bytes are
    // known: the longest start first, not last.
    auto with_text_bytes = [&](std::size_t i) {
      std::size_t bytes = 0;
      for (const auto& chunk : columns[i].arrow_chunks) bytes += arrow_text_bytes(chunk);
      return cost(i) + bytes / 16;
    };
    const auto small_order = by_cost(small, cost);
    if (beside == 0 || small.empty() || large.empty()) {
      profile_in_turn(columns, by_cost(large, with_text_bytes), each, at_once, results);
      profile_in_turn(columns, small_order, each, available, results);
      return results;
    }
    std::exception_ptr failed_beside;
    std::thread small_ones([&] {
      try {
        profile_in_turn(columns, small_order, each, beside, results);
      } catch (...) {
        failed_beside = std::current_exception();
      }
    });
    try {
      profile_in_turn(columns, by_cost(large, with_text_bytes), each, at_once, results);
    } catch (...) {
      small_ones.join();
      throw;
    }
    small_ones.join();
    if (failed_beside) std::rethrow_exception(failed_beside);
    return results;
  }
  // A text column's threads follow its share of the work (up to four), and
  // the pool does without the threads they take: a long text column started
  // last would keep one thread busy after the others, and the threads
  // running at once stay `available`.
  std::size_t total = 1;
  for (std::size_t i = 0; i < columns.size(); ++i) total += cost(i);
  std::size_t taken = 0;
  // A number column sorted in parts takes its share too, all the
  // threads when it is alone.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t share = (cost(i) * available + total - 1) / total;
    if (columns[i].kind == Kind::text) {
      each[i].threads = static_cast<unsigned>(std::clamp<std::size_t>(share, 1, 4));
    } else if (share > 1 && sorted_in_parts(columns[i], options)) {
      each[i].threads = static_cast<unsigned>(std::min<std::size_t>(share, available));
    } else {
      each[i].threads = 1;
    }
    taken += each[i].threads - 1;
  }
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>(columns.size(), available > taken ? available - taken : std::size_t{1}));
  std::vector<std::size_t> order(columns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  order = by_cost(order, cost);
  // The columns of a last, partial round would run while the other threads
  // wait: those sorted in parts among them run afterwards instead, one at a
  // time on all the threads (ten long time columns on eight threads take
  // one round and two short ones, not two rounds).
  std::vector<std::size_t> last;
  if (order.size() > threads) {
    const std::size_t partial = order.size() % threads;
    for (std::size_t k = order.size() - partial; k < order.size(); ++k)
      if (sorted_in_parts(columns[order[k]], options)) last.push_back(order[k]);
    std::erase_if(order, [&](std::size_t i) { return std::find(last.begin(), last.end(), i) != last.end(); });
  }
  profile_in_turn(columns, order, each, threads, results);
  for (std::size_t i : last) {
    each[i].threads = available;
    results[i] = profile_column(columns[i], each[i]);
  }
  return results;
}

}  // namespace quivera::profile
