import ipywidgets as widgets

from quivera.lookwise.utils import _user_info_when_one_column_is_id


def test_id_notice_names_the_column_escaped():
    notice = _user_info_when_one_column_is_id("<img src=x onerror=alert(1)>")
    assert isinstance(notice, widgets.HTML)
    assert "&lt;img src=x onerror=alert(1)&gt;" in notice.value and "<img" not in notice.value
    assert "ID column" in notice.value


def test_id_notice_takes_any_column_label():
    assert "<b>7</b>" in _user_info_when_one_column_is_id(7).value
