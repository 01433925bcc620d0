// Dense codes of a column of few distinct values: each row's value replaced
// by its rank among the column's distinct values (0, 1, ...), missing rows by
// the count of them. The distinct values are found by hashing and ranked
// once; sorting then moves small integers (a counting sort) instead of
// comparing texts row by row, whatever prefix the texts share.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "quivera/grid_parallel.hpp"
#include "quivera/mapped_scratch.hpp"

namespace quivera::grid {

// Codes are 16 bits: this many ranks, and one more code for missing rows.
inline constexpr std::size_t most_coded_values = 65534;

struct DenseCodes {
  Scratch<std::uint16_t> of_row;  // by frame row; rows not coded hold anything
  std::uint32_t distinct = 0;     // ranks 0 .. distinct - 1; missing rows hold `distinct`
};

inline std::uint64_t mix_bits(std::uint64_t x) noexcept {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  return x ^ (x >> 32);
}

inline std::uint64_t value_hash(std::uint64_t value) noexcept { return mix_bits(value); }

inline std::uint64_t value_hash(std::string_view text) noexcept {
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ left;
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = std::rotl((hash ^ word) * 0x9e3779b97f4a7c15ull, 29);
  }
  std::uint64_t tail = 0;  // byte by byte: a memcpy of a variable size is a call
  for (std::size_t i = 0; i < left; ++i) tail |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return mix_bits(hash ^ tail);
}

inline bool same_value(std::uint64_t a, std::uint64_t b) noexcept { return a == b; }

// Texts of the same object (one str object on many rows) are equal without a look at their bytes.
inline bool same_value(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The distinct values seen, each with an id in order of first sight.
template <class Value>
class DistinctValues {
 public:
  // The id of `value`, or nothing when it is new and `most` values are held already.
  std::optional<std::uint32_t> id(Value value, std::uint64_t hash, std::size_t most) {
    if (slots_.empty()) rehash(256);
    std::size_t at = hash & mask_;
    for (std::uint32_t slot; (slot = slots_[at]) != 0; at = (at + 1) & mask_) {
      if (hashes_[slot - 1] == hash && same_value(values_[slot - 1], value)) return slot - 1;
    }
    if (values_.size() >= most) return std::nullopt;
    values_.push_back(value);
    hashes_.push_back(hash);
    slots_[at] = static_cast<std::uint32_t>(values_.size());
    if (2 * values_.size() > slots_.size()) rehash(2 * slots_.size());
    return static_cast<std::uint32_t>(values_.size() - 1);
  }
  std::size_t size() const noexcept { return values_.size(); }
  const Value& value(std::size_t id) const noexcept { return values_[id]; }
  std::uint64_t hash(std::size_t id) const noexcept { return hashes_[id]; }

 private:
  void rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    for (std::size_t id = 0; id < values_.size(); ++id) {
      std::size_t at = hashes_[id] & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = static_cast<std::uint32_t>(id + 1);
    }
  }

  Scratch<std::uint32_t> slots_;  // id + 1 of the value hashed here; 0 = free
  Scratch<Value> values_;
  Scratch<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
};

