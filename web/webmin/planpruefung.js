// The track plan check panel ("?panel=planpruefung"): the findings of GET
// /api/gleisplan/pruefung in the answer's order, errors and warnings told apart, the number of
// errors and blocks, a refresh, and a click on a finding with a target that shows the object on
// the track page of the window that opened the panel (else of every open window); docked, in
// the main window itself. Every text
// from the server goes in as text, never as HTML.

import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { el, element } from './dialog.js';

woerterbuchErgaenzen({
  'Neu prüfen': 'Check again',
  'Fehler': 'Error',
  'Warnung': 'Warning',
  '{fehler} Fehler · {bloecke} Blöcke': '{fehler} errors · {bloecke} blocks',
  'Keine Befunde — der Gleisplan ist in Ordnung.': 'No findings — the track plan is fine.',
  'Die Prüfung ist fehlgeschlagen: {fehler}': 'The check failed: {fehler}',
  'Im Gleisbild zeigen': 'Show on the track page',
  'Prüft …': 'Checking …',
});

const PFAD = '/api/gleisplan/pruefung';

// Shows an object on the track page: the window that opened the panel is asked directly; a
// panel without one asks every open window through the server.
export async function objektZeigen(art, id) {
  const daheim = window.opener && !window.opener.closed ? window.opener : null;
  if (daheim) {
    try {
      daheim.postMessage({ type: 'dravo:planzeige', art, id }, location.origin);
      return true;
    } catch {
      // Another origin by now: fall back to the server.
    }
  }
  const r = await fetch('/api/ui/zeige', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ art, id }),
  }).catch(() => null);
  return !!(r && r.ok);
}

export class PlanpruefungPanel {
  // zeigen(art, id): how a finding's object is shown; the docked form shows it in its own window.
  constructor(wurzel, zeigen = objektZeigen) {
    this.wurzel = wurzel;
    this.zeigen = zeigen;
    this.laeuft = false;
  }

  stop() {}

  start() {
    const kopf = element('div', 'pruefung-kopf');
    this.summe = element('span', 'pruefung-summe');
    this.knopf = el('button', { type: 'button', class: 'pruefung-neu', on: { click: () => this.laden() } }, t('Neu prüfen'));
    kopf.append(this.summe, this.knopf);
    this.meldung = element('p', 'pruefung-meldung');
    this.meldung.hidden = true;
    this.liste = element('ol', 'pruefung-liste');
    this.liste.id = 'pruefung-liste';
    this.wurzel.replaceChildren(kopf, this.meldung, this.liste);
    this.laden();
  }

  async laden() {
    if (this.laeuft) return;
    this.laeuft = true;
    this.knopf.disabled = true;
    this.summe.textContent = t('Prüft …');
    try {
      const r = await fetch(PFAD, { cache: 'no-store' });
      if (!r.ok) throw new Error((await r.text().catch(() => '')).trim() || String(r.status));
      this.zeichnen(await r.json());
      this.melden('');
    } catch (e) {
      this.summe.textContent = '';
      this.liste.replaceChildren();
      this.melden(t('Die Prüfung ist fehlgeschlagen: {fehler}', { fehler: serverText(e.message) }));
    } finally {
      this.laeuft = false;
      this.knopf.disabled = false;
    }
  }

  melden(text) {
    this.meldung.textContent = text;
    this.meldung.hidden = !text;
  }

  zeichnen(antwort) {
    const befunde = antwort && Array.isArray(antwort.befunde) ? antwort.befunde : [];
    const zahl = x => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
    this.summe.textContent = t('{fehler} Fehler · {bloecke} Blöcke', { fehler: zahl(antwort && antwort.fehler), bloecke: zahl(antwort && antwort.bloecke) });
    if (!befunde.length) {
      this.liste.replaceChildren(el('li', { class: 'pruefung-leer' }, t('Keine Befunde — der Gleisplan ist in Ordnung.')));
      return;
    }
    this.liste.replaceChildren(...befunde.map(b => this.eintrag(b || {})));
  }

  eintrag(b) {
    const fehler = typeof b.stufe === 'number' && b.stufe > 2;
    const li = element('li', 'pruefung-befund ' + (fehler ? 'stufe-fehler' : 'stufe-warnung'));
    li.dataset.art = typeof b.art === 'string' ? b.art : '';
    const stufe = element('span', 'pruefung-stufe', fehler ? t('Fehler') : t('Warnung'));
    const text = element('div', 'pruefung-text', serverText(typeof b.text === 'string' ? b.text : ''));
    const hinweis = element('div', 'pruefung-hinweis', serverText(typeof b.hinweis === 'string' ? b.hinweis : ''));
    li.append(stufe, text, hinweis);
    const art = typeof b.zielArt === 'string' ? b.zielArt : '';
    const id = typeof b.zielId === 'string' ? b.zielId : '';
    if (art && id) {
      li.classList.add('mit-ziel');
      li.tabIndex = 0;
      li.title = t('Im Gleisbild zeigen');
      li.dataset.ziel = art + ':' + id;
      const zeigen = () => this.zeigen(art, id);
      li.addEventListener('click', zeigen);
      li.addEventListener('keydown', ev => { if (ev.key === 'Enter') zeigen(); });
    }
    return li;
  }
}
