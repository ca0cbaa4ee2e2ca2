// The maintenance of the modules on an Ostrel's bus, from its card on System → "Schnittstellen &
// Geräte", against the real program and the fake Ostrel station program on loopback: a new
// module gets its address from the dialog and appears in the module list, a booster's
// configuration is written and read back, a booster that is on is switched off for its
// calibration after the question, the Prograv offers only its supply's profiles, refusals show
// as their text in German and English, and an "operate" browser is refused every route.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, prog, fehlt } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

const ROUTEN = ['module/name', 'module/address', 'booster/config/read', 'booster/config/write', 'booster/tempcal',
                'cvprog/config', 'cvprog/power', 'cvprog/protocols'];

async function mitOstrel(seite) {
  const projekt = { project: { name: 'Bus' }, interfaces: [station.ostrelSchnittstelle()] };
  const gespeichert = await post(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.goto(prog.url + '/?tab=system&system=geraete');
}

test('the module maintenance on the Ostrel card', { skip: ohneOstrel, timeout: 180000 }, async t => {
  if (await fehlt(t, ['/api/interfaces/dravobus/module/address', 'POST'])) return;
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord', '--prograv', '10', '--wartet', '30:3:Neu']);
  const seite = await oeffnen();
  await mitOstrel(seite);
  const bus = seite.locator('.geraet-karte[data-id="ost"] [data-feld="bus"]');
  await warten(async () => (await bus.locator('tr[data-adresse]').count()) === 3, { zeit: 20000, was: 'drei Module auf der Karte' });

  // A new module: its address from the dialog, then its row in the list.
  await bus.locator('[data-aktion="neues-modul"]').click();
  const neu = seite.locator('[data-dialog="neues-modul"]');
  await neu.locator('[data-feld="neue-adresse"]').fill('0');
  await neu.locator('[data-aktion="adresse-vergeben"]').click();
  await warten(async () => (await neu.locator('[data-feld="adresse-ergebnis"]').textContent()) ===
    'Die Bus-Adresse muss zwischen 1 und 63 liegen.', { was: 'Ablehnung als Text' });
  await neu.locator('[data-feld="neue-adresse"]').fill('21');
  await neu.locator('[data-aktion="adresse-vergeben"]').click();
  await warten(async () => ((await neu.locator('[data-feld="adresse-ergebnis"]').textContent()) || '').startsWith('Bestätigt: Das Modul meldet sich unter Adresse '),
               { zeit: 30000, was: 'Adresse bestätigt' });
  await seite.screenshot({ path: await artefaktPfad('bus-wartung-adresse.png') });
  await neu.locator('[data-wert=""]').click();
  await warten(async () => (await bus.locator('tr[data-adresse="21"]').count()) === 1, { zeit: 20000, was: 'Modul 21 in der Liste' });
  assert.equal(await bus.locator('tr[data-adresse="30"]').count(), 0);

  // A booster's configuration, written and read back.
  await bus.locator('tr[data-adresse="5"] [data-aktion="bus-wartung"]').click();
  const w = seite.locator('[data-dialog="bus-wartung"]');
  await w.locator('[data-feld="empfindlichkeit"]').selectOption('40');
  await w.locator('[data-feld="abschaltzeit"]').fill('3');
  await w.locator('[data-aktion="konfig-schreiben"]').click();
  await warten(async () => (await w.locator('[data-feld="konfig-ergebnis"]').textContent()) ===
    'Konfiguration geschrieben und bestätigt.', { was: 'Konfiguration bestätigt' });
  await warten(async () => station.zeilen.some(z => /^rx 94 A7 5C 05 28 03/i.test(z)), { was: 'Konfiguration an die Station' });
  await w.locator('[data-feld="abschaltzeit"]').fill('9');
  await w.locator('[data-aktion="konfig-lesen"]').click();
  await warten(async () => (await w.locator('[data-feld="abschaltzeit"]').inputValue()) === '3', { was: 'zurückgelesen' });
  // A time past the range is refused under the field's own name, and nothing goes to the bus.
  const vorher = station.zeilen.length;
  await w.locator('[data-feld="abschaltzeit"]').fill('16');
  await w.locator('[data-aktion="konfig-schreiben"]').click();
  await warten(async () => (await w.locator('[data-feld="konfig-ergebnis"]').textContent()) ===
    'Abschaltzeit muss zwischen 0 und 15 Sekunden liegen', { was: 'Abschaltzeit abgelehnt' });
  assert.ok(!station.zeilen.slice(vorher).some(z => /^rx 94/i.test(z)), 'keine Konfiguration an die Station');
  await w.locator('[data-feld="abschaltzeit"]').fill('3');

  // The calibration of a booster that is on: the question, then off and calibrated.
  station.befehl('booster 5 1 0');
  await w.locator('[data-aktion="kalibrieren"]').click();
  const frage = seite.locator('[data-dialog="ausschalten"]');
  await frage.waitFor();
  await frage.locator('[data-wert="true"]').click();
  await warten(async () => (await w.locator('[data-feld="kalibrieren-ergebnis"]').textContent()) ===
    'Kalibriert (fest auf 24 °C).', { zeit: 20000, was: 'kalibriert' });
  await warten(async () => station.zeilen.some(z => /^rx 90 05 00 00/i.test(z)), { was: 'vorher ausgeschaltet' });
  await warten(async () => station.zeilen.some(z => /^rx 8E/i.test(z)), { was: 'Kalibrierung gesendet' });
  await seite.screenshot({ path: await artefaktPfad('bus-wartung-booster.png') });
  await w.locator('[data-wert=""]').click();

  // The Prograv: only the profile its supply offers (9 V).
  await bus.locator('tr[data-adresse="10"] [data-aktion="bus-wartung"]').click();
  const p = seite.locator('[data-dialog="bus-wartung"]');
  await warten(async () => (await p.locator('[data-feld="profil"] option').count()) === 1, { was: 'angebotene Profile' });
  assert.equal(await p.locator('[data-feld="profil"] option').textContent(), '9 V');
  assert.equal(await p.locator('[data-feld="prot-dcc"]').isChecked(), true);
  await p.locator('[data-feld="prot-dcc"]').uncheck();
  await p.locator('[data-aktion="protokolle-setzen"]').click();
  await warten(async () => (await p.locator('[data-feld="prograv-ergebnis"]').textContent()) ===
    'Mindestens ein Gleisprotokoll muss aktiv bleiben.', { was: 'Ablehnung der Protokolle' });
  await seite.screenshot({ path: await artefaktPfad('bus-wartung-prograv.png') });

  // In English the refusal reads in English.
  // On the layout computer the page speaks the computer's language.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await seite.reload();
  await warten(async () => (await bus.locator('tr[data-adresse="21"]').count()) === 1, { zeit: 20000, was: 'Liste auf Englisch' });
  await bus.locator('[data-aktion="neues-modul"]').click();
  await seite.locator('[data-dialog="neues-modul"] h3').filter({ hasText: 'Address a new module' }).waitFor();
  await neu.locator('[data-feld="neue-adresse"]').fill('5');
  await neu.locator('[data-aktion="adresse-vergeben"]').click();
  await warten(async () => (await neu.locator('[data-feld="adresse-ergebnis"]').textContent()) ===
    'The chosen address is already taken.', { was: 'Ablehnung auf Englisch' });
  await neu.locator('[data-wert=""]').click();
  await bus.locator('tr[data-adresse="5"] [data-aktion="bus-wartung"]').click();
  await w.locator('[data-feld="abschaltzeit"]').fill('16');
  await w.locator('[data-aktion="konfig-schreiben"]').click();
  await warten(async () => (await w.locator('[data-feld="konfig-ergebnis"]').textContent()) ===
    'The shutdown time must be between 0 and 15 seconds', { was: 'Abschaltzeit auf Englisch' });
});

test('an "operate" browser is refused every maintenance route', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/interfaces/dravobus/module/address', 'POST'])) return;
  const fern = await oeffnen('/?tab=system&system=zugriff', { fern: true });
  const admin = await oeffnen('/?tab=system&system=zugriff');
  const zeile = admin.locator('tr[data-lokal="nein"]');
  await zeile.waitFor();
  await zeile.locator('select').selectOption('operate');
  await warten(async () => (await zeile.locator('[data-feld="rollen-label"]').textContent()) === 'Bedienen', { was: 'Rolle gesetzt' });
  for (const route of ROUTEN) {
    const [status] = await post(fern, '/api/interfaces/dravobus/' + route, { id: 'ost', address: 5 });
    assert.equal(status, 403, route);
  }
});

