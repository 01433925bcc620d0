"""What plugins build on: the widget classes of quivera's forms."""

from quivera.plugins.plugin_bridge import Button, CloseButton, Multiselect, Singleselect, Text
