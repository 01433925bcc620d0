#include "quivera/profile.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

namespace quivera::profile {

namespace {

std::uint64_t read64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::uint32_t read32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Both halves of the 128-bit product, folded: one multiplication mixes
// every bit of both operands.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642fULL, kSeed1 = 0xe7037ed1a0b428dbULL, kSeed2 = 0x8ebc6af09c88c6e3ULL,
                        kSeed3 = 0x589965cc75374cc3ULL;

// 16 bytes per multiplication; a short text costs one or two. Unequal texts
// may share a hash: the counters compare the bytes of equal hashes. Inlined
// into the counting loops (the exported text_hash may be interposed, so the
// compiler would call it once per row).
[[gnu::always_inline]] inline std::uint64_t hash_text(std::string_view bytes, std::uint8_t tag) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t h = kSeed0 ^ (static_cast<std::uint64_t>(n) * kSeed3) ^ (std::uint64_t{tag} << 56);
  for (; n >= 16; p += 16, n -= 16) h = fold_multiply(read64(p) ^ kSeed1, read64(p + 8) ^ h);
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = read64(p);
    b = read64(p + n - 8);  // overlaps the first eight when n < 16
  } else if (n >= 4) {
    // Two overlapping loads: a copy of n bytes into `a` would be read back
    // before the store is done, which stalls each short text for a while.
    a = read32(p) | (static_cast<std::uint64_t>(read32(p + n - 4)) << 32);
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    a = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  }
  return fold_multiply(fold_multiply(a ^ kSeed1, b ^ h) ^ kSeed2, h ^ static_cast<std::uint64_t>(bytes.size()));
}

}  // namespace

std::uint64_t text_hash(std::string_view bytes, std::uint8_t tag) { return hash_text(bytes, tag); }

