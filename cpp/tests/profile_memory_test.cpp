// The profiler's working memory, counted by a global allocator of this test
// binary: every allocation of every thread adds its usable size.
#include <gtest/gtest.h>
#include <malloc.h>

#include "quivera/profile.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> allocated{0}, highest{0};

void note(void* p) {
  const std::size_t now = allocated += malloc_usable_size(p);
  for (std::size_t seen = highest.load(); now > seen && !highest.compare_exchange_weak(seen, now);) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note(p);
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  allocated -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace qp = quivera::profile;

namespace {

// Bytes held at most while `f` runs, beyond what was held before.
template <class F>
std::size_t peak_of(F&& f) {
  const std::size_t before = allocated.load();
  highest = before;
  f();
  return highest.load() - before;
}

}  // namespace

TEST(ProfileMemory, ColumnsCountedAtOnceStayWithinTheWorkingMemory) {
  // A frame of long columns of mostly distinct values, numbers and texts,
  // counted on four threads: within a working memory of 2 MiB the counting
  // holds about that much, where it would otherwise hold each column's keys
  // or texts on every thread at once. One column's keys alone pass twice that
  // bound, so the unbounded run does however its threads are scheduled. The
  // figures stay the same.
  constexpr std::size_t kRows = 600'000;
  std::vector<std::vector<double>> reals(6, std::vector<double>(kRows));
  for (std::size_t c = 0; c < reals.size(); ++c)
    for (std::size_t i = 0; i < kRows; ++i) reals[c][i] = static_cast<double>((i * 2654435761u + c) % 1'000'003);
  std::vector<std::string> values(kRows);
  std::vector<qp::TextValue> texts(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    values[i] = "a comment of some length about order " + std::to_string((i * 40503u) % 500'009);
    texts[i] = {values[i], 1, i % 29 == 0};
  }
  std::vector<qp::ColumnView> columns;
  for (const auto& column : reals) columns.push_back({qp::Kind::float64, column.data(), kRows});
  for (int c = 0; c < 2; ++c) {
    qp::ColumnView text{qp::Kind::text, nullptr, kRows};
    text.texts = texts.data();
    columns.push_back(text);
  }
  qp::Options counts;
  counts.numeric_figures = false;
  counts.threads = 4;
  std::vector<qp::ColumnProfile> free_run, bounded;
  const std::size_t unbounded_peak = peak_of([&] { free_run = qp::profile_columns(columns, counts); });
  counts.working_bytes = std::size_t{2} << 20;
  const std::size_t bounded_peak = peak_of([&] { bounded = qp::profile_columns(columns, counts); });
  EXPECT_LT(bounded_peak, counts.working_bytes * 5 / 4);
  EXPECT_GT(unbounded_peak, 2 * counts.working_bytes);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(bounded[c].unique, free_run[c].unique);
    EXPECT_EQ(bounded[c].missing, free_run[c].missing);
  }
}
