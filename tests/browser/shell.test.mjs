// The application shell in a real browser against the stand-in server: display, the one
// shared stream and its hand-over, and the pop-outs at shutdown.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stub, browser, label, mitStub, stubOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitStub();

// Closes the owner tab and expects another tab to open the one stream within the limit.
async function uebernahme(owner, grenzeMs) {
  const vorher = stub.geoeffnet;
  const t0 = Date.now();
  await owner.close({ runBeforeUnload: true });
  await warten(() => stub.geoeffnet > vorher && stub.offeneStroeme === 1, { was: 'Übernahme' });
  const dauer = Date.now() - t0;
  assert.ok(dauer < grenzeMs, `Übernahme nach ${dauer} ms`);
  // The closing tab's socket may reach the server a moment after the new owner's stream; what
  // counts is that one stream remains.
  await new Promise(ok => setTimeout(ok, 300));
  assert.equal(stub.offeneStroeme, 1);
}

test('default shell: connected, role, version, project and quit button; screenshot kept', { timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  assert.equal(await seite.locator('#version').textContent(), '0.9.0-test Beta');
  assert.equal(await seite.locator('#rolle').textContent(), 'Verwaltung');
  assert.equal(await seite.locator('#projekt').textContent(), 'Testanlage');
  assert.ok(await seite.locator('#beenden').isVisible());
  assert.ok(await seite.locator('#banner').isHidden());
  // Only views with a backend are offered.
  assert.deepEqual(await seite.locator('#nav button').allTextContents(), ['Gleisbild', 'Fahrzeuge', 'Automatik', 'System', 'Züge']);
  // Without a stored view the shell opens the track view.
  const hb = stub.herzschlaege[0];
  assert.equal(hb.view, 'track');
  assert.equal(hb.activity, 'Gleisbild ansehen');
  assert.match(hb.tabId, /^[0-9a-f]{16}$/);
  await seite.screenshot({ path: await artefaktPfad('shell-standard.png') });
});

test('two tabs share one stream; closing the owner hands it over within a second', { timeout: 60000 }, async () => {
  const a = await oeffnen();
  await warten(() => stub.offeneStroeme === 1, { was: 'erster Strom' });
  const b = await oeffnen();
  await warten(async () => (await label(b)) === 'verbunden', { was: 'zweiter Tab verbunden' });
  // The second tab hears the stream through the first one.
  stub.senden('projekt', { projekt: { etag: '"neu"' } });
  const abrufe = stub.staatAbrufe;
  await warten(() => stub.staatAbrufe >= abrufe + 2, { was: 'beide Tabs laden den Zustand' });
  assert.equal(stub.offeneStroeme, 1);
  assert.equal(stub.hoechstOffen, 1);

  await uebernahme(a, 1000);
  // The new owner delivers to its own tab.
  const nachher = stub.staatAbrufe;
  stub.senden('projekt', { projekt: { etag: '"noch neuer"' } });
  await warten(() => stub.staatAbrufe > nachher, { was: 'Ereignis beim neuen Owner' });
});

test('without exclusive locks the tabs elect an owner over the channel; a goodbye hands over', { timeout: 60000 }, async () => {
  await browser.kontext.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'locks', { get: () => undefined, configurable: true });
  });
  const a = await oeffnen();
  await warten(() => stub.offeneStroeme === 1, { zeit: 3000, was: 'gewählter Owner' });
  const b = await oeffnen();
  await warten(async () => (await label(b)) === 'verbunden', { was: 'zweiter Tab verbunden' });
  // Well past the second tab's own election time: still one stream.
  await b.waitForTimeout(1500);
  assert.equal(stub.offeneStroeme, 1);
  assert.equal(stub.hoechstOffen, 1);
  await uebernahme(a, 1200);
});

test('shutdown closes the pop-out windows about 250 ms after "beenden"', { timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  await warten(() => stub.offeneStroeme === 1, { was: 'Strom' });
  const popupGeoeffnet = browser.kontext.waitForEvent('page');
  await seite.evaluate(async () => {
    const { panelOeffnen } = await import('/fenster.js');
    panelOeffnen('booster');
  });
  const popup = await popupGeoeffnet;
  await popup.waitForLoadState();
  assert.match(popup.url(), /[?&]panel=booster/);
  const geschlossen = new Promise(ok => popup.once('close', () => ok(Date.now())));
  // Timed from the request: the page may hear of the end before this side has the answer.
  const t0 = Date.now();
  const r = await fetch(stub.url + '/api/shutdown', { method: 'POST' });
  assert.equal(r.status, 202);
  const t1 = await geschlossen;
  const dauer = t1 - t0;
  assert.ok(dauer >= 200 && dauer < 1500, `Pop-out nach ${dauer} ms geschlossen`);
  assert.ok(await seite.locator('#hinweis').isVisible());
});

