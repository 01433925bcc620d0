// Rewriting every column name into lower-case snake_case.
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
}  // namespace uses

namespace {

// Raw HTML markup that render hands to the info notification shown below the dialog's own text.
const char* const kFeedback =
    "<b>Like this feature?</b>\n"
    "                <p>If you like this feature and want us to add more options, please\n"
    "                <a href=\"mailto:feedback@quivera.dev\" class=\"quivera-link\">\n"
    "                send us a message</a>.</p>";

// The names are cleaned with pandas' text methods, which need at least one
// name and only text names.
bool check_names(Self self) {
  // The frame is read through get_df on every check, so the names checked are those of the current
  // frame.
  py::object columns = self.attr("get_df")().attr("columns");
  // A frame without columns is refused first, since there would be no names to rewrite.
  if (py::len(columns) == 0) {
    raise_user_error(std::string(
        "The dataframe has no columns, so there are no names to clean.<br>Please add columns first, or close this "
        "window."));
  }
  // Names are checked one by one, and the first one that is not a Python str is named. For
  // example, a column named 0 shows as 0 and type int. Both parts are escaped because they go into
  // HTML.
  for (auto name : columns) {
    if (py::isinstance<py::str>(name)) continue;
    raise_user_error(py::str("The column name <b>{}</b> is not text (it is a {}), and only text names can be "
                             "cleaned.<br>Please rename that column to a text first (with <b>Rename columns</b>).")
                         .format(escaped(py::repr(name)), escaped(py::type::of(name).attr("__name__"))));
  }
  // Reaching this line means every name is text.
  return true;
}

}  // namespace

PYBIND11_MODULE(tidy_names_step, m) {
  declare_uses(m, {uses::helper});
  m.doc() = "The dialog that tidies column names.";

  // is_valid_transformation runs check_names. get_description and get_code both read
  // edits::tidy_names(), so the shown description and the written code come from one definition.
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
      .def("is_valid_transformation", check_names)
      .def("get_description", [](Self) { return written::as_str(edits::tidy_names().description); })
      .def("get_code", [](Self) { return written::as_str(edits::tidy_names().code); })
      .finish();
}
