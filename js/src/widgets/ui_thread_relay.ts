import { IBackboneModelOptions } from '@jupyter-widgets/base';
import { BoxModel, BoxView } from '@jupyter-widgets/controls';

import { identity } from './base';

// The model, not the view, answers each message of the kernel, so the
// callbacks run once per trigger however many views show the relay.
export class QuvUiThreadRelayModel extends BoxModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvUiThreadRelayModel', 'QuvUiThreadRelayView') };
  }

  initialize(attributes: Record<string, unknown>, options: IBackboneModelOptions): void {
    super.initialize(attributes, options);
    this.on('msg:custom', () => this.send({}, {}));
  }
}

export class QuvUiThreadRelayView extends BoxView {}
