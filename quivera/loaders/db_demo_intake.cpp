// The sample-data loader under a second module name: the same class, so it
// is listed once among the loaders.
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule sample_frames{"quivera.loaders.sample_frames"};
}  // namespace uses

PYBIND11_MODULE(db_demo_intake, m) {
  declare_uses(m, {uses::sample_frames});
  m.doc() = "The loader of the sample data sets (also quivera.loaders.sample_frames).";
  m.attr("SampleFrames") = uses::sample_frames.get("SampleFrames");
}
