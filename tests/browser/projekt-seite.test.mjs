// System → "Projekt laden & speichern" against the real program: the list of layouts with open,
// delete and rename, the dialogs new layout, save-as and import, export, and the save chip.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage, anlagenAnlegen, dialogMit, dialogZu, namenDerListe, titelIst, zeile } from './seiten.mjs';

mitProgramm();

const SEITE = '/?tab=system&system=projekt';

async function projektSeite(...namen) {
  const seite = await oeffnen('/');
  await anlagenAnlegen(seite, ...namen);
  await seite.goto(prog.url + SEITE);
  await titelIst(seite, namen[namen.length - 1]);
  await warten(async () => (await namenDerListe(seite)).length === namen.length, { zeit: 15000, was: 'Liste der Anlagen' });
  return seite;
}

async function nameEingeben(seite, dialog, name, knopf) {
  const d = dialogMit(seite, dialog);
  await d.locator('input[data-feld="name"]').fill(name);
  await d.locator('button.haupt', { hasText: knopf }).click();
  return d;
}

test('open another layout, delete the open one and another, rename', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await projektSeite('Alpha', 'Beta');
  await zeile(seite, 'Beta').locator('.marke-aktuell').waitFor();

  await zeile(seite, 'Alpha').locator('[data-aktion="oeffnen"]').click();
  await titelIst(seite, 'Alpha');
  await zeile(seite, 'Alpha').locator('.marke-aktuell').waitFor();
  assert.equal(await zeile(seite, 'Beta').locator('.marke-aktuell').count(), 0);

  // The open one is refused by the server, and stays.
  await zeile(seite, 'Alpha').locator('[data-aktion="loeschen"]').click();
  await dialogMit(seite, 'bestaetigen').locator('button.haupt').click();
  const mitteilung = dialogMit(seite, 'mitteilung');
  await mitteilung.waitFor();
  assert.equal(await mitteilung.locator('.dialog-text').textContent(), 'Das gerade geöffnete Projekt kann nicht gelöscht werden.');
  await mitteilung.locator('button').click();
  assert.deepEqual(await namenDerListe(seite), ['Alpha', 'Beta']);

  await zeile(seite, 'Beta').locator('[data-aktion="loeschen"]').click();
  await dialogMit(seite, 'bestaetigen').locator('button.haupt').click();
  await warten(async () => (await namenDerListe(seite)).join() === 'Alpha', { zeit: 15000, was: 'Beta gelöscht' });

  await seite.locator('[data-aktion="umbenennen"]').click();
  assert.equal(await dialogMit(seite, 'umbenennen').locator('input').inputValue(), 'Alpha');
  await nameEingeben(seite, 'umbenennen', 'Gamma', 'Umbenennen');
  await titelIst(seite, 'Gamma');
  await warten(async () => (await namenDerListe(seite)).join() === 'Gamma', { zeit: 15000, was: 'umbenannt in der Liste' });
  const neuerOrt = await zeile(seite, 'Gamma').getAttribute('data-pfad');
  assert.match(neuerOrt, /[/\\]Gamma(\.dravotalvor)?$/);
  assert.match(await seite.locator('.seiten-meldung').textContent(), /„Gamma“.*Gamma/);
  await warten(async () => (await seite.locator('.projekt-ort').textContent()) === neuerOrt, { zeit: 15000, was: 'neuer Ort' });
});

test('new layout: an unknown gauge and a taken name are refused, then it is created and opened', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await projektSeite('Bahnhof');
  await seite.locator('[data-aktion="neu"]').click();
  const d = dialogMit(seite, 'neu');
  assert.deepEqual(await d.locator('datalist option').evaluateAll(os => os.map(o => o.value)),
                   ['Z', 'N', 'TT', 'H0', '0', '1', 'G']);
  const meldung = d.locator('.dialog-meldung');
  const versuch = async (name, spur) => {
    await d.locator('input[data-feld="spurweite"]').fill(spur);
    await nameEingeben(seite, 'neu', name, 'Anlegen');
  };
  // Without a name nothing is sent: the dialog says what is missing.
  const anfragen = [];
  seite.on('request', r => { if (r.url().endsWith('/api/project/new')) anfragen.push(r); });
  await versuch('  ', 'H0');
  assert.equal(await meldung.textContent(), 'Bitte einen Namen für die neue Anlage eintragen.');
  assert.equal(anfragen.length, 0);
  await versuch('Neu', 'HO');
  await warten(async () => (await meldung.textContent()) !== '' && (await meldung.textContent()).startsWith('unbekannte'),
               { zeit: 15000, was: 'Spurweite abgewiesen' });
  assert.equal(await meldung.textContent(), 'unbekannte Spurweite "HO" — bekannt sind Z, N, TT, H0, 0, 1, G');
  await versuch('Bahnhof', 'H0');
  await warten(async () => (await meldung.textContent()).startsWith('„Bahnhof“'), { zeit: 15000, was: 'Name belegt' });
  assert.equal(await meldung.textContent(),
               '„Bahnhof“ gibt es in „Meine Anlagen“ schon. Eine neue Anlage ersetzt keine vorhandene — ' +
               'bitte einen anderen Namen wählen. Vorschlag: „Bahnhof (2)“.');
  await versuch('Neu', 'H0');
  await dialogZu(d);
  await titelIst(seite, 'Neu');
  await zeile(seite, 'Neu').locator('.marke-aktuell').waitFor();
});

