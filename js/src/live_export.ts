// Live code export into the notebook cell that shows the interface. The cell
// is rewritten only while it holds what an interface last wrote there (or the
// user's initial code). Once the user has typed into it, the export pauses
// for that cell, keeping their text, and a notice above the grid offers to
// resume, which writes the latest export into the cell again.
import { CellSource, cellHolding, exportedSource } from './grid/notebook_cell';

// What was last written into each cell, shared by every view in it: a loader
// that loads again shows a new interface in the same cell, and its export
// replaces the earlier one's.
const writtenInCell = new WeakMap<CellSource, string>();

export interface LiveExportMessage {
  code_export?: string;
  initial_user_code?: string;
}

export class LiveExport {
  private waiting: string | null = null;
  private notice: HTMLElement | null = null;

  // `host` is the element the notice goes into (and whose cell is written);
  // `initialCode` is the cell's code as the view first read it.
  constructor(
    private readonly host: HTMLElement,
    private readonly initialCode: () => string
  ) {}

  receive(message: LiveExportMessage): void {
    const cell = cellHolding(this.host);
    if (!cell) {
      return;
    }
    // Without a stored initial code the kernel sends '': the code this view read
    // from the cell keeps the user's own lines from being overwritten.
    const initial = String(message.initial_user_code ?? '') || this.initialCode();
    const source = exportedSource(initial, String(message.code_export ?? ''));
    const current = cell.getSource();
    const untouched = current === source || current === initial || current === writtenInCell.get(cell);
    if (!untouched) {
      this.waiting = source;
      this.showPaused();
      return;
    }
    this.waiting = source;
    this.resume();
  }

  isPaused(): boolean {
    return this.waiting !== null;
  }

  resume(): void {
    const source = this.waiting;
    this.waiting = null;
    this.notice?.remove();
    this.notice = null;
    if (source !== null) {
      this.write(source);
    }
  }

  private write(source: string): void {
    const cell = cellHolding(this.host);
    if (!cell) {
      return;
    }
    if (cell.getSource() !== source) {
      cell.setSource(source);
    }
    writtenInCell.set(cell, source);
  }

  private showPaused(): void {
    if (this.notice) {
      return;
    }
    const notice = document.createElement('div');
    notice.className = 'quivera-live-export-paused';
    notice.setAttribute('role', 'status');
    const text = document.createElement('span');
    text.textContent =
      'Live code export is paused for this cell: it holds changes of your own, which are kept. ' +
      'Resuming replaces the cell with the exported code.';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'jupyter-button quivera-button quivera-button-secondary';
    button.textContent = 'Resume live export';
    button.addEventListener('click', () => this.resume());
    notice.append(text, button);
    this.host.prepend(notice);
    this.notice = notice;
  }
}