// Dense codes of the rows `listed[0 .. count)` (frame rows; null: rows 0 ..
// count - 1), or nothing when the column has more than `most_coded_values`
// distinct values. `value_at(row)` gives a row's value (std::string_view or
// an order-preserving std::uint64_t), `missing_at(row)` whether it is
// missing; `row_span` is one past the largest frame row. A sample of the rows
// turns away a column of many distinct values before it is read in full.
template <class ValueAt, class MissingAt>
std::optional<DenseCodes> dense_codes(const std::int64_t* listed, std::size_t count, std::size_t row_span,
                                      ValueAt value_at, MissingAt missing_at, unsigned threads) {
  using Value = std::remove_cvref_t<decltype(value_at(std::size_t{0}))>;
  const auto row = [listed](std::size_t i) { return listed != nullptr ? static_cast<std::size_t>(listed[i]) : i; };
  constexpr std::size_t samples = 16384;
  if (count > 4 * samples) {
    DistinctValues<Value> seen;
    std::uint64_t state = 0x853c49e6748fea9bull;
    for (std::size_t s = 0; s < samples; ++s) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::size_t r = row(static_cast<std::size_t>((state >> 32) * count >> 32));
      if (missing_at(r)) continue;
      const Value value = value_at(r);
      if (!seen.id(value, value_hash(value), samples / 2)) return std::nullopt;
    }
  }
  constexpr std::uint16_t unseen = 0xffff;  // missing, until the ranks are known
  DenseCodes codes;
  codes.of_row.resize(row_span);
  const unsigned bands = band_count(count, threads);
  std::vector<DistinctValues<Value>> seen(bands);
  std::atomic<bool> too_many{false};
  run_bands(count, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    auto& table = seen[band];
    for (std::size_t i = first; i < last; ++i) {
      if ((i & 4095) == 0 && too_many.load(std::memory_order_relaxed)) return;
      const std::size_t r = row(i);
      if (missing_at(r)) {
        codes.of_row[r] = unseen;
        continue;
      }
      const Value value = value_at(r);
      const auto id = table.id(value, value_hash(value), most_coded_values);
      if (!id) {
        too_many.store(true, std::memory_order_relaxed);
        return;
      }
      codes.of_row[r] = static_cast<std::uint16_t>(*id);
    }
  });
  if (too_many.load()) return std::nullopt;

  // Every band's values in one table, ranked; then each band's ids turned into ranks.
  DistinctValues<Value> all;
  std::vector<std::vector<std::uint32_t>> global(bands);
  for (unsigned band = 0; band < bands; ++band) {
    for (std::size_t id = 0; id < seen[band].size(); ++id) {
      const auto at = all.id(seen[band].value(id), seen[band].hash(id), most_coded_values);
      if (!at) return std::nullopt;
      global[band].push_back(*at);
    }
  }
  std::vector<std::uint32_t> by_value(all.size());
  std::iota(by_value.begin(), by_value.end(), 0u);
  std::sort(by_value.begin(), by_value.end(),
            [&all](std::uint32_t a, std::uint32_t b) { return all.value(a) < all.value(b); });
  std::vector<std::uint16_t> rank(all.size());
  for (std::size_t k = 0; k < by_value.size(); ++k) rank[by_value[k]] = static_cast<std::uint16_t>(k);
  codes.distinct = static_cast<std::uint32_t>(all.size());
  run_bands(count, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::vector<std::uint16_t> to_rank(global[band].size());
    for (std::size_t id = 0; id < to_rank.size(); ++id) to_rank[id] = rank[global[band][id]];
    const auto missing = static_cast<std::uint16_t>(codes.distinct);
    for (std::size_t i = first; i < last; ++i) {
      std::uint16_t& code = codes.of_row[row(i)];
      code = code == unseen ? missing : to_rank[code];
    }
  });
  return codes;
}

// The same for whole numbers (`value_at` gives order-preserving std::uint64_t
// keys) that span fewer than `most_coded_values` values, from the least one
// (categorical codes, flags, small counts): no hashing, codes are the keys
// less the least. Nothing when the numbers span more.
template <class ValueAt, class MissingAt>
std::optional<DenseCodes> range_codes(const std::int64_t* listed, std::size_t count, std::size_t row_span,
                                      ValueAt value_at, MissingAt missing_at, unsigned threads) {
  const auto row = [listed](std::size_t i) { return listed != nullptr ? static_cast<std::size_t>(listed[i]) : i; };
  const unsigned bands = band_count(count, threads);
  std::vector<std::uint64_t> least(bands, ~0ull), most(bands, 0);
  run_bands(count, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::uint64_t low = ~0ull, high = 0;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t r = row(i);
      if (missing_at(r)) continue;
      const std::uint64_t value = value_at(r);
      low = std::min(low, value);
      high = std::max(high, value);
    }
    least[band] = low;
    most[band] = high;
  });
  const std::uint64_t low = *std::min_element(least.begin(), least.end());
  const std::uint64_t high = *std::max_element(most.begin(), most.end());
  if (low <= high && high - low >= most_coded_values) return std::nullopt;
  DenseCodes codes;
  codes.distinct = low <= high ? static_cast<std::uint32_t>(high - low + 1) : 0;
  codes.of_row.resize(row_span);
  const auto missing = static_cast<std::uint16_t>(codes.distinct);
  run_bands(count, bands, [&](unsigned, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t r = row(i);
      codes.of_row[r] = missing_at(r) ? missing : static_cast<std::uint16_t>(value_at(r) - low);
    }
  });
  return codes;
}

// The rows `listed[0 .. count)` (null: rows 0 .. count - 1) stably ordered by
// their codes, ascending or descending, missing rows last either way.
Scratch<std::int64_t> counting_sort(const DenseCodes& codes, const std::int64_t* listed, std::size_t count,
                                    bool descending, unsigned threads = 0);

}  // namespace quivera::grid
