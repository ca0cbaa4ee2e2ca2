// The CV panel ("?panel=cvprog"): reads and writes one CV of a locomotive decoder through an
// interface on one road (programming track, main track through the Prograv, RailCom) and shows
// the value, whether it was confirmed and every reading. When the programming track is refused
// because locomotives still run there, it names them, asks, switches ALL HALT and repeats the
// same request once with "anhalten=1". Error codes become the panel's own sentences; a
// plain-text error shows its text. Server texts are always set as text, never as markup.

import { anfragen } from './api.js';
import { bestaetigen, el, element, feld } from './dialog.js';
import { fahrSchnittstellen } from './lokstand.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { kann, zentralenWahl } from './zentralen.js';

woerterbuchErgaenzen({
  'Interface': 'Interface',
  'Standard-Fahrinterface': 'Default driving interface',
  'Weg': 'Road',
  'Programmiergleis der Zentrale': 'The station\'s programming track',
  'Hauptgleis (POM) über die Zentrale': 'Main track (POM) through the station',
  'Programmiergleis über den Prograv': 'Programming track through the Prograv',
  'Hauptgleis über den Prograv': 'Main track through the Prograv',
  'Hauptgleis, Antwort über RailCom-Melder': 'Main track, answer through a RailCom sensor',
  'Zentrale': 'Command station',
  'Diese Zentrale kann keine CVs lesen oder schreiben.': 'This command station cannot read or write CVs.',
  'Keine Zentrale des Projekts kann CVs lesen oder schreiben.': 'No command station of the project can read or write CVs.',
  'Lok': 'Locomotive',
  'keine': 'none',
  'Lokadresse': 'Loco address',
  'CV': 'CV',
  'Wert': 'Value',
  'Lesen': 'Read',
  'Schreiben': 'Write',
  'läuft …': 'running …',
  'CV {cv} = {wert}': 'CV {cv} = {wert}',
  'bestätigt': 'confirmed',
  'nicht bestätigt': 'not confirmed',
  'Lesungen: {liste}': 'Readings: {liste}',
  'CV {cv} geschrieben: {wert}': 'CV {cv} written: {wert}',
  'Loks fahren noch': 'Locomotives still running',
  'An dieser Zentrale fahren noch: {liste}. Der Programmiermodus schaltet ihr Hauptgleis ab. ALLE HALT schalten und fortfahren?':
    'Still running at this command station: {liste}. Programming mode switches its main track off. Switch on STOP ALL and go on?',
  'ALLE HALT und fortfahren': 'STOP ALL and go on',
  'Adresse {adresse}': 'Address {adresse}',
  'Abgebrochen — es fahren noch Loks.': 'Cancelled — locomotives are still running.',
  // The panel's sentences for the codes of CV errors.
  'Der Decoder hat nicht quittiert — Lok richtig aufgegleist?':
    'The decoder did not acknowledge — is the locomotive on the track properly?',
  'Keine RailCom-Antwort vom Decoder.': 'No RailCom answer from the decoder.',
  'Kurzschluss am Programmiergleis.': 'Short circuit on the programming track.',
  'Die Zentrale kennt diesen Befehl nicht.': 'The command station does not know this command.',
  'Die Zentrale hat nicht rechtzeitig geantwortet.': 'The command station did not answer in time.',
  'Diese Angaben kann die Zentrale so nicht senden.': 'The command station cannot send these values.',
  'An dieser Zentrale läuft noch ein CV-Zugriff — bitte gleich noch einmal.':
    'A CV access is still running at this command station — please try again shortly.',
  'Diese Zentrale hat kein Programmiergleis.': 'This command station has no programming track.',
  'Die Firmware der Zentrale kann das noch nicht.': 'The command station\'s firmware cannot do this yet.',
  'Der Programmiermodus wurde unterbrochen.': 'Programming mode was interrupted.',
  'Der Fahrstrom ist aus.': 'The track power is off.',
  'Die Zentrale ist gesperrt.': 'The command station is locked.',
  'RailCom ist an der Zentrale ausgeschaltet.': 'RailCom is switched off at the command station.',
  'Die Zentrale meldet die Rückmeldung der Weichen unklar.': 'The command station reports the turnout feedback unclearly.',
  // The server's plain-text refusals of the CV routes.
  'CV muss 1..1024 sein': 'The CV must be 1..1024',
  'Wert muss 0..255 sein': 'The value must be 0..255',
  'Lokadresse fehlt': 'The locomotive address is missing',
  'kein Fahrinterface gefunden': 'no drive interface found',
  'Dieses Fahrinterface kann keine CVs lesen': 'This drive interface cannot read CVs',
  'Dieses Fahrinterface kann keine CVs schreiben': 'This drive interface cannot write CVs',
  'Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Lesen nicht möglich.':
    'No Dravo Prograv found on the bus — reading on the programming track is not possible.',
  'Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Schreiben nicht möglich.':
    'No Dravo Prograv found on the bus — writing on the programming track is not possible.',
  'Kein Dravo-Prograv am Bus erkannt — Hauptgleis-Lesen über den Prograv nicht möglich.':
    'No Dravo Prograv found on the bus — reading on the main track through the Prograv is not possible.',
  'keine Antwort vom Programmiergleis (Service-Mode-Lesen dauert) — Lok aufgegleist? Prog-Gleis-Strom an?':
    'no answer from the programming track (service-mode reading takes time) — locomotive on the track? Programming track power on?',
  'keine RailCom-Antwort — Lok auf einem RailCom-Melder? DCC/Fahrstrom an?':
    'no RailCom answer — locomotive on a RailCom sensor? DCC/track power on?',
  'keine RailCom-Antwort über den Prograv — Lok auf dem Hauptgleis hinter dem Prograv? Kanal A (Hauptgleis) aktiv? DCC/Fahrstrom an?':
    'no RailCom answer through the Prograv — locomotive on the main track behind the Prograv? Channel A (main track) active? DCC/track power on?',
  'kein Melder (S88-Vortell) für den RailCom-Empfang gefunden/online':
    'no sensor module (S88-Vortell) for RailCom reception found/online',
  'mfx-Decoder lassen sich hier am Hauptgleis nicht schreiben — dafür ist der Einrichten-Dialog der Lok da (Zelle aus dem Katalog).':
    'mfx decoders cannot be written on the main track here — use the locomotive\'s set-up dialog for that (a cell from the catalogue).',
  'Es läuft gerade ein Lok-Scan — bitte abwarten': 'A locomotive scan is running — please wait',
  'Es läuft gerade ein mfx-Konfig-Read — bitte abwarten': 'An mfx configuration read is running — please wait',
  'Es läuft gerade ein mfx-Schreibvorgang — bitte abwarten': 'An mfx write is running — please wait',
  'Es wird gerade eine Lok-Adresse programmiert — bitte abwarten': 'A locomotive address is being programmed — please wait',
});

