// Stable counting sort of rows by their dense codes, by bands: each band
// counts its codes, the counts give every band its places in each code's
// run, and each band then writes its rows there in order.
#include "quivera/dense_codes.hpp"

namespace quivera::grid {

Scratch<std::int64_t> counting_sort(const DenseCodes& codes, const std::int64_t* listed, std::size_t count,
                                    bool descending, unsigned threads) {
  const std::size_t slots = std::size_t{codes.distinct} + 1;
  std::vector<std::uint32_t> slot_of(slots);  // missing rows last either way
  for (std::uint32_t code = 0; code < slots; ++code)
    slot_of[code] = descending && code < codes.distinct ? codes.distinct - 1 - code : code;
  unsigned bands = band_count(count, threads);
  if (slots > 4096) bands = std::min(bands, core_count());  // each band's counts stay small beside the rows
  Scratch<std::size_t> place;
  place.assign(std::size_t{bands} * slots, 0);
  const auto row = [listed](std::size_t i) { return listed != nullptr ? static_cast<std::size_t>(listed[i]) : i; };
  const std::uint16_t* code_of = codes.of_row.data();
  run_bands(count, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::size_t* counts = place.data() + band * slots;
    for (std::size_t i = first; i < last; ++i) ++counts[slot_of[code_of[row(i)]]];
  });
  std::size_t next = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    for (unsigned band = 0; band < bands; ++band) {
      std::size_t& at = place[band * slots + slot];
      const std::size_t here = at;
      at = next;
      next += here;
    }
  }
  Scratch<std::int64_t> sorted(count);
  run_bands(count, bands, [&](unsigned band, std::size_t first, std::size_t last) {
    std::size_t* at = place.data() + band * slots;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t r = row(i);
      sorted[at[slot_of[code_of[r]]]++] = static_cast<std::int64_t>(r);
    }
  });
  return sorted;
}

}  // namespace quivera::grid
