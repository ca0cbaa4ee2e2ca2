// The mfx configuration panel of the locomotive form against the real program and the fake
// Ostrel station program with its Prograv on loopback: the stored state, a read job followed on
// its progress stream to the named blocks, in German and English, and a conflict shown as text.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { browser, label, prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_ostrel_station/fake_ostrel_station') : '';
const ohneStation = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);

let station = null;

async function stationStarten() {
  const p = spawn(STATION, ['--host', '127.0.0.1', '--port', '0', '--prograv', '62', '--mfx-lok', '0A1B2C3D,5,BR86'],
                  { stdio: ['pipe', 'pipe', 'pipe'] });
  let aus = '';
  const adresse = await new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      aus += d;
      const m = /^ostrel (\S+):(\d+)\n/.exec(aus);
      if (m) ok({ host: m[1], port: Number(m[2]) });
    });
    p.once('exit', code => fehler(new Error('Station endet mit ' + code)));
  });
  station = p;
  return adresse;
}

afterEach(async () => {
  if (!station) return;
  const ende = new Promise(ok => station.once('exit', ok));
  station.kill('SIGTERM');
  await ende;
  station = null;
});

async function post(seite, pfad, body) {
  return seite.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return { status: r.status, text: await r.text() };
  }, [pfad, body]);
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
  assert.match(await panel.locator('.mfx-kopf').textContent(), /Beschriftung aus der (Decoder-Selbstbeschreibung|festen Tabelle \(Notlösung\))/);
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-de.png'), fullPage: true });

  // The conflict as the panel shows it: start a job through the API, then press the button.
  const laufend = await post(seite, '/api/loco/mfx/config/start', { locoId: 'br86' });
  assert.equal(laufend.status, 200, laufend.text);
  await panel.locator('.mfx-lesen').click();
  await warten(async () => (await panel.locator('.mfx-fehler').textContent()) ===
                 'Es läuft gerade ein mfx-Konfig-Read — bitte abwarten', { was: '409 als Text' });

  // English.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  const en = await browser.kontext.newPage();
  await en.goto(prog.url + '/?tab=locos');
  await warten(async () => (await label(en)) === 'connected', { was: 'connected' });
  await en.locator('.fz-liste tr[data-id="br86"]').click();
  const enPanel = en.locator('.mfx-konfig');
  await warten(async () => (await enPanel.locator('.mfx-kopf').textContent()).startsWith('Stored catalogue'), { was: 'englisch' });
  assert.equal(await enPanel.locator('legend').textContent(), 'mfx configuration');
  assert.equal(await enPanel.locator('.mfx-lesen').textContent(), 'Read again');
  await en.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-en.png'), fullPage: true });
});
