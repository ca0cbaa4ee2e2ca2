// Narrow windows against the real program: at phone width no page runs off the window sideways
// and nothing is cut off at its right edge, the track page puts its panels below the plan, and
// the plan fits itself again when the window changes, in German and in English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';

mitProgramm();

const PLAN = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0, length: 360 },
    { id: 2, type: 'straight', px: 360, py: 0, length: 240 },
    { id: 3, type: 'straight', px: 600, py: 0, length: 180 },
  ],
  separators: [{ id: 's1', pieceId: 1, t: 1 }, { id: 's2', pieceId: 2, t: 1 }],
  blocks: [
    { id: 'A', anchor: { pieceId: 1, t: 0.5 } },
    { id: 'B', anchor: { pieceId: 2, t: 0.5 } },
    { id: 'C', anchor: { pieceId: 3, t: 0.5 } },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0' },
};

const PROJEKT = {
  project: { name: 'Schmal' },
  interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true, capabilities: ['drive'] }],
  locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 }],
  wagons: [{ id: 'w1', name: 'Wagen 1' }],
  trains: [{ id: 'T', name: 'RB 1', locos: [{ id: 'l3' }], wagons: [] }],
};

// What runs off the window: the document's scroll width, and every visible control or text cell
// whose box leaves the window, unless a box of its own scrolls it into view.
function ueberstand() {
  const breite = document.documentElement.clientWidth;
  const scrollt = e => {
    for (let p = e.parentElement; p; p = p.parentElement) {
      const o = getComputedStyle(p).overflowX;
      if ((o === 'auto' || o === 'scroll') && p.scrollWidth > p.clientWidth) return true;
    }
    return false;
  };
  const raus = [];
  for (const e of document.querySelectorAll('button, input, select, label, th, td, h2, h3, legend')) {
    if (!e.checkVisibility() || e.closest('#kopf-mehr-liste')) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || (r.left >= -0.5 && r.right <= breite + 0.5)) continue;
    // Text cut off inside its own box counts as well: a cell narrower than its text.
    if (!scrollt(e)) raus.push((e.id || e.dataset.feld || e.textContent.trim()).slice(0, 40) + ` (${Math.round(r.left)}–${Math.round(r.right)})`);
  }
  for (const e of document.querySelectorAll('th, td, .fz-reiter button')) {
    if (!e.checkVisibility() || scrollt(e)) continue;
    if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === 'hidden') raus.push('abgeschnitten: ' + e.textContent.trim().slice(0, 40));
  }
  return { scrollBreite: document.documentElement.scrollWidth, breite, raus };
}

async function pruefen(seite, was) {
  const u = await seite.evaluate(ueberstand);
  assert.ok(u.scrollBreite <= u.breite, `${was}: Scrollbreite ${u.scrollBreite} bei ${u.breite} px`);
  assert.deepEqual(u.raus, [], was);
}

async function einrichten() {
  const seite = await oeffnen('/?tab=system');
  const a = await post(seite, '/api/project/save?force=1', PROJEKT);
  assert.equal(a[0], 200, a[1]);
  const alt = await seite.evaluate(async () => (await fetch('/api/trackplan')).json());
  const b = await seite.evaluate(async ([plan, rev]) => {
    const r = await fetch('/api/trackplan', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
                                              body: JSON.stringify({ trackPlan: { model: plan }, baseRevision: rev }) });
    return [r.status, await r.text()];
  }, [PLAN, alt.revision]);
  assert.equal(b[0], 200, b[1]);
  return seite;
}

// Every view and page at 390 pixels; the views of the shell through the top bar's menu.
async function allesAbgehen(seite, sprache) {
  await seite.setViewportSize({ width: 390, height: 844 });
  const gehe = async tab => {
    await seite.locator('#kopf-mehr-knopf').click();
    await seite.locator(`#kopf-mehr-liste [data-tab="${tab}"]`).click();
    await seite.locator(`[data-ansicht="${tab}"]`).waitFor();
  };
  await gehe('locos');
  for (const teil of ['locos', 'wagons', 'trains', 'gattungen']) {
    await seite.locator(`.fz-reiter [data-teil="${teil}"]`).click();
    await seite.locator('.fz-liste').first().waitFor();
    await pruefen(seite, `${sprache} Fahrzeuge/${teil}`);
  }
  await seite.locator('.fz-reiter [data-teil="locos"]').click();
  await seite.locator('.fz-liste tr[data-id="l3"]').click();
  await seite.locator('.fz-speichern').waitFor();
  await pruefen(seite, `${sprache} Lok-Formular`);
  await seite.screenshot({ path: await artefaktPfad(`schmal-${sprache}-lok.png`), fullPage: true });
  await gehe('automation');
  for (const tab of ['fahrplan', 'logik']) {
    await seite.locator(`[data-auto-tab="${tab}"]`).click();
    await pruefen(seite, `${sprache} Automatik/${tab}`);
  }
  await gehe('system');
  const seiten = await seite.locator('[data-geh-system]').evaluateAll(e => e.map(x => x.dataset.gehSystem));
  for (const s of ['', ...seiten]) {
    await seite.goto(new URL(`/?tab=system&system=${s}`, seite.url()).href);
    await warten(async () => (await seite.locator('#verbindung-label').textContent()) !== 'verbindet …', { zeit: 8000, was: 'verbunden' });
    await seite.locator(`[data-systemseite="${s}"]`).waitFor();
    await seite.waitForTimeout(300);
    await pruefen(seite, `${sprache} System/${s || 'Start'}`);
  }
}

