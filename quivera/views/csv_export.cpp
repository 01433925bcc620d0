// Export to CSV: writes the current frame to a file, without its index.
#include "quivera/export_form.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule widgets{"quivera.widgets"};
}  // namespace uses

PYBIND11_MODULE(csv_export, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The export of the current frame to a CSV file.";
  ClassBuilder view(m, "CsvExportView", {uses::helper.get("Viewable")},
                    "Writes the current frame to a CSV file; a relative path is taken from the kernel's working "
                    "directory.");
  // The Text input's default name is df.csv and the view itself goes in as its execute argument;
  // _export and _csv_export read the widget back through the attribute named file_name_input.
  view.def("render", [](Self self) {
    render_export_form(self, "Export to CSV", "Export to CSV file in local directory", "file_name_input",
                       uses::widgets.get("Text")("value"_a = "df.csv", "execute"_a = self.obj));
  });
  def_export_execution(view)
      .def(
          "_export",
          [](Self self) {
            // Only the exact empty string is refused here, before anything is written; any other
            // text, such as a name of spaces, goes on to to_csv.
            if (py::str(self.attr("file_name_input").attr("value")).equal(py::str(""))) {
              return refuse_export(self, py::str("The file/path name cannot be empty"));
            }
            self.attr("_csv_export")();
            // False goes back to the machinery that def_export_execution sets up after a
            // successful write, and the method's doc says the form then stays open.
            return false;
          },
          "Checks the name and writes; the form stays open with a notice of what happened.")
      .def("_csv_export",
           [](Self self) {
             py::object df = self.attr("frame_keeper").attr("get_current_df")();
             py::object name = self.attr("file_name_input").attr("value");
             // index=False leaves the frame's index out of the file, and a relative name is
             // resolved against the kernel process's working directory.
             df.attr("to_csv")(name, "index"_a = false);
             // The action is logged only after to_csv returns, so a write that raises leaves no
             // log entry and no success notice.
             uses::helper.get("log_action")("export", self.obj, "export to csv");
             // The side window stays open: the user sees where the file went.
             py::object path = import("os.path").attr("abspath")(name);
             py::list notice;
             // The {:,} format adds thousands separators, so 12345 rows show as 12,345; the path
             // is escaped because it is placed inside HTML bold tags.
             notice.append(
                 uses::helper.get("notification")(py::str("Wrote {:,} rows and {:,} columns to <b>{}</b>.")
                                                      .format(py::len(df), py::len(df.attr("columns")), escaped(path)),
                                                  "type"_a = "success"));
             // Replacing the children of warning removes any earlier notice, such as an empty-name
             // refusal, and leaves only this one.
             replace_children(self.attr("warning"), notice);
           })
      .finish();
}
