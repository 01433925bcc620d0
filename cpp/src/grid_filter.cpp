// Row filters of the grid's views: which rows show a text containing what
// the user typed, over every row of a column, in parallel bands.
#include <algorithm>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quivera/grid_parallel.hpp"
#include "quivera/grid_sort.hpp"
#include "quivera/profile.hpp"

namespace quivera::grid {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` contains `needle` (already lower case), ignoring ASCII case.
bool contains_folded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const char first = needle[0];
  // Rejecting short texts first keeps this subtraction from wrapping. For a text of 5 bytes and a
  // needle of 3, starts 0 to 2 are tried.
  const std::size_t last_start = text.size() - needle.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    // The needle is already lower case, so only the text byte is folded; a mismatch on the first
    // byte skips the start at once.
    if (ascii_lower(text[start]) != first) continue;
    std::size_t i = 1;
    while (i < needle.size() && ascii_lower(text[start + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// Returns `size` when the byte is absent, the same convention as `find_needle`, so `flag_matches`
// can test both searches against `used_`.
std::size_t find_byte(const char* text, std::size_t from, std::size_t size, char byte) {
  const void* hit = std::memchr(text + from, byte, size - from);
  return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - text);
}

// Where `needle` (two bytes or more) first occurs in text[from, size), or
// `size`. Sixteen starts at a time are tested on the needle's first and last
// bytes, and only those that pass on the bytes between; `text` must stay
// readable for 16 bytes past `size`.
std::size_t find_needle(const char* text, std::size_t from, std::size_t size, std::string_view needle) {
  // The needle has at least two bytes here, so `last` is at least 1 and `last - 1` below cannot
  // wrap.
  const std::size_t last = needle.size() - 1;
  if (size < needle.size()) return size;
  // For a `size` of 10 and a three-byte needle, `last` is 2 and `starts` is 8, so a match may
  // begin at 0 to 7.
  const std::size_t starts = size - last;  // positions a match may begin at
#if defined(__SSE2__)
  const __m128i first_byte = _mm_set1_epi8(needle.front());
  const __m128i last_byte = _mm_set1_epi8(needle.back());
  // Each step loads 16 bytes at `at` and 16 at `at + last`; near the end these loads reach past
  // `size`, which is why the padding is needed.
  for (std::size_t at = from; at < starts; at += 16) {
    const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + last));
    // Bit k is set when `text[at+k]` equals the needle's first byte and `text[at+k+last]` equals
    // its last byte.
    auto candidates = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(firsts, first_byte), _mm_cmpeq_epi8(lasts, last_byte))));
    while (candidates != 0) {
      // Candidates are taken lowest bit first, so matches come out in text order. Once a start
      // reaches `starts`, it and every later bit came from bytes past the end, so none can match.
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (start >= starts) return size;
      // Only the middle bytes are left to compare; for a two-byte needle this compares zero bytes,
      // and the first and last bytes alone decide.
      if (std::memcmp(text + start + 1, needle.data() + 1, last - 1) == 0) return start;
      // Clears the lowest set bit, moving on to the next candidate.
      candidates &= candidates - 1;
    }
  }
  return size;
#else
  const void* hit = memmem(text + from, size - from, needle.data(), needle.size());
  return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - text);
#endif
}

}  // namespace

// The needle is folded once here so that every test compares folded text bytes with it directly.
// `has_letters_` records whether folding the text can matter at all.
TextMatcher::TextMatcher(std::string_view needle) : folded_(needle) {
  std::transform(folded_.begin(), folded_.end(), folded_.begin(), ascii_lower);
  has_letters_ = std::any_of(folded_.begin(), folded_.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool TextMatcher::operator()(std::string_view text) const noexcept { return contains_folded(text, folded_); }

// Grows to the largest of double the size, the bytes needed, and 4096. An empty run asked for 10
// bytes gets 4096.
void TextRun::grow(std::size_t bytes) {
  bytes_.resize(std::max({bytes_.size() * 2, used_ + bytes, std::size_t{4096}}));
}

// Searches all rows of the run in one pass over the concatenated bytes. Each hit is mapped to its
// row through `ends_`. Rows with a match get flag 1 and other flags are left as they were. The run
// is emptied at the end so it can be filled again.
void TextRun::flag_matches(const TextMatcher& matcher, std::uint8_t* flags) {
  const std::string_view needle = matcher.folded();
  if (needle.empty()) {
    // An empty needle matches every row, as in `contains_folded`.
    std::fill(flags, flags + ends_.size(), std::uint8_t{1});
  } else {
    char* const text = bytes_.data();
    // Only letters change when folded: a needle without any matches as it is.
    if (matcher.has_letters()) std::transform(text, text + used_, text, ascii_lower);
    std::size_t from = 0, row = 0;
    while (row < ends_.size()) {
      const std::size_t at =
          needle.size() == 1 ? find_byte(text, from, used_, needle[0]) : find_needle(text, from, used_, needle);
      if (at == used_) break;
      while (ends_[row] < at) ++row;  // the row whose text (or end mark) holds the hit
      // With a two-byte needle, a hit at 6 and `ends_[1]` at 7, 6 + 2 > 7. The hit spans the row's
      // end, so it does not count for the row.
      if (at + needle.size() <= ends_[row]) {
        flags[row] = 1;
        // One hit is enough for a row, so the search skips the rest of its text and the byte after
        // its end.
        from = ends_[row] + 1;
        ++row;
      } else {
        from = at + 1;  // runs over the end of its text: look further
      }
    }
  }
  // Reset after every call, so a single `TextRun` can serve many runs of rows in turn.
  ends_.clear();
  used_ = 0;
}

// Returns one flag per row, 1 where the cell's text contains the needle. Bands run in parallel,
// each with its own `TextRun`. A band writes only the flags of its own rows, so bands never share
// an output byte.
std::vector<std::uint8_t> rows_containing(const Column& column, std::size_t row_count, std::string_view needle,
                                          Work& work, unsigned threads) {
  const TextMatcher matcher(needle);
  std::vector<std::uint8_t> kept(row_count);
  work.expect(row_count);
  // Between steps of 65,536 rows, `work` is checked and then advanced by that step's row count.
  constexpr std::size_t step = 1u << 16;
  run_bands(row_count, band_count(row_count, threads, filter_rows_per_band),
            [&](unsigned, std::size_t first, std::size_t last) {
              TextRun run;
              for (std::size_t begin = first; begin < last; begin += step) {
                work.check();
                const std::size_t end = std::min(last, begin + step);
                for (std::size_t run_begin = begin; run_begin < end; run_begin += text_run_rows) {
                  const std::size_t run_end = std::min(end, run_begin + text_run_rows);
                  for (std::size_t row = run_begin; row < run_end; ++row) {
                    // Room is asked for before formatting. When `cell_text` formats into it, the
                    // text is committed where it already lies; otherwise it is copied in by `add`.
                    char* at = run.room(cell_text_room);
                    const std::string_view text = cell_text(column, row, 0, 1, at).text;
                    if (text.data() == at)
                      run.commit(at + text.size());
                    else
                      run.add(text);  // a literal ("NaN") or a text the column holds
                  }
                  // The flags pointer is offset to the run's first row because `flag_matches`
                  // indexes flags from 0.
                  run.flag_matches(matcher, kept.data() + run_begin);
                }
                work.advance(end - begin);
              }
            });
  return kept;
}

namespace {

template <class Offset>
std::string_view arrow_text(const profile::ArrowTextChunk& chunk, std::size_t i, std::string_view missing_text) {
  // Rows are counted from the chunk's own `offset`, so `i` is relative to the chunk.
  const std::size_t at = chunk.offset + i;
  // Invalid entries are searched as `missing_text`, so a needle can match missing values by that
  // text.
  return arrow_valid(chunk, at) ? arrow_bytes<Offset>(chunk, at) : missing_text;
}

// Flags in `kept` the rows [first, last) of one chunk that contain the needle.
template <class Offset>
void flag_arrow_rows(const profile::ArrowTextChunk& chunk, std::string_view missing_text, const TextMatcher& matcher,
                     std::size_t first, std::size_t last, std::uint8_t* kept, Work& work) {
  TextRun run;
  for (std::size_t run_begin = first; run_begin < last; run_begin += text_run_rows) {
    work.check();
    const std::size_t run_end = std::min(last, run_begin + text_run_rows);
    for (std::size_t i = run_begin; i < run_end; ++i) run.add(arrow_text<Offset>(chunk, i, missing_text));
    run.flag_matches(matcher, kept + run_begin);
    work.advance(run_end - run_begin);
  }
}

}  // namespace

// The chunks are laid end to end over the rows. Each chunk is split into parallel bands of its
// own, and the chunk's flags start at `chunk_begin` in `kept`.
std::vector<std::uint8_t> arrow_rows_containing(std::span<const profile::ArrowTextChunk> chunks,
                                                std::string_view missing_text, std::size_t row_count,
                                                std::string_view needle, Work& work, unsigned threads) {
  const TextMatcher matcher(needle);
  std::vector<std::uint8_t> kept(row_count);
  work.expect(row_count);
  std::size_t chunk_begin = 0;
  for (const profile::ArrowTextChunk& chunk : chunks) {
    // Clipped to the rows still left. With `row_count` 10 and two chunks of 6, the second
    // contributes 4 rows; chunks beyond `row_count` contribute 0.
    const std::size_t length = std::min(chunk.length, row_count - chunk_begin);
    std::uint8_t* flags = kept.data() + chunk_begin;
    run_bands(length, band_count(length, threads, filter_rows_per_band),
              [&](unsigned, std::size_t first, std::size_t last) {
                // An `offset_width` of 8 selects 64-bit offsets; any other width is read as
                // 32-bit.
                if (chunk.offset_width == 8)
                  flag_arrow_rows<std::int64_t>(chunk, missing_text, matcher, first, last, flags, work);
                else
                  flag_arrow_rows<std::int32_t>(chunk, missing_text, matcher, first, last, flags, work);
              });
    chunk_begin += length;
  }
  return kept;
}

// Lists the flagged rows in ascending order in two parallel passes. The first counts flagged rows
// per band, the running sum turns those counts into start positions, and the second pass has each
// band write its rows from its own start.
Order kept_rows(std::span<const std::uint8_t> kept) {
  const unsigned bands = band_count(kept.size(), 0);
  std::vector<std::size_t> band_begin(bands + 1);
  run_bands(kept.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    band_begin[band + 1] = static_cast<std::size_t>(std::count_if(kept.begin() + static_cast<std::ptrdiff_t>(first),
                                                                  kept.begin() + static_cast<std::ptrdiff_t>(last),
                                                                  [](std::uint8_t flag) { return flag != 0; }));
  });
  // Band counts of 2, 0 and 3 give `band_begin` {0, 2, 2, 5}, so the result has 5 rows.
  for (unsigned band = 0; band < bands; ++band) band_begin[band + 1] += band_begin[band];
  Order rows(band_begin[bands]);
  run_bands(kept.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::size_t at = band_begin[band];
    for (std::size_t row = first; row < last; ++row) {
      // Bands write disjoint slices of `rows`, so no locking is needed.
      if (kept[row] != 0) rows[at++] = static_cast<std::int64_t>(row);
    }
  });
  return rows;
}

}  // namespace quivera::grid
