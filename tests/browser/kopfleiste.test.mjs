// The top bar against the real program, from a wide window down to phone width: one row, every
// control on screen and reachable (in the bar or in its "⋯" menu), fixed at the top while a
// long page scrolls, and ALL HALT in one place and of one size whether latched or not.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneOstrel, ohneStation } from './station.mjs';

// ALL HALT latches only with the route dispatcher on.
mitProgramm({ DRAVO_DISPATCHER: '1' });

// Each visible control of the top bar and its menu: whether it lies inside the window and is
// what a click on its middle hits; the bar's height and whether its parts share one row.
function kopfPruefen() {
  const breite = document.documentElement.clientWidth;
  const kopf = document.querySelector('header.kopf').getBoundingClientRect();
  const aus = [];
  for (const e of document.querySelectorAll('header.kopf button, header.kopf label, header.kopf select, header.kopf input, #verbindung, #rolle')) {
    if (!e.checkVisibility()) continue;
    const r = e.getBoundingClientRect();
    const mitte = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    aus.push({
      was: e.id || e.dataset.tab || e.textContent.trim() || e.tagName,
      imMenue: !!e.closest('#kopf-mehr-liste'),
      drin: r.left >= 0 && r.right <= breite + 0.5 && r.width > 0 && r.top >= 0 && r.bottom <= innerHeight,
      treffbar: !!mitte && (e === mitte || e.contains(mitte) || mitte.contains(e)),
      // In the bar: its middle lies in the bar's one row.
      eineZeile: !!e.closest('#kopf-mehr-liste') || (r.top + r.height / 2 > kopf.top && r.top + r.height / 2 < kopf.bottom),
    });
  }
  return { aus, hoehe: kopf.height, scrollBreite: document.documentElement.scrollWidth, breite };
}

const PROJEKT = {
  project: { name: 'Eine Anlage mit einem recht langen Namen für die Kopfleiste' },
  interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true, capabilities: ['drive'] }],
  locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 }],
};

test('from 1280 down to 390 pixels the top bar is one row and every control is on screen and reachable',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen('/?tab=system');
  const gespeichert = await post(seite, '/api/project/save?force=1', PROJEKT);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  await seite.reload();
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  await seite.locator('#anlage').waitFor();
  const noetig = ['allhalt', 'beenden', 'speicher', 'verbindung', 'rolle', 'fahrpult-knopf', 'anlage-an', 'allgo', 'homerun',
                  'track', 'locos', 'automation', 'system'];
  for (const breite of [1280, 1024, 800, 390]) {
    await seite.setViewportSize({ width: breite, height: 700 });
    await seite.waitForTimeout(100);
    const leiste = await seite.evaluate(kopfPruefen);
    const menue = seite.locator('#kopf-mehr-knopf');
    let imMenue = [];
    if (await menue.isVisible()) {
      await menue.click();
      await seite.locator('#kopf-mehr-liste').waitFor();
      imMenue = (await seite.evaluate(kopfPruefen)).aus.filter(k => k.imMenue);
      await seite.screenshot({ path: await artefaktPfad(`kopfleiste-${breite}-menue.png`) });
      await menue.click();
      await seite.locator('#kopf-mehr-liste').waitFor({ state: 'hidden' });
    }
    const alle = [...leiste.aus, ...imMenue];
    for (const name of noetig) assert.ok(alle.some(k => k.was === name), `${name} fehlt bei ${breite} px`);
    assert.deepEqual(alle.filter(k => !k.drin || !k.treffbar || !k.eineZeile), [], `bei ${breite} px`);
    // STOP and the main switch never go into the menu.
    assert.ok(leiste.aus.some(k => k.was === 'allhalt' && !k.imMenue), `ALLE HALT in der Leiste bei ${breite} px`);
    assert.ok(leiste.aus.some(k => k.was === 'anlage-an' && !k.imMenue), `Anlage in der Leiste bei ${breite} px`);
    assert.ok(leiste.hoehe < 56, `eine Zeile: ${leiste.hoehe} px hoch bei ${breite} px`);
    assert.ok(leiste.scrollBreite <= breite, `Scrollbreite ${leiste.scrollBreite} bei ${breite} px`);
    await seite.screenshot({ path: await artefaktPfad(`kopfleiste-${breite}.png`) });
  }

  // At phone width the views are reached through the menu.
  await seite.locator('#kopf-mehr-knopf').click();
  await seite.locator('#kopf-mehr-liste [data-tab="locos"]').click();
  await seite.locator('[data-ansicht="locos"]').waitFor();
  assert.equal(await seite.locator('#kopf-mehr-liste').isHidden(), true, 'the menu closes after a view was chosen');
  // Wide again, every control is back in the bar; the menu keeps only the windows.
  await seite.setViewportSize({ width: 1280, height: 700 });
  await warten(async () => (await seite.locator('#kopf-gefaltet').evaluate(e => e.children.length)) === 0, { was: 'nichts gefaltet bei 1280 px' });
  assert.equal(await seite.locator('header.kopf #nav [data-tab="locos"]').getAttribute('aria-current'), 'page');
});

