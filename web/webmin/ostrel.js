// The Ostrel station's settings dialog on its device card: it reads the station's eight
// settings and applies all of them at once (the server writes nothing when the station already
// has them, and a write empties the station's locomotive stack, which the server then refills
// with the functions that are on).

import { anfragen } from './api.js';
import { dialog, el, feld } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Ostrel-Einstellungen': 'Ostrel settings',
  'Übernehmen': 'Apply',
  'Abbrechen': 'Cancel',
  'CDE-Anschluss': 'CDE connection',
  'aus': 'off',
  'CD-Ausgang ohne E-Eingang': 'CD output without E input',
  'Eingang': 'Input',
  'Ausgang': 'Output',
  'Mithören (fremde Zentrale)': 'sniffer (foreign station)',
  'Standardprotokoll': 'Standard protocol',
  'keins': 'none',
  'Gleisprotokolle': 'Track protocols',
  'Bei Kurzschluss abschalten': 'Switch off on short circuit',
  'Booster starten und stoppen mit': 'Boosters start and stop with it',
  'DCC-Weichenoffset': 'DCC turnout offset',
  'Unverändert — der Ostrel hat diese Einstellungen schon.': 'Unchanged — the Ostrel already has these settings.',
  'Schreiben leert den Lok-Stapel des Ostrels; eingeschaltete Funktionen werden danach neu gesendet.':
    'Writing empties the Ostrel’s locomotive stack; functions that are on are sent again afterwards.',
});

const CDE = [[0, 'aus'], [1, 'CD-Ausgang ohne E-Eingang'], [2, 'Eingang'], [3, 'Ausgang'],
             [6, 'Mithören (fremde Zentrale)']];
const PROTOKOLL = [[0, 'keins'], [1, 'DCC'], [2, 'Motorola'], [3, 'mfx']];
const SCHALTER = [['dcc', 'DCC'], ['motorola', 'Motorola'], ['mfx', 'mfx'],
                  ['shortCircuitOff', 'Bei Kurzschluss abschalten'],
                  ['boosterStartStop', 'Booster starten und stoppen mit'],
                  ['accOffset', 'DCC-Weichenoffset']];

function auswahl(name, werte, aktuell) {
  const s = el('select', { dataset: { feld: name } });
  for (const [wert, text] of werte) s.append(el('option', { value: String(wert) }, t(text)));
  // A value the list does not name still shows, so that applying keeps it.
  if (!werte.some(([w]) => w === aktuell)) s.append(el('option', { value: String(aktuell) }, String(aktuell)));
  s.value = String(aktuell);
  return s;
}

// Opens the dialog for the interface; gives once it is closed.
export async function ostrelEinstellungen(itf) {
  const gelesen = await anfragen(`/api/ostrel/config?id=${encodeURIComponent(itf.id)}`);
  const c = gelesen.ok && gelesen.daten ? gelesen.daten : null;
  if (!c) {
    const d = dialog({ titel: t('Ostrel-Einstellungen'), name: 'ostrel-einstellungen',
                       inhalt: [el('p', { class: 'dialog-text' }, serverText(gelesen.meldung))],
                       knoepfe: [{ text: 'OK', wert: true, haupt: true }] });
    await d.ergebnis;
    return;
  }
  const cde = auswahl('cde', CDE, c.cde);
  const proto = auswahl('defaultProtocol', PROTOKOLL, c.defaultProtocol);
  const kaesten = {};
  for (const [name] of SCHALTER) kaesten[name] = el('input', { type: 'checkbox', checked: !!c[name], dataset: { feld: name } });
  const d = dialog({
    titel: t('Ostrel-Einstellungen'),
    name: 'ostrel-einstellungen',
    inhalt: [
      feld(t('CDE-Anschluss'), cde),
      feld(t('Standardprotokoll'), proto),
      el('fieldset', {}, el('legend', {}, t('Gleisprotokolle')),
         ...SCHALTER.slice(0, 3).map(([name, text]) => el('label', {}, kaesten[name], ' ', t(text)))),
      ...SCHALTER.slice(3).map(([name, text]) => el('label', { class: 'zeile' }, kaesten[name], ' ', t(text))),
      el('p', { class: 'leise' },
         t('Schreiben leert den Lok-Stapel des Ostrels; eingeschaltete Funktionen werden danach neu gesendet.')),
    ],
    knoepfe: [
      { text: t('Abbrechen'), wert: false },
      {
        text: t('Übernehmen'), haupt: true, wert: true,
        aktion: async () => {
          const body = { interfaceId: itf.id, cde: Number(cde.value), defaultProtocol: Number(proto.value) };
          for (const [name] of SCHALTER) body[name] = kaesten[name].checked;
          const a = await anfragen('/api/ostrel/apply', { methode: 'POST', json: body });
          if (!a.ok) {
            d.meldung(serverText(a.meldung));
            return false;
          }
          if (a.daten && a.daten.unchanged) {
            d.meldung(t('Unverändert — der Ostrel hat diese Einstellungen schon.'));
            return false;
          }
          return true;
        },
      },
    ],
  });
  await d.ergebnis;
}

