// The place of example plugins; it defines nothing, and plugins may import it.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(examples, m) {}