// Code -> the panel's sentence.
const CODE_SAETZE = {
  cv_nack: 'Der Decoder hat nicht quittiert — Lok richtig aufgegleist?',
  railcom_still: 'Keine RailCom-Antwort vom Decoder.',
  cv_kurzschluss: 'Kurzschluss am Programmiergleis.',
  befehl_unbekannt: 'Die Zentrale kennt diesen Befehl nicht.',
  cv_zeitablauf: 'Die Zentrale hat nicht rechtzeitig geantwortet.',
  befehl_ungueltig: 'Diese Angaben kann die Zentrale so nicht senden.',
  cv_belegt: 'An dieser Zentrale läuft noch ein CV-Zugriff — bitte gleich noch einmal.',
  kein_programmiergleis: 'Diese Zentrale hat kein Programmiergleis.',
  firmware_alt: 'Die Firmware der Zentrale kann das noch nicht.',
  programmiermodus: 'Der Programmiermodus wurde unterbrochen.',
  fahrstrom_aus: 'Der Fahrstrom ist aus.',
  zentrale_gesperrt: 'Die Zentrale ist gesperrt.',
  railcom_aus: 'RailCom ist an der Zentrale ausgeschaltet.',
  rcn213_unklar: 'Die Zentrale meldet die Rückmeldung der Weichen unklar.',
};

// The roads a station has, named by what they are: a station that programs by itself reads on
// its own programming track and on the main track; an Ostrel through its Prograv, or on the main
// track with the answer through a RailCom sensor.
const WEG_WORTE = {
  selbst: { progtrack: 'Programmiergleis der Zentrale', pom: 'Hauptgleis (POM) über die Zentrale' },
  modul: { progtrack: 'Programmiergleis über den Prograv', pom: 'Hauptgleis über den Prograv',
           rc: 'Hauptgleis, Antwort über RailCom-Melder' },
};

// The roads of one station from the answer of /api/loco/cv/wege, as [value, label].
export function wegeDerStation(wege, id) {
  const eintrag = (Array.isArray(wege) ? wege : []).find(w => w && w.interfaceId === id);
  const liste = eintrag && Array.isArray(eintrag.wege) ? eintrag.wege : [];
  const worte = liste.includes('rc') ? WEG_WORTE.modul : WEG_WORTE.selbst;
  return liste.filter(w => worte[w]).map(w => [w, t(worte[w])]);
}

function zahl(eingabe) {
  const n = Number(eingabe.value);
  return Number.isInteger(n) ? n : 0;
}

