// Row orders for the grid's sorted views: radix sort for numbers and texts,
// counting sort for codes of few distinct values, all stable and spread over
// threads for big frames.
#include "quivera/grid_sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

#include "quivera/dense_codes.hpp"
#include "quivera/grid_parallel.hpp"
#include "quivera/mapped_scratch.hpp"

namespace quivera::grid {

double Work::progress() const noexcept {
  const auto total = total_.load(std::memory_order_relaxed);
  if (total == 0) return 0.0;
  return std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total));
}

// ---- Keys ----

namespace {

template <class Number>
constexpr auto number_kind() {
  if constexpr (std::is_same_v<Number, float>)
    return 8;
  else if constexpr (std::is_same_v<Number, double>)
    return 9;
  else if constexpr (std::is_signed_v<Number>)
    return std::countr_zero(sizeof(Number));
  else
    return 4 + std::countr_zero(sizeof(Number));
}

std::uint64_t signed_key(std::int64_t value) noexcept { return static_cast<std::uint64_t>(value) ^ (1ull << 63); }

// Floats as unsigned integers in the same order (after -0.0 became 0.0).
std::uint64_t float_key(double value) noexcept {
  if (value == 0.0) value = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (1ull << 63);
}

// Radix keys of numbers held in an array. A loop that reads the keys of rows
// spread over the column asks for the rows it reaches next ahead of time.
template <class Number>
struct NumberKeys {
  const Number* values;

  std::uint64_t operator()(std::size_t row) const noexcept {
    if constexpr (std::is_floating_point_v<Number>)
      return float_key(values[row]);
    else if constexpr (std::is_signed_v<Number>)
      return signed_key(values[row]);
    else
      return static_cast<std::uint64_t>(values[row]);
  }
  void prefetch(std::size_t row) const noexcept { __builtin_prefetch(values + row); }
};

}  // namespace

template <class Number>
SortKey SortKey::numbers(const Number* values, const std::uint8_t* missing) {
  SortKey key;
  key.kind_ = static_cast<Kind>(number_kind<Number>());
  key.values_ = values;
  key.missing_ = missing;
  return key;
}

template SortKey SortKey::numbers(const std::int8_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int16_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int32_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::int64_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint8_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint16_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint32_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const std::uint64_t*, const std::uint8_t*);
template SortKey SortKey::numbers(const float*, const std::uint8_t*);
template SortKey SortKey::numbers(const double*, const std::uint8_t*);

SortKey SortKey::ticks(const std::int64_t* ticks) {
  SortKey key;
  key.kind_ = Kind::ticks;
  key.values_ = ticks;
  return key;
}

template <class Code>
SortKey SortKey::codes(const Code* codes) {
  SortKey key;
  key.kind_ = static_cast<Kind>(static_cast<int>(Kind::codes8) + std::countr_zero(sizeof(Code)));
  key.values_ = codes;
  return key;
}

template SortKey SortKey::codes(const std::int8_t*);
template SortKey SortKey::codes(const std::int16_t*);
template SortKey SortKey::codes(const std::int32_t*);
template SortKey SortKey::codes(const std::int64_t*);

SortKey SortKey::range(std::int64_t start, std::int64_t step) {
  SortKey key;
  key.kind_ = Kind::range;
  key.range_start_ = start;
  key.range_step_ = step;
  return key;
}

SortKey SortKey::texts(std::span<const std::string_view> texts, std::span<const std::uint8_t> missing) {
  SortKey key;
  key.kind_ = Kind::text;
  key.texts_ = texts;
  key.missing_ = missing.empty() ? nullptr : missing.data();
  return key;
}

ArrowTexts::ArrowTexts(std::vector<profile::ArrowTextChunk> chunks) {
  starts_.push_back(0);
  for (const auto& chunk : chunks) {
    if (chunk.length == 0) continue;
    chunks_.push_back(chunk);
    starts_.push_back(starts_.back() + chunk.length);
  }
}

SortKey SortKey::arrow_texts(const ArrowTexts& texts) {
  SortKey key;
  key.kind_ = Kind::arrow_text;
  key.arrow_ = &texts;
  return key;
}

namespace {

// Out of line: its chunk lookup, inlined, keeps `is_missing` itself from being
// inlined into the scans over every row, which then slow the number sorts.
[[gnu::noinline]] bool arrow_missing(const ArrowTexts& texts, std::size_t row) noexcept {
  return texts.is_missing(row);
}

}  // namespace

bool SortKey::is_missing(std::size_t row) const noexcept {
  if (missing_ != nullptr && missing_[row] != 0) return true;
  switch (kind_) {
    case Kind::arrow_text: return arrow_missing(*arrow_, row);
    case Kind::float32: return std::isnan(static_cast<const float*>(values_)[row]);
    case Kind::float64: return std::isnan(static_cast<const double*>(values_)[row]);
    case Kind::ticks: return static_cast<const std::int64_t*>(values_)[row] == INT64_MIN;
    case Kind::codes8: return static_cast<const std::int8_t*>(values_)[row] < 0;
    case Kind::codes16: return static_cast<const std::int16_t*>(values_)[row] < 0;
    case Kind::codes32: return static_cast<const std::int32_t*>(values_)[row] < 0;
    case Kind::codes64: return static_cast<const std::int64_t*>(values_)[row] < 0;
    default: return false;
  }
}

