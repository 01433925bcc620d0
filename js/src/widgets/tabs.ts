import { BoxModel, BoxView } from '@jupyter-widgets/controls';

import { followClicksThroughReload, identity, sendAfterHeldState } from './base';
import { iconElement } from './icons';

export class QuvTabModel extends BoxModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvTabModel', 'QuvTabView'), title: '', closable: true };
  }
}

// One tab header: the title as text and, while closable, a close control.
// A click on the close control closes only; it does not select the tab.
export class QuvTabView extends BoxView {
  render(): void {
    super.render();
    this.el.setAttribute('role', 'tab');
    this.el.tabIndex = 0;
    followClicksThroughReload(this);

    const close = document.createElement('span');
    close.classList.add('quivera-tab-close');
    close.setAttribute('role', 'button');
    close.setAttribute('aria-label', 'Close tab');
    const cross = iconElement('close');
    if (cross) {
      close.appendChild(cross);
    }
    close.tabIndex = 0;
    close.addEventListener('click', event => {
      event.stopPropagation();
      sendAfterHeldState(this, { type: 'on_close' });
    });
    close.addEventListener('keydown', (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        event.stopPropagation();
        sendAfterHeldState(this, { type: 'on_close' });
      }
    });

    const title = document.createElement('span');
    title.classList.add('quivera-tab-title');
    this.el.prepend(title, close);

    this.el.addEventListener('click', () => this.send({ type: 'on_click' }));
    this.el.addEventListener('keydown', (event: KeyboardEvent) => {
      if (event.target === this.el && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        this.send({ type: 'on_click' });
      }
    });

    const draw = () => {
      title.textContent = this.model.get('title') as string;
      close.classList.toggle('quivera-hidden', !this.model.get('closable'));
    };
    this.listenTo(this.model, 'change:title change:closable', draw);
    draw();
  }
}
