"""The data grid: the main grid of the interface, drilldown tables and formula inputs."""

from quivera.grid.autocomplete_text import QuvAutocompleteTextV0, QuvAutocompleteTextV1
from quivera.grid.data_grid import DataGrid, show_grid
from quivera.grid.page_source import PageSource
