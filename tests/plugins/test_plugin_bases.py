"""Plugin bases and the discovery of installed plugins."""
import importlib.metadata
import sys
import types

import pandas as pd
import pytest

from quivera.frame_keeper import FrameKeeper
from quivera.helper import Loader, TabViewable, Transformation
from quivera.plugins import LoaderPlugin, TransformationPlugin, ViewPlugin


@pytest.mark.parametrize(
    "plugin_base, view_base", [(TransformationPlugin, Transformation), (ViewPlugin, TabViewable), (LoaderPlugin, Loader)]
)
def test_a_subclass_defined_here_is_installed(plugin_base, view_base):
    class Mine(plugin_base):
        name = "Mine"
        description = "does mine"

    assert issubclass(plugin_base, view_base)
    assert Mine in plugin_base.get_plugins()
    others = {TransformationPlugin, ViewPlugin, LoaderPlugin} - {plugin_base}
    assert all(Mine not in other.get_plugins() for other in others)


def test_a_class_defined_again_counts_once_as_its_latest_definition():
    def define(description):
        class Again(TransformationPlugin):
            name = "Again"

        Again.description = description
        return Again

    first, second = define("first"), define("second")
    found = [cls for cls in TransformationPlugin.get_plugins() if cls.__qualname__ == first.__qualname__]
    assert found == [second]
    del first


class FakeEntryPoint:
    def __init__(self, name, load):
        self.name, self._load = name, load

    def load(self):
        return self._load()


@pytest.fixture
def entry_points(monkeypatch):
    """Entry points of a fake installed distribution."""
    points = []

    def fake(**selection):
        assert selection == {"group": "quivera.plugins"}
        return list(points)

    monkeypatch.setattr(importlib.metadata, "entry_points", fake)
    return points


def test_a_module_named_by_an_entry_point_brings_its_plugins(entry_points, monkeypatch):
    def load_module():
        module = types.ModuleType("fake_quivera_plugin")
        exec(
            "from quivera.plugins import ViewPlugin\n"
            "class Installed(ViewPlugin):\n"
            "    name = 'Installed view'\n"
            "    description = 'from a package'\n",
            module.__dict__,
        )
        monkeypatch.setitem(sys.modules, module.__name__, module)
        return module

    entry_points.append(FakeEntryPoint("fake", load_module))
    names = [cls.name for cls in ViewPlugin.get_plugins()]
    assert "Installed view" in names


def test_a_broken_entry_point_is_left_out(entry_points):
    def broken():
        raise ImportError("missing dependency")

    class Working(LoaderPlugin):
        name = "Working"

    entry_points.append(FakeEntryPoint("broken", broken))
    entry_points.append(FakeEntryPoint("working", lambda: Working))
    assert LoaderPlugin.get_plugins().count(Working) == 1


def test_a_transformation_plugin_opens_like_a_dialog():
    class Upper(TransformationPlugin):
        name = "Upper"

        def render(self):
            self.set_title("Upper")
            self.set_content()

        def get_code(self):
            return "DF_NEW = DF_OLD.assign(b=DF_OLD['b'].str.upper())"

        def get_description(self):
            return "Upper"

    frame = pd.DataFrame({"b": ["x"]})
    dialog = Upper(frame_keeper=FrameKeeper(frame, symbols={"df": frame}), parent_tabs=None)
    assert dialog.get_final_code() == "df = df.assign(b=df['b'].str.upper())"
