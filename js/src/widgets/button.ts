import { ButtonModel as BaseButtonModel, ButtonView as BaseButtonView } from '@jupyter-widgets/controls';

import { followClicksThroughReload, identity, sendAfterHeldState } from './base';
import { iconElement } from './icons';

// quivera's buttons: the standard ipywidgets button protocol (a click is sent
// as {"event": "click"}, after the state the user changed before it), drawn
// with the stylesheet and inline icons.
export class ButtonModel extends BaseButtonModel {
  defaults() {
    return { ...super.defaults(), ...identity('ButtonModel', 'ButtonView') };
  }
}

export class ButtonView extends BaseButtonView {
  render(): void {
    super.render();
    this.el.classList.add('quivera-button');
    followClicksThroughReload(this);
  }

  _handle_click(event: MouseEvent): void {
    event.preventDefault();
    sendAfterHeldState(this, { event: 'click' });
  }

  update(): void {
    super.update();
    this.el.textContent = '';
    this.drawContent();
    this.nameForAssistiveTechnology();
  }

  // A button without a label is named by its tooltip (or, failing that, its
  // icon), both for screen readers and as the hover text.
  private nameForAssistiveTechnology(): void {
    const description = this.model.get('description') as string;
    const tooltip = (this.model.get('tooltip') as string | null) ?? '';
    const name = description || tooltip || ((this.model.get('icon') as string) ?? '');
    if (name) {
      this.el.setAttribute('aria-label', name);
    } else {
      this.el.removeAttribute('aria-label');
    }
    if (!description && name) {
      this.el.setAttribute('title', name);
    }
  }

  // The button's inside: its icon, then its label, always as text.
  protected drawContent(): void {
    const icon = this.model.get('icon') as string;
    const description = this.model.get('description') as string;
    const svg = icon ? iconElement(icon) : null;
    if (svg) {
      this.el.appendChild(svg);
    }
    if (description) {
      const label = document.createElement('span');
      label.classList.add('quivera-button-label');
      label.textContent = description;
      this.el.appendChild(label);
    }
  }
}
