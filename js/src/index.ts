// Every model and view of the widget module "quivera", by the names the
// kernel's widgets declare in _model_name and _view_name.
export { MODULE_NAME, MODULE_VERSION } from './version';
export * from './widgets/button';
export * from './grid/grid_view';
export * from './grid/autocomplete_text';
export * from './widgets/pick_list';
export * from './widgets/text';
export * from './widgets/glyph_button';
export * from './widgets/clipboard_button';
export * from './widgets/tabs';
export * from './widgets/focus_frame';
export * from './widgets/vadezud';
export * from './widgets/ui_thread_relay';
export * from './widgets/clickable';
export * from './widgets/focus_point';
export * from './widgets/slider';
export * from './widgets/folder_list';
export * from './widgets/live_figure';
