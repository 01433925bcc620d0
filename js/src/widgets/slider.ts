import { FloatSliderModel, FloatSliderView, IntSliderModel, IntSliderView } from '@jupyter-widgets/controls';

import { identity } from './base';

// ipywidgets' slider handle (a div with role "slider") is not labelled by the
// description beside it, so screen readers announce a bare number. These
// views give every handle the description as its name ("Bin width:" reads
// "Bin width"), or the tooltip where there is no description. They also keep
// the application's shortcuts off the handle: Notebook 7 binds the arrow keys
// in command mode to any focused element, so the keys never reached it.
function accessibleName(view: IntSliderView): string {
  const description = view.model.get('description') as string;
  const text = description ? (view.label.textContent ?? description) : ((view.model.get('tooltip') as string) ?? '');
  return text.trim().replace(/\s*:$/, '');
}

function prepareHandles(view: IntSliderView): void {
  const name = accessibleName(view);
  for (const handle of view.el.querySelectorAll('[role="slider"]')) {
    handle.setAttribute('data-lm-suppress-shortcuts', 'true');
    if (name) {
      handle.setAttribute('aria-label', name);
    } else {
      handle.removeAttribute('aria-label');
    }
  }
}

// Names the handles now and again whenever the text or the handles change
// (the slider view makes new handles when its orientation changes; its own
// listeners, registered first, have run by then).
function keepHandlesNamed(view: IntSliderView): void {
  prepareHandles(view);
  view.listenTo(view.model, 'change:description change:description_allow_html change:tooltip change:orientation', () =>
    prepareHandles(view)
  );
}

export class QuvIntSliderModel extends IntSliderModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvIntSliderModel', 'QuvIntSliderView') };
  }
}

export class QuvIntSliderView extends IntSliderView {
  render(): void {
    super.render();
    keepHandlesNamed(this);
  }
}

export class QuvFloatSliderModel extends FloatSliderModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvFloatSliderModel', 'QuvFloatSliderView') };
  }
}

export class QuvFloatSliderView extends FloatSliderView {
  render(): void {
    super.render();
    keepHandlesNamed(this);
  }
}
