// The stand-alone page of the piece shapes: every kind of the catalogue drawn from its centre
// lines in the 30° grid, with rails and sleepers from the chosen measures. It asks the program
// for nothing.

import * as geo from './geometrie.js';

const SVG = 'http://www.w3.org/2000/svg';
const ARTEN = ['straight', 'curve', 'turnout_left', 'turnout_right', 'bogen_left', 'bogen_right',
  'dreiweg', 'y', 'crossing', 'dkw', 'ekw', 'buffer', 'uebergabe', 'uncoupler', 'turntable',
  'segmentscheibe', 'schiebebuehne'];

const param = geo.standardParameter();
const schalter = { ports: true, mitte: false, hell: false };
const lagen = new Map();  // kind → index of its state

const svg = (tag, attr = {}) => {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attr)) e.setAttribute(k, String(v));
  return e;
};
const d = s => s.map((q, i) => (i ? 'L' : 'M') + q.x.toFixed(1) + ' ' + q.y.toFixed(1)).join('');

// Sleepers across a path, one every sleeper spacing along it.
function schwellen(samples, g) {
  let rest = 0;
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1], b = samples[i];
    const l = geo.abstand(a, b);
    while (rest <= l) {
      const k = l ? rest / l : 0;
      const p = { x: a.x + (b.x - a.x) * k, y: a.y + (b.y - a.y) * k, a: b.a };
      const l0 = geo.offset(p, -param.sleeperLen / 2), l1 = geo.offset(p, param.sleeperLen / 2);
      g.append(svg('path', { d: `M${l0.x.toFixed(1)} ${l0.y.toFixed(1)}L${l1.x.toFixed(1)} ${l1.y.toFixed(1)}`,
                             class: 'schwelle', 'stroke-width': param.sleeperWidth }));
      rest += param.sleeperSpacing;
    }
    rest -= l;
  }
}

// Routes of a slip carry no headings; they are derived from the neighbouring samples.
function mitRichtung(s) {
  return s.map((q, i) => {
    const a = s[Math.max(0, i - 1)], b = s[Math.min(s.length - 1, i + 1)];
    return { ...q, a: Math.atan2(b.y - a.y, b.x - a.x) * 180 / Math.PI };
  });
}

function stueck(art) {
  const f = geo.bauen(art, param, {});
  const wege = Object.keys(f.routes).length
    ? Object.entries(f.routes).map(([k, s]) => ({ wert: k, samples: mitRichtung(s) }))
    : f.paths.map(p => ({ wert: p.role, samples: p.samples }));
  const lage = f.states.length ? f.states[(lagen.get(art) || 0) % f.states.length] : null;
  const wurzel = svg('svg', { 'data-art': art, 'data-lage': lage ? lage.value : '' });
  const g = svg('g');
  const alle = wege.flatMap(w => w.samples).concat(f.bboxExtra);
  const r = param.sleeperLen / 2 + 8;
  const x0 = Math.min(...alle.map(q => q.x)) - r, x1 = Math.max(...alle.map(q => q.x)) + r;
  const y0 = Math.min(...alle.map(q => q.y)) - r, y1 = Math.max(...alle.map(q => q.y)) + r;
  wurzel.setAttribute('viewBox', `${x0} ${y0} ${x1 - x0} ${y1 - y0}`);
  // The 30° grid through the piece's origin.
  const weit = Math.hypot(x1 - x0, y1 - y0) * 2;
  for (let w = 0; w < 180; w += 30) {
    const c = Math.cos(w * Math.PI / 180) * weit, s = Math.sin(w * Math.PI / 180) * weit;
    g.append(svg('path', { d: `M${-c} ${-s}L${c} ${s}`, class: 'rasterlinie' }));
  }
  if (f.decor && f.decor.type === 'turntable') {
    g.append(svg('circle', { cx: 0, cy: 0, r: geo.drehscheibeMass(param, {}).rg, fill: 'none', class: 'rasterlinie' }));
  }
  for (const w of wege) if (f.sleeperMode !== 'none') schwellen(w.samples, g);
  for (const w of wege) {
    const passiv = lage && !(lage.value === w.wert || (f.lagen.find(l => l.label === lage.label) || { wege: [] }).wege.includes(w.wert));
    const gw = svg('g', { class: passiv ? 'passiv' : 'aktiv' });
    for (const schiene of geo.schienenPunkte(w.samples, param.gauge)) gw.append(svg('path', { d: d(schiene), class: 'schiene' }));
    if (schalter.mitte) gw.append(svg('path', { d: d(w.samples), class: 'mitte' }));
    g.append(gw);
  }
  if (schalter.ports) for (const p of f.ports) g.append(svg('circle', { cx: p.x, cy: p.y, r: 4, class: 'port' }));
  wurzel.append(g);
  if (f.states.length) {
    wurzel.classList.add('weiche');
    wurzel.addEventListener('click', () => {
      lagen.set(art, (lagen.get(art) || 0) + 1);
      zeichnen();
    });
  }
  const fig = document.createElement('figure');
  const cap = document.createElement('figcaption');
  cap.textContent = f.name + (lage ? ' · ' + lage.label : '');
  fig.append(wurzel, cap);
  return fig;
}

function zeichnen() {
  document.body.classList.toggle('hell', schalter.hell);
  document.getElementById('stuecke').replaceChildren(...ARTEN.map(stueck));
  document.body.dataset.gezeichnet = String(Number(document.body.dataset.gezeichnet || 0) + 1);
}

for (const e of document.querySelectorAll('[data-regler]')) {
  const key = e.dataset.regler, aus = e.nextElementSibling;
  e.value = String(param[key]);
  aus.textContent = e.value;
  e.addEventListener('input', () => {
    param[key] = Number(e.value);
    aus.textContent = e.value;
    zeichnen();
  });
}
for (const e of document.querySelectorAll('[data-schalter]')) {
  e.checked = schalter[e.dataset.schalter];
  e.addEventListener('change', () => {
    schalter[e.dataset.schalter] = e.checked;
    zeichnen();
  });
}
zeichnen();