test('ALL HALT keeps its place and size latched, released and beside a message, and the bar stays at the top of a long page',
     { skip: ohneStation, timeout: 90000 }, async t => {
  const station = new Station();
  await station.start();
  t.after(() => station.stop());
  const seite = await oeffnen('/?tab=locos');
  const projekt = { ...PROJEKT, interfaces: [{ ...PROJEKT.interfaces[0], host: station.host, capabilities: ['drive', 'switch'] }] };
  assert.equal((await post(seite, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.setViewportSize({ width: 800, height: 600 });
  await seite.reload();
  const knopf = seite.locator('#allhalt');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'ALLE HALT bedienbar' });
  const kasten = async () => JSON.stringify(await knopf.evaluate(e => {
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(v => Math.round(v * 10) / 10);
  }));
  const kopfHoehe = () => seite.locator('#shell header.kopf').evaluate(e => e.getBoundingClientRect().height);
  const vorher = await kasten();
  const hoehe = await kopfHoehe();

  await knopf.click();
  await warten(async () => !!(await knopf.getAttribute('data-latch')), { zeit: 10000, was: 'Riegel' });
  assert.equal(await knopf.textContent(), 'ALLE HALT');
  assert.match(await knopf.getAttribute('title'), /^ALLE HALT aktiv: .* — klicken zum Lösen$/);
  assert.match(await seite.locator('#kopf-meldung #halt-zustand').textContent(), /^ALLE HALT aktiv: /);
  assert.equal(await kasten(), vorher, 'latched');
  assert.equal(await kopfHoehe(), hoehe);

  // ALL GO (in the menu at this width) is refused while latched: the refusal stands in the
  // bar's message area and moves nothing.
  await seite.locator('#kopf-mehr-knopf').click();
  await seite.locator('#allgo').click();
  await warten(async () => (await seite.locator('#halt-meldung').textContent()).includes('ALLE HALT ist aktiv'), { was: 'Absage von ALLE GO' });
  assert.equal(await kasten(), vorher, 'with a message');
  assert.equal(await kopfHoehe(), hoehe);
  await seite.screenshot({ path: await artefaktPfad('kopfleiste-riegel.png') });

  await knopf.click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === '', { zeit: 10000, was: 'gelöst' });
  assert.equal(await seite.locator('#halt-zustand').textContent(), '');
  assert.equal(await kasten(), vorher, 'released');

  // Online, with the track power switch and the station's marker, the bar is one row at phone
  // width as well, and everything in it is on screen and reachable.
  await seite.locator('#booster-chip').waitFor();
  for (const breite of [390, 800]) {
    await seite.setViewportSize({ width: breite, height: 600 });
    await seite.waitForTimeout(100);
    const leiste = await seite.evaluate(kopfPruefen);
    assert.deepEqual(leiste.aus.filter(k => !k.drin || !k.treffbar || !k.eineZeile), [], `online bei ${breite} px`);
    assert.ok(leiste.aus.some(k => k.was === 'booster-chip' && !k.imMenue), `Fahrstrom in der Leiste bei ${breite} px`);
    assert.ok(leiste.hoehe < 56, `eine Zeile: ${leiste.hoehe} px hoch bei ${breite} px`);
  }

  // The locomotive's long form, scrolled to its end: the bar stays at the top, ALL HALT in it.
  await seite.locator('.fz-liste tr[data-id="l3"]').click();
  await seite.locator('.fz-speichern').waitFor();
  await seite.locator('.fz-speichern').scrollIntoViewIfNeeded();
  await seite.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  assert.ok(await seite.evaluate(() => window.scrollY) > 200, 'the form is longer than the window');
  assert.equal(await seite.locator('#shell header.kopf').evaluate(e => e.getBoundingClientRect().top), 0);
  assert.equal(await kasten(), vorher, 'scrolled');
  assert.equal(await knopf.evaluate(e => {
    const r = e.getBoundingClientRect();
    return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  }), true, 'ALLE HALT is what a click hits');
});

