"""Helpers of the analysis suite."""

from quivera.lookwise.utils.id_notices import _user_info_when_one_column_is_id
