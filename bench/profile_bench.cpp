// Times the profiling engine on one column of a million random doubles (10%
// NaN) and on a frame of 40 such columns: prints milliseconds.
#include "quivera/profile.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace qp = quivera::profile;

// Runs f `repeat` times and returns the fastest run in milliseconds.
template <class F>
double best_ms(F&& f, int repeat = 5) {
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

int main() {
  std::mt19937_64 random(1);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  const std::size_t rows = 1000000;
  // Forty columns of a million doubles take 320 MB.
  std::vector<std::vector<double>> data(40, std::vector<double>(rows));
  for (auto& column : data)
    for (auto& value : column) value = uniform(random) < 0.1 ? NAN : normal(random);
  std::vector<qp::ColumnView> views;
  for (const auto& column : data) views.push_back({qp::Kind::float64, column.data(), rows});
  qp::Options one;
  one.threads = 1;
  std::printf("one column, one thread: %.1f ms\n", best_ms([&] { qp::profile_column(views[0], one); }));
  qp::Options counts = one;
  // The same single-thread run with the numeric figures turned off.
  counts.numeric_figures = false;
  std::printf("one column, counts only: %.1f ms\n", best_ms([&] { qp::profile_column(views[0], counts); }));
  qp::Options all;
  // Only 3 repeats, since this run covers 40 columns.
  std::printf("40 columns, all threads: %.1f ms\n", best_ms([&] { qp::profile_columns(views, all); }, 3));
}
