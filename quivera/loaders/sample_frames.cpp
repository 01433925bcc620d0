// The sample-data loader: loads one of the two data sets shipped with the
// package into a new interface. The data sets are the package's own files,
// reachable as quv.titanic_csv and quv.sales_csv.
#include <stdexcept>
#include <string>

#include "quivera/glue.hpp"
#include "quivera/pivot_code.hpp"

using namespace quivera;

namespace uses {
// helper supplies DF_NEW, the variable name that get_code assigns the frame to, and plugins
// supplies the LoaderPlugin base and the Singleselect widget.
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule plugins{"quivera.plugins"};
}  // namespace uses

namespace {

// One choice in the selector: label is what the user sees, code is the pandas read expression that
// becomes the option's value and later the source handed to pivot::sample_frame_code, and
// description is shown with the label.
struct SampleDataSet {
  const char* label;
  const char* code;
  const char* description;
};

// Order matters: the first entry's code is the selector's initial value in the constructor.
const SampleDataSet kDataSets[] = {
    {"Titanic dataset", "pd.read_csv(quv.titanic_csv)",
     "Each row is a passenger on the Titanic - often used for classifications"},
    {"Sales dataset", "pd.read_csv(quv.sales_csv)",
     "Timeseries dataset - each row is a monthly sales figure for various products"},
};

// One option dict per table entry, in table order, keyed the way Singleselect is given its options
// here: label, value, description.
py::list data_set_options() {
  py::list options;
  for (const auto& data_set : kDataSets) {
    options.append(
        py::dict("label"_a = data_set.label, "value"_a = data_set.code, "description"_a = data_set.description));
  }
  return options;
}

// The quivera package is looked up in sys.modules, so it must already be imported when this module
// initialises; the path is the data folder beside the package's __file__.
py::str data_file(const char* name) {
  py::object package = import("sys").attr("modules")["quivera"];
  py::object folder = import("pathlib").attr("Path")(package.attr("__file__")).attr("parent");
  return py::str(folder.attr("joinpath")("data", name));
}

}  // namespace

PYBIND11_MODULE(sample_frames, m) {
  declare_uses(m, {uses::helper, uses::plugins});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The loader of the sample data sets.";
  // Both paths are computed once, at module initialisation; the read expressions in kDataSets
  // refer to them by attribute.
  m.attr("titanic_csv") = data_file("passengers.csv");
  m.attr("sales_csv") = data_file("monthly_sales.csv");

  ClassBuilder(m, "SampleFrames", {uses::plugins.get("LoaderPlugin")},
               "Loads a sample data set (a passenger list or monthly sales) into a new interface.")
      .attr("name", py::str("Load dummy data"))
      .attr("description", py::str("Load a sample data set for trying quivera"))
      .attr("new_df_name_placeholder", py::str("df"))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // Positional arguments are refused before the base constructor runs; all keywords go on to
        // LoaderPlugin.
        if (py::len(args) > 0) raise(PyExc_TypeError, std::string("SampleFrames only accepts keyword arguments"));
        self.super().attr("__init__")(**kwargs);
        // Starting on the first data set means get_code has a source even if the user never
        // touches the selector.
        self.attr("dataset") = uses::plugins.get("Singleselect")("options"_a = data_set_options(),
                                                                 "value"_a = kDataSets[0].code, "width"_a = "xl");
      })
      .def("render",
           [](Self self) {
             self.attr("set_title")("Load dummy data");
             self.attr("set_content")(
                 ipywidgets().attr("HTML")("value"_a = "Load a dummy data set for testing quivera"),
                 self.attr("dataset"), self.attr("new_df_name_group"), self.attr("execute_button"));
           })
      .def(
          "get_code",
          [](Self self) {
            py::object chosen = self.attr("dataset").attr("value");
            // A cleared selection (None) becomes an empty source, which is left to
            // pivot::sample_frame_code to accept or reject.
            std::string source = chosen.is_none() ? std::string() : utf8(chosen);
            try {
              return from_utf8(pivot::sample_frame_code(utf8(uses::helper.get("DF_NEW")), source));
            } catch (const std::invalid_argument& error) {
              // Only std::invalid_argument from the code builder turns into a user error, with its
              // message as the text; any other exception passes on unchanged.
              raise_user_error(std::string(error.what()));
            }
          },
          "Imports pandas and quivera and reads the chosen data set into DF_NEW.")
      .finish();
}
