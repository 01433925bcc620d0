import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

// A box the kernel draws again (a new view of the same model, its old view
// taken off the page with its parent's) takes over the keyboard focus and the
// caret the old one had, so typing goes on. The focused view is known per
// model: the old view is never told that it went.
type Box = HTMLInputElement | HTMLTextAreaElement;
type Focused = { view: DOMWidgetView; start: number | null; end: number | null };
const focused = new WeakMap<DOMWidgetModel, Focused>();

function noteFocus(view: DOMWidgetView, box: Box): void {
  focused.set(view.model, { view, start: box.selectionStart, end: box.selectionEnd });
}

// Once on the page: takes the focus of a view of the same box that went
// while it had it, unless the user has moved on to something else.
function takeFocusOfReplacedView(view: DOMWidgetView, box: Box, tries = 0): void {
  const had = focused.get(view.model);
  if (!had || had.view === view) {
    return;
  }
  // The new view may come on the page before or after the old one goes.
  if (!view.el.isConnected || had.view.el.isConnected) {
    if (tries < 50) {
      setTimeout(() => takeFocusOfReplacedView(view, box, tries + 1), 50);
    }
    return;
  }
  const focusIsNowhere = !document.activeElement || document.activeElement === document.body;
  if (focusIsNowhere) {
    box.focus();
    box.setSelectionRange(had.start, had.end);
    noteFocus(view, box);
  }
}

// Call from `render`: `box` keeps the focus through the kernel's redraws.
export function keepFocusThroughRedraws(view: DOMWidgetView, box: Box): void {
  for (const event of ['focus', 'input', 'keyup', 'select', 'click']) {
    box.addEventListener(event, () => noteFocus(view, box));
  }
  // The user leaving the box, not the box leaving the page (the browser
  // may report that as a blur while the box is still being taken off).
  box.addEventListener('blur', () =>
    setTimeout(() => {
      if (box.isConnected && focused.get(view.model)?.view === view) {
        focused.delete(view.model);
      }
    })
  );
  void view.displayed.then(() => takeFocusOfReplacedView(view, box));
}