namespace {

// Spreads a key's bits over all 64 (the keys of numbers are often small).
std::uint64_t mix_key(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Open addressing over 64-bit keys: the distinct values of one column with
// their counts and first rows. Much faster than node-based sets on a column
// of a million rows. A key is the value itself (numbers) or a hash (texts);
// `add` is told how to compare two rows whose keys are equal.
class KeyCounter {
 public:
  // `expected`: how many distinct keys are likely; the table starts big
  // enough for them, so a column of distinct values never rehashes.
  explicit KeyCounter(std::size_t expected = 512) {
    std::size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    resize(capacity);
  }

  void add(std::uint64_t key, std::size_t row) {
    add(key, row, [](std::size_t) { return true; });
  }

  // `same(first_row)`: whether `row` holds the value first seen at first_row.
  template <class Same>
  void add(std::uint64_t key, std::size_t row, Same&& same) {
    add(key, row, 1, same);
  }

  // `count` rows at once whose first is `row`.
  template <class Same>
  void add(std::uint64_t key, std::size_t row, std::size_t count, Same&& same) {
    std::size_t slot = mix(key) & mask_;
    while (entries_[slot].count && !(entries_[slot].key == key && same(entries_[slot].first_row))) {
      slot = (slot + 1) & mask_;
    }
    Entry& entry = entries_[slot];
    if (entry.count == 0) {
      entry.key = key;
      entry.first_row = static_cast<std::uint32_t>(row);
      entry.count = static_cast<std::uint32_t>(count);
      if (++size_ * 2 > entries_.size()) grow();
      return;
    }
    entry.count += static_cast<std::uint32_t>(count);
    entry.first_row = std::min(entry.first_row, static_cast<std::uint32_t>(row));
  }

  std::size_t size() const { return size_; }

  template <class F>
  void each(F&& f) const {
    each_counted(1, f);
  }

  // Only the entries counted at least `least` times (which f may raise): a
  // scan for the most frequent values skips the rest in one test.
  template <class F>
  void each_counted(const std::size_t& least, F&& f) const {
    for (const auto& entry : entries_)
      if (entry.count >= least) f(entry.first_row, entry.count);
  }

  // Spreads keys whose low bits repeat (addresses, small integers).
  static std::uint64_t mix(std::uint64_t x) { return mix_key(x); }

 private:
  // 16 bytes: rows are counted in 32 bits (kMaxRows in the header).
  struct Entry {
    std::uint64_t key = 0;
    std::uint32_t first_row = 0;
    std::uint32_t count = 0;
  };

  void resize(std::size_t capacity) {
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
  }

  // Entries move as they are: distinct entries stay distinct.
  void grow() {
    std::vector<Entry> old;
    old.swap(entries_);
    resize(old.size() * 2);
    for (const auto& entry : old) {
      if (!entry.count) continue;
      std::size_t slot = mix(entry.key) & mask_;
      while (entries_[slot].count) slot = (slot + 1) & mask_;
      entries_[slot] = entry;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// An entry of a table of distinct texts: the hash, the first row and the
// count, and a short text itself (its length kInline + 1 when longer).
template <std::size_t kInline>
struct TextEntry {
  std::uint64_t hash = 0;
  std::uint32_t first_row = 0;
  std::uint32_t count = 0;
  char text[kInline] = {};
  std::uint8_t length = 0;
};

template <>
struct TextEntry<0> {
  std::uint64_t hash = 0;
  std::uint32_t first_row = 0;
  std::uint32_t count = 0;
};

// The distinct texts of a column with their counts and first rows. A text of
// up to kInline bytes is kept in its table entry, so most rows of short texts
// are compared without leaving the table; a longer one is compared with the
// row where it first occurred (`read_at(row, value)`). Rows come through
// `push`, which fetches a row's entry from memory a few rows before it is
// needed.
template <std::size_t kInline, class ReadAt>
class TextCounter {
 public:
  // `cheap_reads`: reading a row only locates its text in memory, so a long
  // text's first row is worth fetching ahead of its comparison.
  TextCounter(std::size_t expected, ReadAt& read_at, bool cheap_reads)
      : read_at_(read_at), fetch_compared_(cheap_reads) {
    std::size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
  }

  // Row `row` holds `value` (`count` rows, the first at `row`).
  void push(const TextValue& value, std::size_t row, std::size_t count = 1) {
    push_hashed(hash_text(value.bytes, value.tag), value, row, count);
  }

  // The same with the hash known (equal texts must come with equal hashes).
  // A row waits kAhead rows while its table entry comes from memory; halfway
  // a long text whose entry is found by then has the text it will be
  // compared with fetched too (a text's first row lies anywhere).
  void push_hashed(std::uint64_t hash, const TextValue& value, std::size_t row, std::size_t count = 1) {
    pending_[(first_ + waiting_) % kAhead] = {hash, value, row, count};
    __builtin_prefetch(&entries_[hash & mask_]);
    ++waiting_;
    if (fetch_compared_ && waiting_ > kAhead / 2)
      fetch_compared(pending_[(first_ + waiting_ - 1 - kAhead / 2) % kAhead]);
    if (waiting_ == kAhead) pop();
  }

  // The same for a row read out of order, whose text is likely not in the
  // cache: it is hashed kAhead rows later, once it came.
  void push_fetching(const TextValue& value, std::size_t row) {
    __builtin_prefetch(value.bytes.data());
    __builtin_prefetch(value.bytes.data() + value.bytes.size() - (value.bytes.empty() ? 0 : 1));
    fetching_[(fetch_first_ + fetch_waiting_) % kAhead] = {value, row};
    if (++fetch_waiting_ == kAhead) pop_fetched();
  }

  void finish() {
    while (fetch_waiting_) pop_fetched();
    while (waiting_) pop();
  }

  std::size_t size() const { return size_; }

  template <class F>
  void each(F&& f) const {
    each_counted(1, f);
  }

  // Only the entries counted at least `least` times (which f may raise): a
  // scan for the most frequent values skips the rest in one test.
  template <class F>
  void each_counted(const std::size_t& least, F&& f) const {
    for (const auto& entry : entries_)
      if (entry.count >= least) f(entry.first_row, entry.count);
  }

 private:
  static constexpr std::size_t kAhead = 8;
  using Entry = TextEntry<kInline>;

  struct Pending {
    std::uint64_t hash;
    TextValue value;
    std::size_t row, count;
  };

  struct Fetching {
    TextValue value;
    std::size_t row;
  };

  void pop() {
    const Pending& item = pending_[first_];
    first_ = (first_ + 1) % kAhead;
    --waiting_;
    add(item.hash, item.value, item.row, item.count);
  }

  void pop_fetched() {
    const Fetching item = fetching_[fetch_first_];
    fetch_first_ = (fetch_first_ + 1) % kAhead;
    --fetch_waiting_;
    push(item.value, item.row);
  }

  // Fetches the text of the first entry with the item's hash, when the
  // comparison will read it from its row.
  void fetch_compared(const Pending& item) const {
    if (kInline > 0 && item.value.bytes.size() <= kInline) return;
    for (std::size_t slot = item.hash & mask_; entries_[slot].count; slot = (slot + 1) & mask_) {
      if (entries_[slot].hash != item.hash) continue;
      TextValue first;
      if (read_at_(entries_[slot].first_row, &first)) __builtin_prefetch(first.bytes.data());
      return;
    }
  }

  bool same(const Entry& entry, const TextValue& value) const {
    if constexpr (kInline > 0) {
      if (value.bytes.size() <= kInline)
        return entry.length == value.bytes.size() && std::memcmp(entry.text, value.bytes.data(), entry.length) == 0;
      if (entry.length <= kInline) return false;
    }
    TextValue first;
    return read_at_(entry.first_row, &first) && first.tag == value.tag && first.bytes == value.bytes;
  }

  void add(std::uint64_t hash, const TextValue& value, std::size_t row, std::size_t count) {
    std::size_t slot = hash & mask_;
    for (;; slot = (slot + 1) & mask_) {
      Entry& entry = entries_[slot];
      if (entry.count == 0) break;
      if (entry.hash == hash && same(entry, value)) {
        entry.count += static_cast<std::uint32_t>(count);
        entry.first_row = std::min(entry.first_row, static_cast<std::uint32_t>(row));
        return;
      }
    }
    Entry& entry = entries_[slot];
    entry.hash = hash;
    entry.first_row = static_cast<std::uint32_t>(row);
    entry.count = static_cast<std::uint32_t>(count);
    if constexpr (kInline > 0) {
      const std::size_t length = value.bytes.size();
      entry.length = static_cast<std::uint8_t>(std::min(length, kInline + 1));
      if (length <= kInline) std::memcpy(entry.text, value.bytes.data(), length);
    }
    if (++size_ * 2 > entries_.size()) grow();
  }

  void grow() {
    std::vector<Entry> old;
    old.swap(entries_);
    entries_.assign(old.size() * 2, Entry{});
    mask_ = entries_.size() - 1;
    for (const auto& entry : old) {
      if (!entry.count) continue;
      std::size_t slot = entry.hash & mask_;
      while (entries_[slot].count) slot = (slot + 1) & mask_;
      entries_[slot] = entry;
    }
  }

  ReadAt& read_at_;
  bool fetch_compared_;
  std::vector<Entry> entries_;
  std::size_t mask_ = 0, size_ = 0;
  Pending pending_[kAhead];
  std::size_t first_ = 0, waiting_ = 0;
  Fetching fetching_[kAhead];
  std::size_t fetch_first_ = 0, fetch_waiting_ = 0;
};

// The same for one-byte values (booleans, int8, uint8): a direct table.
class ByteCounter {
 public:
  explicit ByteCounter(std::size_t /*expected*/ = 0) {}

  void add(std::uint64_t key, std::size_t row) {
    auto index = static_cast<std::uint8_t>(key);
    if (counts_[index]++ == 0) {
      first_rows_[index] = row;
      ++size_;
    }
  }

  std::size_t size() const { return size_; }

  template <class F>
  void each(F&& f) const {
    each_counted(1, f);
  }

  template <class F>
  void each_counted(const std::size_t& least, F&& f) const {
    for (std::size_t i = 0; i < 256; ++i)
      if (counts_[i] >= least) f(first_rows_[i], counts_[i]);
  }

 private:
  std::size_t counts_[256] = {};
  std::size_t first_rows_[256] = {};
  std::size_t size_ = 0;
};

// Distinct keys among the first rows: how many rows were probed, how many
// distinct keys they hold.
struct Probe {
  std::size_t rows = 0, distinct = 0;
  bool mostly_distinct() const { return distinct * 2 > rows; }
};

// Counted in a small open-addressing set (sorting the probed keys cost more
// than counting a short column).
template <class Key>
Probe probe_distinct(std::size_t rows, Key&& key_at) {
  constexpr std::size_t kProbeRows = 4096, kSlots = 2 * kProbeRows;
  Probe probe{std::min<std::size_t>(rows, kProbeRows)};
  std::vector<std::uint64_t> slots(kSlots, 0);
  bool zero = false;  // 0 marks a free slot, so the key 0 is kept aside
  for (std::size_t i = 0; i < probe.rows; ++i) {
    const std::uint64_t key = key_at(i);
    if (key == 0) {
      probe.distinct += !zero;
      zero = true;
      continue;
    }
    std::size_t slot = KeyCounter::mix(key) & (kSlots - 1);
    while (slots[slot] && slots[slot] != key) slot = (slot + 1) & (kSlots - 1);
    if (!slots[slot]) {
      slots[slot] = key;
      ++probe.distinct;
    }
  }
  return probe;
}

// A guess of the column's cardinality from its first rows.
template <class Key>
std::size_t expected_distinct(std::size_t rows, Key&& key_at) {
  Probe probe = probe_distinct(rows, key_at);
  // Mostly new values: expect about as many as rows; else a small table grows.
  return probe.mostly_distinct() ? rows : probe.distinct * 4;
}

template <class Counter>
std::vector<ValueCount> top_of(const Counter& counter, std::size_t n) {
  auto before = [](const ValueCount& a, const ValueCount& b) {
    return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
  };
  if (n <= 64) {
    // The glimpse's few values: kept in order while the table is scanned,
    // without a list of every distinct value.
    std::vector<ValueCount> best;
    best.reserve(n + 1);
    std::size_t least = 1;  // the count an entry needs to be looked at
    counter.each_counted(least, [&](std::size_t row, std::size_t count) {
      const ValueCount entry{row, count};
      if (best.size() == n && (n == 0 || !before(entry, best.back()))) return;
      best.insert(std::upper_bound(best.begin(), best.end(), entry, before), entry);
      if (best.size() > n) best.pop_back();
      if (best.size() == n) least = best.back().count;
    });
    return best;
  }
  std::vector<ValueCount> all;
  all.reserve(counter.size());
  counter.each([&](std::size_t row, std::size_t count) { all.push_back({row, count}); });
  n = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), before);
  all.resize(n);
  return all;
}

// numpy's default quantile: linear interpolation between the closest ranks.
// `values` is reordered.
void quartiles(std::vector<double>& values, ColumnProfile& out) {
  const std::size_t n = values.size();
  // Each rank is found inside the part that the previous selection left for
  // it: the median first, then the quartiles in the halves around it.
  auto at = [&](double q, std::size_t from, std::size_t to) {
    double position = q * static_cast<double>(n - 1);
    auto lower = static_cast<std::size_t>(std::floor(position));
    auto begin = values.begin();
    std::nth_element(begin + static_cast<std::ptrdiff_t>(from), begin + static_cast<std::ptrdiff_t>(lower),
                     begin + static_cast<std::ptrdiff_t>(to));
    double low = values[lower];
    double fraction = position - static_cast<double>(lower);
    if (lower + 1 >= n || fraction == 0) return std::pair{low, lower};
    double high =
        *std::min_element(begin + static_cast<std::ptrdiff_t>(lower) + 1, begin + static_cast<std::ptrdiff_t>(to));
    return std::pair{low + (high - low) * fraction, lower};
  };
  auto [median, middle] = at(0.5, 0, n);
  out.q50 = median;
  out.q25 = at(0.25, 0, std::min(n, middle + 1)).first;
  out.q75 = at(0.75, middle, n).first;
}

// Reads row `i` of a strided buffer.
template <class T>
struct Strided {
  const char* base;
  std::ptrdiff_t stride;
  T operator[](std::size_t i) const {
    T value;
    std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof(T));
    return value;
  }
};

template <class T>
Strided<T> strided(const ColumnView& column) {
  return {static_cast<const char*>(column.data),
          column.stride ? column.stride : static_cast<std::ptrdiff_t>(sizeof(T))};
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

// Quartiles and deviation from the distinct values and their counts: for a
// column of few distinct values this avoids copying and selecting all rows.
void grouped_figures(std::vector<std::pair<double, std::size_t>>& groups, std::size_t n, ColumnProfile& out) {
  std::sort(groups.begin(), groups.end());
  auto rank_value = [&](std::size_t rank) {
    std::size_t seen = 0;
    for (const auto& [value, count] : groups) {
      seen += count;
      if (rank < seen) return value;
    }
    return groups.back().first;
  };
  auto at = [&](double q) {
    double position = q * static_cast<double>(n - 1);
    auto lower = static_cast<std::size_t>(std::floor(position));
    double low = rank_value(lower);
    double fraction = position - static_cast<double>(lower);
    if (lower + 1 >= n || fraction == 0) return low;
    return low + (rank_value(lower + 1) - low) * fraction;
  };
  out.q25 = at(0.25);
  out.q50 = at(0.5);
  out.q75 = at(0.75);
  if (n > 1) {
    double squares = 0;
    for (const auto& [value, count] : groups)
      squares += static_cast<double>(count) * (value - out.mean) * (value - out.mean);
    out.std = std::sqrt(squares / static_cast<double>(n - 1));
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

// Least-significant-digit radix sort of keys[0, n) in place (`scratch` has n
// slots): passes of at most 11 bits over key - low, so only the bits that
// differ anywhere cost passes (a time column in seconds has about 30, small
// integers fewer).
void radix_sort(std::uint64_t* keys, std::uint64_t* scratch, std::size_t n) {
  constexpr int kDigit = 11;
  if (n <= 256) {
    std::sort(keys, keys + n);
    return;
  }
  const auto [low_it, high_it] = std::minmax_element(keys, keys + n);
  const std::uint64_t low = *low_it;
  const int bits = std::bit_width(*high_it - low);
  if (bits == 0) return;
  const int passes = (bits + kDigit - 1) / kDigit;
  const int width = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << width;
  const std::uint64_t digit_mask = buckets - 1;
  std::vector<std::size_t> counts(buckets * static_cast<std::size_t>(passes), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys[i] - low;
    for (int pass = 0; pass < passes; ++pass) ++counts[pass * buckets + ((key >> (pass * width)) & digit_mask)];
  }
  std::uint64_t* from = keys;
  std::uint64_t* to = scratch;
  for (int pass = 0; pass < passes; ++pass) {
    std::size_t* digit = counts.data() + pass * buckets;
    std::size_t offset = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      std::size_t here = digit[b];
      digit[b] = offset;
      offset += here;
    }
    const int shift = pass * width;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = from[i];
      to[digit[((key - low) >> shift) & digit_mask]++] = key;
    }
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, n * sizeof(std::uint64_t));
}

// Sorts keys[0, n) in place (`scratch` has n slots). A long column is first
// split into parts at splitters drawn from a sample, so each part is radix
// sorted in the core's cache instead of streaming the whole column through
// memory once a digit; the sample keeps the parts even whatever the values'
// distribution (the high bits of floats are mostly their exponent).
void sort_keys(std::uint64_t* keys, std::uint64_t* scratch, std::size_t n) {
  constexpr std::size_t kPart = std::size_t{1} << 15;  // keys and scratch of a part fit in L2
  // Up to about two million keys the plain passes run mostly in cache anyway.
  if (n <= 64 * kPart) {
    radix_sort(keys, scratch, n);
    return;
  }
  const std::size_t parts = std::min<std::size_t>(std::bit_ceil(n / kPart), 1u << 12);
  // Splitters: every 32nd of a sorted sample at pseudo-random rows.
  std::vector<std::uint64_t> sample(parts * 32);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (auto& key : sample) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    key = keys[(state >> 33) % n];
  }
  std::sort(sample.begin(), sample.end());
  std::vector<std::uint64_t> splitters(parts, std::numeric_limits<std::uint64_t>::max());
  for (std::size_t j = 0; j + 1 < parts; ++j) splitters[j] = sample[(j + 1) * 32 - 1];
  // The part of a key: how many splitters lie below it (a branchless search).
  std::vector<std::uint16_t> part_of(n);
  std::vector<std::size_t> starts(parts + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t part = 0;
    for (std::size_t step = parts / 2; step; step /= 2) part += splitters[part + step - 1] < keys[i] ? step : 0;
    part_of[i] = static_cast<std::uint16_t>(part);
    ++starts[part + 1];
  }
  for (std::size_t j = 1; j <= parts; ++j) starts[j] += starts[j - 1];
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < n; ++i) scratch[next[part_of[i]]++] = keys[i];
  for (std::size_t j = 0; j < parts; ++j) {
    const std::size_t size = starts[j + 1] - starts[j];
    radix_sort(scratch + starts[j], keys + starts[j], size);
    std::memcpy(keys + starts[j], scratch + starts[j], size * sizeof(std::uint64_t));
  }
}

// The most frequent keys of a sorted key list with at least one key. Ties
// go to the key that occurs first in the column, found by scanning the
// column (`key_at(row)`, or nullopt for a missing row) only as far as needed.
template <class KeyAt>
std::vector<ValueCount> top_of_sorted(std::span<const std::uint64_t> sorted, std::size_t rows, std::size_t n,
                                      KeyAt&& key_at) {
  // The n-th highest count of a run of equal keys: the smallest of the n
  // highest, kept in a min-heap.
  std::vector<std::size_t> highest;
  auto each_run = [&](auto&& f) {
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      f(sorted[i], j - i);
      i = j;
    }
  };
  each_run([&](std::uint64_t, std::size_t count) {
    if (highest.size() < n) {
      highest.push_back(count);
      std::push_heap(highest.begin(), highest.end(), std::greater<>());
    } else if (count > highest.front()) {
      std::pop_heap(highest.begin(), highest.end(), std::greater<>());
      highest.back() = count;
      std::push_heap(highest.begin(), highest.end(), std::greater<>());
    }
  });
  n = highest.size();
  const std::size_t threshold = highest.front();
  std::vector<std::pair<std::uint64_t, std::size_t>> above;  // fewer than n keys
  each_run([&](std::uint64_t key, std::size_t count) {
    if (count > threshold) above.emplace_back(key, count);
  });
  std::size_t ties_wanted = n - above.size();
  auto run_length = [&](std::uint64_t key) {
    auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), key);
    return static_cast<std::size_t>(last - first);
  };
  std::vector<std::uint64_t> taken;
  std::vector<ValueCount> chosen;
  std::size_t above_found = 0;
  for (std::size_t row = 0; row < rows && (above_found < above.size() || ties_wanted > 0); ++row) {
    auto key = key_at(row);
    if (!key || std::find(taken.begin(), taken.end(), *key) != taken.end()) continue;
    auto known = std::find_if(above.begin(), above.end(), [&](const auto& entry) { return entry.first == *key; });
    if (known != above.end()) {
      ++above_found;
      chosen.push_back({row, known->second});
    } else if (ties_wanted > 0 && run_length(*key) == threshold) {
      --ties_wanted;
      chosen.push_back({row, threshold});
    } else {
      continue;
    }
    taken.push_back(*key);
  }
  std::sort(chosen.begin(), chosen.end(), [](const ValueCount& a, const ValueCount& b) {
    return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
  });
  return chosen;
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
  double sum = 0;
  T min{}, max{};
  bool empty = true;

  void add(T raw, double value, std::size_t row, ColumnProfile& out) {
    sum += value;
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
    const auto rows = static_cast<double>(count);
    sum += value * rows;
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
    out.mean = sum / static_cast<double>(out.count);
  }
};

