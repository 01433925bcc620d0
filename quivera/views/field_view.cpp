// Kept so that stored notebooks and plugins that import it still load; it
// defines nothing.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(field_view, m) {}
