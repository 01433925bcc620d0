// Profiling many columns: which columns run at once, on how many threads
// each, within the working memory.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "profile_internal.hpp"

namespace quivera::profile {

namespace {

// Profiles the columns at `order`, in that order, with at most `slots`
// threads running at once: each column takes its own options' threads (up to
// `slots`) and waits until that many are free, so the threads a column with
// several gives back go to the next columns instead of idling.
void profile_in_turn(const std::vector<ColumnView>& columns, const std::vector<std::size_t>& order,
                     const std::vector<Options>& each, unsigned slots, std::vector<ColumnProfile>& results) {
  slots = std::max(1u, slots);
  if (slots == 1 || order.size() <= 1) {
    for (std::size_t i : order) results[i] = profile_column(columns[i], each[i]);
    return;
  }
  // The columns are waited for, not the helpers: on a busy machine a helper
  // may start only after the others took every column, and the call would
  // wait for it to start and find nothing left. A helper touches the
  // columns and results only for a column it took; what it touches after
  // that lives as long as it does.
  struct Queue {
    std::mutex lock;
    std::condition_variable freed;
    std::size_t next = 0;
    unsigned free = 0;
    std::atomic<std::size_t> done{0};
    std::exception_ptr failed;  // the first column that threw (out of memory): thrown once all are done
  };
  auto queue = std::make_shared<Queue>();
  queue->free = slots;
  const std::size_t n = order.size();
  auto work = [&columns, &results, &order, &each, n, slots](Queue& q) {
    for (;;) {
      std::unique_lock lock(q.lock);
      if (q.next == n) return;
      const std::size_t i = order[q.next++];
      const unsigned taken = std::clamp(each[i].threads, 1u, slots);
      q.freed.wait(lock, [&] { return q.free >= taken; });
      q.free -= taken;
      lock.unlock();
      try {
        results[i] = profile_column(columns[i], each[i]);
      } catch (...) {
        std::scoped_lock failing(q.lock);
        if (!q.failed) q.failed = std::current_exception();
      }
      {
        std::scoped_lock giving_back(q.lock);
        q.free += taken;
      }
      q.freed.notify_all();
      if (q.done.fetch_add(1) + 1 == n) q.done.notify_all();
    }
  };
  for (unsigned t = 1; t < std::min<std::size_t>(slots, n); ++t) std::thread([queue, work] { work(*queue); }).detach();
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
    const unsigned per_long = std::max(1u, available / at_once);
    std::vector<std::size_t> large, small;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool grows =
          columns[i].kind == Kind::text ? text_table_grows(columns[i]) : counted_in_buckets(columns[i], options);
      (grows ? large : small).push_back(i);
      each[i].threads = grows ? per_long : 1;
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
      profile_in_turn(columns, by_cost(large, with_text_bytes), each, at_once * per_long, results);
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
      profile_in_turn(columns, by_cost(large, with_text_bytes), each, at_once * per_long, results);
    } catch (...) {
      small_ones.join();
      throw;
    }
    small_ones.join();
    if (failed_beside) std::rethrow_exception(failed_beside);
    return results;
  }
  // A text column's threads follow its share of the work (up to four): a
  // long text column started last would keep one thread busy after the
  // others. The threads running at once stay `available`.
  std::size_t total = 1;
  for (std::size_t i = 0; i < columns.size(); ++i) total += cost(i);
  std::vector<bool> sorted(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) sorted[i] = sorted_in_parts(columns[i], options);
  // A number column sorted in parts takes its share too, all the
  // threads when it is alone.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t share = (cost(i) * available + total - 1) / total;
    if (columns[i].kind == Kind::text) {
      each[i].threads = static_cast<unsigned>(std::clamp<std::size_t>(share, 1, 4));
    } else if (share > 1 && sorted[i]) {
      each[i].threads = static_cast<unsigned>(std::min<std::size_t>(share, available));
    } else {
      each[i].threads = 1;
    }
  }
  // Floats and times sorted in parts take several times as long as
  // integers (mostly of a narrow range, counted in an array): they start
  // first among the numbers, so that the columns started last are short ones
  // (two long time columns started after the integers kept the other
  // threads waiting for a fifth of the whole).
  auto start_cost = [&](std::size_t i) {
    const Kind kind = columns[i].kind;
    const bool slow = sorted[i] && (kind == Kind::float64 || kind == Kind::float32 || kind == Kind::time);
    return slow ? 2 * cost(i) : cost(i);
  };
  std::vector<std::size_t> order(columns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  order = by_cost(order, start_cost);
  // The columns of a last, partial round of columns sorted in parts would
  // run while the other threads wait: they run afterwards instead, one at a
  // time on all the threads (ten long time columns on eight threads take one
  // round and two short ones, not two rounds). Where shorter columns end the
  // order, they fill those threads.
  std::vector<std::size_t> last;
  if (order.size() > available) {
    const auto partial = static_cast<std::ptrdiff_t>(order.size() % available);
    if (std::all_of(order.end() - partial, order.end(), [&](std::size_t i) { return sorted[i]; })) {
      last.assign(order.end() - partial, order.end());
      order.resize(order.size() - last.size());
    }
  }
  profile_in_turn(columns, order, each, available, results);
  for (std::size_t i : last) {
    each[i].threads = available;
    results[i] = profile_column(columns[i], each[i]);
  }
  return results;
}

}  // namespace quivera::profile
