// Splitting a loop over rows into bands, one thread each, for the grid's
// sort and filter kernels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace quivera::grid {

// Below this many rows a band is not worth a thread.
inline constexpr std::size_t rows_per_band = 1u << 18;

// Bands for `rows` rows: `threads` when given, else one per core up to 8,
// fewer for small inputs.
inline unsigned band_count(std::size_t rows, unsigned threads) {
    if (threads == 0) {
        static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min(cores, 8u);
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, rows / rows_per_band));
    }
    return std::max(1u, threads);
}

// Calls run(band, first, last) for `bands` contiguous bands of [0, rows), one
// thread per band (the caller's thread takes the first), and rethrows the
// first failure after all have finished.
template <class Run>
void run_bands(std::size_t rows, unsigned bands, Run run) {
    if (bands <= 1) {
        run(0u, std::size_t{0}, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(bands);
    {
        std::vector<std::jthread> workers;
        workers.reserve(bands - 1);
        for (unsigned band = 1; band < bands; ++band) {
            workers.emplace_back([&, band] {
                try {
                    run(band, rows * band / bands, rows * (band + 1) / bands);
                } catch (...) {
                    failures[band] = std::current_exception();
                }
            });
        }
        try {
            run(0u, std::size_t{0}, rows / bands);
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace quivera::grid
