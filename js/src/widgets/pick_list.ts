import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { followClicksThroughReload, identity, sendAfterHeldState } from './base';
import { maybeFocusAfterInit } from './focus_after_init';

// The searchable dropdown. The kernel sends option labels only; a label is
// any JSON value and goes back to the kernel exactly as it came, so the
// kernel can map it to its typed value. The open menu lives in document.body
// (output areas clip their content) and draws only the rows in view, so
// thousands of options stay quick.

// A label as JSON carries it (a tuple arrives as an array).
type Label = string | number | boolean | null | Label[];

interface OptionEntry {
  text: Label;
  value: Label;
  description?: Label;
}

const ROW_HEIGHT = 28;
const ROW_HEIGHT_WITH_DESCRIPTION = 46;
const MENU_MAX_HEIGHT = 280;
const OVERSCAN_ROWS = 6;

export class QuvPickListModel extends DOMWidgetModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('QuvPickListModel', 'QuvPickListView'),
      placeholder: '',
      _max_items: null,
      enabled: true,
      focus_after_init: false,
      _did_focus_after_init: false,
      _is_soft_value: false,
      select_on_tab: false,
      accept_typed: false,
      optionsPickList: [],
      itemsPickList: []
    };
  }
}

// Equal labels have equal JSON texts.
export function labelKey(label: Label): string {
  return JSON.stringify(label) ?? 'null';
}

// What the user reads for a label; tuples arrive as arrays.
export function labelText(label: Label | undefined): string {
  if (typeof label === 'string') {
    return label;
  }
  if (label === null || label === undefined) {
    return '';
  }
  if (Array.isArray(label)) {
    return '(' + label.map(labelText).join(', ') + ')';
  }
  return String(label);
}

function descriptionText(description: Label | undefined): string {
  return description === null || description === undefined ? '' : String(description);
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  made.className = className;
  return made;
}

export class QuvPickListView extends DOMWidgetView {
  private control!: HTMLDivElement;
  private chips!: HTMLDivElement;
  private singleValue!: HTMLSpanElement;
  private clearButton!: HTMLButtonElement;
  private input!: HTMLInputElement;
  private menu!: HTMLDivElement;
  private rowsBox!: HTMLDivElement;
  private emptyNote!: HTMLDivElement;
  private typedNote!: HTMLDivElement;

  private entries: OptionEntry[] = [];
  private searchTexts: string[] = [];
  private selected: Label[] = [];
  private matches: number[] = []; // indices of `options` shown in the menu
  private active = 0; // index into `matches`; -1 is the typed text itself
  private isOpen = false;
  private rowHeight = ROW_HEIGHT;
  private frameRequested = false;
  private readonly onWindowMove = () => this.placeMenu();

  render(): void {
    this.el.classList.add('quivera-pick-list');
    followClicksThroughReload(this);
    this.build();
    this.listenTo(this.model, 'change:optionsPickList', () => {
      this.readOptions();
      this.refresh();
    });
    this.listenTo(this.model, 'change:itemsPickList', () => {
      this.selected = [...(this.model.get('itemsPickList') as Label[])];
      this.refresh();
    });
    this.listenTo(this.model, 'change:placeholder change:enabled change:_max_items change:_is_soft_value', () =>
      this.refresh()
    );
    this.listenTo(this.model, 'msg:custom', (content: { type?: string }) => this.onMessage(content));
    void this.displayed.then(() => maybeFocusAfterInit(this, this.input));
  }

  remove(): this {
    this.close();
    this.menu?.remove();
    super.remove();
    return this;
  }

  private onMessage(content: { type?: string }): void {
    if (content.type === 'rerender') {
      const hadFocus = document.activeElement === this.input;
      this.close();
      this.menu.remove();
      this.build();
      if (hadFocus) {
        this.input.focus();
      }
    } else if (content.type === 'focus') {
      this.input.focus();
    }
  }

