"""The CSV file loader over a temporary folder tree: listing, browsing, a
folder that cannot be read, the root, a file as start path, and the read
expression for paths with quotes and backslashes."""
import os
import warnings

import pandas as pd
import pytest

import quivera.views.file_intake as intake
from quivera.views.file_intake import CSVLoader, CSVOptions, FileChooser, LoaderOptionsSection

FOLDER = "\U0001F4C1 "


@pytest.fixture
def tree(tmp_path):
    data = tmp_path / "data"
    for folder in ("b", "A", ".git", "-old", "locked", "data.csv"):
        (data / folder).mkdir(parents=True)
    for name in ("x.csv", "Y.CSV", "notes.txt", ".h.csv"):
        (data / name).write_text("a,b\n1,2\n")
    (data / "b" / "inner.csv").write_text("n;v\n1;2,5\n")
    return data


def test_listing_sorts_folders_first_and_shows_only_csv_files(tree):
    assert intake.get_dir_contents(str(tree)) == ["-old", "..", "A", "b", "data.csv", "locked", "x.csv"]
    assert intake.get_dir_contents(str(tree), show_hidden_files=True)[-2:] == [".h.csv", "x.csv"]
    assert intake.get_dir_contents(str(tree), show_only_dirs=True)[-1] == "locked"
    icons = intake.get_dir_contents(str(tree), prepend_icons=True)
    assert icons[1] == FOLDER + ".." and icons[-1] == "x.csv"
    assert intake.get_dir_contents(str(tree / "x.csv")) == [] == intake.get_dir_contents("")
    assert intake.get_dir_contents("/")[0] != ".."
    assert intake.get_subpaths(str(tree / "x.csv"))[:2] == [str(tree), str(tree.parent)]
    assert intake.get_subpaths("/") == ["/"] and intake.get_subpaths(str(tree) + "/") == [str(tree) + "/"]
    assert intake.has_parent("/home/u") and not intake.has_parent("/") and not intake.has_parent("/home/u/")


def chooser_in(path):
    reported = []
    chooser = FileChooser(on_update_selected_path=lambda path: reported.append(path), path=path)
    return chooser, reported


def click(chooser, name):
    display = chooser._real_name_to_display_name_dict[name]
    chooser._folder_item_selector.value = display


def test_browsing_reports_each_choice_once(tree):
    chooser, reported = chooser_in(str(tree) + os.sep)
    assert chooser._path_dropdown.value == str(tree) and reported == [str(tree) + os.sep]
    click(chooser, "b")
    assert chooser._path_dropdown.value == str(tree / "b") and reported[-1] == str(tree / "b") + os.sep
    click(chooser, "inner.csv")
    assert reported[-1] == str(tree / "b" / "inner.csv") and chooser._folder_item_selector.value == "inner.csv"
    click(chooser, "..")
    assert chooser._path_dropdown.value == str(tree)
    chooser._path_dropdown.value = str(tree.parent)
    assert reported[-1] == os.path.join(str(tree.parent), "") and len(reported) == 5


def test_a_folder_that_cannot_be_read_keeps_the_chooser_usable(tree, monkeypatch):
    real_listdir = os.listdir

    def listdir(path):
        if os.path.basename(path) == "locked":
            raise PermissionError(13, "Permission denied", path)
        return real_listdir(path)

    monkeypatch.setattr(os, "listdir", listdir)
    chooser, reported = chooser_in(str(tree))
    click(chooser, "locked")
    assert "cannot be opened" in chooser._message.value and "Permission denied" in chooser._message.value
    assert chooser._path_dropdown.value == str(tree) and len(reported) == 1
    click(chooser, "b")  # the handlers are attached again
    assert chooser._path_dropdown.value == str(tree / "b") and chooser._message.value == ""

    locked, locked_reports = chooser_in(str(tree / "locked"))
    assert locked._folder_item_selector.options == () and "cannot be opened" in locked._message.value


def test_the_root_and_a_file_as_start(tree):
    root, _ = chooser_in("/")
    assert root._path_dropdown.value == "/" and root._path_dropdown.options == ("/",)
    assert FOLDER + os.path.basename(str(tree.parents[len(tree.parents) - 2])) in root._folder_item_selector.options
    from_file, reported = chooser_in(str(tree / "x.csv"))
    assert from_file._path_dropdown.value == str(tree) and from_file._folder_item_selector.value == "x.csv"
    assert reported == [str(tree / "x.csv")]
    assert (from_file.default_path, from_file.default_filename) == (str(tree), "x.csv")
    folder, _ = chooser_in(str(tree) + os.sep)
    assert (folder.default_path, folder.default_filename) == (str(tree), intake.NO_FILE_SELECTED)
    assert (root.default_path, root.default_filename) == ("/", intake.NO_FILE_SELECTED)


def test_listing_functions_say_what_they_do():
    docs = [
        (intake.get_subpaths, "Walk a path and return a list of subpaths."),
        (intake.has_parent, "Check if a path has a parent folder."),
        (intake.get_dir_contents, "Get directory contents."),
        (intake.prepend_dir_icons, "Prepend unicode folder icon to directory names."),
        (intake.get_drive_letters, "Get drive letters."),
    ]
    assert [function.__doc__.strip() for function, _ in docs] == [doc for _, doc in docs]


def test_the_options_section_by_path(tree, monkeypatch):
    section = LoaderOptionsSection(lambda **kwargs: None)
    for path, text in [(None, "Please click on a file"), (str(tree), "Please click on a file"),
                       ("", "neither a folder nor a file"), (str(tree / "gone.csv"), "neither a folder nor a file")]:
        section.path_changed(path=path)
        assert text in section.children[0].value
    section.path_changed(path=str(tree / "x.csv"))
    assert isinstance(section.children[0], CSVOptions)
    monkeypatch.setattr(os, "access", lambda path, mode: False)
    section.path_changed(path=str(tree / "x.csv"))
    assert "Access Denied" in section.children[0].value


@pytest.mark.parametrize(
    "name, sep, decimal",
    [("plain.csv", ",", "."), ("o'brien.csv", ";", ","), ("back\\slash.csv", "\\t", "."), ("q\"uote.csv", "'", ".")],
)
def test_the_read_expression_reads_the_file_it_names(tmp_path, name, sep, decimal):
    real_sep = "\t" if sep == "\\t" else sep
    df = pd.DataFrame({"n": [1, 2], "v": [2.5, 3.25]})
    path = tmp_path / name
    df.to_csv(path, sep=real_sep, decimal=decimal, index=False)
    received = {}
    options = CSVOptions(str(path), lambda **kwargs: received.update(kwargs))
    options.column_separator.value = sep
    options.decimal_separator.value = decimal
    options.open_csv.click()
    assert received["df_name"] == "df"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loaded = eval(received["code"], {"pd": pd})
    pd.testing.assert_frame_equal(loaded, df)
    assert loaded["n"].dtype == "int64"


def test_the_loader_puts_chooser_and_options_side_by_side():
    loader = CSVLoader(lambda **kwargs: None)
    assert loader.children == (loader.file_chooser, loader.options_section)
    assert loader.file_chooser.layout.width == "50%"
    assert "Please click on a file" in loader.options_section.children[0].value
