// The notebook cell that shows a widget: its source is read when the grid
// first draws (the cell's initial user code) and replaced by the live code
// export. Found through the notebook tracker of JupyterLab 4 and Notebook 7.
import type { INotebookTracker } from '@jupyterlab/notebook';

let tracker: INotebookTracker | null = null;

export function setNotebookTracker(notebooks: INotebookTracker | null): void {
  tracker = notebooks;
}

export interface CellSource {
  getSource(): string;
  setSource(source: string): void;
  // The cell's id, kept in the saved notebook: the same cell after a reload.
  getId(): string;
}

// The shared model of the cell whose node holds `element`, or null outside a
// notebook (or without a tracker).
export function cellHolding(element: HTMLElement): CellSource | null {
  if (!tracker) {
    return null;
  }
  let found: CellSource | null = null;
  tracker.forEach(panel => {
    if (found || !panel.node.contains(element)) {
      return;
    }
    for (const cell of panel.content.widgets) {
      if (cell.node.contains(element)) {
        found = cell.model.sharedModel;
        return;
      }
    }
  });
  return found;
}

// The cell's text for an export: the initial user code, then the exported
// program on the lines after it; the initial code alone when nothing is exported.
export function exportedSource(initialCode: string, codeExport: string): string {
  if (!codeExport) {
    return initialCode;
  }
  const head = initialCode.replace(/\s+$/, '');
  return head ? `${head}\n${codeExport}` : codeExport;
}
