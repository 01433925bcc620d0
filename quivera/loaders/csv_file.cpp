// The CSV file loader as a loader: the folder browser and options form of
// quivera.views.file_intake, whose "Open CSV file" loads the file into a new
// interface under the typed name.
#include <string>

#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule file_intake{"quivera.views.file_intake"};
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule plugins{"quivera.plugins"};
}  // namespace uses

PYBIND11_MODULE(csv_file, m) {
  declare_uses(m, {uses::file_intake, uses::helper, uses::plugins});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The loader of a CSV file chosen in a folder browser.";
  ClassBuilder(m, "CsvFileLoader", {uses::plugins.get("LoaderPlugin")},
               "Loads a CSV file chosen in a folder browser into a new interface.")
      .attr("name", py::str("Load CSV file"))
      .attr("description", py::str("Choose a CSV file in a folder of the kernel's machine"))
      .attr("new_df_name_placeholder", py::str("df"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        if (py::len(args) > 0) raise(PyExc_TypeError, std::string("CsvFileLoader only accepts keyword arguments"));
        self.super().attr("__init__")(**kwargs);
        self.attr("read_code") = py::none();
        self.attr("csv_loader") = uses::file_intake.get("CSVLoader")(self.attr("_open_csv"));
      })
      .def("render",
           [](Self self) {
             self.attr("set_title")("Load CSV file");
             self.attr("set_content")(self.attr("csv_loader"));
           })
      .def(
          "_open_csv",
          [](Self self, py::object df_name, py::object code) {
            self.attr("new_df_name_input").attr("value") = df_name;
            self.attr("read_code") = code;
            self.attr("execute")();
          },
          py::kw_only(), py::arg("df_name"), py::arg("code"),
          "The options form's callback: loads the file with the name and read expression given.")
      .def(
          "get_code",
          [](Self self) {
            if (self.attr("read_code").is_none()) raise_user_error(std::string("Please choose a CSV file to open."));
            return py::str("import pandas as pd\n{} = {}\n").format(uses::helper.get("DF_NEW"), self.attr("read_code"));
          })
      .finish();
}
