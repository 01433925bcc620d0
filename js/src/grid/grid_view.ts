// The browser side of the data grid. ag-grid's infinite row model asks for
// blocks of rows as the user scrolls; each block is one "grid_page" request for
// those rows and the columns in view, answered by the kernel with display text
// (JSON in a binary buffer). Columns scrolled into view later are filled in by
// further requests for the rows on screen. Every value is drawn as text.
import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';
import {
  CellStyleModule,
  ColumnApiModule,
  ColDef,
  createGrid,
  GridApi,
  ICellRendererParams,
  IDatasource,
  IGetRowsParams,
  InfiniteRowModelModule,
  ModuleRegistry,
  NewValueParams,
  RenderApiModule,
  RowApiModule,
  RowSelectionModule,
  ScrollApiModule,
  SortModelItem,
  TextEditorModule,
  TextFilterModule,
  themeQuartz,
  ValueGetterParams,
  ValueSetterParams
} from 'ag-grid-community';

import { identity } from '../widgets/base';
import { ColumnHeader, GridColumn, HeaderContext } from './header';
import { LiveExport, LiveExportMessage } from '../live_export';
import { cellHolding } from './notebook_cell';

ModuleRegistry.registerModules([
  InfiniteRowModelModule,
  RowSelectionModule,
  TextEditorModule,
  TextFilterModule,
  CellStyleModule,
  ColumnApiModule,
  RenderApiModule,
  RowApiModule,
  ScrollApiModule
]);

const ROW_HEIGHT = 26;
const BLOCK_ROWS = 100;
const MAIN_VISIBLE_ROWS = 16;
const FILTER_ROW_HEIGHT = 28;
const MAX_COLUMN_WIDTH = 360;
const MIN_COLUMN_WIDTH = 56;
// Columns asked for before the grid knows which are in view.
const FIRST_COLUMNS = 40;
// Rows the grid body holds at once. Browsers paint with single-precision
// coordinates: past 2^24 px (645,000 rows of 26 px) 1-px row borders vanish
// and rows draw in pairs. Longer views are shown through a window of rows
// that moves as the user scrolls near its ends or drags the row slider.
const WINDOW_ROWS = 500_000;

const theme = themeQuartz.withParams({
  backgroundColor: 'var(--jp-layout-color0)',
  foregroundColor: 'var(--jp-ui-font-color1)',
  headerBackgroundColor: 'var(--jp-layout-color2)',
  headerTextColor: 'var(--jp-ui-font-color1)',
  borderColor: 'var(--jp-border-color2)',
  accentColor: 'var(--jp-brand-color1)',
  oddRowBackgroundColor: 'var(--jp-layout-color1)',
  selectedRowBackgroundColor: 'var(--jp-brand-color3)',
  fontFamily: 'var(--jp-ui-font-family)',
  fontSize: 12,
  rowHeight: ROW_HEIGHT,
  spacing: 4,
  wrapperBorderRadius: 2
});

interface Schema {
  generation: number;
  row_count: number;
  columns: GridColumn[];
}

interface Options {
  main?: boolean;
  editable?: boolean;
  sortable?: boolean;
  filterable?: boolean;
  enableColumnReorder?: boolean;
  minVisibleRows?: number;
  maxVisibleRows?: number;
}

// One row as the grid holds it: texts by column id, and which cells are missing values.
interface RowData {
  cells: Record<string, string>;
  missing: Record<string, true>;
}

// How the rows are shown: the kernel sorts and filters, the browser only asks.
interface RowView {
  sort: { id: number; descending: boolean }[];
  filter: { id: number; text: string }[];
}

interface PageReply {
  type: 'grid_page';
  request: number;
  generation: number;
  begin: number;
  end: number;
  row_count: number;
  columns: number[] | null;
  // A request the kernel could not serve: why, and whether a newer request merely replaced it.
  error?: string;
  overtaken?: boolean;
}

// What the kernel sends the grid besides its traits.
type KernelMessage =
  | PageReply
  | { type: 'grid_progress'; fraction?: number }
  | { type: 'grid_refresh' }
  | ({ type: 'quv_live_code_export' } & LiveExportMessage);

