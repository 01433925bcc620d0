// The CSV file loader: a folder browser beside a small form that turns the
// chosen file into a pd.read_csv expression for its owner.
//
// The file system is read through Python's os module at each call, so what
// the chooser shows is what the kernel's process sees now. A folder that
// cannot be listed leaves the chooser at the folder it showed, with a note.
#include <string>

#include "quivera/glue.hpp"
#include "quivera/pivot_code.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Module-level names such as get_drive_letters, START_FOLDER and the classes are fetched through
// the module's attributes at call time, not through the C++ symbols.
constexpr QuiveraModule this_module{"quivera.views.file_intake"};
// The same prefix marks folders in the display names and is handed to FolderList, so the two agree
// on which entries are folders.
const char* const kFolderPrefix = "\U0001F4C1 ";
const char* const kHint = "Please click on a file to select it.";

py::module_ os() { return import("os"); }
py::object os_path() { return os().attr("path"); }
bool is_file(py::handle path) { return truthy(os_path().attr("isfile")(path)); }
bool is_dir(py::handle path) { return truthy(os_path().attr("isdir")(path)); }

// ---------------------------------------------------------------- listing

py::list get_drive_letters() {
  py::list drives;
  // Off Windows the list is empty, so get_subpaths never adds drives.
  if (!py::str(import("sys").attr("platform")).equal(py::str("win32"))) return drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string drive(1, letter);
    // Each letter is tested as "X:" and stored with a backslash, for example "C:\\", which is the
    // form os.path.split leaves as a root.
    if (truthy(os_path().attr("exists")(drive + ":"))) drives.append(drive + ":\\");
  }
  return drives;
}

// basename is empty both for a root such as "/" and for any path with a trailing separator, which
// is why start_folder_and_file strips trailing separators.
bool has_parent(py::object path) { return !py::str(os_path().attr("basename")(path)).equal(py::str("")); }

py::list get_subpaths(py::object path) {
  // A file path is walked from its containing folder.
  if (is_file(path)) path = os_path().attr("dirname")(path);
  py::list subpaths;
  subpaths.append(path);
  py::tuple split = os_path().attr("split")(path);
  // The loop splits until the tail is empty. For "/home/u/data" it yields "/home/u/data",
  // "/home/u", "/home" and "/", in that order.
  while (!py::str(split[1]).equal(py::str(""))) {
    subpaths.append(split[0]);
    split = os_path().attr("split")(split[0]);
  }
  py::list drives = this_module.get("get_drive_letters")();
  py::object root = subpaths[py::len(subpaths) - 1];
  // On Windows, when the root is a drive such as "C:\\", the other existing drives follow it, so
  // the dropdown can jump to another drive.
  if (!drives.contains(root)) return subpaths;
  drives.attr("remove")(root);
  for (auto drive : drives) subpaths.append(drive);
  return subpaths;
}

py::list prepend_dir_icons(py::iterable names) {
  py::list prefixed;
  for (auto name : names) prefixed.append(py::str(kFolderPrefix) + py::str(name));
  return prefixed;
}

// The result is empty when path is not a directory. An OSError from listdir propagates, and
// update_components catches it.
py::list get_dir_contents(py::object path, py::object show_hidden_files, py::object prepend_icons,
                          py::object show_only_dirs) {
  py::list folders;
  py::list files;
  if (is_dir(path)) {
    for (auto entry : os().attr("listdir")(path)) {
      py::str name(entry);
      // Names starting with a dot are skipped unless show_hidden_files is true.
      if (truthy(name.attr("startswith")(".")) && !truthy(show_hidden_files)) continue;
      py::object full_path = os_path().attr("join")(path, name);
      bool folder = is_dir(full_path);
      // Non-folders stay only when the full path ends in ".csv". The test is case-sensitive, so
      // DATA.CSV is left out.
      if (!folder && !truthy(py::str(full_path).attr("endswith")(".csv"))) continue;
      if (folder) {
        folders.append(name);
      } else if (!truthy(show_only_dirs)) {
        files.append(name);
      }
    }
    // ".." is added only below a real parent and is then sorted together with the other folders.
    if (has_parent(path)) folders.insert(0, py::str(".."));
  }
  py::list sorted_folders = builtins().attr("sorted")(folders);
  // Icons go on folders only, and the sorted files follow all the folders.
  if (truthy(prepend_icons)) sorted_folders = prepend_dir_icons(sorted_folders);
  for (auto file : builtins().attr("sorted")(files)) sorted_folders.append(file);
  return sorted_folders;
}