test('save-as under a taken name asks, then saves with "ersetzen"', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await projektSeite('Alt', 'Neu');
  const koerper = [];
  seite.on('request', r => { if (r.url().endsWith('/api/project/saveas')) koerper.push(JSON.parse(r.postData())); });
  await seite.locator('[data-aktion="speichernunter"]').click();
  await nameEingeben(seite, 'speichernunter', 'Alt', 'Speichern');
  const frage = dialogMit(seite, 'ersetzen');
  await frage.waitFor();
  assert.match(await frage.locator('.dialog-text').textContent(),
               /^„Alt“ gibt es in „Meine Anlagen“ schon\. .*Überschreiben nur nach ausdrücklicher Bestätigung — oder einen anderen Namen wählen\. Vorschlag: „Alt \(2\)“\.$/);
  await frage.locator('button.haupt').click();
  await dialogZu(dialogMit(seite, 'speichernunter'));
  assert.deepEqual(koerper, [{ name: 'Alt' }, { name: 'Alt', ersetzen: true }]);
  await titelIst(seite, 'Alt');
  await zeile(seite, 'Alt').locator('.marke-aktuell').waitFor();
});

test('export downloads the container; importing it suggests a free name, adds it, or replaces with the confirmation', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await projektSeite('Depot');
  const laden = seite.waitForEvent('download');
  await seite.locator('[data-aktion="export"]').click();
  const download = await laden;
  assert.equal(download.suggestedFilename(), 'Depot.dravotalvor');
  const datei = await artefaktPfad('Depot.dravotalvor');
  await download.saveAs(datei);
  assert.ok((await readFile(datei)).length > 0);

  const importieren = async () => {
    await seite.locator('[data-aktion="import"]').click();
    const d = dialogMit(seite, 'import');
    await d.locator('input[type="file"]').setInputFiles(datei);
    await d.locator('[data-feld="summary-name"]').waitFor();
    return d;
  };
  let d = await importieren();
  assert.equal(await d.locator('[data-feld="summary-name"]').textContent(), 'Depot');
  assert.equal(await d.locator('input[data-feld="name"]').inputValue(), 'Depot (2)');
  await d.locator('button.haupt').click();
  await dialogZu(d);
  await titelIst(seite, 'Depot (2)');
  assert.deepEqual((await namenDerListe(seite)).sort(), ['Depot', 'Depot (2)']);

  d = await importieren();
  await d.locator('input[data-feld="name"]').fill('Depot');
  await d.locator('button.haupt').click();
  const frage = dialogMit(seite, 'ersetzen');
  await frage.waitFor();
  assert.match(await frage.locator('.dialog-text').textContent(), /^„Depot“ gibt es in „Meine Anlagen“ schon\./);
  await frage.locator('button.haupt').click();
  await dialogZu(d);
  await titelIst(seite, 'Depot');
  await zeile(seite, 'Depot').locator('.marke-aktuell').waitFor();
  assert.deepEqual((await namenDerListe(seite)).sort(), ['Depot', 'Depot (2)']);
});

test('the chip saves; a copy that would empty the project asks and saves with "?force=1"', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen(SEITE);
  const chip = seite.locator('#speicher');
  const stand = seite.locator('#speicher-stand');
  await warten(() => chip.isEnabled(), { zeit: 15000, was: 'Chip bereit' });
  await chip.click();
  await warten(async () => (await stand.textContent()) === 'gespeichert', { zeit: 15000, was: 'gespeichert' });

  // The open project gets a locomotive behind the page's back; the page keeps its old copy.
  await seite.route('**/api/state', r => r.abort());
  const staat = await (await fetch(prog.url + '/api/state')).json();
  const mitLok = { ...staat.project, locos: [{ id: 'lok1', name: 'V 100', address: 3 }] };
  assert.equal((await anfrage(seite, '/api/project/save', mitLok)).status, 200);

  const gesendet = [];
  seite.on('request', r => { if (r.url().includes('/api/project/save')) gesendet.push(new URL(r.url()).search); });
  await chip.click();
  const frage = dialogMit(seite, 'leersave');
  await frage.waitFor();
  assert.equal(await frage.locator('.dialog-text').textContent(),
               'Speichern abgebrochen: Das würde alle Loks und Schnittstellen löschen. Wenn das wirklich gewollt ist, bitte erneut bestätigen.');
  await frage.locator('button.haupt').click();
  await warten(async () => (await stand.textContent()) === 'gespeichert' && gesendet.length === 2, { zeit: 15000, was: 'mit force gespeichert' });
  assert.deepEqual(gesendet, ['', '?force=1']);
  const nachher = await (await fetch(prog.url + '/api/state')).json();
  assert.deepEqual(nachher.project.locos || [], []);
});

