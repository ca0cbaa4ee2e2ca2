// The mfx configuration panel of the locomotive form against the real program and the fake
// Ostrel station program with its Prograv on loopback: the stored state, a read job followed on
// its progress stream to the named blocks, in German and English, and a conflict shown as text;
// and its write dialog: a name written through the progress stream's stages to the stored
// catalogue, a conflict shown as text, the ramps, and the dialog in English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, label, prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { ohneOstrel as ohneStation, ostrelStarten } from './ostrel-station.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

const stationStarten = (prograv = '62') => ostrelStarten(['--prograv', prograv, '--mfx-lok', '0A1B2C3D,5,BR86']);

async function post(seite, pfad, body) {
  return seite.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, text: await r.text() };
  }, [pfad, body]);
}

// The program switched to English and the locomotive opened in a new page.
async function englischOeffnen(seite) {
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  const en = await browser.kontext.newPage();
  await en.goto(prog.url + '/?tab=locos');
  await warten(async () => (await label(en)) === 'connected', { was: 'connected' });
  await en.locator('.fz-liste tr[data-id="br86"]').click();
  return en;
}

test('the mfx configuration panel reads a catalogue and shows it', { skip: ohneStation, timeout: 120000 }, async t => {
  if (await fehlt(t, ['/api/loco/mfx/config/start', 'POST'], ['/api/loco/mfx/config/read', 'POST'])) return;
  const { host, port } = await stationStarten();
  const seite = await oeffnen('/?tab=locos');
  const p = {
    project: { name: 'Mfx' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port, transport: 'udp', enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive', 'switch'] }],
    locos: [{ id: 'br86', name: 'BR 86', protocol: 'mfx', address: 5, speedSteps: 126, interfaceId: 'ost',
              decoderUid: '0x0A1B2C3D' },
            { id: 'dcc', name: 'Digital', protocol: 'dcc', address: 3, speedSteps: 128 }],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', p)).status, 200);
  assert.equal((await post(seite, '/api/hardware/online', {})).status, 200);
  await seite.reload();

  // A DCC locomotive has no panel.
  await seite.locator('.fz-liste tr[data-id="dcc"]').click();
  await seite.locator('.fz-formular [data-id="dcc"]').waitFor();
  assert.equal(await seite.locator('.mfx-konfig').count(), 0);

  await seite.locator('.fz-liste tr[data-id="br86"]').click();
  await seite.locator('.fz-formular [data-id="br86"]').waitFor();
  const panel = seite.locator('.mfx-konfig');
  await warten(async () => (await panel.locator('.mfx-kopf').textContent()) === 'Noch kein Katalog gelesen.', { was: 'noch kein Katalog' });

  // The Prograv shows up in the bus state a little after going online.
  await warten(async () => {
    await panel.locator('.mfx-fehler').evaluate(e => { e.textContent = ''; });
    await panel.locator('.mfx-lesen').click();
    await warten(async () => (await panel.locator('.mfx-fehler').textContent()) !== '' ||
                              !(await panel.locator('.mfx-fortschritt').isHidden()), { was: 'Antwort auf den Start' });
    return !(await panel.locator('.mfx-fortschritt').isHidden());
  }, { zeit: 30000, was: 'Start angenommen' });

  // A second start while the first runs: the conflict's message as text.
  const zweit = await post(seite, '/api/loco/mfx/config/start', { locoId: 'br86' });
  if (zweit.status === 409) assert.match(zweit.text, /"code":"lesejob-laeuft"/);

  await warten(async () => (await panel.locator('.mfx-status').textContent()) ===
                 'Konfiguration vollständig gelesen und gespeichert.', { zeit: 60000, was: 'fertig' });
  await warten(async () => (await panel.locator('.mfx-kopf').textContent()).startsWith('Gespeicherter Katalog'), { was: 'gespeichert' });
  assert.ok(await panel.locator('.mfx-block h5').count() > 0);
  assert.equal(await panel.locator('.mfx-register summary').textContent(), 'Decoder-Register');
  // The decoder describes itself: its blocks by name, the name and the driving values filled.
  assert.match(await panel.locator('.mfx-kopf').textContent(), /Beschriftung aus der Decoder-Selbstbeschreibung$/);
  const zeilen = async titel => panel.locator('.mfx-block').filter({ has: seite.locator('h5', { hasText: new RegExp(`^${titel}$`) }) })
    .locator('tbody tr').evaluateAll(trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
  assert.deepEqual((await zeilen('Stammdaten')).find(z => z[0] === 'Decodername'), ['Decodername', 'BR86', '3']);
  assert.deepEqual((await zeilen('Fahrwerte')).find(z => z[0] === 'Anfahrverzögerung'), ['Anfahrverzögerung', '10', '17.4']);
  assert.deepEqual((await zeilen('Fahrwerte')).find(z => z[0] === 'Höchstgeschwindigkeit'), ['Höchstgeschwindigkeit', '200', '18.8']);
  assert.deepEqual((await zeilen('Sound')).find(z => z[0] === 'Lautstärke'), ['Lautstärke', '128', '21.4']);
  assert.equal((await zeilen('Funktionen')).length, 16);
  // Every function by its number and its symbol's name, none as a raw type and byte list.
  const roh = (await zeilen('Funktionen')).filter(([feld, wert]) => !/^F\d+$/.test(feld) || /^[\d, ]*$/.test(wert));
  assert.deepEqual(roh, [], 'Funktionen als Rohwerte');
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-de.png'), fullPage: true });

  // The conflict as the panel shows it: start a job through the API, then press the button.
  const laufend = await post(seite, '/api/loco/mfx/config/start', { locoId: 'br86' });
  assert.equal(laufend.status, 200, laufend.text);
  await panel.locator('.mfx-lesen').click();
  await warten(async () => (await panel.locator('.mfx-fehler').textContent()) ===
                 'Es läuft gerade ein mfx-Konfig-Read — bitte abwarten', { was: '409 als Text' });

  // English.
  const en = await englischOeffnen(seite);
  const enPanel = en.locator('.mfx-konfig');
  await warten(async () => (await enPanel.locator('.mfx-kopf').textContent()).startsWith('Stored catalogue'), { was: 'englisch' });
  assert.equal(await enPanel.locator('legend').textContent(), 'mfx configuration');
  assert.equal(await enPanel.locator('.mfx-lesen').textContent(), 'Read again');
  assert.equal(await enPanel.locator('.mfx-block td', { hasText: /^unknown symbol 00 01 00$/ }).count(), 1);
  await en.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-en.png'), fullPage: true });
});

test('the mfx write dialog writes a name through its stages and shows refusals', { skip: ohneStation, timeout: 180000 }, async t => {
  if (await fehlt(t, ['/api/loco/mfx/write/start', 'POST'], ['/api/loco/mfx/rampen/abgleich', 'POST'])) return;
  const { host, port } = await stationStarten('62,0.24');
  const seite = await oeffnen('/?tab=locos');
  const p = {
    project: { name: 'Mfx' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port, transport: 'udp', enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive', 'switch'] }],
    locos: [{ id: 'br86', name: 'BR 86', protocol: 'mfx', address: 5, speedSteps: 126, interfaceId: 'ost',
              decoderUid: '0x0A1B2C3D' }],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', p)).status, 200);
  assert.equal((await post(seite, '/api/hardware/online', {})).status, 200);
  await seite.reload();

  await seite.locator('.fz-liste tr[data-id="br86"]').click();
  await seite.locator('.fz-formular [data-id="br86"]').waitFor();
  const panel = seite.locator('.mfx-konfig');
  const dialog = panel.locator('.mfx-schreiben');
  await dialog.waitFor();
  await dialog.locator('summary').click();
  assert.equal(await dialog.locator('.mfx-wert').count(), 5);

  // Every stage the dialog shows, as it shows it.
  await seite.evaluate(() => {
    window.mfxStufen = [];
    const s = document.querySelector('.mfx-schreib-status');
    new MutationObserver(() => {
      const st = s.dataset.stage;
      if (st && window.mfxStufen.at(-1) !== st) window.mfxStufen.push(st);
    }).observe(s, { attributes: true, childList: true, characterData: true, subtree: true });
  });
  await dialog.locator('.mfx-name').fill('BR 86');
  // The Prograv shows up in the bus state a little after going online: until then the start is
  // refused (424) and the dialog says so.
  await warten(async () => {
    await dialog.locator('.mfx-schreib-fehler').evaluate(e => { e.textContent = ''; });
    await dialog.locator('.mfx-schreiben-start').click();
    await warten(async () => (await dialog.locator('.mfx-schreib-fehler').textContent()) !== '' ||
                              await dialog.locator('.mfx-schreiben-start').isDisabled(), { was: 'Antwort auf den Start' });
    return dialog.locator('.mfx-schreiben-start').isDisabled();
  }, { zeit: 30000, was: 'Start angenommen' });

  await warten(async () => (await dialog.locator('.mfx-schreib-status').getAttribute('data-state')) === 'complete',
               { zeit: 90000, was: 'geschrieben' });
  assert.match(await dialog.locator('.mfx-schreib-status').textContent(), /Geschrieben und zurückgelesen — bestätigt\./);
  const stufen = await seite.evaluate(() => window.mfxStufen);
  for (const s of ['vorlesen', 'schreiben', 'nachlesen']) assert.ok(stufen.includes(s), `${s} in ${stufen}`);
  const gespeichert = await post(seite, '/api/loco/mfx/config/read', { locoId: 'br86', storedOnly: true });
  // The stored catalogue, read back from the decoder, names it "BR 86"; so does the panel.
  const katalog = JSON.parse(gespeichert.text);
  assert.equal(katalog.labelSource, 'decoder');
  assert.deepEqual(katalog.named.flatMap(b => b.rows || []).filter(r => r.label === 'Decodername').map(r => r.display), ['BR 86']);
  const stamm = panel.locator('.mfx-block').filter({ has: seite.locator('h5', { hasText: /^Stammdaten$/ }) });
  await warten(async () => (await stamm.locator('tbody tr').evaluateAll(trs => trs.map(tr => tr.textContent)))
    .includes('DecodernameBR 863'), { was: 'Decodername im Panel' });
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-schreiben-de.png'), fullPage: true });

  // A conflict: a job started through the API, then the dialog's button.
  const laufend = await post(seite, '/api/loco/mfx/write/start', { locoId: 'br86', fields: [{ kind: 'name', name: 'BR 86.1' }] });
  assert.equal(laufend.status, 200, laufend.text);
  await dialog.locator('.mfx-schreiben-start').click();
  await warten(async () => (await dialog.locator('.mfx-schreib-fehler').textContent()) ===
                 'Es läuft gerade ein mfx-Schreibvorgang — bitte abwarten', { was: '409 als Text' });
  // A setup value out of range is refused before any job, under the field's name; the status
  // of the job before does not stay beside it.
  await dialog.locator('.mfx-wert[data-key="acc"]').fill('999');
  await dialog.locator('.mfx-schreiben-start').click();
  await warten(async () => (await dialog.locator('.mfx-schreib-fehler').textContent()) ===
                 '„Anfahren“ muss zwischen 0 und 255 liegen, nicht 999.', { was: 'Anfahren abgelehnt' });
  assert.equal(await dialog.locator('.mfx-schreib-status').textContent(), '');
  await dialog.locator('.mfx-wert[data-key="acc"]').fill('');

  // Ramps: the comparison's line, then the take-over's line or its refusal as text.
  await dialog.locator('.mfx-rampen-vergleichen').click();
  await warten(async () => (await dialog.locator('.mfx-rampen').textContent()) !== '', { was: 'Rampenvergleich' });
  assert.match(await dialog.locator('.mfx-rampen').textContent(),
               /^(Lok: .* s · Decoder: .* s (weicht ab|stimmt überein)|Der Decoder hat keine Rampenwerte\.)$/);
  await dialog.locator('.mfx-rampen-uebernehmen').click();
  await warten(async () => /^Übernommen: /.test(await dialog.locator('.mfx-rampen').textContent()) ||
                 (await dialog.locator('.mfx-schreib-fehler').textContent()) ===
                   'Diese Lok hat keine Einricht-Werte vom Decoder — erst einmal lesen.', { was: 'Übernahme' });

  // English.
  const en = await englischOeffnen(seite);
  const enDialog = en.locator('.mfx-schreiben');
  await enDialog.waitFor();
  await enDialog.locator('summary').click();
  assert.equal(await enDialog.locator('summary').textContent(), 'Write mfx');
  assert.equal(await enDialog.locator('.mfx-schreiben-start').textContent(), 'Write');
  assert.equal(await enDialog.locator('.mfx-rampen-vergleichen').textContent(), 'Compare ramps');
  await enDialog.locator('.mfx-name').fill('');
  for (const w of await enDialog.locator('.mfx-wert').all()) await w.fill('');
  await enDialog.locator('.mfx-schreiben-start').click();
  await warten(async () => (await enDialog.locator('.mfx-schreib-fehler').textContent()) === 'Nothing entered to write.',
               { was: 'englische Meldung' });
  await enDialog.locator('.mfx-wert[data-key="acc"]').fill('999');
  await enDialog.locator('.mfx-schreiben-start').click();
  await warten(async () => (await enDialog.locator('.mfx-schreib-fehler').textContent()) ===
                 '“Acceleration” must be between 0 and 255, not 999.', { was: 'Anfahren auf Englisch' });
  await en.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-schreiben-en.png'), fullPage: true });
});