woerterbuchErgaenzen({
  'Analog': 'Analog',
  'Analog erlaubt': 'Analog allowed',
  'Analog-Stand noch nicht gelesen.': 'Analog state not read yet.',
  'Freigabe: {wert}': 'Release: {wert}',
  'Fahrstufe {stufe}': 'Step {stufe}',
  'Fahrer: {wer}': 'Driver: {wer}',
  'Sperren: {liste}': 'Locks: {liste}',
  'keine Sperren': 'no locks',
  'Letzter Halt: {ergebnis} {zeit}': 'Last halt: {ergebnis} {zeit}',
  'Booster: {liste}': 'Boosters: {liste}',
  'Booster noch nicht gelesen': 'Boosters not read yet',
  'keine Booster': 'no boosters',
});

const FOLGE = '/api/follower/stream';
// The device watch sends its "analog" map only on a change: one subscription for the whole
// session keeps the last one, so a card drawn later starts from it.
let letzteAnalog = {};
// The switch's last sentence per station: the device page redraws its cards on every new state,
// and the answer must not vanish with the card it was written into.
const letzteMeldung = {};
// The release a switch asked for while its answer is out, per station: a state drawn meanwhile
// still shows the old release and must not turn the switch back or free it for a second click.
const gewuenscht = {};
let analogAbo = null;
const analogHoerer = new Set();

function analogAbonnieren(u) {
  if (analogAbo) return;
  analogAbo = u.bus().abonniere(FOLGE, 'follower', daten => {
    const f = daten && daten.follower;
    if (!f || f.kind !== 'geraete') return;
    letzteAnalog = f.analog || {};
    for (const h of analogHoerer) h();
  });
}

// The analog part of the Ostrel's card: the station's analog state from the device watch's
// "geraete" event and the release switch with the answer's sentence. Gives the element and the
// end of its listening.
export function ostrelAnalogTeil(u, itf, darfSchalten) {
  const zeilen = el('div', { dataset: { feld: 'analog-stand' } });
  const schalter = el('input', { type: 'checkbox', disabled: true, dataset: { feld: 'analog-freigabe' } });
  const meldung = el('p', { class: 'leise', dataset: { feld: 'analog-meldung' } }, letzteMeldung[itf.id] || '');
  const wurzel = el('div', { class: 'analog-teil', dataset: { feld: 'analog' } },
                    el('h4', {}, t('Analog')), zeilen,
                    el('label', { class: 'zeile' }, schalter, ' ', t('Analog erlaubt')), meldung);
  let stand = letzteAnalog[itf.id] || null;

  function zeichnen() {
    if (!stand) {
      zeilen.replaceChildren(el('p', { class: 'leise' }, t('Analog-Stand noch nicht gelesen.')));
      schalter.disabled = true;
      return;
    }
    const b = stand.booster || {};
    const booster = !b.gelesen ? t('Booster noch nicht gelesen')
      : (b.liste || []).length ? b.liste.map(x => `${x.name} ${x.firmware}${x.ok ? '' : ' ✗'}`).join(', ')
        : t('keine Booster');
    const halt = stand.halt || {};
    zeilen.replaceChildren(
      el('p', { dataset: { feld: 'analog-freigabe-text' } }, t('Freigabe: {wert}', { wert: stand.freigabe || '?' })),
      el('p', {}, t('Fahrstufe {stufe}', { stufe: stand.fahrstufe || 0 }),
         stand.fahrer ? ' · ' + t('Fahrer: {wer}', { wer: stand.fahrer }) : ''),
      el('p', { dataset: { feld: 'analog-sperren' } },
         (stand.sperren || []).length ? t('Sperren: {liste}', { liste: stand.sperren.join(', ') }) : t('keine Sperren')),
      halt.ergebnis ? el('p', {}, t('Letzter Halt: {ergebnis} {zeit}', { ergebnis: halt.ergebnis, zeit: halt.uhrzeit || '' })) : '',
      el('p', { dataset: { feld: 'analog-booster' } }, t('Booster: {liste}', { liste: booster })));
    const offen = itf.id in gewuenscht;
    schalter.checked = offen ? gewuenscht[itf.id] : stand.freigabe === 'an';
    schalter.disabled = offen || !darfSchalten;
  }

  schalter.addEventListener('change', async () => {
    schalter.disabled = true;
    gewuenscht[itf.id] = schalter.checked;
    let a;
    try {
      a = await anfragen('/api/ostrel/analog/freigabe', { methode: 'POST', json: { id: itf.id, an: schalter.checked } });
    } finally {
      delete gewuenscht[itf.id];
    }
    letzteMeldung[itf.id] = a.ok && a.daten ? serverText(a.daten.message) : serverText(a.meldung);
    // The card may have been redrawn meanwhile: the sentence goes to the one on the page.
    for (const h of analogHoerer) h();
  });

  const hoerer = () => {
    stand = letzteAnalog[itf.id] || null;
    meldung.textContent = letzteMeldung[itf.id] || '';
    zeichnen();
  };
  analogHoerer.add(hoerer);
  analogAbonnieren(u);
  zeichnen();
  return { wurzel, ende: () => analogHoerer.delete(hoerer) };
}