// A start path as the chooser shows it: a file opens its folder, trailing
// separators go except where they are the root itself.
py::tuple start_folder_and_file(py::object path) {
  py::object file = py::str("");
  // A file start path splits into its folder and its name, and the folder is then shown with that
  // file selected.
  if (is_file(path)) {
    py::tuple split = os_path().attr("split")(path);
    return py::make_tuple(split[0], split[1]);
  }
  py::str text(path);
  std::string separators = py::str(os().attr("sep")).cast<std::string>();
  if (!os().attr("altsep").is_none()) separators += py::str(os().attr("altsep")).cast<std::string>();
  // rstrip strips every character in separators: "/data/" becomes "/data", while "/" becomes empty
  // and "C:\\" becomes "C:".
  py::str stripped = text.attr("rstrip")(separators);
  std::string kept = utf8(stripped);  // file names may hold surrogate escapes
  bool drive_only = kept.size() == 2 && kept[1] == ':';
  // In those root cases the original text is kept, so "/" stays "/" and "C:\\" stays "C:\\".
  if (kept.empty() || drive_only) return py::make_tuple(text, file);  // the root keeps its separator
  return py::make_tuple(stripped, file);
}

// ---------------------------------------------------------------- chooser

void observe(Self self, bool attach) {
  // The observers are detached while update_components rewrites options and values, so those
  // assignments do not call back into _selected_path_in_dropdown or _selected_folder_item.
  const char* method = attach ? "observe" : "unobserve";
  self.attr("_path_dropdown").attr(method)(self.attr("_selected_path_in_dropdown"), "names"_a = "value");
  self.attr("_folder_item_selector").attr(method)(self.attr("_selected_folder_item"), "names"_a = "value");
}

void show_message(Self self, py::object html) { self.attr("_message").attr("value") = html; }

// Lists `path` and shows it; a folder that cannot be listed keeps the
// previous folder on screen (or, at the start, the folder with no entries).
void update_components(Self self, py::object path, py::object filename, bool first_update) {
  // On the first update no observers are attached yet, so there is nothing to detach.
  if (!first_update) observe(self, false);
  py::list real_names;
  try {
    real_names = get_dir_contents(path, py::bool_(false), py::bool_(false), py::bool_(false));
  } catch (py::error_already_set& error) {
    // Only an OSError becomes an on-screen note. Any other error re-attaches the observers, except
    // on the first update, and is re-raised.
    if (!error.matches(PyExc_OSError)) {
      if (!first_update) observe(self, true);
      throw;
    }
    show_message(self, py::str("<b>This folder cannot be opened:</b> {}").format(escaped(error.value())));
    if (!first_update) {
      // A later failed move puts the dropdown back on the folder still listed and stops here, so
      // the listing is left unchanged.
      self.attr("_path_dropdown").attr("value") = self.attr("_current_folder");
      observe(self, true);
      // On the first update the code falls through with an empty listing, so the start folder is
      // shown with no entries.
      return;
    }
  }
  // Display names come from the same listing, so the pairs always match.
  py::dict real_to_display;
  py::dict display_to_real;
  py::list display_names;
  for (auto name : real_names) {
    // ".." is taken as a folder without a disk check; every other name is tested under path.
    bool folder = py::str(name).equal(py::str("..")) || is_dir(os_path().attr("join")(path, name));
    py::object shown =
        folder ? py::object(py::str(kFolderPrefix) + py::str(name)) : py::reinterpret_borrow<py::object>(name);
    display_names.append(shown);
    // The two maps let _selected_folder_item turn a selected display name back into the real entry
    // name.
    real_to_display[name] = shown;
    display_to_real[shown] = name;
  }
  self.attr("_real_name_to_display_name_dict") = real_to_display;
  self.attr("_display_name_to_real_name_dict") = display_to_real;
  // With NO_FILE_SELECTED as filename, full_path names the folder itself, is_file is false, and
  // the callback receives a folder path.
  py::object full_path = os_path().attr("join")(path, filename);
  self.attr("_path_dropdown").attr("options") = get_subpaths(path);
  self.attr("_path_dropdown").attr("value") = path;
  self.attr("_current_folder") = path;
  self.attr("_folder_item_selector").attr("options") = display_names;
  // A file is selected only if it exists and was listed, so a hidden file or one not ending in
  // .csv stays unselected.
  bool select = is_file(full_path) && display_names.contains(filename);
  self.attr("_folder_item_selector").attr("value") = select ? filename : py::object(py::none());
  try {
    // The callback is optional. If it raises, the observers are re-attached before re-raising, so
    // the chooser keeps reacting to clicks.
    if (truthy(self.attr("on_update_selected_path"))) self.attr("on_update_selected_path")("path"_a = full_path);
  } catch (...) {
    observe(self, true);
    throw;
  }
  observe(self, true);
}

