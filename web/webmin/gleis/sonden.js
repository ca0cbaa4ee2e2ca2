// The developer probes of the track page (opened with "dev=1"): for the selected object its record
// in the plan, its entry in the program's driving map, and for a block what the train engine
// holds about it (the trains in it, who reserved it, whether it is occupied or locked). Each is
// read when an object is chosen or the button asks, so the open panel costs the program nothing
// in between. A refused read (the driving map is the editor's) shows the server's text.

import { anfragen } from '../api.js';
import { el } from '../dialog.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Entwickler-Sonden': 'Developer probes',
  'Ein Objekt im Plan anklicken.': 'Click an object on the plan.',
  'Neu lesen': 'Read again',
  'Plan-Objekt': 'Plan object',
  'Fahrkarte': 'Driving map',
  'nicht in der Fahrkarte': 'not in the driving map',
  'Zug-Motor': 'Train engine',
  'Plan-Revision {rev}': 'Plan revision {rev}',
});

// The collections whose objects the driving map lists under the same id.
const KARTE = { blocks: 'blocks', signals: 'signals' };

const liste = x => (Array.isArray(x) ? x : []);
const tabelle = x => (x && typeof x === 'object' && !Array.isArray(x) ? x : {});

// What the engine's dump says about one block.
export function blockImMotor(dump, id) {
  const d = tabelle(dump);
  const zuege = Object.fromEntries(Object.entries(tabelle(d.trainSt)).filter(([, z]) => tabelle(z).block === id));
  return {
    belegt: liste(d.blocksOccupied).includes(id),
    gesperrt: liste(d.lockedBlocks).includes(id),
    reserviert: tabelle(d.reservedBlocks)[id] || '',
    zuege,
    gestellt: liste(d.placed).filter(p => tabelle(p).block === id),
  };
}

export function sondenTeil(ctx) {
  const kopf = el('p', { class: 'leise', dataset: { sonde: 'kopf' } });
  const inhalt = el('div', { dataset: { sonde: 'inhalt' } }, el('p', { class: 'leise' }, t('Ein Objekt im Plan anklicken.')));
  const knopf = el('button', { type: 'button', dataset: { sonde: 'lesen' }, on: { click: () => lesen() } }, t('Neu lesen'));
  const wurzel = el('details', { id: 'sonden', open: true },
    el('summary', {}, t('Entwickler-Sonden')), kopf, knopf, inhalt);
  document.body.append(wurzel);
  let auswahl = null;
  let lauf = 0;

  const abschnitt = (art, titel, wert) => el('section', { dataset: { sonde: art } }, el('h4', {}, t(titel)),
    el('pre', {}, typeof wert === 'string' ? wert : JSON.stringify(wert, null, 2)));

  async function lesen() {
    const ref = auswahl;
    const nr = ++lauf;
    if (!ref) return;
    const teile = [abschnitt('plan', 'Plan-Objekt', ctx.objekt(ref) || {})];
    if (KARTE[ref.sammlung]) {
      const a = await anfragen('/api/follower/topology');
      const eintrag = a.ok ? liste(tabelle(a.daten)[KARTE[ref.sammlung]]).find(x => tabelle(x).id === ref.id) : null;
      teile.push(abschnitt('karte', 'Fahrkarte', a.ok ? eintrag || t('nicht in der Fahrkarte') : serverText(a.meldung)));
    }
    if (ref.sammlung === 'blocks') {
      const d = await anfragen('/api/follower/debug');
      teile.push(abschnitt('motor', 'Zug-Motor', d.ok ? blockImMotor(d.daten, ref.id) : serverText(d.meldung)));
    }
    if (nr !== lauf) return;
    kopf.textContent = t('Plan-Revision {rev}', { rev: ctx.revision() });
    inhalt.replaceChildren(...teile);
  }

  return {
    // A new selection (null: none); the panel reads what belongs to it.
    gewaehlt(ref) {
      if (ref && auswahl && ref.sammlung === auswahl.sammlung && ref.id === auswahl.id) return;
      auswahl = ref ? { ...ref } : null;
      if (auswahl) lesen();
    },
  };
}
