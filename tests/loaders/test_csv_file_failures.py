"""The CSV file loader on files that are awkward to read: a name that is not
valid UTF-8 is read all the same, a file that cannot be read leaves the
user's names alone and says what was tried and what to change, and a file
read as one column says which separator it seems to use."""
import gzip
import os
import warnings

import pandas as pd
import pytest

import quivera._runtime_flags as runtime_flags
from quivera.helper import QuiveraError
from quivera.loaders import CsvFileLoader


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def open_file(folder, name, symbols, separator=","):
    loader = CsvFileLoader(symbols=symbols)
    loader.render()
    loader.csv_loader.file_chooser._update_components(str(folder), name)
    form = loader.csv_loader.options_section.children[0]
    form.df_name.value = "mine"
    form.column_separator.value = separator
    form._open_csv_file(form.open_csv)  # what a click runs, with its errors reaching the test
    return loader


def test_a_file_name_that_is_not_utf8_is_listed_picked_and_read(tmp_path):
    # A Latin-1 e acute in the name: the listing gives it as a surrogate.
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.csv")
    with open(raw, "w") as file:
        file.write("n,t\n1,a\n2,b\n")
    name = os.fsdecode(b"caf\xe9.csv")
    assert name == "caf\udce9.csv"
    symbols = {}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loader = open_file(tmp_path, name, symbols)
    assert symbols["mine"]["n"].tolist() == [1, 2]
    code = loader.get_final_code()
    assert "\\udce9" in code and "\udce9" not in code  # an escape the code can carry, not the character
    code.encode("utf-8")


CASES = {
    "empty file": (b"", ",", ["is empty", "value separator <b>&#x27;,&#x27;</b>", "EmptyDataError"]),
    "blank lines only": (b"\n\n\n", ",", ["is empty", "EmptyDataError"]),
    "binary file": (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe\x00\x01", ",",
                    ["not UTF-8 text", "encoding='latin-1'", "UnicodeDecodeError"]),
    "another encoding": ("name;city\nJosé;Zürich\n".encode("latin-1"), ";",
                         ["not UTF-8 text", "value separator <b>&#x27;;&#x27;</b>", "UnicodeDecodeError"]),
    "ragged rows": (b"a,b\n1,2\n3,4,5,6\n", ",", ["different numbers of values", "value separator", "ParserError"]),
}


@pytest.mark.parametrize("case", CASES)
def test_a_file_that_cannot_be_read_says_what_was_tried_and_changes_no_name(tmp_path, case):
    content, separator, expected = CASES[case]
    (tmp_path / "data.csv").write_bytes(content)
    sentinel = object()
    symbols = {"pd": sentinel, "mine": sentinel}
    with pytest.raises(QuiveraError) as raised:
        open_file(tmp_path, "data.csv", symbols, separator)
    message = str(raised.value)
    assert "Reading <b>" in message and "data.csv</b>" in message
    for text in expected:
        assert text in message
    assert symbols == {"pd": sentinel, "mine": sentinel}


def test_a_successful_load_binds_what_its_code_binds():
    from quivera.helper import exec_code

    symbols = {"x": 2, "gone": 1}
    assert exec_code("import math\ny = x * 3\ndel gone", symbols=symbols, result_name="y",
                     manipulate_symbols=True) == 6
    assert symbols["y"] == 6 and symbols["math"].__name__ == "math" and "gone" not in symbols
    assert "__builtins__" not in symbols
    with pytest.raises(KeyError):
        exec_code("z = 1", symbols=symbols, result_name="missing", manipulate_symbols=True)
    assert "z" not in symbols
    pd.testing.assert_index_equal(pd.Index(sorted(symbols)), pd.Index(["math", "x", "y"]))


