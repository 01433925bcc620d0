// The installed release and the version of the front-end widget module that
// the package's widgets ask the browser for.
#include "quivera/glue.hpp"

PYBIND11_MODULE(_release, m) {
  m.attr("__version__") = QUIVERA_VERSION;
  m.attr("__widgets_version__") = QUIVERA_WIDGETS_VERSION;
}