// A long column of mostly distinct values: one pass for the sums, the
// extremes and the keys, then the sorted keys give distinct values,
// quartiles and deviation in one more pass.
template <class T, class Values>
void profile_many_distinct(const ColumnView& column, const Values& values, const Options& options, ColumnProfile& out) {
  // Uninitialised: every slot used is written before it is read.
  std::unique_ptr<std::uint64_t[]> keys(new std::uint64_t[column.length]);
  std::size_t n = 0;
  Extremes<T> extremes;
  for (std::size_t row = 0; row < column.length; ++row) {
    T raw = values[row];
    if (is_missing(column, raw, row)) continue;
    keys[n++] = ordered_key(raw);
    extremes.add(raw, static_cast<double>(raw), row, out);
  }
  out.count = n;
  out.missing = column.length - n;
  if (n == 0) return;
  {
    std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[n]);
    sort_keys(keys.get(), buffer.get(), n);
  }
  std::span<const std::uint64_t> sorted(keys.get(), n);
  const bool numeric = options.numeric_figures;
  if (numeric) extremes.finish(out, static_cast<double>(extremes.min), static_cast<double>(extremes.max));
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out.unique += i == 0 || sorted[i] != sorted[i - 1];
    if (numeric) {
      double d = from_ordered_key<T>(sorted[i]) - out.mean;
      squares += d * d;
    }
  }
  if (options.top_values) {
    out.top =
        top_of_sorted(sorted, column.length, options.top_values, [&](std::size_t row) -> std::optional<std::uint64_t> {
          T raw = values[row];
          if (is_missing(column, raw, row)) return std::nullopt;
          return ordered_key(raw);
        });
  }
  if (!numeric) return;
  auto at = [&](double q) {
    double position = q * static_cast<double>(n - 1);
    auto lower = static_cast<std::size_t>(std::floor(position));
    double value = from_ordered_key<T>(sorted[lower]);
    double fraction = position - static_cast<double>(lower);
    if (lower + 1 >= n || fraction == 0) return value;
    return value + (from_ordered_key<T>(sorted[lower + 1]) - value) * fraction;
  };
  out.q25 = at(0.25);
  out.q50 = at(0.5);
  out.q75 = at(0.75);
  if (n > 1) out.std = std::sqrt(squares / static_cast<double>(n - 1));
}

