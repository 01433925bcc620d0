// The number paths of the profiler: numbers, booleans, times and
// categorical codes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "profile_internal.hpp"
#include "profile_key_parts.hpp"
#include "profile_moments.hpp"
#include "profile_tables.hpp"

namespace quivera::profile {

namespace {

// numpy's default quantile, linear interpolation between the closest ranks,
// at the quartiles: the i-th quartile (i = 1, 2, 3) of n sorted values lies
// at rank i * (n - 1) / 4, a whole number of quarters.
struct QuartileRank {
  std::size_t lower;  // the rank below it, or its own
  unsigned quarter;   // how many quarters of the way to the next value, 0 to 3
};

QuartileRank quartile_rank(int i, std::size_t n) {
  const std::size_t position = static_cast<std::size_t>(i) * (n - 1);
  return {position / 4, static_cast<unsigned>(position % 4)};
}

// The i-th quartile from the values at its rank and the next: floats as
// numpy interpolates them, whole numbers exactly (in quarters) and as the
// double nearest.
template <class V>
void set_quartile(int i, V low, V high, unsigned quarter, ColumnProfile& out) {
  double* figures[3] = {&out.q25, &out.q50, &out.q75};
  if constexpr (std::is_floating_point_v<V>) {
    const double share = quarter / 4.0, step = high - low;
    // Finite values whose difference overflows (-1e308 and 1e308) are
    // weighed each on its own.
    const bool each = !std::isfinite(step) && std::isfinite(low) && std::isfinite(high);
    *figures[i - 1] = quarter == 0 ? low : each ? low * (1 - share) + high * share : low + step * share;
  } else {
    const WideInt quarters = 4 * WideInt(low) + (WideInt(high) - WideInt(low)) * quarter;
    out.exact.quarters[i - 1] = quarters;
    *figures[i - 1] = nearest_ratio(quarters, 4);
  }
}

// `values` is reordered.
template <class V>
void quartiles(std::vector<V>& values, ColumnProfile& out) {
  const std::size_t n = values.size();
  // Each rank is found inside the part that the previous selection left for
  // it: the median first, then the quartiles in the halves around it.
  auto at = [&](int i, std::size_t from, std::size_t to) {
    const auto [lower, quarter] = quartile_rank(i, n);
    auto begin = values.begin();
    std::nth_element(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(lower),
                     begin + static_cast<std::ptrdiff_t>(to));
    const V low = values[lower];
    const V high = quarter == 0 ? low
                                : *std::min_element(begin + static_cast<std::ptrdiff_t>(lower) + 1,
                                                    begin + static_cast<std::ptrdiff_t>(to));
    set_quartile(i, low, high, quarter, out);
    return lower;
  };
  const std::size_t middle = at(2, 0, n);
  at(1, 0, std::min(n, middle + 1));
  at(3, middle, n);
}

template <class T>
bool is_missing(const ColumnView& column, T value, std::size_t row) {
  if (column.mask && column.mask[row]) return true;
  if constexpr (std::is_floating_point_v<T>) return std::isnan(value);
  if (column.kind == Kind::time) return static_cast<std::int64_t>(value) == std::numeric_limits<std::int64_t>::min();
  return false;
}

template <class T>
std::uint64_t key_of(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    double d = value == 0 ? 0.0 : static_cast<double>(value);  // -0.0 and 0.0 are one value
    return std::bit_cast<std::uint64_t>(d);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

// Quartiles from the distinct values and their counts: for a column of few
// distinct values this avoids copying and selecting all rows.
template <class V>
void grouped_quartiles(std::vector<std::pair<V, std::size_t>>& groups, std::size_t n, ColumnProfile& out) {
  std::sort(groups.begin(), groups.end());
  auto rank_value = [&](std::size_t rank) {
    std::size_t seen = 0;
    for (const auto& [value, count] : groups) {
      seen += count;
      if (rank < seen) return value;
    }
    return groups.back().first;
  };
  for (int i = 1; i <= 3; ++i) {
    const auto [lower, quarter] = quartile_rank(i, n);
    const V low = rank_value(lower);
    set_quartile(i, low, quarter == 0 ? low : rank_value(lower + 1), quarter, out);
  }
}

// --- many distinct values: sort instead of hashing ---------------------------

// An unsigned key whose order is the values' order (sign bit flipped, and all
// bits of a negative float inverted).
template <class T>
std::uint64_t ordered_key(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    double d = value == 0 ? 0.0 : static_cast<double>(value);
    auto bits = std::bit_cast<std::uint64_t>(d);
    // Negative: all bits inverted; positive: the sign bit set. Without a branch.
    std::uint64_t mask = (std::uint64_t{0} - (bits >> 63)) | (std::uint64_t{1} << 63);
    return bits ^ mask;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) ^ (std::uint64_t{1} << 63);
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

// The keys counted `threshold` times in a sorted key list, when there are at
// most kMostTies of them (else nullopt: ties that many are met within the
// first rows of the column).
inline constexpr std::size_t kMostTies = 4096;

// How often a key occurs in a sorted key list.
inline auto run_length_in(std::span<const std::uint64_t> sorted) {
  return [sorted](std::uint64_t key) {
    auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), key);
    return static_cast<std::size_t>(last - first);
  };
}

// The first row holding each of `wanted` (sorted, distinct keys; those in
// `tied` are ties), or `rows` where it is not needed: each thread scans a
// range of rows, testing a key against a bitmap of the wanted keys' hashes
// before searching for it, and stops once its range gave every key not
// tied and `ties_wanted` tied ones. The rows of ties then found first are
// the first rows of the ties that occur first: a thread stops early only
// after rows that come before every later thread's.
template <class KeyAt>
std::vector<std::size_t> first_rows_of(const std::vector<std::uint64_t>& wanted, const std::vector<bool>& tied,
                                       std::size_t ties_wanted, std::size_t rows, unsigned threads, KeyAt&& key_at) {
  constexpr std::size_t kFilterBits = std::size_t{1} << 16;
  std::vector<std::uint64_t> filter(kFilterBits / 64, 0);
  auto bit_of = [](std::uint64_t key) { return static_cast<std::size_t>(mix_key(key) >> 48); };
  for (std::uint64_t key : wanted) filter[bit_of(key) / 64] |= std::uint64_t{1} << (bit_of(key) % 64);
  const auto untied = static_cast<std::size_t>(std::count(tied.begin(), tied.end(), false));
  std::vector<std::vector<std::size_t>> found(threads, std::vector<std::size_t>(wanted.size(), rows));
  run_parts(threads, [&](unsigned thread) {
    auto& first = found[thread];
    std::size_t untied_found = 0, ties_found = 0;
    for (std::size_t row = rows * thread / threads, end = rows * (thread + 1) / threads;
         row < end && (untied_found < untied || ties_found < ties_wanted); ++row) {
      const auto key = key_at(row);
      if (!key || !((filter[bit_of(*key) / 64] >> (bit_of(*key) % 64)) & 1)) continue;
      const auto at = std::lower_bound(wanted.begin(), wanted.end(), *key);
      if (at == wanted.end() || *at != *key) continue;
      const auto k = static_cast<std::size_t>(at - wanted.begin());
      if (first[k] != rows) continue;
      first[k] = row;
      ++(tied[k] ? ties_found : untied_found);
    }
  });
  for (unsigned thread = 1; thread < threads; ++thread)
    for (std::size_t k = 0; k < wanted.size(); ++k) found[0][k] = std::min(found[0][k], found[thread][k]);
  return found[0];
}

// The n most frequent keys, given how often a key occurs (`count_of`), the
// n-th highest count of a key (`threshold`), the keys counted more often (`above`, fewer
// than n) and, when few, the keys counted `threshold` times (`ties`). Ties
// go to the key that occurs first in the column (`key_at(row)`, or nullopt
// for a missing row). Few ties are looked for all at once on `threads`
// threads; many are met within the first rows, each row's key then counted.
template <class CountOf, class KeyAt>
std::vector<ValueCount> top_at_threshold(CountOf&& count_of, std::size_t rows, std::size_t n, std::size_t threshold,
                                         const std::vector<std::pair<std::uint64_t, std::size_t>>& above,
                                         const std::optional<std::vector<std::uint64_t>>& ties, unsigned threads,
                                         KeyAt&& key_at) {
  std::vector<ValueCount> chosen;
  auto ranked = [&] {
    std::sort(chosen.begin(), chosen.end(), [](const ValueCount& a, const ValueCount& b) {
      return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
    });
    return chosen;
  };
  if (ties) {
    std::vector<std::uint64_t> wanted = *ties;
    for (const auto& entry : above) wanted.push_back(entry.first);
    std::sort(wanted.begin(), wanted.end());
    std::vector<bool> tied(wanted.size(), true);
    for (const auto& entry : above)
      tied[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), entry.first) - wanted.begin())] =
          false;
    const auto first = first_rows_of(wanted, tied, n - above.size(), rows, threads, key_at);
    auto first_of = [&](std::uint64_t key) {
      return first[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), key) - wanted.begin())];
    };
    for (const auto& [key, count] : above) chosen.push_back({first_of(key), count});
    std::vector<std::size_t> tie_rows;
    for (std::uint64_t key : *ties) tie_rows.push_back(first_of(key));
    std::sort(tie_rows.begin(), tie_rows.end());
    tie_rows.resize(std::min(tie_rows.size(), n - above.size()));
    for (std::size_t row : tie_rows) chosen.push_back({row, threshold});
    return ranked();
  }
  std::size_t ties_wanted = n - above.size();
  std::vector<std::uint64_t> taken;
  std::size_t above_found = 0;
  for (std::size_t row = 0; row < rows && (above_found < above.size() || ties_wanted > 0); ++row) {
    auto key = key_at(row);
    if (!key || std::find(taken.begin(), taken.end(), *key) != taken.end()) continue;
    auto known = std::find_if(above.begin(), above.end(), [&](const auto& entry) { return entry.first == *key; });
    if (known != above.end()) {
      ++above_found;
      chosen.push_back({row, known->second});
    } else if (ties_wanted > 0 && count_of(*key) == threshold) {
      --ties_wanted;
      chosen.push_back({row, threshold});
    } else {
      continue;
    }
    taken.push_back(*key);
  }
  return ranked();
}

