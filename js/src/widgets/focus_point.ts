import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { identity } from './base';

export class QuvFocusPointModel extends DOMWidgetModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvFocusPointModel', 'QuvFocusPointView') };
  }
}

// An empty element that can hold the keyboard focus; {"type": "focus"} from
// the kernel moves the focus to it.
export class QuvFocusPointView extends DOMWidgetView {
  render(): void {
    super.render();
    this.el.tabIndex = -1;
    this.listenTo(this.model, 'msg:custom', (content: { type?: string }) => {
      if (content?.type === 'focus') {
        this.el.focus({ preventScroll: true });
      }
    });
  }
}
