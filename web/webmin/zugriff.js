// System page "Benutzer & Rechte". The administrator at the layout computer sees the network
// server's switches, the editing mode, the access password with the role it grants and the
// list of browsers with their roles; every other browser sees its own session and can unlock
// itself with the access password. The server decides: the page only offers what the
// session's view allows.
//
// Passwords stay in their fields until sent in a request body: they are never stored, logged or
// put into an address, and the field is emptied once the request is out.

import { anfragen } from './api.js';
import { el, feld } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

const ROLLEN = [
  ['observe', 'Beobachten'],
  ['operate', 'Bedienen'],
  ['edit', 'Bearbeiten'],
  ['admin', 'Verwalten'],
];

woerterbuchErgaenzen({
  'Benutzer & Rechte': 'Users & rights',
  'Netzwerkserver': 'Network server',
  'Netzwerkserver eingeschaltet': 'Network server on',
  'Beim Programmstart einschalten': 'Switch on at program start',
  'Bearbeiten im Netzwerk': 'Editing on the network',
  'Nur auf diesem Rechner': 'On this computer only',
  'Auch freigegebene Browser im Netzwerk (live synchronisiert)': 'Approved browsers on the network too (live synchronised)',
  'Zugriffs-Passwort': 'Access password',
  'Passwort': 'Password',
  'schaltet frei auf': 'unlocks to',
  'Passwort setzen': 'Set password',
  'Passwort entfernen': 'Remove password',
  'Kein Zugriffs-Passwort gesetzt.': 'No access password set.',
  'Gesetzt: Browser im Netzwerk schalten sich damit auf „{rolle}“ frei.': 'Set: browsers on the network unlock themselves to "{rolle}" with it.',
  'Browser': 'Browsers',
  'Adresse': 'Address',
  'Zustand': 'State',
  'Recht': 'Right',
  'verbunden': 'connected',
  'getrennt': 'disconnected',
  'gesperrt': 'blocked',
  'dieser Rechner: immer Verwalten': 'this computer: always administer',
  'Dieser Browser': 'This browser',
  'Freischalten': 'Unlock',
  'Mit dem Zugriffs-Passwort bekommt dieser Browser mehr Rechte.': 'The access password gives this browser more rights.',
  'Es ist kein Zugriffs-Passwort gesetzt. Rechte vergibt die Verwaltung am Anlagenrechner.':
    'No access password is set. Rights are given by the administration at the layout computer.',
  'Rollen, Passwort und Netzwerkzugang verwaltet der Anlagenrechner.':
    'Roles, password and network access are managed at the layout computer.',
  'Freigeschaltet: {rolle}.': 'Unlocked: {rolle}.',
  'Passwort gesetzt.': 'Password set.',
  'Passwort entfernt.': 'Password removed.',
  'Beobachten': 'Observe',
  'Bedienen': 'Operate',
  'Bearbeiten': 'Edit',
  'Verwalten': 'Administer',
});

function rollenWahl(wert, name) {
  return el('select', { dataset: { feld: name } },
            ROLLEN.map(([r, label]) => el('option', { value: r, selected: r === wert }, t(label))));
}

function zeileSetzen(p, text) {
  p.textContent = text || '';
  p.hidden = !text;
}

// A password field that no browser fills in or remembers on its own.
function passwortFeld(name) {
  return el('input', { type: 'password', autocomplete: 'new-password', spellcheck: false, dataset: { feld: name } });
}

