// The vehicle file import and the locomotive deletion of the vehicles view against the real
// program: the preview's marks, "select all" skipping them, the apply's counts, the new
// locomotive from the batch notice, refusals as text, and the deletion's count of trains.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { zipVon } from './zip.mjs';

mitProgramm();

async function projekt() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project;
}

async function vorbereiten() {
  const p = await projekt();
  p.locos = [{ id: 'l1', name: 'BR 218', address: 3 }, { id: 'l2', name: 'Taurus', address: 7 }];
  p.trains = [{ id: 'z1', name: 'Z1', locos: [{ id: 'l2' }] }, { id: 'z2', name: 'Z2', locos: [{ id: 'l2' }] }];
  const r = await fetch(prog.url + '/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
  assert.equal(r.status, 200);
}

const DATEI = '<tcd><control-items><locomotives>' +
  '<locomotive name=" br 218 "><interface address="3"/></locomotive>' +
  '<locomotive name="BR 218"><interface address="7"/></locomotive>' +
  '<locomotive name="Neu"><interface address="40"/></locomotive>' +
  '</locomotives></control-items></tcd>';

const datei = (name, text) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });

test('an import shows its marks, selects only the unmarked, and the new locomotive appears from the notice', { skip: ohneProgramm, timeout: 90000 }, async () => {
  await vorbereiten();
  const seite = await oeffnen('/?tab=locos');
  await seite.locator('.fz-import').click();
  const d = seite.locator('[data-dialog="fz-import"]');
  await d.locator('.fz-import-datei').setInputFiles(datei('anlage.tcd', DATEI));
  await warten(async () => (await d.locator('tbody tr').count()) === 3, { was: 'Vorschau' });
  const marken = await d.locator('tbody tr').evaluateAll(z => z.map(x => [x.dataset.stand, x.querySelector('.fz-import-marke').textContent]));
  assert.deepEqual(marken, [['gleich', 'schon vorhanden, wird ergänzt'], ['adresse', 'wahrscheinlich „Taurus“'], ['', '']]);
  await d.locator('.fz-import-alle').check();
  assert.deepEqual(await d.locator('tbody input').evaluateAll(k => k.map(x => x.checked)), [false, false, true]);
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-import.png'), fullPage: true });
  await d.locator('button.haupt').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) ===
    '1 Lok(s) und 0 Wagen angelegt, 0 Fahrzeug(e) ergänzt (0 Felder), 0 Fahrzeug(e) schon vollständig.', { was: 'Zählung' });
  await warten(async () => (await seite.locator('.fz-liste tbody td').allTextContents()).includes('Neu'), { was: 'neue Lok in der Liste' });
  assert.equal((await projekt()).locos.length, 3);

  // An unreadable file: the server's text in the dialog.
  await seite.locator('.fz-import').click();
  await d.locator('.fz-import-datei').setInputFiles(datei('kaputt.tcd', '<tcd>'));
  await warten(async () => (await d.locator('.dialog-meldung').textContent()) === 'iTrain-Datei nicht lesbar (XML-Fehler)', { was: 'XML-Fehler' });
  // Importing it keeps the file's message: there is nothing to choose from.
  await d.locator('button.haupt').click();
  await warten(async () => !(await d.locator('button.haupt').isDisabled()), { was: 'Knopf wieder frei' });
  assert.equal(await d.locator('.dialog-meldung').textContent(), 'iTrain-Datei nicht lesbar (XML-Fehler)');
  assert.match(await d.locator('.fz-import-arten').textContent(), /^Möglich sind iTrain-Dateien/);
});

test('deleting a locomotive two trains use tells the count and the trains', { skip: ohneProgramm, timeout: 60000 }, async () => {
  await vorbereiten();
  const seite = await oeffnen('/?tab=locos');
  await seite.locator('.fz-liste tr[data-id="l2"] input[type="checkbox"]').check();
  await seite.locator('.fz-loeschen').click();
  await seite.locator('[data-dialog="fz-loeschen"] button.haupt').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === '1 Lok(s) gelöscht. Sie steht noch in 2 Zug/Zügen.', { was: 'Meldung' });
  const p = await projekt();
  assert.deepEqual(p.locos.map(l => l.id), ['l1']);
  assert.equal(p.trains[1].locos[0].id, 'l2');
  assert.equal(await seite.locator('.fz-liste tr[data-id="l2"]').count(), 0);
});

