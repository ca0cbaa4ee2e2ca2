// System page "Support": a new request to the customer portal (topic, subject, description,
// the version text sent with it, the track plan attached on request — with the reason when that
// is impossible — and a screenshot), the list of this account's requests, and the conversation
// of one request with its answers and pictures, an answer with a picture, closing it and
// sharing the linked track plan. The server talks to the portal; refusals are shown with the
// server's German message.

import { anfragen } from './api.js';
import { el, feld } from './dialog.js';
import { sprache, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Support': 'Support',
  'Neue Anfrage': 'New request',
  'Themenbereich': 'Topic',
  '— kein Thema —': '— no topic —',
  'Betreff': 'Subject',
  'Beschreibung': 'Description',
  'Version': 'Version',
  'Gleisplan anhängen': 'Attach track plan',
  'Screenshot': 'Screenshot',
  'Abschicken': 'Send',
  'Meine Anfragen': 'My requests',
  'Keine Anfragen.': 'No requests.',
  'Nicht am Kaspen-Konto angemeldet — Support-Anfragen brauchen eine Anmeldung (System → Kaspen-Konto).':
    'Not signed in to the Kaspen account — support requests need a sign-in (System → Kaspen account).',
  'Offene Anfragen: {offen} von {max}': 'Open requests: {offen} of {max}',
  'Anfrage #{nr} abgeschickt.': 'Request #{nr} sent.',
  'Der Screenshot ging nicht mit: {fehler}': 'The screenshot did not go along: {fehler}',
  'Öffnen': 'Open',
  'im Kundenportal': 'in the customer portal',
  'Antwort': 'Answer',
  'Antworten': 'Reply',
  'Bild': 'Picture',
  'Schließen erklären': 'Declare closed',
  'Gleisplan freigeben': 'Share track plan',
  'Freigabe zurückziehen': 'Withdraw sharing',
  'Das Bild ging nicht mit: {fehler}': 'The picture did not go along: {fehler}',
  'Anfrage #{nr}: {betreff}': 'Request #{nr}: {betreff}',
  'Status': 'Status',
  'Zurück zur Liste': 'Back to the list',
  // The server's reasons why no track plan can be attached.
  'Die Online-Sicherung ist für dieses Projekt abgeschaltet (System → Projekt).':
    'The online backup is switched off for this project (System → Project).',
  'Das Projekt ist noch nicht online gesichert — einmal unter System → Projekt einrichten.':
    'The project is not backed up online yet — set it up once under System → Project.',
});

