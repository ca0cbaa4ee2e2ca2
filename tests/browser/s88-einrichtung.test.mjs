// The S88 feedback controller's set-up on its interface card against the real program and the
// fake S88 controller program: a module renamed and a threshold written by clicks are read back
// from the fake, the new name shows in the sensors window together with a channel's current and
// track quality, an address given to a module in programming mode reaches the fake, the device
// configuration is read, written and read back; the server's refusals show as text, in English too.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { obj, planSetzen } from './gleisbild.mjs';
import { anfrage, dialogMit } from './seiten.mjs';
import { Station, ohneS88 } from './station.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  if (station) await station.stop();
  station = null;
});

// What the fake holds for a module: its line "modul <address> …".
async function imFake(adresse) {
  const vorher = station.zeilen.length;
  station.befehl(`zeige ${adresse}`);
  return warten(async () => station.zeilen.slice(vorher).find(z => z.startsWith(`modul ${adresse} `)),
                { was: `Stand von Modul ${adresse} in der Attrappe` });
}

const textIst = (ort, erwartet, was) =>
  warten(async () => (await ort.textContent()) === erwartet, { was: `${was}: „${erwartet}“` });

test('the S88 set-up writes names, thresholds, an address and the configuration, each read back', { skip: ohneS88, timeout: 180000 }, async () => {
  station = new Station('s88');
  await station.start();
  const [host, port] = station.host.split(':');
  const seite = await oeffnen('/');
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = { ...st.daten.project, interfaces: [{ id: 's88', name: 'Melderbox', deviceId: 10, host, port: Number(port), firmware: '6.2.1',
                                                        transport: 'tcp', capabilities: ['feedback'], enabled: true, standardFor: ['feedback'] }] };
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  // A block whose sensor is channel 2 of module 5.
  await planSetzen({
    insts: [{ id: 1, type: 'straight', px: 0, py: 0 }],
    blocks: [{ id: 'B1', name: 'Gleis', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [{ addr: '5.2' }] }],
    separators: [], signals: [], modules: [], buildings: [], cables: [], tunnels: [], settings: { gauge: 'H0' },
    counters: { uid: 2, bid: 2, sid: 1, sgid: 1, mid: 1, cid: 1, tid: 0, addN: 0 },
  });
  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);

  // By clicks from the start page.
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="geraete"]').click();
  const teil = seite.locator('.geraet-karte[data-id="s88"] [data-feld="s88"]');
  const zeile5 = teil.locator('tr[data-adresse="5"]');
  await textIst(zeile5.locator('[data-feld="name"]'), 'Ost', 'Modul 5 in der Liste');

  // The module's name.
  await zeile5.locator('[data-aktion="s88-einrichten"]').click();
  const dlg = dialogMit(seite, 's88-modul');
  await dlg.locator('[data-feld="s88-modulname"]').fill('Bahnhof Nord');
  await dlg.locator('[data-aktion="s88-modulname"]').click();
  await textIst(dlg.locator('[data-feld="s88-name-ergebnis"]'), 'Gespeichert: „Bahnhof Nord“.', 'Name gespeichert');
  assert.match(await imFake(5), / name=Bahnhof Nord /);
  await textIst(zeile5.locator('[data-feld="name"]'), 'Bahnhof Nord', 'neuer Name in der Liste');

  // A channel's name.
  await dlg.locator('[data-feld="s88-kanalname"][data-kanal="2"]').fill('Gleis 2');
  await dlg.locator('[data-aktion="s88-kanalname"][data-kanal="2"]').click();
  await textIst(dlg.locator('[data-feld="s88-name-ergebnis"]'), 'Gespeichert: „Gleis 2“.', 'Kanalname gespeichert');

  // The thresholds: a value out of range is refused by the server; channel 3 written with a DCC
  // signal on the track and read back.
  const schwelle = (k, w) => dlg.locator(`[data-feld="s88-schwellen"] tr[data-kanal="${k}"] [data-wert="${w}"]`);
  await textIst(schwelle(3, 'detection'), '0', 'Schwellen gelesen');
  await dlg.locator('[data-feld="s88-schwelle-kanal"]').selectOption('3');
  await dlg.locator('[data-feld="s88-erkennung"]').fill('256');
  await dlg.locator('[data-aktion="s88-schwellen-schreiben"]').click();
  await textIst(dlg.locator('[data-feld="s88-schwellen-ergebnis"]'), 'Erkennung-Schwelle ungültig (0–255)', 'Ablehnung');
  station.befehl('dcc 1');
  await dlg.locator('[data-feld="s88-erkennung"]').fill('40');
  await dlg.locator('[data-feld="s88-kurzschluss"]').fill('50');
  await dlg.locator('[data-feld="s88-railcom"]').fill('60');
  await dlg.locator('[data-aktion="s88-schwellen-schreiben"]').click();
  await textIst(dlg.locator('[data-feld="s88-schwellen-ergebnis"]'), 'Geschrieben und zurückgelesen.', 'Schwellen geschrieben');
  assert.deepEqual([await schwelle(3, 'detection').textContent(), await schwelle(3, 'short').textContent(),
                    await schwelle(3, 'railcom').textContent(), await schwelle(2, 'detection').textContent()], ['40', '50', '60', '0']);
  // Detection, short and RailCom bytes of the eight channels; channel 3 is index 2 of each.
  const schwellen = /schwellen=([0-9A-F]{48})$/.exec(await imFake(5))[1];
  assert.deepEqual([schwellen.slice(4, 6), schwellen.slice(20, 22), schwellen.slice(36, 38)], ['28', '32', '3C']);
  await seite.screenshot({ path: await artefaktPfad('s88-modul.png') });
  await dlg.locator('.dialog-knoepfe button').click();

  // The sensors window shows the new name, and a channel's current and track quality.
  const panel = await seite.context().newPage();
  await panel.goto(prog.url + '/?panel=melder');
  const modul = panel.locator('[data-itf="s88"] .melder-modul[data-modul="5"]');
  await textIst(modul.locator('.melder-modulname'), 'Bahnhof Nord', 'Name im Melder-Fenster');
  station.befehl('strom 5 2 100 85');
  const kanal2 = modul.locator('.melder-strom tr[data-kanal="2"]');
  await warten(async () => (await kanal2.count()) === 1 && /^\d+ mA$|^\d+,\d\d A$/.test(await kanal2.locator('[data-wert="strom"]').textContent()),
               { was: 'Strom von Kanal 2' });
  assert.equal(await kanal2.locator('[data-wert="qualitaet"]').textContent(), 'Gleisqualität 85 %');
  assert.equal(await kanal2.getAttribute('title'), 'Rohwert 100');
  // The state read on request.
  await panel.locator('[data-itf="s88"] .melder-lesen').click();
  await textIst(panel.locator('[data-itf="s88"] .melder-kopf .melder-meldung'), 'Stand gelesen.', 'Stand gelesen');
  assert.equal(await modul.locator('.melder-modulname').textContent(), 'Bahnhof Nord');
  await panel.screenshot({ path: await artefaktPfad('s88-melder-strom.png') });
  await panel.close();

  // The track editor's sensor field offers the contacts by the names set in the device.
  await seite.locator('#nav button[data-tab="track"]').click();
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await seite.locator('[data-zoom="alles"]').click();
  await obj(rahmen, 'blocks', 'B1').locator('text').click();
  const sensor = rahmen.locator('#inspektor [data-feld="sensors.0.addr"]');
  assert.equal(await sensor.getAttribute('list'), 'melder-namen');
  await warten(async () => (await rahmen.locator('#melder-namen option[value="5.2"]').getAttribute('label')) === 'Bahnhof Nord · Gleis 2',
               { was: 'Name in der Melderwahl' });
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="geraete"]').click();

  // The address: refused while no module is in programming mode, given once module 9 is.
  await teil.locator('[data-aktion="s88-adresse"]').click();
  const adr = dialogMit(seite, 's88-adresse');
  await adr.locator('[data-feld="s88-neue-adresse"]').fill('12');
  await adr.locator('[data-aktion="s88-adresse-vergeben"]').click();
  await dialogMit(seite, 's88-adresse-frage').locator('button.haupt').click();
  await warten(async () => (await adr.locator('[data-feld="s88-adresse-ergebnis"]').textContent())
    .startsWith('keine Antwort/abgelehnt — Modul im Programmiermodus? (Prog-Taste ~3 s)'), { was: 'Ablehnung ohne Programmiermodus' });
  station.befehl('prog 9 1');
  await adr.locator('[data-aktion="s88-adresse-vergeben"]').click();
  await dialogMit(seite, 's88-adresse-frage').locator('button.haupt').click();
  await textIst(adr.locator('[data-feld="s88-adresse-ergebnis"]'), 'Adresse 12 vergeben; der Bus wird neu gelesen.', 'Adresse vergeben');
  assert.match(await imFake(12), /^modul 12 name=/);
  assert.equal(await imFake(9), 'modul 9 fehlt');
  await warten(async () => (await teil.locator('tr[data-adresse="12"]').count()) === 1, { was: 'Modul 12 in der Liste' });
  await adr.locator('.dialog-knoepfe button').click();

  // The device configuration: read, a delay written and read back, a bus length refused.
  await teil.locator('[data-aktion="s88-konfig"]').click();
  const kfg = dialogMit(seite, 's88-konfig');
  await textIst(kfg.locator('[data-feld="s88-konfig-ergebnis"]'), 'Konfiguration gelesen.', 'Konfiguration gelesen');
  assert.equal(await kfg.locator('[data-feld="s88-bus1Length"]').inputValue(), '2');
  await kfg.locator('[data-feld="s88-bus1OnDelay"]').fill('250');
  await kfg.locator('[data-aktion="s88-konfig-speichern"]').click();
  await textIst(kfg.locator('[data-feld="s88-konfig-ergebnis"]'), 'Gespeichert und zurückgelesen.', 'Konfiguration gespeichert');
  assert.equal(await kfg.locator('[data-feld="s88-bus1OnDelay"]').inputValue(), '250');
  await kfg.locator('[data-feld="s88-bus1Length"]').fill('49');
  await kfg.locator('[data-aktion="s88-konfig-speichern"]').click();
  await textIst(kfg.locator('[data-feld="s88-konfig-ergebnis"]'), 'Bus-Länge ungültig (0–48)', 'Ablehnung der Bus-Länge');
  await seite.setViewportSize({ width: 390, height: 900 });
  await seite.screenshot({ path: await artefaktPfad('s88-konfig-390.png') });
  await kfg.locator('.dialog-knoepfe button').click();
  await teil.scrollIntoViewIfNeeded();
  await seite.screenshot({ path: await artefaktPfad('s88-karte-390.png') });
  await seite.setViewportSize({ width: 1280, height: 900 });

  // English.
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await textIst(teil.locator('h4'), 'S88 modules', 'englische Überschrift');
  await zeile5.locator('[data-aktion="s88-einrichten"]').click();
  await textIst(dlg.locator('h3'), 'Set up S88 module 5', 'englischer Titel');
  await dlg.locator('[data-feld="s88-railcom"]').fill('300');
  await dlg.locator('[data-aktion="s88-schwellen-schreiben"]').click();
  await textIst(dlg.locator('[data-feld="s88-schwellen-ergebnis"]'), 'RailCom threshold invalid (0–255)', 'englische Ablehnung');
  await dlg.locator('.dialog-knoepfe button').click();
  // A controller that goes away lists no modules of before.
  assert.equal((await anfrage(seite, '/api/hardware/offline', {})).status, 200);
  await textIst(teil.locator('[data-feld="s88-hinweis"]'), 'Not connected — no modules.', 'offline');
  assert.equal(await teil.locator('tr[data-adresse]').count(), 0);
});
