// Measured values with their units, and the command station's part of its interface card: track
// and supply voltage, main and programming track current and temperature as the station
// reports them (event "zentrale:<id>"), live while the card is shown. A value the station does
// not report says so; it never shows as 0.
//
// Some stations are asked for their values only while someone looks: the devices page holds the
// demand stream open while it is shown (`bedarfHalten`), and lets go of it when it is left or the
// browser tab is hidden.

import { el } from './dialog.js';
import { sprache, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Messwerte': 'Measured values',
  'Gleisspannung': 'Track voltage',
  'Versorgungsspannung': 'Supply voltage',
  'Strom Hauptgleis': 'Main track current',
  'Strom Programmiergleis': 'Programming track current',
  'Temperatur': 'Temperature',
  'nicht gemeldet': 'not reported',
  'Die Zentrale hat keine Messwerte gemeldet.': 'The station has not reported any measured values.',
  'Nicht verbunden — keine aktuellen Messwerte.': 'Not connected — no current measured values.',
  'Stand {zeit}': 'As of {zeit}',
});

const STROM = '/api/stream';
const BEDARF = '/api/zentralen/bedarf';

function format(stellen) {
  return new Intl.NumberFormat(sprache() === 'en' ? 'en-GB' : 'de-DE',
                               { minimumFractionDigits: stellen, maximumFractionDigits: stellen });
}

const ganz = v => typeof v === 'number' && Number.isFinite(v);

// mV as volts with one decimal ("16,0 V").
export function spannungText(mv) {
  return ganz(mv) ? `${format(1).format(mv / 1000)} V` : '';
}

// mA as milliamperes below 1 A, else as amperes with two decimals ("850 mA", "1,25 A").
export function stromText(ma) {
  if (!ganz(ma)) return '';
  return Math.abs(ma) < 1000 ? `${format(0).format(ma)} mA` : `${format(2).format(ma / 1000)} A`;
}

export function temperaturText(c) {
  return ganz(c) ? `${format(0).format(c)} °C` : '';
}

// key of the report, label, formatting, and whether the station leaves it out when it has none
// (then a missing value is "not reported", not 0).
const WERTE = [
  ['gleisMV', 'Gleisspannung', spannungText],
  ['versorgungMV', 'Versorgungsspannung', spannungText],
  ['hauptstromMA', 'Strom Hauptgleis', stromText],
  ['progstromMA', 'Strom Programmiergleis', stromText],
  ['temperaturC', 'Temperatur', temperaturText],
];

// The device types of the command stations, whose cards carry the part.
const ZENTRALEN = new Set([3, 99, 101, 108, 122]);
export const istZentrale = typ => ZENTRALEN.has(typ);

// The parts of one page, one per interface, kept across redraws of the cards.
export function messwerteTeile(u) {
  const teile = new Map();
  return {
    // The part of the interface's card; `online` as the card shows it. Gives { wurzel, ende }.
    teil(itf, online) {
      let p = teile.get(itf.id);
      if (!p) {
        p = teilMachen(itf.id);
        teile.set(itf.id, p);
      }
      p.online = online;
      p.zeichnen();
      const ende = u.bus().abonniere(STROM, 'zentrale:' + itf.id, daten => {
        p.wert = daten && daten.zentrale && typeof daten.zentrale === 'object' ? daten.zentrale : null;
        p.zeichnen();
      });
      return { wurzel: p.wurzel, ende };
    },
  };
}

function teilMachen(id) {
  const zeilen = WERTE.map(([schluessel, name]) => {
    const wert = el('dd', { dataset: { wert: schluessel } });
    return { schluessel, wert, dt: el('dt', {}, t(name)) };
  });
  const liste = el('dl', { class: 'messwerte-liste' }, ...zeilen.flatMap(z => [z.dt, z.wert]));
  const hinweis = el('p', { class: 'leise', dataset: { feld: 'messwerte-hinweis' } });
  const stand = el('p', { class: 'leise', dataset: { feld: 'messwerte-stand' } });
  const p = {
    wert: null,
    online: false,
    wurzel: el('div', { class: 'messwerte', dataset: { feld: 'messwerte', id } },
               el('h4', {}, t('Messwerte')), hinweis, liste, stand),
    zeichnen() {
      const w = p.online ? p.wert : null;
      hinweis.hidden = !!w;
      hinweis.textContent = !p.online ? t('Nicht verbunden — keine aktuellen Messwerte.')
                                      : t('Die Zentrale hat keine Messwerte gemeldet.');
      liste.hidden = !w;
      stand.hidden = !w;
      if (!w) return;
      for (const [i, [schluessel, , text]] of WERTE.entries()) {
        const v = w[schluessel];
        // Track voltage and main current always come; the others are left out when the
        // station does not measure them.
        const gemeldet = ganz(v) && (v !== 0 || schluessel === 'gleisMV' || schluessel === 'hauptstromMA');
        zeilen[i].wert.textContent = gemeldet ? text(v) : t('nicht gemeldet');
        zeilen[i].wert.classList.toggle('leise', !gemeldet);
      }
      stand.textContent = typeof w.at === 'string' && w.at ? t('Stand {zeit}', { zeit: w.at }) : '';
    },
  };
  p.zeichnen();
  return p;
}

// Holds the station-demand stream open while `gezeigt` says the page is shown and the tab is
// visible. Gives { setzen(gezeigt) }.
export function bedarfHalten(u) {
  let gezeigt = false;
  let ende = null;
  const abgleichen = () => {
    const soll = gezeigt && document.visibilityState !== 'hidden';
    if (soll && !ende) ende = u.bus().abonniere(BEDARF, 'bedarf', () => {});
    if (!soll && ende) {
      ende();
      ende = null;
    }
  };
  document.addEventListener('visibilitychange', abgleichen);
  return {
    setzen(an) {
      gezeigt = an;
      abgleichen();
    },
  };
}
