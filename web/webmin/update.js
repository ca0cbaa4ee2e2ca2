// System page "Update": the installed version and its channel, a check against the update
// server (GET /api/update) with the newest version and what is new in the page's language,
// whether the list is signed and the version can be installed here, the daily automatic check,
// the update hint's chip, and the install run followed through GET /api/update/install.
// The shell's part: a newer version in the state's "update" that no mark covers is announced
// once (updateHinweisMelden).

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';

const PRUEFEN = '/api/update';
const MARKE = '/api/update/marke';
const EINSTELLUNG = '/api/update/einstellung';
const INSTALL = '/api/update/install';
const FOLGEN_MS = 1000;

woerterbuchErgaenzen({
  'Update': 'Update',
  'Installiert': 'Installed',
  'Kanal': 'Channel',
  'stabil': 'stable',
  'Beta': 'beta',
  'Neuste Version': 'Newest version',
  'Erschienen': 'Released',
  'Neu in dieser Version': 'New in this version',
  'Jetzt prüfen': 'Check now',
  'Prüfe …': 'Checking …',
  'Noch nicht geprüft.': 'Not checked yet.',
  'Geprüft {zeit}': 'Checked {zeit}',
  'Keine neuere Version.': 'No newer version.',
  'Die Versionsliste ist signiert.': 'The version list is signed.',
  'Die Versionsliste ist nicht signiert.': 'The version list is not signed.',
  'Diese Version lässt sich hier installieren.': 'This version can be installed here.',
  'Installieren': 'Install',
  'Hier installiert sich Dravo-Talvor nicht selbst: die neue Fassung herunterladen und von Hand installieren.':
    'Here Dravo-Talvor does not install itself: download the new version and install it by hand.',
  'Version {version} herunterladen': 'Download version {version}',
  'Für dieses System ({plattform}) gibt es von Version {version} keine Datei.': 'Version {version} has no file for this system ({plattform}).',
  'Täglich automatisch prüfen': 'Check automatically every day',
  'Neu: {version}': 'New: {version}',
  'angekündigt': 'announced',
  'gesehen': 'seen',
  'Eine neue Version ist da': 'A new version is available',
  'Dravo-Talvor {version} ist erschienen — siehe System → Update.':
    'Dravo-Talvor {version} has been released — see System → Update.',
  'Die Update-Einstellung ließ sich nicht speichern: {fehler}': 'The update setting could not be saved: {fehler}',
  // The server's texts of the check and the run.
  'Update-Server nicht erreichbar — Internetverbindung prüfen.':
    'Update server not reachable — check the internet connection.',
  'Die Versionsliste des Servers ist unlesbar.': 'The server’s version list is unreadable.',
  'Die Versionsliste ist nicht signiert — ein Selbst-Update gibt es nur mit gültiger Signatur. Bitte herunterladen und von Hand installieren.':
    'The version list is not signed — a self-update needs a valid signature. Please download and install by hand.',
  'Für diese Datei steht keine Prüfsumme in der Versionsliste — bitte herunterladen und von Hand installieren.':
    'The version list has no checksum for this file — please download and install by hand.',
  'Diese Fassung ist ein Entwicklungsbau und tauscht sich nicht selbst — sie würde sonst den Projektordner überschreiben.':
    'This is a development build and does not replace itself — it would overwrite the project folder.',
  'Das Selbst-Update gibt es nur unter Windows — bitte die neue Fassung von Hand installieren.':
    'The self-update exists only on Windows — please install the new version by hand.',
  'Es gibt keine neuere Fassung.': 'There is no newer version.',
  'Ein Update läuft bereits.': 'An update is already running.',
  'Prüfe die Versionsliste …': 'Checking the version list …',
  'Prüfsumme stimmt — bereite den Tausch vor …': 'Checksum correct — preparing the swap …',
  'Dravo-Talvor startet neu …': 'Dravo-Talvor restarts …',
  'Die Prüfsumme stimmt nicht — die Datei wird nicht installiert.': 'The checksum does not match — the file is not installed.',
  'Die Datei ist größer als angekündigt — abgebrochen.': 'The file is larger than announced — cancelled.',
  'Diese Fassung kann sich nicht selbst beenden (kein Anwendungsfenster) — bitte herunterladen und von Hand installieren.':
    'This version cannot end itself (no application window) — please download and install by hand.',
});

