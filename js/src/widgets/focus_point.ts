import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { identity } from './base';

export class QuvFocusPointModel extends DOMWidgetModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvFocusPointModel', 'QuvFocusPointView') };
  }
}

// True while the user types into a text box outside the closing dialog (the
// search box of the next step, or a notebook cell, whose editor is an
// editable element): focus arriving from the kernel then must not take their
// keys. A dialog's own boxes still give the focus up.
const TEXT_INPUT_TYPES = ['text', 'search', 'number', 'email', 'url', 'tel', 'password'];

function userIsTyping(): boolean {
  const active = document.activeElement;
  const typing =
    active instanceof HTMLTextAreaElement ||
    (active instanceof HTMLInputElement && TEXT_INPUT_TYPES.includes(active.type)) ||
    (active instanceof HTMLElement && active.isContentEditable);
  if (!typing || active === null) {
    return false;
  }
  return active.isConnected && active.closest('.quivera-side-window') === null;
}

// An empty element that can hold the keyboard focus; {"type": "focus"} from
// the kernel moves the focus to it, unless the user is typing elsewhere.
export class QuvFocusPointView extends DOMWidgetView {
  render(): void {
    super.render();
    this.el.tabIndex = -1;
    this.el.classList.add('quivera-focus-point');
    this.listenTo(this.model, 'msg:custom', (content: { type?: string }) => {
      if (content?.type === 'focus' && !userIsTyping()) {
        this.el.focus({ preventScroll: true });
      }
    });
  }
}
