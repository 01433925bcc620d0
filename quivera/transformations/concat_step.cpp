// Concatenating the current frame with other frames of the notebook, one
// under the other or side by side.
#include "quivera/glue.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.transformations.concat_step"};

// Names of the notebook's frames that code can refer to: identifiers, and
// none of IPython's output-cache names (they start with an underscore).
py::list frame_names(py::object symbols) {
  py::dict snapshot = dict_copy(symbols);
  py::object DataFrame = pandas().attr("DataFrame");
  py::list names;
  for (auto item : snapshot) {
    if (!py::isinstance<py::str>(item.first) || !py::isinstance(item.second, DataFrame)) continue;
    std::string name = item.first.cast<std::string>();
    if (name.empty() || name[0] == '_' || name == "In" || name == "Out") continue;
    if (!truthy(uses::helper.get("is_identifier")(item.first))) continue;
    names.append(item.first);
  }
  names.attr("sort")();
  return names;
}

py::tuple direction(const char* label, const char* value) { return py::make_tuple(label, value); }

}  // namespace

PYBIND11_MODULE(concat_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The dialog that concatenates frames.";
  m.def("_frame_names", frame_names, py::arg("symbols"),
        "The sorted names of the frames in `symbols` that generated code can refer to.");

  ClassBuilder(m, "Concat", {uses::helper.get("Transformation")},
               "Concatenates the current frame with other frames of the notebook, vertically (rows "
               "of all frames one under the other) or horizontally (columns side by side).")
      .attr("modal_title", py::str("Concatenate"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::object symbols = self.attr("frame_keeper").attr("symbols");
        self.attr("frames_input") = uses::widgets.get("Multiselect")(
            "options"_a = this_module.get("_frame_names")(symbols), "placeholder"_a = "Choose dataframes",
            "focus_after_init"_a = true, "width"_a = "lg", "on_change"_a = self.attr("_maybe_update_code_preview"));
        self.attr("direction_input") = uses::widgets.get("Singleselect")(
            "options"_a = list_of({direction("vertically (append rows)", "vertical"),
                                   direction("horizontally (append columns)", "horizontal")}),
            "set_soft_value"_a = true, "width"_a = "lg", "on_change"_a = self.attr("_maybe_update_code_preview"));
      })
      .def("render",
           [](Self self, py::kwargs) {
             auto html = [](const char* text) { return ipywidgets().attr("HTML")("value"_a = text); };
             self.attr("set_title")(self.type().attr("modal_title"));
             self.attr("set_content")(html("Concatenate the current dataframe with"), self.attr("frames_input"),
                                      html("Direction"), self.attr("direction_input"), self.attr("rename_df_group"));
           })
      .def("_chosen_frames", [](Self self) { return py::list(self.attr("frames_input").attr("value")); })
      .def("is_valid_transformation",
           [](Self self) {
             py::list chosen = self.attr("_chosen_frames")();
             if (py::len(chosen) == 0) {
               raise_user_error(std::string("Please choose at least one dataframe to concatenate with."));
             }
             for (auto name : chosen) {
               if (!truthy(uses::helper.get("is_identifier")(name))) {
                 raise_user_error(py::str("<b>{}</b> is not a variable name.").format(escaped(name)));
               }
             }
             return true;
           })
      .def(
          "get_code",
          [](Self self) {
            // Frame names are variables of the namespace, checked as identifiers.
            std::string frames = "DF_OLD";
            for (auto name : py::list(self.attr("_chosen_frames")()))
              frames += ", " + py::str(name).cast<std::string>();
            bool horizontal = py::str(self.attr("direction_input").attr("value")).equal(py::str("horizontal"));
            return py::str("DF_NEW = pd.concat([" + frames + "]" + (horizontal ? ", axis=1)" : ", ignore_index=True)"));
          })
      .def("get_description",
           [](Self self) {
             py::list names;
             for (auto name : py::list(self.attr("_chosen_frames")()))
               names.append(py::str("<b>{}</b>").format(escaped(name)));
             bool horizontal = py::str(self.attr("direction_input").attr("value")).equal(py::str("horizontal"));
             return py::str("<b>Concatenate</b> with {} {}")
                 .format(py::str(", ").attr("join")(names), horizontal ? "horizontally" : "vertically");
           })
      .def("get_metainfos",
           [](Self self) {
             py::dict properties;
             properties["direction"] = self.attr("direction_input").attr("value");
             properties["frame_count"] = py::len(self.attr("_chosen_frames")());
             return properties;
           })
      .def("test_set_frames", written::sets_value_of("frames_input"), py::arg("names"))
      .def("test_set_direction", written::sets_value_of("direction_input"), py::arg("direction"))
      .finish();
}
