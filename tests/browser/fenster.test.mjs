// The status-window page with a recording stand-in for the window's bound object: the page's
// files come from web/frontend through the test's own routing (the window serves them through
// a scheme of its own, never over HTTP), the snapshot from the fixture fenster/snapshot.json,
// which a C++ test decodes into the program's record as well.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { browserStarten, warten, REPO } from './browser.mjs';

const WURZEL = path.join(REPO, 'web', 'frontend');
const HERKUNFT = 'http://fenster.test';
const TYPEN = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };
const SNAPSHOT = JSON.parse(await readFile(new URL('./fenster/snapshot.json', import.meta.url), 'utf8'));

let browser;
beforeEach(async () => { browser = await browserStarten(); });
afterEach(async () => { await browser.schliessen(); });

// The stand-in records every call as [method, args]. `antworten` per method: {wert} resolves,
// {fehler} rejects with that text, {haengt: true} waits until window.__freigeben(method).
// Methods without an entry answer the fixture's snapshot.
async function fensterOeffnen({ antworten = {}, gebunden = true, abfrage = '', uhr = false } = {}) {
  const seite = await browser.kontext.newPage();
  const fremd = [];
  await seite.route('**/*', async route => {
    const url = new URL(route.request().url());
    if (url.origin !== HERKUNFT) {
      fremd.push(url.href);
      return route.abort();
    }
    const datei = path.join(WURZEL, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
    try {
      const inhalt = await readFile(datei);
      return route.fulfill({ status: 200, body: inhalt, contentType: TYPEN[path.extname(datei)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  if (gebunden) {
    await seite.addInitScript(({ snapshot, antworten }) => {
      window.__aufrufe = [];
      window.__antworten = antworten;
      const warten = {};
      window.__freigeben = m => warten[m]?.();
      const methoden = ['GetSnapshot', 'TalvorOeffnenModus', 'OpenTALVOR', 'OpenTALVORSystem',
                        'SetTalvorOeffnenModus', 'GeraetOeffnen', 'KickBrowserSession',
                        'AllowBrowserSession', 'SetHauptadapter', 'SetAdvancedMode',
                        'CreateSupportPackage', 'Quit', 'RefreshDevices'];
      window.talvorApp = {};
      for (const m of methoden) {
        window.talvorApp[m] = (...args) => {
          window.__aufrufe.push([m, args]);
          const a = window.__antworten[m];
          if (a?.fehler) return Promise.reject(new Error(a.fehler));
          if (a?.haengt) return new Promise(ok => { warten[m] = () => ok(null); });
          if (a && 'wert' in a) return Promise.resolve(a.wert);
          if (m === 'TalvorOeffnenModus') return Promise.resolve('fenster');
          return Promise.resolve(structuredClone(snapshot));
        };
      }
    }, { snapshot: SNAPSHOT, antworten });
  }
  if (uhr) await seite.clock.install();
  await seite.goto(HERKUNFT + '/' + abfrage);
  await seite.locator('#zaehler').waitFor();
  // From here the page's time moves only when the test moves it.
  if (uhr) await seite.clock.pauseAt(new Date(Date.now() + 1000));
  return { seite, fremd, aufrufe: () => seite.evaluate(() => window.__aufrufe) };
}

const namen = aufrufe => aufrufe.map(([m]) => m);

test('the snapshot fills both device sections, the footer count and the header', async () => {
  const { seite, fremd } = await fensterOeffnen();
  assert.deepEqual(await seite.locator('#diese-anlage .geraet').evaluateAll(r => r.map(e => e.dataset.id)), ['zentrale', 'weichen']);
  assert.deepEqual(await seite.locator('#sonstige .geraet').evaluateAll(r => r.map(e => e.dataset.id)), ['7a|192.168.0.50']);
  assert.equal(await seite.locator('#zaehler').textContent(), '1 / 2');
  assert.match(await seite.locator('#sirdal-zustand').textContent(), /Mit laufendem Programm verbunden/);
  assert.equal(await seite.locator('#projekt').textContent(), 'Nebenbahn');
  assert.equal(await seite.locator('#netzlink').textContent(), 'http://192.168.0.5:7061');
  // Two adapters with addresses while LAN access is on: the choice is offered.
  assert.equal(await seite.locator('#hauptadapter option').count(), 2);
  assert.equal(await seite.locator('#vorschau').count(), 0);
  // Each row shows the picture of its type; a type without its own the generic one.
  assert.deepEqual(await seite.locator('.geraet img').evaluateAll(r => r.map(e => new URL(e.src).pathname)),
                   ['/assets/devices/ostrel.svg', '/assets/devices/pravik.svg', '/assets/devices/z21.svg']);
  for (const bild of ['ostrel', 'pravik', 'z21']) {
    const ok = await seite.evaluate(async b => (await fetch(`/assets/devices/${b}.svg`)).ok, bild);
    assert.ok(ok, bild);
  }
  assert.deepEqual(fremd, []);
});

test('a row click opens its device; a second click while that runs does nothing', async () => {
  const { seite, aufrufe } = await fensterOeffnen({ antworten: { GeraetOeffnen: { haengt: true } } });
  await seite.locator('.geraet[data-id="weichen"]').click();
  await seite.locator('.geraet[data-id="zentrale"]').click();
  await seite.locator('#talvor-oeffnen').click();
  const offen = (await aufrufe()).filter(([m]) => m !== 'GetSnapshot' && m !== 'TalvorOeffnenModus');
  assert.deepEqual(offen, [['GeraetOeffnen', ['weichen']]]);
  await seite.evaluate(() => window.__freigeben('GeraetOeffnen'));
  await warten(async () => !(await seite.evaluate(() => 'beschaeftigt' in document.body.dataset)), { was: 'Aktion beendet' });
  await seite.locator('#talvor-oeffnen').click();
  await warten(async () => namen(await aufrufe()).includes('OpenTALVOR'), { was: 'OpenTALVOR nach dem Ende der ersten Aktion' });
});

test('a rejected call shows its text literally for 4.2 s; the snapshot is asked every 2 s', async () => {
  const { seite, aufrufe } = await fensterOeffnen({ antworten: { OpenTALVOR: { fehler: '<b>x</b>' } }, uhr: true });
  const abrufe = async () => namen(await aufrufe()).filter(m => m === 'GetSnapshot').length;
  const vorher = await abrufe();
  await seite.clock.runFor(6000);
  assert.equal(await abrufe(), vorher + 3);

  await seite.locator('#talvor-oeffnen').click();
  const meldung = seite.locator('#meldung');
  await warten(async () => (await meldung.textContent()) === '<b>x</b>', { was: 'Fehlertext' });
  assert.equal(await meldung.locator('b').count(), 0);
  assert.equal(await meldung.getAttribute('data-art'), 'fehler');
  await seite.clock.runFor(4100);
  assert.equal(await meldung.isVisible(), true);
  await seite.clock.runFor(200);
  assert.equal(await meldung.isVisible(), false);
});

test('"Trennen" kicks the remote browser and draws the snapshot the call returns', async () => {
  const danach = structuredClone(SNAPSHOT);
  Object.assign(danach.browserClients[1], { connected: false, blocked: true });
  danach.connectedBrowsers = 1;
  const { seite, aufrufe } = await fensterOeffnen({ antworten: { KickBrowserSession: { wert: danach } }, abfrage: '?clients=1' });
  const fern = seite.locator('.browser[data-kurz="c3d4"]');
  // The local browser cannot be kicked from here.
  assert.equal(await seite.locator('.browser[data-kurz="a1b2"] button').count(), 0);
  await fern.locator('[data-aktion="trennen"]').click();
  await fern.locator('[data-aktion="zulassen"]').waitFor();
  assert.deepEqual((await aufrufe()).find(([m]) => m === 'KickBrowserSession'), ['KickBrowserSession', ['sitzung-fern']]);
  assert.match(await fern.textContent(), /gesperrt/);
  assert.equal(await seite.locator('#browser-zeile').textContent(), '1 Browser verbunden');
});

test('"Advanced" asks for the large window and shows the advanced blocks', async () => {
  const { seite, aufrufe } = await fensterOeffnen();
  assert.equal(await seite.locator('#erweitert').count(), 0);
  await seite.locator('#modus-erweitert').click();
  await seite.locator('#erweitert').waitFor();
  assert.deepEqual((await aufrufe()).find(([m]) => m === 'SetAdvancedMode'), ['SetAdvancedMode', [true]]);
  // The fixture's server was not started by this program.
  assert.equal(await seite.locator('#besitz').textContent(), 'bereits vorhanden');
  assert.match(await seite.locator('#programm-block').textContent(), /Freigegebene Editoren · Live/);
  assert.match(await seite.locator('#ereignisse-block').textContent(), /Schnittstelle zentrale online/);
  await seite.locator('#modus-kompakt').click();
  await warten(async () => (await seite.locator('#erweitert').count()) === 0, { was: 'kompakt' });
  assert.deepEqual((await aufrufe()).filter(([m]) => m === 'SetAdvancedMode').map(([, a]) => a), [[true], [false]]);
});

test('a snapshot in English switches the texts', async () => {
  const englisch = { ...structuredClone(SNAPSHOT), language: 'en' };
  const { seite } = await fensterOeffnen({ antworten: { GetSnapshot: { wert: englisch } } });
  assert.equal(await seite.locator('#talvor-oeffnen').textContent(), 'Open Talvor');
  assert.match(await seite.locator('#diese-anlage h2').textContent(), /THIS LAYOUT/);
  assert.match(await seite.locator('#sirdal-zustand').textContent(), /Connected to the running program/);
  assert.equal(await seite.evaluate(() => document.documentElement.lang), 'en');
});

test('without the bound object the page is a marked preview on sample data', async () => {
  const { seite } = await fensterOeffnen({ gebunden: false });
  assert.equal(await seite.locator('#vorschau').textContent(), 'VORSCHAU');
  await seite.locator('#talvor-oeffnen').click();
  await warten(async () => /nicht geöffnet/.test(await seite.locator('#meldung').textContent()), { was: 'Vorschau-Meldung' });
});
