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

// The names under which select_dtypes finds `df`'s pd.ArrowDtype text columns
// ("string" finds only StringDtype, and "string[pyarrow]" names StringDtype
// too): "utf8[pyarrow]" and "large_string[pyarrow]", each once, in frame
// order. Empty for frames without them, so code for other frames stays
// free of pyarrow.
inline py::list arrow_text_dtype_names(py::handle df) {
  py::list names;
  for (auto dtype : df.attr("dtypes").attr("tolist")()) {
    if (!py::isinstance(dtype, pandas().attr("ArrowDtype")) || !is_text_dtype(dtype)) continue;
    py::str name(py::str(dtype.attr("pyarrow_dtype")).equal(py::str("string")) ? "utf8[pyarrow]"
                                                                               : "large_string[pyarrow]");
    if (!names.contains(name)) names.append(name);
  }
  return names;
}

}  // namespace quivera
