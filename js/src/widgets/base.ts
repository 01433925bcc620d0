import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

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
