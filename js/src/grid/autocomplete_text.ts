// Text inputs that complete names: the word before the cursor is matched
// against the kernel's completion list (column names, maybe variable names);
// arrows choose, Tab or Enter takes, Escape closes. Enter submits a one-line
// input; Shift+Enter or Ctrl+Enter submits a multi-line one.
import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { identity } from '../widgets/base';
import { keepFocusThroughRedraws } from '../widgets/focus_handover';

const MAX_SHOWN = 12;
const WORD_BEFORE_CURSOR = /[\p{L}\p{N}_]*$/u;

export class AutocompleteTextModel extends DOMWidgetModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('AutocompleteTextModel', 'AutocompleteTextView'),
      value: '',
      placeholder: '',
      focus_after_init: false,
      nrows: 3,
      margin_top: 0,
      multiline: true,
      _completions: []
    };
  }
}

export class AutocompleteTextView extends DOMWidgetView {
  private input!: HTMLTextAreaElement;
  private list!: HTMLUListElement;
  private matches: string[] = [];
  private active = 0;

  render(): void {
    this.el.classList.add('quivera-autocomplete');
    // Typing here must not reach the notebook's command-mode shortcuts.
    this.el.setAttribute('data-lm-suppress-shortcuts', 'true');
    this.input = document.createElement('textarea');
    this.input.className = 'quivera-autocomplete-input';
    this.input.spellcheck = false;
    this.list = document.createElement('ul');
    this.list.className = 'quivera-autocomplete-list quivera-hidden';
    this.el.append(this.input, this.list);
    this.input.addEventListener('input', () => {
      this.model.set('value', this.input.value);
      this.model.save_changes();
      this.suggest();
    });
    this.input.addEventListener('keydown', event => this.onKey(event));
    this.input.addEventListener('blur', () => setTimeout(() => this.close(), 150));
    keepFocusThroughRedraws(this, this.input);
    this.listenTo(this.model, 'change', () => this.update());
    this.update();
    if (this.model.get('focus_after_init')) {
      setTimeout(() => this.input.focus(), 0);
    }
  }

  update(): void {
    const value = this.model.get('value') as string;
    // While the user types, late echoes of earlier values must not undo keystrokes.
    if (this.input.value !== value && document.activeElement !== this.input) {
      this.input.value = value;
    }
    this.input.placeholder = this.model.get('placeholder') as string;
    this.input.rows = Math.max(1, this.model.get('nrows') as number);
    this.el.style.marginTop = `${this.model.get('margin_top') as number}px`;
    this.el.classList.toggle('quivera-autocomplete-one-line', !this.model.get('multiline'));
  }

  private wordBeforeCursor(): string {
    const before = this.input.value.slice(0, this.input.selectionStart ?? this.input.value.length);
    return WORD_BEFORE_CURSOR.exec(before)?.[0] ?? '';
  }

  private suggest(): void {
    const word = this.wordBeforeCursor().toLowerCase();
    const names = this.model.get('_completions') as string[];
    this.matches = word
      ? [
          ...names.filter(n => n.toLowerCase().startsWith(word)),
          ...names.filter(n => !n.toLowerCase().startsWith(word) && n.toLowerCase().includes(word))
        ].slice(0, MAX_SHOWN)
      : [];
    this.active = 0;
    this.list.textContent = '';
    this.matches.forEach((name, i) => {
      const item = document.createElement('li');
      item.textContent = name;
      item.className = 'quivera-autocomplete-item';
      item.addEventListener('mousedown', event => {
        event.preventDefault();
        this.take(i);
      });
      this.list.appendChild(item);
    });
    this.showActive();
    this.list.classList.toggle('quivera-hidden', this.matches.length === 0);
  }

  private showActive(): void {
    Array.from(this.list.children).forEach((item, i) =>
      item.classList.toggle('quivera-autocomplete-active', i === this.active)
    );
  }

  private close(): void {
    this.matches = [];
    this.list.classList.add('quivera-hidden');
  }

  private take(i: number): void {
    const name = this.matches[i];
    const cursor = this.input.selectionStart ?? this.input.value.length;
    const start = cursor - this.wordBeforeCursor().length;
    this.input.setRangeText(name, start, cursor, 'end');
    this.model.set('value', this.input.value);
    this.model.save_changes();
    this.close();
  }

  private onKey(event: KeyboardEvent): void {
    const open = this.matches.length > 0;
    if (open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.active = (this.active + step + this.matches.length) % this.matches.length;
      this.showActive();
      event.preventDefault();
    } else if (open && (event.key === 'Tab' || (event.key === 'Enter' && !event.shiftKey && !event.ctrlKey))) {
      this.take(this.active);
      event.preventDefault();
    } else if (open && event.key === 'Escape') {
      this.close();
      event.preventDefault();
    } else if (event.key === 'Enter') {
      const submits = this.model.get('multiline') ? event.shiftKey || event.ctrlKey || event.metaKey : true;
      if (submits) {
        event.preventDefault();
        this.model.set('value', this.input.value);
        this.model.save_changes();
        // State updates may wait in the widget's send queue; the text travels with the submit.
        this.send({ event: 'submit', value: this.input.value });
      }
    }
    event.stopPropagation();
  }
}
