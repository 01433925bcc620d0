import { BoxModel, BoxView } from '@jupyter-widgets/controls';

import { identity } from './base';

// The glimpse table's columns, shared by the header and every row so the
// cells line up.
const COLUMNS = [
  { key: 'name', caption: 'Column' },
  { key: 'dtype', caption: 'Type' },
  { key: 'unique', caption: 'Unique values' },
  { key: 'missings', caption: 'Missing values' }
];

function cell(key: string): HTMLDivElement {
  const element = document.createElement('div');
  element.classList.add('quivera-glimpse-cell', `quivera-glimpse-cell-${key}`);
  return element;
}

function span(className: string): HTMLSpanElement {
  const element = document.createElement('span');
  element.classList.add(className);
  return element;
}

export class QuvVadezudRowModel extends BoxModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('QuvVadezudRowModel', 'QuvVadezudRowView'),
      name: '',
      dtype: '',
      unique_count: '',
      unique_percent: '',
      missings_count: '',
      missings_percent: '',
      loading: false,
      sample_size: ''
    };
  }
}

// One column of the frame. The kernel sends display-ready texts; they are
// shown as they are, as text.
export class QuvVadezudRowView extends BoxView {
  render(): void {
    super.render();
    this.el.setAttribute('role', 'row');
    this.el.tabIndex = 0;
    const cells = Object.fromEntries(COLUMNS.map(({ key }) => [key, cell(key)]));
    const name = span('quivera-glimpse-name');
    const dtype = span('quivera-glimpse-dtype');
    cells.name.appendChild(name);
    cells.dtype.appendChild(dtype);
    const figures: Record<string, HTMLSpanElement> = {};
    for (const kind of ['unique', 'missings']) {
      figures[`${kind}_count`] = span('quivera-glimpse-count');
      figures[`${kind}_percent`] = span('quivera-glimpse-percent');
      cells[kind].append(figures[`${kind}_count`], figures[`${kind}_percent`]);
    }
    const sample = span('quivera-glimpse-sample');
    cells.missings.appendChild(sample);
    this.el.prepend(...COLUMNS.map(({ key }) => cells[key]));

    const draw = () => {
      name.textContent = this.model.get('name') as string;
      name.title = this.model.get('name') as string;
      dtype.textContent = this.model.get('dtype') as string;
      for (const [trait, element] of Object.entries(figures)) {
        element.textContent = this.model.get(trait) as string;
      }
      const loading = Boolean(this.model.get('loading'));
      this.el.classList.toggle('quivera-glimpse-row-loading', loading);
      sample.textContent = loading ? `estimated on ${this.model.get('sample_size')} rows` : '';
    };
    const traits = [
      'name',
      'dtype',
      'unique_count',
      'unique_percent',
      'missings_count',
      'missings_percent',
      'loading',
      'sample_size'
    ];
    this.listenTo(this.model, traits.map(trait => `change:${trait}`).join(' '), draw);
    draw();

    this.el.addEventListener('click', () => this.send({ type: 'on_click' }));
    this.el.addEventListener('keydown', (event: KeyboardEvent) => {
      if (event.target === this.el && event.key === 'Enter') {
        this.send({ type: 'on_click' });
      }
    });
  }
}

export class QuvVadezudHeaderModel extends BoxModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvVadezudHeaderModel', 'QuvVadezudHeaderView') };
  }
}

export class QuvVadezudHeaderView extends BoxView {
  render(): void {
    super.render();
    this.el.setAttribute('role', 'row');
    this.el.prepend(
      ...COLUMNS.map(({ key, caption }) => {
        const element = cell(key);
        element.setAttribute('role', 'columnheader');
        element.textContent = caption;
        return element;
      })
    );
  }
}
