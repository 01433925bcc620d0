import { BoxModel, BoxView } from '@jupyter-widgets/controls';

import { identity } from './base';

// A standard box; its look comes from the "quivera-focusframe" class.
export class QuvFocusFrameModel extends BoxModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvFocusFrameModel', 'QuvFocusFrameView') };
  }
}

export class QuvFocusFrameView extends BoxView {}
