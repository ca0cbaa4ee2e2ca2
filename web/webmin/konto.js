// System page "Kaspen-Konto": the portal account of this PC. Shows whether it is signed in, and
// signs in with the device code: the user code and the portal's confirmation address as a link,
// followed by asking GET /api/portal while the run waits; cancel and sign-out. The top bar's
// badge follows the hello block's "portal" part.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

const STAND = '/api/portal';
const FOLGEN_MS = 2000;

woerterbuchErgaenzen({
  'Kaspen-Konto': 'Kaspen account',
  'Anmelden': 'Sign in',
  'Abmelden': 'Sign out',
  'Abbrechen': 'Cancel',
  'Nicht angemeldet.': 'Not signed in.',
  'Angemeldet als {name}': 'Signed in as {name}',
  'seit {zeit}': 'since {zeit}',
  'gültig bis {zeit}': 'valid until {zeit}',
  'Die Anmeldung ist abgelaufen oder wurde vom Portal abgewiesen — bitte neu anmelden.':
    'The sign-in has expired or was refused by the portal — please sign in again.',
  'Diesen Code auf der Seite des Portals eingeben und bestätigen:':
    'Enter and confirm this code on the portal’s page:',
  'Wartet auf die Freigabe …': 'Waiting for approval …',
  'Gerät': 'Device',
  'Der Stand des Kontos ließ sich nicht laden: {fehler}': 'The account state could not be loaded: {fehler}',
  'Kaspen: wartet …': 'Kaspen: waiting …',
});

function zeit(text) {
  const d = new Date(text);
  return isNaN(d) ? text : d.toLocaleString();
}

export function kontoSeite(u, wurzel) {
  const zustand = el('p', { dataset: { feld: 'zustand' } });
  const details = el('p', { class: 'leise', dataset: { feld: 'details' } });
  const warnung = el('p', { class: 'warnung', dataset: { feld: 'warnung' }, hidden: true });
  const code = el('div', { dataset: { feld: 'code' }, hidden: true });
  const fehler = el('p', { class: 'warnung', dataset: { feld: 'fehler' }, hidden: true });
  const meldung = el('p', { class: 'warnung', dataset: { feld: 'meldung' }, hidden: true });
  const anmelden = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'anmelden' },
                                  on: { click: () => senden('/api/portal/anmelden') } }, t('Anmelden'));
  const abbrechen = el('button', { type: 'button', dataset: { aktion: 'abbrechen' },
                                   on: { click: () => senden('/api/portal/abbrechen') } }, t('Abbrechen'));
  const abmelden = el('button', { type: 'button', dataset: { aktion: 'abmelden' },
                                  on: { click: () => senden('/api/portal/abmelden') } }, t('Abmelden'));
  wurzel.replaceChildren(
    el('h2', {}, t('Kaspen-Konto')),
    el('div', { class: 'karte breit', dataset: { karte: 'portal' } },
       zustand, details, warnung, code, fehler, meldung,
       el('p', {}, anmelden, ' ', abbrechen, ' ', abmelden)));

  let folgen = null;

  function zeigen(s) {
    const tokenDa = s.angemeldet || s.abgelaufen;
    zustand.textContent = s.angemeldet ? t('Angemeldet als {name}', { name: s.name || '' })
      : s.wartet && !s.fehler ? t('Wartet auf die Freigabe …') : t('Nicht angemeldet.');
    const teile = [];
    if (s.seit && tokenDa) teile.push(t('seit {zeit}', { zeit: zeit(s.seit) }));
    if (s.gueltigBis && tokenDa) teile.push(t('gültig bis {zeit}', { zeit: zeit(s.gueltigBis) }));
    if (s.geraet) teile.push(t('Gerät') + ' ' + s.geraet);
    details.textContent = teile.join(' · ');
    const warnungen = [];
    if (s.abgelaufen) warnungen.push(t('Die Anmeldung ist abgelaufen oder wurde vom Portal abgewiesen — bitte neu anmelden.'));
    if (s.kontoWechsel) warnungen.push(serverText(s.kontoWechsel));
    warnung.textContent = warnungen.join(' ');
    warnung.hidden = !warnungen.length;
    if (s.wartet && s.userCode && !s.fehler) {
      code.replaceChildren(
        el('p', {}, t('Diesen Code auf der Seite des Portals eingeben und bestätigen:'),
           ' ', el('strong', { dataset: { feld: 'usercode' } }, s.userCode)),
        s.url ? el('p', {}, el('a', { href: s.url, target: '_blank', rel: 'noopener', dataset: { feld: 'url' } }, s.url)) : '');
      code.hidden = false;
    } else {
      code.hidden = true;
    }
    fehler.textContent = s.fehler ? serverText(s.fehler) : '';
    fehler.hidden = !s.fehler;
    anmelden.hidden = tokenDa || (s.wartet && !s.fehler);
    abbrechen.hidden = !s.wartet;
    abmelden.hidden = !tokenDa;
    clearTimeout(folgen);
    // Followed while the run waits; a failed run waits for the user.
    folgen = s.wartet && !s.fehler ? setTimeout(laden, FOLGEN_MS) : null;
  }

  function melden(text) {
    meldung.textContent = text;
    meldung.hidden = !text;
  }

  async function laden() {
    const a = await anfragen(STAND);
    if (!a.ok || !a.daten) return melden(t('Der Stand des Kontos ließ sich nicht laden: {fehler}', { fehler: a.meldung }));
    melden('');
    zeigen(a.daten);
  }

  async function senden(pfad) {
    const a = await anfragen(pfad, { methode: 'POST' });
    if (!a.ok || !a.daten) {
      melden(serverText(a.meldung));
      return laden();
    }
    melden('');
    zeigen(a.daten);
  }

  return {
    zeichnen({ gezeigt = false } = {}) {
      if (gezeigt) laden();
    },
  };
}

// The top bar's badge from the hello's "portal" block: the account's name, or the waiting run.
export function portalAbzeichen(knoten, block) {
  if (!knoten) return;
  const b = block && typeof block === 'object' ? block : {};
  // Short, so the bar keeps its room at 1280 px; the title says what it is.
  if (b.angemeldet) {
    knoten.textContent = '☁ ' + (b.name || t('Kaspen-Konto'));
    knoten.title = t('Kaspen-Konto');
  } else if (b.wartet) {
    knoten.textContent = '☁ …';
    knoten.title = t('Kaspen: wartet …');
  }
  knoten.hidden = !b.angemeldet && !b.wartet;
  knoten.dataset.portal = b.angemeldet ? 'angemeldet' : b.wartet ? 'wartet' : 'ab';
}
