// A vehicle's picture from a file, against the real program: a PNG taken from a file is kept
// in the locomotive as an inline JPEG of the library's size and shown in the form; a file that
// is no picture, one above 8 MB and one of more than 16 million pixels are refused with the
// program's sentences and change nothing. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { mitProgramm, programmOeffnen } from './umgebung.mjs';

mitProgramm();

const lok = async seite => (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project.locos.find(l => l.id === 'L1');

// A PNG of `breite` × `hoehe` pixels, drawn by the page.
const png = (seite, breite, hoehe) => seite.evaluate(([b, h]) => {
  const c = document.createElement('canvas');
  c.width = b;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#c03030';
  g.fillRect(0, 0, b, h);
  return c.toDataURL('image/png').split(',')[1];
}, [breite, hoehe]).then(b64 => Buffer.from(b64, 'base64'));

async function meldungIst(seite, text, was) {
  let zuletzt = '';
  await warten(async () => (zuletzt = await seite.locator('.fz-meldung').textContent()) === text, { was })
    .catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

test('a picture from a file: kept as an inline JPEG; files beyond the limits refused with their sentences; English',
     { timeout: 120000 }, async () => {
  const seite = await programmOeffnen('/?tab=locos');
  const projekt = { project: { name: 'Bilder' }, interfaces: [],
                    locos: [{ id: 'L1', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128 }] };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  await seite.reload();
  await seite.locator('.fz-liste tr[data-id="L1"]').click();
  const datei = seite.locator('.fz-formular .fz-bild-datei');
  await datei.waitFor({ state: 'attached' });
  assert.equal(await seite.locator('.fz-bild-dateiknopf').textContent(), 'Bild aus einer Datei');

  await datei.setInputFiles({ name: 'lok.png', mimeType: 'image/png', buffer: await png(seite, 400, 200) });
  await meldungIst(seite, 'gespeichert', 'saved');
  const l = await lok(seite);
  assert.match(l.image, /^data:image\/jpeg;base64,/);
  assert.equal(l.imageId || 0, 0);
  assert.equal(!!l.imageLocked, false);
  const img = seite.locator('.fz-formular img.fz-bild');
  await warten(async () => (await img.getAttribute('src').catch(() => '')) === l.image, { was: 'picture shown' });
  assert.deepEqual(await img.evaluate(i => [i.naturalWidth, i.naturalHeight]), [360, 180]);

  const refusals = [
    [{ name: 'notiz.png', mimeType: 'image/png', buffer: Buffer.from('keine Bilddaten') },
     'Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).'],
    [{ name: 'gross.png', mimeType: 'image/png',
       buffer: Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(8 * 1024 * 1024)]) },
     'Die Bilddatei ist zu groß (höchstens 8 MB).'],
    [{ name: 'riesig.png', mimeType: 'image/png', buffer: await png(seite, 4100, 4000) },
     'Das Bild ist zu groß (4100 × 4000 Bildpunkte, höchstens 16 Millionen).'],
  ];
  for (const [f, text] of refusals) {
    await datei.setInputFiles(f);
    await meldungIst(seite, text, f.name);
  }
  assert.equal((await lok(seite)).image, l.image, 'refused files change nothing');

  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await seite.locator('.fz-liste tr[data-id="L1"]').click();
  await seite.locator('.fz-formular .fz-bild-datei').setInputFiles(refusals[0][0]);
  await meldungIst(seite, 'The picture could not be read (expected: PNG, JPEG or GIF).', 'refused in English');
  assert.equal(await seite.locator('.fz-bild-dateiknopf').textContent(), 'Picture from a file');
});
