#!/usr/bin/env node
// Draws the aspect pictures of the switching controller's node types into
// web/webmin/assets/pravik/<Ordner>/ and writes the index "bilder.json" there: for every command
// type with pictures, one picture path per aspect (aspect 0 first), relative to assets/pravik/.
// The turnout pictures of "Weichen" are drawn by hand and listed in the index by hand.
//
//   node scripts/pravik-bilder.mjs
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const wurzel = join(dirname(fileURLToPath(import.meta.url)), '..');
const ziel = join(wurzel, 'web/webmin/assets/pravik');
const namen = JSON.parse(readFileSync(join(wurzel, 'web/webmin/daten/pravikaspekte.json'), 'utf8'))
  .kommandos;

const FARBE = { r: '#d63b2f', g: '#2e9d4f', y: '#f0b429', w: '#eef1f4', b: '#2f6fdf' };
const SCHIRM = '#2b3138';
const RAND = '#9aa3ad';
const AUS = '#4a525c';

const zahl = v => String(Math.round(v * 10) / 10);

function svg(teile) {
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 32" width="48" height="32">\n' +
    teile.map(t => `  ${t}\n`).join('') + '</svg>\n';
}

function schirm(x, y, w, h, rx = 3) {
  return `<rect x="${zahl(x)}" y="${zahl(y)}" width="${zahl(w)}" height="${zahl(h)}" rx="${rx}" ` +
    `fill="${SCHIRM}" stroke="${RAND}" stroke-width="1"/>`;
}

// A lamp: unlit grey, lit in its colour; a flashing one gets a dashed ring, when there is room
// for it.
function lampe(x, y, farbe, blinkt = false, r = 2.4) {
  const aus = [`<circle cx="${zahl(x)}" cy="${zahl(y)}" r="${r}" fill="${farbe ? FARBE[farbe] : AUS}"/>`];
  if (farbe && blinkt && r >= 2)
    aus.push(`<circle cx="${zahl(x)}" cy="${zahl(y)}" r="${zahl(r + 1.3)}" fill="none" ` +
      `stroke="${FARBE[farbe]}" stroke-width="0.9" stroke-dasharray="1.6 1.2"/>`);
  return aus;
}

// A number board: a small dark box with a digit.
function tafel(x, y, w, h, text, farbe) {
  return [schirm(x, y, w, h, 1.5),
    `<text x="${zahl(x + w / 2)}" y="${zahl(y + h - 1.6)}" font-family="sans-serif" ` +
    `font-size="${zahl(h - 2)}" font-weight="bold" text-anchor="middle" fill="${FARBE[farbe]}">` +
    `${text}</text>`];
}

// A head: its frame and fixed lamps (name → [x, y, r]), drawn at offset dx; `an` maps a lamp
// to its colour ("g", or "g*" for flashing). Lamps listed in `extra` are drawn only when lit.
function kopf(k, dx, an = {}) {
  const teile = [schirm(k.x + dx, k.y, k.w, k.h)];
  for (const [name, [x, y, r]] of Object.entries(k.lampen)) {
    const f = an[name];
    if (!f && k.extra?.includes(name)) continue;
    teile.push(...lampe(x + dx, y, f ? f[0] : '', f?.endsWith('*'), r ?? 2.4));
  }
  return teile;
}

const bilder = new Map();  // path → svg text
const index = {};
const weichensignale = {};

function bild(ordner, datei, teile) {
  const pfad = `${ordner}/${datei}.svg`;
  const text = svg(teile);
  if (bilder.has(pfad) && bilder.get(pfad) !== text) throw new Error(`${pfad} zweimal verschieden`);
  bilder.set(pfad, text);
  return pfad;
}

const slug = s => s.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

// Lists the pictures of command types: `zeichnen` gives, for one aspect name, the file name and
// the picture's parts.
function typen(ordner, nummern, zeichnen) {
  for (const n of nummern) {
    const liste = namen[n];
    if (!liste) throw new Error(`Typ ${n} fehlt in der Aspekt-Tabelle`);
    index[n] = liste.map(name => {
      const [datei, teile] = zeichnen(name, n);
      return bild(ordner, datei, teile);
    });
  }
}

// --- Weichen: drawn by hand; their entries of the index are kept as they stand ---
const bisher = JSON.parse(readFileSync(join(ziel, 'bilder.json'), 'utf8')).kommandos;
for (const [n, liste] of Object.entries(bisher))
  if (liste.every(p => p.startsWith('Weichen/'))) index[n] = liste;

