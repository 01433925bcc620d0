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

type HeldBack = { _msg_buffer?: unknown; comm_live?: boolean };

// While the kernel is busy, ipywidgets holds a model's state updates back
// and sends them once it is idle; a custom message (a click, Enter) sent
// meanwhile would overtake them, and the kernel would act on a value the
// user has already changed. Resolves once no model of the page holds an
// update back, or after half a minute.
export async function afterHeldStateGoesOut(model: WidgetModel): Promise<void> {
  const manager = model.widget_manager as unknown as { _models?: Record<string, Promise<unknown> | undefined> };
  for (let waited = 0; waited < 600; waited++) {
    const models = await Promise.all(
      Object.values(manager._models ?? {}).map(pending => (pending ?? Promise.resolve(null)).catch(() => null))
    );
    // A model whose comm is gone (a restarted kernel) sends nothing any more.
    if (!models.some(held => held && (held as HeldBack)._msg_buffer && (held as HeldBack).comm_live !== false)) {
      return;
    }
    await new Promise(resolve => setTimeout(resolve, 50));
  }
}