// The state's "update" block: a visible version no mark covers is announced once per page
// load and marked "angekuendigt" for every browser of this computer.
let angekuendigt = '';
export function updateHinweisMelden(block, zeigen) {
  const b = block && typeof block === 'object' ? block : {};
  if (!b.verfuegbar || b.angekuendigt || b.gesehen || angekuendigt === b.verfuegbar) return;
  angekuendigt = b.verfuegbar;
  zeigen(t('Eine neue Version ist da'), t('Dravo-Talvor {version} ist erschienen — siehe System → Update.', { version: b.verfuegbar }));
  anfragen(MARKE, { methode: 'POST', json: { marke: 'angekuendigt', version: b.verfuegbar } });
}

export function updateSeite(u, wurzel) {
  const feld = (name, tag = 'span') => el(tag, { dataset: { feld: name } });
  const installiert = feld('installiert');
  const kanal = feld('kanal');
  const geprueft = el('p', { class: 'leise', dataset: { feld: 'geprueft' } }, t('Noch nicht geprüft.'));
  const neuste = feld('neuste');
  const erschienen = feld('erschienen');
  const neues = el('p', { dataset: { feld: 'neues' } });
  const signiert = el('p', { dataset: { feld: 'signiert' }, hidden: true });
  const installierbar = el('p', { dataset: { feld: 'installierbar' }, hidden: true });
  // Where the program does not install itself: what the user can do, and the version's file.
  const vonHand = el('p', { dataset: { feld: 'vonHand' }, hidden: true });
  const herunterladen = el('a', { dataset: { feld: 'herunterladen' }, target: '_blank', rel: 'noopener', hidden: true });
  const grund = el('p', { class: 'warnung', dataset: { feld: 'installGrund' }, hidden: true });
  const fehler = el('p', { class: 'warnung', dataset: { feld: 'fehler' }, hidden: true });
  const chip = el('span', { class: 'chip', dataset: { feld: 'hinweis' }, hidden: true });
  const pruefen = el('button', { type: 'button', dataset: { aktion: 'pruefen' }, on: { click: () => pruefenLassen() } },
                     t('Jetzt prüfen'));
  const installieren = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'installieren' },
                                      on: { click: () => installStarten() } }, t('Installieren'));
  const lauf = el('p', { dataset: { feld: 'lauf' }, hidden: true });
  const laufFehler = el('p', { class: 'warnung', dataset: { feld: 'laufFehler' }, hidden: true });
  const auto = el('input', { type: 'checkbox', dataset: { feld: 'automatisch' }, on: { change: () => automatischSetzen() } });
  const meldung = el('p', { class: 'warnung', dataset: { feld: 'meldung' }, hidden: true });
  wurzel.replaceChildren(
    el('h2', {}, t('Update')),
    el('div', { class: 'karte breit', dataset: { karte: 'update' } },
       el('dl', { class: 'versionen' },
          el('dt', {}, t('Installiert')), el('dd', {}, installiert),
          el('dt', {}, t('Kanal')), el('dd', {}, kanal),
          el('dt', {}, t('Neuste Version')), el('dd', {}, neuste, ' ', chip),
          el('dt', {}, t('Erschienen')), el('dd', {}, erschienen)),
       geprueft, neues, signiert, installierbar, grund, vonHand, el('p', {}, herunterladen), fehler,
       el('p', {}, pruefen, ' ', installieren), lauf, laufFehler,
       el('p', {}, el('label', {}, auto, ' ', t('Täglich automatisch prüfen'))), meldung));

  let pruefung = null;  // the last check's answer
  let laufStand = {};   // the install run's last state
  let folgen = null;

  function zeigen(text, knoten) {
    knoten.textContent = text || '';
    knoten.hidden = !text;
  }

  function kopfZeichnen() {
    const st = u.staat() || {};
    installiert.textContent = [st.appVersion, st.versionLabel].filter(Boolean).join(' ');
    const h = st.update && typeof st.update === 'object' ? st.update : {};
    auto.checked = h.automatisch !== false;
    auto.disabled = !u.darf('admin');
    // The rights arrive with the heartbeat, which may come after the run's state.
    installieren.disabled = !!laufStand.laeuft || !u.darf('admin');
    chip.hidden = !h.verfuegbar;
    if (h.verfuegbar) {
      chip.dataset.marke = h.gesehen ? 'gesehen' : h.angekuendigt ? 'angekuendigt' : 'neu';
      const marke = h.gesehen ? t('gesehen') : h.angekuendigt ? t('angekündigt') : '';
      chip.textContent = t('Neu: {version}', { version: h.verfuegbar }) + (marke ? ' · ' + marke : '');
    }
  }

  function pruefungZeichnen() {
    const p = pruefung;
    if (!p) return;
    kanal.textContent = t(p.kanal === 'beta' ? 'Beta' : 'stabil');
    installiert.textContent = p.installiert || installiert.textContent;
    geprueft.textContent = t('Geprüft {zeit}', { zeit: p.geprueft || '' });
    neuste.textContent = p.neuste || '–';
    erschienen.textContent = p.erschienen || '–';
    const text = sprache() === 'en' ? (p.neuesEn || p.neues) : p.neues;
    zeigen(p.neuste && !p.verfuegbar && !p.fehler ? t('Keine neuere Version.') : (text || ''), neues);
    zeigen(p.fehler ? '' : t(p.signiert ? 'Die Versionsliste ist signiert.' : 'Die Versionsliste ist nicht signiert.'), signiert);
    signiert.dataset.wert = p.signiert ? 'ja' : 'nein';
    // Only where the program installs itself does the button promise anything.
    const selbst = p.selbstUpdate === true;
    zeigen(p.installierbar && selbst ? t('Diese Version lässt sich hier installieren.') : '', installierbar);
    zeigen(p.installGrund && selbst ? serverText(p.installGrund) : '', grund);
    const datei = p.verfuegbar && !selbst && typeof p.url === 'string' && /^https?:\/\//.test(p.url) ? p.url : '';
    // The list names no file for this system: say so rather than offer another system's.
    zeigen(p.verfuegbar && !selbst
      ? (datei ? t('Hier installiert sich Dravo-Talvor nicht selbst: die neue Fassung herunterladen und von Hand installieren.')
        : t('Für dieses System ({plattform}) gibt es von Version {version} keine Datei.', { plattform: p.plattform || '', version: p.neuste || '' }))
      : '', vonHand);
    herunterladen.hidden = !datei;
    if (datei) {
      herunterladen.href = datei;
      herunterladen.textContent = t('Version {version} herunterladen', { version: p.neuste || '' });
    }
    zeigen(p.fehler ? serverText(p.fehler) : '', fehler);
    installieren.hidden = !p.verfuegbar || !selbst;
  }

  function laufZeichnen(l) {
    const s = l || {};
    laufStand = s;
    lauf.dataset.phase = s.phase || '';
    const laeuft = !!s.laeuft;
    zeigen(laeuft && s.meldung ? serverText(s.meldung) + (s.phase === 'laden' ? ` ${s.prozent || 0} %` : '') : '', lauf);
    zeigen(s.phase === 'fehler' ? serverText(s.fehler) : '', laufFehler);
    installieren.disabled = laeuft || !u.darf('admin');
    clearTimeout(folgen);
    folgen = laeuft ? setTimeout(laufLaden, FOLGEN_MS) : null;
  }

  async function laufLaden() {
    const a = await anfragen(INSTALL);
    if (a.ok && a.daten) laufZeichnen(a.daten);
  }

  async function pruefenLassen() {
    pruefen.disabled = true;
    geprueft.textContent = t('Prüfe …');
    const a = await anfragen(PRUEFEN);
    pruefen.disabled = false;
    if (!a.ok || !a.daten) return zeigen(serverText(a.meldung), meldung);
    zeigen('', meldung);
    pruefung = a.daten;
    pruefungZeichnen();
    // A check started here that finds the version: the user has seen it.
    if (pruefung.verfuegbar && pruefung.neuste)
      await anfragen(MARKE, { methode: 'POST', json: { marke: 'gesehen', version: pruefung.neuste } });
    u.staatNeuLaden(true);
  }

  async function installStarten() {
    const a = await anfragen(INSTALL, { methode: 'POST' });
    if (!a.ok) {
      zeigen(serverText(a.meldung), laufFehler);
      return;
    }
    laufLaden();
  }

  async function automatischSetzen() {
    const a = await anfragen(EINSTELLUNG, { methode: 'POST', json: { automatisch: auto.checked } });
    if (!a.ok) zeigen(t('Die Update-Einstellung ließ sich nicht speichern: {fehler}', { fehler: serverText(a.meldung) }), meldung);
    else zeigen('', meldung);
    u.staatNeuLaden(true);
  }

  installieren.hidden = true;
  return {
    zeichnen({ gezeigt = false } = {}) {
      kopfZeichnen();
      if (!gezeigt) return;
      // Opening the page shows the visible version: it counts as seen.
      const h = (u.staat() || {}).update || {};
      if (h.verfuegbar && !h.gesehen)
        anfragen(MARKE, { methode: 'POST', json: { marke: 'gesehen', version: h.verfuegbar } }).then(() => u.staatNeuLaden(true));
      pruefenLassen();
      laufLaden();
    },
  };
}
