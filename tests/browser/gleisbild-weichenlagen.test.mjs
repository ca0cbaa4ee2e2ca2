// A three-way turnout's position table and its end-position contacts set by clicks in the track
// page's inspector, against the real program and the fake Z21 station: switched from the
// accessories panel, the station gets the outputs and the order the table gives, and while no
// contact reports, the panel shows the supervision's alarm.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, ohneProgramm, programmOeffnen as oeffnen, fehlt, projektMitPlan } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';
import { anklicken, gleisOeffnen, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const feld = (rahmen, name) => rahmen.locator(`#inspektor [data-feld="${name}"]`);

async function eintragen(rahmen, name, wert) {
  await feld(rahmen, name).fill(wert);
  await feld(rahmen, name).press('Enter');
}

// The outputs the station was told to switch, in order: [address, output byte].
function weichenBefehle(zeilen) {
  const aus = [];
  for (const z of zeilen) {
    const m = /^rx 09 00 40 00 53 ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})/i.exec(z);
    if (m && (parseInt(m[3], 16) & 0x08)) aus.push([parseInt(m[1] + m[2], 16) + 1, parseInt(m[3], 16) & 0x01]);
  }
  return aus;
}

test('a three-way turnout\'s table and end-position contacts set by clicks drive the station and the supervision',
     { skip: ohneStation, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/turnout/switch', 'POST'], ['/api/hardware/online', 'POST'])) return;
  station = new Station();
  await station.start();
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Dreiweg' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch', 'feedback'], standardFor: ['switch', 'feedback'] }],
    trackPlan: { model: {
      insts: [{ id: 1, type: 'dreiweg', px: 0, py: 0, name: 'W3', swInterfaceId: 'z', swProto: 'dcc', swAddr: 10, swAddr2: 11,
                kuenftig: 7 },
              { id: 2, type: 'straight', px: 200, py: 0 }],
      blocks: [{ id: 'A', anchor: { pieceId: 2, t: 0.5 }, sensors: [] }],
      signals: [], modules: [], cables: [], tunnels: [], buildings: [], settings: { gauge: 'H0' } } },
  };
  const antwort = await projektMitPlan(haupt, projekt);
  assert.deepEqual(antwort.slice(0, 2), [200, 200], antwort[2]);

  const { seite, rahmen } = await gleisOeffnen();
  await anklicken(rahmen, 'insts', 1, 0.1);
  const schalten = rahmen.locator('#inspektor [data-gruppe="Schalten"]');
  await schalten.locator('[data-gruppe="Lagentabelle"]').waitFor({ timeout: 10000 });
  // The defaults as the map makes them: up (1, 0), stamm (0, 0), down (0, 1).
  const bits = async () => rahmen.locator('#inspektor [data-lage-bit]').evaluateAll(l => l.map(b => b.dataset.wert).join(''));
  assert.equal(await bits(), '100001');
  // down: address 10 green as well, and address 11 first.
  await rahmen.locator('#inspektor [data-lage-bit="2.0"]').click();
  await warten(async () => (await bits()) === '100011', { was: 'Bit geschaltet' });
  await feld(rahmen, 'lagenFolge.2').check();
  await feld(rahmen, 'antriebWarten').check();
  assert.equal(await schalten.locator('[data-feld="swInvert"]').locator('xpath=..').locator('span').textContent(),
               'Anschluss vertauscht (gerade ↔ abzweig)');
  // Two drives, each with its pair of contacts.
  await eintragen(rahmen, 'endlagen.a.0.gn', '2.1');
  await eintragen(rahmen, 'endlagen.a.0.rt', 'x');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="endlagen.a.0.rt"]').textContent(),
               'Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.');
  await eintragen(rahmen, 'endlagen.a.0.rt', '2.2');
  await eintragen(rahmen, 'endlagen.a.1.gn', '2.3');
  await eintragen(rahmen, 'endlagen.a.1.rt', '2.4');
  await feld(rahmen, 'endlagen.itf').selectOption('z');
  await schalten.screenshot({ path: await artefaktPfad('gleisbild-weichenlagen.png') });

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await rahmen.locator('[data-werkzeug="speichern"]').click();
  await revisionIst(rahmen, vorher + 1);
  const w = (await planHolen()).trackPlan.model.insts.find(i => i.id === 1);
  assert.deepEqual({ lagenBits: w.lagenBits, lagenFolge: w.lagenFolge, antriebWarten: w.antriebWarten, endlagen: w.endlagen, kuenftig: w.kuenftig },
                   { lagenBits: [[1, 0], [0, 0], [1, 1]], lagenFolge: [0, 0, 1], antriebWarten: true,
                     endlagen: { itf: 'z', a: [{ gn: '2.1', rt: '2.2' }, { gn: '2.3', rt: '2.4' }] }, kuenftig: 7 });
  const karte = await warten(async () => {
    const d = await (await fetch(prog.url + '/api/follower/topology')).json();
    return d.endlagen && d.endlagen['1'] && d.weichen ? d : null;
  }, { zeit: 15000, was: 'Dreiweg in der Fahrkarte' });
  assert.deepEqual(karte.endlagen['1'].soll, [[1, 0], [0, 0], [1, 1]], JSON.stringify(karte.endlagen));

  const an = await anfrage(seite, '/api/hardware/online', {});
  assert.equal(an.status, 200, an.text);
  const panel = await seite.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  const kachel = panel.locator('.zubehoer-kachel[data-id="1"]');
  await kachel.waitFor();
  const schon = weichenBefehle(station.zeilen).length;
  await kachel.locator('.zubehoer-lagewahl').nth(2).click();
  await warten(async () => weichenBefehle(station.zeilen).length >= schon + 2, { zeit: 15000, was: 'zwei Befehle an der Station' });
  const [erster, zweiter] = weichenBefehle(station.zeilen).slice(schon);
  assert.deepEqual([erster[0], zweiter[0]], [11, 10], 'address 11 first');
  assert.equal(erster[1], zweiter[1], 'both addresses the same output');
  // No contact reports: the supervision marks the turnout.
  await warten(async () => (await kachel.getAttribute('data-endlage')) === 'offen', { zeit: 20000, was: 'Endlage offen' });
  assert.match(await kachel.locator('.zubehoer-endlage').textContent(), /^Endlage nicht bestätigt/);
});

