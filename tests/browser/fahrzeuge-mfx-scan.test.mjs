// The mfx locomotive scan and the mfx panel's diagnostics against the real program and the fake
// Ostrel station program with its Prograv and an mfx decoder on loopback: the scan dialog finds
// the decoder, shows its progress and creates the locomotive; a second scan, in English, finds
// the decoder's UID at that locomotive and the dialog settles the conflict by a refresh; the
// panel's probe shows the answer bytes, its refusal shows as text, and the developer build
// offers the main-track test.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { browser, label, prog, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { ohneOstrel as ohneStation, ostrelAusgabe, ostrelStarten } from './ostrel-station.mjs';
import { projektJson } from './projektdatei.mjs';

mitProgramm();

async function loks() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project.locos || [];
}

// Presses "Scannen" until the start is taken (the Prograv shows up in the bus state a little
// after going online), then waits for the status to match.
async function scannenBis(seite, scan, ziel) {
  await warten(async () => {
    await scan.locator('.dialog-knoepfe button.haupt').click();
    await warten(async () => !(await scan.locator('.scan-balken').isHidden()) ||
                             !(await scan.locator('.dialog-meldung').isHidden()), { was: 'Antwort auf den Start' });
    return !(await scan.locator('.scan-balken').isHidden());
  }, { zeit: 30000, was: 'Scan gestartet' });
  await warten(async () => ziel.test(await scan.locator('.scan-status').textContent()), { zeit: 120000, was: String(ziel) });
}

test('the mfx scan creates the locomotive and settles a conflict; the panel probes', { skip: ohneStation, timeout: 300000 }, async () => {
  const { host, port } = await ostrelStarten(['--prograv', '62', '--mfx-lok', '0A1B2C3D,0,BR 86', '--log', '1']);
  const seite = await oeffnen('/?tab=locos');
  const p = {
    project: { name: 'MfxScan' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port, transport: 'udp', enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive', 'switch'] }],
    locos: [],
  };
  assert.equal((await post(seite, '/api/project/save?force=1', p))[0], 200);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
  await seite.reload();

  // The scan in German, followed to the new locomotive.
  await seite.locator('.fz-scan').click();
  const scan = seite.locator('.dialog[data-dialog="lok-scan"]');
  await scan.waitFor();
  assert.equal(await scan.locator('.scan-mfx').isHidden(), true);
  await scan.locator('.scan-protokoll').selectOption('mfx');
  assert.equal(await scan.locator('.scan-mfx label').first().textContent(), ' Alles frisch aus dem Decoder lesen (nichts Gespeichertes übernehmen)');
  await scannenBis(seite, scan, /\d+ % · /);
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-scan-laeuft.png') });
  await warten(async () => (await scan.locator('.scan-status').textContent()).startsWith('Lok „BR 86“ angelegt'),
    { zeit: 120000, was: 'Lok angelegt' });
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-scan-fertig.png') });
  await scan.locator('.dialog-knoepfe button:not(.haupt)').click();
  const neu = (await loks()).find(l => l.name === 'BR 86');
  assert.ok(neu, 'BR 86 im Projekt');
  assert.equal(neu.decoderUid, '0x0A1B2C3D');
  assert.equal(neu.protocol, 'mfx');
  // On disk, the station's track protocols back as before, the binding sent.
  const stand = await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json();
  assert.match(projektJson(readFileSync(stand.projectPath)), /"decoderUid": ?"0x0A1B2C3D"/);
  await warten(async () => /rx 97 3E 01 00\b/i.test(ostrelAusgabe()), { was: 'Gleisprotokolle zurück' });
  const aus = ostrelAusgabe();
  assert.match(aus, /rx 97 3E 05 10\b/i);
  assert.ok(aus.search(/rx 97 3E 05 10\b/i) < aus.search(/rx 97 3E 01 00\b/i));
  assert.match(aus, new RegExp(`rx CC 03 ${neu.address.toString(16).padStart(2, '0')} 00 3D 2C 1B 0A`, 'i'));

  // In English: the same decoder again, the conflict and the refresh.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const en = await browser.kontext.newPage();
  await en.goto(prog.url + '/?tab=locos');
  await warten(async () => (await label(en)) === 'connected', { was: 'connected' });
  await en.locator('.fz-scan').click();
  const scan2 = en.locator('.dialog[data-dialog="lok-scan"]');
  assert.equal(await scan2.locator('h3').textContent(), 'Scan locomotive');
  await scan2.locator('.scan-protokoll').selectOption('mfx');
  await scannenBis(en, scan2, /^Decoder UID 0x0A1B2C3D already belongs to the locomotive “BR 86”\.$/);
  assert.equal(await scan2.locator('.scan-neu').textContent(), 'Create as new locomotive');
  assert.equal(await scan2.locator('.scan-aktualisieren').textContent(), 'Update existing locomotive');
  await en.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-scan-kollision-en.png') });
  await scan2.locator('.scan-aktualisieren').click();
  await warten(async () => (await scan2.locator('.scan-status').textContent()) === 'Locomotive “BR 86” updated.',
    { was: 'aktualisiert' });
  assert.equal((await loks()).filter(l => l.decoderUid === '0x0A1B2C3D').length, 1);
  await scan2.locator('.dialog-knoepfe button:not(.haupt)').click();

  // The panel's diagnostics, in German again.
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'de' }))[0], 200);
  await seite.reload();
  const id = (await loks()).find(l => l.name === 'BR 86').id;
  await seite.locator(`.fz-liste tr[data-id="${id}"]`).click();
  const panel = seite.locator('.mfx-konfig');
  const diagnose = panel.locator('.mfx-diagnose');
  await diagnose.waitFor();
  await diagnose.locator('summary').click();
  // The developer build offers the main-track test.
  assert.equal(await diagnose.locator('.mfx-hauptgleis').count(), 1);
  await diagnose.locator('.mfx-sonde-sub').fill('3');
  await diagnose.locator('.mfx-sonde-senden').click();
  await warten(async () => (await diagnose.locator('.mfx-sonde-antwort').textContent()).includes('Gedeutet: {"name":"BR 86"}'),
    { was: 'Sonde beantwortet' });
  assert.match(await diagnose.locator('.mfx-sonde-antwort').textContent(), /^Antwort: 42 52 20 38 36/);
  await diagnose.locator('.mfx-sonde-warten').fill('99');
  await diagnose.locator('.mfx-sonde-senden').click();
  await warten(async () => (await diagnose.locator('.mfx-sonde-fehler').textContent()) === 'waitSec muss 0..60 sein',
    { was: 'Absage als Text' });
  await seite.screenshot({ path: await artefaktPfad('fahrzeuge-mfx-diagnose.png'), fullPage: true });
});
