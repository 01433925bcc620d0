import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { followClicksThroughReload, identity, sendAfterHeldState } from './base';
import { maybeFocusAfterInit } from './focus_after_init';
import { keepFocusThroughRedraws } from './focus_handover';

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

export class QuvTextView extends DOMWidgetView {
  private input!: HTMLInputElement;

  render(): void {
    this.input = document.createElement('input');
    this.input.type = 'text';
    this.input.className = 'quivera-text-input widget-input';
    this.el.appendChild(this.input);
    this.update();
    followClicksThroughReload(this);

    this.input.addEventListener('input', () => this.syncValue());
    keepFocusThroughRedraws(this, this.input);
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
    void this.displayed.then(() => maybeFocusAfterInit(this, this.input));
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
