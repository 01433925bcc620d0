"""The widgets every form and view is built from."""

from quivera.widgets.pick_list import Multiselect, Singleselect
from quivera.widgets.text import Text