template <class T>
double from_ordered_key(std::uint64_t key) {
  if constexpr (std::is_floating_point_v<T>) {
    std::uint64_t bits = (key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key;
    return std::bit_cast<double>(bits);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<double>(static_cast<std::int64_t>(key ^ (std::uint64_t{1} << 63)));
  } else {
    return static_cast<double>(key);
  }
}

// Sum, extremes (with their first rows) and sign counts in the one pass over
// a column's values. The extremes are compared in the column's own type:
// 64-bit integers beyond 2**53 that round to one double stay apart.
template <class T>
struct Extremes {
  ValueSum<T> sum;
  T min{}, max{};
  bool empty = true;

  // `raw` is summed as it is (a boolean as 0 or 1).
  void add(T raw, double value, std::size_t row, ColumnProfile& out) {
    if constexpr (std::is_floating_point_v<T>) {
      sum.add(value);
    } else {
      sum.add(raw);
    }
    if (empty || raw < min) {
      out.min_row = row;
      min = raw;
    }
    if (empty || raw > max) {
      out.max_row = row;
      max = raw;
    }
    empty = false;
    out.zeros += value == 0;  // counted without branches: signs are random
    out.positives += value > 0;
    out.negatives += value < 0;
    out.infinities += std::isinf(value);
  }

  // `count` rows holding `value`, the first at `row`; groups come in
  // increasing order of value, so the first group holds the min.
  void add_group(T raw, double value, std::size_t count, std::size_t row, ColumnProfile& out) {
    if constexpr (std::is_floating_point_v<T>) {
      sum.add(value, count);
    } else {
      sum.add(raw, count);
    }
    if (empty) {
      out.min_row = row;
      min = raw;
    }
    out.max_row = row;
    max = raw;
    empty = false;
    if (value == 0) out.zeros += count;
    if (value > 0) out.positives += count;
    if (value < 0) out.negatives += count;
    if (std::isinf(value)) out.infinities += count;
  }

  void finish(ColumnProfile& out, double min_value, double max_value) const {
    out.has_numeric = true;
    out.min = min_value;
    out.max = max_value;
    out.mean = sum.mean(out.count);
    if constexpr (!std::is_floating_point_v<T>) {
      out.exact.known = true;
      out.exact.min = min;
      out.exact.max = max;
      out.exact.sum = sum.total;
    }
  }

  // The second pass's sums, about the mean of this one.
  auto spread(const ColumnProfile& out) const {
    if constexpr (std::is_floating_point_v<T>) {
      return Spread<T>(sum, out.count, out.min, out.max, out.infinities > 0);
    } else {
      return Spread<T>(sum, out.count, min, max);
    }
  }
};

// Rows per thread below which a column's parts are not worth a thread.
constexpr std::size_t kRowsPerThread = std::size_t{1} << 17;

// The units whose multiples a 64-bit column may hold only: times at a
// coarser resolution than their ticks (stamps in whole seconds as
// microseconds). Sorting the multiples' counts instead of the ticks drops
// the bits that never change, which would cost a radix pass each.
inline constexpr std::uint64_t kTickUnits[] = {1'000'000'000, 1'000'000, 1'000};

// The coarsest unit of which the first present rows are multiples (1: none).
template <class T, class Values>
std::uint64_t guessed_unit(const ColumnView& column, const Values& values) {
  if constexpr (!std::is_same_v<T, std::int64_t>) {
    return 1;
  } else {
    std::size_t probed = 0;
    std::uint64_t misfits[std::size(kTickUnits)] = {};
    for (std::size_t row = 0; row < column.length && probed < 4096; ++row) {
      const T raw = values[row];
      if (is_missing(column, raw, row)) continue;
      ++probed;
      for (std::size_t u = 0; u < std::size(kTickUnits); ++u)
        misfits[u] += raw % static_cast<std::int64_t>(kTickUnits[u]) != 0;
    }
    for (std::size_t u = 0; u < std::size(kTickUnits); ++u)
      if (misfits[u] == 0 && probed > 0) return kTickUnits[u];
    return 1;
  }
}

// A range of rows' sums, extremes and sign counts, and how many of its
// values are no multiple of the unit.
template <class T>
struct RangeFigures {
  Extremes<T> extremes;
  ColumnProfile figures;
  std::size_t misfits = 0;
};

// The keys counted `threshold` times among sorted parts, when at most
// kMostTies (each thread looks through parts in turn and all stop once more
// are found).
inline std::optional<std::vector<std::uint64_t>> ties_in_parts(const KeyParts& parts, std::size_t threshold,
                                                               unsigned threads) {
  const std::size_t count = parts.starts.size() - 1;
  std::vector<std::vector<std::uint64_t>> found(count);
  std::atomic<std::size_t> taken{0}, total{0};
  run_parts(threads, [&](unsigned) {
    for (std::size_t part = taken++; part < count && total.load(std::memory_order_relaxed) <= kMostTies;
         part = taken++) {
      const std::uint64_t* keys = parts.keys.data();
      for (std::size_t i = parts.starts[part], end = parts.starts[part + 1]; i < end;) {
        std::size_t j = i + 1;
        while (j < end && keys[j] == keys[i]) ++j;
        if (j - i == threshold) found[part].push_back(keys[i]);
        i = j;
      }
      if (total += found[part].size(); total > kMostTies) return;
    }
  });
  if (total > kMostTies) return std::nullopt;
  std::vector<std::uint64_t> ties;
  for (const auto& keys : found) ties.insert(ties.end(), keys.begin(), keys.end());
  return ties;
}

// A column's keys as the sorted paths take them: the ordered key less the
// least one, in units of `Unit`.
template <class T, std::uint64_t Unit>
struct UnitKeys {
  std::uint64_t low;
  std::uint64_t key(T raw) const { return (ordered_key(raw) - low) / Unit; }
  double value(std::uint64_t key) const { return from_ordered_key<T>(low + key * Unit); }
  // A float's value, or an integer's exactly.
  auto number(std::uint64_t key) const {
    if constexpr (std::is_floating_point_v<T>) {
      return value(key);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>((low + key * Unit) ^ (std::uint64_t{1} << 63));
    } else {
      return low + key * Unit;
    }
  }
  // What the deviation is taken over: a float's value, or an integer's key,
  // a whole number of units above the least value (exact, and as narrow as
  // the values are).
  auto figure(std::uint64_t key) const {
    if constexpr (std::is_floating_point_v<T>) {
      return value(key);
    } else {
      return key;
    }
  }
};

template <class T>
using KeySpread = Spread<std::conditional_t<std::is_floating_point_v<T>, T, std::uint64_t>>;

// The second pass's sums over a column's keys (UnitKeys::figure), about the
// mean of the first.
template <class T, std::uint64_t Unit>
KeySpread<T> key_spread(const Extremes<T>& extremes, const ColumnProfile& out) {
  if constexpr (std::is_floating_point_v<T>) {
    return extremes.spread(out);
  } else {
    ValueSum<std::uint64_t> keys;  // every value less the least is a whole number of units
    keys.total = (extremes.sum.total - static_cast<Int128>(extremes.min) * static_cast<Int128>(out.count)) /
                 static_cast<Int128>(Unit);
    const UnitKeys<T, Unit> keys_of{ordered_key(extremes.min)};
    return Spread<std::uint64_t>(keys, out.count, 0, keys_of.key(extremes.max), Unit);
  }
}

// Keeps the n highest (count, key) pairs in a min-heap.
inline void keep_highest(std::vector<std::pair<std::size_t, std::uint64_t>>& heap, std::size_t n, std::size_t count,
                         std::uint64_t key) {
  if (n == 0 || (heap.size() == n && count <= heap.front().first)) return;
  if (heap.size() == n) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    heap.pop_back();
  }
  heap.emplace_back(count, key);
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

// The keys' counts, squares and most frequent keys once sorted in parts
// (sort_keys_in_parts), each part counted while it is in the cache. A key
// here is the ordered key less the least one, in units of `Unit`; the
// sorted keys give the quartiles. Squares are added in the order of the
// parts, so they do not depend on which thread took which; `spread` holds
// the first pass's mean.
template <class T, std::uint64_t Unit, class Values>
void figures_of_sorted_keys(const ColumnView& column, const Values& values, const Options& options, unsigned threads,
                            const Extremes<T>& extremes, KeySpread<T> spread, ColumnProfile& out) {
  const std::size_t rows = column.length;
  const bool numeric = options.numeric_figures;
  const UnitKeys<T, Unit> keys_of{ordered_key(extremes.min)};
  const std::size_t n_top = options.top_values;
  using Counted = std::pair<std::size_t, std::uint64_t>;  // (count, key)
  struct PartFigures {
    std::size_t unique = 0;
    KeySpread<T> spread;
    std::vector<Counted> highest;  // the part's n_top highest counts, a min-heap
  };
  std::vector<PartFigures> part_figures(kMostKeyParts, PartFigures{0, spread, {}});
  auto each_key = [&](std::size_t begin, std::size_t end, auto&& f) {
    for (std::size_t row = begin; row < end; ++row) {
      const T raw = values[row];
      if (!is_missing(column, raw, row)) f(keys_of.key(raw));
    }
  };
  auto on_part = [&](std::size_t part, std::span<const std::uint64_t> keys) {
    PartFigures& figures = part_figures[part];
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i + 1;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      ++figures.unique;
      if (numeric) figures.spread.add(keys_of.figure(keys[i]), j - i);
      keep_highest(figures.highest, n_top, j - i, keys[i]);
      i = j;
    }
  };
  const KeyParts parts = [&] {
    if constexpr (std::is_floating_point_v<T>) {
      return sort_keys_in_parts(rows, sampled_parts(rows, out.count, keys_of.key(extremes.max), each_key), threads,
                                each_key, on_part);
    } else {
      return sort_keys_in_parts(rows, high_bit_parts(out.count, 0, keys_of.key(extremes.max)), threads, each_key,
                                on_part);
    }
  }();
  std::span<const std::uint64_t> sorted(parts.keys.data(), parts.keys.size());
  std::vector<Counted> highest;
  for (const PartFigures& figures : part_figures) {
    out.unique += figures.unique;
    spread.merge(figures.spread);
    highest.insert(highest.end(), figures.highest.begin(), figures.highest.end());
  }
  if (n_top) {
    // The parts' highest counts hold the column's: a key counted more often
    // than the n-th highest count is among the highest of its own part.
    std::sort(highest.begin(), highest.end(), std::greater<>());
    const std::size_t n = std::min(n_top, highest.size());
    const std::size_t threshold = highest[n - 1].first;
    std::vector<std::pair<std::uint64_t, std::size_t>> above;
    for (const auto& [count, key] : highest)
      if (count > threshold) above.emplace_back(key, count);
    out.top =
        top_at_threshold(run_length_in(sorted), rows, n, threshold, above, ties_in_parts(parts, threshold, threads),
                         threads, [&](std::size_t row) -> std::optional<std::uint64_t> {
                           const T raw = values[row];
                           if (is_missing(column, raw, row)) return std::nullopt;
                           return keys_of.key(raw);
                         });
  }
  if (!numeric) return;
  for (int i = 1; i <= 3; ++i) {
    const auto [lower, quarter] = quartile_rank(i, out.count);
    const auto low = keys_of.number(sorted[lower]);
    set_quartile(i, low, quarter == 0 ? low : keys_of.number(sorted[lower + 1]), quarter, out);
  }
  spread.finish(out);
}

