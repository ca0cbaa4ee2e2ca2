// The scan and address dialogs of the vehicles view against the real program and the fake Z21
// station program with a decoder on its programming track: the scan shows its progress and
// creates "Lok 3"; the address dialog moves it to 1234 on the programming track, every step
// done, and the list shows the new address; a second scan finds the locomotive and asks. The
// dialogs in English as well.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

async function loks() {
  return (await (await fetch(prog.url + '/api/state', { cache: 'no-store' })).json()).project.locos || [];
}

test('scan, address change and the collision question', { skip: ohneStation, timeout: 240000 }, async () => {
  station = new Station();
  await station.start(['--prog', '1=3,7=40,8=145,29=6']);
  const haupt = await oeffnen('/?tab=locos');
  const projekt = {
    project: { name: 'Scan' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive', 'switch'], standardFor: ['drive'] }],
    locos: [],
  };
  assert.equal((await post(haupt, '/api/project/save?force=1', projekt))[0], 200);
  assert.equal((await post(haupt, '/api/hardware/online', {}))[0], 200);
  await warten(async () => (await haupt.evaluate(async () => (await fetch('/api/live')).text())).includes('"status":"online"'),
    { zeit: 10000, was: 'Z21 online' });
  await haupt.reload();

  // The scan.
  await haupt.locator('.fz-scan').click();
  const scan = haupt.locator('.dialog[data-dialog="lok-scan"]');
  await scan.waitFor();
  await scan.locator('.dialog-knoepfe button.haupt').click();
  await warten(async () => /\d+ % · /.test(await scan.locator('.scan-status').textContent()), { zeit: 30000, was: 'Fortschritt' });
  await haupt.screenshot({ path: await artefaktPfad('fahrzeuge-scan-laeuft.png') });
  await warten(async () => (await scan.locator('.scan-status').textContent()).startsWith('Lok „Lok 3“ angelegt'),
    { zeit: 90000, was: 'Lok angelegt' });
  assert.equal(await scan.locator('.scan-balken').evaluate(b => b.value), 100);
  await warten(async () => (await haupt.locator('.fz-liste tbody tr').allTextContents()).some(z => z.includes('Lok 3')),
    { was: 'Lok 3 in der Liste' });
  // Done: the dialog offers to close, not to cancel or scan, and leads to the new locomotive.
  assert.equal(await scan.locator('.dialog-knoepfe button:not(.haupt)').textContent(), 'Schließen');
  assert.equal(await scan.locator('.dialog-knoepfe button.haupt').isHidden(), true);
  const lok = (await loks()).find(l => l.name === 'Lok 3');
  assert.ok(lok, 'Lok 3 im Projekt');
  await scan.locator('.scan-zur-lok').click();
  await scan.waitFor({ state: 'detached' });
  await haupt.locator(`.fz-formular [data-id="${lok.id}"]`).waitFor();

  // The address change on the programming track.
  await haupt.locator(`.fz-liste tr[data-id="${lok.id}"]`).click();
  await haupt.locator('.fz-adresse').click();
  const adr = haupt.locator('.dialog[data-dialog="lok-adresse"]');
  await adr.locator('.adr-neu').fill('1234');
  await adr.locator('.adr-gleis').selectOption('progtrack');
  await adr.locator('.dialog-knoepfe button.haupt').click();
  await warten(async () => (await adr.locator('.adr-ergebnis').textContent()).includes('hört jetzt auf 1234'),
    { zeit: 90000, was: 'Adresse geändert' });
  assert.match(await adr.locator('.adr-ergebnis').textContent(), /· geprüft$/);
  const staende = await adr.locator('.adr-schritte li').evaluateAll(l => l.map(e => e.dataset.stand));
  assert.ok(staende.length >= 5);
  assert.ok(staende.every(s => s === 'fertig' || s === 'uebersprungen'), staende.join());
  assert.ok(staende.filter(s => s === 'fertig').length >= 4);
  await haupt.screenshot({ path: await artefaktPfad('fahrzeuge-adresse.png') });
  await adr.locator('.dialog-knoepfe button:not(.haupt)').click();
  assert.equal((await loks()).find(l => l.id === lok.id).address, 1234);
  await warten(async () => (await haupt.locator('.fz-formular [data-feld="address"]').inputValue()) === '1234',
    { was: 'Adresse im Formular' });

  // A second scan finds the locomotive at 1234: in English, the question, and the refresh.
  assert.equal((await post(haupt, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  const englisch = await haupt.context().newPage();
  await englisch.goto(prog.url + '/?tab=locos');
  await englisch.locator('.fz-scan').click();
  const scan2 = englisch.locator('.dialog[data-dialog="lok-scan"]');
  assert.equal(await scan2.locator('h3').textContent(), 'Scan locomotive');
  await scan2.locator('.dialog-knoepfe button.haupt').click();
  await scan2.locator('.scan-aktualisieren').waitFor({ timeout: 90000 });
  assert.equal(await scan2.locator('.scan-aktualisieren').textContent(), 'Update existing locomotive');
  assert.equal(await scan2.locator('.scan-neu').textContent(), 'Create new anyway');
  assert.equal(await scan2.getByRole('button', { name: 'Cancel', exact: true }).count(), 1, 'ein einziges Cancel');
  assert.match(await scan2.locator('.scan-status').textContent(), /^Address 1234 already belongs to the locomotive “Lok 3”\.$/);
  await englisch.screenshot({ path: await artefaktPfad('fahrzeuge-scan-kollision-en.png') });
  await scan2.locator('.scan-aktualisieren').click();
  await warten(async () => (await scan2.locator('.scan-status').textContent()) === 'Locomotive “Lok 3” updated.', { was: 'aktualisiert' });
  assert.equal((await loks()).length, 1);
});
