// The connection label against the real program: it waits out the shell's heartbeats, so it
// runs in a file of its own, beside the others.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, ohneProgramm, label, mitProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

test('verbunden → offline while the program is gone → synchronisiert … → verbunden', { skip: ohneProgramm, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/state'])) return;
  const seite = await oeffnen();
  const gesehen = [];
  await seite.exposeFunction('zustandGesehen', z => gesehen.push(z));
  await seite.evaluate(() => {
    const el = document.querySelector('#verbindung-label');
    new MutationObserver(() => window.zustandGesehen(el.textContent))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  await prog.anhalten('SIGKILL');
  await warten(async () => (await label(seite)) === 'offline', { zeit: 20000, was: 'offline' });
  await prog.wiederStarten();
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 10000, was: 'wieder verbunden' });
  const ab = gesehen.indexOf('offline');
  assert.deepEqual(gesehen.slice(ab).filter((z, i, l) => z !== l[i - 1]),
                   ['offline', 'synchronisiert …', 'verbunden']);
});
