// The exact-numbers scan over a Series' numpy buffer: answered where the
// values are numpy's 64-bit numbers, read in place (native_span), and the
// column's storage numpy's integers or 32/64-bit floats; left to pandas
// elsewhere.
#pragma once

#include <optional>

#include "quivera/exact_numbers.hpp"
#include "quivera/glue.hpp"
#include "quivera/native_buffer.hpp"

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
// must be asked: a buffer not laid out as the scan reads it (big-endian,
// strided) included. NaN counts as a missing value where `missing_fits`.
inline std::optional<bool> holds_every_number(py::handle values, py::handle storage, py::handle mask = py::none(),
                                              bool where_true = true, bool missing_fits = true) {
  auto target = number_type_of(storage);
  auto source = number_type_of(values.attr("dtype"));
  if (!target || !source || source->bits != 64 || !py::isinstance(values, pandas().attr("Series"))) return std::nullopt;
  py::object buffer = values.attr("to_numpy")();
  py::array_t<std::uint8_t> marks =
      mask.is_none() ? py::array_t<std::uint8_t>(0)
                     : py::array_t<std::uint8_t>(numpy().attr("ascontiguousarray")(mask).attr("view")("uint8"));
  if (!mask.is_none() && marks.size() != py::len(buffer)) return std::nullopt;
  Taken taken{std::span<const std::uint8_t>(marks.data(), static_cast<std::size_t>(marks.size())), where_true,
              missing_fits};
  auto first_of = [&](auto span) -> std::optional<bool> {
    if (!span) return std::nullopt;
    py::gil_scoped_release unlocked;
    return !first_changed(*span, *target, taken).has_value();
  };
  if (source->kind == NumberType::Kind::fraction) return first_of(native_span<double>(buffer));
  if (source->is_signed) return first_of(native_span<std::int64_t>(buffer));
  return first_of(native_span<std::uint64_t>(buffer));
}

}  // namespace quivera::exact_numbers
