// The system page "Update" against the real program and the fake update server (HTTPS with its
// own certificate authority and signing key, both handed to the program as the test's): the
// newer version with what is new in German and in English, the signed list, the development
// build's reason, the hint's chip announced and then seen, the daily check's switch, and the
// install button's refusal on this platform as text.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

const FAKE = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_update_server', 'fake_update_server') : '';
const ohneFake = ohneProgramm || (existsSync(FAKE) ? false : 'fake_update_server fehlt');

const umgebung = {};
let prozess = null;
let ordner = '';

function liste() {
  return JSON.stringify({ versions: { '99.0.0': {
    // A Windows setup and the file for this system: the page offers the one that fits here.
    appFileRepo: { repositories: [], resources: [{ platform: 'windows/amd64', relativeUrl: 'Setup.exe', sha256: 'ab'.repeat(32), size: 5 },
                                                 { platform: 'linux', relativeUrl: 'talvor-99.tar.gz', sha256: 'cd'.repeat(32), size: 5 }] },
    erschienen: 'März 2099', neues: 'Neu: Drehscheiben im Betrieb', neuesEn: 'New: turntables in operation',
  } } });
}

before(async () => {
  if (ohneFake) return;
  ordner = mkdtempSync(path.join(os.tmpdir(), 'talvor-update-'));
  writeFileSync(path.join(ordner, 'versions.json.beta'), liste());
  writeFileSync(path.join(ordner, 'versions.json.stable'), liste());
  writeFileSync(path.join(ordner, 'Setup.exe'), 'setup');
  prozess = spawn(FAKE, ['--ordner', ordner], { stdio: ['ignore', 'pipe', 'inherit'] });
  let zeile = '';
  const m = await new Promise((ok, fehler) => {
    prozess.stdout.on('data', d => {
      zeile += d;
      const x = /^https (\S+) (\S+) (\S+)\n/.exec(zeile);
      if (x) ok(x);
    });
    prozess.once('exit', code => fehler(new Error(`fake_update_server endete mit ${code}`)));
  });
  umgebung.DRAVO_UPDATE_BASIS = m[1];
  umgebung.TALVOR_TEST_CA = m[2];
  umgebung.DRAVO_UPDATE_SCHLUESSEL = m[3];
});
mitProgramm(umgebung);

after(() => {
  if (prozess) prozess.kill('SIGTERM');
  if (ordner) rmSync(ordner, { recursive: true, force: true });
});

const feld = (seite, name) => seite.locator(`[data-systemseite="update"] [data-feld="${name}"]`);
const knopf = (seite, aktion) => seite.locator(`[data-systemseite="update"] [data-aktion="${aktion}"]`);
const text = async (seite, name) => ((await feld(seite, name).textContent()) || '').trim();

test('the page shows the newer version, the chip goes announced then seen, and the install is refused as text',
  { skip: ohneFake, timeout: 120000 }, async () => {
    const seite = await oeffnen('/');
    // A check somewhere (here: the API) makes the version visible; the shell announces it once.
    const st = await anfrage(seite, '/api/update', undefined, 'GET');
    assert.equal(st.status, 200, st.text);
    assert.equal(st.daten.neuste, '99.0.0');
    assert.equal(st.daten.signiert, true);
    await seite.reload();
    await warten(async () => !(await seite.locator('#hinweis').isHidden()), { was: 'Hinweis' });
    assert.match(await seite.locator('#hinweis-detail').textContent(), /99\.0\.0/);
    await warten(async () => (await anfrage(seite, '/api/state', undefined, 'GET')).daten.update.angekuendigt === true,
      { was: 'angekündigt' });

    await seite.goto(prog.url + '/?tab=system&system=update');
    await warten(async () => (await text(seite, 'neuste')) === '99.0.0', { was: 'neuste' });
    assert.equal(await text(seite, 'neues'), 'Neu: Drehscheiben im Betrieb');
    assert.equal(await text(seite, 'erschienen'), 'März 2099');
    assert.equal(await text(seite, 'kanal'), 'Beta');
    assert.equal(await text(seite, 'signiert'), 'Die Versionsliste ist signiert.');
    // Not on Windows: the page says before any click what the user can do, and links the file.
    assert.equal(await feld(seite, 'installierbar').isVisible(), false);
    assert.equal(await feld(seite, 'installGrund').isVisible(), false);
    assert.equal(await text(seite, 'vonHand'),
      'Hier installiert sich Dravo-Talvor nicht selbst: die neue Fassung herunterladen und von Hand installieren.');
    assert.equal(await text(seite, 'herunterladen'), 'Version 99.0.0 herunterladen');
    assert.equal(await feld(seite, 'herunterladen').getAttribute('href'), st.daten.url);
    assert.match(st.daten.url, /\/talvor-99\.tar\.gz$/);
    assert.equal(await knopf(seite, 'installieren').isVisible(), false);
    // Opening the page counts as seen.
    await warten(async () => (await feld(seite, 'hinweis').getAttribute('data-marke')) === 'gesehen', { was: 'gesehen' });
    assert.equal(await text(seite, 'hinweis'), 'Neu: 99.0.0 · gesehen');

    // The daily check's switch.
    assert.equal(await feld(seite, 'automatisch').isChecked(), true);
    await feld(seite, 'automatisch').uncheck();
    await warten(async () => (await anfrage(seite, '/api/state', undefined, 'GET')).daten.update.automatisch === false,
      { was: 'automatisch aus' });

    // The route still refuses in words.
    const abgelehnt = await anfrage(seite, '/api/update/install', undefined, 'POST');
    assert.ok(abgelehnt.status < 300, abgelehnt.text);
    await warten(async () => ((await anfrage(seite, '/api/update/install', undefined, 'GET')).daten || {}).fehler ===
      'Das Selbst-Update gibt es nur unter Windows — bitte die neue Fassung von Hand installieren.', { was: 'Ablehnung' });
    await seite.screenshot({ path: await artefaktPfad('update-seite.png'), fullPage: true });
  });

test('in English the page shows neuesEn and English texts', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await seite.goto(prog.url + '/?tab=system&system=update');
  await warten(async () => (await text(seite, 'neuste')) === '99.0.0', { was: 'neuste' });
  assert.equal(await text(seite, 'neues'), 'New: turntables in operation');
  assert.equal(await text(seite, 'signiert'), 'The version list is signed.');
  assert.equal(await text(seite, 'vonHand'),
    'Here Dravo-Talvor does not install itself: download the new version and install it by hand.');
  assert.equal(await text(seite, 'herunterladen'), 'Download version 99.0.0');
  await seite.screenshot({ path: await artefaktPfad('update-seite-en.png'), fullPage: true });
});