// The most slots of a dense count (below: figures_of_dense_keys).
inline constexpr std::size_t kMostDenseSlots = std::size_t{1} << 23;

// Keys of a narrow range (integers between bounds no farther apart than
// there are rows): one read counts each key in its slot of an array, each
// thread into its own, and the slots in order give every figure without a
// sort.
template <class T, std::uint64_t Unit, class Values>
void figures_of_dense_keys(const ColumnView& column, const Values& values, const Options& options, unsigned threads,
                           const Extremes<T>& extremes, KeySpread<T> spread, ColumnProfile& out) {
  const std::size_t rows = column.length;
  const bool numeric = options.numeric_figures;
  const UnitKeys<T, Unit> keys_of{ordered_key(extremes.min)};
  const std::size_t slots = keys_of.key(extremes.max) + 1;
  threads = static_cast<unsigned>(std::clamp<std::size_t>(kMostDenseSlots / slots, 1, threads));
  std::vector<Scratch<std::uint32_t>> counts(threads);  // rows are counted in 32 bits (kMaxRows)
  run_parts(threads, [&](unsigned thread) {
    auto& mine = counts[thread];
    mine.assign(slots, 0);  // zeroed by the thread that counts into it: the pages fault in in parallel
    for (std::size_t row = rows * thread / threads, end = rows * (thread + 1) / threads; row < end; ++row) {
      const T raw = values[row];
      if (!is_missing(column, raw, row)) ++mine[keys_of.key(raw)];
    }
  });
  run_parts(threads, [&](unsigned thread) {
    for (std::size_t key = slots * thread / threads, end = slots * (thread + 1) / threads; key < end; ++key)
      for (unsigned other = 1; other < threads; ++other) counts[0][key] += counts[other][key];
  });
  const auto& counted = counts[0];
  const std::size_t n_top = options.top_values;
  using Counted = std::pair<std::size_t, std::uint64_t>;  // (count, key)
  std::vector<Counted> highest;                           // the n_top highest counts, a min-heap
  for (std::size_t key = 0; key < slots; ++key) {
    const std::size_t count = counted[key];
    if (!count) continue;
    ++out.unique;
    if (numeric) spread.add(keys_of.figure(key), count);
    keep_highest(highest, n_top, count, key);
  }
  if (n_top) {
    std::sort(highest.begin(), highest.end(), std::greater<>());
    const std::size_t threshold = highest.back().first;
    std::vector<std::pair<std::uint64_t, std::size_t>> above;
    for (const auto& [count, key] : highest)
      if (count > threshold) above.emplace_back(key, count);
    std::optional<std::vector<std::uint64_t>> ties(std::in_place);
    for (std::size_t key = 0; key < slots && ties; ++key) {
      if (counted[key] != threshold) continue;
      ties->push_back(key);
      if (ties->size() > kMostTies) ties.reset();
    }
    out.top = top_at_threshold([&](std::uint64_t key) -> std::size_t { return counted[key]; }, rows, highest.size(),
                               threshold, above, ties, threads,
                               [&](std::size_t row) -> std::optional<std::uint64_t> {
                                 const T raw = values[row];
                                 if (is_missing(column, raw, row)) return std::nullopt;
                                 return keys_of.key(raw);
                               });
  }
  if (!numeric) return;
  const std::size_t n = out.count;
  // The keys at the quartiles' ranks and the next, found in one walk over the slots.
  std::size_t ranks[6];
  unsigned quarters[3];
  for (int q = 0; q < 3; ++q) {
    const auto [lower, quarter] = quartile_rank(q + 1, n);
    ranks[2 * q] = lower;
    ranks[2 * q + 1] = std::min(lower + 1, n - 1);
    quarters[q] = quarter;
  }
  int in_order[6] = {0, 1, 2, 3, 4, 5};
  std::sort(std::begin(in_order), std::end(in_order), [&](int a, int b) { return ranks[a] < ranks[b]; });
  std::uint64_t key_at_rank[6];
  std::size_t seen = 0, key = 0;
  for (int r : in_order) {
    while (seen + counted[key] <= ranks[r]) seen += counted[key++];
    key_at_rank[r] = key;
  }
  for (int q = 0; q < 3; ++q)
    set_quartile(q + 1, keys_of.number(key_at_rank[2 * q]), keys_of.number(key_at_rank[2 * q + 1]), quarters[q], out);
  spread.finish(out);
}

