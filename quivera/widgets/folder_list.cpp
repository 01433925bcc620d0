// ipywidgets' Select drawn as a list of folder entries by a view of our own:
// labels that start with `folder_prefix` are folders and get an icon of the
// front end in place of the prefix (the kernel's labels stay plain text).
#include "quivera/widgets.hpp"

using namespace quivera;

PYBIND11_MODULE(folder_list, m) {
  ClassBuilder list(m, "FolderList", {ipywidgets().attr("Select")},
                    "A list of folders and files; labels starting with `folder_prefix` are drawn as folders.");
  add_identity_traits(list, "QuvFolderListView", "QuvFolderListModel");
  list.attr("folder_prefix",
            synced(traitlets().attr("Unicode")("", "help"_a = "The start of every folder's label, drawn as an icon.")));
  register_widget(list.finish());
}
