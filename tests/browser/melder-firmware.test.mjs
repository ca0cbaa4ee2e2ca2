// The S88 module's firmware dialog in the feedback panel against the real program and the fake
// S88 controller program: two files uploaded, the progress to "uploaded", the hint and the
// restart of the module.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

// The download server stays on this machine: a loopback port where nobody listens.
mitProgramm({ TALVOR_FIRMWARE_SERVER: 'https://127.0.0.1:9' });

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_s88_station', 'fake_s88_station') : '';
const ohneStation = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);
const HOST = '127.171.9.2';

const stationen = [];
after(() => { for (const s of stationen) s.kill('SIGTERM'); });

function stationStarten() {
  const p = spawn(STATION, ['--host', HOST, '--boot-port', '11090'], { stdio: ['pipe', 'pipe', 'inherit'] });
  stationen.push(p);
  let zeile = '';
  return new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      zeile += d;
      const m = /^s88 (\S+):(\d+)\n/.exec(zeile);
      if (m) ok(Number(m[2]));
    });
    p.once('exit', code => fehler(new Error(`S88-Attrappe endete mit ${code}`)));
  });
}

test('the module dialog uploads two files and restarts the module', { skip: ohneStation, timeout: 120000 }, async () => {
  const port = await stationStarten();
  const seite = await oeffnen('/');
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 's88', name: 'Melderbox', deviceId: 10, host: HOST, port, firmware: '6.2.1',
                          transport: 'tcp', capabilities: ['feedback'], enabled: true, standardFor: ['feedback'] }];
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  assert.equal((await anfrage(seite, '/api/hardware/online', {})).status, 200);
  await seite.goto(prog.url + '/?panel=melder');
  const knopf = seite.locator('.melder-modul[data-modul="5"] [data-aktion="modul-firmware"]');
  await warten(async () => (await knopf.count()) === 1, { was: 'Firmware-Knopf am Modul 5' });
  await knopf.click();
  const dlg = seite.locator('[data-dialog="s88-firmware"]');
  await warten(async () => (await dlg.locator('[data-feld="s88-server"]').textContent()).startsWith('Update-Server nicht erreichbar'),
               { was: 'Auskunft des Update-Servers' });
  await dlg.locator('[data-feld="s88-bus"]').setInputFiles({
    name: 'busfw.hex', mimeType: 'application/octet-stream', buffer: Buffer.from(':03000000010203F7\n:00000001FF\n'),
  });
  await dlg.locator('[data-feld="s88-track"]').setInputFiles({
    name: 'trackfw.hex.2', mimeType: 'application/octet-stream', buffer: Buffer.from(':0100000007F8\n:00000001FF\n'),
  });
  await dlg.locator('button.haupt').click();
  const neustart = dlg.locator('[data-aktion="s88-neustart"]');
  try {
    await warten(async () => await neustart.isVisible(), { zeit: 60000, was: 'Neustart-Knopf' });
  } catch (e) {
    throw new Error(`${e.message}: "${await dlg.locator('[data-feld="s88-status"]').textContent()}" / "${await dlg.locator('[data-feld="s88-fehler"]').textContent()}"`);
  }
  assert.equal(await dlg.locator('[data-feld="s88-status"]').textContent(),
               'Upload fertig — jetzt Booster einschalten, dann Neustart.');
  assert.equal(await dlg.locator('[data-feld="s88-hinweis"]').isVisible(), true);
  await seite.screenshot({ path: await artefaktPfad('melder-firmware.png') });
  await neustart.click();
  await warten(async () => (await dlg.locator('[data-feld="s88-status"]').textContent()) === 'Modul wurde neu gestartet.',
               { was: 'Modul neu gestartet' });
  assert.equal(await dlg.locator('[data-feld="s88-fehler"]').textContent(), '');
});
