// The logbook panel and the data-traffic page of System → Diagnose against the real program.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, browser, ohneProgramm, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

async function mitschnittAn() {
  const r = await fetch(`${prog.url}/api/diagnostics/protocol`);
  return (await r.json()).recording;
}

test('an entry posted to the logbook shows in the open panel of another window within a second', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/logbuch'], ['/api/stream', 'POST'])) return;
  const haupt = await oeffnen();
  const panel = await browser.kontext.newPage();
  await panel.goto(prog.url + '/?panel=logbuch');
  await panel.locator('#logbuch-liste .logbuch-leer').waitFor();
  // The panel's wish for "logbuch" reaches the tab that holds the stream.
  await new Promise(ok => setTimeout(ok, 1500));
  const t0 = Date.now();
  const status = await haupt.evaluate(async () => (await fetch('/api/logbuch', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ append: [{ id: 'log-test-1', ts: Date.now(), kind: 'notiz', name: 'Test', msg: '<b>Zug 7</b> angekommen', sev: 2 }] }),
  })).status);
  assert.equal(status, 200);
  const eintrag = panel.locator('li[data-id="log-test-1"]');
  await eintrag.waitFor({ timeout: 15000 });
  const dauer = Date.now() - t0;
  assert.ok(dauer < 1000, `Eintrag nach ${dauer} ms sichtbar`);
  // Server texts are text, never markup.
  assert.equal(await eintrag.locator('.logbuch-msg').textContent(), '<b>Zug 7</b> angekommen');
  assert.equal(await eintrag.locator('b').count(), 0);

  // A note written in the panel itself arrives in the logbook.
  await panel.locator('.logbuch-eingabe').fill('Weiche 3 klemmt');
  await panel.keyboard.press('Enter');
  await warten(async () => (await panel.locator('.logbuch-msg', { hasText: 'Weiche 3 klemmt' }).count()) === 1,
               { was: 'Notiz im Panel' });
  const r = await fetch(`${prog.url}/api/logbuch`);
  const { logbuch } = await r.json();
  assert.deepEqual(logbuch.map(e => e.msg), ['<b>Zug 7</b> angekommen', 'Weiche 3 klemmt']);
  await panel.screenshot({ path: await artefaktPfad('logbuch-panel.png') });

  // Clearing asks in the application's own dialog; "Abbrechen" keeps the entries.
  await panel.locator('button', { hasText: 'Logbuch leeren' }).click();
  const frage = panel.locator('.dialog[data-dialog="logbuch-leeren"]');
  assert.equal(await frage.locator('.dialog-text').textContent(), 'Das ganze Logbuch leeren?');
  await frage.locator('button:not(.haupt)').click();
  assert.equal((await (await fetch(`${prog.url}/api/logbuch`)).json()).logbuch.length, 2);
  await panel.locator('button', { hasText: 'Logbuch leeren' }).click();
  await frage.locator('button.haupt').click();
  await warten(async () => (await (await fetch(`${prog.url}/api/logbuch`)).json()).logbuch.length === 0, { was: 'geleert' });
});

test('the recording switch of the data-traffic page round-trips', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/diagnostics/protocol'])) return;
  const seite = await oeffnen();
  await seite.locator('#nav button[data-tab="system"]').click();
  await seite.locator('[data-geh-system="diagnose"]').click();
  const schalter = seite.locator('#mitschnitt-an');
  await schalter.waitFor();
  await warten(async () => !(await schalter.isChecked()) && (await mitschnittAn()) === false, { was: 'aus zu Beginn' });
  await schalter.check();
  await warten(async () => (await mitschnittAn()) === true, { was: 'Mitschnitt an' });

  await seite.goto(prog.url + '/?tab=system&system=diagnose');
  await warten(async () => seite.locator('#mitschnitt-an').isChecked(), { was: 'Schalter nach dem Neuladen' });
  await seite.locator('#mitschnitt-an').uncheck();
  await warten(async () => (await mitschnittAn()) === false, { was: 'Mitschnitt aus' });
  await seite.screenshot({ path: await artefaktPfad('diagnose-datenverkehr.png') });
});
