// System → "Benutzer & Rechte" against the real program: the administrator at this computer sets
// the access password, a browser on the network unlocks itself with it (and is locked out after
// five wrong tries), and the password is kept nowhere in the browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

const SEITE = '/?tab=system&system=zugriff';
const PASSWORT = 'Weichen-1987';

const text = (seite, feld) => seite.locator(`[data-feld="${feld}"]`).textContent();

async function meldungNach(seite, feld, aktion) {
  const el = seite.locator(`[data-feld="${feld}"]`);
  await el.evaluate(e => { e.textContent = ''; });
  await aktion();
  return warten(async () => (await el.textContent()) || false, { zeit: 15000, was: feld });
}

test('access password: too short, set for "edit"; a network browser unlocks itself, then is locked out', { skip: ohneProgramm, timeout: 120000 }, async () => {
  const admin = await oeffnen(SEITE);
  await admin.locator('[data-feld="passwort-stand"]').filter({ hasText: 'Kein Zugriffs-Passwort' }).waitFor();
  // This computer's row names its role once.
  const eigeneZeile = admin.locator('tr[data-lokal="ja"] td').nth(3);
  await eigeneZeile.waitFor();
  assert.equal((await eigeneZeile.textContent()).trim(), 'dieser Rechner: immer Verwalten');
  const setzen = async pw => {
    await admin.locator('input[data-feld="passwort"]').fill(pw);
    await admin.locator('select[data-feld="passwort-rolle"]').selectOption('edit');
    return meldungNach(admin, 'passwort-meldung', () => admin.locator('[data-aktion="passwort-setzen"]').click());
  };
  assert.equal(await setzen('Weiche7'),
               'das Zugriffs-Passwort braucht mindestens 8 Zeichen — kürzere sind im LAN in Minuten durchprobiert');
  assert.equal(await setzen(PASSWORT), 'Passwort gesetzt.');
  assert.equal(await admin.locator('input[data-feld="passwort"]').inputValue(), '');

  const fern = await oeffnen(SEITE, { fern: true });
  const adressen = [];
  fern.on('request', r => adressen.push(r.url()));
  assert.equal(await fern.locator('#rolle').textContent(), 'Beobachten');
  // Its own session, and no administration.
  assert.equal(await text(fern, 'eigene-rolle'), 'Beobachten');
  assert.ok(await fern.locator('.zugriff-verwaltung').isHidden());
  const feld = fern.locator('input[data-feld="entsperren"]');
  await feld.waitFor();
  const versuchen = pw => meldungNach(fern, 'entsperren-meldung', async () => {
    await feld.fill(pw);
    await fern.locator('[data-aktion="freischalten"]').click();
  });

  assert.equal(await versuchen(PASSWORT), 'Freigeschaltet: Bearbeiten.');
  assert.equal(await fern.locator('#rolle').textContent(), 'Bearbeiten');
  assert.equal(await feld.inputValue(), '');
  const ablage = await fern.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
  assert.ok(!ablage.includes(PASSWORT), ablage);

  for (let i = 1; i <= 5; i++) assert.equal(await versuchen('falsch-' + i), 'Passwort falsch', `Versuch ${i}`);
  assert.match(await versuchen('falsch-6'), /^zu viele Fehlversuche — bitte ([1-9]|[12][0-9]|30) s warten$/);

  assert.ok(!adressen.some(a => a.includes(PASSWORT) || a.includes('falsch-')), adressen.join('\n'));
  assert.ok(!(await fern.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]))).includes('falsch-'));
});