// Runs f(0) .. f(parts - 1) at the same time, f(0) on the calling thread.
template <class F>
void run_parts(unsigned parts, F&& f) {
  std::vector<std::jthread> helpers;
  helpers.reserve(parts - 1);
  for (unsigned part = 1; part < parts; ++part) helpers.emplace_back([&f, part] { f(part); });
  f(0);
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
    profile_many_distinct<T>(column, values, options, out);
    return;
  }
  std::conditional_t<one_byte, ByteCounter, KeyCounter> counter(expected);
  const bool numeric = options.numeric_figures;
  auto as_double = [&](T raw) -> double {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return column.kind == Kind::boolean ? (raw != 0) : raw;
    } else {
      return static_cast<double>(raw);
    }
  };
  // Few distinct values: the figures come from the table of distinct values,
  // so a row costs one count. Many: every value is kept for the quartiles.
  bool copy_values = numeric && expected * 8 > column.length;
  std::vector<double> present;
  if (copy_values) present.reserve(column.length);
  Extremes<T> extremes;
  for (std::size_t row = 0; row < column.length; ++row) {
    T raw = values[row];
    if (is_missing(column, raw, row)) {
      ++out.missing;
      continue;
    }
    counter.add(key_of(raw), row);
    if (!copy_values) continue;
    double value = as_double(raw);
    present.push_back(value);
    extremes.add(raw, value, row, out);
  }
  out.count = column.length - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
  if (!numeric || out.count == 0) return;
  const auto n = static_cast<double>(out.count);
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
    std::vector<std::pair<double, std::size_t>> by_value;
    by_value.reserve(groups.size());
    for (const auto& group : groups) {
      extremes.add_group(group.raw, group.value, group.count, group.first_row, out);
      by_value.emplace_back(group.value, group.count);
    }
    extremes.finish(out, as_double(extremes.min), as_double(extremes.max));
    grouped_figures(by_value, out.count, out);
    return;
  }
  if (!copy_values) {  // the guess was wrong: many distinct values after all
    present.reserve(out.count);
    for (std::size_t row = 0; row < column.length; ++row) {
      T raw = values[row];
      if (is_missing(column, raw, row)) continue;
      double value = as_double(raw);
      present.push_back(value);
      extremes.add(raw, value, row, out);
    }
  }
  extremes.finish(out, as_double(extremes.min), as_double(extremes.max));
  if (present.size() > 1) {
    double squares = 0;
    for (double value : present) squares += (value - out.mean) * (value - out.mean);
    out.std = std::sqrt(squares / (n - 1));
  }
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

