// The user-error exception: its message is HTML shown to the user.
#include "quivera/classes.hpp"
#include "quivera/glue.hpp"

namespace uses {}  // namespace uses

PYBIND11_MODULE(error, m) {
  quivera::declare_uses(m, {});
  quivera::ClassBuilder(m, "QuiveraError", {quivera::builtins().attr("Exception")},
                        "An error the user can fix; its message is HTML shown to the user.")
      .finish();
}
