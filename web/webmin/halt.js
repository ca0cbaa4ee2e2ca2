// The top bar's layout-wide controls: the red ALL HALT button with its menu of the three kinds
// (latched, it shows the kind and a click releases it for every window), ALL GO, the home run
// (start and cancel), the booster chip as the main switch of the track power, and one marker per
// command station showing its power, short circuit and emergency stop; a click on a marker
// switches that station's track power. They follow the server: the latch through the follower
// feed's "allhalt" push, power and station states through the accessory state.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'ALLE HALT': 'STOP ALL',
  'Züge anhalten (am nächsten Haltepunkt)': 'Stop trains (at the next stopping point)',
  'Züge stoppen (Fahrstufe 0)': 'Stop trains (speed step 0)',
  'NOTHALT': 'EMERGENCY STOP',
  'ALLE HALT aktiv: {art} — klicken zum Lösen': 'STOP ALL active: {art} — click to release',
  'ALLE HALT aktiv: {art}': 'STOP ALL active: {art}',
  'Art des Halts wählen': 'Choose the kind of halt',
  'ALLE HALT: {art} — ▾ wählt eine andere Art': 'STOP ALL: {art} — ▾ chooses another kind',
  'Fahrstrom': 'Track power',
  'Fahrstrom ein — klicken für Not-AUS': 'Track power on — click for emergency off',
  'Fahrstrom aus — klicken zum Einschalten': 'Track power off — click to switch on',
  'ALLE GO': 'ALL GO',
  'Alle Züge auf ihrem Heimatgleis losschicken': 'Send off every train standing on its home track',
  'Heimfahren': 'Drive home',
  'Heimfahren abbrechen': 'Cancel driving home',
  'Alle Züge mit Heimatgleis heimschicken': 'Send every train with a home track home',
  '{n} Zug/Züge fahren los': '{n} train(s) set off',
  '{n} Zug/Züge fahren heim': '{n} train(s) head home',
  'Kurzschluss': 'Short circuit',
  'Nothalt': 'Emergency stop',
  'Aus': 'Off',
  '{name}: Fahrstrom ein — klicken zum Ausschalten': '{name}: track power on — click to switch off',
  '{name}: Fahrstrom aus — klicken zum Einschalten': '{name}: track power off — click to switch on',
});

const ARTEN = [
  ['soft', 'Züge anhalten (am nächsten Haltepunkt)'],
  ['fast', 'Züge stoppen (Fahrstufe 0)'],
  ['nothalt', 'NOTHALT'],
];
const STROM = '/api/stream';

export function artLabel(art) {
  const a = ARTEN.find(([k]) => k === art);
  return a ? t(a[1]) : art;
}

// The enabled interfaces that can carry track power.
function stromSchnittstellen(s) {
  const itfs = (s && s.project && s.project.interfaces) || [];
  return itfs.filter(i => i && i.enabled && (i.capabilities || []).some(c => c === 'drive' || c === 'booster'));
}

