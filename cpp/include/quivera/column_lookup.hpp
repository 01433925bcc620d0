// Finding a column again by a label that went through text (a grid header,
// a tab) or through the frame keeper, which may keep labels as their text.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

// `column` itself when the frame has it; otherwise the one label whose text
// equals the text of `column`, when exactly one does; else `column` unchanged.
inline py::object resolve_column(py::object df, py::object column) {
  py::object columns = df.attr("columns");
  if (truthy(columns.attr("__contains__")(column))) return column;
  py::object found = py::none();
  std::size_t matches = 0;
  for (auto label : columns) {
    if (py::str(label).equal(py::str(column))) {
      found = py::reinterpret_borrow<py::object>(label);
      ++matches;
    }
  }
  return matches == 1 ? found : column;
}

}  // namespace quivera