// --- DB: main, distant and combined light signals, shunting signals ---
const HP = { x: 0, y: 2, w: 14, h: 28, extra: ['w1', 'w2'],
  lampen: { g: [7, 7], rA: [4, 14], rB: [10, 14], y: [7, 21], w1: [4, 27.5, 1.5], w2: [10, 24.5, 1.5] } };
const VR = { x: 0, y: 2, w: 14, h: 28,
  lampen: { gO: [10, 7], yO: [10, 14], yU: [4, 20], gU: [4, 26.5] } };
const HP_AN = {
  Hp0: { rA: 'r' }, Hp00: { rA: 'r', rB: 'r' }, Hp1: { g: 'g' }, Hp2: { g: 'g', y: 'y' },
  Sh1: { rA: 'r', w1: 'w', w2: 'w' }, Dark: {},
};
const VR_AN = { Vr0: { yO: 'y', yU: 'y' }, Vr1: { gO: 'g', gU: 'g' }, Vr2: { gO: 'g', yU: 'y' }, Dark: {} };
const SPERR = { x: 11, y: 8, w: 26, h: 22,
  lampen: { rL: [17, 25], rR: [31, 25], wL: [20, 19], wU: [28, 13] } };
const ZS = { x: 14, y: 3, w: 20, h: 26, extra: [],
  lampen: { t: [24, 9, 2], l: [19, 17, 2], r: [29, 17, 2], s1: [19, 25, 1.6], s2: [29, 22, 1.6] } };

function dbHaupt(name) {
  return [slug(name), kopf(HP, 17, HP_AN[name])];
}
function dbVor(name) {
  return [slug(name), kopf(VR, 17, VR_AN[name])];
}
function dbKombi(name) {
  const [hp, vr] = name === 'Dark' ? ['Dark', 'Dark'] : [name.split(' ')[0], name.split(' ')[1] ?? 'Dark'];
  return ['kombi-' + slug(name), [...kopf(HP, 8, HP_AN[hp]), ...kopf(VR, 26, VR_AN[vr])]];
}
typen('DB', [10, 14, 15, 27, 28, 29], dbHaupt);
typen('DB', [11], dbVor);
typen('DB', [12, 13, 16, 17, 19, 24], dbKombi);
typen('DB', [18], name => ['sperr-' + slug(name),
  kopf(SPERR, 0, { Sh0: { rL: 'r', rR: 'r' }, Sh1: { wL: 'w', wU: 'w' }, Dark: {} }[name])]);
typen('DB', [39], name => ['zusatz-' + slug(name), kopf(ZS, 0,
  { Off: {}, Zs1: { t: 'w*', l: 'w*', r: 'w*' }, Sh1: { s1: 'w', s2: 'w' } }[name])]);

// --- DR: Hl light signals ---
const HL = { x: 16, y: 1, w: 16, h: 30, extra: ['wOL', 'wOR', 'wUL', 'wU'],
  lampen: { o: [24, 6], r: [24, 13], u: [24, 21.5], wOL: [19.5, 9, 1.4], wOR: [28.5, 9, 1.4],
    wUL: [19.5, 17.5, 1.4], wU: [24, 17.5, 1.4] } };
function hlBild(name) {
  const an = {};
  let streifen = '';
  const m = /^Hl(\d+)([ab]?)$/.exec(name);
  if (m) {
    const nr = Number(m[1]);
    if (nr === 13) an.r = 'r';
    else {
      const gruppe = Math.floor((nr - 1) / 3);  // 1-3, 4-6, 7-9, 10-12
      an.o = ['g', 'g*', 'y*', 'y'][gruppe];
      const stufe = (nr - 1) % 3;  // 0: no reduction, 1: 100, 2: 40 or 60
      if (stufe > 0) an.u = 'y';
      if (stufe === 1) streifen = 'g';
      if (stufe === 2 && m[2] === 'b') streifen = 'y';
    }
  } else if (name.startsWith('Hp0')) {
    an.r = 'r';
    if (name.includes('Ra12')) Object.assign(an, { wUL: 'w', wOR: 'w' });
    if (name.includes('Zs1')) Object.assign(an, { wOL: 'w*', wOR: 'w*', wU: 'w*' });
  } else if (name !== 'Off') {
    throw new Error(`Hl-Bild ${name}?`);
  }
  const teile = kopf(HL, 0, an);
  teile.push(`<rect x="19" y="26.5" width="10" height="2.4" rx="1" fill="${streifen ? FARBE[streifen] : AUS}"/>`);
  return [slug(name), teile];
}
typen('DR', [20, 21, 22, 23, 25, 93, 94, 95, 96, 97, 98], hlBild);