test('a node\'s aspects per state must be a permutation, and a shared extended aspect is flagged',
     { skip: ohneProgramm, timeout: 60000 }, async () => {
  await planSetzen({
    insts: [{ id: 1, type: 'dreiweg', px: 0, py: 0, name: 'W3', swProto: 'pv', swAddr: 3 },
            { id: 2, type: 'ekw', px: 300, py: 0, name: 'E1', swAddr: 20, dccModus: 'ext' }],
    blocks: [], signals: [], separators: [], modules: [], cables: [], tunnels: [], buildings: [], settings: { gauge: 'H0' },
  });
  const { seite, rahmen } = await gleisOeffnen();
  await anklicken(rahmen, 'insts', 1, 0.1);
  // The three-way defaults: up 1, stamm 0, down 2.
  const werte = async n => Promise.all(Array.from({ length: n }, (_, i) => feld(rahmen, `pvAspekte.${i}`).inputValue()));
  await feld(rahmen, 'pvAspekte.0').waitFor({ timeout: 10000 });
  assert.deepEqual(await werte(3), ['1', '0', '2']);
  await eintragen(rahmen, 'pvAspekte.0', '2');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="pvAspekte"]').textContent(), 'Jede Zahl von 0 bis 2 genau einmal.');
  await eintragen(rahmen, 'pvAspekte.2', '1');
  await warten(async () => JSON.stringify(await werte(3)) === '["2","0","1"]', { was: 'Aspekte geschrieben' });

  await seite.locator('[data-zoom="alles"]').click();
  await anklicken(rahmen, 'insts', 2, 0.3);
  await feld(rahmen, 'lagenAspekte.0').waitFor({ timeout: 10000 });
  assert.equal(await rahmen.locator('#inspektor [data-hinweis="aspekt-doppelt"]').count(), 0);
  await eintragen(rahmen, 'lagenAspekte.1', '0');
  await rahmen.locator('#inspektor [data-hinweis="aspekt-doppelt"]').waitFor();
  await eintragen(rahmen, 'lagenAspekte.2', '128');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="lagenAspekte.2"]').textContent(), 'Erlaubt sind 0 bis 127.');

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await rahmen.locator('[data-werkzeug="speichern"]').click();
  await revisionIst(rahmen, vorher + 1);
  const insts = (await planHolen()).trackPlan.model.insts;
  assert.deepEqual(insts.find(i => i.id === 1).pvAspekte, [2, 0, 1]);
  assert.deepEqual(insts.find(i => i.id === 2).lagenAspekte, [0, 0, 2]);

  // In English at 390 pixels.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.setViewportSize({ width: 390, height: 844 });
  await seite.reload();
  const r2 = seite.frameLocator('#gleisrahmen');
  await r2.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await seite.locator('[data-zoom="alles"]').click();
  await anklicken(r2, 'insts', 2, 0.3);
  const gruppe = r2.locator('#inspektor [data-gruppe="Aspekt je Lage"]');
  await gruppe.waitFor({ timeout: 10000 });
  assert.equal(await gruppe.locator('legend').textContent(), 'Aspect per position');
  assert.equal(await r2.locator('#inspektor [data-hinweis="aspekt-doppelt"]').textContent(), 'Two positions carry the same aspect: neither of them is switched.');
  assert.equal(await r2.locator('#inspektor [data-gruppe="Endlagen-Kontakte"] legend').textContent(), 'End-position contacts');
  assert.equal(await r2.locator('#inspektor [data-feld="swInvert"]').locator('xpath=..').locator('span').textContent(), 'Connection swapped (straight ↔ diverging)');
});
