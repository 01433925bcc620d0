"""The widget classes of quivera's forms and views."""

from quivera.widgets.pick_list import Multiselect, Singleselect
from quivera.widgets.text import Text
