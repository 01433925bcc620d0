"""Every module of the package imports, names the quivera modules it uses in
its table (`__quivera_uses__`), and every name in that table is a module."""

import importlib
import re
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "quivera"

def is_module_source(source):
    """Sources in a folder named like a module beside it are that module's parts."""
    return not source.parent.with_suffix(".cpp").exists()


MODULES = sorted(
    ".".join(("quivera",) + source.relative_to(PACKAGE).with_suffix("").parts)
    for source in PACKAGE.rglob("*.cpp")
    if is_module_source(source)
)

# Modules that define nothing: stored notebooks and plugins may import them.
EMPTY = {
    "quivera.lookwise.legacy_stub",
    "quivera.plugins.examples",
    "quivera.plugins.plugin_scan",
    "quivera.views.field_view",
}


# `name{"quivera.x.y"}`: a QuiveraModule constant, alone or in a list.
TABLE_ENTRY = re.compile(r'(\w+)\s*\{\s*"(quivera(?:\.\w+)*)"\s*\}')
DIRECT_IMPORT = re.compile(r'import\(\s*"(quivera(?:\.\w+)*)"\s*\)')


def source_of(module):
    return (PACKAGE.joinpath(*module.split(".")[1:])).with_suffix(".cpp").read_text()


def test_the_layout_finds_the_modules():
    assert len(MODULES) > 40
    assert EMPTY <= set(MODULES)


def named_modules(name):
    """The quivera modules the source of `name` names in its constants."""
    return {module for _, module in TABLE_ENTRY.findall(source_of(name))} - {name}


@pytest.mark.parametrize("name", MODULES)
def test_module_imports_with_every_module_it_uses(name):
    module = importlib.import_module(name)
    if name in EMPTY:
        assert [attribute for attribute in dir(module) if not attribute.startswith("__")] == []
        return
    uses = getattr(module, "__quivera_uses__", ())
    assert isinstance(uses, tuple) and len(set(uses)) == len(uses)
    for used in uses:
        assert importlib.import_module(used).__name__ == used


@pytest.mark.parametrize("name", MODULES)
def test_source_reaches_quivera_modules_only_through_its_table(name):
    """A module names each quivera module it uses once, in a QuiveraModule
    constant, and publishes those names (a module that uses none has no
    table); its own name may stand there too."""
    source = source_of(name)
    assert DIRECT_IMPORT.findall(source) == []
    declared = set(getattr(importlib.import_module(name), "__quivera_uses__", ()))
    assert named_modules(name) <= declared
