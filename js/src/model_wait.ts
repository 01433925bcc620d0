import { LabWidgetManager } from '@jupyter-widgets/jupyterlab-manager';

type Models = { _models: Record<string, Promise<unknown> | undefined> };
type GetModel = (this: Models, id: string) => Promise<unknown>;

// ipywidgets waits two seconds for a model that is not registered yet,
// looking every tenth of a second, and gives up once the time is over without
// a last look. A notebook reopened from its saved widget state registers its
// models while the page is busy drawing the first restored views: no look
// may run before the two seconds are over, and a view whose model is there
// by then shows "Error displaying widget: model not found". The last look is
// taken after the wait.
export function lookAgainBeforeGivingUpOnAModel(): void {
  const managerBase = Object.getPrototypeOf(LabWidgetManager.prototype) as { get_model: GetModel };
  const getModel = managerBase.get_model;
  managerBase.get_model = async function (this: Models, id: string) {
    try {
      return await getModel.call(this, id);
    } catch (error) {
      const registered = this._models[id];
      if (registered === undefined) {
        throw error;
      }
      return registered;
    }
  };
}