// Calls f(row) for each row in [0, rows) whose byte in `bytes` is `wanted`,
// in order; eight bytes are tested at once, as most rows are of other parts.
template <class F>
void each_row_marked(const std::uint8_t* bytes, std::size_t rows, std::uint8_t wanted, F&& f) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t pattern = kOnes * wanted;
  std::size_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + row, sizeof word);
    word ^= pattern;  // a zero byte where the row is wanted
    if (((word - kOnes) & ~word & kHighs) == 0) continue;
    for (std::size_t k = row; k < row + 8; ++k)
      if (bytes[k] == wanted) f(k);
  }
  for (; row < rows; ++row)
    if (bytes[row] == wanted) f(row);
}

// A long text column in parts: each row's part first, a range of rows per
// thread; then the texts of one part are counted in a table of that part's
// own (a text's rows all fall into one part). The threads take the parts in
// turn, so there are more parts than threads: the tables alive at once hold
// a few parts of the column's texts, not all of them. Where rows are cheap
// to read again a row keeps only its part (a byte) and is hashed again in
// its part; objects, slow to read, keep 32 bits of their hash (from which
// the part follows), so a row of a part is read but not hashed again.
template <std::size_t kInline, class ReadAt>
bool count_texts_in_parts(std::size_t rows, std::size_t expected, const std::uint8_t* mask, ReadAt& read_at,
                          unsigned parts, unsigned threads, bool cheap_reads, const Options& options,
                          ColumnProfile& out) {
  constexpr std::uint8_t kMissingPart = 0xff;
  std::vector<std::uint8_t> part_of_row(cheap_reads ? rows : 0);
  std::vector<std::uint32_t> hash_of_row(cheap_reads ? 0 : rows);  // 0: missing
  std::vector<std::size_t> missing(threads, 0), distinct(parts, 0);
  std::vector<std::vector<ValueCount>> tops(parts);
  std::atomic<bool> read{true};
  auto part_of = [parts](std::uint32_t hash) { return static_cast<std::uint8_t>((std::uint64_t{hash} * parts) >> 32); };
  run_parts(threads, [&](unsigned thread) {
    const std::size_t end = rows * (thread + 1) / threads;
    std::size_t absent_rows = 0;  // counted here: the threads' counters share a cache line
    for (std::size_t row = rows * thread / threads; row < end; ++row) {
      TextValue value;
      if (!(mask && mask[row]) && !read_at(row, &value)) {
        read = false;
        return;
      }
      const bool absent = (mask && mask[row]) || value.missing;
      absent_rows += absent;
      const auto hash = absent ? 0u : static_cast<std::uint32_t>(hash_text(value.bytes, value.tag) >> 32);
      if (cheap_reads) {
        part_of_row[row] = absent ? kMissingPart : part_of(hash);
      } else {
        hash_of_row[row] = absent ? 0u : hash ? hash : 1u;  // 1 stands for 0: equal texts still share it
      }
    }
    missing[thread] = absent_rows;
  });
  if (!read) return false;
  run_parts(threads, [&](unsigned thread) {
    for (unsigned part = thread; part < parts; part += threads) {
      TextCounter<kInline, ReadAt> counter(expected / parts, read_at, cheap_reads);
      if (cheap_reads) {
        each_row_marked(part_of_row.data(), rows, static_cast<std::uint8_t>(part), [&](std::size_t row) {
          TextValue value;
          read_at(row, &value);
          counter.push_fetching(value, row);
        });
      } else {
        for (std::size_t row = 0; row < rows; ++row) {
          const std::uint32_t hash = hash_of_row[row];
          if (hash == 0 || part_of(hash) != part) continue;
          TextValue value;
          read_at(row, &value);
          counter.push_hashed(hash, value, row);
        }
      }
      counter.finish();
      distinct[part] = counter.size();
      if (options.top_values) tops[part] = top_of(counter, options.top_values);
    }
  });
  for (std::size_t m : missing) out.missing += m;
  for (unsigned part = 0; part < parts; ++part) {
    out.unique += distinct[part];
    out.top.insert(out.top.end(), tops[part].begin(), tops[part].end());
  }
  out.count = rows - out.missing;
  std::sort(out.top.begin(), out.top.end(), [](const ValueCount& a, const ValueCount& b) {
    return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
  });
  if (out.top.size() > options.top_values) out.top.resize(options.top_values);
  return true;
}

