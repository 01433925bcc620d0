// pandas builds no index of half floats (float16): a join on, a pivot by or
// indicator columns of such a column fail inside pandas, so dialogs refuse
// them before their code runs.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

inline bool is_half_float(py::handle series) { return py::str(series.attr("dtype")).equal(py::str("float16")); }

// Refuses the first of `columns` of `df` that holds half floats; `use` says
// what pandas cannot do with it ("join on").
inline void refuse_half_float_columns(py::handle df, py::handle columns, const char* use) {
  for (auto column : columns) {
    py::object series = df.attr("__getitem__")(column);
    if (!py::isinstance(series, pandas().attr("Series")) || !is_half_float(series)) continue;
    raise_user_error(py::str("The column <b>{}</b> holds half-precision numbers (float16), which pandas cannot {}. "
                             "Please convert it to float32 or float64 with <b>Change data type</b> first.")
                         .format(escaped(column), use));
  }
}

}  // namespace quivera
