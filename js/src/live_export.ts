// Live code export into the notebook cell that shows the interface. The cell
// is rewritten only while it holds what this interface last wrote there (or
// the user's initial code). Once the user has typed into it, or another
// interface shown by the same cell has written its code there, the export
// pauses for that cell, keeping its text, and a notice above the grid offers
// to resume, which writes the latest export into the cell again.
import { CellSource, cellHolding, exportedSource } from './grid/notebook_cell';

// What was last written into a cell, and by which interface.
interface Written {
  source: string;
  by: LiveExport;
  // The output the writer was displayed in: a loader that loads again shows
  // its new interface there in place of the old one.
  output: Element | null;
}

const writtenInCell = new WeakMap<CellSource, Written>();

const OWN_CHANGES =
  'Live code export is paused for this cell: it holds changes of your own, which are kept. ' +
  'Resuming replaces the cell with the exported code.';
const ANOTHER_INTERFACE =
  'Live code export is paused for this cell: it holds the code of another interface in this cell, which is kept. ' +
  "Resuming replaces the cell with this interface's code.";

export interface LiveExportMessage {
  code_export?: string;
  initial_user_code?: string;
  // The id of the cell that first showed the interface, once a view reported it.
  cell_id?: string;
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
    // The export belongs to the cell that first showed the interface, not to
    // another cell that shows it again. That cell is known by its id: after a
    // reload its code may no longer start with the initial code (a line the
    // user added above it), and the export then pauses with its notice.
    const firstCell = Boolean(message.cell_id) && cell.getId() === message.cell_id;
    if (!firstCell && !this.initialCode().startsWith(initial.replace(/\s+$/, ''))) {
      return;
    }
    const source = exportedSource(initial, String(message.code_export ?? ''));
    const current = cell.getSource();
    const written = writtenInCell.get(cell);
    const writtenHere = written !== undefined && current === written.source;
    if (current === source || current === initial || (writtenHere && this.continues(written))) {
      this.waiting = source;
      this.resume();
    } else if (writtenHere && source === initial) {
      // Nothing to export, and the cell holds another interface's code: nothing of ours is in it.
      this.waiting = null;
      this.removeNotice();
    } else {
      this.waiting = source;
      this.showPaused(writtenHere ? ANOTHER_INTERFACE : OWN_CHANGES);
    }
  }

  isPaused(): boolean {
    return this.waiting !== null;
  }

  resume(): void {
    const source = this.waiting;
    this.waiting = null;
    this.removeNotice();
    if (source !== null) {
      this.write(source);
    }
  }

  // Whether this interface may replace what `written` put into the cell: its
  // own code, or the code of an interface that was replaced in the same output.
  private continues(written: Written): boolean {
    if (written.by === this) {
      return true;
    }
    return !written.by.host.isConnected && written.output !== null && written.output === this.output();
  }

  private output(): Element | null {
    return this.host.closest('.jp-OutputArea-output');
  }

  private write(source: string): void {
    const cell = cellHolding(this.host);
    if (!cell) {
      return;
    }
    if (cell.getSource() !== source) {
      cell.setSource(source);
    }
    writtenInCell.set(cell, { source, by: this, output: this.output() });
  }

  private removeNotice(): void {
    this.notice?.remove();
    this.notice = null;
  }

  private showPaused(reason: string): void {
    if (this.notice) {
      this.notice.querySelector('span')!.textContent = reason;
      return;
    }
    const notice = document.createElement('div');
    notice.className = 'quivera-live-export-paused';
    notice.setAttribute('role', 'status');
    const text = document.createElement('span');
    text.textContent = reason;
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