// count_texts with a table for `expected` texts whose entries hold texts of
// up to kInline bytes.
template <std::size_t kInline, class EachRow, class ReadAt>
bool count_texts_with(std::size_t rows, std::size_t expected, const std::uint8_t* mask, EachRow& each_row,
                      ReadAt& read_at, bool cheap_reads, const Options& options, ColumnProfile& out) {
  constexpr std::size_t kRowsForParts = std::size_t{1} << 18;
  constexpr unsigned kMostParts = 254;  // a part is a byte a row, and one value marks the missing rows
  // A table up to this size counts on one thread as fast as the parts would,
  // and without their second read of each row.
  constexpr std::size_t kOneTableBytes = std::size_t{4} << 20;
  // Where a row is cheap to read again (buffers, not objects spread over the
  // heap), a part's table stays small enough for the core's own cache: a
  // column of a million distinct texts would otherwise hold a table of tens
  // of megabytes, filled at random. Objects cost their reads more than the
  // table: their parts are fewer, each a pass over the rows' hashes.
  constexpr std::size_t kLeastPartTableBytes = std::size_t{64} << 10;
  const std::size_t most_part_bytes = cheap_reads ? std::size_t{1} << 20 : std::size_t{4} << 20;
  const unsigned threads = std::min(4u, options.threads ? options.threads : std::thread::hardware_concurrency());
  std::size_t table_bytes = 1024;
  while (table_bytes < expected * 2) table_bytes *= 2;
  table_bytes *= sizeof(TextEntry<kInline>);
  // Within a working memory: the rows' parts (or hashes), then a table per thread.
  const std::size_t working = options.working_bytes;
  const std::size_t row_bytes = rows * (cheap_reads ? 1 : 4);
  const std::size_t part_bytes =
      working == 0 ? most_part_bytes
                   : std::clamp<std::size_t>((working > row_bytes ? working - row_bytes : 0) / threads,
                                             kLeastPartTableBytes, most_part_bytes);
  const std::size_t one_table_bytes = working == 0 ? kOneTableBytes : std::min(kOneTableBytes, working);
  const bool small_parts = cheap_reads || options.top_values == 0;
  const auto parts = small_parts ? static_cast<unsigned>(std::clamp<std::size_t>(
                                       (table_bytes + part_bytes - 1) / part_bytes, threads, kMostParts))
                                 : threads;
  if (rows >= kRowsForParts && parts > 1 && table_bytes > one_table_bytes)
    return count_texts_in_parts<kInline>(rows, expected, mask, read_at, parts, threads, cheap_reads, options, out);
  TextCounter<kInline, ReadAt> counter(expected, read_at, cheap_reads);
  bool read = each_row([&](std::size_t row, const TextValue& value) {
    if (value.missing || (mask && mask[row])) {
      ++out.missing;
    } else {
      counter.push(value, row);
    }
    return true;
  });
  if (!read) return false;
  counter.finish();
  out.count = rows - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
  return true;
}

// Up to this many distinct texts a table may hold short ones (64 MiB).
constexpr std::size_t kInlineDistinctTexts = std::size_t{1} << 20;

