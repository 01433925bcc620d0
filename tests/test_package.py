import importlib
import json
import pkgutil
import sys
from pathlib import Path

import quivera


def test_every_module_imports():
    names = [m.name for m in pkgutil.walk_packages(quivera.__path__, "quivera.")]
    assert "quivera.setup.log_reader" in names
    for name in names:
        importlib.import_module(name)


def test_widgets_version_is_the_installed_front_end_version():
    package_json = Path(sys.prefix) / "share/jupyter/labextensions/quivera/package.json"
    assert json.loads(package_json.read_text())["version"] == quivera.__widgets_version__


def test_package_modules_are_compiled():
    import quivera.version

    assert Path(quivera.version.__file__).suffix in {".so", ".pyd"}
