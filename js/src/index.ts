// Every model and view of the widget module "quivera", by the names the
// kernel's widgets declare in _model_name and _view_name.
export { MODULE_NAME, MODULE_VERSION } from './version';
export * from './widgets/button';
export * from './grid/grid_view';
export * from './grid/autocomplete_text';