# A file, the separator typed, what the loader says, and the separator that reads it.
SEPARATOR_HINTS = {
    "semicolon": ("invest;value;capital\n1;2,5;3\n", ",", "seems to use <b>;</b> as its value separator", ";"),
    "tab": ("a\tb\n1\t2\n", ",", "seems to use a tab as its value separator", "\\t"),
    "bar": ("a|b\n1|2\n", ",", "seems to use <b>|</b> as its value separator", "|"),
    "the right separator": ("a;b\n1;2\n", ";", None, None),
    "one column": ("only\n1\n", ",", None, None),
    "comma read with a semicolon": ("city,price,stock\nParis,10,3\nRome,12,0\n", ";",
                                    "seems to use <b>,</b> as its value separator", ","),
    "one column whose header holds a semicolon": ("note; remark\nfine\nall good\n", ",", None, None),
    "one column whose header holds a comma": ("note, remark\nfine\nall good\n", ";", None, None),
    "one column whose header and rows hold semicolons as text": (
        "note; remark\nfine; no; more\ngood; bad; ugly\nok; yes; sure; maybe\n", ",", None, None),
    "a header alone, then blank lines": ("a;b\n\n\n", ",", "seems to use <b>;</b> as its value separator", ";"),
    "a header with a semicolon and empty rows": ('a;b\n""\n""\n', ",", None, None),
    "a comma file with a row without a comma": (
        "city,price,stock\n" + "Paris,10,3\n" * 7 + "Rome\n" + "Oslo,9,1\n" * 12, ";",
        "seems to use <b>,</b> as its value separator", ","),
    "quoted separators": ('name;note\n"Smith; J";"a; b; c"\n"Lee";"x"\n', ",",
                          "seems to use <b>;</b> as its value separator", ";"),
    # pandas reads a compressed file by its name, and the notice reads it so too.
    "compressed": (("data.csv.gz", gzip.compress(b"a;b;c\n1;2;3\n4;5;6\n")), ",",
                   "seems to use <b>;</b> as its value separator", ";"),
    "a header past 64 KiB": ("a long name " * 6000 + ";value\nx;1\ny;2\n", ",",
                             "seems to use <b>;</b> as its value separator", ";"),
    # Decimal commas split the rows: pandas puts the fields beyond the header
    # into the index, which the interface turns into columns.
    "decimal commas": ("a;b;c\n1;2,5;3\n4;5,5;6\n", ",", "2 columns, named <b>index</b> and <b>a;b;c</b>.", ";"),
    "many decimal commas": ("a;b;c;d;e\n1,5;2,5;3,5;4,5;5,5\n", ",",
                            "6 columns, named <b>level_0</b>, <b>level_1</b>, \u2026, <b>level_4</b> and "
                            "<b>a;b;c;d;e</b>.", ";"),
}


@pytest.mark.parametrize("case", SEPARATOR_HINTS)
def test_a_load_of_one_column_says_which_separator_the_file_seems_to_use(tmp_path, case):
    content, typed, hint, retyped = SEPARATOR_HINTS[case]
    name, content = content if isinstance(content, tuple) else ("data.csv", content.encode())
    (tmp_path / name).write_bytes(content)
    symbols = {}
    loader = open_file(tmp_path, name, symbols, typed)
    notices = loader.separator_notice.children
    tabs = loader.frame_keeper.tab_section
    if hint is None:
        assert notices == () and tabs.active_window is not loader.outlet
        return
    # The notice tells the frame as the user's name holds it.
    count = len(symbols["mine"].columns)
    columns = "one column" if count == 1 else f"{count} columns"
    assert hint in notices[0].value and f"<b>mine</b> has {columns}, named <b>" in notices[0].value
    assert f"Please type <b>{retyped}</b>" in notices[0].value and tabs.active_window is loader.outlet
    # Loading again with the separator it names reads the columns and clears the notice.
    form = loader.csv_loader.options_section.children[0]
    form.column_separator.value = retyped
    form._open_csv_file(form.open_csv)
    assert loader.separator_notice.children == () and len(loader.frame_keeper.df.columns) > 1
