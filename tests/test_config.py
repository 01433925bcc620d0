import ast
import pathlib
import subprocess
import sys

import pytest

import quivera._path as paths
import quivera.config as config


DEFAULTS = {
    "global.undo_levels": 10,
    "global.show_live_code_export": True,
    "global.random_seed": 42,
    "plotly.row_limit": 10000,
    "plugins.hide_search_options": [],
}


@pytest.fixture(scope="module")
def fresh_options():
    """The options of a process in which nothing has set one yet."""
    code = f"import quivera.config as c; print(repr({{k: c.get_option(k) for k in {list(DEFAULTS)!r}}}))"
    printed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return ast.literal_eval(printed)


@pytest.mark.parametrize("key, value", DEFAULTS.items())
def test_defaults(fresh_options, key, value):
    assert fresh_options[key] == value and type(fresh_options[key]) is type(value)
    assert type(config.get_option(key)) is type(value)


def test_set_option_is_seen_by_later_reads():
    old = config.get_option("global.undo_levels")
    try:
        config.set_option("global.undo_levels", 3)
        assert config.get_option("global.undo_levels") == 3
    finally:
        config.set_option("global.undo_levels", old)


def test_unknown_key_names_the_known_ones():
    with pytest.raises(KeyError, match="global.undo_levels"):
        config.get_option("global.undo_level")
    with pytest.raises(KeyError):
        config.set_option("nope", 1)


def test_flags_and_paths(tmp_path):
    assert config.SHOW_QUIVERA_UI is False
    assert not config.SHOW_NEW_VERSION_NOTIFICATION  # switched off for tests
    assert isinstance(paths.QUIVERA_LIBRARY_ROOT_PATH, pathlib.Path)
    assert (paths.QUIVERA_LIBRARY_ROOT_PATH / "__init__.py").exists()
    assert isinstance(paths.QUIVERA_LIBRARY_CONFIG_PATH, pathlib.Path)
    assert pathlib.Path.home() not in paths.QUIVERA_LIBRARY_CONFIG_PATH.parents