// Whether an element lies in the window and is what it shows at its middle and both ends, line by
// line for a text that wraps.
function sichtbarUndFrei(sel) {
  const e = document.querySelector(sel);
  if (!e || !e.checkVisibility()) return { sel, sichtbar: false };
  const trifft = (x, y) => { const m = document.elementFromPoint(x, y); return !!m && (e === m || e.contains(m)); };
  // Each line of a text that wraps, each at both its ends.
  const zeilen = [...e.getClientRects()].filter(r => r.width > 0);
  const breite = document.documentElement.clientWidth;
  return {
    sel, sichtbar: true,
    drin: zeilen.length > 0 && zeilen.every(r => r.left >= 0 && r.right <= breite + 0.5),
    frei: zeilen.every(r => [r.left + 2, r.left + r.width / 2, r.right - 2].every(x => trifft(x, r.top + r.height / 2))),
    zeilen: zeilen.map(r => [Math.round(r.left), Math.round(r.top), Math.round(r.width)]),
  };
}

test('online with several stations and ALL HALT latched: STOP, the main switch and the message are on screen and uncovered at 1280, 800 and 390 px',
     { skip: ohneStation || ohneOstrel, timeout: 120000 }, async t => {
  const z21 = new Station();
  const ostrel = new Station('ostrel');
  t.after(() => Promise.all([z21.stop(), ostrel.stop()]));
  await z21.start();
  await ostrel.start(['--modul', '5:3:Nord']);
  const seite = await oeffnen('/?tab=track');
  const projekt = {
    ...PROJEKT,
    interfaces: [{ id: 'if_z21_127_62_0_21', name: 'Roco Z21 (schwarz, ab 2013)', deviceId: 122, host: z21.host, enabled: true,
                   capabilities: ['drive', 'switch'] }, ostrel.ostrelSchnittstelle()],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  ostrel.befehl('booster 5 1 1');
  await seite.reload();
  const knopf = seite.locator('#allhalt');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'ALLE HALT bedienbar' });
  await seite.locator('#bus-booster-chip').waitFor({ timeout: 20000 });
  await knopf.click();
  await warten(async () => /^ALLE HALT aktiv: /.test(await seite.locator('#halt-zustand').textContent()), { was: 'Riegel' });
  for (const [breite, hoehe] of [[1280, 800], [800, 600], [390, 844]]) {
    await seite.setViewportSize({ width: breite, height: hoehe });
    const pruefen = async () => Promise.all(['#allhalt', '#anlage-an', '#halt-zustand', '#kopf-mehr-knopf']
      .map(sel => seite.evaluate(sichtbarUndFrei, sel)));
    await warten(async () => (await pruefen()).every(x => x.sichtbar && x.drin && x.frei),
                 { was: `STOP, Anlage und Meldung frei bei ${breite} px` })
      .catch(async e => { throw new Error(`${e.message}: ${JSON.stringify(await pruefen())}`); });
    // The main switch keeps its word where there is room for it.
    if (breite >= 800) assert.equal(await seite.locator('.anlage-text').isVisible(), true, `„Anlage“ bei ${breite} px`);
    // The page's own controls stay free of the bar and its message strip. The page moves down
    // below the strip once it has measured the strip's new height, after the resize.
    const umschalter = () => seite.evaluate(sichtbarUndFrei, '.umschalter [data-modus="operate"]');
    await warten(async () => { const u = await umschalter(); return u.sichtbar && u.frei; },
                 { was: `Bearbeiten | Betrieb frei bei ${breite} px` })
      .catch(async e => { throw new Error(`${e.message}: ${JSON.stringify(await umschalter())}`); });
    await seite.screenshot({ path: await artefaktPfad(`kopfleiste-online-${breite}.png`) });
  }

  // The locomotive form at 800 px has no sideways scroll.
  await seite.setViewportSize({ width: 800, height: 600 });
  await seite.locator('#kopf-mehr-knopf').click();
  await seite.locator('#kopf-mehr-liste [data-tab="locos"]').click();
  await seite.locator('.fz-liste tr[data-id="l3"]').click();
  await seite.locator('.fz-speichern').waitFor();
  assert.ok(await seite.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth),
            'keine waagrechte Scrollleiste am Lok-Formular');
});