// A long column of mostly distinct numbers (times among them) on `threads`
// threads: one read for the sums, the extremes and the missing rows,
// checking the unit the first rows suggest; then the keys sorted in parts.
// The read sums blocks of rows, the threads taking blocks in turn, and the
// blocks are added in their order: the figures do not depend on how many
// threads there are nor on which finished first.
template <class T, std::uint64_t Unit, class Values>
void profile_many_distinct(const ColumnView& column, const Values& values, const Options& options, unsigned threads,
                           ColumnProfile& out) {
  const std::size_t rows = column.length;
  const std::size_t blocks = std::max<std::size_t>(1, (rows + kRowsPerThread - 1) / kRowsPerThread);
  std::vector<RangeFigures<T>> ranges(blocks);
  run_parts(threads, [&](unsigned thread) {
    for (std::size_t block = blocks * thread / threads; block < blocks * (thread + 1) / threads; ++block) {
      RangeFigures<T> range;  // on this thread's stack, its sums in registers
      for (std::size_t row = block * kRowsPerThread, end = std::min(rows, row + kRowsPerThread); row < end; ++row) {
        const T raw = values[row];
        if (is_missing(column, raw, row)) continue;
        ++range.figures.count;
        range.extremes.add(raw, static_cast<double>(raw), row, range.figures);
        if constexpr (Unit > 1) range.misfits += raw % static_cast<T>(Unit) != 0;
      }
      ranges[block] = std::move(range);
    }
  });
  Extremes<T> extremes;
  std::size_t misfits = 0;
  for (const auto& range : ranges) {  // in row order: the first row of an extreme stays the first
    out.count += range.figures.count;
    misfits += range.misfits;
    if (range.extremes.empty) continue;
    extremes.sum.merge(range.extremes.sum);
    if (extremes.empty || range.extremes.min < extremes.min) {
      extremes.min = range.extremes.min;
      out.min_row = range.figures.min_row;
    }
    if (extremes.empty || range.extremes.max > extremes.max) {
      extremes.max = range.extremes.max;
      out.max_row = range.figures.max_row;
    }
    extremes.empty = false;
    out.zeros += range.figures.zeros;
    out.positives += range.figures.positives;
    out.negatives += range.figures.negatives;
    out.infinities += range.figures.infinities;
  }
  out.missing = rows - out.count;
  if (out.count == 0) return;
  if (options.numeric_figures)
    extremes.finish(out, static_cast<double>(extremes.min), static_cast<double>(extremes.max));
  auto figures_in_unit = [&](auto unit) {
    constexpr std::uint64_t kUnit = decltype(unit)::value;
    KeySpread<T> spread;
    if (options.numeric_figures) spread = key_spread<T, kUnit>(extremes, out);
    // The keys' span, one less than the slots it takes (which may not fit 64 bits).
    const std::uint64_t span = (ordered_key(extremes.max) - ordered_key(extremes.min)) / kUnit;
    if (span < out.count && span < kMostDenseSlots) {
      figures_of_dense_keys<T, kUnit>(column, values, options, threads, extremes, spread, out);
    } else {
      figures_of_sorted_keys<T, kUnit>(column, values, options, threads, extremes, spread, out);
    }
  };
  if (misfits == 0) {
    figures_in_unit(std::integral_constant<std::uint64_t, Unit>{});
  } else {
    figures_in_unit(std::integral_constant<std::uint64_t, 1>{});
  }
}

