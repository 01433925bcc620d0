// The CSV file loader as a loader: the folder browser and options form of
// quivera.views.file_intake, whose "Open CSV file" loads the file into a new
// interface under the typed name.
#include <string>

#include "quivera/csv_separator.hpp"
#include "quivera/glue.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule file_intake{"quivera.views.file_intake"};
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule plugins{"quivera.plugins"};
}  // namespace uses

namespace {

// What the loader tried, in the user's words: the file, its separators and
// the encoding pandas reads by default.
py::str what_was_tried(Self self) {
  py::object options = self.attr("csv_loader").attr("options_section").attr("children")[py::int_(0)];
  py::object path = py::getattr(options, "path", py::none());
  py::str file = path.is_none() ? py::str("the file") : py::str("<b>{}</b>").format(escaped(path));
  if (!py::hasattr(options, "column_separator")) return py::str("Reading {} as UTF-8 text").format(file);
  return py::str("Reading {} as UTF-8 text with the value separator <b>{}</b> and the decimal separator <b>{}</b>")
      .format(file, escaped(py::repr(options.attr("column_separator").attr("value"))),
              escaped(py::repr(options.attr("decimal_separator").attr("value"))));
}

// A read that failed, told as what was tried and what to change; other
// failures are left as they are.
[[noreturn]] void explain_failed_read(Self self, py::error_already_set& error) {
  py::object exception = error.value();
  py::object errors = pandas().attr("errors");
  const char* advice = nullptr;
  if (py::isinstance(exception, errors.attr("EmptyDataError"))) {
    advice =
        " found nothing to read: the file is empty, or holds only blank lines.<br>Please choose a file with "
        "data.";
  } else if (py::isinstance(exception, py::handle(PyExc_UnicodeDecodeError))) {
    advice =
        " failed: the file holds bytes that are not UTF-8 text. It is either text in another encoding (such as "
        "Latin-1 or Windows-1252) or not a text file at all (a spreadsheet, an archive).<br>Please save the file "
        "as CSV in UTF-8, or read it in a notebook cell with <code>pd.read_csv(path, encoding='latin-1')</code> "
        "and show that dataframe.";
  } else if (py::isinstance(exception, errors.attr("ParserError"))) {
    advice =
        " failed: the rows of the file split into different numbers of values.<br>Please check the value "
        "separator (a semicolon, a tab?) and whether the file is a CSV file at all.";
  }
  if (advice == nullptr) throw error;
  raise_user_error(what_was_tried(self) + py::str(advice), exception);
}

// A file read with a value separator it does not use gives one column named
// by its whole header line: the separator that the file's start seems to use
// instead (csv::separator_in_use), or None. The start is read again the way
// pandas reads the file: decompressed as its name says, and as bytes, which
// the C parser decodes as UTF-8 (the loader's encoding), where separators and
// quotes are single bytes. It is read on until it holds the header and the
// rows judged, however long the header.
py::object separator_the_file_seems_to_use(py::object df, py::object used, py::object path) {
  py::object columns = df.attr("columns");
  if (py::len(columns) != 1 || !PyUnicode_Check(columns[py::int_(0)].ptr()) || path.is_none()) return py::none();
  std::string head;
  bool cut = true;
  try {
    py::object handles =
        import("pandas.io.common").attr("get_handle")(path, "rb", "compression"_a = "infer", "is_text"_a = false);
    try {
      for (std::size_t wanted = 64 * 1024; !csv::holds_the_rows_judged(head); wanted *= 2) {
        std::string more = py::bytes(handles.attr("handle").attr("read")(wanted));
        if (more.empty()) {
          cut = false;
          break;
        }
        head += more;
      }
    } catch (...) {
      handles.attr("close")();
      throw;
    }
    handles.attr("close")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_OSError)) throw;
    return py::none();  // gone or unreadable since it was read: no notice
  }
  // A tab is typed into the form as \t.
  std::string typed = used.is_none() ? std::string() : utf8(py::str(used));
  if (typed == "\\t") typed = "\t";
  auto separator = csv::separator_in_use(head, cut, typed);
  if (!separator) return py::none();
  return py::str(std::string(1, *separator));
}

