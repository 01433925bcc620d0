// Sorting and filtering the grid's rows over borrowed column buffers, for
// frames of tens of millions of rows.
//
// Orders follow pandas' `sort_values(kind="stable", na_position="last")`:
// equal keys keep their frame order in either direction, and missing values
// (NaN, NaT, masked, categorical code -1, flagged texts) come last, in frame
// order. A descending order is the ascending one with its runs of equal keys
// reversed, not a second sort (`reverse_runs`).
//
// Every kind sorts on 64-bit keys that keep its order (texts: 8 UTF-8 bytes
// after the prefix all rows share, each run of ties then on the next 8 bytes,
// and so on, which is code point order, as Python and Arrow compare strings;
// Arrow-backed texts are read in place from their offsets, data and validity
// buffers). Splitters sampled from the keys
// cut the rows into 256 buckets of about equal size in one parallel pass;
// each bucket, small enough for the cache, is radix sorted on the digits
// where its keys differ. The order being built holds each bucket's rows until
// the bucket is sorted, so a pass needs, beyond its order and its keys, a
// byte per row and one bucket's buffers per thread (texts: also their 8-byte
// prefixes, read once). Texts and categories of few distinct values (and,
// among several keys, any leading key of few) are ranked once instead
// (dense_codes.hpp) and sorted by their codes, a counting sort. Several keys:
// the rows are sorted by the keys after the leading coded ones (the first of
// those, then each run of its ties, found while its buckets are sorted, by
// the others), then stably by the codes, the last leading key first.
//
// Filters keep the rows whose display text (the text the page shows, see
// grid_page.hpp) contains a needle, ignoring ASCII case.
//
// Long runs check `Work` between steps: `cancel()` from another thread makes
// the running call throw `Cancelled`; `progress()` tells how far it got.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quivera/grid_page.hpp"
#include "quivera/mapped_scratch.hpp"
#include "quivera/profile.hpp"

namespace quivera::grid {

// Whether row `at` of an Arrow chunk (its offset counted in) holds a text.
inline bool arrow_valid(const profile::ArrowTextChunk& chunk, std::size_t at) noexcept {
  return chunk.validity == nullptr || ((chunk.validity[at >> 3] >> (at & 7)) & 1) != 0;
}

// The bytes of row `at` of an Arrow chunk (its offset counted in).
template <class Offset>
std::string_view arrow_bytes(const profile::ArrowTextChunk& chunk, std::size_t at) noexcept {
  const auto* offsets = static_cast<const Offset*>(chunk.offsets);
  const auto begin = static_cast<std::size_t>(offsets[at]);
  return {chunk.data + begin, static_cast<std::size_t>(offsets[at + 1]) - begin};
}

// A text column held in Arrow chunks, read by frame row from the chunks'
// buffers (borrowed; nothing is copied).
class ArrowTexts {
 public:
  explicit ArrowTexts(std::vector<profile::ArrowTextChunk> chunks);

  std::size_t size() const noexcept { return starts_.back(); }
  bool is_missing(std::size_t row) const noexcept {
    const std::size_t c = chunk_of(row);
    return !arrow_valid(chunks_[c], chunks_[c].offset + row - starts_[c]);
  }
  std::string_view text(std::size_t row) const noexcept {
    const std::size_t c = chunk_of(row);
    const auto& chunk = chunks_[c];
    const std::size_t at = chunk.offset + row - starts_[c];
    return chunk.offset_width == 8 ? arrow_bytes<std::int64_t>(chunk, at) : arrow_bytes<std::int32_t>(chunk, at);
  }
  std::span<const profile::ArrowTextChunk> chunks() const noexcept { return chunks_; }

 private:
  std::size_t chunk_of(std::size_t row) const noexcept {
    if (chunks_.size() == 1) return 0;
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, row) - starts_.begin()) - 1;
  }

  std::vector<profile::ArrowTextChunk> chunks_;  // the chunks that hold rows
  std::vector<std::size_t> starts_;              // each chunk's first row, then the row count
};

struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

// One sort or filter in flight, shared with the thread that may cancel it.
class Work {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // Fraction done, 0 to 1.
  double progress() const noexcept;

  // Kernel side: the total amount of work, then each part done.
  void expect(std::uint64_t units) noexcept { total_.fetch_add(units, std::memory_order_relaxed); }
  void advance(std::uint64_t units) noexcept { done_.fetch_add(units, std::memory_order_relaxed); }
  void check() const {
    if (cancelled()) throw Cancelled();
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> done_{0};
};

// A column to sort by. Borrows its buffers; `count` is the frame's row count.
class SortKey {
 public:
  // Integers, floats and numpy booleans (one byte, nonzero = True); `missing`
  // as in grid_page.hpp (nonzero = missing, may be null). NaN is missing; -0.0
  // equals 0.0.
  template <class Number>
  static SortKey numbers(const Number* values, const std::uint8_t* missing = nullptr);
  // datetime64/timedelta64 ticks; INT64_MIN (NaT) is missing.
  static SortKey ticks(const std::int64_t* ticks);
  // Categorical codes in category order; negative codes are missing.
  template <class Code>
  static SortKey codes(const Code* codes);
  // start + step * row, as a RangeIndex.
  static SortKey range(std::int64_t start, std::int64_t step);
  // UTF-8 texts of every row, with missing flags (may be empty).
  static SortKey texts(std::span<const std::string_view> texts, std::span<const std::uint8_t> missing = {});
  // UTF-8 texts in Arrow chunks; rows without a valid bit are missing.
  static SortKey arrow_texts(const ArrowTexts& texts);

  bool is_text() const noexcept { return kind_ == Kind::text || kind_ == Kind::arrow_text; }
  bool is_category() const noexcept { return kind_ >= Kind::codes8 && kind_ <= Kind::codes64; }
  // Whether its radix keys are whole numbers one apart where the values are
  // (integers, flags, ticks, categorical codes).
  bool is_whole() const noexcept { return kind_ != Kind::float32 && kind_ != Kind::float64 && !is_text(); }
  bool is_missing(std::size_t row) const noexcept;
  // Whether any row may be missing (plain integers, ranges and Arrow texts
  // without validity bits never are).
  bool may_miss() const noexcept;
  // Order-preserving 64-bit key of a row that is not missing.
  std::uint64_t radix_key(std::size_t row) const noexcept;
  std::string_view text(std::size_t row) const noexcept {
    return kind_ == Kind::text ? texts_[row] : arrow_->text(row);
  }
  // Calls `use(reader, missing_at, texts)` with a reader of radix keys (or
  // text prefixes, from byte `text_skip` on) and a test of whether a row is
  // missing, both for this key's kind, so hot loops do not switch on the kind
  // per row; `texts` is std::true_type for texts, so number sorts compile
  // without the text paths.
  template <class Use>
  decltype(auto) with_reader(Use use, std::size_t text_skip = 0) const;
  // Calls `use(missing_at)` with with_reader's test of whether a row is missing.
  template <class Use>
  decltype(auto) with_missing(Use use) const;
  // Calls `use(value_at, missing_at)`: a row's text (std::string_view) or
  // radix key, and whether it is missing, read without a switch per row.
  template <class Use>
  decltype(auto) with_values(Use use) const;

 private:
  // One row per family of kinds.
  // clang-format off
  enum class Kind : std::uint8_t {
    int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32, float64, ticks,
    codes8, codes16, codes32, codes64, range, text, arrow_text,
  };
  // clang-format on
  SortKey() = default;

