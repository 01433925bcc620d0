// Python values written as code: the one way names, text and values from
// users and their data reach generated pandas code.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace quivera {

// The code that evaluates to `value` with `pd` and `np` imported:
// str as its literal (see text::py_str_literal), bool, None, int, float
// (nan as np.nan, infinities as np.inf), numpy scalars through .item(),
// pd.Timestamp('...') with its time zone, pd.Timedelta('...'), NaT as pd.NaT,
// pd.NA, pd.Period('...', freq='...'), pd.Interval(left, right, closed=...),
// complex, bytes, and lists, tuples, sets and dicts of these. Any other value
// raises the user error (QuiveraError) naming its type: no code is written
// that would fail when it runs.
std::string code_literal(pybind11::handle value);

// A Python str as UTF-8 that survives lone surrogates (column names may hold
// anything a file held).
std::string utf8(pybind11::handle text);

}  // namespace quivera
