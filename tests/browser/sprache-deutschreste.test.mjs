// English mode against the real program with a small layout: every page, the track page in both
// modes included, is read for text that still looks German — whatever its source (markup,
// scripts, the server's sentences). Proper names are allowed; everything else is listed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { planSetzen } from './gleisbild.mjs';
import { SEITEN, anfrage } from './seiten.mjs';

mitProgramm();

// Names of products, of the layout and of what the user named, which stay as they are.
const NAMEN = ['Dravo-Talvor', 'Dravo', 'Talvor', 'Sirdal', 'Ostrel', 'Pravik', 'Vortell', 'Kanto', 'Rilva', 'Nolva',
  'Sekta', 'Lumra', 'Tachrin', 'Sprachprobe', 'BR 212', 'Nordstadt', 'Süd', 'Deutsch', 'Z21'];

// German words that English text does not use (as they are written, so that "MIT" the licence
// is no "mit"), and the letters English does not have.
const DEUTSCH = new RegExp('[äöüÄÖÜß]|\\b(der|die|das|den|dem|des|und|oder|nicht|kein|keine|keinen|ist|sind|mit|für|' +
  'vom|zum|zur|auf|bei|wird|werden|noch|eine|einen|einer|bitte|nach|über|wenn|sich|auch|nur|alle|gebucht|belegt|frei|' +
  'Der|Die|Das|Kein|Keine|Bitte|Nur|Zug|Weiche|Lok|Gleis|Melder|Fahrstraße|Zentrale|Speichern|Löschen|Abbrechen|' +
  'Bahnhof|Ende|Richtung|Stellung|Lage|Fahrt|Gerät)\\b');

function deutschReste(texte) {
  return texte.filter(text => {
    let rest = text;
    for (const n of NAMEN) rest = rest.split(n).join(' ');
    return DEUTSCH.test(rest);
  });
}

// Every visible text node and the visible elements' tooltips, accessible names and hints, in
// the page and its frames; not what a page marks as German as written (the server's protocol).
function sichtbareTexte() {
  const aus = new Set();
  const gang = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = gang.nextNode(); n; n = gang.nextNode()) {
    const e = n.parentElement;
    const text = n.textContent.trim();
    if (text && e && (e.checkVisibility ? e.checkVisibility() : true) && !e.closest('script, style, [lang="de"]')) aus.add(text);
  }
  for (const e of document.body.querySelectorAll('[title], [aria-label], [placeholder]')) {
    if (e.checkVisibility && !e.checkVisibility()) continue;
    for (const a of ['title', 'aria-label', 'placeholder']) if (e.getAttribute(a)) aus.add(e.getAttribute(a).trim());
  }
  return [...aus];
}

async function alleTexte(seite) {
  const texte = [];
  for (const f of seite.frames()) texte.push(...await f.evaluate(sichtbareTexte).catch(() => []));
  return texte;
}

const PLAN = {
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

test('English mode: the German left on each page, proper names aside', { skip: ohneProgramm, timeout: 240000 }, async () => {
  const seite = await oeffnen('/?tab=system');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  const projekt = {
    project: { name: 'Sprachprobe' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true,
                   capabilities: ['drive', 'feedback', 'switch'], standardFor: ['drive', 'feedback', 'switch'] }],
    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
    trains: [{ id: 'T', name: 'BR 212', lenCm: 20, locos: [{ id: 'l3' }], wagons: [] }],
  };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  await planSetzen(PLAN);

  const gefunden = {};
  const lesen = async (wo) => {
    // Pages fill in from their first answers; the event stream never goes idle.
    await new Promise(ok => setTimeout(ok, 1500));
    const reste = deutschReste(await alleTexte(seite));
    if (reste.length) gefunden[wo] = reste;
  };
  for (const adresse of SEITEN) {
    await seite.goto(prog.url + adresse);
    await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected: ' + adresse });
    await lesen(adresse);
  }
  // The track page in operate mode, with its panel and the choice of direction for placing.
  await seite.goto(prog.url + '/?tab=track');
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await seite.locator('.umschalter [data-modus="operate"]').click();
  await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  await rahmen.locator('[data-modus="platz"]').click();
  await rahmen.locator('[data-obj="insts:2"] .linie').first().click({ force: true });
  await rahmen.locator('#endewahl [data-ende="1"]').waitFor();
  await lesen('/?tab=track (operate)');
  assert.deepEqual(gefunden, {}, 'German left in English mode');
});
