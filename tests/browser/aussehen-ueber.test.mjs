// System → "Look & Feel" and the about page against the real program: the appearance chosen in
// this browser outlives a reload, and the about page shows every library of the notice file.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

test('a theme chosen in "Look & Feel" applies at once and is back after a reload', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=system&system=aussehen');
  const hintergrund = () => seite.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const dunkel = await hintergrund();
  assert.equal(await seite.evaluate(() => document.documentElement.dataset.theme), 'dunkel');
  await seite.locator('input[name="aussehen-theme"][value="hell"]').check();
  await seite.locator('input[name="aussehen-abstand"][value="kompakt"]').check();
  assert.equal(await seite.evaluate(() => document.documentElement.dataset.theme), 'hell');
  assert.notEqual(await hintergrund(), dunkel);

  await seite.reload();
  await seite.locator('input[name="aussehen-theme"][value="hell"]:checked').waitFor();
  assert.deepEqual(await seite.evaluate(() => ({ ...document.documentElement.dataset })),
                   { theme: 'hell', kontrast: 'normal', abstand: 'kompakt', skin: 'flach', farben: 'blau',
                     signale: 'licht', gleis: 'schema' });
  assert.deepEqual(JSON.parse(await seite.evaluate(() => localStorage.getItem('dravo-talvor-appearance'))).theme, 'hell');
});

test('the about page shows the versions and every library of the notice file with its licence', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const json = await fetch(prog.url + '/assets/lizenzen.json');
  assert.equal(json.status, 200);
  const { komponenten } = await json.json();
  assert.ok(komponenten.length >= 5);
  const txt = await fetch(prog.url + '/assets/lizenzen.txt');
  assert.match(txt.headers.get('content-type'), /^text\/plain/);
  const klartext = await txt.text();

  const seite = await oeffnen('/?tab=system&system=ueber');
  const staat = await (await fetch(prog.url + '/api/state')).json();
  assert.match(await seite.locator('.versionen').textContent(), new RegExp(staat.appVersion.replace(/\./g, '\\.')));
  await warten(async () => (await seite.locator('section.lizenz').count()) === komponenten.length, { zeit: 15000, was: 'Lizenzliste' });
  for (const k of komponenten) {
    const teil = seite.locator(`section.lizenz[data-komponente="${k.name}"]`);
    assert.equal(await teil.locator('[data-feld="lizenz"]').textContent(), k.lizenz, k.name);
    assert.equal(await teil.locator('pre').textContent(), k.text, k.name);
    assert.ok(k.text.length > 200, `Lizenztext von ${k.name}`);
    assert.ok(klartext.includes(`${k.name} ${k.version} — ${k.lizenz}`), `${k.name} in lizenzen.txt`);
  }
});
