"""Every module names the quivera modules it uses; each named one imports."""
import importlib
import pkgutil

import quivera


def test_every_declared_module_imports():
    declared = {}
    for info in pkgutil.walk_packages(quivera.__path__, "quivera."):
        if info.name.startswith(("quivera._testing", "quivera.labextension")):
            continue
        module = importlib.import_module(info.name)
        declared[info.name] = getattr(module, "__quivera_uses__", ())
    assert declared["quivera.frame_keeper"], "the frame keeper names what it uses"
    for name, uses in declared.items():
        for used in uses:
            assert importlib.import_module(used).__name__ == used, name