type DataBuffer = ArrayBuffer | ArrayBufferView;
type PageDone = (reply: PageReply, rows: string[][], missing: number[][]) => void;
type PageFailed = (reply: PageReply) => void;

const NUMERIC_DTYPE = /^(u?int|float|complex|U?Int|Float|bool|boolean)/;

export class GridModel extends DOMWidgetModel {
  defaults() {
    return { ...super.defaults(), ...identity('GridModel', 'GridView'), _schema: {}, _options: {} };
  }
}

function decode(buffer: DataBuffer): unknown {
  return JSON.parse(new TextDecoder().decode(buffer));
}

function textOf(params: ValueGetterParams<RowData>): string {
  return params.data?.cells[params.colDef.colId as string] ?? '';
}

function renderText(params: ICellRendererParams<RowData, string>): HTMLElement {
  const span = document.createElement('span');
  span.textContent = params.value ?? '';
  return span;
}

function cellElementOf(node: Node | null): Element | null {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  return element?.closest('.ag-cell') ?? null;
}

export class GridView extends DOMWidgetView {
  private api: GridApi<RowData> | null = null;
  private container!: HTMLDivElement;
  private readonly pending = new Map<number, (reply: PageReply, buffers: DataBuffer[]) => void>();
  private message!: HTMLDivElement;
  private progress!: HTMLDivElement;
  private slider!: HTMLInputElement;
  // The view row shown as the grid body's row 0, and the rows of the view.
  private windowStart = 0;
  private pendingFocus: { row: number; column: string } | null = null;
  private viewRows = 0;
  private readonly requestBase = Math.floor(Math.random() * 1e9) * 1000;
  private requestCount = 0;
  private sized = new Set<string>();
  private widths = new Map<string, number>();
  private columns: GridColumn[] = [];
  private filling = false;
  private fillAgain = false;
  private reportedRender = false;
  private initialCode = '';
  private measure: CanvasRenderingContext2D | null = null;
  private lastSelection = '';
  private view: RowView = { sort: [], filter: [] };
  private liveExport: LiveExport | null = null;
  private keepInView: string | null = null;

  render(): void {
    this.el.classList.add('quivera-grid');
    // Keys in the grid (cell editing, navigation) are the grid's, not the notebook's shortcuts.
    this.el.setAttribute('data-lm-suppress-shortcuts', 'true');
    this.container = document.createElement('div');
    this.container.className = 'quivera-grid-body';
    this.message = document.createElement('div');
    this.message.className = 'quivera-grid-message';
    this.message.hidden = true;
    this.progress = document.createElement('div');
    this.progress.className = 'quivera-grid-progress';
    this.progress.hidden = true;
    this.slider = document.createElement('input');
    this.slider.type = 'range';
    this.slider.className = 'quivera-grid-window';
    this.slider.hidden = true;
    this.slider.addEventListener('change', () => this.moveWindow(Number(this.slider.value), 0));
    this.el.append(this.message, this.container, this.slider, this.progress);
    const options = this.settings();
    this.el.classList.toggle('quivera-grid-table', !options.main);
    this.api = createGrid<RowData>(this.container, {
      theme,
      rowModelType: 'infinite',
      cacheBlockSize: BLOCK_ROWS,
      maxBlocksInCache: 200,
      blockLoadDebounceMillis: 30,
      rowBuffer: 10,
      rowHeight: ROW_HEIGHT,
      headerHeight: options.main ? 44 : 30,
      floatingFiltersHeight: FILTER_ROW_HEIGHT,
      enableCellTextSelection: true,
      ensureDomOrder: true,
      suppressMovableColumns: !options.enableColumnReorder,
      suppressDragLeaveHidesColumns: true,
      rowSelection: options.main
        ? undefined
        : { mode: 'multiRow', checkboxes: false, headerCheckbox: false, enableClickSelection: true },
      columnDefs: [],
      datasource: this.rowSource(),
      onSelectionChanged: () => this.reportSelection(),
      onSortChanged: () => this.resetWindow(),
      onFilterChanged: () => this.resetWindow(),
      onCellValueChanged: event => this.reportEdit(event),
      onVirtualColumnsChanged: () => this.fillVisibleColumns(),
      onBodyScrollEnd: () => {
        this.followScroll();
        this.fillVisibleColumns();
      },
      onGridSizeChanged: () => this.scrollToKeptColumn()
    });
    this.listenTo(this.model, 'change:_schema', () => this.loadSchema());
    this.listenTo(this.model, 'msg:custom', (content: KernelMessage | null, buffers: DataBuffer[]) =>
      this.onMessage(content, buffers)
    );
    this.el.addEventListener('mouseup', () => setTimeout(() => this.reportTextSelection(), 0));
    // Ctrl+Home and Ctrl+End go to the view's first and last row, not to
    // the ends of the window of rows shown.
    this.container.addEventListener('keydown', event => this.jumpToEnd(event), { capture: true });
    this.loadSchema();
  }