export function haltLeiste(u, wurzel) {
  let latch = null;     // the server's latch once known; null: take it from the state
  let strom = {};       // interface id → track power
  let zentralen = {};   // interface id → the station's own report (kurzschluss, nothalt)
  let heim = false;     // a home run started from this window is on its way
  let laeuft = false;
  const knopf = el('button', { type: 'button', id: 'allhalt', class: 'allhalt' }, t('ALLE HALT'));
  const pfeil = el('button', { type: 'button', id: 'allhalt-menue', class: 'allhalt-menue',
                               title: t('Art des Halts wählen'), 'aria-haspopup': 'menu' }, '▾');
  const menue = el('div', { class: 'allhalt-liste', role: 'menu', hidden: true },
    ...ARTEN.map(([art, label]) => el('button', { type: 'button', role: 'menuitem', dataset: { art },
                                                  on: { click: () => { menue.hidden = true; halten(art); } } },
                                      t(label))));
  // The last to fold into the bar's menu when the bar has no room left (app.js): ALL HALT stays.
  const booster = el('button', { type: 'button', id: 'booster-chip', class: 'chip booster-chip', hidden: true,
                                 dataset: { falten: 'eng' } }, t('Fahrstrom'));
  const losKnopf = el('button', { type: 'button', id: 'allgo', class: 'chip allgo', title: t('Alle Züge auf ihrem Heimatgleis losschicken'),
                                  dataset: { falten: 'mittel' } }, t('ALLE GO'));
  const heimKnopf = el('button', { type: 'button', id: 'homerun', class: 'chip homerun', title: t('Alle Züge mit Heimatgleis heimschicken'),
                                   dataset: { falten: 'mittel' } }, t('Heimfahren'));
  const marken = el('span', { id: 'itf-marken', class: 'itf-marken', dataset: { falten: 'mittel' } });
  // The latch and the answers go to the bar's message area, so the button keeps its size.
  const zustand = el('span', { id: 'halt-zustand', class: 'halt-zustand' });
  const meldung = el('span', { id: 'halt-meldung', class: 'halt-meldung' });
  wurzel.replaceChildren(el('span', { class: 'allhalt-gruppe' }, knopf, pfeil, menue), booster, losKnopf, heimKnopf, marken);
  const bereich = document.querySelector('#kopf-meldung');
  if (bereich) bereich.append(zustand, meldung);
  else wurzel.append(zustand, meldung);

  // The kind a click on the button asks for: the options' standard.
  function standardArt() {
    const s = u.staat();
    return (s && s.haltStandard) || 'soft';
  }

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
    // Texts of the server go in as text, never as markup; a refusal with "ok": false too.
    const absage = a.ok && a.daten && a.daten.ok === false ? String(a.daten.reason || '') : '';
    meldung.textContent = a.ok ? serverText(absage) : serverText(a.meldung);
    meldung.title = meldung.textContent;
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
    halten(standardArt());
  });
  pfeil.addEventListener('click', () => { menue.hidden = !menue.hidden; });
  losKnopf.addEventListener('click', async () => {
    const a = await senden('/api/operate/allgo', {});
    if (a.ok && a.daten && a.daten.ok) meldung.textContent = t('{n} Zug/Züge fahren los', { n: (a.daten.started || []).length });
  });
  heimKnopf.addEventListener('click', async () => {
    const an = !heim;
    const a = await senden('/api/operate/homerun', { on: an });
    if (a.ok && a.daten && a.daten.ok) {
      heim = an && (a.daten.unterwegs || []).length > 0;
      if (an) meldung.textContent = t('{n} Zug/Züge fahren heim', { n: (a.daten.unterwegs || []).length });
    }
    zeichnen();
  });
  marken.addEventListener('click', async ev => {
    const marke = ev.target.closest('.itf-marke');
    if (!marke) return;
    const id = marke.dataset.itf;
    const an = !strom[id];
    const a = await senden('/api/track/power', { interfaceId: id, on: an });
    if (a.ok) strom[id] = an;
    zeichnen();
  });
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
    const acc = daten && daten.accessory;
    if (acc && acc.trackPower) strom = { ...acc.trackPower };
    if (acc) zentralen = { ...(acc.zentralen || {}) };
    zeichnen();
  });

  // An online interface that can carry track power shows the chip.
  function fahrstromDa(s) {
    const statuses = s.interfaceStatuses || {};
    return stromSchnittstellen(s).some(i => (statuses[i.id] || {}).status === 'online');
  }

  // One marker per station, rebuilt only when the set of stations changes.
  function markenZeichnen(s, darf) {
    const itfs = s && s.hardwareOnline ? stromSchnittstellen(s) : [];
    const schluessel = itfs.map(i => i.id + '\u0000' + (i.name || '')).join('\u0001');
    if (marken.dataset.schluessel !== schluessel) {
      marken.dataset.schluessel = schluessel;
      marken.replaceChildren(...itfs.map(i => el('button', { type: 'button', class: 'chip itf-marke', dataset: { itf: String(i.id) } },
        el('span', { class: 'itf-name' }, String(i.name || i.id)), el('span', { class: 'itf-zustand' }))));
    }
    for (const m of marken.querySelectorAll('.itf-marke')) {
      const id = m.dataset.itf;
      const z = zentralen[id] || {};
      const an = strom[id] === true;
      const name = m.querySelector('.itf-name').textContent;
      m.dataset.an = an ? '1' : '0';
      m.dataset.kurz = z.kurzschluss ? '1' : '0';
      m.dataset.nothalt = z.nothalt ? '1' : '0';
      m.querySelector('.itf-zustand').textContent = z.kurzschluss ? t('Kurzschluss') : z.nothalt ? t('Nothalt') : an ? '' : t('Aus');
      const zustandText = m.querySelector('.itf-zustand').textContent;
      m.title = (z.kurzschluss || z.nothalt ? zustandText + ' — ' : '') +
        (an ? t('{name}: Fahrstrom ein — klicken zum Ausschalten', { name })
            : t('{name}: Fahrstrom aus — klicken zum Einschalten', { name }));
      m.disabled = laeuft || !darf;
    }
  }

  function zeichnen() {
    const s = u.staat();
    const art = aktuell();
    const darf = u.verbunden() && u.darf('operate');
    knopf.disabled = laeuft || !darf;
    // Latched, the menu offers what is harder than the latched kind, one click from the bar.
    const stufe = ARTEN.findIndex(([k]) => k === art);
    pfeil.disabled = laeuft || !darf || stufe === ARTEN.length - 1;
    for (const b of menue.querySelectorAll('button')) b.hidden = ARTEN.findIndex(([k]) => k === b.dataset.art) <= stufe;
    if (pfeil.disabled) menue.hidden = true;
    knopf.dataset.latch = art;
    knopf.setAttribute('aria-pressed', String(!!art));
    knopf.title = art ? t('ALLE HALT aktiv: {art} — klicken zum Lösen', { art: artLabel(art) })
      : t('ALLE HALT: {art} — ▾ wählt eine andere Art', { art: artLabel(standardArt()) });
    zustand.textContent = art ? t('ALLE HALT aktiv: {art}', { art: artLabel(art) }) : '';
    zustand.title = knopf.title;
    booster.hidden = !s || !s.hardwareOnline || !fahrstromDa(s);
    const an = Object.values(strom).some(Boolean);
    booster.dataset.an = an ? '1' : '0';
    booster.disabled = laeuft || !darf;
    booster.title = an ? t('Fahrstrom ein — klicken für Not-AUS') : t('Fahrstrom aus — klicken zum Einschalten');
    losKnopf.disabled = laeuft || !darf;
    heimKnopf.disabled = laeuft || !darf;
    heimKnopf.dataset.laeuft = heim ? '1' : '0';
    heimKnopf.textContent = heim ? t('Heimfahren abbrechen') : t('Heimfahren');
    markenZeichnen(s, darf);
  }

  return { zeichnen };
}
