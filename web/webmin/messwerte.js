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
  'Fahrstrom an': 'Track power on',
  'Fahrstrom aus': 'Track power off',
  'Kurzschluss': 'Short circuit',
  'Nothalt': 'Emergency stop',
  'Programmiermodus': 'Programming mode',
  'Stromgrenze {strom}': 'Current limit {strom}',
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
      const enden = [
        u.bus().abonniere(STROM, 'zentrale:' + itf.id, daten => {
          p.wert = daten && daten.zentrale && typeof daten.zentrale === 'object' ? daten.zentrale : null;
          p.zeichnen();
        }),
        // The station's own report of its state comes with the accessory live state.
        u.bus().abonniere(STROM, 'accessory', daten => {
          const acc = daten && daten.accessory;
          if (!acc || typeof acc !== 'object') return;
          const z = acc.zentralen && typeof acc.zentralen === 'object' ? acc.zentralen[itf.id] : null;
          const strom = acc.trackPower && typeof acc.trackPower === 'object' ? acc.trackPower[itf.id] : undefined;
          p.zustand = { ...(z && typeof z === 'object' ? z : {}), strom };
          p.zeichnen();
        }),
      ];
      return { wurzel: p.wurzel, ende: () => enden.forEach(e => e()) };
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
  const zustand = el('p', { dataset: { feld: 'zentrale-zustand' } });
  const stand = el('p', { class: 'leise', dataset: { feld: 'messwerte-stand' } });
  const p = {
    wert: null,
    zustand: null,
    online: false,
    wurzel: el('div', { class: 'messwerte', dataset: { feld: 'messwerte', id } },
               el('h4', {}, t('Messwerte')), zustand, hinweis, liste, stand),
    zeichnen() {
      zustandZeichnen(zustand, p.online ? p.zustand : null);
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

// The station's report of its state: power, short circuit, emergency stop, programming mode,
// current limit; nothing while it is not known.
function zustandZeichnen(zeile, z) {
  const teile = [];
  if (z && typeof z.strom === 'boolean') teile.push(t(z.strom ? 'Fahrstrom an' : 'Fahrstrom aus'));
  if (z && z.kurzschluss === true) teile.push(t('Kurzschluss'));
  if (z && z.nothalt === true) teile.push(t('Nothalt'));
  if (z && z.programmiermodus === true) teile.push(t('Programmiermodus'));
  if (z && ganz(z.stromgrenzeMA) && z.stromgrenzeMA > 0) teile.push(t('Stromgrenze {strom}', { strom: stromText(z.stromgrenzeMA) }));
  zeile.textContent = teile.join(' · ');
  zeile.hidden = !teile.length;
  zeile.classList.toggle('fehler', !!(z && (z.kurzschluss === true || z.nothalt === true)));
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
