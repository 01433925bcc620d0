// Splitting a loop over rows into bands for the grid's sort and filter
// kernels. There are a few bands per thread, handed out as threads come free,
// so one thread the system holds back does not keep the others waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace quivera::grid {

// Below this many rows a band is not worth a thread.
inline constexpr std::size_t rows_per_band = 1u << 16;
// The same for the text filters, which spend tens of nanoseconds on a row.
inline constexpr std::size_t filter_rows_per_band = 1u << 14;
inline constexpr unsigned bands_per_thread = 4;

inline unsigned core_count() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, 8u);
}

// Bands for `rows` rows on `threads` threads (0: one per core, up to 8),
// each of `least_rows` rows at least.
inline unsigned band_count(std::size_t rows, unsigned threads, std::size_t least_rows = rows_per_band) {
  if (threads == 0) threads = core_count();
  const std::size_t bands = std::min<std::size_t>(std::size_t{threads} * bands_per_thread, rows / least_rows);
  return static_cast<unsigned>(std::max<std::size_t>(bands, 1));
}

// Calls run(band, first, last) for `bands` contiguous bands of [0, rows) on
// one thread per `bands_per_thread` bands, at most one per core, and rethrows
// the first failure after all have finished. The caller only waits: the
// bands read what `run` holds of the caller's frame on every row, and a
// caller running bands itself writes its calls' stack in the same cache
// lines (a sort's pass over object texts took 4 to 15 times as long).
template <class Run>
void run_bands(std::size_t rows, unsigned bands, Run run) {
  if (bands <= 1) {
    run(0u, std::size_t{0}, rows);
    return;
  }
  std::vector<std::exception_ptr> failures(bands);
  std::atomic<unsigned> next{0};
  auto work = [&] {
    for (unsigned band = next++; band < bands; band = next++) {
      try {
        run(band, rows * band / bands, rows * (band + 1) / bands);
      } catch (...) {
        failures[band] = std::current_exception();
      }
    }
  };
  const unsigned threads = std::min((bands + bands_per_thread - 1) / bands_per_thread, core_count());
  if (threads <= 1) {
    work();  // no other thread reads the caller's frame
  } else {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned worker = 0; worker < threads; ++worker) workers.emplace_back(work);
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace quivera::grid
