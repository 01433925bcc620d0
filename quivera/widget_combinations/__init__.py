"""Widgets made of several inputs that views share."""

from quivera.widget_combinations.visible_field_picker import VisibleFieldPicker