export function zugriffSeite(u, wurzel) {
  // --- the administrator at the layout computer -------------------------------------------
  const netzText = el('p', { class: 'leise', dataset: { feld: 'netz-status' } });
  const netzAn = el('input', { type: 'checkbox', dataset: { schalter: 'enabled' } });
  const netzStart = el('input', { type: 'checkbox', dataset: { schalter: 'autoStart' } });
  const adressen = el('ul', { class: 'adressen' });
  const netzMeldung = el('p', { class: 'dialog-meldung', role: 'alert', hidden: true });
  const modusLokal = el('input', { type: 'radio', name: 'bearbeiten', value: 'host_only' });
  const modusLive = el('input', { type: 'radio', name: 'bearbeiten', value: 'approved_live' });
  const modusMeldung = el('p', { class: 'dialog-meldung', role: 'alert', hidden: true });
  const pwStand = el('p', { class: 'leise', dataset: { feld: 'passwort-stand' } });
  const pwEingabe = passwortFeld('passwort');
  const pwRolle = rollenWahl('edit', 'passwort-rolle');
  pwRolle.querySelector('option[value="observe"]').remove();
  const pwMeldung = el('p', { class: 'seiten-meldung', role: 'status', hidden: true, dataset: { feld: 'passwort-meldung' } });
  const browserListe = el('tbody');
  const listenMeldung = el('p', { class: 'dialog-meldung', role: 'alert', hidden: true });

  const verwaltung = el('div', { class: 'zugriff-verwaltung' },
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Netzwerkserver')), netzText,
       el('label', { class: 'wahl' }, netzAn, ' ', t('Netzwerkserver eingeschaltet')),
       el('label', { class: 'wahl' }, netzStart, ' ', t('Beim Programmstart einschalten')),
       adressen, netzMeldung),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Bearbeiten im Netzwerk')),
       el('label', { class: 'wahl' }, modusLokal, ' ', t('Nur auf diesem Rechner')),
       el('label', { class: 'wahl' }, modusLive, ' ', t('Auch freigegebene Browser im Netzwerk (live synchronisiert)')),
       modusMeldung),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Zugriffs-Passwort')), pwStand,
       el('div', { class: 'zeile' }, feld(t('Passwort'), pwEingabe), feld(t('schaltet frei auf'), pwRolle)),
       el('div', { class: 'knopfreihe' },
          el('button', { type: 'button', dataset: { aktion: 'passwort-setzen' }, on: { click: () => passwortSenden(false) } },
             t('Passwort setzen')),
          el('button', { type: 'button', dataset: { aktion: 'passwort-entfernen' }, on: { click: () => passwortSenden(true) } },
             t('Passwort entfernen'))),
       pwMeldung),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Browser')),
       el('table', { class: 'anlagen' },
          el('thead', {}, el('tr', {}, el('th', {}, t('Browser')), el('th', {}, t('Adresse')),
                                   el('th', {}, t('Zustand')), el('th', {}, t('Recht')))),
          browserListe),
       listenMeldung));

  // --- every other browser ----------------------------------------------------------------
  const eigenName = el('strong', { dataset: { feld: 'eigener-name' } });
  const eigenAdresse = el('span', { dataset: { feld: 'eigene-adresse' } });
  const eigenRolle = el('strong', { dataset: { feld: 'eigene-rolle' } });
  const entsperrEingabe = passwortFeld('entsperren');
  const entsperrMeldung = el('p', { class: 'seiten-meldung', role: 'status', hidden: true, dataset: { feld: 'entsperren-meldung' } });
  const entsperrKnopf = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'freischalten' },
                                       on: { click: () => freischalten() } }, t('Freischalten'));
  // Enter in a password field sends it; there is no form that could put it into an address.
  const mitEnter = (eingabe, fn) => eingabe.addEventListener('keydown', ev => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      fn();
    }
  });
  mitEnter(pwEingabe, () => passwortSenden(false));
  mitEnter(entsperrEingabe, () => freischalten());
  const entsperren = el('div', {},
    el('p', { class: 'leise' }, t('Mit dem Zugriffs-Passwort bekommt dieser Browser mehr Rechte.')),
    el('div', { class: 'zeile' }, feld(t('Zugriffs-Passwort'), entsperrEingabe), entsperrKnopf));
  const ohnePasswort = el('p', { class: 'leise' },
                          t('Es ist kein Zugriffs-Passwort gesetzt. Rechte vergibt die Verwaltung am Anlagenrechner.'));
  const eigene = el('div', { class: 'zugriff-eigen' },
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Dieser Browser')),
       el('p', {}, eigenName), el('p', { class: 'leise' }, t('Adresse'), ': ', eigenAdresse),
       el('p', {}, t('Recht'), ': ', eigenRolle)),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Freischalten')), entsperren, ohnePasswort, entsperrMeldung,
       el('p', { class: 'leise' }, t('Rollen, Passwort und Netzwerkzugang verwaltet der Anlagenrechner.'))));

  wurzel.replaceChildren(el('h2', {}, t('Benutzer & Rechte')), verwaltung, eigene);

  const sitzung = () => (u.sitzung() && u.sitzung().session) || null;
  const policy = () => (u.sitzung() && u.sitzung().policy) || {};
  const lokalerVerwalter = () => {
    const s = sitzung();
    return !!(s && s.local && u.darf('admin'));
  };

  // --- administration -----------------------------------------------------------------------

  function netzZeichnen(n) {
    if (!n) return;
    netzText.textContent = serverText(n.statusText);
    netzAn.checked = !!n.enabled;
    netzStart.checked = !!n.autoStart;
    adressen.replaceChildren(...(Array.isArray(n.endpoints) ? n.endpoints : []).map(e =>
      el('li', { class: e.primary ? 'haupt' : '' }, e.url || '', e.anzeige || e.interface ? ` (${e.anzeige || e.interface})` : '')));
  }

  async function netzLaden() {
    const a = await anfragen('/api/access/network');
    zeileSetzen(netzMeldung, a.ok ? '' : a.meldung);
    if (a.ok) netzZeichnen(a.daten.network);
  }

  async function netzSchalten(schluessel, wert) {
    const a = await anfragen('/api/access/network', { methode: 'POST', json: { [schluessel]: wert } });
    zeileSetzen(netzMeldung, a.ok ? '' : a.meldung);
    if (a.ok) netzZeichnen(a.daten.network);
    else await netzLaden();
  }
  netzAn.addEventListener('change', () => netzSchalten('enabled', netzAn.checked));
  netzStart.addEventListener('change', () => netzSchalten('autoStart', netzStart.checked));

  function policyZeichnen(p) {
    modusLive.checked = p.editingMode === 'approved_live';
    modusLokal.checked = !modusLive.checked;
    const label = (ROLLEN.find(([r]) => r === p.passwordRole) || [])[1];
    pwStand.textContent = p.passwordSet
      ? t('Gesetzt: Browser im Netzwerk schalten sich damit auf „{rolle}“ frei.', { rolle: t(label || 'Bedienen') })
      : t('Kein Zugriffs-Passwort gesetzt.');
  }

  for (const r of [modusLokal, modusLive]) {
    r.addEventListener('change', async () => {
      const a = await anfragen('/api/access/policy', { methode: 'POST', json: { editingMode: r.value } });
      zeileSetzen(modusMeldung, a.ok ? '' : a.meldung);
      if (a.ok) policyZeichnen(a.daten.policy || {});
    });
  }

  async function passwortSenden(entfernen) {
    const password = entfernen ? '' : pwEingabe.value;
    pwEingabe.value = '';
    const a = await anfragen('/api/access/password', { methode: 'POST', json: { password, role: pwRolle.value } });
    zeileSetzen(pwMeldung, a.ok ? (entfernen ? t('Passwort entfernt.') : t('Passwort gesetzt.')) : a.meldung);
    pwMeldung.dataset.fehler = a.ok ? 'nein' : 'ja';
    if (a.ok) policyZeichnen(a.daten.policy || {});
  }

  function browserZeile(s) {
    let recht;
    if (s.local) {
      // The sentence names the role already.
      recht = el('span', { class: 'leise', dataset: { feld: 'lokal-recht' } }, t('dieser Rechner: immer Verwalten'));
    } else {
      recht = rollenWahl(s.role, 'rolle');
      recht.addEventListener('change', async () => {
        const a = await anfragen('/api/access/role', { methode: 'POST', json: { id: s.id, role: recht.value } });
        zeileSetzen(listenMeldung, a.ok ? '' : a.meldung);
        await sitzungenLaden({ erzwingen: true });
      });
    }
    const zustand = s.blocked ? t('gesperrt') : s.connected ? t('verbunden') : t('getrennt');
    return el('tr', { dataset: { id: s.id || '', lokal: s.local ? 'ja' : 'nein' } },
      el('td', {}, serverText(s.label) || s.shortId || '', el('br'), el('span', { class: 'leise' }, s.activity || '')),
      el('td', {}, s.ip || ''),
      el('td', {}, zustand),
      el('td', {}, recht, s.local ? null : ' ',
         s.local ? null : el('span', { class: 'leise', dataset: { feld: 'rollen-label' } }, serverText(s.roleLabel))));
  }

  let listenNummer = 0;
  // erzwingen: also when a choice in the list has the focus (after that choice was sent).
  async function sitzungenLaden({ erzwingen = false } = {}) {
    const nummer = ++listenNummer;
    const a = await anfragen('/api/access/sessions');
    if (nummer !== listenNummer) return;
    if (!a.ok) {
      zeileSetzen(listenMeldung, a.meldung);
      return;
    }
    policyZeichnen(a.daten.policy || {});
    // A choice being made is not torn away under the pointer.
    if (!erzwingen && browserListe.contains(document.activeElement)) return;
    const liste = Array.isArray(a.daten.sessions) ? a.daten.sessions : [];
    browserListe.replaceChildren(...liste.map(browserZeile));
  }

  // --- this browser -----------------------------------------------------------------------------

  async function freischalten() {
    const password = entsperrEingabe.value;
    entsperrEingabe.value = '';
    if (!password) return;
    entsperrKnopf.disabled = true;
    const a = await anfragen('/api/access/unlock', { methode: 'POST', json: { password } });
    entsperrKnopf.disabled = false;
    entsperrMeldung.dataset.fehler = a.ok ? 'nein' : 'ja';
    if (!a.ok) {
      zeileSetzen(entsperrMeldung, a.meldung);
      return;
    }
    const neu = a.daten.session || {};
    zeileSetzen(entsperrMeldung, t('Freigeschaltet: {rolle}.', { rolle: serverText(neu.roleLabel) }));
    u.sitzungSetzen({ ...(u.sitzung() || {}), session: neu, policy: a.daten.policy || policy() });
  }

  let verwaltungGeladen = false;
  return {
    // gezeigt: the page has just been opened; herzschlag: a new session view arrived.
    zeichnen({ gezeigt = false, herzschlag = false } = {}) {
      const admin = lokalerVerwalter();
      verwaltung.hidden = !admin;
      eigene.hidden = admin;
      const s = sitzung();
      if (gezeigt || !admin) verwaltungGeladen = false;
      if (admin) {
        if (!verwaltungGeladen) {
          verwaltungGeladen = true;
          policyZeichnen(policy());
          netzLaden();
          sitzungenLaden();
        } else if (herzschlag) {
          sitzungenLaden();
        }
        return;
      }
      eigenName.textContent = s ? (s.label || s.shortId || '') : '';
      eigenAdresse.textContent = s ? (s.ip || '') : '';
      eigenRolle.textContent = s ? serverText(s.roleLabel || s.role || '') : '';
      const mitPasswort = !!policy().passwordSet;
      entsperren.hidden = !mitPasswort;
      ohnePasswort.hidden = mitPasswort;
    },
  };
}
