import { DOMWidgetView } from '@jupyter-widgets/base';

// Focuses `input` once, after the view is first on the page, when its model
// asks for it (`focus_after_init`); the model remembers that it did, so a
// second view of the same widget leaves the focus alone.
export function maybeFocusAfterInit(view: DOMWidgetView, input: HTMLElement, tries = 0): void {
  if (!view.model.get('focus_after_init') || view.model.get('_did_focus_after_init')) {
    return;
  }
  if (!view.el.isConnected) {
    if (tries < 50) {
      setTimeout(() => maybeFocusAfterInit(view, input, tries + 1), 50);
    }
    return;
  }
  input.focus();
  view.model.set('_did_focus_after_init', true);
  view.model.save_changes();
}
