import { ButtonModel, ButtonView } from './button';
import { identity } from './base';
import { pathSvg } from './icons';

// A button drawn as one SVG path of the kernel's choosing (close, back).
export class GlyphButtonModel extends ButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('GlyphButtonModel', 'GlyphButtonView'),
      svg_size: '12',
      view_box: '',
      path: ''
    };
  }
}

export class GlyphButtonView extends ButtonView {
  render(): void {
    super.render();
    this.el.classList.add('quivera-glyph'); // any trait change redraws through update()
  }

  protected drawContent(): void {
    const size = this.model.get('svg_size') as string;
    const svg = pathSvg(this.model.get('path') as string);
    svg.setAttribute('width', size);
    svg.setAttribute('height', size);
    const viewBox = this.model.get('view_box') as string;
    if (viewBox) {
      svg.setAttribute('viewBox', viewBox);
    }
    this.el.appendChild(svg);
    const description = this.model.get('description') as string;
    if (description) {
      const label = document.createElement('span');
      label.textContent = description;
      this.el.appendChild(label);
    }
  }
}
