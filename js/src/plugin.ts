import { JupyterFrontEnd, JupyterFrontEndPlugin } from '@jupyterlab/application';
import { ExportMap, IJupyterWidgetRegistry } from '@jupyter-widgets/base';
import { INotebookTracker } from '@jupyterlab/notebook';

import { MODULE_NAME, MODULE_VERSION } from './version';
import * as widgetExports from './index';
import { setNotebookTracker } from './grid/notebook_cell';
import { skipMessagesToRemovedViews } from './removed_views';
import { lookAgainBeforeGivingUpOnAModel } from './model_wait';

import '../style/index.css';

const plugin: JupyterFrontEndPlugin<void> = {
  id: 'quivera:widgets',
  description: 'The quivera widget module',
  requires: [IJupyterWidgetRegistry],
  optional: [INotebookTracker],
  autoStart: true,
  activate: (_app: JupyterFrontEnd, registry: IJupyterWidgetRegistry, notebooks: INotebookTracker | null) => {
    setNotebookTracker(notebooks);
    skipMessagesToRemovedViews();
    lookAgainBeforeGivingUpOnAModel();
    registry.registerWidget({
      name: MODULE_NAME,
      version: MODULE_VERSION,
      // The manager looks up model and view classes by name; the module's
      // other exports (its name, helper functions) are never asked for.
      exports: widgetExports as unknown as ExportMap
    });
  }
};

export default plugin;