// A column name in the notice: escaped, and cut after 60 characters.
py::str shown_name(py::handle name) {
  py::str text = py::str(name);
  if (py::len(text) > 60) text = py::str("{}\u2026").format(text[py::slice(0, 60, 1)]);
  return py::str("<b>{}</b>").format(escaped(text));
}

// The columns of the loaded frame in words: "one column, named <b>a</b>", "3
// columns, named <b>a</b>, <b>b</b> and <b>c</b>". Of more than five, the
// first two and the last two are named: pandas puts the fields a row has
// beyond the header into the index, whose levels come first, and the header
// line names the last column.
py::str columns_in_words(py::object columns) {
  const auto count = static_cast<std::size_t>(py::len(columns));
  if (count == 1) return py::str("one column, named {}").format(shown_name(columns[py::int_(0)]));
  py::list words;
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 5 && i == 2) {
      words.append(", \u2026");
      i = count - 3;
      continue;
    }
    if (i > 0) words.append(i + 1 == count ? " and " : ", ");
    words.append(shown_name(columns[py::int_(i)]));
  }
  return py::str("{} columns, named {}").format(count, py::str("").attr("join")(words));
}

// Above the form after a load: which separator the file seems to use, when
// pandas read it into one column, and what the loaded frame holds. The
// loader's tab comes to the front so that the user sees it beside the form
// they correct.
void show_separator_hint(Self self) {
  py::object keeper = self.attr("frame_keeper");
  py::object form = self.attr("csv_loader").attr("options_section").attr("children")[py::int_(0)];
  py::object used = py::hasattr(form, "column_separator") ? py::object(form.attr("column_separator").attr("value"))
                                                          : py::object(py::none());
  py::object separator =
      separator_the_file_seems_to_use(keeper.attr("_original_df"), used, py::getattr(form, "path", py::none()));
  py::list children;
  if (!separator.is_none()) {
    py::str typed = separator.equal(py::str("\t")) ? py::str("\\t") : py::str(separator);
    py::str what = separator.equal(py::str("\t")) ? py::str("a tab") : py::str("<b>{}</b>").format(typed);
    children.append(uses::helper.get("notification")(
        py::str("The file seems to use {} as its value separator: <b>{}</b> has {}. Please type <b>{}</b> as CSV "
                "value separator and open the file again.")
            .format(what, escaped(self.attr("_get_new_df_name")()), columns_in_words(keeper.attr("df").attr("columns")),
                    escaped(typed)),
        "type"_a = "warning"));
  }
  self.attr("separator_notice").attr("children") = children;
  py::object tabs = keeper.attr("tab_section");
  py::object window = py::getattr(self.obj, "outlet", py::none());
  if (!separator.is_none() && !tabs.is_none() && !window.is_none()) tabs.attr("activate_tab")(window);
}

}  // namespace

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
        self.attr("separator_notice") = ipywidgets().attr("VBox")();
      })
      .def("render",
           [](Self self) {
             self.attr("set_title")("Load CSV file");
             self.attr("set_content")(self.attr("separator_notice"), self.attr("csv_loader"));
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
      .def("_execute_internal",
           [](Self self, py::args args, py::kwargs kwargs) {
             py::object done;
             try {
               done = self.super().attr("_execute_internal")(*args, **kwargs);
             } catch (py::error_already_set& error) {
               explain_failed_read(self, error);
             }
             show_separator_hint(self);
             return done;
           })
      .def(
          "get_code",
          [](Self self) {
            if (self.attr("read_code").is_none()) raise_user_error(std::string("Please choose a CSV file to open."));
            return py::str("import pandas as pd\n{} = {}\n").format(uses::helper.get("DF_NEW"), self.attr("read_code"));
          })
      .finish();
}