  Kind kind_ = Kind::int64;
  const void* values_ = nullptr;
  const std::uint8_t* missing_ = nullptr;
  std::span<const std::string_view> texts_{};
  const ArrowTexts* arrow_ = nullptr;
  std::int64_t range_start_ = 0;
  std::int64_t range_step_ = 1;
};

// Frame row positions in a view's order. Mapped: a 10M-row order is 76 MiB,
// back with the system as soon as the grid drops it.
using Order = Scratch<std::int64_t>;

struct SortBy {
  SortKey key;
  bool descending = false;
};

// Positions of the rows `rows` (frame positions) ordered by `keys`, the first
// key most significant. `threads` = 0 lets the kernel decide.
Order sort_rows(std::span<const SortBy> keys, Order rows, Work& work, unsigned threads = 0);

// The same for every row of a frame of `row_count` rows.
Order sort_all_rows(std::span<const SortBy> keys, std::size_t row_count, Work& work, unsigned threads = 0);

// Every row position 0, 1, ..., count - 1.
Order all_rows(std::size_t count);

// The same rows sorted the other way: `order` (sorted by `key` alone, either
// direction, missing last) with its runs of equal keys in reverse order.
Order reverse_runs(const SortKey& key, std::span<const std::int64_t> order, unsigned threads = 0);

// Which of the frame's `row_count` rows of `column` show a text containing
// `needle` (ASCII letters match either case): one flag per row, nonzero = kept.
// `column` is indexed by frame row; a text column must hold every row's text.
std::vector<std::uint8_t> rows_containing(const Column& column, std::size_t row_count, std::string_view needle,
                                          Work& work, unsigned threads = 0);

// The same for a text column held in Arrow chunks (in order, `row_count` rows
// in all), read from their buffers; a missing row shows `missing_text`.
std::vector<std::uint8_t> arrow_rows_containing(std::span<const profile::ArrowTextChunk> chunks,
                                                std::string_view missing_text, std::size_t row_count,
                                                std::string_view needle, Work& work, unsigned threads = 0);

// Whether a text contains a needle, ASCII letters in either case, as
// rows_containing matches each row.
class TextMatcher {
 public:
  explicit TextMatcher(std::string_view needle);
  bool operator()(std::string_view text) const noexcept;
  std::string_view folded() const noexcept { return folded_; }
  // Whether texts must be folded to lower case before a byte search.
  bool has_letters() const noexcept { return has_letters_; }

 private:
  std::string folded_;
  bool has_letters_ = false;
};

// The texts of consecutive rows laid end to end, searched for a needle in one
// pass: a row of a number column shows about ten bytes, and one search per
// row would cost more than the search itself. Texts are added in row order,
// either written in place (`room`, then `commit`) or copied (`add`).
class TextRun {
 public:
  // Room for `bytes` more bytes of the current text.
  char* room(std::size_t bytes) {
    if (bytes_.size() - used_ < bytes + 1 + search_overhang) [[unlikely]]
      grow(bytes + 1 + search_overhang);
    return bytes_.data() + used_;
  }
  // Ends the current text at `end` (inside the last room).
  void commit(const char* end) {
    used_ = static_cast<std::size_t>(end - bytes_.data());
    bytes_[used_] = '\0';  // never part of a match: a hit must end inside its text
    ends_.push_back(used_++);
  }
  void add(std::string_view text) {
    char* at = room(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    commit(at + text.size());
  }
  // Sets flags[i] to 1 for each text i that contains the needle, leaves the
  // others as they are, and empties the run.
  void flag_matches(const TextMatcher& matcher, std::uint8_t* flags);

 private:
  void grow(std::size_t bytes);
  // Bytes past the texts the search may read (it tests 16 starts at a time).
  static constexpr std::size_t search_overhang = 16;

  std::string bytes_;
  std::size_t used_ = 0;
  std::vector<std::size_t> ends_;  // where each text ends
};

// Rows a TextRun holds before it is searched: a few tens of kilobytes.
inline constexpr std::size_t text_run_rows = 2048;

// Positions of the flagged rows, in order.
Order kept_rows(std::span<const std::uint8_t> kept);

}  // namespace quivera::grid