bool SortKey::may_miss() const noexcept {
  if (missing_ != nullptr) return true;
  switch (kind_) {
    case Kind::float32:
    case Kind::float64:
    case Kind::ticks:
    case Kind::codes8:
    case Kind::codes16:
    case Kind::codes32:
    case Kind::codes64: return true;
    case Kind::arrow_text:
      return std::ranges::any_of(arrow_->chunks(), [](const auto& chunk) { return chunk.validity != nullptr; });
    default: return false;
  }
}

std::uint64_t SortKey::radix_key(std::size_t row) const noexcept {
  switch (kind_) {
    case Kind::int8: return signed_key(static_cast<const std::int8_t*>(values_)[row]);
    case Kind::int16: return signed_key(static_cast<const std::int16_t*>(values_)[row]);
    case Kind::int32: return signed_key(static_cast<const std::int32_t*>(values_)[row]);
    case Kind::int64:
    case Kind::ticks:
    case Kind::codes64: return signed_key(static_cast<const std::int64_t*>(values_)[row]);
    case Kind::uint8: return static_cast<const std::uint8_t*>(values_)[row];
    case Kind::uint16: return static_cast<const std::uint16_t*>(values_)[row];
    case Kind::uint32: return static_cast<const std::uint32_t*>(values_)[row];
    case Kind::uint64: return static_cast<const std::uint64_t*>(values_)[row];
    case Kind::float32: return float_key(static_cast<const float*>(values_)[row]);
    case Kind::float64: return float_key(static_cast<const double*>(values_)[row]);
    case Kind::codes8: return signed_key(static_cast<const std::int8_t*>(values_)[row]);
    case Kind::codes16: return signed_key(static_cast<const std::int16_t*>(values_)[row]);
    case Kind::codes32: return signed_key(static_cast<const std::int32_t*>(values_)[row]);
    case Kind::range:
      return signed_key(static_cast<std::int64_t>(static_cast<std::uint64_t>(range_start_) +
                                                  static_cast<std::uint64_t>(range_step_) * row));
    case Kind::text:
    case Kind::arrow_text: return 0;
  }
  return 0;
}

// ---- Sorting ----

namespace {

// The first 8 bytes of a text as a big-endian number (zeros past its end):
// texts in that order are in byte order, up to ties.
std::uint64_t text_prefix(std::string_view text) noexcept {
  if (text.size() >= 8) {
    std::uint64_t key;
    std::memcpy(&key, text.data(), 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
  }
  std::uint64_t key = 0;
  const std::size_t size = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < size; ++i) key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  return key;
}

// The 8 bytes after the first `skip` (zeros past the end).
std::uint64_t text_prefix(std::string_view text, std::size_t skip) noexcept {
  return text_prefix(skip < text.size() ? text.substr(skip) : std::string_view());
}

}  // namespace

