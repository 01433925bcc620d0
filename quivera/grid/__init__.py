"""The data grid: the main grid of the interface, drilldown tables and formula inputs."""

from quivera.grid.page_source import PageSource