// The refusal's text: the panel's own sentence for a known code, else the server's text.
export function cvFehlerText(a) {
  if (a.code && CODE_SAETZE[a.code]) return t(CODE_SAETZE[a.code]);
  return serverText(a.meldung);
}

// Fills a select with the drive interfaces of the project ("" the default one, marked ★).
export async function fahrInterfaceOptionen(auswahl) {
  const a = await anfragen('/api/state');
  const p = a.ok && a.daten ? a.daten.project || {} : {};
  const { standard } = fahrSchnittstellen(p);
  const optionen = [el('option', { value: '' }, t('Standard-Fahrinterface'))];
  for (const [id, name] of zentralenWahl(p.interfaces, i => kann(i, 'drive')))
    optionen.push(el('option', { value: id }, id === standard ? `${name} ★` : name));
  auswahl.replaceChildren(...optionen);
}

// The programming track was refused because locomotives still run there: names them and, on
// yes, switches ALL HALT. True: the caller repeats its request with "anhalten=1".
export async function anhaltenFragen(daten) {
  const loks = daten && Array.isArray(daten.loks) ? daten.loks : [];
  const liste = loks.map(l => {
    const name = l && typeof l.name === 'string' ? l.name : '';
    const adresse = l && Number.isInteger(l.adresse) ? l.adresse : 0;
    return name ? `${name} (${t('Adresse {adresse}', { adresse })})` : t('Adresse {adresse}', { adresse });
  }).join(', ');
  const ja = await bestaetigen({
    titel: t('Loks fahren noch'),
    text: t('An dieser Zentrale fahren noch: {liste}. Der Programmiermodus schaltet ihr Hauptgleis ab. ALLE HALT schalten und fortfahren?', { liste }),
    ja: t('ALLE HALT und fortfahren'),
    name: 'cv-anhalten',
  });
  if (!ja) return false;
  await anfragen('/api/operate/allhalt', { methode: 'POST', json: { mode: 'fast' } });
  return true;
}

// A POST to a programming-track route; a refusal because locomotives run there asks and
// repeats once with "anhalten=1".
export async function progGleisAnfragen(pfad, json) {
  const a = await anfragen(pfad, { methode: 'POST', json });
  if (a.ok || a.status !== 409 || a.code !== 'programmiergleis_fahrbetrieb') return { a, abgebrochen: false };
  if (!await anhaltenFragen(a.daten)) return { a, abgebrochen: true };
  return { a: await anfragen(`${pfad}?anhalten=1`, { methode: 'POST', json }), abgebrochen: false };
}

// loco: the id of the project locomotive whose window this is (its address, station and
// protocol are set), or "".
export class CVProgPanel {
  constructor(wurzel, loco = '') {
    this.wurzel = wurzel;
    this.loco = loco;
  }

  // Docked in the main window: it follows no stream, a running command ends on its own.
  stop() {}

  async start() {
    this.itf = el('select', { class: 'cv-itf', 'aria-label': t('Zentrale'),
                              on: { change: () => this.wegeZeichnen() } });
    this.weg = el('select', { class: 'cv-weg', 'aria-label': t('Weg') });
    this.lok = el('select', { class: 'cv-lok', 'aria-label': t('Lok'), on: { change: () => this.lokGewaehlt() } });
    this.adresse = el('input', { type: 'number', class: 'cv-adresse', min: '0', value: '3' });
    this.cv = el('input', { type: 'number', class: 'cv-nummer', min: '1', max: '1024', value: '1' });
    this.wert = el('input', { type: 'number', class: 'cv-wert', min: '0', max: '255', value: '0' });
    this.lesenKnopf = el('button', { type: 'button', class: 'cv-lesen haupt', on: { click: () => this.ausfuehren('read') } },
      t('Lesen'));
    this.schreibenKnopf = el('button', { type: 'button', class: 'cv-schreiben', on: { click: () => this.ausfuehren('write') } },
      t('Schreiben'));
    this.ergebnis = element('p', 'cv-ergebnis');
    this.lesungen = element('p', 'cv-lesungen');
    this.meldung = element('p', 'cv-meldung');
    this.meldung.setAttribute('role', 'alert');
    this.wurzel.replaceChildren(el('section', { class: 'cvprog' },
      feld(t('Lok'), this.lok), feld(t('Zentrale'), this.itf), feld(t('Weg'), this.weg), feld(t('Lokadresse'), this.adresse),
      feld(t('CV'), this.cv), feld(t('Wert'), this.wert),
      el('div', { class: 'knopfzeile' }, this.lesenKnopf, this.schreibenKnopf),
      this.ergebnis, this.lesungen, this.meldung));
    await this.schnittstellenLesen();
  }

