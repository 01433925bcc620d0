// The type of the functions that the package's modules define, the test of a
// text column every dialog shares, and the kinds of columns of objects that
// frames keep (column_type.hpp).
#include "quivera/column_type.hpp"
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

PYBIND11_MODULE(_kinds, m) {
  m.def("_f", [] {});
  m.attr("CyFunctionType") = py::type::of(m.attr("_f"));
  m.def(
      "is_text_dtype", [](py::handle dtype) { return quivera::is_text_dtype(dtype); }, py::arg("dtype"),
      "Whether the dtype stores text: object, StringDtype in any storage, or pd.ArrowDtype of a string type.");
  m.def(
      "text_columns", [](py::handle df) { return quivera::text_columns(df); }, py::arg("df"),
      "The labels of the frame's text columns, in frame order.");
  m.attr("_object_kinds") = py::dict();
  m.attr("_object_kind_frames") = py::dict();
  m.attr("_object_cell_passes") = 0;
  m.def(
      "_forget_frame", [](py::object frame_id, py::object) { quivera::column_fit::kinds_kept::forget_frame(frame_id); },
      py::arg("frame_id"), py::arg("reference"), "Lets go of the column kinds kept for a frame that went.");
}