void build_chooser(py::module_& m) {
  ClassBuilder(m, "FileChooser", {ipywidgets().attr("VBox")},
               "A folder dropdown over the folder's sub-folders and CSV files; every folder shown and every "
               "file picked is reported as a path to `on_update_selected_path(path=...)`.")
      .def_init(
          [](Self self, py::object on_update_selected_path, py::object path, py::kwargs kwargs) {
            // A caller's layout is dropped here; CSVLoader sets the layout after construction
            // instead.
            kwargs.attr("pop")("layout", py::none());
            self.super().attr("__init__")(**kwargs);
            self.attr("on_update_selected_path") = on_update_selected_path;
            auto Layout = ipywidgets().attr("Layout");
            self.attr("_path_dropdown") = ipywidgets().attr("Dropdown")(
                "description"_a = "", "layout"_a = Layout("width"_a = "auto", "grid_area"_a = "pathlist"));
            // Folders are drawn with an icon of the front end, not the emoji.
            self.attr("_folder_item_selector") =
                uses::widgets.get("FolderList")("rows"_a = 10, "folder_prefix"_a = kFolderPrefix,
                                                "layout"_a = Layout("width"_a = "auto", "grid_area"_a = "dircontent"));
            self.attr("_message") = ipywidgets().attr("HTML")("value"_a = "");
            // START_FOLDER is the working directory at the time the module was imported, not at
            // the time of construction.
            if (path.is_none()) path = this_module.get("START_FOLDER");
            py::tuple start = start_folder_and_file(path);
            self.attr("_current_folder") = start[0];
            self.attr("default_path") = start[0];
            self.attr("default_filename") = start[1];
            // The first listing runs inside the initializer, and its callback already tells the
            // owner about the start path.
            update_components(self, start[0], start[1], true);
            self.attr("children") =
                list_of({self.attr("_path_dropdown"), self.attr("_folder_item_selector"), self.attr("_message")});
          },
          py::arg("on_update_selected_path") = py::none(), py::arg("path") = py::none())
      .def(
          "_update_components",
          [](Self self, py::object path, py::object filename, bool first_update) {
            // Each later update first clears the old note; a new OSError writes a note again.
            show_message(self, py::str(""));
            update_components(self, path, filename, first_update);
          },
          py::arg("path"), py::arg("filename"), py::arg("first_update") = false)
      .def(
          "_selected_path_in_dropdown",
          [](Self self, py::object change) {
            // A folder picked in the dropdown is listed with no file selected.
            self.attr("_update_components")(change["new"], this_module.get("NO_FILE_SELECTED"));
          },
          py::arg("change"))
      .def(
          "_selected_folder_item",
          [](Self self, py::object change) {
            py::dict names = self.attr("_display_name_to_real_name_dict");
            if (!names.contains(change["new"])) return;  // the selection was cleared
            py::object name = names[change["new"]];
            py::object folder = self.attr("_current_folder");
            // realpath resolves ".." and symbolic links, so "/home/u" joined with ".." becomes
            // "/home". A folder is entered; a file keeps the current folder and becomes the
            // selection; a path that is now neither does nothing.
            py::object new_path = os_path().attr("realpath")(os_path().attr("join")(folder, name));
            if (is_dir(new_path)) {
              self.attr("_update_components")(new_path, this_module.get("NO_FILE_SELECTED"));
            } else if (is_file(new_path)) {
              self.attr("_update_components")(folder, name);
            }
          },
          py::arg("change"))
      .finish();
}

// ---------------------------------------------------------------- options

