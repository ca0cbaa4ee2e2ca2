// Building blocks of the pages: elements made from text nodes only, and modal dialogs.
//
// Names, messages and labels from the server are text: el() puts every string in as a text
// node and sets no HTML, so a name such as "<img onerror=…>" shows as it is written.

import { t } from './sprache.js';

// An element with a class and its text (as a text node), for lists built in a loop.
export function element(tag, klasse, text) {
  const el = document.createElement(tag);
  if (klasse) el.className = klasse;
  if (text !== undefined) el.textContent = text;
  return el;
}

// el('button', { class: 'x', type: 'button', on: { click } , dataset: {…} }, 'Text', kind, …)
export function el(tag, eigenschaften = {}, ...kinder) {
  const e = document.createElement(tag);
  for (const [name, wert] of Object.entries(eigenschaften || {})) {
    if (wert === undefined || wert === null) continue;
    if (name === 'on') {
      for (const [ereignis, fn] of Object.entries(wert)) e.addEventListener(ereignis, fn);
    } else if (name === 'dataset') {
      Object.assign(e.dataset, wert);
    } else if (name === 'class') {
      e.className = wert;
    } else if (name in e && typeof e[name] !== 'function' && name !== 'list') {
      e[name] = wert;
    } else if (wert !== false) {
      e.setAttribute(name, wert === true ? '' : String(wert));
    }
  }
  anhaengen(e, kinder);
  return e;
}

function anhaengen(e, kinder) {
  for (const k of kinder) {
    if (k === null || k === undefined || k === false) continue;
    if (Array.isArray(k)) anhaengen(e, k);
    else if (k instanceof Node) e.append(k);
    else e.append(document.createTextNode(String(k)));
  }
}

// A modal dialog. knoepfe: [{ text, wert, haupt, aktion }]; a button with an action keeps the
// dialog open while it runs and closes it when the action gives true (an action that gives
// false leaves it open, for instance with a message set through meldung()). Escape and
// "Abbrechen" give null. Gives { element, meldung(text), schliessen(wert), ergebnis }.
export function dialog({ titel, inhalt = [], knoepfe = [], name = '' }) {
  let fertigMit;
  const ergebnis = new Promise(ok => { fertigMit = ok; });
  const meldungsZeile = el('p', { class: 'dialog-meldung', role: 'alert', hidden: true });
  const leiste = el('div', { class: 'dialog-knoepfe' });
  const karte = el('div', { class: 'dialog-karte' }, el('h3', {}, titel), inhalt, meldungsZeile, leiste);
  const huelle = el('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', dataset: { dialog: name } },
                    karte);
  let offen = true;
  const schliessen = wert => {
    if (!offen) return;
    offen = false;
    huelle.remove();
    fertigMit(wert);
  };
  const meldung = text => {
    meldungsZeile.textContent = text || '';
    meldungsZeile.hidden = !text;
  };
  const alle = [];
  for (const k of knoepfe) {
    const b = el('button', { type: 'button', class: k.haupt ? 'haupt' : '', dataset: { wert: String(k.wert ?? '') } },
                 k.text);
    b.addEventListener('click', async () => {
      if (!k.aktion) return schliessen(k.wert ?? null);
      meldung('');
      for (const x of alle) x.disabled = true;
      let zu = false;
      try {
        zu = await k.aktion();
      } catch (e) {
        meldung(String(e && e.message ? e.message : e));
      } finally {
        for (const x of alle) x.disabled = false;
      }
      if (zu) schliessen(k.wert ?? true);
    });
    alle.push(b);
    leiste.append(b);
  }
  huelle.addEventListener('keydown', ev => {
    if (ev.key === 'Escape') schliessen(null);
    // Enter in a text field is the main button, never a form submission.
    if (ev.key === 'Enter' && ev.target instanceof HTMLInputElement && ev.target.type !== 'file') {
      ev.preventDefault();
      const haupt = alle.find(b => b.classList.contains('haupt'));
      if (haupt && !haupt.disabled) haupt.click();
    }
  });
  document.body.append(huelle);
  const erstes = karte.querySelector('input, select') || alle.find(b => b.classList.contains('haupt')) || alle[0];
  if (erstes) erstes.focus();
  return { element: huelle, meldung, schliessen, ergebnis };
}

// A question with the server's text: true when confirmed.
export async function bestaetigen({ titel, text, ja, name = 'bestaetigen' }) {
  const d = dialog({
    titel, name,
    inhalt: [el('p', { class: 'dialog-text' }, text)],
    knoepfe: [{ text: t('Abbrechen'), wert: false }, { text: ja, wert: true, haupt: true }],
  });
  return (await d.ergebnis) === true;
}

// A message with an OK button.
export async function mitteilen({ titel, text, name = 'mitteilung' }) {
  const d = dialog({ titel, name, inhalt: [el('p', { class: 'dialog-text' }, text)],
                     knoepfe: [{ text: 'OK', wert: true, haupt: true }] });
  await d.ergebnis;
}

// A label with its field.
export function feld(beschriftung, eingabe) {
  return el('label', { class: 'feld' }, el('span', {}, beschriftung), eingabe);
}
