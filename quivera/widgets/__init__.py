"""The widgets every form and view is built from."""

from quivera.widgets.pick_list import Multiselect, Singleselect
from quivera.widgets.text import Text
from quivera.widgets.button import BaseButton, Button
from quivera.widgets.clickable import ClickableWidget
from quivera.widgets.clipboard_button import BaseClipboardButton, ClipboardButton
from quivera.widgets.focus_frame import FocusFrame
from quivera.widgets.folder_list import FolderList
from quivera.widgets.live_figure import LiveFigure
from quivera.widgets.focus_point import FocusPoint
from quivera.widgets.glyph_button import BackButton, CloseButton, GlyphButton
from quivera.widgets.slider import FloatSlider, IntSlider
from quivera.widgets.tabs import Tab
from quivera.widgets.ui_thread_relay import UiThreadRelay
from quivera.widgets.vadezud import VadezudHeader, VadezudRow