test('in the dry run at 390×844 the bar keeps STOP, the main switch and Sim on screen, and track power is in the menu',
     { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen('/?tab=system&system=geraete');
  assert.equal((await post(seite, '/api/project/save?force=1', PROJEKT))[0], 200);
  assert.equal((await post(seite, '/api/sim/enter', {}))[0], 200);
  await seite.setViewportSize({ width: 390, height: 844 });
  await seite.reload();
  await seite.locator('#sim-knopf').waitFor();
  await seite.locator('#anlage-an').waitFor({ state: 'attached' });
  // The dry run's station has its track power on, so the chip shows, in the bar or in the menu.
  await warten(async () => seite.evaluate(() => !document.querySelector('#booster-chip').hidden), { was: 'Fahrstrom-Chip' });
  await warten(async () => {
    const leiste = await seite.evaluate(kopfPruefen);
    return leiste.scrollBreite <= leiste.breite && ['allhalt', 'anlage-an', 'sim-knopf', 'kopf-mehr-knopf']
      .every(id => leiste.aus.some(e => e.was === id && e.drin && e.treffbar && !e.imMenue));
  }, { was: 'Leiste passt' }).catch(async e => { throw new Error(`${e.message}: ${JSON.stringify(await seite.evaluate(kopfPruefen))}`); });
  await seite.locator('#kopf-mehr-knopf').click();
  const chip = seite.locator('#kopf-mehr-liste #booster-chip');
  await chip.waitFor();
  assert.ok(await chip.isVisible());
  await seite.screenshot({ path: await artefaktPfad('kopfleiste-sim-390.png') });
});

// Every entry of the open "⋯" menu, each brought into view the way a user scrolls the menu to
// it: whether it then lies in the window and is what a click there hits.
function menueErreichbar() {
  const aus = [];
  for (const e of document.querySelectorAll('#kopf-mehr-liste button, #kopf-mehr-liste label')) {
    if (!e.checkVisibility()) continue;
    e.scrollIntoView({ block: 'nearest' });
    const r = e.getBoundingClientRect();
    const m = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const erreichbar = r.top >= 0 && r.bottom <= innerHeight + 0.5 && !!m && (e === m || e.contains(m) || m.contains(e));
    if (!erreichbar) aus.push(e.id || e.dataset.fenster || e.dataset.tab || e.textContent.trim());
  }
  return aus;
}

// A red alarm of the logbook, as a forced stop of a train writes it.
const ALARM = { id: 'alarm-1', sev: 3, kind: 'halt', name: 'Lz 1', msg: 'Wachhund: keine Meldung vom Zug seit 5 s — angehalten.' };

