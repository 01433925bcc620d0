// A numpy array's values read in place by a C++ scan, where the array is
// laid out as the scan reads it: one dimension of `T` in this machine's byte
// order, the rows next to each other and aligned. Any other buffer (written
// big-endian, a strided view such as one column of a 2-D block, another
// item type) is left to the caller's general path, which reads it through
// numpy or pandas as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "quivera/glue.hpp"

namespace quivera {

template <class T>
std::optional<std::span<const T>> native_span(py::handle values) {
  if (!py::isinstance<py::array>(values)) return std::nullopt;
  auto array = py::reinterpret_borrow<py::array>(values);
  // (numpy's == tells byte orders apart: >i8 is no int64 here)
  if (array.ndim() != 1 || !array.dtype().equal(py::dtype::of<T>())) return std::nullopt;
  const int layout = py::array::c_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  if ((array.flags() & layout) != layout) return std::nullopt;
  return std::span<const T>(static_cast<const T*>(array.data()), static_cast<std::size_t>(array.shape(0)));
}

}  // namespace quivera