template <class Use>
decltype(auto) SortKey::with_reader(Use use, std::size_t text_skip) const {
  const std::uint8_t* mask = missing_;
  const auto masked = [mask](std::size_t row) { return mask != nullptr && mask[row] != 0; };
  auto numbers = [&]<class Number>(const Number* values) {
    if constexpr (std::is_floating_point_v<Number>) {
      return use(
          NumberKeys<Number>{values},
          [values, masked](std::size_t row) { return masked(row) || std::isnan(values[row]); }, std::false_type{});
    } else {
      return use(NumberKeys<Number>{values}, masked, std::false_type{});
    }
  };
  auto codes = [&]<class Code>(const Code* values) {
    return use(
        NumberKeys<Code>{values}, [values](std::size_t row) { return values[row] < 0; }, std::false_type{});
  };
  switch (kind_) {
    case Kind::int8: return numbers(static_cast<const std::int8_t*>(values_));
    case Kind::int16: return numbers(static_cast<const std::int16_t*>(values_));
    case Kind::int32: return numbers(static_cast<const std::int32_t*>(values_));
    case Kind::int64: return numbers(static_cast<const std::int64_t*>(values_));
    case Kind::codes8: return codes(static_cast<const std::int8_t*>(values_));
    case Kind::codes16: return codes(static_cast<const std::int16_t*>(values_));
    case Kind::codes32: return codes(static_cast<const std::int32_t*>(values_));
    case Kind::codes64: return codes(static_cast<const std::int64_t*>(values_));
    case Kind::ticks: {
      const auto* values = static_cast<const std::int64_t*>(values_);
      return use(
          NumberKeys<std::int64_t>{values}, [values](std::size_t row) { return values[row] == INT64_MIN; },
          std::false_type{});
    }
    case Kind::uint8: return numbers(static_cast<const std::uint8_t*>(values_));
    case Kind::uint16: return numbers(static_cast<const std::uint16_t*>(values_));
    case Kind::uint32: return numbers(static_cast<const std::uint32_t*>(values_));
    case Kind::uint64: return numbers(static_cast<const std::uint64_t*>(values_));
    case Kind::float32: return numbers(static_cast<const float*>(values_));
    case Kind::float64: return numbers(static_cast<const double*>(values_));
    case Kind::text:
      return use([this, text_skip](std::size_t row) { return text_prefix(texts_[row], text_skip); }, masked,
                 std::true_type{});
    case Kind::arrow_text: {
      // One chunk (most columns): its buffers read straight, no chunk lookup per row.
      const auto chunks = arrow_->chunks();
      if (chunks.size() == 1) {
        const profile::ArrowTextChunk& chunk = chunks[0];
        const auto missing_at = [&chunk](std::size_t row) { return !arrow_valid(chunk, chunk.offset + row); };
        if (chunk.offset_width == 8)
          return use(
              [&chunk, text_skip](std::size_t row) {
                return text_prefix(arrow_bytes<std::int64_t>(chunk, chunk.offset + row), text_skip);
              },
              missing_at, std::true_type{});
        return use(
            [&chunk, text_skip](std::size_t row) {
              return text_prefix(arrow_bytes<std::int32_t>(chunk, chunk.offset + row), text_skip);
            },
            missing_at, std::true_type{});
      }
      return use([this, text_skip](std::size_t row) { return text_prefix(arrow_->text(row), text_skip); },
                 [this](std::size_t row) { return arrow_missing(*arrow_, row); }, std::true_type{});
    }
    case Kind::range: break;
  }
  return use([this](std::size_t row) { return radix_key(row); }, [](std::size_t) { return false; }, std::false_type{});
}

template <class Use>
decltype(auto) SortKey::with_missing(Use use) const {
  return with_reader([&](auto, auto missing_at, auto) { return use(missing_at); });
}

template <class Use>
decltype(auto) SortKey::with_values(Use use) const {
  if (kind_ == Kind::text) {
    return use([this](std::size_t row) { return texts_[row]; },
               [this](std::size_t row) { return missing_ != nullptr && missing_[row] != 0; });
  }
  if (kind_ == Kind::arrow_text) {
    const auto chunks = arrow_->chunks();
    if (chunks.size() == 1) {
      const profile::ArrowTextChunk& chunk = chunks[0];
      const auto missing_at = [&chunk](std::size_t row) { return !arrow_valid(chunk, chunk.offset + row); };
      if (chunk.offset_width == 8)
        return use([&chunk](std::size_t row) { return arrow_bytes<std::int64_t>(chunk, chunk.offset + row); },
                   missing_at);
      return use([&chunk](std::size_t row) { return arrow_bytes<std::int32_t>(chunk, chunk.offset + row); },
                 missing_at);
    }
    return use([this](std::size_t row) { return arrow_->text(row); },
               [this](std::size_t row) { return arrow_->is_missing(row); });
  }
  return with_missing(
      [&](auto missing_at) { return use([this](std::size_t row) { return radix_key(row); }, missing_at); });
}

namespace {

// The rows to sort: every row of the frame, or the listed ones.
struct Rows {
  const std::int64_t* listed;  // null: row i is i
  std::size_t count;