  remove(): void {
    this.api?.destroy();
    this.api = null;
    super.remove();
  }

  // Every block of rows is asked of the kernel.
  private rowSource(): IDatasource {
    return { getRows: (params: IGetRowsParams<RowData>) => this.getRows(params) };
  }

  private settings(): Options {
    return (this.model.get('_options') as Options) ?? {};
  }

  private schema(): Schema {
    const schema = this.model.get('_schema') as Partial<Schema>;
    return { generation: schema.generation ?? 0, row_count: schema.row_count ?? 0, columns: schema.columns ?? [] };
  }

  private headerContext(): HeaderContext {
    return {
      main: !!this.settings().main,
      report: (type, column) => {
        // A click on a data type opens the side window, which narrows the grid.
        this.keepInView = type === 'quv_change_dtype' ? String(column.id) : null;
        this.send({ type, column: column.id, field: column.name });
      }
    };
  }

  private loadSchema(): void {
    if (!this.api) {
      return;
    }
    const schema = this.schema();
    const options = this.settings();
    this.columns = schema.columns;
    this.windowStart = 0;
    this.sized = new Set();
    this.widths = new Map();
    const context = this.headerContext();
    const sortable = !options.main && options.sortable !== false;
    const filterable = !options.main && options.filterable !== false;
    const defs: ColDef<RowData>[] = schema.columns.map(column => ({
      colId: String(column.id),
      headerName: column.name,
      headerComponent: ColumnHeader,
      headerComponentParams: { gridColumn: column, headerContext: context },
      valueGetter: textOf,
      valueSetter: (params: ValueSetterParams<RowData>) => {
        params.data.cells[String(column.id)] = String(params.newValue ?? '');
        return true;
      },
      cellRenderer: renderText,
      cellClass: params =>
        [
          NUMERIC_DTYPE.test(column.dtype) ? 'quivera-grid-number' : '',
          column.index ? 'quivera-grid-index' : '',
          params.data?.missing[String(column.id)] ? 'quivera-grid-missing' : ''
        ].filter(Boolean),
      pinned: column.index ? 'left' : null,
      lockPinned: true,
      sortable,
      filter: filterable ? 'agTextColumnFilter' : false,
      floatingFilter: filterable,
      filterParams: { filterOptions: ['contains'], maxNumConditions: 1, debounceMs: 300 },
      suppressHeaderMenuButton: true,
      suppressHeaderFilterButton: true,
      suppressFloatingFilterButton: true,
      editable: !column.index && !!options.editable,
      suppressMovable: column.index,
      width: this.headerWidth(column)
    }));
    this.api.setGridOption('columnDefs', defs);
    this.container.style.height = `${this.height(schema.row_count)}px`;
    this.api.setGridOption('datasource', this.rowSource());
  }

  private height(rows: number): number {
    const options = this.settings();
    const header = options.main ? 44 : 30 + (options.filterable !== false ? FILTER_ROW_HEIGHT : 0);
    const visible = options.main
      ? Math.min(Math.max(rows, 1), MAIN_VISIBLE_ROWS)
      : Math.max(options.maxVisibleRows ?? Math.min(rows, 10) + 2, 1);
    return header + visible * ROW_HEIGHT + 18;
  }

  // Column ids to ask for: the index columns and those in view.
  private visibleColumnIds(): number[] {
    const ids = new Set<number>(this.columns.filter(c => c.index).map(c => c.id));
    const shown = this.api?.getAllDisplayedVirtualColumns() ?? [];
    if (shown.length === 0) {
      this.columns.slice(0, FIRST_COLUMNS).forEach(c => ids.add(c.id));
    }
    shown.forEach(c => ids.add(Number(c.getColId())));
    return [...ids].sort((a, b) => a - b);
  }

