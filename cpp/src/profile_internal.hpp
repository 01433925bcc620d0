// What the profiler's sources share besides the counting tables: reading a
// column's rows, running a column's work in parts on threads, and the entry
// of each path for one column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "quivera/profile.hpp"

namespace quivera::profile {

// A copy in each source that includes it, as the counting tables have.
namespace {

// Reads row `i` of a strided buffer.
template <class T>
struct Strided {
  const char* base;
  std::ptrdiff_t stride;
  T operator[](std::size_t i) const {
    T value;
    std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof(T));
    return value;
  }
};

template <class T>
Strided<T> strided(const ColumnView& column) {
  return {static_cast<const char*>(column.data),
          column.stride ? column.stride : static_cast<std::ptrdiff_t>(sizeof(T))};
}

// Runs f(0) .. f(parts - 1) at the same time and rethrows the first failure
// once all are done. Each part has a thread of its own while the caller
// waits: the parts read what `f` holds of the caller's frame on every row,
// and a caller running a part itself writes its calls' stack right beside
// that, in the same cache lines, slowing every other part several times.
template <class F>
void run_parts(unsigned parts, F&& f) {
  if (parts <= 1) {
    f(0u);
    return;
  }
  std::vector<std::exception_ptr> failures(parts);
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(parts);
    for (unsigned part = 0; part < parts; ++part)
      helpers.emplace_back([&f, &failures, part] {
        try {
          f(part);
        } catch (...) {
          failures[part] = std::current_exception();
        }
      });
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Arrow strings: the bytes between two offsets, a cleared validity bit for
// a missing row.
template <class Offset>
TextValue arrow_text(const ArrowTextChunk& chunk, std::size_t i) {
  const std::size_t at = chunk.offset + i;
  TextValue value;
  if (chunk.validity && !((chunk.validity[at >> 3] >> (at & 7)) & 1)) {
    value.missing = true;
    return value;
  }
  const auto* offsets = static_cast<const Offset*>(chunk.offsets);
  const auto begin = static_cast<std::size_t>(offsets[at]);
  value.bytes = std::string_view(chunk.data + begin, static_cast<std::size_t>(offsets[at + 1]) - begin);
  return value;
}

inline TextValue arrow_text_of(const ArrowTextChunk& chunk, std::size_t i) {
  return chunk.offset_width == 8 ? arrow_text<std::int64_t>(chunk, i) : arrow_text<std::int32_t>(chunk, i);
}

}  // namespace

// One column of a number kind (booleans, times and categorical codes among
// them) or of text, on the calling thread and the threads options give it.
void profile_number_column(const ColumnView& column, const Options& options, ColumnProfile& out);
void profile_text_column(const ColumnView& column, const Options& options, ColumnProfile& out);

// Whether the column is counted in buckets, its keys held while it is (see
// count_distinct_values).
bool counted_in_buckets(const ColumnView& column, const Options& options);

// Whether a number column (times among them) is sorted in parts on the
// threads its options give it: long, with mostly distinct values among its
// first rows, and asked for more than its distinct values.
bool sorted_in_parts(const ColumnView& column, const Options& options);

// Whether a text column's table grows with its rows: most of its first rows
// hold texts not seen before among them (as count_texts sizes its table).
bool text_table_grows(const ColumnView& column);

}  // namespace quivera::profile
