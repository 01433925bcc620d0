// The type of the functions that the package's modules define.
#include "quivera/glue.hpp"

PYBIND11_MODULE(_kinds, m) {
  m.def("_f", [] {});
  m.attr("CyFunctionType") = py::type::of(m.attr("_f"));
}