// The bus state comes every few seconds; the table keeps its rows and buttons and updates them
// in place, so a click between press and release is never lost to a redraw.
test('the module table keeps its rows and buttons while the bus state comes again', { skip: ohneOstrel, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/interfaces/dravobus/module/address', 'POST'])) return;
  await station?.stop();
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord', '--prograv', '10']);
  const seite = await oeffnen();
  await mitOstrel(seite);
  const bus = seite.locator('.geraet-karte[data-id="ost"] [data-feld="bus"]');
  await warten(async () => (await bus.locator('tr[data-adresse]').count()) === 2, { zeit: 20000, was: 'zwei Module auf der Karte' });
  // Marks on the row, its button and the table; a redraw would lose them.
  await bus.locator('tr[data-adresse="5"]').evaluate(tr => {
    tr.dataset.marke = 'alt';
    tr.querySelector('[data-aktion="bus-wartung"]').dataset.marke = 'alt';
    tr.closest('table').dataset.marke = 'alt';
  });
  // Bus states keep coming meanwhile (about one every 2 s).
  const zustaende = await seite.evaluate(() => new Promise(ok => {
    const q = new EventSource('/api/interfaces/dravobus/stream');
    let n = 0;
    q.addEventListener('state:ost', () => { n++; });
    setTimeout(() => { q.close(); ok(n); }, 7000);
  }));
  assert.ok(zustaende >= 2, `nur ${zustaende} Bus-Zustände in 7 s`);
  assert.equal(await bus.locator('table[data-marke="alt"] tr[data-adresse="5"][data-marke="alt"] [data-aktion="bus-wartung"][data-marke="alt"]').count(), 1,
               `nach ${zustaende} Bus-Zuständen`);
  // The kept button still opens the module's dialog.
  await bus.locator('tr[data-adresse="5"] [data-aktion="bus-wartung"]').click();
  await seite.locator('[data-dialog="bus-wartung"]').waitFor();
});