test('in English the dialog and the deletion speak English', { skip: ohneProgramm, timeout: 60000 }, async () => {
  await vorbereiten();
  const r = await fetch(prog.url + '/api/ui/sprache', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ sprache: 'en' }) });
  assert.equal(r.status, 200);
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?tab=locos');
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected' });
  await seite.locator('.fz-import').click();
  const d = seite.locator('[data-dialog="fz-import"]');
  assert.equal(await d.locator('h3').textContent(), 'Import vehicles');
  await d.locator('.fz-import-datei').setInputFiles(datei('anlage.tcd', DATEI));
  await warten(async () => (await d.locator('tbody tr').count()) === 3, { was: 'preview' });
  assert.equal(await d.locator('.fz-import-marke').first().textContent(), 'already there, will be completed');
  await d.locator('button:not(.haupt)').click();
  await seite.locator('.fz-liste tr[data-id="l2"] input[type="checkbox"]').check();
  await seite.locator('.fz-loeschen').click();
  await seite.locator('[data-dialog="fz-loeschen"] button.haupt').click();
  await warten(async () => (await seite.locator('.fz-meldung').textContent()) === '1 locomotive(s) deleted. Trains still listing it: 2.', { was: 'message' });
});

test('end to end: an export in a zip over the program\'s own port, applied, is in the project after a restart', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const basis = `http://127.0.0.1:${prog.port}`;
  const zip = zipVon([['liesmich.txt', 'hallo'], ['ANLAGE.TCD', '<tcd><control-items><locomotives>' +
    '<locomotive name="E 94"><interface address="94"/></locomotive>' +
    '<locomotive name="V 60"><interface address="60"/></locomotive>' +
    '</locomotives></control-items></tcd>']]);
  const senden = async auswahl => {
    const form = new FormData();
    form.append('file', new Blob([zip]), 'anlage.zip');
    if (auswahl) form.append('auswahl', JSON.stringify(auswahl));
    return fetch(basis + '/api/loco/import', { method: 'POST', body: form });
  };
  let r = await senden(null);
  assert.equal(r.status, 200);
  const vorschau = await r.json();
  assert.deepEqual(vorschau.locos.map(l => l.name), ['E 94', 'V 60']);
  assert.equal(vorschau.count, 2);
  r = await senden([{ art: 'lok', i: 0, aktion: 'neu' }, { art: 'lok', i: 1, aktion: 'neu' }]);
  assert.equal(r.status, 200);
  assert.equal((await r.json()).loks, 2);
  await prog.anhalten();
  await prog.wiederStarten();
  const p = (await (await fetch(basis + '/api/state', { cache: 'no-store' })).json()).project;
  assert.deepEqual(p.locos.map(l => l.name), ['E 94', 'V 60']);
});

// A file of thousands: the dialog's buttons stay in view at every size, the preview scrolls in
// its own box (both ways at 390 px), and the page behind does not scroll.
test('a preview of thousands scrolls inside its box, the buttons stay in view', { skip: ohneProgramm, timeout: 90000 }, async () => {
  let viele = '<tcd><control-items><locomotives>';
  for (let i = 1; i <= 3000; i++) viele += `<locomotive name="Lok ${i} mit einem recht langen Namen"><interface address="${i}"/></locomotive>`;
  viele += '</locomotives></control-items></tcd>';
  for (const [breite, hoehe, sprache] of [[1280, 800, 'de'], [390, 800, 'en']]) {
    const seite = await oeffnen('/?tab=locos');
    await seite.setViewportSize({ width: breite, height: hoehe });
    assert.equal((await post(seite, '/api/ui/sprache', { sprache }))[0], 200);
    await seite.reload();
    await seite.locator('.fz-import').click();
    const d = seite.locator('[data-dialog="fz-import"]');
    await d.locator('.fz-import-datei').setInputFiles(datei('viele.tcd', viele));
    await warten(async () => (await d.locator('tbody tr').count()) === 3000, { zeit: 30000, was: 'Vorschau' });
    for (const knopf of [d.locator('button.haupt'), d.locator('.dialog-knoepfe button').first()]) {
      const box = await knopf.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= hoehe && box.x >= 0 && box.x + box.width <= breite,
                `${breite} px: ${JSON.stringify(box)}`);
    }
    assert.equal(await d.locator('button.haupt').textContent(), sprache === 'en' ? 'Import' : 'Importieren');
    const rolle = await d.locator('.fz-import-vorschau').evaluate(e => ({ h: e.scrollHeight > e.clientHeight, b: e.clientHeight }));
    assert.ok(rolle.h && rolle.b >= 64, JSON.stringify(rolle));
    // The last row is reached by scrolling the preview, not the dialog.
    await d.locator('tbody tr').last().scrollIntoViewIfNeeded();
    assert.equal(await d.locator('.dialog-karte').evaluate(e => e.scrollTop), 0);
    const box = await d.locator('button.haupt').boundingBox();
    assert.ok(box.y + box.height <= hoehe, JSON.stringify(box));
    await seite.screenshot({ path: await artefaktPfad(`fahrzeuge-import-viele-${breite}.png`) });
    await d.locator('.dialog-knoepfe button').first().click();
    if (sprache === 'en') assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'de' }))[0], 200);
    await seite.close();
  }
});