  // The project's drive stations that have a CV road, by their names; the locomotive's own
  // station first chosen, else the default drive station.
  async schnittstellenLesen() {
    const [a, w] = await Promise.all([anfragen('/api/state'), anfragen('/api/loco/cv/wege')]);
    const p = a.ok && a.daten ? a.daten.project || {} : {};
    this.wege = w.ok && w.daten && Array.isArray(w.daten.stationen) ? w.daten.stationen : [];
    this.locos = Array.isArray(p.locos) ? p.locos.filter(l => l && typeof l.id === 'string') : [];
    const { standard } = fahrSchnittstellen(p);
    this.standard = standard;
    const mitWeg = id => wegeDerStation(this.wege, id).length > 0;
    const wahl = zentralenWahl(p.interfaces, i => kann(i, 'drive') && mitWeg(i.id));
    this.itf.replaceChildren(...wahl.map(([id, name]) => el('option', { value: id }, id === standard ? `${name} ★` : name)));
    this.lok.replaceChildren(el('option', { value: '' }, t('keine')),
      ...this.locos.map(l => el('option', { value: l.id }, `${String(l.name || l.id)} (${t('Adresse {adresse}', { adresse: l.address ?? '' })})`)));
    if (!wahl.length) this.zeigen('', '', t('Keine Zentrale des Projekts kann CVs lesen oder schreiben.'));
    if (this.loco && this.locos.some(l => l.id === this.loco)) this.lok.value = this.loco;
    this.lokGewaehlt({ erstesMal: true });
  }

  lokGewaehlt({ erstesMal = false } = {}) {
    const l = this.locos.find(x => x.id === this.lok.value);
    if (l && Number.isInteger(l.address)) this.adresse.value = String(l.address);
    const optionen = [...this.itf.options].map(o => o.value);
    const eigene = l && typeof l.interfaceId === 'string' ? l.interfaceId : '';
    const ziel = [eigene, this.standard].find(id => id && optionen.includes(id));
    if (ziel) this.itf.value = ziel;
    else if (erstesMal && optionen.length) this.itf.value = optionen[0];
    this.wegeZeichnen();
  }

  wegeZeichnen() {
    const vorher = this.weg.value;
    const wege = wegeDerStation(this.wege, this.itf.value);
    this.weg.replaceChildren(...wege.map(([wert, wort]) => el('option', { value: wert }, wort)));
    if (wege.some(([wert]) => wert === vorher)) this.weg.value = vorher;
    const ohne = !wege.length;
    this.lesenKnopf.disabled = this.schreibenKnopf.disabled = ohne;
    if (ohne && this.itf.options.length) this.zeigen('', '', t('Diese Zentrale kann keine CVs lesen oder schreiben.'));
  }

  zeigen(ergebnis, lesungen, meldung) {
    this.ergebnis.textContent = ergebnis;
    this.lesungen.textContent = lesungen;
    this.meldung.textContent = meldung;
  }

  async ausfuehren(art) {
    const lok = this.locos.find(x => x.id === this.lok.value);
    const anfrage = {
      interfaceId: this.itf.value,
      method: this.weg.value,
      address: zahl(this.adresse),
      cv: zahl(this.cv),
      protocol: lok && typeof lok.protocol === 'string' && lok.protocol ? lok.protocol : 'dcc',
    };
    if (art === 'write') anfrage.value = zahl(this.wert);
    const pfad = `/api/loco/cv/${art}`;
    this.lesenKnopf.disabled = this.schreibenKnopf.disabled = true;
    this.zeigen(t('läuft …'), '', '');
    try {
      const { a, abgebrochen } = await progGleisAnfragen(pfad, anfrage);
      if (abgebrochen) {
        this.zeigen('', '', t('Abgebrochen — es fahren noch Loks.'));
        return;
      }
      this.antwortZeigen(art, a);
    } finally {
      this.lesenKnopf.disabled = this.schreibenKnopf.disabled = !this.weg.options.length;
    }
  }

  antwortZeigen(art, a) {
    if (!a.ok) {
      this.zeigen('', '', cvFehlerText(a));
      return;
    }
    const d = a.daten || {};
    if (art === 'write') {
      this.zeigen(t('CV {cv} geschrieben: {wert}', { cv: d.cv, wert: d.value }), '', '');
      return;
    }
    const kopf = `${t('CV {cv} = {wert}', { cv: d.cv, wert: d.value })} · ${t(d.confirmed ? 'bestätigt' : 'nicht bestätigt')}`;
    const reads = Array.isArray(d.reads) ? d.reads.join(', ') : '';
    this.zeigen(kopf, t('Lesungen: {liste}', { liste: reads }), '');
  }
}
