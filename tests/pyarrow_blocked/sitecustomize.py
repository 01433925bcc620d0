"""Put this folder on PYTHONPATH to run as where pyarrow is not installed, in
this interpreter and in the ones it starts: `import pyarrow` raises
ModuleNotFoundError, `importlib.util.find_spec` and `importlib.metadata` find
nothing, and `sys.modules` never holds it, so pandas keeps text
Python-backed and every library's optional use of pyarrow is off."""
import sys
from importlib.machinery import PathFinder


def _is_pyarrow(name):
    return name == "pyarrow" or name.startswith("pyarrow.")


class PathFinderWithoutPyarrow:
    """The standard path finder, blind to pyarrow."""

    @staticmethod
    def find_spec(name, path=None, target=None):
        return None if _is_pyarrow(name) else PathFinder.find_spec(name, path, target)

    @staticmethod
    def find_distributions(*args, **kwargs):
        found = PathFinder.find_distributions(*args, **kwargs)
        return (dist for dist in found if (dist.metadata["Name"] or "").lower() != "pyarrow")

    @staticmethod
    def invalidate_caches():
        PathFinder.invalidate_caches()


sys.meta_path[:] = [PathFinderWithoutPyarrow if finder is PathFinder else finder for finder in sys.meta_path]
