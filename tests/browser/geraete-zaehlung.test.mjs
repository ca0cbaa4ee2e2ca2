// System → "Schnittstellen & Geräte" against the real program: the card of an XpressNet station
// shows its turnout counting and an administrator switches it there; the server's refusal and a
// failed save are shown as they came; a viewer on the network sees the counting without the
// switch; in English the part speaks English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

mitProgramm();

const teil = seite => seite.locator('.geraet-karte[data-id="lz"] [data-feld="weichenzaehlung"]');
const stand = seite => teil(seite).locator('[data-feld="zaehlung"]');

// One XpressNet station, never connected (the layout stays offline); the browser's full save
// brings its counting option, which the program keeps only for a station it already knows.
async function einrichten(seite) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'lz', name: 'XpressNet', deviceId: 108, host: '127.0.0.1:9', port: 0,
                          transport: 'tcp', capabilities: ['drive', 'switch'], enabled: true,
                          options: { lenzWeichenversatz: 'roco' } }];
  const a = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(a.status, 200, a.text);
}

async function seiteZeigen(seite) {
  await seite.goto(prog.url + '/?tab=system&system=geraete');
  await warten(async () => (await stand(seite).count()) === 1, { was: 'Weichenzählung der Karte' });
}

test('an administrator switches the counting on the station card', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  await einrichten(seite);
  await seiteZeigen(seite);
  // The new station came without the option: it counts after RCN-213.
  await warten(async () => (await stand(seite).textContent()) === 'RCN-213 (mit DCC-Weichenoffset)',
               { was: 'RCN-213' });
  // The card is drawn again as the state comes in: each look waits for what it asks.
  await warten(async () => (await teil(seite).locator('h4').textContent()) === 'Weichenzählung', { was: 'Überschrift' });
  const wahl = teil(seite).locator('[data-feld="zaehlung-wahl"]');
  await warten(async () => wahl.isVisible(), { was: 'Auswahl sichtbar' });

  await wahl.selectOption('null');
  await warten(async () => (await stand(seite).textContent()) === 'Roco-Werkszählung (ohne Offset)',
               { was: 'Werkszählung' });
  const a = await anfrage(seite, '/api/zubehoer/zaehlung?itf=lz', undefined, 'GET');
  assert.equal(a.daten.zaehlung, 'null');
  assert.equal(a.daten.option, 'roco');
  await warten(async () => teil(seite).locator('[data-feld="zaehlung-meldung"]').isHidden(), { was: 'keine Meldung' });
  await seite.screenshot({ path: await artefaktPfad('geraete-zaehlung.png') });

  // What the server answers is shown as it came: a refusal, and a switch that was not saved.
  const refusal = 'An XpressNet läuft gerade ein Zubehör-CV-Zugriff — die Weichenzählung bitte danach umstellen.';
  await seite.route('**/api/zubehoer/zaehlung', route => (route.request().method() === 'POST'
    ? route.fulfill({ status: 409, contentType: 'application/json',
                      body: JSON.stringify({ code: 'zubehoer_cv_belegt', message: refusal, ok: false }) })
    : route.continue()));
  await wahl.selectOption('rcn213');
  const meldung = teil(seite).locator('[data-feld="zaehlung-meldung"]');
  await warten(async () => (await meldung.textContent()) === refusal, { was: 'Ablehnung' });
  await warten(async () => (await stand(seite).textContent()) === 'Roco-Werkszählung (ohne Offset)',
               { was: 'Stand nach der Ablehnung' });
  await seite.unroute('**/api/zubehoer/zaehlung');
  // The switch stands for this page alone, so the counting it reads after a redraw of the
  // cards says the same.
  await seite.route('**/api/zubehoer/zaehlung**', route => (route.request().method() === 'POST'
    ? route.fulfill({ status: 200, contentType: 'application/json',
                      body: JSON.stringify({ ok: true, zaehlungAlt: 'null', zaehlungNeu: 'rcn213', geaendert: true,
                                             schluessel: 'lenzWeichenversatz', option: 'rcn213', gespeichert: false }) })
    : route.fulfill({ status: 200, contentType: 'application/json',
                      body: JSON.stringify({ zaehlung: 'rcn213', option: 'rcn213' }) })));
  await wahl.selectOption('rcn213');
  await warten(async () => /nicht gespeichert/.test(await meldung.textContent()), { was: 'nicht gespeichert' });
  await warten(async () => (await stand(seite).textContent()) === 'RCN-213 (mit DCC-Weichenoffset)',
               { was: 'Stand nach dem nicht gespeicherten Umstellen' });
});

test('a viewer sees the counting without the switch, in English too', { skip: ohneProgramm, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  await einrichten(seite);
  const fern = await oeffnen('/?tab=system&system=geraete', { fern: true });
  await warten(async () => (await stand(fern).count()) === 1, { was: 'Weichenzählung beim Beobachter' });
  await warten(async () => (await stand(fern).textContent()) === 'RCN-213 (mit DCC-Weichenoffset)',
               { was: 'Zählung beim Beobachter' });
  await warten(async () => !(await teil(fern).locator('[data-feld="zaehlung-wahl"]').isVisible()),
               { was: 'keine Auswahl beim Beobachter' });

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seiteZeigen(seite);
  await warten(async () => (await stand(seite).textContent()) === 'RCN-213 (with DCC turnout offset)',
               { was: 'englisch' });
  await warten(async () => (await teil(seite).locator('h4').textContent()) === 'Turnout counting',
               { was: 'englische Überschrift' });
  const fehlend = await seite.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
  assert.deepEqual(fehlend, []);
  await seite.screenshot({ path: await artefaktPfad('geraete-zaehlung-en.png') });
});