  std::size_t operator[](std::size_t i) const { return listed ? static_cast<std::size_t>(listed[i]) : i; }
};

constexpr int digit_bits = 11;
constexpr std::size_t digit_values = std::size_t{1} << digit_bits;
constexpr std::size_t buckets = 256;
// Buckets this long are checked for a single key before buffers are taken.
constexpr std::size_t large_bucket = std::size_t{1} << 16;

// Stable LSD radix sort of `count` (key, position) pairs on the digits where
// their keys differ, through `spare` (room for as many); the result is in place.
template <class Position>
void radix_sort_pairs(std::uint64_t* keys, Position* positions, std::size_t count, std::uint64_t* spare_keys,
                      Position* spare_positions) {
  if (count < 2) return;
  if (count <= 32) {  // insertion sort: stable, and cheap for so few
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint64_t key = keys[i];
      const Position position = positions[i];
      std::size_t j = i;
      for (; j > 0 && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        positions[j] = positions[j - 1];
      }
      keys[j] = key;
      positions[j] = position;
    }
    return;
  }
  std::uint64_t all_or = 0, all_and = ~0ull;
  for (std::size_t i = 0; i < count; ++i) {
    all_or |= keys[i];
    all_and &= keys[i];
  }
  const std::uint64_t differ = all_or ^ all_and;
  if (differ == 0) return;
  // Keys that differ in more than 22 bits (floats, times, wide integers) are
  // sorted on their top 22 only, which nearly always tells a bucket's keys
  // apart; the few that tie there are then put in order by all their bits.
  const int top = 63 - std::countl_zero(differ);
  const int cut = top + 1 > 2 * digit_bits ? top + 1 - 2 * digit_bits : 0;
  std::array<std::size_t, digit_values> place;
  std::uint64_t* home_keys = keys;
  Position* home_positions = positions;
  std::uint64_t* const free_keys = spare_keys;
  Position* const free_positions = spare_positions;
  for (int shift = cut; shift <= top; shift += digit_bits) {
    if (((differ >> shift) & (digit_values - 1)) == 0) continue;
    place.fill(0);
    for (std::size_t i = 0; i < count; ++i) ++place[(keys[i] >> shift) & (digit_values - 1)];
    std::size_t next = 0;
    for (auto& slot : place) {
      const std::size_t here = slot;
      slot = next;
      next += here;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = place[(keys[i] >> shift) & (digit_values - 1)]++;
      spare_keys[at] = keys[i];
      spare_positions[at] = positions[i];
    }
    std::swap(keys, spare_keys);
    std::swap(positions, spare_positions);
  }
  if (keys != home_keys) {
    std::copy(keys, keys + count, home_keys);
    std::copy(positions, positions + count, home_positions);
  }
  if (cut == 0) return;
  for (std::size_t begin = 0; begin < count;) {
    std::size_t end = begin + 1;
    while (end < count && (home_keys[end] >> cut) == (home_keys[begin] >> cut)) ++end;
    if (end - begin > 1)
      radix_sort_pairs(home_keys + begin, home_positions + begin, end - begin, free_keys + begin,
                       free_positions + begin);
    begin = end;
  }
}

// 254 splitters from a sample of the keys (missing ones left out), laid out
// as a search tree (the children of node k at 2k and 2k + 1): a key's bucket,
// the number of splitters below it, takes 8 steps without branches. Equal keys
// share a bucket. The last node holds the largest key there is, so no key
// reaches the last bucket: it is the missing rows'.
constexpr std::size_t missing_bucket = buckets - 1;

class Splitters {
 public:
  template <class KeyAt, class MissingAt>
  Splitters(std::size_t count, KeyAt key_at, MissingAt missing_at) {
    constexpr std::size_t samples = 4096;
    std::vector<std::uint64_t> sample;
    for (std::size_t i = 0; i < samples && count > 0; ++i) {
      const std::size_t at = (i * (count - 1)) / (samples - 1);
      if (!missing_at(at)) sample.push_back(key_at(at));
    }
    std::sort(sample.begin(), sample.end());
    std::size_t taken = 0;
    fill(1, sample, taken);
    tree_[buckets - 1] = ~0ull;
  }

  std::size_t bucket(std::uint64_t key) const noexcept {
    std::size_t node = 1;
    for (int step = 0; step < 8; ++step) node = 2 * node + (key > tree_[node] ? 1 : 0);
    return node - buckets;
  }

 private:
  void fill(std::size_t node, const std::vector<std::uint64_t>& sample, std::size_t& taken) {
    if (node >= buckets) return;
    fill(2 * node, sample, taken);
    tree_[node] = sample.empty() ? 0 : sample[(++taken * sample.size()) / buckets];
    fill(2 * node + 1, sample, taken);
  }

  std::array<std::uint64_t, buckets> tree_{};
};

// Sorts the few rows of `run` stably by `less`: by insertion where they
// are few, as in most runs of ties (std::stable_sort takes a buffer from the
// heap on every call, and half a million runs of two or three rows spent
// more there than in the sort itself).
template <class Less>
void sort_few_stably(std::int64_t* run, std::size_t count, Less less) {
  constexpr std::size_t inserted = 16;
  if (count > inserted) {
    std::stable_sort(run, run + count, less);
    return;
  }
  for (std::size_t i = 1; i < count; ++i) {
    const std::int64_t row = run[i];
    std::size_t j = i;
    for (; j > 0 && less(row, run[j - 1]); --j) run[j] = run[j - 1];
    run[j] = row;
  }
}

// Runs this short are ordered by comparing their texts.
constexpr std::size_t compared_texts = 48;

