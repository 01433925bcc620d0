// The plots of column pairs with a numeric side: bin arithmetic and heatmap
// matrices (counted by the C++ binning kernels), the heatmap figure with
// marginal bars and bin sliders, and the views built from them.
#pragma once

#include "suite.hpp"

namespace quivera::explore {

void define_bins(py::module_& m);             // bin arithmetic, heatmap matrices
void define_heatmap_figure(py::module_& m);   // hover texts, layout, marginal bars, bin slider
void define_numeric_pairs(py::module_& m);    // density and frequency heatmaps, scatter, tab set

// A counter of one numeric pair over the rows where both values are present:
// count(nx, ny, frequencies) gives the heatmap data; the bins of the axis
// whose count did not change are reused from the last count. Counting runs
// without the GIL, one count at a time.
py::object numeric_pair_counter(py::object df, py::object x, py::object y);

}  // namespace quivera::explore