template <class T, class Values>
void profile_many_distinct(const ColumnView& column, const Values& values, const Options& options, unsigned threads,
                           ColumnProfile& out) {
  if constexpr (!std::is_same_v<T, std::int64_t>) {
    return profile_many_distinct<T, 1>(column, values, options, threads, out);
  } else {
    switch (guessed_unit<T>(column, values)) {
      case kTickUnits[0]: return profile_many_distinct<T, kTickUnits[0]>(column, values, options, threads, out);
      case kTickUnits[1]: return profile_many_distinct<T, kTickUnits[1]>(column, values, options, threads, out);
      case kTickUnits[2]: return profile_many_distinct<T, kTickUnits[2]>(column, values, options, threads, out);
      default: return profile_many_distinct<T, 1>(column, values, options, threads, out);
    }
  }
}

// The number of distinct values of a long column when nothing else is asked
// for (the glimpse). The keys are scattered by their hash into 256 buckets,
// and each bucket is counted in a table small enough for the cache:
// sequential reads of the column instead of a sort or a table of random
// accesses as big as the column. One read counts the missing rows and the
// keys of each bucket; a column whose keys would take more than
// `working_bytes` is then split by hash into passes, each of which reads the
// column again and keeps only its own keys. `threads` share each read (a
// range of rows each) and the buckets: the column's keys are held once
// however many threads count them.
template <class T, class Values>
void count_distinct_values(const ColumnView& column, const Values& values, std::size_t working_bytes, unsigned threads,
                           ColumnProfile& out) {
  constexpr std::size_t kBuckets = 256;
  constexpr std::size_t kMinKeysPerPass = std::size_t{1} << 15;
  constexpr std::size_t kElsewhereSpacing = 8;  // each thread's slot for other passes' keys has its own cache line
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  const std::size_t rows = column.length;
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, rows >> 16)));
  const std::size_t keys_per_pass =
      working_bytes ? std::max(kMinKeysPerPass, working_bytes / sizeof(std::uint64_t)) : std::size_t{1} << 20;
  const std::size_t passes = std::max<std::size_t>(1, (rows + keys_per_pass - 1) / keys_per_pass);
  auto pass_of = [passes](std::uint64_t hash) { return static_cast<std::size_t>(((hash >> 32) * passes) >> 32); };
  auto bucket_of = [](std::uint64_t hash) { return static_cast<std::size_t>((hash >> 24) & (kBuckets - 1)); };
  auto first_row = [&](unsigned thread) { return rows * thread / threads; };
  // Keys per bucket of each pass, for each thread's rows; a missing row
  // counts in the last slot.
  std::vector<std::vector<std::size_t>> sizes(threads, std::vector<std::size_t>(passes * kBuckets + 1, 0));
  run_parts(threads, [&](unsigned thread) {
    auto& counted = sizes[thread];
    for (std::size_t row = first_row(thread), end = first_row(thread + 1); row < end; ++row) {
      const T raw = values[row];
      const std::uint64_t hash = mix_key(key_of(raw));
      ++counted[is_missing(column, raw, row) ? passes * kBuckets : pass_of(hash) * kBuckets + bucket_of(hash)];
    }
  });
  for (const auto& counted : sizes) out.missing += counted[passes * kBuckets];
  out.count = rows - out.missing;
  std::size_t most_keys = 0;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    std::size_t keys_of_pass = 0;
    for (const auto& counted : sizes)
      for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) keys_of_pass += counted[pass * kBuckets + bucket];
    most_keys = std::max(most_keys, keys_of_pass);
  }
  // Uninitialised: every slot read is written first.
  std::unique_ptr<std::uint64_t[]> keys(new std::uint64_t[most_keys + kElsewhereSpacing * threads]);
  std::vector<std::size_t> starts(kBuckets + 1), unique(threads, 0);
  std::vector<std::vector<std::size_t>> next(threads, std::vector<std::size_t>(kBuckets));
  for (std::size_t pass = 0; pass < passes; ++pass) {
    // A bucket holds the keys of the first thread's rows, then the second's...
    std::size_t at = 0;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
      starts[bucket] = at;
      for (unsigned thread = 0; thread < threads; ++thread) {
        next[thread][bucket] = at;
        at += sizes[thread][pass * kBuckets + bucket];
      }
    }
    starts[kBuckets] = at;
    run_parts(threads, [&](unsigned thread) {
      // Keys of other passes go to this thread's own slot: no branch on the
      // pass, whose outcome is random, and no chain of increments of one
      // counter.
      const std::size_t elsewhere = most_keys + kElsewhereSpacing * thread;
      auto& slots = next[thread];
      for (std::size_t row = first_row(thread), end = first_row(thread + 1); row < end; ++row) {
        const T raw = values[row];
        if (is_missing(column, raw, row)) continue;
        const std::uint64_t key = key_of(raw);
        const std::uint64_t hash = mix_key(key);
        const std::size_t bucket = bucket_of(hash);
        const auto here = static_cast<std::size_t>(pass_of(hash) == pass);  // 0 or 1, as a number, not a branch
        const std::size_t slot = slots[bucket];
        keys[elsewhere + (slot - elsewhere) * here] = key;
        slots[bucket] = slot + here;
      }
    });
    run_parts(threads, [&](unsigned thread) {
      std::vector<std::uint64_t> table;
      for (std::size_t bucket = thread; bucket < kBuckets; bucket += threads) {
        std::size_t slots = 16;
        while (slots < (starts[bucket + 1] - starts[bucket]) * 2) slots *= 2;
        table.assign(slots, kEmpty);
        const std::size_t mask = slots - 1;
        bool has_empty_key = false;  // the one key the table cannot hold as such
        std::size_t found = 0;
        for (std::size_t i = starts[bucket]; i < starts[bucket + 1]; ++i) {
          const std::uint64_t key = keys[i];
          if (key == kEmpty) {
            has_empty_key = true;
            continue;
          }
          std::size_t slot = mix_key(key) & mask;
          while (table[slot] != kEmpty && table[slot] != key) slot = (slot + 1) & mask;
          if (table[slot] == kEmpty) {
            table[slot] = key;
            ++found;
          }
        }
        unique[thread] += found + has_empty_key;
      }
    });
  }
  for (std::size_t found : unique) out.unique += found;
}