// --- KS ---
const KS = { x: 14, y: 8.5, w: 20, h: 15, extra: ['v', 'sh1', 'sh2', 'z1', 'z2', 'z3'],
  lampen: { r: [20, 13], g: [28, 13], y: [28, 19.5], v: [20, 19.5, 1.5], sh1: [18.5, 21.5, 1.3],
    sh2: [22, 18, 1.3], z1: [18, 18.5, 1.2], z2: [22, 18.5, 1.2], z3: [20, 21.5, 1.2] } };
function ksBild(name) {
  const teile = [];
  const an = {};
  const teil = new Set(name.split(' '));
  if (teil.has('Hp0')) an.r = 'r';
  if (teil.has('Ks2')) an.y = 'y';
  if (teil.has('Ks1')) an.g = teil.has('Zs3v') ? 'g*' : 'g';
  if (teil.has('V')) an.v = 'y';
  if (teil.has('Sh1')) Object.assign(an, { sh1: 'w', sh2: 'w' });
  if (teil.has('Zs1')) Object.assign(an, { z1: 'w*', z2: 'w*', z3: 'w*' });
  if (teil.has('Zs3')) teile.push(...tafel(19.5, 1, 9, 7, '6', 'w'));
  teile.push(...kopf(KS, 0, an));
  if (teil.has('Zs3v')) teile.push(...tafel(19.5, 24.5, 9, 7, '6', 'y'));
  if (teil.has('Zs6'))
    teile.push(schirm(19.5, 24.5, 9, 7, 1.5),
      `<path d="M21.5 29.5 L26.5 26.5" stroke="${FARBE.w}" stroke-width="1.6" stroke-linecap="round"/>`);
  return [slug(name), teile];
}
typen('KS', [30, 31, 32, 33, 34, 35, 36], ksBild);

// --- SBB: main and distant signals, and both on one mast ---
const SBB_H = { x: 0, y: 2, w: 16, h: 28, extra: ['w'],
  lampen: { r: [4, 8], g1: [12, 8], y: [8, 14], g2: [8, 20], g3: [8, 26], w: [3.2, 20, 1.4] } };
const SBB_V = { x: 0, y: 3, w: 16, h: 26,
  lampen: { a: [4, 9], b: [12, 9], c: [4, 17], d: [12, 17], e: [8, 24.5] } };
const SBB_HAUPT = {
  Halt: { r: 'r' }, 'Freie Fahrt': { g1: 'g' }, '40 km/h': { g1: 'g', y: 'y' },
  '60 km/h': { g1: 'g', g2: 'g' }, '90 km/h': { g1: 'g', g2: 'g', g3: 'g' },
  'Kurze Fahrt': { y: 'y', g3: 'y' }, 'Fahrt auf Sicht': { y: 'y*' },
  'Hilfsignal N': { r: 'r', w: 'w*' }, Off: {},
};
const SBB_VOR = {
  'Halt erwarten': { a: 'y', b: 'y' }, 'Freie Fahrt erwarten': { c: 'g', d: 'g' },
  '40 km/h erwarten': { a: 'y', d: 'g' }, '60 km/h erwarten': { a: 'y', d: 'g', e: 'g' },
  '90 km/h erwarten': { c: 'g', d: 'g', e: 'g' }, Off: {},
};
typen('SBB', [52, 53, 54, 55, 56], name =>
  [slug(name), SBB_HAUPT[name] ? kopf(SBB_H, 16, SBB_HAUPT[name]) : kopf(SBB_V, 16, SBB_VOR[name])]);
typen('SBB', [50, 51], name => [slug(name), kopf(SBB_V, 16, SBB_VOR[name])]);
typen('SBB', [57], name => {
  const [h, v] = name.split(' / ');
  return ['kombi-' + slug(name), [...kopf(SBB_H, 5, SBB_HAUPT[h]), ...kopf(SBB_V, 27, SBB_VOR[v] ?? {})]];
});

// --- NMBS ---
const NMBS = { x: 16, y: 2, w: 16, h: 28,
  lampen: { yA: [20, 8], g: [28, 8], r: [20, 16], yB: [28, 16], w: [20, 24] } };
