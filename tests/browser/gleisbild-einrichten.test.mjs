// Configuring a layout from the track page alone, against the real program and the fake Z21
// station: pieces drawn from the palette, a turnout gets its interface and address, two blocks
// their contacts, the plan is saved, and the program's driving map and the turnouts panel use
// what was entered.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, fehlt } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';
import { FIXTURE, anklicken, gezeichnet, gleisOeffnen, obj, planHolen, planSetzen, revisionIst } from './gleisbild.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  await station?.stop();
  station = null;
});

const feld = (rahmen, name) => rahmen.locator(`#inspektor [data-feld="${name}"]`);
const werkzeug = (rahmen, w) => rahmen.locator(`[data-werkzeug="${w}"]`);

async function eintragen(rahmen, name, wert) {
  await feld(rahmen, name).fill(wert);
  await feld(rahmen, name).press('Enter');
}

async function blockMitMelder(rahmen, stueck, block, adresse) {
  await anklicken(rahmen, 'insts', stueck);
  await rahmen.locator('[data-palette="block"]').click();
  await gezeichnet(rahmen, 'blocks', block);
  await rahmen.locator('#inspektor [data-aktion="melder-dazu"]').click();
  await eintragen(rahmen, 'sensors.0.addr', adresse);
}

test('a turnout and two blocks drawn and configured on the track page drive the map and the turnouts panel', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/turnout/switch', 'POST'], ['/api/hardware/online', 'POST'])) return;
  station = new Station();
  await station.start();
  const { seite, rahmen } = await gleisOeffnen();
  const projekt = {
    project: { name: 'Einrichten' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch', 'feedback'], standardFor: ['switch', 'feedback'] }],
  };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);

  // Drawn from the palette: each piece at the free end of the one before, so the second
  // straight leaves the turnout on its diverging side.
  for (const [art, id] of [['straight', 1], ['turnout_right', 2], ['straight', 3]]) {
    await rahmen.locator(`[data-palette="${art}"]`).click();
    await gezeichnet(rahmen, 'insts', id);
  }

  await anklicken(rahmen, 'insts', 2, 0.2);
  // The inspector takes its room from the drawing.
  await seite.locator('[data-zoom="alles"]').click();
  await eintragen(rahmen, 'name', 'W1');
  // The page learnt the project's interfaces from the shell's news.
  await warten(async () => (await feld(rahmen, 'swInterfaceId').locator('option[value="z"]').count()) === 1, { was: 'Schnittstelle z zur Wahl' });
  await feld(rahmen, 'swInterfaceId').selectOption('z');
  // A text where the address belongs is refused at the field and not written.
  await eintragen(rahmen, 'swAddr', 'fünf');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="swAddr"]').textContent(), 'Bitte eine ganze Zahl eingeben.');
  await eintragen(rahmen, 'swAddr', '5');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="swAddr"]').isHidden(), true);

  await blockMitMelder(rahmen, 1, 'B1', '1.1');
  // A second contact, moved before the first and taken away again.
  await rahmen.locator('#inspektor [data-aktion="melder-dazu"]').click();
  await eintragen(rahmen, 'sensors.1.addr', '1.3');
  await rahmen.locator('#inspektor [data-melder-aktion="hoch"][data-index="1"]').click();
  assert.equal(await feld(rahmen, 'sensors.0.addr').inputValue(), '1.3');
  await rahmen.locator('#inspektor [data-melder-aktion="weg"][data-index="0"]').click();
  await blockMitMelder(rahmen, 3, 'B2', '1.2');
  await seite.screenshot({ path: await artefaktPfad('gleisbild-einrichten.png') });

  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const m = (await planHolen()).trackPlan.model;
  const w1 = m.insts.find(i => i.id === 2);
  assert.deepEqual([w1.name, w1.swInterfaceId, w1.swAddr], ['W1', 'z', 5]);
  assert.deepEqual(m.blocks.map(b => [b.id, b.sensors]), [['B1', [{ addr: '1.1' }]], ['B2', [{ addr: '1.2' }]]]);

  await seite.reload();
  const neu = seite.frameLocator('#gleisrahmen');
  await neu.locator('body[data-bereit="true"]').waitFor();
  await anklicken(neu, 'insts', 2, 0.2);
  assert.deepEqual([await feld(neu, 'name').inputValue(), await feld(neu, 'swInterfaceId').inputValue(), await feld(neu, 'swAddr').inputValue()],
                   ['W1', 'z', '5']);
  await seite.locator('[data-zoom="alles"]').click();
  await obj(neu, 'blocks', 'B2').locator('text').click();
  assert.equal(await feld(neu, 'sensors.0.addr').inputValue(), '1.2');
  // A 120 px straight of H0 track at 6 px per cm, as the driving map measures it.
  await warten(async () => (await feld(neu, 'cmLen').textContent()) === '20', { was: 'Blocklänge aus der Karte' });

  // The driving map: both contacts, and the turnout's address on the way from B1 to B2.
  const debug = await warten(async () => {
    const d = await (await fetch(prog.url + '/api/follower/debug')).json();
    return d.topoBlocks === 2 ? d : null;
  }, { zeit: 15000, was: 'Karte mit zwei Blöcken' });
  assert.deepEqual([...debug.topoMelders].sort(), ['z|1.1', 'z|1.2']);
  const karte = await (await fetch(prog.url + '/api/follower/topology')).json();
  const via = karte.blocks.flatMap(b => (b.ends || []).flat().flatMap(h => h.via || []));
  assert.ok(via.some(v => v.id === '2' && v.addr === 5 && v.itf === 'z'), JSON.stringify(karte.blocks));

  const an = await anfrage(seite, '/api/hardware/online', {});
  assert.equal(an.status, 200, an.text);
  const panel = await seite.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  const kachel = panel.locator('.zubehoer-kachel[data-id="2"]');
  await kachel.waitFor();
  assert.equal(await kachel.locator('.zubehoer-name').textContent(), 'W1');
  await kachel.click();
  await warten(async () => station.zeilen.some(z => z.startsWith('rx 09 00 40 00 53 00 04 ')), { was: 'Adresse 5 an der Station' });
});