void build_options(py::module_& m) {
  ClassBuilder(m, "CSVOptions", {ipywidgets().attr("VBox")},
               "The form for one CSV file: frame name and separators; Open hands the name and the "
               "pd.read_csv expression to `on_open_csv`.")
      .def_init(
          [](Self self, py::object path, py::object on_open_csv, py::kwargs) {
            self.super().attr("__init__")();
            self.attr("path") = path;
            self.attr("on_open_csv") = on_open_csv;
            // Each text field submits through _open_csv_file, so pressing Enter in any field acts
            // like the button.
            auto text = [&](const char* description, const char* placeholder, const char* value) {
              return uses::widgets.get("Text")("description"_a = description, "placeholder"_a = placeholder,
                                               "value"_a = value, "width"_a = "lg",
                                               "on_submit"_a = self.attr("_open_csv_file"));
            };
            self.attr("df_name") = text("Dataframe name", "df_new or similar", "df");
            self.attr("column_separator") = text("CSV value separator", "E.g. comma (,), semicolon (;) or others", ",");
            self.attr("decimal_separator") = text("Decimal separator", "E.g. point (.) in 103.54", ".");
            self.attr("open_csv") = uses::widgets.get("Button")(
                "description"_a = "Open CSV file", "style"_a = "primary", "on_click"_a = self.attr("_open_csv_file"));
            auto space = [] { return uses::helper.get("VSpace")("xl"); };
            self.attr("children") = list_of({self.attr("df_name"), space(), self.attr("column_separator"),
                                             self.attr("decimal_separator"), space(), self.attr("open_csv")});
          },
          py::arg("path"), py::arg("on_open_csv"))
      .def(
          "get_code",
          [](Self self) {
            // The expression is built from UTF-8 copies of the path and the separator fields as
            // they read at the moment of the call.
            return from_utf8(pivot::csv_read_code(utf8(self.attr("path")),
                                                  utf8(self.attr("column_separator").attr("value")),
                                                  utf8(self.attr("decimal_separator").attr("value"))));
          },
          "The pd.read_csv expression of the file with the separators typed now.")
      .def(
          "_open_csv_file",
          [](Self self, py::object) {
            // The frame name is passed as typed, together with the code, as keyword arguments.
            self.attr("on_open_csv")("df_name"_a = self.attr("df_name").attr("value"),
                                     "code"_a = self.attr("get_code")());
          },
          py::arg("_"))
      .finish();

  ClassBuilder(m, "LoaderOptionsSection", {ipywidgets().attr("VBox")},
               "The right side of the CSV loader: a hint, the form of a readable file, or an error.")
      .def_init(
          [](Self self, py::object on_open_csv) {
            self.super().attr("__init__")();
            self.attr("on_open_csv") = on_open_csv;
            // The first render has no path, so the hint shows until the chooser reports one.
            self.attr("_render")();
          },
          py::arg("on_open_csv"))
      .def(
          "path_changed", [](Self self, py::object path) { self.attr("_render")("path"_a = path); }, py::arg("path"))
      .def(
          "_render",
          [](Self self, py::object path) {
            auto notification = uses::helper.get("notification");
            py::object child;
            // None or a folder gives the hint; the folder test comes before the file test.
            if (path.is_none() || is_dir(path)) {
              child = notification(kHint, "type"_a = "info");
            } else if (is_file(path)) {
              // Only readability is checked here and the file is not opened, so parse errors
              // surface only when the returned code runs.
              if (truthy(os().attr("access")(path, os().attr("R_OK")))) {
                child = this_module.get("CSVOptions")(path, self.attr("on_open_csv"));
              } else {
                child = notification("<b>Access Denied:</b> File cannot be read. Please choose a different file",
                                     "type"_a = "error");
              }
            } else {
              // This case covers a path that is neither a file nor a folder, such as one removed
              // after it was listed.
              child = notification("<b>Error:</b> The selected path seems to be neither a folder nor a file",
                                   "type"_a = "error");
            }
            self.attr("children") = list_of({child});
          },
          py::arg("path") = py::none())
      .finish();

  ClassBuilder(m, "CSVLoader", {ipywidgets().attr("HBox")},
               "A folder browser beside the options of the chosen CSV file; opening calls "
               "`on_open_csv(df_name=..., code=...)`.")
      .def_init(
          [](Self self, py::object on_open_csv) {
            self.super().attr("__init__")();
            // The options section is built first because the chooser's initializer calls
            // path_changed at once.
            self.attr("options_section") = this_module.get("LoaderOptionsSection")(on_open_csv);
            self.attr("file_chooser") = this_module.get("FileChooser")(
                "on_update_selected_path"_a = self.attr("options_section").attr("path_changed"));
            // The layout is set after construction because FileChooser's initializer drops any
            // layout argument.
            self.attr("file_chooser").attr("layout") =
                ipywidgets().attr("Layout")("width"_a = "50%", "margin"_a = "0 16px 0 0");
            self.attr("children") = list_of({self.attr("file_chooser"), self.attr("options_section")});
          },
          py::arg("on_open_csv"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(file_intake, m) {
  declare_uses(m, {uses::helper, uses::widgets});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The CSV file loader: folder listing, file chooser and CSV options.";
  // These functions are also reachable from Python, and get_subpaths finds get_drive_letters
  // through this module at call time.
  m.def("get_subpaths", get_subpaths, py::arg("path"), "Walk a path and return a list of subpaths.");
  m.def("has_parent", has_parent, py::arg("path"), "Check if a path has a parent folder.");
  m.def("get_dir_contents", get_dir_contents, py::arg("path"), py::arg("show_hidden_files") = false,
        py::arg("prepend_icons") = false, py::arg("show_only_dirs") = false, "Get directory contents.");
  m.def("prepend_dir_icons", prepend_dir_icons, py::arg("dir_list"), "Prepend unicode folder icon to directory names.");
  m.def("get_drive_letters", get_drive_letters, "Get drive letters.");
  m.attr("NO_FILE_SELECTED") = "";
  // getcwd runs once, when the module is initialized.
  m.attr("START_FOLDER") = os().attr("getcwd")();
  build_chooser(m);
  build_options(m);
}