const NMBS_AN = {
  red: { r: 'r' }, green: { g: 'g' }, 'double yellow': { yA: 'y', yB: 'y' },
  'green yellow hori': { yA: 'y', g: 'g' }, 'green yellow vert': { g: 'g', yB: 'y' },
  'red white': { r: 'r', w: 'w' },
};
const NMBS_DEUTSCH = {
  Halt: 'red', 'Freie Fahrt': 'green', Warnung: 'double yellow', Vorwarnung: 'green yellow hori',
  'Kurze Fahrt': 'green yellow vert', Hilfssignal: 'red white',
  '70 km/h': 'green', '70 km/h erwarten': 'double yellow',
};
typen('NMBS', [45, 46, 47, 48, 70, 71, 72, 73], name => {
  const teile = kopf(NMBS, 0, NMBS_AN[NMBS_DEUTSCH[name] ?? name] ?? {});
  if (name.startsWith('70')) teile.push(...tafel(35, 12, 8, 8, '7', name.endsWith('erwarten') ? 'y' : 'w'));
  return [slug(name), teile];
});

// --- NS ---
const NS = { x: 17, y: 3, w: 14, h: 26, lampen: { g: [24, 9], y: [24, 16], r: [24, 23] } };
typen('NS', [80, ...Array.from({ length: 14 }, (_, i) => 100 + i)], name => {
  const m = /^(green|yellow) \+ indicator (\d)$/.exec(name);
  const an = m ? { [m[1][0]]: m[1][0] } :
    { red: { r: 'r' }, green: { g: 'g' }, yellow: { y: 'y' }, 'flashing yellow': { y: 'y*' } }[name];
  const teile = kopf(NS, 0, an);
  if (m) teile.push(...tafel(34, 3, 8, 9, m[2], 'w'));
  return [slug(name), teile];
});

// --- OeBB ---
const OEBB = { x: 17, y: 2, w: 14, h: 28, lampen: { g: [24, 8], r: [24, 16], y: [24, 24] } };
typen('OeBB', [58, 59], name => [slug(name), kopf(OEBB, 0,
  { Halt: { r: 'r' }, Warnung: { y: 'y*' }, Fahrt: { g: 'g' }, 'Fahrt mit Vorsicht': { g: 'g', y: 'y' } }[name])]);

// --- Ampel: a road traffic light ---
const AMPEL = { x: 18, y: 1, w: 12, h: 30, lampen: { r: [24, 7, 3.2], y: [24, 16, 3.2], g: [24, 25, 3.2] } };
typen('Ampel', [82, 83], name => [slug(name), kopf(AMPEL, 0, { Stop: { r: 'r' }, Proceed: { g: 'g' }, Off: {} }[name])]);

// --- Position: position-light signals, rows of lamps on a round plate, upper and lower head ---
function reihe(cx, cy, R, art) {
  const d = R * 0.62;
  const ende = { H: [[-d, 0], [d, 0]], V: [[0, -d], [0, d]], D: [[-d * 0.7, d * 0.7], [d * 0.7, -d * 0.7]] }[art];
  const teile = [`<circle cx="${zahl(cx)}" cy="${zahl(cy)}" r="${R}" fill="${SCHIRM}" stroke="${RAND}" stroke-width="1"/>`];
  teile.push(...lampe(cx, cy, art ? 'y' : '', false, R * 0.2));
  for (const [x, y] of ende ?? []) teile.push(...lampe(cx + x, cy + y, 'y', false, R * 0.2));
  return teile;
}
const POSITION = {
  Clear: ['V', ''], Approach: ['D', ''], 'Stop Signal': ['H', 'H'], 'Stop and Proceed': ['H', ''],
  'Limited Clear': ['V', 'D'], 'Medium Clear': ['D', 'V'], 'Medium Approach': ['D', 'D'],
  'Slow Clear': ['H', 'V'], 'Slow Approach': ['H', 'D'], 'Approach Limited': ['D', 'H'],
  'Approach Medium': ['V', 'H'],
};
typen('Position', [140, 141, 142, 143], name => {
  const [oben, unten] = POSITION[name];
  return [slug(name), [...reihe(16, 16, 13, oben), ...reihe(38, 20, 8.5, unten)]];
});

