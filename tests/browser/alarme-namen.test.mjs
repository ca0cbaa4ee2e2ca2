// The top bar's alarm line, as the program serves it: an alarm of the automation, which knows
// its train by id only, names the train as the project does; without a name, by its id.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen } from './umgebung.mjs';

mitProgramm();

test('an alarm of the automation names its train by the project\'s name', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await oeffnen('/');
  const texte = await seite.evaluate(async () => {
    const { alarmLeiste } = await import('/alarme.js');
    const namen = { 'zug-3f10aa60e38a': 'Lz 1' };
    const kopf = document.createElement('div');
    const leiste = alarmLeiste(kopf, () => null, id => namen[id] || '');
    const aus = [];
    for (const zug of ['zug-3f10aa60e38a', 'zug-44ef7b54eaf0']) {
      leiste.zeichnen([{ id: 'wait:' + zug, zug, name: '', text: 'kein erreichbares Ziel', sev: 3 }]);
      aus.push(kopf.querySelector('#alarm-text').textContent);
    }
    return aus;
  });
  assert.deepEqual(texte, ['🛑 Lz 1: kein erreichbares Ziel', '🛑 zug-44ef7b54eaf0: kein erreichbares Ziel']);
});