// Puts `run` (frame rows whose texts have equal zero-padded prefixes up to
// `depth` bytes) in text order, stably: radix sorted on their next 8 bytes,
// and each run of equal bytes again on the 8 after, as long as its texts go
// on. Texts that share long prefixes (ids, paths, dates written as text) are
// then never compared row by row from their first byte.
void sort_text_run(const SortKey& key, std::int64_t* run, std::size_t count, std::size_t depth) {
  const auto text = [&key](std::int64_t row) { return key.text(static_cast<std::size_t>(row)); };
  const auto by_text = [&text](std::int64_t a, std::int64_t b) { return text(a) < text(b); };
  if (count < compared_texts) {
    sort_few_stably(run, count, by_text);
    return;
  }
  const std::string_view first = text(run[0]);
  if (std::all_of(run + 1, run + count, [&](std::int64_t row) { return text(row) == first; })) return;
  Scratch<std::uint64_t> keys(count), spare_keys(count);
  Scratch<std::uint32_t> positions(count), spare_positions(count);
  Scratch<std::int64_t> rows(run, run + count);
  Scratch<std::uint8_t> goes_on(count);  // whether a text has bytes past these 8
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view here = text(run[i]);
    keys[i] = text_prefix(here, depth);
    goes_on[i] = here.size() > depth + 8;
    positions[i] = static_cast<std::uint32_t>(i);
  }
  radix_sort_pairs(keys.data(), positions.data(), count, spare_keys.data(), spare_positions.data());
  for (std::size_t i = 0; i < count; ++i) run[i] = rows[positions[i]];
  for (std::size_t begin = 0; begin < count;) {
    std::size_t end = begin + 1;
    bool longer = goes_on[positions[begin]] != 0;
    for (; end < count && keys[end] == keys[begin]; ++end) longer = longer || goes_on[positions[end]] != 0;
    if (end - begin > 1) {
      // Texts that all end within these bytes may still differ in trailing zero bytes or length.
      if (longer)
        sort_text_run(key, run + begin, end - begin, depth + 8);
      else
        sort_few_stably(run + begin, end - begin, by_text);
    }
    begin = end;
  }
}

// How many first bytes every text of `rows` shares (missing rows aside), when
// a sample of them shares 8 or more (else 0): the sort's keys then start
// after them, so the rows still spread over the buckets.
std::size_t shared_text_prefix(const SortKey& key, Rows rows, unsigned threads) {
  return key.with_missing([&](auto missing_at) -> std::size_t {
    std::size_t first = 0;
    while (first < rows.count && missing_at(rows[first])) ++first;
    if (rows.count - first < 2) return 0;
    const std::string_view reference = key.text(rows[first]);
    const auto shared_with = [&reference](std::string_view text, std::size_t most) {
      const std::size_t size = std::min({most, text.size(), reference.size()});
      return static_cast<std::size_t>(std::mismatch(text.begin(), text.begin() + size, reference.begin()).first -
                                      text.begin());
    };
    std::size_t shared = reference.size();
    constexpr std::size_t samples = 64;
    for (std::size_t s = 0; s < samples && shared >= 8; ++s) {
      const std::size_t row = rows[s * (rows.count - 1) / (samples - 1)];
      if (!missing_at(row)) shared = shared_with(key.text(row), shared);
    }
    if (shared < 8) return 0;
    const unsigned bands = band_count(rows.count, threads);
    std::vector<std::size_t> least(bands, shared);
    run_bands(rows.count, bands, [&](unsigned band, std::size_t first_row, std::size_t last_row) {
      for (std::size_t i = first_row; i < last_row && least[band] > 0; ++i) {
        if (!missing_at(rows[i])) least[band] = shared_with(key.text(rows[i]), least[band]);
      }
    });
    return *std::min_element(least.begin(), least.end());
  });
}