test('quitting says that track power is not switched off, in German and in English', { timeout: 60000 }, async () => {
  const faelle = [
    ['de', 'Dravo-Talvor wirklich beenden? Der Fahrstrom wird dabei nicht abgeschaltet.',
     'Dravo-Talvor wurde beendet.',
     'Der Fahrstrom ist nicht abgeschaltet worden. Dieses Fenster kann jetzt geschlossen werden.'],
    ['en', 'Really quit Dravo-Talvor? Track power is not switched off.', 'Dravo-Talvor has ended.',
     'Track power has not been switched off. This window can be closed now.'],
  ];
  for (const [sprache, frage, titel, detail] of faelle) {
    const seite = await browser.kontext.newPage();
    // The page closes itself once the program has ended; here it stays to be read.
    await seite.addInitScript(l => {
      localStorage.setItem('dravo-lang', l);
      window.close = () => {};
    }, sprache);
    await seite.goto(stub.url + '/');
    await warten(() => seite.locator('#beenden').isEnabled(), { was: `${sprache}: Beenden bereit` });
    await seite.locator('#beenden').click();
    const gefragt = seite.locator('.dialog[data-dialog="beenden"]');
    assert.equal(await gefragt.locator('.dialog-text').textContent(), frage);
    await gefragt.locator('button.haupt').click();
    await seite.locator('#hinweis').waitFor();
    assert.equal(await seite.locator('#hinweis-titel').textContent(), titel);
    assert.equal(await seite.locator('#hinweis-detail').textContent(), detail);
    await seite.close();
  }
});

test('a halt before the end that did not arrive is shown in the end notice, in German and in English', { timeout: 60000 }, async () => {
  const satz = 'Halt vor dem Beenden nicht angekommen: RB 1 an Z21 — der Sirdal versucht es vor dem Ende noch einmal; '
    + 'kommt er nicht an, fährt der Zug ohne Steuerung weiter. Dort an der Zentrale anhalten (Stopp) oder den Fahrstrom abschalten.';
  const faelle = [
    ['de', 'Dravo-Talvor wurde beendet.',
     satz + ' Der Fahrstrom ist nicht abgeschaltet worden. Dieses Fenster kann jetzt geschlossen werden.'],
    ['en', 'Dravo-Talvor has ended.',
     'The halt before quitting did not arrive: RB 1 an Z21 — the Sirdal tries once more before the end; if it does not arrive, '
       + 'the train drives on without control. Stop it there at the station (Stop) or switch off track power. '
       + 'Track power has not been switched off. This window can be closed now.'],
  ];
  stub.beendenAntwort = { angehalten: 1, haltNichtAngekommen: satz };
  try {
    for (const [sprache, titel, detail] of faelle) {
      const seite = await browser.kontext.newPage();
      await seite.addInitScript(l => {
        localStorage.setItem('dravo-lang', l);
        window.__geschlossen = false;
        window.close = () => { window.__geschlossen = true; };
      }, sprache);
      await seite.goto(stub.url + '/');
      await warten(() => seite.locator('#beenden').isEnabled(), { was: `${sprache}: Beenden bereit` });
      await seite.locator('#beenden').click();
      await seite.locator('.dialog[data-dialog="beenden"] button.haupt').click();
      await warten(async () => (await seite.locator('#hinweis-detail').textContent()) === detail,
                   { was: `${sprache}: Halt im Hinweis`, zeit: 5000 });
      assert.equal(await seite.locator('#hinweis-titel').textContent(), titel);
      // The window stays open to be read.
      await seite.waitForTimeout(600);
      assert.equal(await seite.evaluate(() => window.__geschlossen), false);
      await seite.close();
    }
  } finally {
    stub.beendenAntwort = {};
  }
});

test('pop-out panels carry their titles in words, the unfinished ones with a note', { timeout: 60000 }, async () => {
  const faelle = [
    // panel, title, note shown
    ['booster', 'Booster-Monitor', false],
    ['zuege', 'Züge', false],
    ['planpruefung', 'Gleisplan-Prüfung', false],
    ['cvprog', 'Programmiergleis', false],
    ['eich', 'Eichfahrt', false],
    ['zubehoer', 'Zubehör', false],
    ['melder', 'Melder', false],
    ['gibtsnicht', '', true],
  ];
  const seite = await oeffnen();
  for (const [panel, titel, hinweis] of faelle) {
    await seite.goto(stub.url + '/?panel=' + panel);
    await seite.locator('#panel').waitFor();
    assert.equal(await seite.locator('#panel-name').textContent(), titel, panel);
    assert.equal(await seite.locator('#panel-text').isVisible(), hinweis, panel);
  }
});
