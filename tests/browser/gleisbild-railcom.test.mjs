// System → Gleisbild → RailCom against the real program: relocating by RailCom is stored in the
// plan's settings, the automatic direction calibration in the operating options; both read back
// after a reload.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, programmOeffnen as oeffnen, fehlt, projektMitPlan } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

async function holen(pfad) {
  return (await fetch(`${prog.url}${pfad}`, { cache: 'no-store' })).json();
}

test('the two RailCom switches are stored and read back after a reload', { timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/betrieb/rc-eich', 'POST'])) return;
  const haupt = await oeffnen();
  const projekt = { project: { name: 'RailCom' }, trackPlan: { model: { insts: [], settings: { weichenRueckfall: true } } } };
  const antwort = await projektMitPlan(haupt, projekt);
  assert.deepEqual(antwort.slice(0, 2), [200, 200], antwort[2]);

  const seiteOeffnen = async () => {
    await haupt.locator('#nav button[data-tab="system"]').click();
    await haupt.locator('[data-geh-system="gleisbild"]').click();
    return haupt.locator('[data-systemseite="gleisbild"]');
  };
  let seite = await seiteOeffnen();
  const umsetzen = () => seite.locator('[data-einstellung="railcomUmsetzen"]');
  const lernen = () => seite.locator('[data-einstellung="rcEichLearn"]');
  await warten(async () => !(await umsetzen().isChecked()) && !(await umsetzen().isDisabled()), { was: 'Umsetzen aus' });
  assert.equal(await lernen().isChecked(), false);

  await umsetzen().check();
  await warten(async () => (await holen('/api/trackplan')).trackPlan.model.settings.railcom?.umsetzen === true,
               { was: 'umsetzen im Plan' });
  // The other settings of the plan stay.
  assert.equal((await holen('/api/trackplan')).trackPlan.model.settings.weichenRueckfall, true);
  await lernen().check();
  await warten(async () => (await holen('/api/betrieb/rc-eich')).learn === true, { was: 'rcEichLearn an' });

  await haupt.reload();
  seite = await seiteOeffnen();
  await warten(async () => (await umsetzen().isChecked()) && (await lernen().isChecked()), { was: 'beide nach dem Neuladen' });

  await umsetzen().uncheck();
  await warten(async () => (await holen('/api/trackplan')).trackPlan.model.settings.railcom?.umsetzen === false,
               { was: 'umsetzen aus im Plan' });
});
