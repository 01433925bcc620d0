"""Views that open as tabs or in the side window of the interface."""

from quivera.views.plot_creator import PlotCreator
from quivera.views.suggest_string_manipulation import SuggestStringManipulation