// The rows sorted by `key`, stably, missing ones last in frame order;
// descending reverses the runs of equal values. The rows are split into
// buckets of about equal size in one parallel pass, the missing ones into a
// bucket of their own; each bucket, small enough for the cache, is then
// radix sorted on the digits where its keys differ (texts: 8 bytes after
// `text_skip`, then each run of equal bytes by the bytes after), its runs reversed
// for a descending order, and written to its place. With `tied`, also marks
// each place whose row holds the same value as the row before it (1) or not
// (0); missing values tie with each other.
template <class Position, bool Texts, class Reader, class MissingAt>
Order sorted_rows(const SortKey& key, Reader key_at, MissingAt missing_at, std::size_t text_skip, Rows rows,
                  bool descending, std::uint8_t* tied, Work& work, unsigned threads) {
  const std::size_t n = rows.count;
  work.expect(2 * n);
  const unsigned bands = band_count(n, threads);
  const bool may_miss = key.may_miss();
  const Splitters splitters(
      n, [&](std::size_t i) { return key_at(rows[i]); },
      [&](std::size_t i) { return may_miss && missing_at(rows[i]); });
  Scratch<std::uint8_t> bucket_of(n);
  std::vector<std::vector<std::size_t>> counts(bands, std::vector<std::size_t>(buckets));
  run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    auto& count = counts[band];
    const auto pass = [&](auto may_miss_here) {
      for (std::size_t i = first; i < last; ++i) {
        const std::size_t bucket =
            may_miss_here && missing_at(rows[i]) ? missing_bucket : splitters.bucket(key_at(rows[i]));
        bucket_of[i] = static_cast<std::uint8_t>(bucket);
        ++count[bucket];
      }
    };
    if (may_miss)
      pass(std::true_type{});
    else
      pass(std::false_type{});
  });
  work.check();
  std::vector<std::size_t> bucket_begin(buckets + 1);
  std::size_t next = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    bucket_begin[bucket] = next;
    for (auto& count : counts) {
      const std::size_t here = count[bucket];
      count[bucket] = next;
      next += here;
    }
  }
  bucket_begin[buckets] = n;
  const std::size_t keyed = bucket_begin[missing_bucket];
  // The order itself holds each bucket's positions until the bucket is
  // sorted: beyond the order, a pass needs only a byte per row and the
  // buffers of the bucket in hand, whose keys are read again there.
  // Texts are the exception: their prefixes travel with the rows, as reading
  // them again would chase a pointer per row across the whole column.
  Order sorted(n);
  Scratch<std::uint64_t> carried(Texts ? n : 0);
  run_bands(n, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    auto& place = counts[band];
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t at = place[bucket_of[i]]++;
      sorted[at] = static_cast<std::int64_t>(i);
      if constexpr (Texts) carried[at] = key_at(rows[i]);
    }
  });
  bucket_of = Scratch<std::uint8_t>();  // freed now, not when the buckets are sorted
  work.advance(n);

  // Each thread's buffers fit the largest of the ordinary buckets from the
  // start: grown bucket by bucket, they would be mapped and faulted in anew.
  std::size_t ordinary = 0;
  for (std::size_t bucket = 0; bucket < missing_bucket; ++bucket) {
    const std::size_t count = bucket_begin[bucket + 1] - bucket_begin[bucket];
    if (count < large_bucket) ordinary = std::max(ordinary, count);
  }
  std::atomic<std::size_t> next_bucket{0};
  run_bands(bands, bands, [&](unsigned, std::size_t, std::size_t) {
    Scratch<std::uint64_t> keys, spare_keys;
    Scratch<Position> positions, spare_positions;
    keys.reserve(ordinary);
    spare_keys.reserve(ordinary);
    positions.reserve(ordinary);
    spare_positions.reserve(ordinary);
    for (std::size_t bucket = next_bucket++; bucket < buckets; bucket = next_bucket++) {
      work.check();
      const std::size_t first = bucket_begin[bucket], count = bucket_begin[bucket + 1] - first;
      if (count == 0) continue;
      std::int64_t* out = sorted.data() + first;
      // The key of the bucket's place i. A number's is read from the column,
      // the keys some places on already asked for: the bucket's rows lie
      // spread over the whole column, each a cache miss.
      const auto key_of = [&](std::size_t i) -> std::uint64_t {
        if constexpr (Texts) {
          return carried[first + i];
        } else {
          if constexpr (requires { key_at.prefetch(std::size_t{}); }) {
            constexpr std::size_t ahead = 24;
            if (i + ahead < count) key_at.prefetch(rows[static_cast<std::size_t>(out[i + ahead])]);
          }
          return key_at(rows[static_cast<std::size_t>(out[i])]);
        }
      };
      if (bucket == missing_bucket) {  // in frame order, all tied
        for (std::size_t i = 0; i < count; ++i)
          out[i] = static_cast<std::int64_t>(rows[static_cast<std::size_t>(out[i])]);
        if (tied != nullptr) {
          tied[first] = 0;
          std::fill(tied + first + 1, tied + first + count, std::uint8_t{1});
        }
        work.advance(count);
        continue;
      }
      // A large bucket is mostly one value taking many rows (a flag, a
      // frequent category): with a single key it is in order already, and
      // needs no buffers the size of half the frame.
      bool uniform = false;
      if (count >= large_bucket) {
        std::uint64_t all_or = 0, all_and = ~0ull;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint64_t k = key_of(i);
          all_or |= k;
          all_and &= k;
        }
        uniform = all_or == all_and;
      }
      if (uniform) {
        for (std::size_t i = 0; i < count; ++i)
          out[i] = static_cast<std::int64_t>(rows[static_cast<std::size_t>(out[i])]);
        keys.assign(1, 0);
      } else {
        keys.resize(count);
        positions.resize(count);
        spare_keys.resize(count);
        spare_positions.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          positions[i] = static_cast<Position>(out[i]);
          keys[i] = key_of(i);
        }
        radix_sort_pairs(keys.data(), positions.data(), count, spare_keys.data(), spare_positions.data());
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int64_t>(rows[positions[i]]);
      }
      const auto same_key = [&](std::size_t a, std::size_t b) { return uniform || keys[a] == keys[b]; };
      if constexpr (Texts) {  // equal prefixes: ordered by the bytes after them
        for (std::size_t begin = 0; begin < count;) {
          std::size_t end = begin + 1;
          while (end < count && same_key(end, begin)) ++end;
          if (end - begin > 1) sort_text_run(key, out + begin, end - begin, text_skip + 8);
          begin = end;
        }
      }
      if (tied != nullptr) {  // while the bucket's keys are at hand: the runs of equal values are found once
        tied[first] = 0;
        for (std::size_t i = 1; i < count; ++i) {
          tied[first + i] = same_key(i, i - 1) && (!Texts || key.text(static_cast<std::size_t>(out[i])) ==
                                                                 key.text(static_cast<std::size_t>(out[i - 1])));
        }
      }
      if (descending) {  // each run of equal values reversed; the whole order is reversed below
        for (std::size_t begin = 0; begin < count;) {
          std::size_t end = begin + 1;
          while (end < count && same_key(end, begin) &&
                 (!Texts ||
                  key.text(static_cast<std::size_t>(out[begin])) == key.text(static_cast<std::size_t>(out[end])))) {
            ++end;
          }
          std::reverse(out + begin, out + end);
          begin = end;
        }
      }
      work.advance(count);
    }
  });
  // Descending: the buckets of keyed rows in reverse order, and within each
  // the runs in reverse order, each run in frame order again.
  if (descending) {
    std::reverse(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(keyed));
    if (tied != nullptr && keyed > 0) {  // a tie between places i - 1 and i is now one between k - i and k - i + 1
      std::reverse(tied, tied + keyed);
      std::memmove(tied + 1, tied, keyed - 1);
      tied[0] = 0;
    }
  }
  return sorted;
}

