import { JupyterLuminoPanelWidget, JupyterLuminoWidget } from '@jupyter-widgets/base';

type ViewHolder = {
  _view: unknown;
  processMessage: (this: ViewHolder, message: unknown) => void;
};

// ipywidgets hands every Lumino message of a widget on to its view, and
// throws ("reading 'processLuminoMessage'") when a message still reaches a
// widget whose view was removed: a view replaced while a resize or a theme
// change is being laid out. Such a message has no view left to reach.
export function skipMessagesToRemovedViews(): void {
  for (const kind of [JupyterLuminoWidget, JupyterLuminoPanelWidget]) {
    const prototype = kind.prototype as unknown as ViewHolder;
    const processMessage = prototype.processMessage;
    prototype.processMessage = function (this: ViewHolder, message: unknown) {
      if (this._view) {
        processMessage.call(this, message);
      }
    };
  }
}
