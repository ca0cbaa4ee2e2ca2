// The top bar's layout-wide controls: the red ALL HALT button with its menu of the three kinds
// (latched, it shows the kind and a click releases it for every window) and the booster chip,
// the main switch of the track power. Both follow the server: the latch through the follower
// feed's "allhalt" push, the power through the accessory state's track-power flags.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'ALLE HALT': 'ALL HALT',
  'Züge anhalten (am nächsten Haltepunkt)': 'Stop trains (at the next stopping point)',
  'Züge stoppen (Fahrstufe 0)': 'Stop trains (speed step 0)',
  'NOTHALT': 'EMERGENCY STOP',
  'ALLE HALT aktiv: {art} — klicken zum Lösen': 'ALL HALT active: {art} — click to release',
  'Art des Halts wählen': 'Choose the kind of halt',
  'Fahrstrom': 'Track power',
  'Fahrstrom ein — klicken für Not-AUS': 'Track power on — click for emergency off',
  'Fahrstrom aus — klicken zum Einschalten': 'Track power off — click to switch on',
});

const ARTEN = [
  ['soft', 'Züge anhalten (am nächsten Haltepunkt)'],
  ['fast', 'Züge stoppen (Fahrstufe 0)'],
  ['nothalt', 'NOTHALT'],
];
const STROM = '/api/stream';

function artLabel(art) {
  const a = ARTEN.find(([k]) => k === art);
  return a ? t(a[1]) : art;
}

export function haltLeiste(u, wurzel) {
  let latch = null;     // the server's latch once known; null: take it from the state
  let strom = {};       // interface id → track power
  let laeuft = false;
  const knopf = el('button', { type: 'button', id: 'allhalt', class: 'allhalt' }, t('ALLE HALT'));
  const pfeil = el('button', { type: 'button', id: 'allhalt-menue', class: 'allhalt-menue',
                               title: t('Art des Halts wählen'), 'aria-haspopup': 'menu' }, '▾');
  const menue = el('div', { class: 'allhalt-liste', role: 'menu', hidden: true },
    ...ARTEN.map(([art, label]) => el('button', { type: 'button', role: 'menuitem', dataset: { art },
                                                  on: { click: () => { menue.hidden = true; halten(art); } } },
                                      t(label))));
  const booster = el('button', { type: 'button', id: 'booster-chip', class: 'chip booster-chip', hidden: true },
                     t('Fahrstrom'));
  const meldung = el('span', { id: 'halt-meldung', class: 'halt-meldung', role: 'status' });
  wurzel.replaceChildren(el('span', { class: 'allhalt-gruppe' }, knopf, pfeil, menue), booster, meldung);

  function aktuell() {
    if (latch !== null) return latch;
    const s = u.staat();
    return (s && s.allHalt) || '';
  }

  async function senden(pfad, json) {
    laeuft = true;
    zeichnen();
    const a = await anfragen(pfad, { methode: 'POST', json });
    laeuft = false;
    // Texts of the server go in as text, never as markup.
    meldung.textContent = a.ok ? '' : serverText(a.meldung);
    zeichnen();
    return a;
  }

  async function halten(art) {
    const a = await senden('/api/operate/allhalt', { mode: art });
    if (a.ok && a.daten) latch = a.daten.allHalt || '';
    zeichnen();
  }

  knopf.addEventListener('click', async () => {
    if (aktuell()) {
      const a = await senden('/api/operate/allhalt', { on: false });
      if (a.ok) latch = '';
      zeichnen();
      return;
    }
    const s = u.staat();
    halten((s && s.haltStandard) || 'soft');
  });
  pfeil.addEventListener('click', () => { menue.hidden = !menue.hidden; });
  booster.addEventListener('click', async () => {
    const an = Object.values(strom).some(Boolean);
    const a = await senden('/api/power/master', { on: !an });
    if (a.ok && a.daten) for (const id of a.daten.switched || []) strom[id] = !an;
    zeichnen();
  });

  const bus = u.bus();
  bus.abonniere(STROM, 'follower:allhalt', daten => {
    const f = daten && daten.follower;
    if (f && f.kind === 'allhalt') latch = f.mode || '';
    zeichnen();
  });
  bus.abonniere(STROM, 'accessory', daten => {
    const tp = daten && daten.accessory && daten.accessory.trackPower;
    if (tp) strom = { ...tp };
    zeichnen();
  });

  // An online interface that can carry track power shows the chip.
  function fahrstromDa(s) {
    const statuses = s.interfaceStatuses || {};
    const itfs = (s.project && s.project.interfaces) || [];
    return itfs.some(i => i.enabled && (statuses[i.id] || {}).status === 'online' &&
      (i.capabilities || []).some(c => c === 'drive' || c === 'booster'));
  }

  function zeichnen() {
    const s = u.staat();
    const art = aktuell();
    const darf = u.verbunden() && u.darf('operate');
    knopf.disabled = laeuft || !darf;
    pfeil.disabled = laeuft || !darf || !!art;
    if (art) menue.hidden = true;
    knopf.dataset.latch = art;
    knopf.textContent = art ? t('ALLE HALT aktiv: {art} — klicken zum Lösen', { art: artLabel(art) }) : t('ALLE HALT');
    booster.hidden = !s || !s.hardwareOnline || !fahrstromDa(s);
    const an = Object.values(strom).some(Boolean);
    booster.dataset.an = an ? '1' : '0';
    booster.disabled = laeuft || !darf;
    booster.title = an ? t('Fahrstrom ein — klicken für Not-AUS') : t('Fahrstrom aus — klicken zum Einschalten');
  }

  return { zeichnen };
}
