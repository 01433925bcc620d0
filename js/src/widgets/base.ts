import { DOMWidgetModel, DOMWidgetView, WidgetModel } from '@jupyter-widgets/base';

import { MODULE_NAME, MODULE_VERSION } from '../version';

// Defaults every quivera model shares: the six identity attributes.
export function identity(modelName: string, viewName: string | null) {
  return {
    _model_name: modelName,
    _model_module: MODULE_NAME,
    _model_module_version: MODULE_VERSION,
    _view_name: viewName,
    _view_module: MODULE_NAME,
    _view_module_version: MODULE_VERSION
  };
}

export class QuiveraModel extends DOMWidgetModel {}
export class QuiveraView extends DOMWidgetView {}

type HeldBack = { _msg_buffer?: unknown; comm_live?: boolean; comm?: unknown; _closed?: boolean };

// While the kernel is busy, ipywidgets holds a model's state updates back
// and sends them once it is idle; a custom message (a click, Enter) sent
// meanwhile would overtake them, and the kernel would act on a value the
// user has already changed. So these messages wait in one queue for the
// page, in the order made, each until no model holds an update back. The
// wait has no time limit: only a kernel that is gone (its comms closed)
// ends it, since a kernel still busy will read the update in its time.
let queue: Promise<void> = Promise.resolve();
let waiting = 0;

export function sendAfterHeldState(view: DOMWidgetView, content: object): void {
  const taken = new TakenClick(view.el);
  if (waiting > 0) {
    taken.show(); // behind another click
  }
  waiting++;
  queue = queue.then(async () => {
    try {
      await untilNoStateHeld(view.model, taken);
      view.send(content);
    } catch (error) {
      // A click that cannot go out (its widget closed meanwhile) must not
      // stop the clicks queued behind it.
      console.warn('quivera: a click could not be sent', error);
    } finally {
      waiting--;
      taken.hide();
    }
  });
}

// How often a waiting click looks again; tests may set it through
// `window.quiveraHeldStatePollMs`.
function pollMs(): number {
  const injected = (window as unknown as { quiveraHeldStatePollMs?: number }).quiveraHeldStatePollMs;
  return typeof injected === 'number' && injected > 0 ? injected : 50;
}

// Tests read how often a click found state held back.
function countLook(): void {
  const page = window as unknown as { quiveraHeldStateLooks?: number };
  page.quiveraHeldStateLooks = (page.quiveraHeldStateLooks ?? 0) + 1;
}

// A model whose comm is gone (a restarted kernel, a closed widget) will
// send nothing any more.
function holdsStateBack(model: HeldBack): boolean {
  return Boolean(model._msg_buffer) && model.comm_live !== false && model.comm !== undefined && !model._closed;
}

async function untilNoStateHeld(model: WidgetModel, taken: TakenClick): Promise<void> {
  const manager = model.widget_manager as unknown as { _models?: Record<string, Promise<unknown> | undefined> };
  for (;;) {
    const models = await Promise.all(
      Object.values(manager._models ?? {}).map(pending => (pending ?? Promise.resolve(null)).catch(() => null))
    );
    if (!models.some(model => model && holdsStateBack(model))) {
      return;
    }
    taken.show();
    countLook();
    await new Promise(resolve => setTimeout(resolve, pollMs()));
  }
}

// While a click waits, its window shows its loading overlay, as it does while
// a step runs: the click was taken, and nothing more can be clicked there.
// The overlay is the kernel's widget; a class of our own shows it, so the
// kernel's own showing and hiding of it are left as they are.
class TakenClick {
  private loader: Element | null = null;

  constructor(private readonly from: HTMLElement) {}

  show(): void {
    if (this.loader) {
      return;
    }
    for (let at = this.from.parentElement; at; at = at.parentElement) {
      const loader = Array.from(at.children).find(child => child.classList.contains('quivera-loader-modal'));
      if (loader) {
        this.loader = loader;
        loader.classList.add('quivera-click-waits');
        return;
      }
    }
  }

  hide(): void {
    this.loader?.classList.remove('quivera-click-waits');
    this.loader = null;
  }
}
