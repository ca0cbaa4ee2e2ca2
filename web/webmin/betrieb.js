// System page "Betriebs-Optionen": the layout-wide switches of how the running system behaves,
// each read and set through its own route (under /api/betrieb/, and the RailCom guard's).

import { anfragen } from './api.js';
import { el, mitteilen } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Betriebs-Optionen': 'Operating options',
  'Verhalten bei Kurzschluss': 'On a short circuit',
  'nur betroffene Züge halten': 'hold only the trains concerned',
  'alle Automatik-Züge halten': 'hold every automatic train',
  'nur melden': 'report only',
  'Umweg-Automatik': 'Detours',
  'AUS (nur warten)': 'OFF (only wait)',
  'SOFORT': 'AT ONCE',
  'erst im Stand': 'only when standing',
  'Komplett-Neubuchung im Stand': 'Complete new booking when standing',
  'STOP im Fahrregler': 'STOP on the throttle',
  'Nothalt an die gefahrene Lok': 'Emergency stop to the driven locomotive',
  'Fahrstufe 0 an die gefahrene Lok': 'Speed step 0 to the driven locomotive',
  'Fahrstrom aus (ganze Anlage)': 'Track power off (whole layout)',
  'Einmalklick auf den roten Knopf': 'Single click on the red button',
  'Züge anhalten (am nächsten Haltepunkt)': 'Stop trains (at the next stopping point)',
  'Züge stoppen (Fahrstufe 0)': 'Stop trains (speed step 0)',
  'NOTHALT': 'EMERGENCY STOP',
  'Weichen-Wache: Nothalt bei belegter Grenz-Weiche': 'Turnout watch: emergency stop at an occupied border turnout',
  'Licht an Loks immer an': 'Locomotive light always on',
  'Geräte beim Start verbinden': 'Connect the devices at start',
  'Automatische RC-Eichung': 'Automatic RC calibration',
  'Stände automatisch anlegen': 'Create snapshots automatically',
  'RC-Wächter: Sofort-Stopp': 'RC guard: immediate stop',
  'Option nicht gespeichert': 'Option not saved',
  'Simulation exakt (nichts erfinden)': 'Exact simulation (invent nothing)',
});

const WAHLEN = [
  { pfad: '/api/betrieb/kurzschluss', key: 'mode', titel: 'Verhalten bei Kurzschluss',
    werte: [['betroffene', 'nur betroffene Züge halten'], ['alle', 'alle Automatik-Züge halten'], ['melden', 'nur melden']] },
  { pfad: '/api/betrieb/reroute', key: 'mode', titel: 'Umweg-Automatik',
    werte: [['off', 'AUS (nur warten)'], ['instant', 'SOFORT'], ['standing', 'erst im Stand']] },
  { pfad: '/api/betrieb/regler-stop', key: 'modus', titel: 'STOP im Fahrregler',
    werte: [['nothalt', 'Nothalt an die gefahrene Lok'], ['fahrstufe0', 'Fahrstufe 0 an die gefahrene Lok'],
            ['boosterAus', 'Fahrstrom aus (ganze Anlage)']] },
  { pfad: '/api/betrieb/halt-standard', key: 'modus', titel: 'Einmalklick auf den roten Knopf',
    werte: [['soft', 'Züge anhalten (am nächsten Haltepunkt)'], ['fast', 'Züge stoppen (Fahrstufe 0)'], ['nothalt', 'NOTHALT']] },
];

const SCHALTER = [
  { pfad: '/api/betrieb/reroute', key: 'fullRebook', titel: 'Komplett-Neubuchung im Stand' },
  { pfad: '/api/betrieb/reissleine-weiche', key: 'stop', titel: 'Weichen-Wache: Nothalt bei belegter Grenz-Weiche' },
  { pfad: '/api/betrieb/lights', key: 'on', titel: 'Licht an Loks immer an' },
  { pfad: '/api/betrieb/hardware-start', key: 'on', titel: 'Geräte beim Start verbinden' },
  { pfad: '/api/betrieb/rc-eich', key: 'learn', titel: 'Automatische RC-Eichung' },
  { pfad: '/api/betrieb/staende', key: 'auto', titel: 'Stände automatisch anlegen' },
  { pfad: '/api/follower/rcguard', key: 'stop', titel: 'RC-Wächter: Sofort-Stopp' },
  { pfad: '/api/betrieb/sim-modus', key: 'exakt', titel: 'Simulation exakt (nichts erfinden)' },
];

async function setzen(pfad, json) {
  const a = await anfragen(pfad, { methode: 'POST', json });
  if (!a.ok) await mitteilen({ titel: t('Option nicht gespeichert'), text: a.meldung });
  return a.ok;
}

export function betriebSeite(u, wurzel) {
  const felder = [];
  const wahlen = WAHLEN.map(w => {
    const auswahl = el('select', { dataset: { option: w.pfad.split('/').pop() } },
                       ...w.werte.map(([wert, label]) => el('option', { value: wert }, t(label))));
    auswahl.addEventListener('change', async () => {
      if (!(await setzen(w.pfad, { [w.key]: auswahl.value }))) laden();
    });
    felder.push({ ...w, eingabe: auswahl, lesen: d => { auswahl.value = d[w.key]; } });
    return el('label', { class: 'feld' }, el('span', {}, t(w.titel)), auswahl);
  });
  const schalter = SCHALTER.map(s => {
    const kasten = el('input', { type: 'checkbox', dataset: { option: `${s.pfad.split('/').pop()}-${s.key}` } });
    kasten.addEventListener('change', async () => {
      if (!(await setzen(s.pfad, { [s.key]: kasten.checked }))) laden();
    });
    felder.push({ ...s, eingabe: kasten, lesen: d => { kasten.checked = !!d[s.key]; } });
    return el('label', { class: 'wahl' }, kasten, ' ', t(s.titel));
  });
  wurzel.replaceChildren(el('h2', {}, t('Betriebs-Optionen')),
                         el('div', { class: 'karte breit' }, ...wahlen, ...schalter));

  async function laden() {
    const pfade = [...new Set(felder.map(f => f.pfad))];
    const antworten = new Map(await Promise.all(pfade.map(async p => [p, await anfragen(p)])));
    for (const f of felder) {
      const a = antworten.get(f.pfad);
      if (a && a.ok && a.daten) f.lesen(a.daten);
    }
  }

  return {
    zeichnen({ gezeigt = false } = {}) {
      // The rights arrive with the heartbeat, possibly after the page was first drawn.
      const admin = u.darf('admin');
      for (const f of felder) f.eingabe.disabled = !admin;
      if (gezeigt) laden();
    },
  };
}
