// Row filters of the grid's views: which rows show a text containing what
// the user typed, over every row of a column, in parallel bands.
#include <algorithm>
#include <cctype>

#include "quivera/grid_parallel.hpp"
#include "quivera/grid_sort.hpp"

namespace quivera::grid {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` contains `needle` (already lower case), ignoring ASCII case.
bool contains_folded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const char first = needle[0];
  const std::size_t last_start = text.size() - needle.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    if (ascii_lower(text[start]) != first) continue;
    std::size_t i = 1;
    while (i < needle.size() && ascii_lower(text[start + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

}  // namespace

TextMatcher::TextMatcher(std::string_view needle) : folded_(needle) {
  std::transform(folded_.begin(), folded_.end(), folded_.begin(), ascii_lower);
}

bool TextMatcher::operator()(std::string_view text) const noexcept { return contains_folded(text, folded_); }

std::vector<std::uint8_t> rows_containing(const Column& column, std::size_t row_count, std::string_view needle,
                                          Work& work, unsigned threads) {
  const TextMatcher matches(needle);
  std::vector<std::uint8_t> kept(row_count);
  work.expect(row_count);
  constexpr std::size_t step = 1u << 16;
  run_bands(row_count, band_count(row_count, threads), [&](unsigned, std::size_t first, std::size_t last) {
    char scratch[cell_text_room];
    for (std::size_t begin = first; begin < last; begin += step) {
      work.check();
      const std::size_t end = std::min(last, begin + step);
      for (std::size_t row = begin; row < end; ++row) {
        kept[row] = matches(cell_text(column, row, 0, 1, scratch).text) ? 1 : 0;
      }
      work.advance(end - begin);
    }
  });
  return kept;
}

std::vector<std::int64_t> kept_rows(std::span<const std::uint8_t> kept) {
  const unsigned bands = band_count(kept.size(), 0);
  std::vector<std::size_t> band_begin(bands + 1);
  run_bands(kept.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    band_begin[band + 1] = static_cast<std::size_t>(std::count_if(kept.begin() + static_cast<std::ptrdiff_t>(first),
                                                                  kept.begin() + static_cast<std::ptrdiff_t>(last),
                                                                  [](std::uint8_t flag) { return flag != 0; }));
  });
  for (unsigned band = 0; band < bands; ++band) band_begin[band + 1] += band_begin[band];
  std::vector<std::int64_t> rows(band_begin[bands]);
  run_bands(kept.size(), bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::size_t at = band_begin[band];
    for (std::size_t row = first; row < last; ++row) {
      if (kept[row] != 0) rows[at++] = static_cast<std::int64_t>(row);
    }
  });
  return rows;
}

}  // namespace quivera::grid
