// Pins of the operate mode: notes operators stick onto the layout. Each pin is drawn at its place
// on the plan with its colour and text, and listed in the panel, where its text stays readable on
// a narrow screen. A user adds one (the next click on the plan places it), edits its text and
// colour, moves it (the next click places it anew) and removes it.
//
// The server keeps the whole list and a change counter: every change here replaces the whole
// list and names the counter it was read at, so a window that has not seen another window's
// change is refused, shows the refusal and reads the list again. The shell relays the "pins"
// event, whose counter tells of another browser's change.
//
// A pin: { id, text, x, y (plan coordinates), farbe (one of FARBEN), zeit (ms of the last change) }.
// Texts go in as text nodes only.

import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Pinnadeln': 'Pins', 'Pinnadel setzen': 'Add a pin', 'Pinnadel': 'Pin',
  'Auf den Plan klicken, wo die Pinnadel stecken soll.': 'Click on the plan where the pin shall go.',
  'Auf den Plan klicken, wohin die Pinnadel soll.': 'Click on the plan where the pin shall move to.',
  'Keine Pinnadeln.': 'No pins.', 'Text der Pinnadel': 'Text of the pin', 'Farbe': 'Colour',
  'Gelb': 'Yellow', 'Rot': 'Red', 'Grün': 'Green', 'Blau': 'Blue',
  'Speichern': 'Save', 'Verschieben': 'Move', 'Entfernen': 'Remove', 'Schließen': 'Close', 'Abbrechen': 'Cancel',
  'Pinnadel gesetzt.': 'Pin added.', 'Pinnadel gespeichert.': 'Pin saved.', 'Pinnadel verschoben.': 'Pin moved.',
  'Pinnadel entfernt.': 'Pin removed.', '(ohne Text)': '(no text)',
  'Die Pinnadeln ließen sich nicht laden: {grund}': 'The pins could not be loaded: {grund}',
});

export const FARBEN = { gelb: 'Gelb', rot: 'Rot', gruen: 'Grün', blau: 'Blau' };
const TEXT_HOECHSTENS = 500;
const ETIKETT_HOECHSTENS = 40;

const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = v => (typeof v === 'string' ? v : '');

// The pins of a GET answer as the page draws them; entries it cannot read stay as they are, so a
// pin another program wrote survives this page's next write.
export function pinsVon(daten) {
  const l = daten && Array.isArray(daten.pins) ? daten.pins : [];
  return l.filter(p => p && typeof p === 'object' && typeof p.id === 'string' && p.id);
}

export const farbeVon = p => (Object.hasOwn(FARBEN, p && p.farbe) ? p.farbe : 'gelb');
export const pinText = p => text(p && p.text).trim() || t('(ohne Text)');

function neueId() {
  const b = new Uint8Array(4);
  crypto.getRandomValues(b);
  return 'pin-' + Date.now() + '-' + [...b].map(x => x.toString(16).padStart(2, '0')).join('');
}

