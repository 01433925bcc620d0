// Counting a float column into bins of one width, as np.histogram counts it
// over the edge list start, start + width, ..., start + count * width: each
// bin holds start <= v < next edge, the last one also its right edge, and
// values outside the edges or not a number fall out.
//
// A first count goes over the values once (count_in_bins), on several
// threads; the column can then be sorted once (sorted_for_counting), and every
// count after that, at any width or limits, is a binary search per edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace quivera::histogram {

struct EvenBins {
  double start = 0;
  double width = 1;
  std::size_t count = 1;  // number of bins, at least 1
  // Values above it fall out even where the last edge lies beyond it: the
  // histogram draws the rows within its limits only.
  double upper = std::numeric_limits<double>::infinity();
};

// Edge i, computed from start as Python's `start + i*width` computes it
// (never by adding the width repeatedly), so the edges equal those of the
// exported code.
double edge(const EvenBins& bins, std::size_t i);

// The values without NaN, in ascending order. Long columns are sorted in
// parts on up to `threads` threads (0: as many as the machine has, at most
// 8) and merged.
std::vector<double> sorted_for_counting(std::span<const double> values, unsigned threads = 0);

// The count of each bin over values that sorted_for_counting returned, in
// O(bins * log(values)). Bins without a finite start, a width above 0 or a
// count of at least 1 are an std::invalid_argument.
std::vector<std::int64_t> count_sorted_in_bins(std::span<const double> sorted, const EvenBins& bins);

// The smallest and largest value that is not NaN (infinities included), and
// how many there are: with none, min is +inf and max -inf.
struct ValueRange {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  std::size_t count = 0;
};
ValueRange value_range(std::span<const double> values);

// The same counts over the values as they stand (NaN falls out), in one
// pass: no sort needed, so the first count of a column costs a single read.
std::vector<std::int64_t> count_in_bins(std::span<const double> values, const EvenBins& bins);

}  // namespace quivera::histogram
