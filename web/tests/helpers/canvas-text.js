'use strict';
// Canvas text recorder: wraps `fillText` of every 2D context before the page's scripts run, so a
// test can read what each canvas wrote. In the page, `__canvasText.texts(canvas)` lists the texts
// in drawing order, `entries(canvas)` adds position, font and colour, `clear(canvas)` forgets them.

/** Runs in the page before any of its scripts. */
function installRecorder() {
  const KEEP = 2000;
  const written = new WeakMap();
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText;
  proto.fillText = function recordedFillText(text, x, y, maxWidth) {
    let list = written.get(this.canvas);
    if (!list) {
      list = [];
      written.set(this.canvas, list);
    }
    list.push({ text: String(text), x, y, font: this.font, fillStyle: String(this.fillStyle) });
    if (list.length > KEEP) list.splice(0, list.length - KEEP);
    return arguments.length > 3 ? fillText.call(this, text, x, y, maxWidth) : fillText.call(this, text, x, y);
  };
  Object.defineProperty(window, '__canvasText', {
    value: Object.freeze({
      entries: (canvas) => (written.get(canvas) || []).map((e) => ({ ...e })),
      texts: (canvas) => (written.get(canvas) || []).map((e) => e.text),
      clear: (canvas) => { written.delete(canvas); }
    })
  });
}

/** Installs the recorder into a playwright page; call before navigating. */
async function recordCanvasText(page) {
  await page.addInitScript(installRecorder);
}

module.exports = { recordCanvasText };
