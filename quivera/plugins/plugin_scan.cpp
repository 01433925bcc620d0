// Kept so that plugins that import it still load; plugin discovery lives in
// plugin_bases. It defines nothing.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(plugin_scan, m) {}
