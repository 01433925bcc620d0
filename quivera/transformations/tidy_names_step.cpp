// Rewriting every column name into lower-case snake_case.
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
}  // namespace uses

namespace {

const char* const kFeedback =
    "<b>Like this feature?</b>\n"
    "                <p>If you like this feature and want us to add more options, please\n"
    "                <a href=\"mailto:feedback@quivera.dev\" class=\"quivera-link\">\n"
    "                send us a message</a>.</p>";

}  // namespace

PYBIND11_MODULE(tidy_names_step, m) {
  declare_uses(m, {uses::helper});
  m.doc() = "The dialog that tidies column names.";

  ClassBuilder(m, "TidyNamesStep", {uses::helper.get("Transformation")},
               "Rewrites every column name: surrounding whitespace removed, camel case split by "
               "underscores, lower case, runs of blanks, underscores and hyphens as one underscore, "
               "punctuation removed. The result keeps the input frame's name.")
      .def_init([](Self self, py::kwargs kwargs) { self.super().attr("__init__")(**kwargs); })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Clean column names");
             self.attr("set_content")(
                 written::html("Remove leading and trailing whitespaces, convert to\n"
                               "                <code>snake_case</code>, and remove any punctuation."),
                 uses::helper.get("VSpace")("xl"), uses::helper.get("notification")(kFeedback, "type"_a = "info"));
           })
      .def("get_description", [](Self) { return written::as_str(edits::tidy_names().description); })
      .def("get_code", [](Self) { return written::as_str(edits::tidy_names().code); })
      .finish();
}