test('an alarm, the menu and a short circuit at 1280×800, 800×600 and 390×844: Quittieren, the navigation, the main switch with its word and dots, every menu entry',
     { skip: ohneOstrel, timeout: 120000 }, async t => {
  const ostrel = new Station('ostrel');
  t.after(() => ostrel.stop());
  await ostrel.start(['--modul', '5:3:Nord']);
  const seite = await oeffnen('/?tab=track');
  const projekt = { ...PROJEKT, interfaces: [...PROJEKT.interfaces, ostrel.ostrelSchnittstelle()] };
  assert.equal((await post(seite, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  ostrel.befehl('booster 5 1 1');
  await seite.route('**/api/logbuch**', route => (route.request().method() === 'GET'
    ? route.fulfill({ status: 200, contentType: 'application/json',
                      body: JSON.stringify({ logbuch: [{ ...ALARM, ts: Date.now() }] }) })
    : route.continue()));
  await seite.reload();
  await seite.locator('#alarm-quittieren').waitFor({ timeout: 20000 });
  await seite.locator('#bus-booster-chip').waitFor({ timeout: 20000 });
  ostrel.befehl('kurz 5 a');
  await warten(async () => (await seite.locator('#bus-booster-chip').getAttribute('data-zustand')) === 'kurz', { was: 'Kurzschluss' });
  // English words are longer ("Acknowledge", "STOP ALL"): the bar is checked in both languages.
  for (const [sprache, quittieren] of [['de', 'Quittieren'], ['en', 'Acknowledge']]) {
    if (sprache === 'en') {
      assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
      await seite.setViewportSize({ width: 1280, height: 800 });
      await seite.reload();
      await warten(async () => (await seite.locator('#alarm-quittieren').textContent().catch(() => '')) === quittieren &&
                     (await seite.locator('#bus-booster-chip').getAttribute('data-zustand').catch(() => '')) === 'kurz',
                   { zeit: 20000, was: 'englische Kopfleiste' });
    }
    for (const [breite, hoehe] of [[1280, 800], [800, 600], [390, 844]]) {
      await seite.setViewportSize({ width: breite, height: hoehe });
      const noetig = ['#alarm-quittieren', '#alarm-text', '#allhalt', '#anlage-an', '.anlage-text', '.anlage-marke', '#kopf-mehr-knopf'];
      // The short circuit stays in sight; an alarm leaves the navigation in a wide bar.
      if (breite >= 1280) noetig.push('header.kopf > #nav');
      const pruefen = async () => {
        const teile = await Promise.all(noetig.map(sel => seite.evaluate(sichtbarUndFrei, sel)));
        const quitt = await seite.locator('#alarm-quittieren').evaluate(e => e.scrollWidth <= e.clientWidth + 0.5);
        // The alarm's sentence reads whole: neither it nor the message area cuts it.
        const satz = await seite.evaluate(() => [document.querySelector('#alarm-text'), document.querySelector('#kopf-meldung')]
          .every(e => e.scrollWidth <= e.clientWidth + 0.5 && e.scrollHeight <= e.clientHeight + 0.5));
        // The short circuit in the bar, or at phone width in the message strip under it.
        const kurz = await seite.evaluate(() => ['#bus-booster-chip', '#booster-kurz'].some(sel => {
          const c = document.querySelector(sel);
          const r = c.getBoundingClientRect();
          return c.checkVisibility() && !c.closest('#kopf-mehr-liste') && r.left >= 0 && r.right <= document.documentElement.clientWidth &&
            document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === c;
        }));
        return { teile: teile.filter(x => !(x.sichtbar && x.drin && x.frei)), quitt, satz, kurz,
                 breit: await seite.evaluate(() => document.documentElement.scrollWidth) };
      };
      await warten(async () => { const p = await pruefen(); return !p.teile.length && p.quitt && p.satz && p.kurz && p.breit <= breite; },
                   { was: `Kopfleiste bei ${breite}×${hoehe} (${sprache})` })
        .catch(async e => {
          await seite.screenshot({ path: await artefaktPfad(`kopfleiste-alarm-${breite}-${sprache}-fehler.png`) });
          throw new Error(`${e.message}: ${JSON.stringify(await pruefen())}`);
        });
      assert.equal(await seite.locator('#alarm-quittieren').textContent(), quittieren);
      await seite.screenshot({ path: await artefaktPfad(`kopfleiste-alarm-${breite}-${sprache}.png`) });
      await seite.locator('#kopf-mehr-knopf').click();
      await seite.locator('#kopf-mehr-liste').waitFor();
      assert.deepEqual(await seite.evaluate(menueErreichbar), [], `Menü bei ${breite}×${hoehe} (${sprache})`);
      await seite.screenshot({ path: await artefaktPfad(`kopfleiste-menue-${breite}-${sprache}.png`) });
      await seite.locator('#kopf-mehr-knopf').click();
      await seite.locator('#kopf-mehr-liste').waitFor({ state: 'hidden' });
    }
  }
});
