import logging
import os
import tempfile

import pytest

# Never touch the real home or the network from tests; set before quivera loads.
os.environ.setdefault("QUIVERA_CONFIG_DIR", tempfile.mkdtemp(prefix="quivera-config-"))
os.environ["QUIVERA_NO_VERSION_CHECK"] = "1"


@pytest.fixture(autouse=True)
def quivera_log_records_reach_caplog(caplog):
    """The package's logger keeps its records from the root logger; tests see them through caplog."""
    logger = logging.getLogger("quivera.log_reader")
    logger.addHandler(caplog.handler)
    yield
    logger.removeHandler(caplog.handler)


@pytest.fixture
def config_option():
    """Sets a quivera option for one test: config_option(key, value); every
    option set is back at its earlier value after the test."""
    from quivera import config

    saved = {}

    def set_option(key, value):
        saved.setdefault(key, config.get_option(key))
        config.set_option(key, value)

    yield set_option
    for key, value in saved.items():
        config.set_option(key, value)


@pytest.fixture
def undo_levels(config_option):
    """Sets the undo depth for one test: undo_levels(levels)."""
    return lambda levels: config_option("global.undo_levels", levels)


@pytest.fixture
def synchronous(monkeypatch):
    """Work deferred to a timer thread runs at once, on the test's thread."""
    import quivera._runtime_flags as runtime_flags

    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def _holds_lone_surrogate(value):
    if not isinstance(value, str):
        return False
    return value == "hostile_names" or any(0xD800 <= ord(c) <= 0xDFFF for c in value)


@pytest.fixture(autouse=True)
def lone_surrogate_labels_keep_python_text(request):
    """Arrow cannot hold a lone surrogate: with Arrow-backed text pandas itself
    fails to select such a label (`df[[label]]` builds a `str` Index of it). Cases
    with such labels run with pandas' Python-backed `str`, the storage in which
    pandas can work with them."""
    import pandas as pd

    callspec = getattr(request.node, "callspec", None)
    params = callspec.params.values() if callspec else ()
    if request.node.get_closest_marker("lone_surrogate_labels") or any(_holds_lone_surrogate(v) for v in params):
        with pd.option_context("mode.string_storage", "python"):
            yield
    else:
        yield