  // Asks for a page; the kernel answers every request, with the page or an error.
  private request(
    begin: number,
    end: number,
    columns: number[],
    view: RowView,
    done: PageDone,
    failed: PageFailed
  ): void {
    const id = this.requestBase + ++this.requestCount;
    this.pending.set(id, (reply, buffers) => {
      if (this.pending.size === 0) {
        this.progress.hidden = true;
      }
      if (reply.error !== undefined) {
        if (!reply.overtaken) {
          this.showError(reply.error);
        }
        failed(reply);
        return;
      }
      this.showError('');
      done(reply, decode(buffers[0]) as string[][], decode(buffers[1]) as number[][]);
    });
    const generation = this.schema().generation;
    this.send({ type: 'grid_page', request: id, generation, begin, end, columns, ...view });
  }

  // An error of the last request shows above the grid until a page arrives.
  private showError(text: string): void {
    this.message.textContent = text ? `The grid could not show these rows: ${text}` : '';
    this.message.hidden = !text;
  }

  private showProgress(fraction: number): void {
    if (this.pending.size === 0) {
      return;
    }
    this.progress.textContent = `Sorting and filtering… ${Math.round(fraction * 100)}%`;
    this.progress.hidden = false;
  }

  private getRows(params: IGetRowsParams<RowData>): void {
    const generation = this.schema().generation;
    const filterModel = (params.filterModel ?? {}) as Record<string, { filter?: string }>;
    this.view = {
      sort: params.sortModel.map((s: SortModelItem) => ({ id: Number(s.colId), descending: s.sort === 'desc' })),
      filter: Object.entries(filterModel)
        .filter(([, model]) => model?.filter)
        .map(([colId, model]) => ({ id: Number(colId), text: String(model.filter) }))
    };
    const columns = this.visibleColumnIds();
    const start = this.windowStart;
    this.request(
      params.startRow + start,
      params.endRow + start,
      columns,
      this.view,
      (reply, rows, missing) => {
        if (reply.generation !== generation) {
          params.failCallback();
          return;
        }
        const data = rows.map((texts, r) => {
          const row: RowData = { cells: {}, missing: {} };
          texts.forEach((text, i) => (row.cells[String(columns[i])] = text));
          missing[r].forEach(i => (row.missing[String(columns[i])] = true));
          return row;
        });
        if (start !== this.windowStart) {
          params.failCallback();
          return;
        }
        this.viewRows = reply.row_count;
        params.successCallback(data, Math.min(Math.max(reply.row_count - start, 0), WINDOW_ROWS));
        this.focusPendingCell();
        this.showWindow();
        this.fitColumns(columns, rows);
        this.reportFirstRender();
      },
      () => params.failCallback()
    );
  }

  // Fills the rows on screen with the columns that came into view since they loaded.
  private fillVisibleColumns(): void {
    if (!this.api) {
      return;
    }
    if (this.filling) {
      this.fillAgain = true;
      return;
    }
    const nodes = this.api.getRenderedNodes().filter(n => n.data && n.rowIndex !== null);
    if (nodes.length === 0) {
      return;
    }
    const wanted = this.visibleColumnIds().filter(id => nodes.some(n => !(String(id) in n.data!.cells)));
    if (wanted.length === 0) {
      return;
    }
    const first = Math.min(...nodes.map(n => n.rowIndex!));
    const last = Math.max(...nodes.map(n => n.rowIndex!));
    const generation = this.schema().generation;
    const start = this.windowStart;
    this.filling = true;
    const filled = (): void => {
      this.filling = false;
      if (this.fillAgain) {
        this.fillAgain = false;
        this.fillVisibleColumns();
      }
    };
    this.request(
      first + start,
      last + 1 + start,
      wanted,
      this.view,
      (reply, rows, missing) => {
        if (!this.api || reply.generation !== generation || start !== this.windowStart) {
          filled();
          return;
        }
        rows.forEach((texts, r) => {
          const node = this.api!.getDisplayedRowAtIndex(reply.begin - start + r);
          if (!node?.data) {
            return;
          }
          texts.forEach((text, i) => (node.data!.cells[String(wanted[i])] = text));
          missing[r].forEach(i => (node.data!.missing[String(wanted[i])] = true));
        });
        this.api.refreshCells({ columns: wanted.map(String), force: true });
        this.fitColumns(wanted, rows);
        filled();
      },
      filled
    );
  }