// Whether a numeric column is counted in buckets when only its distinct
// values are asked for: long, with mostly distinct values among its first
// rows.
template <class T>
bool counted_in_buckets(const ColumnView& column) {
  if (sizeof(T) == 1 || column.length < 65536) return false;
  auto values = strided<T>(column);
  return expected_distinct(column.length, [&](std::size_t i) { return key_of(values[i]); }) * 8 > column.length;
}

template <class T>
void profile_numbers(const ColumnView& column, const Options& options, ColumnProfile& out) {
  auto values = strided<T>(column);
  constexpr bool one_byte = sizeof(T) == 1;
  std::size_t expected =
      one_byte ? 256 : expected_distinct(column.length, [&](std::size_t i) { return key_of(values[i]); });
  if (expected * 8 > column.length && column.length >= 65536 && column.kind != Kind::boolean) {
    if (!options.numeric_figures && options.top_values == 0) {
      count_distinct_values<T>(column, values, options.working_bytes, std::max(1u, options.threads), out);
      return;
    }
    const auto threads = static_cast<unsigned>(
        std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(1, column.length / kRowsPerThread)));
    profile_many_distinct<T>(column, values, options, threads, out);
    return;
  }
  std::conditional_t<one_byte, ByteCounter, KeyCounter> counter(expected);
  const bool numeric = options.numeric_figures;
  // A boolean counts as 0 or 1, whatever byte holds it.
  auto number_of = [&](T raw) -> T {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return column.kind == Kind::boolean ? static_cast<T>(raw != 0) : raw;
    } else {
      return raw;
    }
  };
  auto as_double = [&](T raw) { return static_cast<double>(number_of(raw)); };
  // Few distinct values: the figures come from the table of distinct values,
  // so a row costs one count. Many: every value is kept for the quartiles,
  // a whole number as itself (a 64-bit one may not fit a double).
  bool copy_values = numeric && expected * 8 > column.length;
  using Present = std::conditional_t<std::is_floating_point_v<T>, double, T>;
  std::vector<Present> present;
  auto present_of = [&](T raw) {
    if constexpr (std::is_floating_point_v<T>) {
      return as_double(raw);
    } else {
      return number_of(raw);
    }
  };
  if (copy_values) present.reserve(column.length);
  Extremes<T> extremes;
  // Two loops: the one that only counts keeps no sums in its registers.
  auto count_rows = [&](auto copy) {
    for (std::size_t row = 0; row < column.length; ++row) {
      T raw = values[row];
      if (is_missing(column, raw, row)) {
        ++out.missing;
        continue;
      }
      counter.add(key_of(raw), row);
      if constexpr (decltype(copy)::value) {
        present.push_back(present_of(raw));
        extremes.add(number_of(raw), as_double(raw), row, out);
      }
    }
  };
  if (copy_values) {
    count_rows(std::true_type{});
  } else {
    count_rows(std::false_type{});
  }
  out.count = column.length - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
  if (!numeric || out.count == 0) return;
  if (!copy_values && counter.size() * 8 <= out.count) {
    struct Group {
      T raw;
      double value;
      std::size_t count, first_row;
    };
    std::vector<Group> groups;
    groups.reserve(counter.size());
    counter.each([&](std::size_t row, std::size_t count) {
      groups.push_back({values[row], as_double(values[row]), count, row});
    });
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.raw < b.raw; });
    std::vector<std::pair<Present, std::size_t>> by_value;
    by_value.reserve(groups.size());
    for (const auto& group : groups) {
      extremes.add_group(number_of(group.raw), group.value, group.count, group.first_row, out);
      by_value.emplace_back(present_of(group.raw), group.count);
    }
    extremes.finish(out, as_double(extremes.min), as_double(extremes.max));
    auto spread = extremes.spread(out);
    for (const auto& group : groups) spread.add(number_of(group.raw), group.count);
    spread.finish(out);
    grouped_quartiles(by_value, out.count, out);
    return;
  }
  if (!copy_values) {  // the guess was wrong: many distinct values after all
    present.reserve(out.count);
    for (std::size_t row = 0; row < column.length; ++row) {
      T raw = values[row];
      if (is_missing(column, raw, row)) continue;
      present.push_back(present_of(raw));
      extremes.add(number_of(raw), as_double(raw), row, out);
    }
  }
  extremes.finish(out, as_double(extremes.min), as_double(extremes.max));
  auto spread = extremes.spread(out);
  for (const Present value : present) spread.add(value);
  spread.finish(out);
  quartiles(present, out);
}