// --- Lampen and Polizei ---
function birne(an) {
  const teile = [];
  if (an)
    for (const [x1, y1, x2, y2] of [[24, 1, 24, 3], [13, 12, 15, 12], [33, 12, 35, 12], [16, 4.5, 17.5, 6], [32, 4.5, 30.5, 6]])
      teile.push(`<path d="M${x1} ${y1} L${x2} ${y2}" stroke="${FARBE.y}" stroke-width="1.4" stroke-linecap="round"/>`);
  teile.push(`<circle cx="24" cy="13" r="7" fill="${an ? FARBE.y : AUS}" stroke="${RAND}" stroke-width="1"/>`,
    `<rect x="20.5" y="19.5" width="7" height="6" rx="1" fill="${RAND}"/>`,
    `<path d="M20.5 22 H27.5 M21.5 27.5 H26.5" stroke="${SCHIRM}" stroke-width="1"/>`);
  return teile;
}
typen('Lampen', [7, 180], name => {
  const an = name === 'Active' || name === 'On';
  return [an ? 'lampe-an' : 'lampe-aus', birne(an)];
});
function blaulicht(an) {
  const teile = [`<rect x="6" y="18" width="36" height="8" rx="2" fill="${SCHIRM}" stroke="${RAND}" stroke-width="1"/>`];
  for (const x of [15, 33]) {
    teile.push(`<path d="M${x - 6} 18 Q${x - 6} 10 ${x} 10 Q${x + 6} 10 ${x + 6} 18 Z" fill="${an ? FARBE.b : AUS}" stroke="${RAND}" stroke-width="1"/>`);
    if (an)
      teile.push(`<path d="M${x} 3 L${x} 6 M${x - 7} 7 L${x - 5} 9 M${x + 7} 7 L${x + 5} 9" stroke="${FARBE.b}" stroke-width="1.4" stroke-linecap="round"/>`);
  }
  return teile;
}
typen('Polizei', [181], name => [name === 'On' ? 'blaulicht-an' : 'blaulicht-aus', blaulicht(name === 'On')]);

// --- Weichensignale: the turnout lanterns, another look for the turnout types ---
function laterne(zeichen) {
  const strich = d => `<path d="${d}" fill="none" stroke="${FARBE.w}" stroke-width="3" stroke-linecap="round"/>`;
  const form = {
    gerade: strich('M24 9 V23'), links: strich('M28 23 L20 9'), rechts: strich('M20 23 L28 9'),
    'kreuz-gerade-1': strich('M17 23 L31 9'), 'kreuz-gerade-2': strich('M17 9 L31 23'),
    'kreuz-bogen-1': strich('M17 23 Q24 9 31 23'), 'kreuz-bogen-2': strich('M17 9 Q24 23 31 9'),
  }[zeichen];
  return [schirm(13, 3, 22, 26, 4), form];
}
const LATERNEN = {
  1: ['gerade', 'rechts'], 2: ['gerade', 'links'], 3: ['gerade', 'links', 'rechts'],
  4: ['kreuz-gerade-1', 'kreuz-gerade-2', 'kreuz-bogen-1'],
  5: ['kreuz-bogen-2', 'kreuz-gerade-2', 'kreuz-bogen-1', 'kreuz-gerade-1'],
  6: ['kreuz-gerade-1', 'kreuz-bogen-1'],
};
for (const [n, liste] of Object.entries(LATERNEN)) {
  if (liste.length !== namen[n].length) throw new Error(`Weichensignale ${n}: Anzahl`);
  weichensignale[n] = liste.map(z => bild('Weichensignale', z, laterne(z)));
}

for (const [pfad, text] of bilder) {
  mkdirSync(dirname(join(ziel, pfad)), { recursive: true });
  writeFileSync(join(ziel, pfad), text);
}
// One line per command type, so a change of one picture shows as one changed line.
const liste = o => Object.entries(o).sort(([a], [b]) => Number(a) - Number(b))
  .map(([n, pfade]) => `  "${n}": ${JSON.stringify(pfade)}`).join(',\n');
const hinweis = 'Bilder der Zustände je Kommandotyp, Zustand 0 zuerst, Pfade unter assets/pravik/; ' +
  'ein Typ oder Zustand ohne Eintrag zeigt Fragezeichen.svg. "weichensignale": die Weichen ' +
  'als Weichensignal.';
writeFileSync(join(ziel, 'bilder.json'), `{\n "hinweis": ${JSON.stringify(hinweis)},\n` +
  ` "kommandos": {\n${liste(index)}\n },\n "weichensignale": {\n${liste(weichensignale)}\n }\n}\n`);
console.log(`${bilder.size} Bilder, ${Object.keys(index).length} Kommandotypen`);
