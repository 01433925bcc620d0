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
from quivera.lookwise.base import execute_async_after_10ms