  // A new sort or filter starts at the view's first row.
  private resetWindow(): void {
    this.api?.deselectAll();
    this.windowStart = 0;
  }

  private showWindow(): void {
    const windowed = this.viewRows > WINDOW_ROWS;
    this.slider.hidden = !windowed;
    if (windowed) {
      this.slider.max = String(this.viewRows - WINDOW_ROWS);
      this.slider.step = '1';
      this.slider.value = String(this.windowStart);
      this.slider.title = `Rows ${this.windowStart + 1}–${this.windowStart + WINDOW_ROWS} of ${this.viewRows}`;
    }
  }

  // Moves the window when the user scrolls near one of its ends, keeping the rows on screen in place.
  private followScroll(): void {
    if (!this.api || this.viewRows <= WINDOW_ROWS) {
      return;
    }
    const first = this.api.getFirstDisplayedRowIndex();
    const last = this.api.getLastDisplayedRowIndex();
    const margin = WINDOW_ROWS / 10;
    const nearEnd = last > WINDOW_ROWS - margin && this.windowStart + WINDOW_ROWS < this.viewRows;
    const nearStart = first < margin && this.windowStart > 0;
    if (nearEnd || nearStart) {
      // Centre the rows on screen in the window.
      this.moveWindow(first + this.windowStart - WINDOW_ROWS / 2, first + this.windowStart);
    }
  }

  // Ctrl+Home and Ctrl+End move the window to the view's first or last rows
  // when it shows others; the cell in the focused column of the first or last
  // row takes the focus once its rows have arrived.
  private jumpToEnd(event: KeyboardEvent): void {
    if (!this.api || !(event.ctrlKey || event.metaKey) || (event.key !== 'Home' && event.key !== 'End')) {
      return;
    }
    const last = event.key === 'End';
    const start = last ? this.viewRows - WINDOW_ROWS : 0;
    if (this.viewRows <= WINDOW_ROWS || Math.round(start) === this.windowStart) {
      return; // the grid's own handling reaches that row
    }
    event.preventDefault();
    event.stopPropagation();
    const column = this.api.getFocusedCell()?.column.getColId() ?? '0';
    this.pendingFocus = { row: last ? WINDOW_ROWS - 1 : 0, column };
    this.moveWindow(start, last ? this.viewRows - 1 : 0);
  }

  private focusPendingCell(): void {
    const pending = this.pendingFocus;
    if (!this.api || !pending || !this.api.getDisplayedRowAtIndex(pending.row)?.data) {
      return;
    }
    this.pendingFocus = null;
    this.api.ensureIndexVisible(pending.row);
    this.api.setFocusedCell(pending.row, pending.column);
    requestAnimationFrame(() =>
      this.container
        .querySelector<HTMLElement>(`.ag-row[row-index="${pending.row}"] .ag-cell[col-id="${pending.column}"]`)
        ?.focus()
    );
  }

  // Shows the view's rows from `start` on and scrolls to view row `top` (or the window's first).
  private moveWindow(start: number, top: number): void {
    const clamped = Math.max(0, Math.min(Math.round(start), Math.max(this.viewRows - WINDOW_ROWS, 0)));
    if (!this.api || clamped === this.windowStart) {
      return;
    }
    this.api.deselectAll();
    this.windowStart = clamped;
    this.showWindow();
    this.api.purgeInfiniteCache();
    this.api.ensureIndexVisible(Math.max(top - clamped, 0), 'top');
  }