// Counts a text column by its texts. `each_row(f)` calls f(row, value) for
// every row in order (false when a row holds no text: the column is then
// unread); `read_at(row, value)` reads one row again: the first rows, whose
// texts size the table, and the first row of a long text.
template <class EachRow, class ReadAt>
bool count_texts(std::size_t rows, const std::uint8_t* mask, EachRow&& each_row, ReadAt&& read_at, bool cheap_reads,
                 const Options& options, ColumnProfile& out) {
  // Sized for the distinct texts the repeats among the first rows suggest
  // (k rows of D equally likely texts repeat about k^2 / 2D times): an
  // oversized table is filled at random, out of cache.
  std::size_t bytes = 0, present = 0;
  const Probe probe = probe_distinct(rows, [&](std::size_t row) {
    TextValue value;
    if (!read_at(row, &value) || value.missing) return std::uint64_t{0};
    bytes += value.bytes.size();
    ++present;
    return hash_text(value.bytes, value.tag);
  });
  // Missing rows all share the key 0: they are no repeats of a text.
  const std::size_t distinct = probe.distinct - (present < probe.rows ? 1 : 0);
  const std::size_t repeats = present - distinct;
  // When most probed texts repeat, the probe has seen nearly every text: the
  // table starts small (and grows if more come).
  const std::size_t possible = present == 0            ? 0
                               : repeats == 0          ? rows
                               : repeats * 2 > present ? std::min(rows, distinct * 4)
                                                       : std::min(rows, present * present / (2 * repeats));
  // Of D equally likely texts, n rows hold about D (1 - e^(-n/D)): a column
  // about as long as its number of texts holds only two thirds of them.
  const auto d = static_cast<double>(possible);
  const std::size_t expected =
      repeats == 0 ? possible
                   : std::min(possible, static_cast<std::size_t>(d * -std::expm1(-static_cast<double>(rows) / d)) + 1);
  // Short texts that repeat are kept in the table, where their repeats are
  // compared; long or mostly distinct ones would only make it bigger.
  if (bytes <= present * 20 && possible * 2 <= rows)
    return count_texts_with<23>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
  // Mostly distinct short texts (codes, names): entries of 32 bytes still
  // hold them, so a repeat is not compared by reading its first row again.
  if (bytes <= present * 12 && expected <= kInlineDistinctTexts)
    return count_texts_with<15>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
  return count_texts_with<0>(rows, expected, mask, each_row, read_at, cheap_reads, options, out);
}

void profile_texts(const ColumnView& column, const Options& options, ColumnProfile& out) {
  const TextValue* texts = column.texts;
  count_texts(
      column.length, column.mask,
      [&](auto&& f) {
        for (std::size_t row = 0; row < column.length; ++row) f(row, texts[row]);
        return true;
      },
      [&](std::size_t row, TextValue* value) {
        *value = texts[row];
        return true;
      },
      true, options, out);
}

// Arrow strings: the bytes between two offsets, a cleared validity bit for
// a missing row.
template <class Offset>
TextValue arrow_text(const ArrowTextChunk& chunk, std::size_t i) {
  const std::size_t at = chunk.offset + i;
  TextValue value;
  if (chunk.validity && !((chunk.validity[at >> 3] >> (at & 7)) & 1)) {
    value.missing = true;
    return value;
  }
  const auto* offsets = static_cast<const Offset*>(chunk.offsets);
  const auto begin = static_cast<std::size_t>(offsets[at]);
  value.bytes = std::string_view(chunk.data + begin, static_cast<std::size_t>(offsets[at + 1]) - begin);
  return value;
}

TextValue arrow_text_of(const ArrowTextChunk& chunk, std::size_t i) {
  return chunk.offset_width == 8 ? arrow_text<std::int64_t>(chunk, i) : arrow_text<std::int32_t>(chunk, i);
}

void profile_arrow_texts(const ColumnView& column, const Options& options, ColumnProfile& out) {
  const auto& chunks = column.arrow_chunks;
  std::vector<std::size_t> starts;  // the first row of each chunk
  starts.reserve(chunks.size());
  std::size_t rows = 0;
  for (const auto& chunk : chunks) {
    starts.push_back(rows);
    rows += chunk.length;
  }
  auto each_chunk_row = [&](const ArrowTextChunk& chunk, std::size_t first_row, auto& f, auto offset_type) {
    using Offset = decltype(offset_type);
    for (std::size_t i = 0; i < chunk.length; ++i) f(first_row + i, arrow_text<Offset>(chunk, i));
  };
  count_texts(
      std::min(rows, column.length), column.mask,
      [&](auto&& f) {
        for (std::size_t c = 0; c < chunks.size(); ++c) {
          if (chunks[c].offset_width == 8) {
            each_chunk_row(chunks[c], starts[c], f, std::int64_t{});
          } else {
            each_chunk_row(chunks[c], starts[c], f, std::int32_t{});
          }
        }
        return true;
      },
      [&](std::size_t row, TextValue* value) {
        auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
        *value = arrow_text_of(chunks[c], row - starts[c]);
        return true;
      },
      true, options, out);
}

void mark_unread(const ColumnView& column, ColumnProfile& out) {
  out = ColumnProfile{};
  out.rows = column.length;
  out.unread = true;
}

constexpr std::size_t kObjectsAhead = 16;

// The first two cache lines of an object: its header and a short text.
void prefetch_object(std::uintptr_t address) {
  const auto* object = reinterpret_cast<const char*>(address);
  __builtin_prefetch(object);
  __builtin_prefetch(object + 64);
}

// Object columns: rows are counted by address first, without reading the
// objects; each distinct object is then read once and counted as its text.
void profile_objects(const ColumnView& column, const Options& options, ColumnProfile& out) {
  auto address_at = strided<std::uintptr_t>(column);
  const Probe objects = probe_distinct(column.length, [&](std::size_t i) { return address_at[i]; });
  if (objects.mostly_distinct()) {
    // One object per row: counting addresses first would only add a table
    // as big as the column; each row is read once and counted by its text.
    auto read_at = [&](std::size_t row, TextValue* value) { return column.read_object(address_at[row], value); };
    bool read = count_texts(
        column.length, column.mask,
        [&](auto&& f) {
          for (std::size_t row = 0; row < column.length; ++row) {
            // Objects lie scattered: the one read a few rows later is
            // fetched now (a prefetch of an address that is not memory is
            // ignored), so the reads do not wait for memory one by one.
            if (row + kObjectsAhead < column.length) prefetch_object(address_at[row + kObjectsAhead]);
            if (column.mask && column.mask[row]) {
              f(row, TextValue{{}, 0, true});
              continue;
            }
            TextValue value;
            if (!column.read_object(address_at[row], &value)) return false;
            f(row, value);
          }
          return true;
        },
        read_at, false, options, out);
    if (!read) mark_unread(column, out);
    return;
  }
  // Sized for the distinct objects the first rows suggest, but no bigger than
  // a table that stays in cache: a column of mostly distinct objects grows it.
  KeyCounter by_object(std::min<std::size_t>(objects.distinct * 4, 1 << 16));
  for (std::size_t row = 0; row < column.length; ++row) {
    if (column.mask && column.mask[row]) {
      ++out.missing;
    } else {
      by_object.add(address_at[row], row);
    }
  }
  auto read_at = [&](std::size_t row, TextValue* value) { return column.read_object(address_at[row], value); };
  TextCounter<23, decltype(read_at)> counter(by_object.size(), read_at, false);
  bool read = true;
  by_object.each([&](std::size_t first, std::size_t count) {
    TextValue value;
    if (!read || !(read = read_at(first, &value))) return;
    if (value.missing) {
      out.missing += count;
      return;
    }
    counter.push(value, first, count);
  });
  counter.finish();
  if (!read) {
    mark_unread(column, out);
    return;
  }
  out.count = column.length - out.missing;
  out.unique = counter.size();
  if (options.top_values) out.top = top_of(counter, options.top_values);
}

