// The vehicle-database sync of the real program against the fake portal program: after the
// first pass the unlinked locomotive waits as an open question (the browsers hear the count and
// the status lists it), linking it to the suggestion answers it, and a name changed in the
// database arrives in the project within one pass after a trigger.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { mitFakePortal, ohneFake } from './fakeportal.mjs';

const BR01 = { id: 5, name: 'BR 01', address: 3, protocol: 'dcc', throttle_mode: 28, user_id: 7 };
const BLAU = { id: 50, name: 'Blaue Lok', series: '110', address: 17, protocol: 'dcc', user_id: 7 };

const PROJEKT = {
  project: { name: 'Abgleich' },
  locos: [
    { id: 'L1', name: 'BR 01', protocol: 'dcc', address: 3, speedSteps: 28, lokId: 5 },
    { id: 'L2', name: 'Blaue Lok', class: '110', protocol: 'dcc', address: 17, speedSteps: 28 },
  ],
};

const portal = mitFakePortal({ loks: [BR01, BLAU] });

async function l1(seite) {
  const p = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  return p.locos.find(l => l.id === 'L1');
}

test('the first pass asks about the unlinked locomotive; a name changed in the database arrives', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  // The question count as the browsers hear it.
  await seite.evaluate(() => {
    window.fragenGehoert = [];
    new EventSource('/api/stream').addEventListener('ui', e => {
      const d = JSON.parse(e.data);
      if (d.ui?.kind === 'lokdbFragen') window.fragenGehoert.push(d.ui.anzahl);
    });
  });
  const status = await seite.evaluate(async body => (await fetch('/api/project/save?force=1', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).status, PROJEKT);
  assert.equal(status, 200);
  assert.equal((await anfrage(seite, '/api/portal/anmelden', {})).status, 200);
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten?.angemeldet === true,
               { was: 'angemeldet' });

  // Loading the project asks for a full pass soon.
  assert.equal((await anfrage(seite, '/api/project/load', undefined, 'GET')).status, 200);
  await warten(async () => (await seite.evaluate(() => window.fragenGehoert)).includes(1), { was: 'Frage gestellt' });
  assert.doesNotMatch(prog.ausgabe, /Lokdatenbank-Abgleich: (Portal nicht erreichbar|Fahrzeugliste nicht lesbar)/);

  // The status lists the question with its suggestion; linking to it answers it.
  const stand = (await anfrage(seite, '/api/lokdb/abgleich-stand', undefined, 'GET')).daten;
  const frage = (stand.konflikte || []).find(k => k.art === 'ohneId' && k.fzId === 'L2');
  assert.ok(frage, JSON.stringify(stand));
  assert.equal(frage.lokId, 50);
  assert.equal(frage.druebenText, 'Blaue Lok');
  const entschieden = await anfrage(seite, '/api/lokdb/konflikt', { fzId: 'L2', art: 'ohneId', feld: '', wahl: 'zuordnen' });
  assert.equal(entschieden.status, 200, JSON.stringify(entschieden.daten));
  assert.ok(!(entschieden.daten.konflikte || []).some(k => k.fzId === 'L2'), JSON.stringify(entschieden.daten));
  const l2 = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project.locos.find(l => l.id === 'L2');
  assert.equal(l2.lokId, 50);
  const verbunden = (await anfrage(seite, '/api/logbuch', undefined, 'GET')).daten.logbuch || [];
  assert.ok(verbunden.some(e => e.msg === 'Mit der Lokdatenbank verbunden: „Blaue Lok“ (#50).'),
            JSON.stringify(verbunden.slice(-5)));

  portal.befehl(`loks ${JSON.stringify([{ ...BR01, name: 'BR 01 rot' }, BLAU])}`);
  portal.befehl(`aenderungen 2024-05-17T12:06:00Z ${JSON.stringify([
    { entity_type: 'lok', entity_id: 5, action: 'update', data: { name: 'BR 01 rot' }, changed_at: '2024-05-17 12:05:00' }])}`);
  assert.equal((await anfrage(seite, '/api/project/load', undefined, 'GET')).status, 200);
  await warten(async () => (await l1(seite))?.name === 'BR 01 rot', { was: 'Name übernommen' });
  const lb = (await anfrage(seite, '/api/logbuch', undefined, 'GET')).daten.logbuch || [];
  assert.ok(lb.some(e => e.name === 'BR 01' && e.msg === 'Aus der Lokdatenbank übernommen: Name BR 01 → BR 01 rot.'),
            JSON.stringify(lb.slice(-5)));
});