template <class Code>
void profile_codes(const ColumnView& column, const Options& options, ColumnProfile& out) {
  auto codes = strided<Code>(column);
  std::vector<std::size_t> counts;
  std::vector<std::size_t> first_rows;
  for (std::size_t row = 0; row < column.length; ++row) {
    Code code = codes[row];
    if (code < 0 || (column.mask && column.mask[row])) {
      ++out.missing;
      continue;
    }
    auto index = static_cast<std::size_t>(code);
    if (index >= counts.size()) {
      counts.resize(index + 1, 0);
      first_rows.resize(index + 1, 0);
    }
    if (counts[index]++ == 0) first_rows[index] = row;
  }
  out.count = column.length - out.missing;
  std::vector<ValueCount> all;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i]) all.push_back({first_rows[i], counts[i]});
  out.unique = all.size();  // unused categories never occur, so they are not values
  if (options.top_values) {
    // Ties keep the categories' order, as pandas counts a categorical.
    std::stable_sort(all.begin(), all.end(),
                     [](const ValueCount& a, const ValueCount& b) { return a.count > b.count; });
    all.resize(std::min(options.top_values, all.size()));
    out.top = std::move(all);
  }
}

}  // namespace

void profile_number_column(const ColumnView& column, const Options& options, ColumnProfile& out) {
  switch (column.kind) {
    case Kind::float64: profile_numbers<double>(column, options, out); break;
    case Kind::float32: profile_numbers<float>(column, options, out); break;
    case Kind::int64: profile_numbers<std::int64_t>(column, options, out); break;
    case Kind::int32: profile_numbers<std::int32_t>(column, options, out); break;
    case Kind::int16: profile_numbers<std::int16_t>(column, options, out); break;
    case Kind::int8: profile_numbers<std::int8_t>(column, options, out); break;
    case Kind::uint64: profile_numbers<std::uint64_t>(column, options, out); break;
    case Kind::uint32: profile_numbers<std::uint32_t>(column, options, out); break;
    case Kind::uint16: profile_numbers<std::uint16_t>(column, options, out); break;
    case Kind::uint8:
    case Kind::boolean: profile_numbers<std::uint8_t>(column, options, out); break;
    case Kind::time: profile_numbers<std::int64_t>(column, options, out); break;
    case Kind::codes:
      switch (column.code_width) {
        case 1: profile_codes<std::int8_t>(column, options, out); break;
        case 2: profile_codes<std::int16_t>(column, options, out); break;
        case 4: profile_codes<std::int32_t>(column, options, out); break;
        default: profile_codes<std::int64_t>(column, options, out); break;
      }
      break;
    case Kind::text: break;  // profile_text_column's
  }
}

namespace {

// Whether a long number column holds mostly distinct values among its first
// rows.
bool long_and_mostly_distinct(const ColumnView& column) {
  switch (column.kind) {
    case Kind::float64: return counted_in_buckets<double>(column);
    case Kind::float32: return counted_in_buckets<float>(column);
    case Kind::int64:
    case Kind::time: return counted_in_buckets<std::int64_t>(column);
    case Kind::int32: return counted_in_buckets<std::int32_t>(column);
    case Kind::int16: return counted_in_buckets<std::int16_t>(column);
    case Kind::uint64: return counted_in_buckets<std::uint64_t>(column);
    case Kind::uint32: return counted_in_buckets<std::uint32_t>(column);
    case Kind::uint16: return counted_in_buckets<std::uint16_t>(column);
    default: return false;
  }
}

}  // namespace

bool sorted_in_parts(const ColumnView& column, const Options& options) {
  return (options.numeric_figures || options.top_values) && long_and_mostly_distinct(column);
}

bool counted_in_buckets(const ColumnView& column, const Options& options) {
  return !options.numeric_figures && !options.top_values && long_and_mostly_distinct(column);
}

}  // namespace quivera::profile