// ctx: svg(name, attrs), ebene(id), kannHandeln(), meldung(text, art), neuZeichnen().
export function pinsTeil(ctx) {
  let liste = [];
  let seq = -1;            // the change counter the list was read at; -1 before the first read
  let laeuft = null;       // the read in flight
  let nochmal = false;     // another read was asked for while one ran
  let setzen = null;       // a click on the plan places: { neu: true } or { id } of the pin moved
  let wahl = '';           // the pin whose editor is open
  let sendet = false;

  const element = el('section', { id: 'pinnadeln', class: 'pinnadeln' });

  async function laden() {
    if (laeuft) { nochmal = true; return laeuft; }
    laeuft = (async () => {
      do {
        nochmal = false;
        const r = await anfragen('/api/pins');
        if (r.ok) {
          liste = pinsVon(r.daten);
          seq = typeof (r.daten && r.daten.seq) === 'number' ? r.daten.seq : seq;
        } else if (r.status !== 403) {
          ctx.meldung(t('Die Pinnadeln ließen sich nicht laden: {grund}', { grund: serverText(r.meldung) }), 'fehler');
        }
      } while (nochmal);
      laeuft = null;
      if (wahl && !liste.some(p => p.id === wahl)) wahl = '';
      zeichnen();
    })();
    return laeuft;
  }

  // Replaces the whole list, naming the counter it was read at; refused as stale, the page shows
  // the server's words and reads the list again.
  async function speichern(neu, gut) {
    if (sendet) return false;
    // Never read: a list made from nothing would wipe the pins; they are read, the user repeats.
    if (seq < 0) {
      await laden();
      return false;
    }
    sendet = true;
    try {
      const r = await anfragen('/api/pins', { methode: 'POST', json: { pins: neu, seq } });
      if (!r.ok) {
        ctx.meldung(serverText(r.meldung), 'fehler');
        if (r.status === 409) await laden();
        return false;
      }
      liste = neu;
      if (typeof (r.daten && r.daten.seq) === 'number') seq = r.daten.seq;
      ctx.meldung(t(gut), 'info');
      zeichnen();
      return true;
    } finally {
      sendet = false;
    }
  }

  function etikett(p) {
    const s = pinText(p);
    return s.length > ETIKETT_HOECHSTENS ? s.slice(0, ETIKETT_HOECHSTENS - 1) + '…' : s;
  }

  function planZeichnen() {
    ctx.ebene('pins').replaceChildren(...liste.map(p => ctx.svg('g', {
      class: 'pin farbe-' + farbeVon(p) + (p.id === wahl ? ' gewaehlt' : ''), 'data-pin': p.id,
      transform: `translate(${zahl(p.x)} ${zahl(p.y)})`,
    },
    ctx.svg('path', { class: 'pin-nadel', d: 'M0 0L-4 -12A7 7 0 1 1 4 -12Z' }),
    ctx.svg('text', { class: 'pin-text', x: 10, y: -12 }, etikett(p)),
    ctx.svg('title', {}, pinText(p)))));
  }

  function knopf(name, wort, fn, extra = {}) {
    return el('button', { type: 'button', dataset: { pin: name }, disabled: !ctx.kannHandeln() || sendet, ...extra,
                          on: { click: fn } }, t(wort));
  }

  function editor(p) {
    const feld = el('textarea', { class: 'pin-eingabe', maxLength: TEXT_HOECHSTENS, rows: 3,
                                  'aria-label': t('Text der Pinnadel') });
    feld.value = text(p.text);
    const farbe = el('select', { class: 'pin-farbe', 'aria-label': t('Farbe') },
      ...Object.entries(FARBEN).map(([k, w]) => el('option', { value: k }, t(w))));
    farbe.value = farbeVon(p);
    return el('div', { class: 'pin-editor', dataset: { fuer: p.id } },
      feld, el('label', { class: 'feld' }, el('span', {}, t('Farbe')), farbe),
      el('div', { class: 'knoepfe' },
        knopf('speichern', 'Speichern', async () => {
          if (await aendern(p.id, { text: feld.value.slice(0, TEXT_HOECHSTENS), farbe: farbe.value }, 'Pinnadel gespeichert.')) {
            wahl = '';
            zeichnen();
          }
        }),
        knopf('verschieben', 'Verschieben', () => { setzen = { id: p.id }; zeichnen(); ctx.meldung(t('Auf den Plan klicken, wohin die Pinnadel soll.'), 'info'); }),
        knopf('entfernen', 'Entfernen', () => entfernen(p.id)),
        knopf('schliessen', 'Schließen', () => { wahl = ''; zeichnen(); }, { disabled: false })));
  }

  function panelZeichnen() {
    const kopf = el('div', { class: 'knoepfe' },
      setzen ? knopf('abbrechen', 'Abbrechen', () => { setzen = null; zeichnen(); ctx.meldung(''); }, { disabled: false })
        : knopf('setzen', 'Pinnadel setzen', () => {
          setzen = { neu: true };
          zeichnen();
          ctx.meldung(t('Auf den Plan klicken, wo die Pinnadel stecken soll.'), 'info');
        }));
    const ul = el('ul', { class: 'pin-liste' }, ...liste.map(p => el('li', { class: 'farbe-' + farbeVon(p), dataset: { pin: p.id } },
      el('button', { type: 'button', class: 'pin-eintrag', 'aria-expanded': String(p.id === wahl),
                     on: { click: () => { wahl = wahl === p.id ? '' : p.id; zeichnen(); } } },
        el('span', { class: 'pin-punkt', 'aria-hidden': 'true' }), el('span', { class: 'pin-listentext' }, pinText(p))),
      p.id === wahl ? editor(p) : null)));
    if (!liste.length) ul.append(el('li', { class: 'pin-leer' }, t('Keine Pinnadeln.')));
    // A list read anew while the user types keeps what they typed.
    const alt = element.querySelector('.pin-editor');
    const getippt = alt && alt.dataset.fuer === wahl
      ? { text: alt.querySelector('.pin-eingabe').value, farbe: alt.querySelector('.pin-farbe').value } : null;
    element.dataset.seq = String(seq);
    element.dataset.setzen = setzen ? (setzen.neu ? 'neu' : setzen.id) : '';
    element.replaceChildren(el('h4', {}, t('Pinnadeln')), kopf, ul);
    const neu = element.querySelector('.pin-editor');
    if (getippt && neu) {
      neu.querySelector('.pin-eingabe').value = getippt.text;
      neu.querySelector('.pin-farbe').value = getippt.farbe;
    }
  }

  function zeichnen() {
    planZeichnen();
    panelZeichnen();
  }

  async function aendern(id, felder, gut) {
    const neu = liste.map(p => (p.id === id ? { ...p, ...felder, zeit: Date.now() } : p));
    if (!neu.some(p => p.id === id)) return false;
    return speichern(neu, gut);
  }

  async function entfernen(id) {
    if (await speichern(liste.filter(p => p.id !== id), 'Pinnadel entfernt.')) wahl = '';
    zeichnen();
  }

  return {
    element,
    laden,
    zeichnen,
    // The "pins" event: another window changed the list.
    ereignis(daten) {
      const s = daten && daten.pins && daten.pins.seq;
      if (typeof s === 'number' && s !== seq) laden();
    },
    // A click on the plan while a pin is being placed puts it there; a click on a pin opens it.
    // True when the click meant a pin.
    klick(ziel, punkt) {
      if (setzen && punkt && ctx.kannHandeln()) {
        const was = setzen;
        setzen = null;
        const x = Math.round(punkt.x * 10) / 10, y = Math.round(punkt.y * 10) / 10;
        if (was.neu) {
          const p = { id: neueId(), text: '', x, y, farbe: 'gelb', zeit: Date.now() };
          speichern([...liste, p], 'Pinnadel gesetzt.').then(ok => { if (ok) { wahl = p.id; zeichnen(); } });
        } else {
          aendern(was.id, { x, y }, 'Pinnadel verschoben.');
        }
        zeichnen();
        return true;
      }
      const g = ziel && ziel.closest ? ziel.closest('[data-pin]') : null;
      if (!g || !g.closest('#pins')) return false;
      wahl = g.dataset.pin;
      zeichnen();
      return true;
    },
    // Only the plan's layer: the panel is built anew when the list or the choice changes.
    planZeichnen,
    rechte() {
      for (const k of element.querySelectorAll('button[data-pin]:not([data-pin="schliessen"]):not([data-pin="abbrechen"])'))
        k.disabled = !ctx.kannHandeln() || sendet;
    },
  };
}
