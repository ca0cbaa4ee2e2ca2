// System → "Diagnose": the diagnostics package as a download, and the data traffic with the
// layout's devices (the other views of the page are in diagnose-ansichten.js). The recording
// switch and
// the clear button act on the server's capture; while the page is shown it follows the
// capture's own event stream (a snapshot, then one event per frame) and shows the newest 800
// frames, newest first.

import { dateinameAus } from './api.js';
import { t, woerterbuchErgaenzen } from './sprache.js';
import { el, element } from './dialog.js';
import { ansichtenVerlassen, ansichtenZeigen } from './diagnose-ansichten.js';

woerterbuchErgaenzen({
  'Diagnose': 'Diagnostics',
  'Datenverkehr': 'Data traffic',
  'Mitschnitt aufzeichnen': 'Record the traffic',
  'Liste leeren': 'Clear the list',
  'Zeit': 'Time',
  'Gerät': 'Device',
  'Richtung': 'Direction',
  'Protokoll': 'Protocol',
  'Typ': 'Type',
  'Kommando': 'Command',
  'Nr.': 'No.',
  'Länge': 'Length',
  'Bytes': 'Bytes',
  'Beschreibung': 'Description',
  'Der Mitschnitt ist nicht erreichbar.': 'The traffic recording cannot be reached.',
  'Diagnosepaket herunterladen': 'Download diagnostics package',
  'Das Diagnosepaket wird erstellt …': 'Building the diagnostics package …',
});

// The package is built by the server on request; the answer names the file.
async function paketHerunterladen(knopf, meldung) {
  knopf.disabled = true;
  meldung.textContent = t('Das Diagnosepaket wird erstellt …');
  meldung.hidden = false;
  let r = null;
  try {
    r = await fetch('/api/diagnostics/paket', { cache: 'no-store' });
  } catch {
    r = null;
  }
  knopf.disabled = false;
  if (!r || !r.ok) {
    meldung.textContent = r ? (await r.text().catch(() => '')).trim() || `HTTP ${r.status}` : t('Keine Verbindung zum Sirdal');
    return;
  }
  meldung.hidden = true;
  const url = URL.createObjectURL(await r.blob());
  const a = el('a', { href: url, download: dateinameAus(r.headers.get('Content-Disposition'), 'Dravo-Talvor-Diagnosepaket.json') });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const STROM = '/api/diagnostics/protocol/stream';
const SICHT = 800;
const SPALTEN = ['at', 'host', 'dir', 'protokoll', 'typeName', 'cmdName', 'pno', 'len', 'hex', 'detail'];

function zelle(wert) {
  return element('td', '', wert === undefined || wert === null ? '' : String(wert));
}

class Datenverkehr {
  constructor(wurzel) {
    this.wurzel = wurzel;
    this.frames = [];
    this.quelle = null;
    this.aufgebaut = false;
  }

  aufbauen() {
    if (this.aufgebaut) return;
    this.aufgebaut = true;
    this.schalter = this.wurzel.querySelector('#mitschnitt-an');
    this.schalter.addEventListener('change', () => this.schalten(this.schalter.checked));
    this.wurzel.querySelector('#mitschnitt-leeren').addEventListener('click', () => this.leeren());
    this.tbody = this.wurzel.querySelector('#mitschnitt-liste');
    this.meldung = this.wurzel.querySelector('#mitschnitt-meldung');
    const paket = this.wurzel.querySelector('#diagnosepaket');
    const paketMeldung = this.wurzel.querySelector('#diagnosepaket-meldung');
    paket.addEventListener('click', () => paketHerunterladen(paket, paketMeldung));
  }

  // Called on every redraw of the system view; only the first call while shown does work.
  zeigen() {
    this.aufbauen();
    if (this.quelle) return;
    this.standLaden();
    this.quelle = new EventSource(STROM);
    this.quelle.addEventListener('snapshot', ev => {
      const liste = JSON.parse(ev.data);
      this.frames = Array.isArray(liste) ? liste.slice(-SICHT) : [];
      this.zeichnen();
    });
    this.quelle.addEventListener('frame', ev => {
      this.frames.push(JSON.parse(ev.data));
      if (this.frames.length > SICHT) this.frames.splice(0, this.frames.length - SICHT);
      this.zeilenVorne(this.frames[this.frames.length - 1]);
    });
  }

  verlassen() {
    if (this.quelle) this.quelle.close();
    this.quelle = null;
  }

  async standLaden() {
    const r = await fetch('/api/diagnostics/protocol', { cache: 'no-store' }).catch(() => null);
    if (!r || !r.ok) return this.melden(t('Der Mitschnitt ist nicht erreichbar.'));
    const stand = await r.json();
    this.schalter.checked = stand.recording === true;
    this.melden('');
  }

  async posten(pfad, body) {
    const r = await fetch(pfad, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? '' : JSON.stringify(body),
    }).catch(() => null);
    if (!r || !r.ok) {
      this.melden(r ? await r.text().catch(() => '') : t('Keine Verbindung zum Sirdal'));
      return null;
    }
    this.melden('');
    return r.json();
  }

  async schalten(an) {
    const antwort = await this.posten('/api/diagnostics/protocol/record', { on: an });
    this.schalter.checked = !!(antwort ? antwort.recording : !an);
  }

  async leeren() {
    if (await this.posten('/api/diagnostics/protocol/clear')) {
      this.frames = [];
      this.zeichnen();
    }
  }

  melden(text) {
    this.meldung.textContent = text;
    this.meldung.hidden = !text;
  }

  zeile(f) {
    const tr = element('tr', f.verworfen ? 'verworfen' : '');
    tr.dataset.seq = String(f.seq);
    for (const s of SPALTEN) tr.append(zelle(f[s]));
    return tr;
  }

  zeilenVorne(f) {
    this.tbody.prepend(this.zeile(f));
    while (this.tbody.children.length > SICHT) this.tbody.lastElementChild.remove();
  }

  zeichnen() {
    const zeilen = [];
    for (let i = this.frames.length - 1; i >= 0; i--) zeilen.push(this.zeile(this.frames[i]));
    this.tbody.replaceChildren(...zeilen);
  }
}

let seite = null;

export function diagnoseZeigen(wurzel, u) {
  if (!seite) seite = new Datenverkehr(wurzel);
  seite.zeigen();
  ansichtenZeigen(wurzel, u);
}

export function diagnoseVerlassen() {
  if (seite) seite.verlassen();
  ansichtenVerlassen();
}