// One stable pass by one key: the rows sorted, missing ones last. With `tied`
// (room for a flag per row), marks the ties as sorted_rows does.
Order sort_pass(const SortBy& by, Rows rows, std::uint8_t* tied, Work& work, unsigned threads) {
  const SortKey& key = by.key;
  const std::size_t skip = key.is_text() ? shared_text_prefix(key, rows, threads) : 0;
  return key.with_reader(
      [&]<bool Texts>(auto key_at, auto missing_at, std::bool_constant<Texts>) {
        if (rows.count <= UINT32_MAX)
          return sorted_rows<std::uint32_t, Texts>(key, key_at, missing_at, skip, rows, by.descending, tied, work,
                                                   threads);
        return sorted_rows<std::uint64_t, Texts>(key, key_at, missing_at, skip, rows, by.descending, tied, work,
                                                 threads);
      },
      skip);
}

// Whether row a comes before row b by `keys` (missing last, either way);
// equal rows are not.
bool comes_before(std::span<const SortBy> keys, std::size_t a, std::size_t b) noexcept {
  for (const auto& by : keys) {
    const bool a_missing = by.key.is_missing(a), b_missing = by.key.is_missing(b);
    if (a_missing != b_missing) return b_missing;
    if (a_missing) continue;
    if (by.key.is_text()) {
      const auto x = by.key.text(a), y = by.key.text(b);
      if (x != y) return by.descending ? y < x : x < y;
    } else {
      const auto x = by.key.radix_key(a), y = by.key.radix_key(b);
      if (x != y) return by.descending ? y < x : x < y;
    }
  }
  return false;
}

// Runs of equal values shorter than this are ordered by comparison, many at
// a time; longer ones by the kernel's passes, one after the other.
constexpr std::size_t compared_run = std::size_t{1} << 16;

Order sort_passes(std::span<const SortBy> keys, Rows rows, Work& work, unsigned threads);

// The rows sorted by the first key, then each run of its ties by the others,
// in place. Stable passes keep frame order among ties, so the memory beyond
// the order is that of one pass, or of one run.
Order sort_by_first_then_ties(std::span<const SortBy> keys, Rows rows, Work& work, unsigned threads) {
  const auto rest = keys.subspan(1);
  Scratch<std::uint8_t> tied(rest.empty() ? 0 : rows.count);
  Order order = sort_pass(keys.front(), rows, rest.empty() ? nullptr : tied.data(), work, threads);
  if (rest.empty()) return order;
  Scratch<std::pair<std::size_t, std::size_t>> small_runs;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && tied[end] != 0) ++end;
    const std::size_t length = end - begin;
    if (length >= compared_run) {
      work.check();
      const auto run = sort_passes(rest, Rows{order.data() + begin, length}, work, threads);
      std::copy(run.begin(), run.end(), order.begin() + static_cast<std::ptrdiff_t>(begin));
    } else if (length > 1) {
      small_runs.emplace_back(begin, end);
    }
    begin = end;
  }
  tied = Scratch<std::uint8_t>();
  std::size_t compared_rows = 0;
  for (const auto& [begin, end] : small_runs) compared_rows += end - begin;
  const unsigned bands =
      std::min<std::size_t>(band_count(compared_rows, threads), std::max<std::size_t>(small_runs.size(), 1));
  run_bands(small_runs.size(), bands, [&](unsigned, std::size_t first_run, std::size_t last_run) {
    for (std::size_t i = first_run; i < last_run; ++i) {
      work.check();
      const auto [begin, end] = small_runs[i];
      sort_few_stably(order.data() + begin, end - begin, [&](std::int64_t a, std::int64_t b) {
        return comes_before(rest, static_cast<std::size_t>(a), static_cast<std::size_t>(b));
      });
    }
  });
  return order;
}

