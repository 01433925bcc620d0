// The tables that count a column's distinct values, shared by the profiler's
// number and text paths: the hashes, the counters, a probe of a column's
// first rows and its most frequent values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "quivera/profile.hpp"

namespace quivera::profile {

// Each source that includes this has its own copy: the compiler inlines the
// counters into the counting loops only while no other source may call them.
namespace {

inline std::uint64_t read64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline std::uint32_t read32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Both halves of the 128-bit product, folded: one multiplication mixes
// every bit of both operands.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642fULL, kSeed1 = 0xe7037ed1a0b428dbULL,
                               kSeed2 = 0x8ebc6af09c88c6e3ULL, kSeed3 = 0x589965cc75374cc3ULL;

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

// Spreads a key's bits over all 64 (the keys of numbers are often small).
inline std::uint64_t mix_key(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// The scans of a counting table over its entries (`entries_` of `Table`):
// every distinct value with its first row and count.
template <class Table>
struct CountedEntries {
  template <class F>
  void each(F&& f) const {
    each_counted(1, f);
  }

  // Only the entries counted at least `least` times (which f may raise): a
  // scan for the most frequent values skips the rest in one test.
  template <class F>
  void each_counted(const std::size_t& least, F&& f) const {
    for (const auto& entry : static_cast<const Table&>(*this).entries_)
      if (entry.count >= least) f(entry.first_row, entry.count);
  }
};

// Open addressing over 64-bit keys: the distinct values of one column with
// their counts and first rows. Much faster than node-based sets on a column
// of a million rows. A key is the value itself (numbers) or a hash (texts);
// `add` is told how to compare two rows whose keys are equal.
class KeyCounter : public CountedEntries<KeyCounter> {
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

  // Spreads keys whose low bits repeat (addresses, small integers).
  static std::uint64_t mix(std::uint64_t x) { return mix_key(x); }

 private:
  friend struct CountedEntries<KeyCounter>;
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
class TextCounter : public CountedEntries<TextCounter<kInline, ReadAt>> {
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

 private:
  friend struct CountedEntries<TextCounter>;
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

}  // namespace

}  // namespace quivera::profile
