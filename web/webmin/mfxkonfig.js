// The mfx configuration panel of a locomotive's form: the stored catalogue, a fresh read (the
// background job on an Ostrel with its progress stream, the direct read on a Central Station),
// the named blocks and the raw registers.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { mfxSchreibTeil } from './mfxschreiben.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'mfx-Konfiguration': 'mfx configuration', 'Gespeicherter Katalog': 'Stored catalogue',
  'gelesen {zeit}': 'read {zeit}', 'Neu auslesen': 'Read again',
  'Noch kein Katalog gelesen.': 'No catalogue read yet.',
  'Frisch vom Decoder gelesen.': 'Freshly read from the decoder.',
  'aus der Decoder-Selbstbeschreibung': 'from the decoder\'s self-description',
  'aus der festen Tabelle (Notlösung)': 'from the fixed table (fall-back)',
  'Beschriftung {herkunft}': 'Labels {herkunft}', 'Decoder-Register': 'Decoder registers',
  'Feld': 'Field', 'Wert': 'Value', 'CV': 'CV', 'Bytes': 'Bytes',
  'Auftrag wird gestartet …': 'Starting the job …', 'Auftrag eingereiht …': 'Job queued …',
  'Lese Wurzelblock …': 'Reading the root block …', 'Lese Blockstruktur …': 'Reading the block structure …',
  'Lese Block-Kennungen …': 'Reading the block identifiers …', 'Lese Decoderblöcke …': 'Reading the decoder blocks …',
  'Schließe ab …': 'Finishing …', 'Daten bereit — hole Rohdaten ab …': 'Data ready — fetching the raw data …',
  'Lese die Decoder-Register über die Zentrale …': 'Reading the decoder registers through the command station …',
  'Konfiguration vollständig gelesen und gespeichert.': 'Configuration read completely and stored.',
  'Es läuft gerade ein mfx-Konfig-Read — bitte abwarten': 'An mfx configuration read is running — please wait',
  'mfx-Konfiguration gibt es nur für mfx-Loks': 'mfx configuration exists only for mfx locomotives',
  'Hardware ist offline. Bitte ein Interface online schalten.': 'The hardware is offline. Please switch an interface online.',
  'Diese Zentrale kann keine mfx-Register lesen (heute nur die Märklin CS3).':
    'This command station cannot read mfx registers (today only the Märklin CS3).',
  'Diese Zentrale kann keine mfx-Register lesen.': 'This command station cannot read mfx registers.',
  'Lesen fehlgeschlagen: {text}': 'Reading failed: {text}',
  // The named blocks and fields the server labels.
  'Stammdaten': 'Master data', 'Funktions-Verzeichnis': 'Function directory',
  'Funktions-Verzeichnis (Fortsetzung)': 'Function directory (continued)', 'Funktionen': 'Functions',
  'Fahrwerte': 'Driving values', 'Formate': 'Formats', 'Sound': 'Sound', 'Sonderoptionen': 'Special options',
  'Root-Info': 'Root info', 'Motor': 'Motor',
  'Decodername': 'Decoder name', 'Decoder-Hersteller-ID': 'Decoder manufacturer id',
  'NMRA Hersteller-ID': 'NMRA manufacturer id', 'Decoder-Teilenummer': 'Decoder part number',
  'Bootloader-Version': 'Boot loader version', 'Firmware-Version': 'Firmware version',
  'Artikelnummer': 'Article number', 'Motorinformation': 'Motor information',
  'Anfahrverzögerung': 'Acceleration delay', 'Bremsverzögerung': 'Braking delay',
  'Regeleinfluss': 'Control influence', 'Regelreferenz': 'Control reference',
  'Regler K': 'Controller K', 'Regler I': 'Controller I',
  'Mindestgeschwindigkeit': 'Minimum speed', 'Höchstgeschwindigkeit': 'Maximum speed',
  'Geschwindigkeitstabelle': 'Speed table', 'Fahrstufe / Tacho': 'Speed step / tachometer',
  'Richtungsumkehr': 'Direction reversal', 'Anfahrspannung': 'Starting voltage',
  'Maximalspannung': 'Maximum voltage', 'Lautstärke': 'Volume',
  'Sound-Abstand FS=1': 'Sound interval step 1', 'Sound-Abstand FS ab 1': 'Sound interval from step 1',
  'AC Anfahrspannung': 'AC starting voltage', 'AC Maximalspannung': 'AC maximum voltage',
  'DC Anfahrspannung': 'DC starting voltage', 'DC Maximalspannung': 'DC maximum voltage',
  '{n} Punkte': '{n} points',
});

const HERKUNFT = {
  decoder: 'aus der Decoder-Selbstbeschreibung',
  tabelle: 'aus der festen Tabelle (Notlösung)',
};

// A label of the server: "Gruppe 2 · Anfahrverzögerung" keeps its group word and number.
function label(text) {
  return String(text || '').split(' · ').map(teil => {
    const m = /^(Gruppe|Funktion|Format|Block) (\d+)$/.exec(teil);
    return m ? teil : t(teil);
  }).join(' · ');
}

function wertText(r) {
  if (r.display) {
    const m = /^(\d+) Punkte$/.exec(r.display);
    return m ? t('{n} Punkte', { n: m[1] }) : r.display;
  }
  return r.value === undefined ? '' : String(r.value);
}

