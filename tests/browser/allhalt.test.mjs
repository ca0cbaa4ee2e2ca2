// The top bar's ALL HALT button and main switch against the real program and the fake Z21
// station program on loopback: the kind the options name, the latch in a second window, the
// booster chip switching the track power.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, browser, label, mitProgramm, ohneProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

// ALL GO answers only with the route dispatcher on.
mitProgramm({ DRAVO_DISPATCHER: '1' });

let station;
after(() => station?.stop());

// The project: the station as Z21 "z", train T led by Lok 3 (DCC 3) placed in B1.
async function lok3Speichern(seite, name) {
  const projekt = {
    project: { name },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true, capabilities: ['drive', 'switch'] }],
    locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 }],
    trains: [{ id: 'T', name: 'T', locos: [{ id: 'l3' }], placement: { blockId: 'B1' } }],
  };
  const gespeichert = await post(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
}

test('ALL HALT is usable as soon as the page is connected, with no event of the stream to draw it', { skip: ohneProgramm, timeout: 30000 }, async () => {
  const seite = await browser.kontext.newPage();
  // The bar is drawn with the state first; the first heartbeat is held until then, and the
  // stream brings nothing that would draw it anew.
  let staatDa;
  const staat = new Promise(ok => { staatDa = ok; });
  seite.on('requestfinished', r => { if (new URL(r.url()).pathname === '/api/state') staatDa(); });
  await seite.route('**/api/sirdal/heartbeat', async route => { await staat; await route.continue(); });
  await seite.route('**/api/stream*', route => route.abort());
  await seite.goto(prog.url + '/');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  assert.equal(await seite.locator('#allhalt').isDisabled(), false);
});

test('ALL HALT halts with the standard kind, latches in every window and the chip switches the power', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/operate/allhalt', 'POST'], ['/api/power/master', 'POST'])) return;
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Halt' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true, capabilities: ['drive', 'switch'] }],
    locos: [{ id: 'l3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128 }],
    trains: [{ id: 'T', name: 'T', locos: [{ id: 'l3' }], placement: { blockId: 'B1' } }],
  };
  const gespeichert = await post(haupt, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(haupt, '/api/betrieb/halt-standard', { modus: 'fast' }))[0], 200);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  const null3 = '0A 00 40 00 E4 13 00 03 80 74';
  await warten(async () => station.empfangen(null3) >= 1, { zeit: 10000, was: 'Lok 3 beim Verbinden auf 0' });
  await haupt.reload();

  const knopf = haupt.locator('#allhalt');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'ALLE HALT bedienbar' });
  await knopf.click();
  // The standard kind "fast": step 0 without the emergency flag.
  await warten(async () => station.empfangen(null3) >= 2, { zeit: 10000, was: 'Lok 3 durch ALLE HALT auf 0' });
  assert.equal(station.empfangen('0A 00 40 00 E4 13 00 03 81 75'), 0);
  await warten(async () => (await knopf.getAttribute('data-latch')) === 'fast', { was: 'Riegel im ersten Fenster' });

  // A second window shows the latched kind and releases it for both.
  const zweites = await oeffnen();
  const knopf2 = zweites.locator('#allhalt');
  await warten(async () => (await knopf2.getAttribute('data-latch')) === 'fast', { zeit: 10000, was: 'Riegel im zweiten Fenster' });
  // The button keeps its text; the kind is in its tooltip and the bar's message area.
  assert.equal(await knopf2.textContent(), 'ALLE HALT');
  assert.match(await knopf2.getAttribute('title'), /Züge stoppen/);
  assert.match(await zweites.locator('#halt-zustand').textContent(), /^ALLE HALT aktiv: Züge stoppen/);
  await knopf2.click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === '', { zeit: 10000, was: 'gelöst im ersten Fenster' });

  // The booster chip is the main switch.
  const chip = haupt.locator('#booster-chip');
  await chip.waitFor();
  await warten(async () => (await chip.getAttribute('data-an')) === '1', { zeit: 10000, was: 'Fahrstrom an' });
  await chip.click();
  await warten(async () => station.empfangen('07 00 40 00 21 80 A1') >= 1, { zeit: 10000, was: 'Not-AUS an der Station' });
  await warten(async () => (await chip.getAttribute('data-an')) === '0', { was: 'Chip aus' });
  await chip.click();
  await warten(async () => station.empfangen('07 00 40 00 21 81 A0') >= 1, { zeit: 10000, was: 'Fahrstrom EIN an der Station' });
  await warten(async () => (await chip.getAttribute('data-an')) === '1', { was: 'Chip an' });
  await haupt.screenshot({ path: await artefaktPfad('allhalt.png') });
});

