"""What the tests measure on a drawn page: the contrast of every visible text
(HTML and the SVG texts of plotly figures) over the colours painted behind
it, the theme, and screenshots kept under build/screenshots."""

from pathlib import Path

SCREENSHOTS = Path(__file__).resolve().parents[2] / "build" / "screenshots"
THEMES = {"light": "JupyterLab Light", "dark": "JupyterLab Dark"}

# The contrast of every visible text under the given roots: its colour over
# the colours actually painted behind it (each ancestor's background, composed).
# An SVG text is drawn in its fill; the texts of a plotly figure lie on the
# figure's paper, the background of the first SVG layer of its container.
CONTRAST_JS = r"""
(selectors) => {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, below) => [0, 1, 2].map(i => top[i] * top[3] + below[i] * (1 - top[3])).concat([1]);
  // An element paints its background colour, a one-colour gradient over it,
  // and a covering ::before (how the grid marks selected rows) over both.
  const gradient = (image) => {
    const found = image.startsWith('linear-gradient') && image.match(/(rgba?|color)\([^)]*\)/);
    return found ? rgba(found[0]) : null;
  };
  const paints = (e) => {
    const own = getComputedStyle(e);
    const before = getComputedStyle(e, '::before');
    const topFirst = [];
    // Only a ::before that covers the element paints behind its text, not a thin marker line.
    const covers = parseFloat(before.height) >= e.getBoundingClientRect().height / 2;
    if (before.content !== 'none' && before.position === 'absolute' && covers) {
      topFirst.push(gradient(before.backgroundImage), rgba(before.backgroundColor));
    }
    topFirst.push(gradient(own.backgroundImage), rgba(own.backgroundColor));
    const paper = e.classList?.contains('svg-container') && e.querySelector(':scope > .main-svg');
    if (paper) topFirst.unshift(rgba(getComputedStyle(paper).backgroundColor));
    return topFirst.filter(c => c && c[3] > 0);
  };
  const background = (element) => {
    const layers = [];
    outer: for (let e = element; e; e = e.parentElement) {
      for (const color of paints(e)) {
        layers.push(color);
        if (color[3] >= 1) break outer;
      }
    }
    let painted = [255, 255, 255, 1];
    for (const layer of layers.reverse()) painted = over(layer, painted);
    return painted;
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map(v => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const measured = [];
  const seen = new Set();
  const measure = (element, text, color) => {
    const behind = background(element);
    const drawn = over(color, behind);
    measured.push({
      text: text.slice(0, 40),
      where: element instanceof SVGElement
        ? 'svg ' + (element.closest('g[class]')?.getAttribute('class') ?? '')
        : (element.className ?? '').toString().slice(0, 80),
      ratio: Math.round(ratio(drawn, behind) * 100) / 100
    });
  };
  for (const selector of selectors) {
    for (const root of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const element = node.parentElement;
        const text = node.textContent.trim();
        if (!text || !element || seen.has(element)) continue;
        seen.add(element);
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        // Disabled controls are exempt from the contrast rule.
        if (!box.width || !box.height || style.visibility === 'hidden' || element.closest(':disabled')) continue;
        if (element instanceof SVGElement) {
          if (!style.fill.startsWith('rgb') || parseFloat(style.opacity) === 0) continue;
          const fill = rgba(style.fill);
          fill[3] *= parseFloat(style.fillOpacity);
          measure(element, text, fill);
        } else {
          measure(element, text, rgba(style.color));
        }
      }
      for (const input of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
        const box = input.getBoundingClientRect();
        if (input.value || !input.placeholder || !box.width || input.disabled) continue;
        measure(input, input.placeholder, rgba(getComputedStyle(input, '::placeholder').color));
      }
    }
  }
  return measured;
}
"""


def set_theme(ui, theme):
    ui.page.evaluate("(name) => window.jupyterapp.commands.execute('apputils:change-theme', {theme: name})",
                     THEMES[theme])
    ui.page.wait_for_function("(light) => document.body.dataset.jpThemeLight === light",
                              arg="true" if theme == "light" else "false", timeout=20_000)


def screenshot(locator, name):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    locator.screenshot(path=str(SCREENSHOTS / f"{name}.png"))


def assert_readable(ui, selectors, minimum=4.5):
    measured = ui.page.evaluate(CONTRAST_JS, selectors)
    assert measured, f"no text under {selectors}"
    faint = [m for m in measured if m["ratio"] < minimum]
    assert not faint, faint
    return measured


