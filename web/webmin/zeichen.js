// The signs the program's texts carry (🛑 for a stop, 🚉 for a station), drawn by the page
// itself: a system without a colour emoji font would show a box for either. The sign's own
// character stays in the text, hidden, for copying and for screen readers.

import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({ 'Bahnhof': 'Station', 'Halt': 'Stop' });

const SVG = 'http://www.w3.org/2000/svg';

// Each sign as the shapes of a 16×16 box.
const FORMEN = {
  '🛑': [['polygon', { points: '5,1 11,1 15,5 15,11 11,15 5,15 1,11 1,5', fill: '#d93025', stroke: '#fff', 'stroke-width': '0.8' }],
         ['rect', { x: '4', y: '7', width: '8', height: '2', fill: '#fff' }]],
  '🚉': [['rect', { x: '3', y: '1', width: '10', height: '11', rx: '2.5', fill: 'currentColor' }],
         ['rect', { x: '4.5', y: '3', width: '7', height: '4', rx: '0.8', fill: '#fff', 'fill-opacity': '0.85' }],
         ['circle', { cx: '5.5', cy: '9.5', r: '1', fill: '#fff' }], ['circle', { cx: '10.5', cy: '9.5', r: '1', fill: '#fff' }],
         ['path', { d: 'M5 12 3 15M11 12l2 3M1 15h14', stroke: 'currentColor', 'stroke-width': '1.2', fill: 'none' }]],
};
const MUSTER = new RegExp(`(${Object.keys(FORMEN).join('|')})\\uFE0F?`, 'u');
// Each sign as the word it stands for, where no picture can go.
const WORTE = { '🛑': 'Halt', '🚉': 'Bahnhof' };

function svg(name, attrs) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// The shapes of one sign into an SVG group or element.
function formenIn(ziel, zeichen) {
  for (const [name, attrs] of FORMEN[zeichen]) ziel.append(svg(name, attrs));
  return ziel;
}

// A text as nodes for an HTML element: each sign an inline SVG picture.
export function zeichenText(text) {
  const teile = String(text ?? '').split(MUSTER);
  const frag = document.createDocumentFragment();
  teile.forEach((teil, i) => {
    if (!teil) return;
    if (i % 2 === 0) return frag.append(document.createTextNode(teil));
    const bild = formenIn(svg('svg', { viewBox: '0 0 16 16', class: 'zeichen', 'aria-hidden': 'true', focusable: 'false' }), teil);
    const zeichen = document.createElement('span');
    zeichen.className = 'zeichen-text';
    zeichen.textContent = teil;
    frag.append(bild, zeichen);
  });
  return frag;
}

// The sign at (x, y) as an SVG group of `groesse` px, for a drawing.
export function zeichenBild(zeichen, x, y, groesse = 14) {
  const g = svg('g', { class: 'zeichen', transform: `translate(${x} ${y}) scale(${groesse / 16})` });
  return formenIn(g, zeichen);
}

// A text for a place that holds no picture, such as a choice list's entry: each sign becomes its
// word ("🚉 Nord" → "Bahnhof Nord"), or goes where the text already says that word.
export function zeichenWort(text) {
  const alle = new RegExp(MUSTER.source + '\\s*', 'gu');
  return String(text ?? '').replace(alle, (treffer, zeichen, stelle, ganz) => {
    const wort = t(WORTE[zeichen]);
    const rest = ganz.slice(stelle + treffer.length);
    if (rest.toLowerCase().startsWith(wort.toLowerCase())) return '';
    return rest ? wort + ' ' : wort;
  });
}