  // The whole control, from the current traits.
  private build(): void {
    this.el.textContent = '';
    this.selected = [...(this.model.get('itemsPickList') as Label[])];

    this.control = element('div', 'quivera-pick-list-control');
    this.chips = element('div', 'quivera-pick-list-chips');
    this.singleValue = element('span', 'quivera-pick-list-single-value');
    this.input = element('input', 'quivera-pick-list-input');
    this.input.type = 'text';
    this.input.autocomplete = 'off';
    this.input.spellcheck = false;
    this.clearButton = element('button', 'quivera-pick-list-clear');
    this.clearButton.type = 'button';
    this.clearButton.textContent = '\u00d7';
    this.clearButton.title = 'Clear';
    this.clearButton.setAttribute('aria-label', 'Clear the choice');
    this.chips.append(this.singleValue, this.input);
    this.control.append(this.chips, this.clearButton);
    this.el.appendChild(this.control);

    this.menu = element('div', 'quivera-pick-list-menu');
    this.rowsBox = element('div', 'quivera-pick-list-rows');
    this.emptyNote = element('div', 'quivera-pick-list-empty');
    this.emptyNote.textContent = 'No matches';
    // Where values may be typed, the menu says before Enter whether Enter
    // takes an option or the text as typed.
    this.typedNote = element('div', 'quivera-pick-list-typed');
    this.typedNote.addEventListener('mousedown', event => {
      event.preventDefault();
      if (this.takeTyped()) {
        this.close();
      }
    });
    this.menu.append(this.typedNote, this.rowsBox, this.emptyNote);

    this.control.addEventListener('mousedown', event => {
      if (!this.enabled()) {
        return;
      }
      if (event.target !== this.input) {
        event.preventDefault();
        this.input.focus();
      }
      if (this.isOpen) {
        this.close();
      } else {
        this.open();
      }
    });
    this.input.addEventListener('focus', () => this.el.classList.add('quivera-pick-list-focused'));
    this.input.addEventListener('blur', () => {
      this.el.classList.remove('quivera-pick-list-focused');
      this.close();
      // Leaving the field with a typed value keeps it, where values may be
      // typed: the field never goes back to a choice the user typed over.
      if (!this.takeTyped()) {
        this.input.value = '';
        this.refresh();
      }
    });
    this.input.addEventListener('input', () => {
      this.open();
      this.filter();
      this.active = this.firstActive();
      this.menu.scrollTop = 0;
      this.refresh();
    });
    this.input.addEventListener('keydown', event => this.onKeyDown(event));
    this.clearButton.addEventListener('mousedown', event => {
      event.preventDefault();
      event.stopPropagation();
      this.setSelection([]);
    });
    // Keep the focus in the input while the mouse works in the menu.
    this.menu.addEventListener('mousedown', event => event.preventDefault());
    this.menu.addEventListener('scroll', () => this.requestRows());

    this.readOptions();
    this.refresh();
  }

  private readOptions(): void {
    this.entries = (this.model.get('optionsPickList') as OptionEntry[]) || [];
    this.searchTexts = this.entries.map(option =>
      (labelText(option.text) + '\n' + descriptionText(option.description)).toLowerCase()
    );
    const withDescriptions = this.entries.some(option => descriptionText(option.description) !== '');
    this.rowHeight = withDescriptions ? ROW_HEIGHT_WITH_DESCRIPTION : ROW_HEIGHT;
    this.filter();
  }

  private enabled(): boolean {
    return this.model.get('enabled') !== false;
  }

  private maxItems(): number | null {
    const limit: unknown = this.model.get('_max_items');
    return typeof limit === 'number' ? limit : null;
  }

  private isSingle(): boolean {
    return this.maxItems() === 1;
  }

  private selectedKeys(): Set<string> {
    return new Set(this.selected.map(labelKey));
  }

  // Options whose label or description holds every typed word, in option
  // order; a multiple choice leaves out what is already chosen.
  private filter(): void {
    const words = (this.input?.value ?? '').trim().toLowerCase().split(/\s+/).filter(Boolean);
    const chosen = this.isSingle() ? new Set<string>() : this.selectedKeys();
    this.matches = [];
    for (let i = 0; i < this.entries.length; i++) {
      if (chosen.size && chosen.has(labelKey(this.entries[i].value))) {
        continue;
      }
      if (words.every(word => this.searchTexts[i].includes(word))) {
        this.matches.push(i);
      }
    }
    this.active = Math.min(this.active, Math.max(this.matches.length - 1, 0));
  }

