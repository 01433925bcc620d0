// Which columns hold text. pandas keeps text in many storages: object, "str"
// (Python- or Arrow-backed), "string[python]", "string[pyarrow]" and
// pd.ArrowDtype of pyarrow's string types; every dialog and view that looks
// for text columns asks here. A category of strings is a category, not text.
#pragma once

#include "quivera/glue.hpp"

#include <string>

namespace quivera {

// Whether `dtype` stores text: numpy object (which may also hold other
// values), pandas' StringDtype in any storage, or pd.ArrowDtype of "string"
// or "large_string" ("string_view" has no .str methods in pandas). Read
// without pandas' is_object_dtype, which raises on such Arrow types.
inline bool is_text_dtype(py::handle dtype) {
  if (py::isinstance(dtype, numpy().attr("dtype"))) return py::str(dtype.attr("kind")).equal(py::str("O"));
  if (py::isinstance(dtype, pandas().attr("StringDtype"))) return true;
  if (!py::isinstance(dtype, pandas().attr("ArrowDtype"))) return false;
  std::string arrow = py::str(dtype.attr("pyarrow_dtype"));
  return arrow == "string" || arrow == "large_string";
}

// The labels of `df`'s text columns, in frame order.
inline py::list text_columns(py::handle df) {
  py::list names;
  py::list labels = df.attr("columns").attr("tolist")();
  py::list dtypes = df.attr("dtypes").attr("tolist")();
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) {
    if (is_text_dtype(dtypes[i])) names.append(labels[i]);
  }
  return names;
}

}  // namespace quivera
