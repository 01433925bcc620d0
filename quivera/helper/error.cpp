// The user-error exception: its message is HTML shown to the user.
#include "quivera/classes.hpp"

PYBIND11_MODULE(error, m) {
  quivera::ClassBuilder(m, "QuiveraError", {quivera::import("builtins").attr("Exception")},
                        "An error the user can fix; its message is HTML shown to the user.")
      .finish();
}
