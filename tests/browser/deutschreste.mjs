// Finds text that still looks German on a page in English mode, proper names aside: the words
// and letters English does not use, read from every visible text, tooltip and hint.

// Names of products, of the layout and of what the user named, which stay as they are.
export const NAMEN = ['Dravo-Talvor', 'Dravo', 'Talvor', 'Sirdal', 'Ostrel', 'Pravik', 'Vortell', 'Kanto', 'Rilva', 'Nolva',
  'Sekta', 'Lumra', 'Tachrin', 'Sprachprobe', 'BR 212', 'Nordstadt', 'Süd', 'Deutsch', 'Z21'];

// German words that English text does not use (as they are written, so that "MIT" the licence
// is no "mit"), and the letters English does not have.
export const DEUTSCH = new RegExp('[äöüÄÖÜß]|\\b(der|die|das|den|dem|des|und|oder|nicht|kein|keine|keinen|ist|sind|mit|für|' +
  'vom|zum|zur|auf|bei|wird|werden|noch|eine|einen|einer|bitte|nach|über|wenn|sich|auch|nur|alle|gebucht|belegt|frei|' +
  'Der|Die|Das|Kein|Keine|Bitte|Nur|Zug|Weiche|Lok|Gleis|Melder|Fahrstraße|Zentrale|Speichern|Löschen|Abbrechen|' +
  'Bahnhof|Ende|Richtung|Stellung|Lage|Fahrt|Gerät)\\b');

export function deutschReste(texte, muster = DEUTSCH) {
  return texte.filter(text => {
    let rest = text;
    for (const n of NAMEN) rest = rest.split(n).join(' ');
    return muster.test(rest);
  });
}

// Every visible text node and the visible elements' tooltips (and the attributes named), in the
// page; not what lies inside `ohne` — by default what a page marks as German as written (the
// server's protocol). Runs in the page: `seite.evaluate(sichtbareTexte, [ohne, attribute])`.
export function sichtbareTexte([ohne, attribute] = []) {
  ohne ||= 'script, style, [lang="de"]';
  attribute ||= ['title', 'aria-label', 'placeholder'];
  const aus = new Set();
  const gang = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = gang.nextNode(); n; n = gang.nextNode()) {
    const e = n.parentElement;
    const text = n.textContent.trim();
    if (text && e && (e.checkVisibility ? e.checkVisibility() : true) && !e.closest(ohne)) aus.add(text);
  }
  for (const e of document.body.querySelectorAll(attribute.map(a => `[${a}]`).join(', '))) {
    if (e.checkVisibility && !e.checkVisibility()) continue;
    for (const a of attribute) if (e.getAttribute(a)) aus.add(e.getAttribute(a).trim());
  }
  return [...aus];
}

export async function alleTexte(seite) {
  const texte = [];
  for (const f of seite.frames()) texte.push(...await f.evaluate(sichtbareTexte, []).catch(() => []));
  return texte;
}

// A small plan whose block names are among the names above: two blocks, a turnout, a buffer.
export const PROBEPLAN = {
  insts: [
    { id: 1, type: 'buffer', px: -120, py: 0, rot: 180 },
    { id: 2, type: 'straight', px: 0, py: 0, length: 360 },
    { id: 3, type: 'turnout_right', px: 360, py: 0, swAddr: 5, state: 'stamm' },
    { id: 4, type: 'straight', px: 600, py: 0, length: 240 },
  ],
  separators: [{ id: 's1', pieceId: 2, t: 1 }],
  blocks: [{ id: 'B1', name: 'Nordstadt', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.1' }] },
           { id: 'B2', name: 'Süd', anchor: { pieceId: 4, t: 0.5 }, sensors: [{ addr: '1.2' }] }],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0' },
};
