// Every page, panel and the dialogs of the vehicle import in both languages against the real
// program: no "null", "undefined" or "[object …]" in what a user reads, and none of the keys the
// API uses for stages, states and counting words.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { SEITEN, anfrage } from './seiten.mjs';
import { sichtbareTexte } from './deutschreste.mjs';

mitProgramm();

// Values printed as they came from a script.
const ROH = /(^|[^\w-])(null|undefined|NaN)([^\w-]|$)|\[object /;

// The visible texts and tooltips, without frames and without what shows a file's own text.
const TEXTE_OHNE = ['iframe, script, style, pre, textarea', ['title', 'placeholder']];

// The API's keys that have names of their own on the pages.
const SCHLUESSEL = new Set(['abbruch', 'nachmessen', 'vorlesen', 'nachlesen', 'vorbereiten',
  'bestaetigt', 'faehrt', 'zaehlung_unbekannt', 'zaehlung_noch_nicht', 'rcn213', 'schrittUhr', 'schrittGegen',
  'accelS', 'decelS', 'speedSteps', 'railcom']);

// Counts the page's requests from their start until their answer is read and what follows
// it has run, so a test can wait for a page to be filled in (the event stream never goes idle).
function anfragenZaehlen() {
  window.offeneAnfragen = 0;
  const spaeter = () => setTimeout(() => { window.offeneAnfragen--; }, 0);
  const holen = window.fetch;
  window.fetch = function (...a) {
    window.offeneAnfragen++;
    const p = holen.apply(this, a);
    p.then(spaeter, spaeter);
    return p;
  };
  for (const art of ['text', 'json']) {
    const lesen = Response.prototype[art];
    Response.prototype[art] = function () {
      window.offeneAnfragen++;
      const p = lesen.call(this);
      p.then(spaeter, spaeter);
      return p;
    };
  }
}

// The visible texts once the page has no request open and two looks in a row read the same.
async function gefuellt(seite, wo) {
  let vorher = null;
  let texte = [];
  await warten(async () => {
    if ((await seite.evaluate(() => window.offeneAnfragen)) !== 0) return (vorher = null);
    texte = await seite.evaluate(sichtbareTexte, TEXTE_OHNE);
    const gleich = vorher !== null && JSON.stringify(texte) === JSON.stringify(vorher);
    vorher = texte;
    return gleich;
  }, { was: 'Seite gefüllt: ' + wo });
  return texte;
}

// Keys that are German words as well ("Züge anhalten"): raw only where they stand alone.
const SCHLUESSEL_ALLEIN = new Set(['anhalten']);

function pruefen(texte, wo) {
  assert.deepEqual(texte.filter(x => ROH.test(x)), [], 'rohe Werte auf ' + wo);
  const woerter = texte.flatMap(x => x.split(/[\s:·,„“"()]+/)).filter(w => SCHLUESSEL.has(w))
    .concat(texte.filter(x => SCHLUESSEL_ALLEIN.has(x)));
  assert.deepEqual(woerter, [], 'Schlüssel auf ' + wo);
}

test('no page or import dialog shows a raw value or an API key, in German and in English',
  { skip: ohneProgramm, timeout: 240000 }, async () => {
    const seite = await oeffnen('/?tab=system');
    await seite.addInitScript(anfragenZaehlen);
    await warten(async () => (await seite.locator('#verbindung-label').textContent()) !== '', { was: 'Seite' });
    const projekt = {
      project: { name: 'Rohwerte' },
      interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true,
                     capabilities: ['drive', 'feedback', 'switch'], standardFor: ['drive'] }],
      locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128 }],
    };
    const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
    assert.equal(gespeichert.status, 200, gespeichert.text);
    for (const sprache of ['de', 'en']) {
      assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache })).status, 200);
      for (const adresse of SEITEN) {
        await seite.goto(prog.url + adresse);
        await warten(async () => ['verbunden', 'connected'].includes(await seite.locator('#verbindung-label').textContent()),
          { zeit: 8000, was: 'verbunden: ' + adresse });
        pruefen(await gefuellt(seite, adresse), `${adresse} (${sprache})`);
      }
      // The import dialog, before and after a file that cannot be read.
      await seite.goto(prog.url + '/?tab=locos');
      await seite.locator('.fz-import').click();
      const dialog = seite.locator('[data-dialog="fz-import"]');
      await dialog.waitFor();
      pruefen(await seite.evaluate(sichtbareTexte, TEXTE_OHNE), `Import-Dialog (${sprache})`);
      assert.match(await dialog.locator('.fz-import-arten').textContent(), /\(\.tcd, \.xml .*\(\.z21\)/);
      await dialog.locator('.fz-import-datei').setInputFiles({ name: 'kaputt.tcd', mimeType: 'application/octet-stream', buffer: Buffer.from('<tcd>') });
      await warten(async () => (await dialog.locator('.dialog-meldung').textContent()) !== '', { was: 'Meldung der Datei' });
      pruefen(await seite.evaluate(sichtbareTexte, TEXTE_OHNE), `Import-Dialog nach kaputter Datei (${sprache})`);
      await dialog.locator('button.haupt').click();
      await dialog.locator('button:not(.haupt)').first().click();
    }
  });
