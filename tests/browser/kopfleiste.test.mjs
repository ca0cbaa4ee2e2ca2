// The top bar in narrow windows against the real program: it folds instead of running off the
// window, so every control stays on screen and can be clicked.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';
import { artefaktPfad, warten } from './browser.mjs';

mitProgramm();

// Each visible control of the top bar: whether it lies inside the window and is what a click on
// its middle hits.
function kopfPruefen() {
  const breite = document.documentElement.clientWidth;
  const aus = [];
  for (const e of document.querySelectorAll('header.kopf button, header.kopf label, header.kopf select, header.kopf input, #verbindung, #rolle')) {
    if (!e.checkVisibility()) continue;
    const r = e.getBoundingClientRect();
    const mitte = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    aus.push({
      was: e.id || e.textContent.trim() || e.tagName,
      drin: r.left >= 0 && r.right <= breite + 0.5 && r.width > 0,
      treffbar: !!mitte && (e === mitte || e.contains(mitte) || mitte.contains(e)),
    });
  }
  return { aus, scrollBreite: document.documentElement.scrollWidth, breite };
}

test('at 1024 and 800 pixels every control of the top bar is on screen and reachable', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=system');
  const gespeichert = await seite.evaluate(async () => {
    const p = { project: { name: 'Eine Anlage mit einem recht langen Namen für die Kopfleiste' },
                interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true, capabilities: ['drive'] }] };
    const r = await fetch('/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
    return [r.status, await r.text()];
  });
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  await seite.reload();
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  await seite.locator('#beenden').waitFor();
  await seite.locator('#anlage').waitFor();
  for (const breite of [1024, 800]) {
    await seite.setViewportSize({ width: breite, height: 700 });
    const { aus, scrollBreite } = await seite.evaluate(kopfPruefen);
    for (const name of ['beenden', 'speicher', 'verbindung', 'rolle', 'fahrpult-knopf', 'anlage-an'])
      assert.ok(aus.some(k => k.was === name), `${name} fehlt bei ${breite} px`);
    assert.deepEqual(aus.filter(k => !k.drin || !k.treffbar), [], `bei ${breite} px`);
    assert.ok(scrollBreite <= breite, `Scrollbreite ${scrollBreite} bei ${breite} px`);
    await seite.screenshot({ path: await artefaktPfad(`kopfleiste-${breite}.png`) });
  }
});