function benannteTabellen(named) {
  return (named || []).map(b => el('div', { class: 'mfx-block' },
    el('h5', {}, label(b.title)),
    el('table', { class: 'mfx-tabelle' },
      el('thead', {}, el('tr', {}, el('th', {}, t('Feld')), el('th', {}, t('Wert')), el('th', {}, t('CV')))),
      el('tbody', {}, (b.rows || []).map(r => el('tr', { class: r.roh ? 'mfx-roh' : '' },
        el('td', {}, label(r.label)), el('td', {}, wertText(r)),
        el('td', {}, r.index ? `${r.cv}.${r.index}` : String(r.cv))))))));
}

function registerAnsicht(blocks) {
  const b = (blocks || [])[0];
  if (!b) return null;
  return el('details', { class: 'mfx-register' }, el('summary', {}, t('Decoder-Register')),
    el('table', { class: 'mfx-tabelle' },
      el('thead', {}, el('tr', {}, el('th', {}, t('CV')), el('th', {}, t('Feld')), el('th', {}, t('Wert')), el('th', {}, t('Bytes')))),
      el('tbody', {}, (b.rows || []).map(r => el('tr', {},
        el('td', {}, String(r.cv)), el('td', {}, r.label ? t(r.label) : ''),
        el('td', {}, r.text || (r.value === undefined ? '' : String(r.value))),
        el('td', {}, (r.bytes || []).join(' ')))))));
}

export function mfxAbschnitt(eintrag) {
  const proto = String(eintrag.protocol || '').toLowerCase();
  if (!eintrag.id || (proto !== 'mfx' && proto !== 'm3')) return null;
  const kopf = el('p', { class: 'mfx-kopf' });
  const balken = el('progress', { class: 'mfx-fortschritt', max: 100, value: 0, hidden: true });
  const statusZeile = el('p', { class: 'mfx-status' });
  const fehler = el('p', { class: 'mfx-fehler', role: 'alert' });
  const inhalt = el('div', { class: 'mfx-inhalt' });
  const schreibOrt = el('div', { class: 'mfx-schreib-ort' });
  const knopf = el('button', { type: 'button', class: 'mfx-lesen', on: { click: () => neuAuslesen() } }, t('Neu auslesen'));
  const abschnitt = el('fieldset', { class: 'mfx-konfig' }, el('legend', {}, t('mfx-Konfiguration')),
                       kopf, el('div', { class: 'mfx-knoepfe' }, knopf), balken, statusZeile, fehler,
                       schreibOrt, inhalt);
  let quelle = '';
  let strom = null;
  let schreiben = null;

  function zeigen(d) {
    quelle = d.source || '';
    const teile = [];
    if (d.stored) teile.push(el('strong', {}, t('Gespeicherter Katalog')), ' ', t('gelesen {zeit}', { zeit: d.readAt || '' }));
    else if (d.cells) teile.push(t('Frisch vom Decoder gelesen.'), ' ', t('gelesen {zeit}', { zeit: d.readAt || '' }));
    else teile.push(t('Noch kein Katalog gelesen.'));
    if (d.labelSource) teile.push(' · ', t('Beschriftung {herkunft}', { herkunft: t(HERKUNFT[d.labelSource] || d.labelSource) }));
    kopf.replaceChildren(...teile);
    inhalt.replaceChildren(...benannteTabellen(d.named), ...[registerAnsicht(d.blocks)].filter(Boolean));
    // Built once, so that a write's status stays while the stored catalogue is shown again.
    if (!schreiben) {
      schreiben = mfxSchreibTeil(eintrag, d, () => laden(true));
      schreibOrt.replaceChildren(schreiben.element);
    }
  }

  function fehlerZeigen(r) {
    fehler.textContent = t(r.meldung);
  }

  async function laden(nurGespeichert) {
    const r = await anfragen('/api/loco/mfx/config/read', { methode: 'POST', json: { locoId: eintrag.id, storedOnly: nurGespeichert } });
    if (!r.ok) return fehlerZeigen(r);
    zeigen(r.daten || {});
  }

  function folgen() {
    strom?.close();
    balken.hidden = false;
    strom = new EventSource('/api/loco/mfx/config/progress');
    strom.addEventListener('progress', ev => {
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      if (m.totalKnown && m.total > 0) balken.value = Math.round(100 * m.completed / m.total);
      statusZeile.textContent = t(m.status || '');
      if (!m.done) return;
      strom.close();
      strom = null;
      knopf.disabled = false;
      if (m.state === 'complete') {
        balken.value = 100;
        laden(true);
      } else {
        balken.hidden = true;
        fehler.textContent = t('Lesen fehlgeschlagen: {text}', { text: m.err || '' });
      }
    });
    strom.onerror = () => {
      if (strom && strom.readyState === EventSource.CLOSED) knopf.disabled = false;
    };
  }

  async function neuAuslesen() {
    fehler.textContent = '';
    if (quelle === 'ostrel-prograv') {
      const r = await anfragen('/api/loco/mfx/config/start', { methode: 'POST', json: { locoId: eintrag.id } });
      if (!r.ok) return fehlerZeigen(r);
      knopf.disabled = true;
      folgen();
      return;
    }
    knopf.disabled = true;
    statusZeile.textContent = t('Lese die Decoder-Register über die Zentrale …');
    await laden(false);
    statusZeile.textContent = '';
    knopf.disabled = false;
  }

  laden(true);
  return { element: abschnitt, schliessen: () => { strom?.close(); schreiben?.schliessen(); } };
}