test('at 390 pixels no page runs off the window, in German and in English', { skip: ohneProgramm, timeout: 150000 }, async () => {
  const seite = await einrichten();
  await allesAbgehen(seite, 'de');
  const r = await post(seite, '/api/ui/sprache', { sprache: 'en' });
  assert.equal(r[0], 200, r[1]);
  await seite.goto(new URL('/?tab=system', seite.url()).href);
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected' });
  await allesAbgehen(seite, 'en');
});

// The plan's drawn box inside the plan area of the track page.
function planLage() {
  const bild = document.querySelector('#bild').getBoundingClientRect();
  const welt = document.querySelector('#welt').getBoundingClientRect();
  const panel = [...document.querySelectorAll('#zugpanel, #inspektor, #palette')].find(e => e.checkVisibility());
  const p = panel ? panel.getBoundingClientRect() : null;
  return {
    bild: { links: bild.left, rechts: bild.right, oben: bild.top, unten: bild.bottom, breite: bild.width, hoehe: bild.height },
    welt: { links: welt.left, rechts: welt.right, oben: welt.top, unten: welt.bottom, breite: welt.width, hoehe: welt.height },
    panel: p && { oben: p.top, links: p.left, breite: p.width },
    scrollBreite: document.documentElement.scrollWidth, breite: document.documentElement.clientWidth,
  };
}

// The whole plan inside its area and filling it along one side.
function eingepasst(l) {
  const drin = l.welt.links >= l.bild.links - 1 && l.welt.rechts <= l.bild.rechts + 1 &&
               l.welt.oben >= l.bild.oben - 1 && l.welt.unten <= l.bild.unten + 1;
  const voll = l.welt.breite / l.bild.breite > 0.8 || l.welt.hoehe / l.bild.hoehe > 0.8;
  return drin && voll;
}

test('the track page: the plan fits itself again when the window changes; at phone width the panel lies below it',
     { skip: ohneProgramm, timeout: 120000 }, async () => {
  const seite = await einrichten();
  for (const modus of ['operate', 'edit']) {
    await seite.evaluate(m => localStorage.setItem('dravo-gleis-modus', m), modus);
    await seite.setViewportSize({ width: 1280, height: 720 });
    await seite.goto(new URL('/?tab=track', seite.url()).href);
    const rahmen = seite.frameLocator('#gleisrahmen');
    await rahmen.locator(`body[data-modus="${modus}"][data-bereit="true"]`).waitFor({ timeout: 20000 });
    await rahmen.locator('[data-obj="blocks:C"]').waitFor({ state: 'attached' });
    const lage = () => rahmen.locator('body').evaluate(planLage);
    assert.ok(eingepasst(await lage()), `${modus} 1280: ${JSON.stringify(await lage())}`);
    let zuvor = await lage();
    for (const [breite, hoehe] of [[800, 600], [1100, 500], [390, 844]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      await warten(async () => {
        const l = await lage();
        return l.bild.breite !== zuvor.bild.breite && eingepasst(l);
      }, { zeit: 5000, was: `${modus}: eingepasst bei ${breite} px` }).catch(async e => {
        throw new Error(`${e.message}: ${JSON.stringify(await lage())}`);
      });
      zuvor = await lage();
      await seite.screenshot({ path: await artefaktPfad(`schmal-gleis-${modus}-${breite}.png`) });
    }
    // Phone width: the plan as wide as the page, the panel below it, nothing sideways.
    const l = await lage();
    assert.ok(l.bild.breite >= l.breite - 2, `${modus}: Plan ${l.bild.breite} von ${l.breite} px`);
    assert.ok(l.bild.hoehe >= 200, `${modus}: Plan ${l.bild.hoehe} px hoch`);
    assert.ok(l.panel && l.panel.oben >= l.bild.unten - 1 && l.panel.breite >= l.breite - 2, `${modus}: Panel ${JSON.stringify(l.panel)}`);
    assert.ok(l.scrollBreite <= l.breite, `${modus}: Scrollbreite ${l.scrollBreite}`);
    const shell = await seite.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(shell[0] <= shell[1], `${modus}: Shell ${shell}`);
  }
  // A view the operator zoomed stays as chosen: its middle stays the middle.
  await seite.setViewportSize({ width: 1280, height: 720 });
  const rahmen = seite.frameLocator('#gleisrahmen');
  const transform = () => rahmen.locator('body').evaluate(() => document.querySelector('#welt').getAttribute('transform'));
  // First the plan fits the wide window again, then the operator zooms.
  await warten(async () => {
    const l = await rahmen.locator('body').evaluate(planLage);
    return l.bild.breite > 500 && eingepasst(l);
  }, { zeit: 5000, was: 'eingepasst bei 1280 px' });
  const angepasst = await transform();
  // The shell's zoom reaches the plan by a message: it has zoomed once its view changed.
  await seite.locator('[data-zoom="ein"]').click();
  await warten(async () => (await transform()) !== angepasst, { was: 'hineingezoomt' });
  const vorher = await transform();
  await seite.setViewportSize({ width: 1280, height: 600 });
  await warten(async () => (await rahmen.locator('body').evaluate(() => document.querySelector('#welt').getAttribute('transform'))) !== vorher,
               { was: 'Ansicht verschoben' });
  const nachher = await rahmen.locator('body').evaluate(() => document.querySelector('#welt').getAttribute('transform'));
  assert.equal(/scale\(([^)]+)\)/.exec(nachher)[1], /scale\(([^)]+)\)/.exec(vorher)[1], 'the zoom stays');
});
