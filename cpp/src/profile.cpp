// The profiler's entry: a column to the path of its kind, and rows taken
// from a column.
#include "quivera/profile.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "profile_internal.hpp"
#include "profile_tables.hpp"

namespace quivera::profile {

// Exposes the shared hash_text to callers outside the profiler.
std::uint64_t text_hash(std::string_view bytes, std::uint8_t tag) { return hash_text(bytes, tag); }

namespace {

// Bytes a row takes in `data` for the column's kind.
std::size_t value_width(const ColumnView& column) {
  // Codes take the column's own code_width, and text rows take one pointer-sized object address
  // each.
  switch (column.kind) {
    case Kind::float64:
    case Kind::int64:
    case Kind::uint64:
    case Kind::time: return 8;
    case Kind::float32:
    case Kind::int32:
    case Kind::uint32: return 4;
    case Kind::int16:
    case Kind::uint16: return 2;
    case Kind::int8:
    case Kind::uint8:
    case Kind::boolean: return 1;
    case Kind::codes: return static_cast<std::size_t>(column.code_width);
    case Kind::text: return sizeof(std::uintptr_t);  // object addresses
  }
  // Fallback for a kind outside the switch.
  return 1;
}

}  // namespace

// Gathers the given rows into vectors owned by the result and points the returned view at them, so
// the view is valid only while `taken` is.
TakenRows take_rows(const ColumnView& column, const std::vector<std::size_t>& rows) {
  TakenRows taken;
  taken.view = column;
  taken.view.length = rows.size();
  // Zero stride means packed rows, as the width fallback below and strided() read it.
  taken.view.stride = 0;
  taken.view.arrow_chunks.clear();
  if (column.mask) {
    taken.mask.reserve(rows.size());
    for (std::size_t row : rows) taken.mask.push_back(column.mask[row]);
    taken.view.mask = taken.mask.data();
  }
  // Text comes either from a per-row texts array or from Arrow chunks. For chunks of 3 and 4 rows,
  // starts are {0,3}; row 5 gives upper_bound index 2, so chunk 1, local row 2.
  if (column.kind == Kind::text && (column.texts || !column.arrow_chunks.empty())) {
    taken.texts.reserve(rows.size());
    std::vector<std::size_t> starts;  // the first row of each chunk
    std::size_t first = 0;
    for (const auto& chunk : column.arrow_chunks) {
      starts.push_back(first);
      first += chunk.length;
    }
    for (std::size_t row : rows) {
      if (column.texts) {
        taken.texts.push_back(column.texts[row]);
        continue;
      }
      const auto c = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
      taken.texts.push_back(arrow_text_of(column.arrow_chunks[c], row - starts[c]));
    }
    // Texts now carry the rows, so no raw data is left in the view.
    taken.view.data = nullptr;
    taken.view.texts = taken.texts.data();
    return taken;
  }
  const std::size_t width = value_width(column);
  // Each row is copied byte-wise at its kind's width, read at the column's stride or at the packed
  // width.
  const std::ptrdiff_t stride = column.stride ? column.stride : static_cast<std::ptrdiff_t>(width);
  taken.values.resize(rows.size() * width);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::memcpy(taken.values.data() + i * width,
                static_cast<const char*>(column.data) + static_cast<std::ptrdiff_t>(rows[i]) * stride, width);
  taken.view.data = taken.values.data();
  return taken;
}

ColumnProfile profile_column(const ColumnView& column, const Options& options) {
  ColumnProfile out;
  out.rows = column.length;
  if (column.kind == Kind::text) {
    profile_text_column(column, options, out);
  } else {
    profile_number_column(column, options, out);
  }
  return out;
}

}  // namespace quivera::profile
