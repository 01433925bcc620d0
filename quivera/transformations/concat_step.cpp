// Concatenating the current frame with other frames of the notebook, one
// under the other or side by side.
#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/written_code.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.transformations.concat_step"};

// Whether code can name `name` as a variable: an identifier, and none of
// IPython's output-cache names (they start with an underscore).
bool is_nameable(py::handle name) {
  if (!py::isinstance<py::str>(name)) return false;
  std::string text = name.cast<std::string>();
  if (text.empty() || text[0] == '_' || text == "In" || text == "Out") return false;
  return truthy(uses::helper.get("is_identifier")(name));
}

// Names of the notebook's frames that code can refer to, in the notebook's
// order.
py::list frame_names(py::object symbols) {
  py::dict snapshot = dict_copy(symbols);
  py::object DataFrame = pandas().attr("DataFrame");
  py::list names;
  for (auto item : snapshot) {
    if (is_nameable(item.first) && py::isinstance(item.second, DataFrame)) names.append(item.first);
  }
  return names;
}

// Side by side, pandas lines rows up by their labels, which it cannot do for
// a frame with a repeated label (unless all frames have the same labels):
// the first such frame is named with its label.
void refuse_repeated_row_labels(Self self, py::handle error) {
  py::list names = list_of({self.attr("_get_old_df_name")()});
  py::list frames = list_of({self.attr("get_df")()});
  py::dict candidates = self.attr("_frames");
  for (auto name : py::list(self.attr("_chosen_frames")())) {
    if (!candidates.contains(name)) continue;
    names.append(name);
    frames.append(candidates[name]);
  }
  for (py::ssize_t i = 0; i < py::len(frames); ++i) {
    py::object index = frames[i].attr("index");
    if (truthy(index.attr("is_unique"))) continue;
    py::object label = index.attr("__getitem__")(index.attr("duplicated")()).attr("__getitem__")(0);
    raise_user_error(py::str("The dataframe <b>{}</b> has the row label <b>{}</b> more than once, so its rows cannot "
                             "be lined up side by side with those of the other dataframes.<br>Please concatenate "
                             "vertically, or give it distinct row labels first (for example with "
                             "<code>.reset_index(drop=True)</code>).")
                         .format(escaped(names[i]), escaped_repr(label)),
                     error);
  }
}

// The frames a step can read besides its input, in the notebook's order: as
// the exported program binds them before the step, so that the interface
// and the exported cell compute on the same frames. Frames the program
// cannot name are left out, with a note for the user where the name is one
// they may look for.
py::tuple frame_candidates(py::object transformation) {
  py::dict program = transformation.attr("_program_frames")();
  py::object keeper = transformation.attr("frame_keeper");
  py::dict names = transformation.attr("_notebook_names")();
  // A start frame bound to no variable of the notebook has a stand-in name
  // that code cannot read.
  py::object start_name = py::getattr(keeper, "_original_df_name", py::none());
  if (!dict_copy(keeper.attr("symbols")).contains(start_name)) names.attr("pop")(start_name, py::none());
  py::object DataFrame = pandas().attr("DataFrame");
  py::dict frames;
  py::list notes;
  auto note = [&notes](py::handle name, const char* why) {
    notes.append(py::str("<b>{}</b> {}").format(escaped(name), why));
  };
  for (auto name : py::list(transformation.attr("_stale_frame_names")())) {
    if (!names.contains(name) && is_nameable(name)) {
      note(name,
           "was left by an undone or renamed step: the exported code does not define it at this point, so it "
           "cannot be used here.");
    }
  }
  for (auto [name, frame] : names) {
    if (!is_nameable(name)) continue;
    if (program.contains(name) && program[name].is_none()) {
      note(name, "is no longer kept by the undo history.");
      continue;
    }
    if (!py::isinstance(frame, DataFrame)) continue;
    std::string text = utf8(name);
    if (text == "DF_OLD" || text == "DF_NEW" || text == "pd" || text == "np") {
      note(name, "has a name that the generated code uses itself; bind it to another variable to use it here.");
    } else {
      frames[name] = frame;
    }
  }
  return py::make_tuple(frames, notes);
}

// The notes of frames left out, as one widget, or None.
py::object left_out_note(py::list notes) {
  if (py::len(notes) == 0) return py::none();
  return uses::helper.get("notification")(py::str("Not offered: {}").format(py::str("<br>").attr("join")(notes)),
                                          "type"_a = "info");
}

py::tuple direction(const char* label, const char* value) { return py::make_tuple(label, value); }

}  // namespace

PYBIND11_MODULE(concat_step, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The dialog that concatenates frames.";
  m.def("_frame_names", frame_names, py::arg("symbols"),
        "The names of the frames in `symbols` that generated code can refer to, in their order.");
  m.def("_frame_candidates", frame_candidates, py::arg("transformation"),
        "The frames the dialog's step can read by name, as the exported program binds them before the step, "
        "in the notebook's order; and the notes on the frames left out (HTML).");
  m.def("_left_out_note", left_out_note, py::arg("notes"), "The notes of frames left out as one widget, or None.");

  ClassBuilder(m, "Concat", {uses::helper.get("Transformation")},
               "Concatenates the current frame with other frames of the notebook, vertically (rows "
               "of all frames one under the other) or horizontally (columns side by side).")
      .attr("modal_title", py::str("Concatenate"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        py::tuple candidates = frame_candidates(self.obj);
        self.attr("_frames") = candidates[0];
        self.attr("_left_out_note") = left_out_note(candidates[1]);
        self.attr("frames_input") = uses::widgets.get("Multiselect")(
            "options"_a = frame_names(candidates[0]), "placeholder"_a = "Choose dataframes",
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
             py::list content = list_of({html("Concatenate the current dataframe with"), self.attr("frames_input")});
             if (!self.attr("_left_out_note").is_none()) content.append(self.attr("_left_out_note"));
             for (auto part : list_of({html("Direction"), self.attr("direction_input"), self.attr("rename_df_group")}))
               content.append(part);
             self.attr("set_content")(*content);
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
      .def("get_result_df",
           [](Self self) {
             try {
               return self.super().attr("get_result_df")();
             } catch (py::error_already_set& error) {
               if (error.matches(pandas().attr("errors").attr("InvalidIndexError"))) {
                 refuse_repeated_row_labels(self, error.value());
               }
               throw;
             }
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
