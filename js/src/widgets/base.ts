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

type HeldBack = {
  _msg_buffer?: object | null;
  _msg_buffer_callbacks?: object | null;
  comm_live?: boolean;
  comm?: unknown;
  _closed?: boolean;
  model_id?: string;
  send_sync_message?: (state: object, callbacks?: object) => string;
};

// While the kernel is busy, ipywidgets holds a model's state updates back
// and sends them once it is idle; a custom message (a click, Enter) sent
// meanwhile would overtake them, and the kernel would act on a value the
// user has already changed. So these messages wait in a queue, in the order
// made, each until no model holds an update back. A notebook's widget
// manager (its kernel) has a queue of its own: a click waits for the typing
// and the clicks of its own notebook, never for another notebook's kernel.
// The wait has no time limit: only a kernel that is gone (its comms closed)
// ends it, since a kernel still busy will read the update in its time.
type ClickQueue = { last: Promise<void>; waiting: number };
const queues = new WeakMap<object, ClickQueue>();
// The models whose clicks wait, once per click.
const waitingClicks: WidgetModel[] = [];

function queueOf(model: WidgetModel): ClickQueue {
  const manager = model.widget_manager as object;
  let queue = queues.get(manager);
  if (!queue) {
    queue = { last: Promise.resolve(), waiting: 0 };
    queues.set(manager, queue);
  }
  return queue;
}

export function sendAfterHeldState(view: DOMWidgetView, content: object): void {
  const taken = new TakenClick(view.el);
  const queue = queueOf(view.model);
  if (queue.waiting > 0) {
    taken.show(); // behind another click
  }
  queue.waiting++;
  waitingClicks.push(view.model);
  queue.last = queue.last.then(async () => {
    try {
      await untilNoStateHeld(view.model, taken);
      if (!canSend(view.model as unknown as HeldBack)) {
        throw new Error('the kernel is gone');
      }
      view.send(content);
      forgetNote(view.el);
    } catch (error) {
      // A click that cannot go out (its kernel restarted or its widget
      // closed meanwhile) must not stop the clicks queued behind it, and
      // where it still shows, it says it did nothing.
      console.warn('quivera: a click could not be sent', error);
      notSent(view.el, KERNEL_GONE);
    } finally {
      queue.waiting--;
      waitingClicks.splice(waitingClicks.indexOf(view.model), 1);
      taken.hide();
    }
  });
}

function canSend(model: HeldBack): boolean {
  return model.comm_live !== false && model.comm !== undefined && !model._closed;
}

const KERNEL_GONE =
  'This was not sent: the kernel restarted or stopped before it could take it. ' +
  'Run the cell again for an interface that works.';
const PAGE_RELOADED =
  'Your last action here was not sent: the page was reloaded while it waited for the kernel. ' +
  'What you typed before it was kept; do it again to run it.';

// One note beside the control, in the theme's warning colours.
function notSent(control: HTMLElement, text: string): void {
  if (!control.isConnected) {
    return;
  }
  forgetNote(control);
  const note = document.createElement('div');
  note.className = 'quivera-click-not-sent quivera-notification quivera-notification-warning';
  note.setAttribute('role', 'alert');
  note.textContent = text;
  control.insertAdjacentElement('afterend', note);
}

function forgetNote(control: HTMLElement): void {
  const next = control.nextElementSibling;
  if (next?.classList.contains('quivera-click-not-sent')) {
    next.remove();
  }
}

// A page that is reloaded or closed drops the clicks still waiting, but not
// the typing before them: what ipywidgets holds back goes out as the page
// goes, and the kernel takes it in its time, so the page drawn again shows
// what was typed. Which controls lost a click is kept for that page (the
// model ids stay while the kernel lives), so their views can say so.
const DROPPED_KEY = 'quivera-clicks-dropped-by-reload';
const managers = new Set<WeakRef<object>>();
const seenManagers = new WeakSet<object>();
let droppedBeforeReload: Set<string> | null = null;

function sendHeldStateAsThePageGoes(): void {
  const dropped = waitingClicks.map(model => model.model_id);
  try {
    if (dropped.length > 0) {
      sessionStorage.setItem(DROPPED_KEY, JSON.stringify(dropped));
    }
  } catch {
    // without storage the page drawn again cannot say it; the typing still goes
  }
  for (const ref of managers) {
    const manager = ref.deref() as { _modelsSync?: Map<string, HeldBack> } | undefined;
    if (!manager) {
      managers.delete(ref);
    }
    for (const model of manager?._modelsSync?.values() ?? []) {
      if (holdsStateBack(model) && model.send_sync_message) {
        model.send_sync_message(model._msg_buffer as object, model._msg_buffer_callbacks ?? {});
        model._msg_buffer = null;
        model._msg_buffer_callbacks = null;
      }
    }
  }
}

// Called as a view that sends clicks is drawn.
export function followClicksThroughReload(view: DOMWidgetView): void {
  const manager = view.model.widget_manager as object;
  if (!seenManagers.has(manager)) {
    if (managers.size === 0) {
      window.addEventListener('pagehide', sendHeldStateAsThePageGoes);
    }
    seenManagers.add(manager);
    managers.add(new WeakRef(manager));
  }
  if (droppedBeforeReload === null) {
    droppedBeforeReload = new Set();
    try {
      for (const id of JSON.parse(sessionStorage.getItem(DROPPED_KEY) ?? '[]') as string[]) {
        droppedBeforeReload.add(id);
      }
      sessionStorage.removeItem(DROPPED_KEY);
    } catch (error) {
      // a page without storage cannot say it; it still draws the view
      console.warn('quivera: the clicks dropped by a reload cannot be read', error);
    }
  }
  if (droppedBeforeReload.delete(view.model.model_id)) {
    void view.displayed.then(() => notSent(view.el, PAGE_RELOADED));
  }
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
