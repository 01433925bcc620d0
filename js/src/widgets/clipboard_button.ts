import { ButtonModel, ButtonView } from './button';
import { identity } from './base';

export class QuvClipboardButtonModel extends ButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...identity('QuvClipboardButtonModel', 'QuvClipboardButtonView'),
      copy_string: ''
    };
  }
}

// Copies `copy_string` inside the click itself (browsers allow clipboard
// writes only during a user gesture), then reports the click as any button.
export class QuvClipboardButtonView extends ButtonView {
  _handle_click(event: MouseEvent): void {
    copyText(this.model.get('copy_string') as string);
    super._handle_click(event);
  }
}

export function copyText(text: string): void {
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(text).catch(() => copyWithSelection(text));
  } else {
    copyWithSelection(text);
  }
}

// The fallback for pages without the asynchronous clipboard (plain http).
function copyWithSelection(text: string): void {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.classList.add('quivera-offscreen');
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}
