// The accessory-decoder card on the accessory panel against the real program and the fake Z21
// station program on loopback: a read shows the value as confirmed, a write whose read-back
// differs shows the server's remark, in German and in English.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { projektJson } from './projektdatei.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

// Whether a saved project below the folder holds the remembered differing value.
async function gespeichert(ordner) {
  for (const d of await readdir(ordner, { recursive: true, withFileTypes: true })) {
    if (!d.isFile() || !d.name.endsWith('.dravotalvor')) continue;
    const zip = await readFile(path.join(d.parentPath ?? d.path, d.name)).catch(() => null);
    const text = zip ? projektJson(zip) : '';
    if (text.includes('zubehoerCV/v1') && /"art":\s*"abweichend"/.test(text) && /"gesendet":\s*20/.test(text)) return true;
  }
  return false;
}

async function lesenUndSchreiben(panel) {
  // The station is chosen by its name.
  await warten(async () => (await panel.locator('#zubehoer-cv-itf option').count()) > 0, { was: 'Zentralen zur Wahl' });
  assert.equal(await panel.locator('#zubehoer-cv-itf option:checked').textContent(), 'Z21');
  await panel.locator('#zubehoer-cv-itf').selectOption({ label: 'Z21' });
  await panel.locator('#zubehoer-cv-adresse').fill('9');
  await panel.locator('#zubehoer-cv-cv').fill('51');
  const ergebnis = panel.locator('#zubehoer-cv-ergebnis');
  await panel.locator('#zubehoer-cv-lesen').click();
  await warten(async () => (await ergebnis.getAttribute('data-art')) === 'bestaetigt', { was: 'gelesener Wert' });
  const gelesen = await ergebnis.textContent();
  await panel.locator('#zubehoer-cv-wert').fill('20');
  await panel.locator('#zubehoer-cv-schreiben').click();
  await warten(async () => (await ergebnis.getAttribute('data-art')) === 'abweichend', { was: 'Rücklesen' });
  return { gelesen, geschrieben: await ergebnis.textContent(),
           hinweis: await panel.locator('#zubehoer-cv-hinweis').textContent() };
}

test('the card reads CV 51 as confirmed and shows a differing read-back, in German and English', { skip: ohneStation, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/zubehoer/decoder/cv/read', 'POST'], ['/api/hardware/online', 'POST'])) return;
  station = new Station();
  // RailCom on; the decoder at turnout 9 keeps 15 in CV 51 whatever is written.
  await station.start(['--faehig', '0x08', '--zubehoer-fest', '9:51=15']);
  const haupt = await oeffnen();
  const projekt = {
    project: { name: 'Zubehör' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['switch'] }],
  };
  assert.equal((await anfrage(haupt, '/api/project/save?force=1', projekt)).status, 200);
  const online = await anfrage(haupt, '/api/hardware/online', {});
  assert.equal(online.status, 200, online.text);

  const panel = await haupt.context().newPage();
  await panel.goto(prog.url + '/?panel=zubehoer');
  await panel.locator('#zubehoer-cv').waitFor();
  const de = await lesenUndSchreiben(panel);
  assert.equal(de.gelesen, 'CV 51 = 15 (bestätigt)');
  assert.equal(de.geschrieben, 'CV 51 = 15 (abweichend)');
  assert.equal(de.hinweis, 'Zurückgelesen: der Decoder meldet 15 statt 20 — nicht übernommen (nur lesen? außerhalb des Bereichs? siehe Handbuch).');
  await panel.screenshot({ path: await artefaktPfad('zubehoer-cv-de.png') });
  // The remembered value reaches the project file with the debounced save.
  await warten(async () => gespeichert(prog.konfig), { was: 'gespeicherter Zubehör-CV-Wert' });

  assert.equal((await anfrage(haupt, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await panel.reload();
  await panel.locator('#zubehoer-cv').waitFor();
  const en = await lesenUndSchreiben(panel);
  assert.equal(en.gelesen, 'CV 51 = 15 (confirmed)');
  assert.equal(en.geschrieben, 'CV 51 = 15 (differs)');
  assert.equal(en.hinweis, 'Read back: the decoder reports 15 instead of 20 — not taken (read only? out of range? see the manual).');
  assert.equal(await panel.locator('#zubehoer-cv h3').textContent(), 'Accessory decoder');
  // The server's refusal of an address past the range reads in English.
  await panel.locator('#zubehoer-cv-adresse').fill('2045');
  await panel.locator('#zubehoer-cv-lesen').click();
  await warten(async () => (await panel.locator('#zubehoer-cv-ergebnis').textContent()) === 'The accessory address must be 1..2044.',
               { was: 'Adresse außerhalb auf Englisch' });
  await panel.locator('#zubehoer-cv-adresse').fill('9');
  const fehlend = await panel.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
  assert.deepEqual(fehlend, []);
  await panel.screenshot({ path: await artefaktPfad('zubehoer-cv-en.png') });
});