test('a name with markup stays text on every page of this slice', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const name = '<img src=x onerror="window.__x=1">';
  const seite = await projektSeite('Start');
  await seite.locator('[data-aktion="umbenennen"]').click();
  await nameEingeben(seite, 'umbenennen', name, 'Umbenennen');
  await titelIst(seite, name);
  const dateiName = name.replace(/[/\\:*?"<>|]/g, '_');
  await warten(async () => (await namenDerListe(seite)).join() === dateiName, { zeit: 15000, was: 'Listeneintrag' });
  await seite.locator('[data-aktion="umbenennen"]').click();
  assert.equal(await dialogMit(seite, 'umbenennen').locator('input').inputValue(), name);
  await dialogMit(seite, 'umbenennen').locator('button:not(.haupt)').click();
  assert.equal(await seite.locator('.projekt-name').textContent(), name);

  for (const system of ['', 'projekt', 'zugriff', 'aussehen', 'ueber', 'sprache']) {
    await seite.goto(`${prog.url}/?tab=system&system=${system}`);
    await titelIst(seite, name);
    await seite.locator(`[data-systemseite="${system}"] h2`).first().waitFor();
    assert.equal(await seite.locator('img').count(), 0, `ein Bild auf der Seite „${system}“`);
    assert.equal(await seite.evaluate(() => window.__x), undefined, `Seite „${system}“`);
  }
});

test('without "admin" the page only shows the open project and says why', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const fern = await oeffnen(SEITE, { fern: true });
  const hinweis = fern.locator('.nur-lesen');
  await hinweis.waitFor();
  assert.match(await hinweis.textContent(), /„Verwalten“.*„Beobachten“/);
  assert.ok(await fern.locator('[data-aktion="neu"]').isHidden());
  assert.equal(await fern.locator('[data-systemseite="projekt"] tbody tr').count(), 0);
  // Observing gives no right to save either.
  assert.ok(await fern.locator('#speicher').isDisabled());
  assert.notEqual(await fern.locator('.projekt-name').textContent(), '');
});

test('choosing another projects folder lists it; a container there is turned into a folder', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await projektSeite('Werk');
  const laden = seite.waitForEvent('download');
  await seite.locator('[data-aktion="export"]').click();
  const ordner = path.join(prog.konfig, 'Andere Anlagen');
  await mkdir(ordner, { recursive: true });
  await (await laden).saveAs(path.join(ordner, 'Werk.dravotalvor'));

  await seite.locator('[aria-label="Projekte-Ordner"]').fill(ordner);
  await seite.locator('[data-aktion="ordner"]').click();
  await warten(async () => (await namenDerListe(seite)).join() === 'Werk' &&
                           (await zeile(seite, 'Werk').locator('td').nth(1).textContent()) === 'Datei',
               { zeit: 15000, was: 'Container im neuen Ordner' });
  await zeile(seite, 'Werk').locator('[data-aktion="umwandeln"]').click();
  await warten(async () => (await zeile(seite, 'Werk').locator('td').nth(1).textContent()) === 'Ordner',
               { zeit: 15000, was: 'umgewandelt' });
  assert.match(await seite.locator('.seiten-meldung').textContent(), /Werk/);
});

test('in English a new layout without a name is refused in English', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const start = await oeffnen('/');
  assert.equal((await anfrage(start, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await start.goto(prog.url + SEITE);
  await warten(async () => (await start.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected' });
  await start.locator('[data-aktion="neu"]').click();
  await nameEingeben(start, 'neu', '', 'Create');
  assert.equal(await dialogMit(start, 'neu').locator('.dialog-meldung').textContent(), 'Please enter a name for the new layout.');
});

test('the open project is read again from disk after asking; cancelling leaves it', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await projektSeite('Alpha');
  const ort = await zeile(seite, 'Alpha').getAttribute('data-pfad');
  const datei = path.join(ort, 'anlage.json');
  // The program writes the project it just opened once more when its driving map is in: the edit
  // on disk comes after that, or it would be written over.
  let zuletzt = '', seit = Date.now();
  await warten(async () => {
    const jetzt = String((await stat(datei)).mtimeMs);
    if (jetzt !== zuletzt) [zuletzt, seit] = [jetzt, Date.now()];
    return Date.now() - seit >= 2000;
  }, { zeit: 20000, was: 'die Projektdatei ruht' });
  const inhalt = JSON.parse(await readFile(datei, 'utf8'));
  inhalt.project.name = 'Alpha von der Platte';
  await writeFile(datei, JSON.stringify(inhalt, null, 2));

  await seite.locator('[data-aktion="neuladen"]').click();
  await dialogMit(seite, 'bestaetigen').locator('button:not(.haupt)').click();
  await titelIst(seite, 'Alpha');
  await seite.locator('[data-aktion="neuladen"]').click();
  await dialogMit(seite, 'bestaetigen').locator('button.haupt').click();
  await titelIst(seite, 'Alpha von der Platte');
  assert.equal(await seite.locator('[data-systemseite="projekt"] .seiten-meldung').textContent(), `Neu geladen: ${ort}`);
});