  // The position of the option whose label reads exactly as typed, or -1.
  private exactMatch(text: string): number {
    return this.matches.findIndex(i => labelText(this.entries[i].text) === text);
  }

  // What Enter takes right after typing: an option that reads exactly as
  // typed, else the typed text where values may be typed, else the first
  // match. A search that only resembles an option (other capitals, a part)
  // never turns the typed value into that option.
  private firstActive(): number {
    const typed = this.typedText();
    return typed === null ? 0 : this.exactMatch(typed);
  }

  // Redraws the chosen labels, the placeholder and, when open, the menu.
  private refresh(): void {
    const enabled = this.enabled();
    const single = this.isSingle();
    this.el.classList.toggle('quivera-pick-list-disabled', !enabled);
    this.el.classList.toggle('quivera-pick-list-single', single);
    this.input.disabled = !enabled;

    this.chips.querySelectorAll('.quivera-pick-list-chip').forEach(chip => chip.remove());
    this.singleValue.textContent = '';
    if (single) {
      const label = this.selected.length ? labelText(this.selected[0]) : '';
      this.singleValue.textContent = label;
      this.singleValue.title = label;
      this.singleValue.classList.toggle('quivera-hidden', !this.selected.length || this.input.value !== '');
    } else {
      this.singleValue.classList.add('quivera-hidden');
      this.selected.forEach((label, index) => this.chips.insertBefore(this.chip(label, index), this.input));
    }
    this.input.placeholder = this.selected.length ? '' : String(this.model.get('placeholder') ?? '');
    // The placeholder names the box for screen readers even once it is hidden.
    this.input.setAttribute('aria-label', String(this.model.get('placeholder') ?? '') || 'Choose');
    const clearable = enabled && single && this.selected.length > 0 && !this.model.get('_is_soft_value');
    this.clearButton.classList.toggle('quivera-hidden', !clearable);

    if (this.isOpen) {
      this.filter();
      this.renderMenu();
    }
  }

  private chip(label: Label, index: number): HTMLElement {
    const chip = element('span', 'quivera-pick-list-chip');
    const text = element('span', 'quivera-pick-list-chip-label');
    text.textContent = labelText(label);
    chip.title = labelText(label);
    chip.appendChild(text);
    if (this.enabled()) {
      const remove = element('button', 'quivera-pick-list-chip-remove');
      remove.type = 'button';
      remove.textContent = '\u00d7';
      remove.title = 'Remove';
      remove.setAttribute('aria-label', `Remove ${labelText(label)}`);
      remove.addEventListener('mousedown', event => {
        event.preventDefault();
        event.stopPropagation();
        this.setSelection(this.selected.filter((_, i) => i !== index));
      });
      chip.appendChild(remove);
    }
    return chip;
  }

  private open(): void {
    if (this.isOpen || !this.enabled()) {
      return;
    }
    this.isOpen = true;
    this.filter();
    if (this.isSingle() && this.selected.length && this.input.value === '') {
      const chosen = labelKey(this.selected[0]);
      const at = this.matches.findIndex(i => labelKey(this.entries[i].value) === chosen);
      this.active = Math.max(at, 0);
    } else {
      this.active = this.firstActive();
    }
    document.body.appendChild(this.menu);
    window.addEventListener('scroll', this.onWindowMove, true);
    window.addEventListener('resize', this.onWindowMove);
    this.el.classList.add('quivera-pick-list-open');
    this.placeMenu();
    this.menu.scrollTop = 0;
    this.scrollActiveIntoView();
  }

  private close(): void {
    if (!this.isOpen) {
      return;
    }
    this.isOpen = false;
    this.menu.remove();
    window.removeEventListener('scroll', this.onWindowMove, true);
    window.removeEventListener('resize', this.onWindowMove);
    this.el.classList.remove('quivera-pick-list-open');
  }

