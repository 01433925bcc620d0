import { DOMWidgetModel, DOMWidgetView } from '@jupyter-widgets/base';

import { identity } from './base';

const PLOTLY_MIME = 'application/vnd.plotly.v1+json';

// The messages that size and show the figure's renderer, handed on from the view.
const FORWARDED_MESSAGES = new Set([
  'before-attach',
  'after-attach',
  'before-detach',
  'after-detach',
  'after-show',
  'before-hide',
  'resize'
]);

type Json = Record<string, unknown>;

// The parts of a JupyterLab mime renderer (a Lumino widget) used here.
interface MimeRenderer {
  node: HTMLElement;
  readonly isAttached: boolean;
  renderModel(model: unknown): Promise<void>;
  processMessage(message: { readonly type: string }): void;
  dispose(): void;
}

interface RenderMime {
  createRenderer(mimeType: string): MimeRenderer;
  preferredMimeType(bundle: Json, safe?: string): string | undefined;
}

// What plotly.js puts on the div it draws into.
interface PlotlyGraph extends HTMLElement {
  on(event: string, handler: (data: unknown) => void): void;
  _ev?: unknown;
  _fullLayout?: { xaxis?: { range?: unknown[] } };
}

interface PlotlyPoint {
  curveNumber: number;
  pointNumber: number | number[];
  x: unknown;
  y: unknown;
}

export class QuvLiveFigureModel extends DOMWidgetModel {
  defaults() {
    return { ...super.defaults(), ...identity('QuvLiveFigureModel', 'QuvLiveFigureView'), figure_json: {} };
  }
}

// Draws the figure with the page's plotly renderer (the one static figures
// use), redraws it in place when Python shows another, and sends its clicks
// and zooms to Python.
export class QuvLiveFigureView extends DOMWidgetView {
  private renderer: MimeRenderer | null = null;
  private drawing: Promise<void> = Promise.resolve();
  private listeningTo: unknown = null;
  private drawnFigure: unknown = null;

  render(): void {
    super.render();
    this.el.classList.add('quivera-live-figure');
    const rendermime = (this.model.widget_manager as unknown as { rendermime?: RenderMime }).rendermime;
    if (!rendermime?.preferredMimeType({ [PLOTLY_MIME]: {} }, 'any')) {
      this.el.textContent = 'plotly figure (the page has no plotly renderer)';
      return;
    }
    this.renderer = rendermime.createRenderer(PLOTLY_MIME);
    this.el.appendChild(this.renderer.node);
    this.listenTo(this.model, 'change:figure_json', () => this.draw());
    this.draw();
  }

  // One drawing at a time; a figure that a newer one replaced while it
  // waited is never drawn.
  private draw(): void {
    this.drawing = this.drawing
      .then(() => this.drawNewest())
      .catch((error: unknown) => console.warn('quivera: the figure could not be drawn', error));
  }

  private async drawNewest(): Promise<void> {
    const newest: unknown = this.model.get('figure_json');
    if (!this.renderer || newest === this.drawnFigure) {
      return;
    }
    this.drawnFigure = newest;
    // plotly writes into what it draws: it gets a copy of the model's value.
    const figure = structuredClone(newest ?? {}) as Json;
    await this.renderer.renderModel({
      trusted: true,
      data: { [PLOTLY_MIME]: { data: [], layout: {}, ...figure } },
      metadata: {},
      setData: () => undefined
    });
    this.listen();
  }

  // plotly makes a new event emitter when it draws a div afresh.
  private listen(): void {
    const graph = this.renderer?.node as PlotlyGraph | undefined;
    if (!graph || typeof graph.on !== 'function' || graph._ev === this.listeningTo) {
      return;
    }
    this.listeningTo = graph._ev;
    graph.on('plotly_click', data => {
      const points = ((data as { points?: PlotlyPoint[] }).points ?? []).map(point => ({
        curve_number: point.curveNumber,
        point_number: point.pointNumber,
        x: point.x,
        y: point.y
      }));
      this.send({ type: 'click', points });
    });
    graph.on('plotly_relayout', data => {
      const changes = JSON.parse(JSON.stringify(data ?? {})) as Json;
      const touchesX = Object.keys(changes).some(key => key.startsWith('xaxis'));
      const range = graph._fullLayout?.xaxis?.range;
      this.send({ type: 'relayout', changes, x_range: touchesX && range ? [...range] : null });
    });
  }

  processLuminoMessage(message: Parameters<DOMWidgetView['processLuminoMessage']>[0]): void {
    super.processLuminoMessage(message);
    if (this.renderer && FORWARDED_MESSAGES.has(message.type)) {
      this.renderer.processMessage(message);
    }
  }

  remove(): this {
    const renderer = this.renderer;
    this.renderer = null;
    if (renderer) {
      // The page may have taken the view's node out already; Lumino would
      // refuse to detach a widget whose node is gone, so it is told directly.
      if (renderer.isAttached) {
        renderer.processMessage({ type: 'before-detach' });
        renderer.processMessage({ type: 'after-detach' });
      }
      renderer.dispose();
    }
    super.remove();
    return this;
  }
}
