// Sorting a column's 64-bit keys on several threads: the keys are scattered
// into parts in their order (by their high bits, or between splitters drawn
// from a sample), and each part is sorted on its own while it sits in the
// cache. Equal keys always share a part, so what is counted within the parts
// (distinct values, runs) adds up to the column's figures without looking
// across them.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "profile_internal.hpp"
#include "quivera/mapped_scratch.hpp"

namespace quivera::profile {

namespace {

// Least-significant-digit radix sort of keys[0, n) in place (`scratch` has n
// slots): passes of at most 11 bits over key - low, so only the bits that
// differ anywhere cost passes (a time column in seconds has about 30, small
// integers fewer).
inline void radix_sort(std::uint64_t* keys, std::uint64_t* scratch, std::size_t n) {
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

// A buffer of `size` elements without a value, on huge pages where the
// system gives them for the asking: a buffer filled in scattered order
// faults in a page each time, and huge pages take a few hundred times fewer.
template <class T>
Scratch<T> huge_scratch(std::size_t size) {
  Scratch<T> buffer(size);
#ifdef MADV_HUGEPAGE
  if (size * sizeof(T) >= (std::size_t{4} << 20)) madvise(buffer.data(), size * sizeof(T), MADV_HUGEPAGE);
#endif
  return buffer;
}

// The most parts the keys are split into.
inline constexpr std::size_t kMostKeyParts = std::size_t{1} << 12;

// Keys per part wanted: a part and its scratch fit in L2.
inline constexpr std::size_t kKeysPerPart = std::size_t{1} << 13;

// The power of two of parts that holds `count` keys kKeysPerPart each.
inline int part_bits_for(std::size_t count) {
  return static_cast<int>(std::bit_width(std::max<std::size_t>(1, count / kKeysPerPart))) - 1;
}

// Parts by the keys' high bits above `low` (`high` the greatest key):
// cheap to find, and even where the keys spread evenly over their range, as
// integers and times do.
struct HighBitParts {
  static constexpr bool kSearched = false;
  std::uint64_t low;
  int shift;
  std::uint64_t mask;
  std::size_t size() const { return static_cast<std::size_t>(mask) + 1; }
  std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(((key - low) >> shift) & mask); }
};

inline HighBitParts high_bit_parts(std::size_t count, std::uint64_t low, std::uint64_t high) {
  const auto bits = static_cast<int>(std::bit_width(high - low));
  const auto most_bits = static_cast<int>(std::bit_width(kMostKeyParts)) - 1;
  // Parts of a few thousand keys, or more when that leaves a part's sort
  // more than two radix passes.
  constexpr int kBitsOfTwoPasses = 22;
  const int wanted_bits = std::max(part_bits_for(count), bits - kBitsOfTwoPasses);
  const int digit_bits = std::min({bits, most_bits, wanted_bits});
  // A shift by 64 is undefined: one part then has mask 0.
  return {low, std::min(bits - digit_bits, 63), (std::uint64_t{1} << digit_bits) - 1};
}

// Parts between splitters drawn from a sample of the keys: even whatever
// their distribution (the high bits of floats are mostly their exponent).
// A key's part is how many splitters lie below it. A table by the keys'
// high bits gives the first splitter a key can lie above, and the search
// looks only through the window of splitters the widest row of the table
// spans (a search through all of them took a sixth of a float column's
// time). The window is the same for every key, so the search takes the same
// steps each time; sort_keys_in_parts still keeps each key's part.
struct SampledParts {
  static constexpr bool kSearched = true;
  static constexpr int kTableBits = 16;
  std::size_t parts = 1;
  std::vector<std::uint64_t> splitters;  // `parts` of them, the last the greatest key, then `window` more of those
  int shift = 0;                         // a key's row in `below` is key >> shift
  std::vector<std::uint16_t> below;      // the splitters below each row's least key
  std::size_t window = 1;                // a power of two, more than any row's splitters
  std::size_t size() const { return parts; }
  std::size_t operator()(std::uint64_t key) const {
    // Without branches: the keys come in random order. Past a row's own
    // splitters the window holds only greater ones.
    const std::uint64_t* at = splitters.data() + below[static_cast<std::size_t>(key >> shift)];
    for (std::size_t n = window; n > 1; n /= 2) at = at[n / 2] < key ? at + n / 2 : at;
    return static_cast<std::size_t>(at - splitters.data()) + (*at < key ? 1 : 0);
  }
};

// Splitters for `count` keys among `rows` rows, no key above `high`
// (`each_key` as sort_keys_in_parts takes it), from the keys of rows drawn
// by a fixed sequence: the parts depend on the column alone.
template <class EachKey>
SampledParts sampled_parts(std::size_t rows, std::size_t count, std::uint64_t high, EachKey&& each_key) {
  constexpr std::size_t kSamplesPerPart = 32;
  SampledParts out;
  out.parts = std::min(std::size_t{1} << part_bits_for(count), kMostKeyParts);
  std::vector<std::uint64_t> sample;
  sample.reserve(out.parts * kSamplesPerPart);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t draw = 0; draw < out.parts * kSamplesPerPart; ++draw) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t row = (state >> 33) % rows;
    each_key(row, row + 1, [&](std::uint64_t key) { sample.push_back(key); });
  }
  std::sort(sample.begin(), sample.end());
  out.splitters.assign(out.parts, ~std::uint64_t{0});
  for (std::size_t j = 0; j + 1 < out.parts && !sample.empty(); ++j)
    out.splitters[j] = sample[(j + 1) * sample.size() / out.parts];
  out.shift = std::max(0, static_cast<int>(std::bit_width(high)) - SampledParts::kTableBits);
  const std::size_t table_rows = static_cast<std::size_t>(high >> out.shift) + 1;
  out.below.resize(table_rows);
  std::size_t below = 0, widest = 0;  // among the splitters but the last, which no key lies above
  for (std::size_t row = 0; row < table_rows; ++row) {
    const std::uint64_t least = static_cast<std::uint64_t>(row) << out.shift;
    while (below + 1 < out.parts && out.splitters[below] < least) ++below;
    out.below[row] = static_cast<std::uint16_t>(below);
    if (row > 0) widest = std::max<std::size_t>(widest, below - out.below[row - 1]);
  }
  widest = std::max(widest, out.parts - 1 - below);  // the last row's
  out.window = std::bit_ceil(widest + 1);
  out.splitters.resize(out.parts + out.window, ~std::uint64_t{0});
  return out;
}

