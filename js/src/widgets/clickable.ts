import { BoxModel, BoxView } from '@jupyter-widgets/controls';

import { identity } from './base';

export class QuvClickableModel extends BoxModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvClickableModel', 'QuvClickableView') };
  }
}

// Controls inside the box handle their own clicks; those are not clicks on
// the box.
const OWN_CLICK_CONTROLS = 'button, input, select, textarea, a, [role="button"]';

export class QuvClickableView extends BoxView {
  render(): void {
    super.render();
    this.el.addEventListener('click', (event: MouseEvent) => {
      const control = (event.target as Element | null)?.closest?.(OWN_CLICK_CONTROLS);
      if (control && control !== this.el && this.el.contains(control)) {
        return;
      }
      this.send({ type: 'on_click' });
    });
  }
}