export function supportSeite(u, wurzel) {
  const zustand = el('p', { dataset: { feld: 'support-zustand' } });
  const fehler = el('p', { class: 'warnung', dataset: { feld: 'support-fehler' }, hidden: true });
  const hinweis = el('p', { class: 'leise', dataset: { feld: 'support-hinweis' } });
  const meldung = el('p', { class: 'meldung', role: 'status', dataset: { feld: 'support-meldung' }, hidden: true });

  const thema = el('select', { dataset: { feld: 'thema' } });
  const betreff = el('input', { type: 'text', dataset: { feld: 'betreff' } });
  const beschreibung = el('textarea', { rows: 6, dataset: { feld: 'beschreibung' } });
  const version = el('span', { class: 'leise', dataset: { feld: 'version' } });
  const plan = el('input', { type: 'checkbox', dataset: { feld: 'plan' } });
  const planGrund = el('span', { class: 'leise', dataset: { feld: 'plan-grund' } });
  const bild = el('input', { type: 'file', accept: 'image/png,image/jpeg', dataset: { feld: 'bild' } });
  const abschicken = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'abschicken' },
                                    on: { click: () => senden() } }, t('Abschicken'));
  const neu = el('div', { class: 'karte breit', dataset: { karte: 'support-neu' } },
    el('h2', {}, t('Neue Anfrage')),
    feld(t('Themenbereich'), thema), feld(t('Betreff'), betreff), feld(t('Beschreibung'), beschreibung),
    el('p', {}, t('Version'), ': ', version),
    el('label', {}, plan, ' ', t('Gleisplan anhängen'), ' ', planGrund),
    feld(t('Screenshot'), bild),
    el('div', { class: 'knopfreihe' }, abschicken), meldung);

  const liste = el('tbody');
  const leer = el('p', { class: 'leise', hidden: true }, t('Keine Anfragen.'));
  const offen = el('p', { class: 'leise', dataset: { feld: 'offen' } });
  const meine = el('div', { class: 'karte breit', dataset: { karte: 'support-liste' } },
    el('h2', {}, t('Meine Anfragen')), offen,
    el('table', { class: 'anlagen' },
       el('thead', {}, el('tr', {}, el('th', {}, '#'), el('th', {}, t('Betreff')), el('th', {}, t('Themenbereich')),
                                el('th', {}, t('Status')), el('th', {}))),
       liste),
    leer);

  const verlauf = el('div', { class: 'karte breit', dataset: { karte: 'support-verlauf' }, hidden: true });

  wurzel.replaceChildren(el('h2', {}, t('Support')), zustand, fehler, hinweis, neu, meine, verlauf);

  function melden(text) {
    meldung.textContent = text || '';
    meldung.hidden = !text;
  }

  function kategorieName(k) {
    return sprache() === 'en' && k.name_en ? k.name_en : k.name;
  }

  function zeigen(st) {
    zustand.textContent = st.angemeldet ? '' : t('Nicht am Kaspen-Konto angemeldet — Support-Anfragen brauchen eine Anmeldung (System → Kaspen-Konto).');
    zustand.hidden = !!st.angemeldet;
    fehler.textContent = st.fehler || '';
    fehler.hidden = !st.fehler;
    hinweis.textContent = (sprache() === 'en' ? st.hinweisEn : st.hinweisDe) || '';
    neu.hidden = !st.angemeldet;
    meine.hidden = !st.angemeldet;
    version.textContent = st.version || '';
    thema.replaceChildren(el('option', { value: '0' }, t('— kein Thema —')),
      ...(st.kategorien || []).map(k => el('option', { value: String(k.id) }, kategorieName(k))));
    const p = st.plan || {};
    plan.disabled = !p.moeglich;
    if (!p.moeglich) plan.checked = false;
    planGrund.textContent = p.moeglich ? (p.name ? `(${p.name})` : '') : t(p.grund || '');
    const g = st.grenzen || {};
    if (g.betreff > 0) betreff.maxLength = g.betreff;
    if (g.beschreibung > 0) beschreibung.maxLength = g.beschreibung;
    offen.textContent = st.maxOffen > 0 ? t('Offene Anfragen: {offen} von {max}', { offen: st.offen || 0, max: st.maxOffen }) : '';
    const anfragenListe = st.anfragen || [];
    liste.replaceChildren(...anfragenListe.map(a => el('tr', { dataset: { anfrage: a.id } },
      el('td', {}, String(a.id)), el('td', {}, a.betreff || ''),
      el('td', {}, (sprache() === 'en' && a.kategorie_en) || a.kategorie || ''),
      el('td', {}, a.status || ''),
      el('td', { class: 'knopfreihe' },
         el('button', { type: 'button', dataset: { aktion: 'anfrage-oeffnen' }, on: { click: () => ticketZeigen(a.id) } }, t('Öffnen')),
         el('a', { href: a.link, target: '_blank', rel: 'noopener' }, t('im Kundenportal'))))));
    leer.hidden = anfragenListe.length > 0;
  }

  async function laden() {
    const a = await anfragen('/api/portal/support');
    if (!a.ok) {
      fehler.textContent = a.meldung;
      fehler.hidden = false;
      return;
    }
    zeigen(a.daten || {});
  }

  async function senden() {
    melden('');
    const f = new FormData();
    f.append('betreff', betreff.value);
    f.append('beschreibung', beschreibung.value);
    f.append('kategorie', thema.value);
    if (plan.checked) f.append('plan', '1');
    if (bild.files && bild.files[0]) f.append('datei', bild.files[0], bild.files[0].name);
    abschicken.disabled = true;
    const a = await anfragen('/api/portal/support/anfrage', { methode: 'POST', form: f });
    abschicken.disabled = false;
    if (!a.ok) return melden(a.meldung);
    const e = a.daten || {};
    const teile = [t('Anfrage #{nr} abgeschickt.', { nr: e.id })];
    if (e.anhangFehler) teile.push(t('Der Screenshot ging nicht mit: {fehler}', { fehler: e.anhangFehler }));
    melden(teile.join(' '));
    betreff.value = '';
    beschreibung.value = '';
    bild.value = '';
    await laden();
  }

  function ereignis(e) {
    return el('li', { class: e.eigen ? 'eigen' : '', dataset: { ereignis: e.id } },
      el('span', { class: 'leise' }, `${e.angelegt || ''} · ${e.autor || e.rolle || ''}`), ' ',
      e.text || e.wert || e.art || '');
  }

  function verlaufZeigen(tk, hinweisText) {
    const antwort = el('textarea', { rows: 3, dataset: { feld: 'antwort' } });
    const antwortBild = el('input', { type: 'file', accept: 'image/png,image/jpeg', dataset: { feld: 'antwort-bild' } });
    const verlaufMeldung = el('p', { class: 'meldung', role: 'status', dataset: { feld: 'verlauf-meldung' }, hidden: !hinweisText }, hinweisText || '');
    const r = tk.rechte || {};
    const bilder = (tk.attachments || []).map(an => el('figure', { dataset: { anhang: an.id } },
      el('img', { src: `/api/portal/support/ticket/anhang?id=${tk.id}&aid=${an.id}`, alt: an.dateiname, style: 'max-width: 320px' }),
      el('figcaption', { class: 'leise' }, an.dateiname)));
    async function schritt(pfad, init) {
      const a = await anfragen(pfad, init);
      if (!a.ok) {
        verlaufMeldung.textContent = a.meldung;
        verlaufMeldung.hidden = false;
        return;
      }
      const neuTk = a.daten || {};
      verlaufZeigen(neuTk, neuTk.anhangFehler ? t('Das Bild ging nicht mit: {fehler}', { fehler: neuTk.anhangFehler }) : '');
    }
    const antworten = () => {
      const f = new FormData();
      f.append('id', String(tk.id));
      f.append('text', antwort.value);
      if (antwortBild.files && antwortBild.files[0]) f.append('datei', antwortBild.files[0], antwortBild.files[0].name);
      return schritt('/api/portal/support/ticket/antwort', { methode: 'POST', form: f });
    };
    const knoepfe = [];
    if (r.kommentieren)
      knoepfe.push(el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'antworten' }, on: { click: antworten } }, t('Antworten')));
    if (r.schliessen)
      knoepfe.push(el('button', { type: 'button', dataset: { aktion: 'schliessen' },
                                  on: { click: () => schritt('/api/portal/support/ticket/schliessen', { methode: 'POST', json: { id: tk.id } }) } },
                      t('Schließen erklären')));
    if (r.freigabe)
      knoepfe.push(el('button', { type: 'button', dataset: { aktion: 'freigabe' },
                                  on: { click: () => schritt('/api/portal/support/ticket/freigabe', { methode: 'POST', json: { id: tk.id, freigabe: !tk.freigabe } }) } },
                      tk.freigabe ? t('Freigabe zurückziehen') : t('Gleisplan freigeben')));
    knoepfe.push(el('button', { type: 'button', dataset: { aktion: 'zur-liste' }, on: { click: () => { verlauf.hidden = true; laden(); } } }, t('Zurück zur Liste')));
    verlauf.replaceChildren(
      el('h2', {}, t('Anfrage #{nr}: {betreff}', { nr: tk.id, betreff: tk.betreff || '' })),
      el('p', { class: 'leise' }, `${t('Status')}: ${tk.status || ''}`, ' · ',
         el('a', { href: tk.link, target: '_blank', rel: 'noopener' }, t('im Kundenportal'))),
      el('p', {}, tk.beschreibung || ''),
      el('ul', { class: 'support-ereignisse' }, (tk.events || []).map(ereignis)),
      el('div', { class: 'support-bilder' }, bilder),
      // replaceChildren writes null as the word "null": an absent part is an empty text.
      r.kommentieren ? feld(t('Antwort'), antwort) : '',
      r.anhaengen ? feld(t('Bild'), antwortBild) : '',
      el('div', { class: 'knopfreihe' }, knoepfe),
      verlaufMeldung);
    verlauf.hidden = false;
  }

  async function ticketZeigen(id) {
    const a = await anfragen(`/api/portal/support/ticket?id=${id}`);
    if (!a.ok) return melden(a.meldung);
    verlaufZeigen(a.daten || {}, '');
  }

  return {
    zeichnen({ gezeigt = false } = {}) {
      if (gezeigt) laden();
    },
  };
}