test('ALL HALT names its standard kind before the click, and a soft halt keeps the harder kinds one click away', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/operate/allhalt', 'POST'])) return;
  await station?.stop();
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  await lok3Speichern(haupt, 'Haerter');
  assert.equal((await post(haupt, '/api/betrieb/halt-standard', { modus: 'soft' }))[0], 200);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  await haupt.reload();

  const knopf = haupt.locator('#allhalt');
  const pfeil = haupt.locator('#allhalt-menue');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'ALLE HALT bedienbar' });
  assert.equal(await knopf.getAttribute('title'), 'ALLE HALT: Züge anhalten (am nächsten Haltepunkt) — ▾ wählt eine andere Art');
  await knopf.click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === 'soft', { zeit: 10000, was: 'sanfter Riegel' });
  assert.match(await haupt.locator('#halt-zustand').textContent(), /^ALLE HALT aktiv: Züge anhalten \(am nächsten Haltepunkt\)/);
  // Latched soft, the menu offers only the harder kinds.
  const art = a => haupt.locator(`.allhalt-liste button[data-art="${a}"]`);
  await warten(async () => !(await pfeil.isDisabled()), { was: 'Menü offen für Härteres' });
  await pfeil.click();
  assert.deepEqual([await art('soft').isVisible(), await art('fast').isVisible(), await art('nothalt').isVisible()], [false, true, true]);
  await haupt.screenshot({ path: await artefaktPfad('allhalt-haerter-1280.png') });
  await haupt.setViewportSize({ width: 390, height: 800 });
  assert.equal(await art('nothalt').isVisible(), true);
  await haupt.screenshot({ path: await artefaktPfad('allhalt-haerter-390.png') });
  await haupt.setViewportSize({ width: 1280, height: 720 });

  await art('fast').click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === 'fast', { zeit: 10000, was: 'Riegel Fahrstufe 0' });
  await pfeil.click();
  assert.deepEqual([await art('fast').isVisible(), await art('nothalt').isVisible()], [false, true]);
  await art('nothalt').click();
  await warten(async () => station.empfangen('0A 00 40 00 E4 13 00 03 81 75') >= 1, { zeit: 10000, was: 'Nothalt an Lok 3' });
  await warten(async () => (await knopf.getAttribute('data-latch')) === 'nothalt', { zeit: 10000, was: 'Riegel NOTHALT' });
  await warten(async () => await pfeil.isDisabled(), { was: 'nichts Härteres mehr' });
  await knopf.click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === '', { zeit: 10000, was: 'gelöst' });
});

test('ALL GO shows the latch refusal, the markers follow the station and the throttle STOP cuts the power', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/operate/allgo', 'POST'], ['/api/track/power', 'POST'])) return;
  await station?.stop();
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  await lok3Speichern(haupt, 'Marken');
  assert.equal((await post(haupt, '/api/betrieb/regler-stop', { modus: 'boosterAus' }))[0], 200);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  await haupt.reload();

  // ALL GO while latched: the server's refusal shows as text.
  const knopf = haupt.locator('#allhalt');
  await warten(async () => !(await knopf.isDisabled()), { zeit: 10000, was: 'ALLE HALT bedienbar' });
  assert.equal((await post(haupt, '/api/operate/allhalt', {}))[0], 200);
  await warten(async () => (await knopf.getAttribute('data-latch')) === 'soft', { zeit: 10000, was: 'Riegel' });
  await haupt.locator('#allgo').click();
  const meldung = haupt.locator('#halt-meldung');
  await warten(async () => (await meldung.textContent()).includes('ALLE HALT ist aktiv'), { was: 'Absage von ALLE GO' });
  assert.equal(await meldung.evaluate(m => m.children.length), 0);
  await knopf.click();
  await warten(async () => (await knopf.getAttribute('data-latch')) === '', { was: 'gelöst' });

  // The station's marker: power on, then the short the station reports, then switched by a click.
  const marke = haupt.locator('.itf-marke[data-itf="z"]');
  await warten(async () => (await marke.getAttribute('data-an')) === '1', { zeit: 10000, was: 'Marke mit Fahrstrom' });
  station.befehl('kurz 1');
  await warten(async () => (await marke.getAttribute('data-kurz')) === '1', { zeit: 10000, was: 'Kurzschluss an der Marke' });
  station.befehl('kurz 0');
  // Cleared, the power comes back from the marker and goes off again from it.
  const ein = '07 00 40 00 21 81 A0';
  const aus = '07 00 40 00 21 80 A1';
  const einVorher = station.empfangen(ein);
  await marke.click();
  await warten(async () => station.empfangen(ein) > einVorher, { zeit: 10000, was: 'Fahrstrom EIN von der Marke' });
  await warten(async () => (await marke.getAttribute('data-an')) === '1', { zeit: 10000, was: 'Marke an' });
  const ausVorher = station.empfangen(aus);
  await marke.click();
  await warten(async () => station.empfangen(aus) > ausVorher, { zeit: 10000, was: 'Fahrstrom AUS von der Marke' });
  await warten(async () => (await marke.getAttribute('data-an')) === '0', { was: 'Marke aus' });

  // The throttle's STOP with "boosterAus" switches the whole layout's power off.
  const deck = await haupt.context().newPage();
  await deck.goto(prog.url + '/?panel=deck&loco=l3');
  const stopp = deck.locator('.fp-nothalt');
  await stopp.waitFor();
  assert.equal(await stopp.getAttribute('data-stop'), 'boosterAus');
  const stoppVorher = station.empfangen(aus);
  await stopp.click();
  await warten(async () => station.empfangen(aus) > stoppVorher, { zeit: 10000, was: 'STOP schaltet den Fahrstrom aus' });
  assert.equal(station.empfangen('0A 00 40 00 E4 13 00 03 81 75'), 0);
  await haupt.screenshot({ path: await artefaktPfad('allhalt-marken.png') });
});