// Bytes a row takes in `data` for the column's kind.
std::size_t value_width(const ColumnView& column) {
  switch (column.kind) {
    case Kind::float64:
    case Kind::int64:
    case Kind::uint64:
    case Kind::time: return 8;
    case Kind::float32:
    case Kind::int32:
    case Kind::uint32: return 4;
    case Kind::int16:
    case Kind::uint16: return 2;
    case Kind::int8:
    case Kind::uint8:
    case Kind::boolean: return 1;
    case Kind::codes: return static_cast<std::size_t>(column.code_width);
    case Kind::text: return sizeof(std::uintptr_t);  // object addresses
  }
  return 1;
}

}  // namespace

std::size_t arrow_text_bytes(const ArrowTextChunk& chunk) {
  if (chunk.length == 0) return 0;
  auto offset_at = [&](std::size_t i) {
    return chunk.offset_width == 8 ? static_cast<std::size_t>(static_cast<const std::int64_t*>(chunk.offsets)[i])
                                   : static_cast<std::size_t>(static_cast<const std::int32_t*>(chunk.offsets)[i]);
  };
  return (chunk.length + 1) * static_cast<std::size_t>(chunk.offset_width) +
         (offset_at(chunk.offset + chunk.length) - offset_at(chunk.offset)) + (chunk.validity ? chunk.length / 8 : 0);
}

TakenRows take_rows(const ColumnView& column, const std::vector<std::size_t>& rows) {
  TakenRows taken;
  taken.view = column;
  taken.view.length = rows.size();
  taken.view.stride = 0;
  taken.view.arrow_chunks.clear();
  if (column.mask) {
    taken.mask.reserve(rows.size());
    for (std::size_t row : rows) taken.mask.push_back(column.mask[row]);
    taken.view.mask = taken.mask.data();
  }
  if (column.kind == Kind::text && (column.texts || !column.arrow_chunks.empty())) {
    taken.texts.reserve(rows.size());
    std::vector<std::size_t> starts;  // the first row of each chunk
    std::size_t first = 0;
    for (const auto& chunk : column.arrow_chunks) {
      starts.push_back(first);
      first += chunk.length;
    }
    for (std::size_t row : rows) {
      if (column.texts) {
        taken.texts.push_back(column.texts[row]);
        continue;
      }
      const auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
      taken.texts.push_back(arrow_text_of(column.arrow_chunks[c], row - starts[c]));
    }
    taken.view.data = nullptr;
    taken.view.texts = taken.texts.data();
    return taken;
  }
  const std::size_t width = value_width(column);
  const std::ptrdiff_t stride = column.stride ? column.stride : static_cast<std::ptrdiff_t>(width);
  taken.values.resize(rows.size() * width);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::memcpy(taken.values.data() + i * width,
                static_cast<const char*>(column.data) + static_cast<std::ptrdiff_t>(rows[i]) * stride, width);
  taken.view.data = taken.values.data();
  return taken;
}

ColumnProfile profile_column(const ColumnView& column, const Options& options) {
  ColumnProfile out;
  out.rows = column.length;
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
    case Kind::text:
      if (column.texts) {
        profile_texts(column, options, out);
      } else if (!column.arrow_chunks.empty()) {
        profile_arrow_texts(column, options, out);
      } else if (column.read_object) {
        profile_objects(column, options, out);
      }
      break;
  }
  return out;
}

namespace {

// Whether the column is counted in buckets, its keys held while it is (see
// count_distinct_values).
bool counted_in_buckets(const ColumnView& column, const Options& options) {
  if (options.numeric_figures || options.top_values) return false;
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

// Whether a text column's table grows with its rows: most of its first rows
// hold texts not seen before among them (as count_texts sizes its table).
bool text_table_grows(const ColumnView& column) {
  std::vector<std::size_t> starts;  // the first row of each Arrow chunk
  std::size_t first = 0;
  for (const auto& chunk : column.arrow_chunks) {
    starts.push_back(first);
    first += chunk.length;
  }
  auto read = [&](std::size_t row, TextValue* value) {
    if (column.texts) {
      *value = column.texts[row];
      return true;
    }
    if (!starts.empty()) {
      const auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
      *value = arrow_text_of(column.arrow_chunks[c], row - starts[c]);
      return true;
    }
    return column.read_object && column.read_object(strided<std::uintptr_t>(column)[row], value);
  };
  std::size_t present = 0;
  const Probe probe = probe_distinct(std::min(column.length, first ? first : column.length), [&](std::size_t row) {
    TextValue value;
    if ((column.mask && column.mask[row]) || !read(row, &value) || value.missing) return std::uint64_t{0};
    ++present;
    return hash_text(value.bytes, value.tag);
  });
  const std::size_t distinct = probe.distinct - (present < probe.rows ? 1 : 0);
  return (present - distinct) * 2 <= present;
}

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
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t share = (cost(i) * available + total - 1) / total;
    each[i].threads = columns[i].kind == Kind::text ? static_cast<unsigned>(std::clamp<std::size_t>(share, 1, 4)) : 1;
    taken += each[i].threads - 1;
  }
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>(columns.size(), available > taken ? available - taken : std::size_t{1}));
  std::vector<std::size_t> order(columns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  profile_in_turn(columns, by_cost(order, cost), each, threads, results);
  return results;
}

}  // namespace quivera::profile
