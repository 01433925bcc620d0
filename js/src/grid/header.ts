// Column headers: the column's name above its data type. In the main grid a
// click on the name or on the type reports it to the kernel; in tables a click
// on the header sorts by the column.
import type { IHeaderComp, IHeaderParams } from 'ag-grid-community';

export interface GridColumn {
  id: number;
  name: string;
  dtype: string;
  index: boolean;
  position: number;
}

export interface HeaderContext {
  main: boolean;
  report(type: 'quv_relabel_step' | 'quv_change_dtype', column: GridColumn): void;
}

export class ColumnHeader implements IHeaderComp {
  private gui!: HTMLElement;
  private sortMark!: HTMLElement;
  private params!: IHeaderParams;
  private readonly onSortChanged = () => this.showSort();

  init(params: IHeaderParams & { gridColumn: GridColumn; headerContext: HeaderContext }): void {
    this.params = params;
    const column = params.gridColumn;
    const context = params.headerContext;
    this.gui = document.createElement('div');
    this.gui.className = 'quivera-grid-header';
    const name = document.createElement('span');
    name.className = 'quivera-grid-header-name';
    name.textContent = column.name;
    name.title = column.name;
    const dtype = document.createElement('span');
    dtype.className = 'quivera-grid-header-dtype';
    dtype.textContent = column.dtype;
    this.sortMark = document.createElement('span');
    this.sortMark.className = 'quivera-grid-header-sort';
    const top = document.createElement('div');
    top.className = 'quivera-grid-header-top';
    top.append(name, this.sortMark);
    this.gui.append(top, dtype);
    if (context.main && !column.index) {
      name.classList.add('quivera-grid-clickable');
      dtype.classList.add('quivera-grid-clickable');
      name.addEventListener('click', () => context.report('quv_relabel_step', column));
      dtype.addEventListener('click', () => context.report('quv_change_dtype', column));
    }
    if (params.enableSorting) {
      this.gui.classList.add('quivera-grid-clickable');
      this.gui.addEventListener('click', event => params.progressSort(event.shiftKey));
      params.column.addEventListener('sortChanged', this.onSortChanged);
      this.showSort();
    }
  }

  private showSort(): void {
    const sort = this.params.column.getSort();
    this.sortMark.textContent = sort === 'asc' ? '▲' : sort === 'desc' ? '▼' : '';
  }

  getGui(): HTMLElement {
    return this.gui;
  }

  refresh(): boolean {
    return false;
  }

  destroy(): void {
    this.params?.column.removeEventListener('sortChanged', this.onSortChanged);
  }
}
