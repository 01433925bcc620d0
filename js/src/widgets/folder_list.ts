import { DOMWidgetView } from '@jupyter-widgets/base';
import { SelectModel } from '@jupyter-widgets/controls';

import { identity } from './base';
import { iconElement } from './icons';

// The entries of a folder as a list box: folders (their labels start with the
// model's `folder_prefix`, an emoji for the kernel's plain text) are drawn
// with an icon of the front end instead, so no emoji font is needed, and the
// parent folder ".." with an arrow up. The model is ipywidgets' Select: a
// click or Enter sets `index`; the arrow keys only move the highlight, so
// moving through the list does not open every folder on the way.
export class QuvFolderListModel extends SelectModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvFolderListModel', 'QuvFolderListView'), folder_prefix: '' };
  }
}

const PARENT = '..';
let listCount = 0;

interface Entry {
  text: string;
  folder: boolean;
}

export class QuvFolderListView extends DOMWidgetView {
  private rows: HTMLElement[] = [];
  private active = -1;
  private readonly idPrefix = `quivera-folder-list-${++listCount}`;

  render(): void {
    this.el.classList.add('quivera-folder-list');
    this.el.setAttribute('role', 'listbox');
    this.el.setAttribute('aria-label', 'Folders and CSV files');
    this.el.tabIndex = 0;
    // Notebook 7 binds the arrow keys to any focused element in command mode.
    this.el.setAttribute('data-lm-suppress-shortcuts', 'true');
    this.el.addEventListener('keydown', event => this.onKey(event));
    this.el.addEventListener('focus', () => this.highlight(this.active >= 0 ? this.active : (this.chosen() ?? 0)));
    this.listenTo(this.model, 'change:_options_labels change:folder_prefix', () => this.drawEntries());
    this.listenTo(this.model, 'change:index', () => this.drawChoice());
    this.listenTo(this.model, 'change:rows', () => this.drawHeight());
    this.listenTo(this.model, 'change:disabled', () => this.drawDisabled());
    this.drawEntries();
    this.drawHeight();
    this.drawDisabled();
  }

  private entries(): Entry[] {
    const prefix = this.model.get('folder_prefix') as string;
    return (this.model.get('_options_labels') as string[]).map(label =>
      prefix && label.startsWith(prefix)
        ? { text: label.slice(prefix.length), folder: true }
        : { text: label, folder: false }
    );
  }

  private chosen(): number | null {
    return this.model.get('index') as number | null;
  }

  private drawEntries(): void {
    this.el.replaceChildren();
    this.rows = this.entries().map((entry, position) => {
      const row = document.createElement('div');
      row.id = `${this.idPrefix}-${position}`;
      row.className = 'quivera-folder-list-entry';
      row.setAttribute('role', 'option');
      const parent = entry.folder && entry.text === PARENT;
      const icon = entry.folder ? iconElement(parent ? 'arrow-up' : 'folder') : null;
      if (icon) {
        row.appendChild(icon);
      } else {
        row.classList.add('quivera-folder-list-file');
      }
      const text = document.createElement('span');
      text.textContent = entry.text;
      row.appendChild(text);
      if (entry.folder) {
        row.setAttribute('aria-label', parent ? 'Parent folder' : `Folder ${entry.text}`);
      }
      row.addEventListener('click', () => this.choose(position));
      this.el.appendChild(row);
      return row;
    });
    this.active = -1;
    this.el.removeAttribute('aria-activedescendant');
    this.drawChoice();
  }

  private drawChoice(): void {
    const chosen = this.chosen();
    this.rows.forEach((row, position) => {
      const selected = position === chosen;
      row.setAttribute('aria-selected', String(selected));
      row.classList.toggle('quivera-folder-list-chosen', selected);
    });
    if (chosen !== null && this.rows[chosen]) {
      this.highlight(chosen);
    }
  }

  private drawHeight(): void {
    const rows = (this.model.get('rows') as number | null) ?? 5;
    this.el.style.setProperty('--quivera-folder-list-rows', String(rows));
  }

  private drawDisabled(): void {
    const disabled = Boolean(this.model.get('disabled'));
    this.el.classList.toggle('quivera-folder-list-disabled', disabled);
    this.el.setAttribute('aria-disabled', String(disabled));
  }

  private highlight(position: number): void {
    const row = this.rows[position];
    if (!row) {
      return;
    }
    this.rows[this.active]?.classList.remove('quivera-folder-list-active');
    this.active = position;
    row.classList.add('quivera-folder-list-active');
    this.el.setAttribute('aria-activedescendant', row.id);
    // Scrolls the list only, never the notebook around it.
    const list = this.el;
    if (row.offsetTop < list.scrollTop) {
      list.scrollTop = row.offsetTop;
    } else if (row.offsetTop + row.offsetHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = row.offsetTop + row.offsetHeight - list.clientHeight;
    }
  }

  private choose(position: number): void {
    if (this.model.get('disabled')) {
      return;
    }
    this.highlight(position);
    this.model.set('index', position);
    this.touch();
  }

  private onKey(event: KeyboardEvent): void {
    const last = this.rows.length - 1;
    const moves: Record<string, number> = {
      ArrowDown: Math.min(this.active + 1, last),
      ArrowUp: Math.max(this.active - 1, 0),
      Home: 0,
      End: last
    };
    if (event.key in moves) {
      event.preventDefault();
      this.highlight(moves[event.key]);
    } else if ((event.key === 'Enter' || event.key === ' ') && this.active >= 0) {
      event.preventDefault();
      this.choose(this.active);
    }
  }
}
