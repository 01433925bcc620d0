import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { identity, sendAfterHeldState } from './base';
import { maybeFocusAfterInit } from './focus_after_init';

// The text box: writes what the user types to `value` and reports Enter.
export class QuvTextModel extends DOMWidgetModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('QuvTextModel', 'QuvTextView'),
      value: '',
      placeholder: '',
      focus_after_init: false,
      _did_focus_after_init: false
    };
  }
}

// A box the kernel draws again (a new view of the same model, its old view
// taken off the page with its parent's) takes over the keyboard focus and the
// caret the old one had, so typing goes on. The focused view is known per
// model: the old view is never told that it went.
type Focused = { view: QuvTextView; start: number | null; end: number | null };
const focused = new WeakMap<QuvTextModel, Focused>();

export class QuvTextView extends DOMWidgetView {
  private input!: HTMLInputElement;

  private noteFocus(): void {
    focused.set(this.model as QuvTextModel, {
      view: this,
      start: this.input.selectionStart,
      end: this.input.selectionEnd
    });
  }

  // Once on the page: takes the focus of a view of the same box that went
  // while it had it, unless the user has moved on to something else.
  private takeFocusOfReplacedView(tries = 0): void {
    const had = focused.get(this.model as QuvTextModel);
    if (!had || had.view === this) {
      return;
    }
    // The new view may come on the page before or after the old one goes.
    if (!this.el.isConnected || had.view.el.isConnected) {
      if (tries < 50) {
        setTimeout(() => this.takeFocusOfReplacedView(tries + 1), 50);
      }
      return;
    }
    const focusIsNowhere = !document.activeElement || document.activeElement === document.body;
    if (focusIsNowhere) {
      this.input.focus();
      this.input.setSelectionRange(had.start, had.end);
      this.noteFocus();
    }
  }

  render(): void {
    this.input = document.createElement('input');
    this.input.type = 'text';
    this.input.className = 'quivera-text-input widget-input';
    this.el.appendChild(this.input);
    this.update();

    this.input.addEventListener('input', () => this.syncValue());
    for (const event of ['focus', 'input', 'keyup', 'select', 'click']) {
      this.input.addEventListener(event, () => this.noteFocus());
    }
    // The user leaving the box, not the box leaving the page (the browser
    // may report that as a blur while the box is still being taken off).
    this.input.addEventListener('blur', () =>
      setTimeout(() => {
        if (this.input.isConnected && focused.get(this.model as QuvTextModel)?.view === this) {
          focused.delete(this.model as QuvTextModel);
        }
      })
    );
    this.input.addEventListener('keydown', event => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        event.stopPropagation();
        this.syncValue();
        // The kernel's submit callbacks read `value`: Enter goes out after it.
        sendAfterHeldState(this, { type: 'on_press_enter' });
      }
    });
    this.listenTo(this.model, 'change:value change:placeholder', () => this.update());
    void this.displayed.then(() => {
      this.takeFocusOfReplacedView();
      maybeFocusAfterInit(this, this.input);
    });
  }

  update(): void {
    const value = String(this.model.get('value') ?? '');
    if (this.input.value !== value) {
      this.input.value = value;
    }
    this.input.placeholder = String(this.model.get('placeholder') ?? '');
  }

  private syncValue(): void {
    if (this.model.get('value') !== this.input.value) {
      this.model.set('value', this.input.value);
      this.model.save_changes();
    }
  }
}
