// The exact-numbers scan over a Series' numpy buffer: answered where the
// values are numpy's 64-bit numbers and the column's storage numpy's
// integers or 32/64-bit floats; left to pandas elsewhere.
#pragma once

#include <optional>

#include "quivera/exact_numbers.hpp"
#include "quivera/glue.hpp"

namespace quivera::exact_numbers {

// The number type of a numpy `storage` type the scan knows, or none.
inline std::optional<NumberType> number_type_of(py::handle storage) {
  if (!py::isinstance(storage, numpy().attr("dtype"))) return std::nullopt;
  std::string kind = py::str(storage.attr("kind"));
  int bits = storage.attr("itemsize").cast<int>() * 8;
  if (kind == "i" || kind == "u") return NumberType{NumberType::Kind::whole, kind == "i", bits};
  if (kind == "f") return NumberType{NumberType::Kind::fraction, true, bits};
  return std::nullopt;
}

// Whether a column stored as `storage` holds every number of the Series
// `values` as it is, in the rows `mask` (a numpy bool array, or None: every
// row) is `where_true` for, or none where the scan cannot tell and pandas
// must be asked. NaN counts as a missing value where `missing_fits`.
inline std::optional<bool> holds_every_number(py::handle values, py::handle storage, py::handle mask = py::none(),
                                              bool where_true = true, bool missing_fits = true) {
  auto target = number_type_of(storage);
  auto source = number_type_of(values.attr("dtype"));
  if (!target || !source || source->bits != 64 || !py::isinstance(values, pandas().attr("Series"))) return std::nullopt;
  py::array buffer = numpy().attr("ascontiguousarray")(values.attr("to_numpy")());
  py::array_t<std::uint8_t> marks =
      mask.is_none() ? py::array_t<std::uint8_t>(0)
                     : py::array_t<std::uint8_t>(numpy().attr("ascontiguousarray")(mask).attr("view")("uint8"));
  if (!mask.is_none() && marks.size() != buffer.size()) return std::nullopt;
  auto size = static_cast<std::size_t>(buffer.size());
  Taken taken{std::span<const std::uint8_t>(marks.data(), static_cast<std::size_t>(marks.size())), where_true,
              missing_fits};
  std::optional<std::size_t> changed;
  py::gil_scoped_release unlocked;
  if (source->kind == NumberType::Kind::fraction) {
    changed = first_changed(std::span<const double>(static_cast<const double*>(buffer.data()), size), *target, taken);
  } else if (source->is_signed) {
    changed = first_changed(std::span<const std::int64_t>(static_cast<const std::int64_t*>(buffer.data()), size),
                            *target, taken);
  } else {
    changed = first_changed(std::span<const std::uint64_t>(static_cast<const std::uint64_t*>(buffer.data()), size),
                            *target, taken);
  }
  return !changed.has_value();
}

}  // namespace quivera::exact_numbers
