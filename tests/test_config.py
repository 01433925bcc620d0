import pathlib

import pytest

import quivera._path as paths
import quivera.config as config


@pytest.mark.parametrize(
    "key, kind",
    [
        ("global.undo_levels", int),
        ("global.show_live_code_export", bool),
        ("global.random_seed", int),
        ("plotly.row_limit", int),
        ("plugins.hide_search_options", list),
    ],
)
def test_defaults(key, kind):
    assert isinstance(config.get_option(key), kind)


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