// [object, field, input, the stored value, or the error shown]; later rows of a field win.
const FAELLE = [
  [['insts', 2], 'swAddr', 'zwölf', { fehler: 'Bitte eine ganze Zahl eingeben.' }],
  [['insts', 2], 'swAddr', '3000', { fehler: 'Erlaubt sind 1 bis 2048.' }],
  [['insts', 2], 'swAddr', '12', { wert: 12 }],
  [['insts', 2], 'vmax', '60,5', { wert: 60.5 }],
  [['insts', 2], 'fbAddr', 'Weiche 3', { fehler: 'Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.' }],
  [['insts', 2], 'fbAddr', 'LocoNet 12', { wert: 'LocoNet 12' }],
  [['insts', 6], 'opts.drehzeitS', '2,5', { wert: 2.5 }],
  [['blocks', 'B1'], 'sensors.0.addr', '3.0', { fehler: 'Keine Melderadresse: Modul.Kontakt (etwa 1.1), LocoNet N oder CAN M.K.' }],
  [['blocks', 'B1'], 'brakeCm', '', { wert: undefined }],
  [['blocks', 'B1'], 'melder', '2.1, can 3.2', { wert: ['2.1', 'can 3.2'] }],
  [['signals', 'sg1'], 'aspekte.fahrt', '3', { wert: 3 }],
  [['buildings', 'bue1'], 'schranken.links.swAddr', '12.5', { fehler: 'Bitte eine ganze Zahl eingeben.' }],
  [['buildings', 'bue1'], 'nachlaufS', '75', { fehler: 'Erlaubt sind 0 bis 60.' }],
];

test('the inspector writes what the program reads and shows a misreadable value as an error at its field', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await planSetzen(FIXTURE);
  const { seite, rahmen } = await gleisOeffnen();
  await anklicken(rahmen, 'insts', 2, 0.2);
  await seite.locator('[data-zoom="alles"]').click();
  const gewaehlt = async ([sammlung, id]) => {
    if ((await feld(rahmen, 'id').textContent().catch(() => '')) === String(id)) return;
    if (sammlung === 'insts') return anklicken(rahmen, sammlung, id, 0.2);
    await obj(rahmen, sammlung, id).locator(sammlung === 'blocks' ? 'text' : 'rect').first().click({ force: true });
  };
  for (const [wo, name, eingabe, soll] of FAELLE) {
    await gewaehlt(wo);
    await eintragen(rahmen, name, eingabe);
    const fehler = rahmen.locator(`#inspektor [data-fehler="${name}"]`);
    if (soll.fehler) assert.equal(await fehler.textContent(), soll.fehler, `${name} = ${eingabe}`);
    else assert.equal(await fehler.isHidden(), true, `${name} = ${eingabe}`);
  }
  // The page repeats unchanged rights with every heartbeat: the last case's typing and its error stay.
  await seite.evaluate(() => {
    for (let i = 0; i < frames.length; i++) frames[i].postMessage({ type: 'dravo:rechte', edit: true, operate: true }, location.origin);
  });
  await seite.waitForTimeout(200);
  assert.equal(await feld(rahmen, 'nachlaufS').inputValue(), '75');
  assert.equal(await rahmen.locator('#inspektor [data-fehler="nachlaufS"]').textContent(), 'Erlaubt sind 0 bis 60.');
  const vorher = Number(await rahmen.locator('body').getAttribute('data-revision'));
  await werkzeug(rahmen, 'speichern').click();
  await revisionIst(rahmen, vorher + 1);
  const m = (await planHolen()).trackPlan.model;
  const objekt = ([sammlung, id]) => m[sammlung].find(o => o.id === id);
  const wert = (o, name) => name.split('.').reduce((a, k) => (a == null ? undefined : a[k]), o);
  const zuletzt = new Map(FAELLE.map(([wo, name, , soll]) => [wo.join() + '|' + name, [wo, name, soll]]));
  for (const [wo, name, soll] of zuletzt.values()) {
    const vorgabe = wert(FIXTURE[wo[0]].find(o => o.id === wo[1]), name);
    assert.deepEqual(wert(objekt(wo), name), soll.fehler ? vorgabe : soll.wert, `${wo} ${name}`);
  }
});
