// The turnout address counting of a command station whose counting the project keeps (the
// XpressNet station): shown on its card under "Schnittstellen & Geräte", switched there by an
// administrator. The server's refusals and a failed save are shown as they came.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Weichenzählung': 'Turnout counting',
  'RCN-213 (mit DCC-Weichenoffset)': 'RCN-213 (with DCC turnout offset)',
  'Roco-Werkszählung (ohne Offset)': 'Roco factory counting (without offset)',
  'unbekannt': 'unknown',
  'Weichenzählung umstellen': 'Switch turnout counting',
  'Umgestellt, aber nicht gespeichert — die Umstellung gilt, steht aber noch nicht in der Datei.':
    'Switched, but not saved — the switch holds, but is not in the file yet.',
  'Die Zählung legt fest, welcher Decoder zu einer Weichenadresse gehört. Gemerkte CV-Werte und Decoder-Zuordnungen bleiben bei ihren Nummern.':
    'The counting decides which decoder a turnout address belongs to. Remembered CV values and decoder assignments stay with their numbers.',
});

// The device types whose counting the project keeps.
const MIT_ZAEHLUNG = new Set([108]);

const LABEL = {
  rcn213: 'RCN-213 (mit DCC-Weichenoffset)',
  null: 'Roco-Werkszählung (ohne Offset)',
};

// The last message of each station's part: a new state redraws the cards, and a refusal shown
// a moment before must not vanish with the old part.
const letzteMeldung = new Map();
// The newest part of each station: an answer that arrives after a redraw is shown there, not
// only in the part that asked, which is no longer on the page.
const neuesterTeil = new Map();

export function hatWeichenZaehlung(deviceId) {
  return MIT_ZAEHLUNG.has(deviceId);
}

// The part of the card: the current counting, for an administrator the choice between the two.
export function weichenZaehlungTeil(itf, admin) {
  const stand = el('span', { dataset: { feld: 'zaehlung' } }, '…');
  const meldung = el('p', { class: 'meldung', dataset: { feld: 'zaehlung-meldung' }, hidden: true });
  const wahl = el('select', { dataset: { feld: 'zaehlung-wahl' }, title: t('Weichenzählung umstellen') },
    el('option', { value: 'rcn213' }, t(LABEL.rcn213)),
    el('option', { value: 'null' }, t(LABEL.null)));
  // An administrator reads the counting off the choice itself.
  wahl.hidden = !admin;
  stand.hidden = admin;
  const wurzel = el('div', { class: 'zaehlung-teil', dataset: { feld: 'weichenzaehlung' } },
    el('h4', {}, t('Weichenzählung')),
    el('p', {}, stand, ' ', wahl),
    el('p', { class: 'leise' }, t('Die Zählung legt fest, welcher Decoder zu einer Weichenadresse gehört. Gemerkte CV-Werte und Decoder-Zuordnungen bleiben bei ihren Nummern.')),
    meldung);

  const eigen = {
    zeigen(zaehlung) {
      stand.textContent = LABEL[zaehlung] ? t(LABEL[zaehlung]) : t('unbekannt');
      stand.dataset.wert = zaehlung || '';
      if (LABEL[zaehlung]) wahl.value = zaehlung;
    },
    melden(text) {
      meldung.hidden = !text;
      meldung.textContent = text || '';
    },
    fehlt() {
      stand.textContent = '';
      stand.hidden = false;
      wahl.hidden = true;
    },
  };
  neuesterTeil.set(itf.id, eigen);
  // This part and, where the cards were redrawn meanwhile, the one on the page now.
  const teile = () => new Set([eigen, neuesterTeil.get(itf.id) || eigen]);
  const zeigen = zaehlung => teile().forEach(x => x.zeigen(zaehlung));
  function melden(text) {
    if (text) letzteMeldung.set(itf.id, text);
    else letzteMeldung.delete(itf.id);
    teile().forEach(x => x.melden(text));
  }
  eigen.melden(letzteMeldung.get(itf.id));

  async function laden() {
    const a = await anfragen('/api/zubehoer/zaehlung?itf=' + encodeURIComponent(itf.id));
    if (!a.ok) {
      teile().forEach(x => x.fehlt());
      melden(serverText(a.meldung));
      return;
    }
    zeigen(a.daten.zaehlung);
  }

  wahl.addEventListener('change', async () => {
    wahl.disabled = true;
    const a = await anfragen('/api/zubehoer/zaehlung', { methode: 'POST',
      json: { itf: itf.id, rcn213: wahl.value === 'rcn213' } });
    wahl.disabled = false;
    if (!a.ok) {
      melden(serverText(a.meldung));
      await laden();
      return;
    }
    zeigen(a.daten.zaehlungNeu);
    melden(a.daten.gespeichert === false
      ? t('Umgestellt, aber nicht gespeichert — die Umstellung gilt, steht aber noch nicht in der Datei.') : '');
  });

  laden();
  return wurzel;
}