  private textWidth(texts: string[], header = false): number {
    if (!this.measure) {
      this.measure = document.createElement('canvas').getContext('2d');
    }
    const style = getComputedStyle(this.el);
    if (this.measure) {
      this.measure.font = `${header ? '600 ' : ''}12px ${style.getPropertyValue('--jp-ui-font-family') || 'sans-serif'}`;
    }
    let widest = 0;
    for (const text of texts) {
      widest = Math.max(widest, this.measure ? this.measure.measureText(text).width : text.length * 7);
    }
    return Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.ceil(widest) + (header ? 40 : 28)));
  }

  // Tables show only the name in their headers; the main grid the type as well.
  private headerWidth(column: GridColumn): number {
    return this.textWidth(this.settings().main ? [column.name, column.dtype] : [column.name], true);
  }

  // Widens columns to fit the texts that arrive (never narrows them, so a
  // column keeps its place as the user scrolls).
  private fitColumns(columns: number[], rows: string[][]): void {
    if (rows.length === 0) {
      return;
    }
    const widths: { key: string; newWidth: number }[] = [];
    columns.forEach((id, i) => {
      const key = String(id);
      const column = this.columns[id];
      const known = this.widths.get(key) ?? (column ? this.headerWidth(column) : MIN_COLUMN_WIDTH);
      const wanted = Math.max(known, this.textWidth(rows.map(r => r[i])));
      this.widths.set(key, wanted);
      if (wanted > known + 4 || !this.sized.has(key)) {
        this.sized.add(key);
        widths.push({ key, newWidth: wanted });
      }
    });
    if (widths.length) {
      this.api?.setColumnWidths(widths);
    }
  }

  private onMessage(content: KernelMessage | null, buffers: DataBuffer[]): void {
    if (content?.type === 'grid_page') {
      const done = this.pending.get(content.request);
      if (done) {
        this.pending.delete(content.request);
        done(content, buffers);
      }
    } else if (content?.type === 'grid_progress') {
      this.showProgress(Number(content.fraction ?? 0));
    } else if (content?.type === 'grid_refresh') {
      this.api?.refreshInfiniteCache();
    } else if (content?.type === 'quv_live_code_export') {
      this.liveExport ??= new LiveExport(this.el, () => this.initialCode);
      this.liveExport.receive(content);
    }
  }

  // The main grid tells the kernel the cell's initial code and that it drew, once per view.
  private reportFirstRender(): void {
    if (this.reportedRender || !this.settings().main) {
      return;
    }
    this.reportedRender = true;
    requestAnimationFrame(() => {
      const cell = cellHolding(this.el);
      this.initialCode = cell?.getSource() ?? '';
      this.send({ type: 'quv_initial_user_code', initial_user_code: this.initialCode, cell_id: cell?.getId() ?? '' });
      this.send({ type: 'quv_grid_rendered' });
    });
  }

  private scrollToKeptColumn(): void {
    if (this.keepInView !== null) {
      this.api?.ensureColumnVisible(this.keepInView, 'auto');
      this.keepInView = null;
    }
  }

  private reportTextSelection(): void {
    if (!this.settings().main) {
      return;
    }
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed) {
      this.lastSelection = '';
      return;
    }
    const cell = cellElementOf(selection.anchorNode);
    if (!cell || cell !== cellElementOf(selection.focusNode) || !this.el.contains(cell)) {
      return;
    }
    const column = this.columns[Number(cell.getAttribute('col-id'))];
    if (!column || column.index) {
      return;
    }
    // A double click ends in two mouseups over one selection: report it once.
    const row = cell.closest('.ag-row')?.getAttribute('row-index') ?? '';
    const key = `${row}/${column.id}/${selection.toString()}`;
    if (key === this.lastSelection) {
      return;
    }
    this.lastSelection = key;
    this.send({ type: 'quv_cell_text_selection', column: column.id, selected_text: selection.toString() });
  }

  private reportSelection(): void {
    if (!this.api || this.settings().main) {
      return;
    }
    const rows = this.api
      .getSelectedNodes()
      .map(n => n.rowIndex)
      .filter((i): i is number => i !== null && i !== undefined)
      .map(i => i + this.windowStart)
      .sort((a, b) => a - b);
    this.send({ type: 'grid_selection', rows });
  }

  private reportEdit(event: NewValueParams<RowData>): void {
    const row = event.node?.rowIndex;
    if (row === null || row === undefined) {
      return;
    }
    this.send({
      type: 'grid_edit',
      row: row + this.windowStart,
      column: Number(event.column.getColId()),
      text: String(event.newValue ?? ''),
      ...this.view
    });
  }
}