  // Fixed under the control (or above it when there is no room below).
  private placeMenu(): void {
    if (!this.isOpen) {
      return;
    }
    if (!this.el.isConnected) {
      this.close();
      return;
    }
    const box = this.control.getBoundingClientRect();
    const below = window.innerHeight - box.bottom;
    const notes = this.typedNote.classList.contains('quivera-hidden') ? 0 : ROW_HEIGHT;
    const height = Math.min(MENU_MAX_HEIGHT, Math.max(this.matches.length, 1) * this.rowHeight + notes + 2);
    this.menu.style.left = `${box.left}px`;
    this.menu.style.width = `${box.width}px`;
    this.menu.style.maxHeight = `${MENU_MAX_HEIGHT}px`;
    if (below < height + 4 && box.top > below) {
      this.menu.style.top = '';
      this.menu.style.bottom = `${window.innerHeight - box.top + 2}px`;
    } else {
      this.menu.style.bottom = '';
      this.menu.style.top = `${box.bottom + 2}px`;
    }
  }

  private requestRows(): void {
    if (this.frameRequested) {
      return;
    }
    this.frameRequested = true;
    requestAnimationFrame(() => {
      this.frameRequested = false;
      this.renderMenu();
    });
  }

  // Draws the rows in view and a few around them; the rows box has the
  // height of all matches so the scroll bar stays true.
  private renderMenu(): void {
    if (!this.isOpen) {
      return;
    }
    this.placeMenu();
    const total = this.matches.length;
    const typed = this.typedText();
    const takesTyped = typed !== null && this.exactMatch(typed) < 0;
    this.typedNote.textContent = takesTyped
      ? `Enter takes \u201c${typed}\u201d as typed` + (total > 0 ? '; \u2193 chooses an option instead' : '')
      : '';
    this.typedNote.classList.toggle('quivera-hidden', !takesTyped);
    this.typedNote.classList.toggle('quivera-pick-list-option-active', takesTyped && this.active < 0);
    this.emptyNote.classList.toggle('quivera-hidden', total > 0 || takesTyped);
    this.rowsBox.style.height = `${total * this.rowHeight}px`;
    const viewHeight = this.menu.clientHeight || MENU_MAX_HEIGHT;
    const first = Math.max(0, Math.floor(this.menu.scrollTop / this.rowHeight) - OVERSCAN_ROWS);
    const last = Math.min(total, Math.ceil((this.menu.scrollTop + viewHeight) / this.rowHeight) + OVERSCAN_ROWS);
    const chosen = this.selectedKeys();
    const rows = document.createDocumentFragment();
    for (let position = first; position < last; position++) {
      rows.appendChild(this.row(position, chosen));
    }
    this.rowsBox.textContent = '';
    this.rowsBox.appendChild(rows);
  }

  private row(position: number, chosen: Set<string>): HTMLElement {
    const option = this.entries[this.matches[position]];
    const row = element('div', 'quivera-pick-list-option');
    row.style.top = `${position * this.rowHeight}px`;
    row.style.height = `${this.rowHeight}px`;
    row.dataset.position = String(position);
    if (position === this.active) {
      row.classList.add('quivera-pick-list-option-active');
    }
    if (chosen.has(labelKey(option.value))) {
      row.classList.add('quivera-pick-list-option-chosen');
    }
    const text = element('div', 'quivera-pick-list-option-label');
    text.textContent = labelText(option.text);
    row.appendChild(text);
    const description = descriptionText(option.description);
    if (description) {
      const note = element('div', 'quivera-pick-list-option-description');
      note.textContent = description;
      row.appendChild(note);
    }
    row.title = description ? `${labelText(option.text)}\n${description}` : labelText(option.text);
    row.addEventListener('mousedown', event => {
      event.preventDefault();
      this.pick(position);
    });
    row.addEventListener('mousemove', () => {
      if (this.active !== position) {
        this.active = position;
        this.rowsBox
          .querySelectorAll('.quivera-pick-list-option-active')
          .forEach(active => active.classList.remove('quivera-pick-list-option-active'));
        row.classList.add('quivera-pick-list-option-active');
      }
    });
    return row;
  }

  private scrollActiveIntoView(): void {
    const top = Math.max(this.active, 0) * this.rowHeight;
    const viewHeight = this.menu.clientHeight || MENU_MAX_HEIGHT;
    if (top < this.menu.scrollTop) {
      this.menu.scrollTop = top;
    } else if (top + this.rowHeight > this.menu.scrollTop + viewHeight) {
      this.menu.scrollTop = top + this.rowHeight - viewHeight;
    }
    this.renderMenu();
  }

