"""What plugins build on: the widget classes of quivera's forms."""

from quivera.plugins.plugin_bridge import Button, CloseButton, Multiselect, Singleselect, Text
from quivera.plugins.plugin_bases import LoaderPlugin, TransformationPlugin, ViewPlugin, shared