// Dense codes of `key` over `rows`, or nothing when it has many distinct values.
std::optional<DenseCodes> dense_codes_of(const SortKey& key, Rows rows, unsigned threads) {
  std::size_t span = rows.count;
  if (rows.listed != nullptr) {
    span = 0;
    for (std::size_t i = 0; i < rows.count; ++i) span = std::max(span, static_cast<std::size_t>(rows.listed[i]) + 1);
  }
  return key.with_values([&](auto value_at, auto missing_at) -> std::optional<DenseCodes> {
    if constexpr (std::is_same_v<decltype(value_at(0)), std::uint64_t>) {
      if (key.is_whole()) {
        if (auto codes = range_codes(rows.listed, rows.count, span, value_at, missing_at, threads)) return codes;
      }
    }
    return dense_codes(rows.listed, rows.count, span, value_at, missing_at, threads);
  });
}

Order sort_passes(std::span<const SortBy> keys, Rows rows, Work& work, unsigned threads) {
  if (keys.empty() && rows.listed == nullptr) return all_rows(rows.count);
  if (keys.empty()) return {rows.listed, rows.listed + rows.count};
  // The leading keys of few distinct values become dense codes; the rows are
  // sorted by the other keys, then stably by the codes, the last key first:
  // a counting sort each. One number key sorts as fast by its own bits.
  std::vector<DenseCodes> leading;
  for (const auto& by : keys) {
    if (keys.size() == 1 && !by.key.is_text() && !by.key.is_category()) break;
    auto codes = dense_codes_of(by.key, rows, threads);
    work.check();
    if (!codes) break;
    leading.push_back(std::move(*codes));
  }
  const auto rest = keys.subspan(leading.size());
  Order order;
  const std::int64_t* listed = rows.listed;
  if (!rest.empty()) {
    order = sort_by_first_then_ties(rest, rows, work, threads);
    listed = order.data();
  }
  for (std::size_t k = leading.size(); k-- > 0;) {
    work.check();
    order = counting_sort(leading[k], listed, rows.count, keys[k].descending, threads);
    listed = order.data();
    leading[k] = DenseCodes();
  }
  return order;
}

}  // namespace

Order all_rows(std::size_t count) {
  Order rows(count);
  std::iota(rows.begin(), rows.end(), std::int64_t{0});
  return rows;
}

Order sort_rows(std::span<const SortBy> keys, Order rows, Work& work, unsigned threads) {
  return sort_passes(keys, Rows{rows.data(), rows.size()}, work, threads);
}

Order sort_all_rows(std::span<const SortBy> keys, std::size_t row_count, Work& work, unsigned threads) {
  return sort_passes(keys, Rows{nullptr, row_count}, work, threads);
}

Order reverse_runs(const SortKey& key, std::span<const std::int64_t> order, unsigned threads) {
  std::size_t keyed = order.size();
  while (keyed > 0 && key.is_missing(static_cast<std::size_t>(order[keyed - 1]))) --keyed;
  Order out(order.size());
  const unsigned bands = band_count(keyed, threads);
  Scratch<std::uint64_t> keys(keyed);  // read in one pass of independent loads
  const Rows rows{order.data(), keyed};
  key.with_reader(
      [&](auto key_at, auto, auto) {
        run_bands(keyed, bands, [&](unsigned, std::size_t first, std::size_t last) {
          for (std::size_t i = first; i < last; ++i) keys[i] = key_at(static_cast<std::size_t>(order[i]));
        });
      },
      key.is_text() ? shared_text_prefix(key, rows, threads) : 0);
  // Texts of few distinct values (whose prefixes mostly tie) compare by their codes.
  const auto codes = key.is_text() ? dense_codes_of(key, rows, threads) : std::nullopt;
  {
    auto same = [&](std::size_t i) {  // whether order[i] continues the run of order[i - 1]
      if (keys[i - 1] != keys[i]) return false;
      const auto a = static_cast<std::size_t>(order[i - 1]), b = static_cast<std::size_t>(order[i]);
      if (codes) return codes->of_row[a] == codes->of_row[b];
      return !key.is_text() || key.text(a) == key.text(b);
    };
    // Each band starts at a run's start, so bands move whole runs.
    std::vector<std::size_t> starts(bands + 1, keyed);
    for (unsigned band = 0; band < bands; ++band) {
      std::size_t start = keyed * band / bands;
      while (start > 0 && start < keyed && same(start)) ++start;
      starts[band] = std::max(start, band == 0 ? std::size_t{0} : starts[band - 1]);
    }
    run_bands(bands, bands, [&](unsigned band, std::size_t, std::size_t) {
      for (std::size_t begin = starts[band]; begin < starts[band + 1];) {
        std::size_t end = begin + 1;
        while (end < starts[band + 1] && same(end)) ++end;
        std::copy(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(end),
                  out.begin() + static_cast<std::ptrdiff_t>(keyed - end));
        begin = end;
      }
    });
  }
  std::copy(order.begin() + static_cast<std::ptrdiff_t>(keyed), order.end(),
            out.begin() + static_cast<std::ptrdiff_t>(keyed));
  return out;
}

}  // namespace quivera::grid
