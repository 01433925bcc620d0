// What the dialogs built around a row filter's condition section (the row
// filter and the conditional assignment) share: the section decides whether
// the form is complete, and the test hooks fill its last row.
#pragma once

#include "quivera/glue.hpp"

namespace quivera::condition_dialog {

// is_valid_transformation, test_select_column(column) and test_filter(**kwargs),
// all handed to the dialog's `condition_section`.
inline ClassBuilder& add_section_hooks(ClassBuilder& dialog) {
  return dialog
      .def("is_valid_transformation",
           [](Self self) { return self.attr("condition_section").attr("is_valid_condition")(); })
      .def(
          "test_select_column",
          [](Self self, py::object column) { self.attr("condition_section").attr("test_select_column")(column); },
          py::arg("column"))
      .def("test_filter",
           [](Self self, py::kwargs kwargs) { self.attr("condition_section").attr("test_filter")(**kwargs); });
}

}  // namespace quivera::condition_dialog
