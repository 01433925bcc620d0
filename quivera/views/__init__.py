"""Views that open as tabs or in the side window of the interface."""

from quivera.views.plot_creator import PlotCreator
from quivera.views.suggest_string_manipulation import SuggestStringManipulation
from quivera.views.crosstab_view import CrosstabView
from quivera.views.export_menu import ExportMenuView
from quivera.views.frame_chart_view import FrameChartView
from quivera.views.file_intake import CSVLoader, FileChooser