// The sorted keys and where each part starts in them.
struct KeyParts {
  Scratch<std::uint64_t> keys;
  std::vector<std::size_t> starts;  // parts + 1 entries
};

// Sorts the keys `each_key(first_row, end_row, f)` gives (f(key) for each
// row of the range that has one, in the same order on every call), split
// into parts by `part_of` (HighBitParts or SampledParts).
// The column is read twice: once to count the keys of each part, once to
// scatter them. `on_part(part, keys)` runs on each part just after it is
// sorted, while it is still in the cache, on the thread that sorted it.
template <class PartOf, class EachKey, class OnPart>
KeyParts sort_keys_in_parts(std::size_t rows, const PartOf& part_of, unsigned threads, EachKey&& each_key,
                            OnPart&& on_part) {
  const std::size_t parts = part_of.size();
  auto first_row = [&](unsigned thread) { return rows * thread / threads; };
  // Keys of each part among each thread's rows, then where each thread
  // writes the keys of a part: after the earlier threads' keys of that part.
  std::vector<std::vector<std::size_t>> next(threads, std::vector<std::size_t>(parts, 0));
  // Parts searched for are found once, as the keys are counted, and kept
  // for the scatter: a thread's from its first row on.
  constexpr bool kKept = PartOf::kSearched;
  Scratch<std::uint16_t> kept = huge_scratch<std::uint16_t>(kKept ? rows : 0);
  run_parts(threads, [&](unsigned thread) {
    auto& counted = next[thread];
    std::uint16_t* parts_kept = kept.data() + (kKept ? first_row(thread) : 0);
    each_key(first_row(thread), first_row(thread + 1), [&](std::uint64_t key) {
      const std::size_t part = part_of(key);
      if constexpr (kKept) *parts_kept++ = static_cast<std::uint16_t>(part);
      ++counted[part];
    });
  });
  KeyParts out;
  out.starts.resize(parts + 1);
  std::size_t at = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    out.starts[part] = at;
    for (auto& counted : next) {
      const std::size_t here = counted[part];
      counted[part] = at;
      at += here;
    }
  }
  out.starts[parts] = at;
  out.keys = huge_scratch<std::uint64_t>(at);
  std::uint64_t* keys = out.keys.data();
  run_parts(threads, [&](unsigned thread) {
    std::size_t* slots = next[thread].data();
    const std::uint16_t* parts_kept = kept.data() + (kKept ? first_row(thread) : 0);
    each_key(first_row(thread), first_row(thread + 1), [&](std::uint64_t key) {
      if constexpr (kKept) {
        keys[slots[*parts_kept++]++] = key;
      } else {
        keys[slots[part_of(key)]++] = key;
      }
    });
  });
  std::size_t largest = 0;
  for (std::size_t part = 0; part < parts; ++part) largest = std::max(largest, out.starts[part + 1] - out.starts[part]);
  std::atomic<std::size_t> taken{0};
  run_parts(threads, [&](unsigned) {
    Scratch<std::uint64_t> scratch(largest);
    for (std::size_t part = taken++; part < parts; part = taken++) {
      std::uint64_t* begin = keys + out.starts[part];
      const std::size_t size = out.starts[part + 1] - out.starts[part];
      radix_sort(begin, scratch.data(), size);
      on_part(part, std::span<const std::uint64_t>(begin, size));
    }
  });
  return out;
}

}  // namespace

}  // namespace quivera::profile