  private moveActive(step: number): void {
    if (!this.matches.length) {
      return;
    }
    // Up from the first option goes back to the typed text, where there is one.
    const lowest = this.typedText() !== null && this.exactMatch(this.typedText() as string) < 0 ? -1 : 0;
    this.active = Math.min(Math.max(this.active + step, lowest), this.matches.length - 1);
    this.scrollActiveIntoView();
  }

  private onKeyDown(event: KeyboardEvent): void {
    if (!this.enabled()) {
      return;
    }
    let handled = true;
    switch (event.key) {
      case 'ArrowDown':
        if (this.isOpen) {
          this.moveActive(1);
        } else {
          this.open();
        }
        break;
      case 'ArrowUp':
        if (this.isOpen) {
          this.moveActive(-1);
        } else {
          this.open();
        }
        break;
      case 'PageDown':
      case 'PageUp': {
        const page = Math.max(1, Math.floor(MENU_MAX_HEIGHT / this.rowHeight) - 1);
        this.moveActive(event.key === 'PageDown' ? page : -page);
        handled = this.isOpen;
        break;
      }
      case 'Enter':
        if (this.isOpen && this.matches.length && this.active >= 0) {
          this.pick(this.active);
        } else if (this.takeTyped()) {
          this.close();
        } else {
          this.open();
        }
        break;
      case 'Tab':
        // Tab still moves the focus on; it may pick on the way.
        if (this.model.get('select_on_tab') && this.isOpen && this.matches.length && this.active >= 0) {
          this.pick(this.active);
        }
        handled = false;
        break;
      case 'Escape':
        handled = this.isOpen || this.input.value !== '';
        this.close();
        this.input.value = '';
        this.refresh();
        break;
      case 'Backspace':
        handled = false;
        if (this.input.value === '' && this.selected.length && !this.model.get('_is_soft_value')) {
          this.setSelection(this.selected.slice(0, -1));
          handled = true;
        }
        break;
      default:
        handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  }

  private acceptsTyped(): boolean {
    return this.model.get('accept_typed') === true;
  }

  // The text typed into the field, where it may become a value: blank text
  // is no value.
  private typedText(): string | null {
    const text = this.input.value;
    return this.acceptsTyped() && text.trim() !== '' ? text : null;
  }

  // Chooses the typed text: the option whose label reads exactly so, or
  // else the text itself, which the kernel adds as a new option. Whether
  // there was a text to take.
  private takeTyped(): boolean {
    const text = this.typedText();
    if (text === null || !this.enabled()) {
      return false;
    }
    const known = this.entries.find(option => labelText(option.text) === text);
    const label: Label = known ? known.value : text;
    this.input.value = '';
    const limit = this.maxItems();
    if (limit === 1) {
      this.setSelection([label]);
    } else if (!this.selectedKeys().has(labelKey(label)) && (limit === null || this.selected.length < limit)) {
      this.setSelection([...this.selected, label]);
    } else {
      this.refresh();
    }
    return true;
  }

  // Adds the option at `position` of the menu to the choice; a single
  // choice replaces what was chosen.
  private pick(position: number): void {
    const option = this.entries[this.matches[position]];
    if (!option || !this.enabled()) {
      return;
    }
    const limit = this.maxItems();
    let next: Label[];
    if (limit === 1) {
      next = [option.value];
    } else if (limit !== null && this.selected.length >= limit) {
      return;
    } else {
      next = [...this.selected, option.value];
    }
    this.input.value = '';
    if (limit === 1 || (limit !== null && next.length >= limit)) {
      this.close();
    }
    this.setSelection(next);
  }

  // Shows `next` as the choice and reports it to the kernel, unless it is
  // what is chosen already.
  private setSelection(next: Label[]): void {
    const unchanged =
      next.length === this.selected.length && next.every((label, i) => labelKey(label) === labelKey(this.selected[i]));
    if (!unchanged) {
      this.selected = next;
      sendAfterHeldState(this, { type: 'on_change', itemsPickList: next });
    }
    this.refresh();
    if (this.isOpen) {
      this.scrollActiveIntoView();
    }
  }
}
