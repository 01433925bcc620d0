"""Bases, windows and utilities shared by every view and dialog."""

from quivera.helper.error import QuiveraError
from quivera.helper.utils import (
    DEBUG_CODE,
    DF_NEW,
    DF_OLD,
    VSpace,
    code_literal,
    escape_html,
    is_identifier,
    log_action,
    log_error,
    log_jupyter_action,
    log_view,
    notification,
    replace_code_placeholder,
)
from quivera.helper.utils import collapsible_notification
from quivera.helper.utils import exec_code
from quivera.helper.utils import list_to_string
from quivera.helper.utils import was_not_assigned_to_variable
from quivera.helper.window_slots import Window
from quivera.helper.window_slots import WindowToBeOverriden
from quivera.helper.window_slots import LoaderModal
from quivera.helper.window_slots import ErrorModal
from quivera.helper.window_slots import WindowWithLoaderAndErrorModal
from quivera.helper.window_slots import show_loader_and_maybe_error_modal
from quivera.helper.window_slots import FullParentModal
from quivera.helper.window_slots import SideWindow
from quivera.helper.window_slots import TabWindow
from quivera.helper.view_units import Viewable
from quivera.helper.view_units import TabViewable
from quivera.helper.view_units import Transformation
from quivera.helper.view_units import TabSection
from quivera.helper.view_units import OutletManager
from quivera.helper.view_units import Loader
from quivera.lookwise.base import execute_async_after_10ms
