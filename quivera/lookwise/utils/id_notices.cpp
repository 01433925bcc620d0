// Notices the analysis suite shows in place of a chart.
#include "quivera/glue.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
}  // namespace uses

namespace {

// An id column has a distinct value in every row, so no chart of it says
// anything; the user is told why instead. The column's label is data and is
// escaped before it enters the notice's HTML.
py::object user_info_when_one_column_is_id(py::object column) {
  py::str name = escaped(column);
  py::str message = py::str(
                        "The column <b>{}</b> is an ID column: it has as many distinct values as the "
                        "dataframe has rows, so no plot is shown for it.")
                        .format(name);
  return uses::helper.get("notification")(message, "type"_a = "info");
}

}  // namespace

PYBIND11_MODULE(id_notices, m) {
  declare_uses(m, {uses::helper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Notices of the analysis suite.";
  m.def("_user_info_when_one_column_is_id", user_info_when_one_column_is_id, py::arg("column"),
        "An info notice that `column` is an ID column, which is why no plot is shown.");
}
