// The mfx configuration panel of a locomotive's form: the stored catalogue, a fresh read (the
// background job on an Ostrel with its progress stream, the direct read on a Central Station),
// the named blocks and the raw registers.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { mfxSchreibTeil } from './mfxschreiben.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';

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
  'keine Funktion': 'no function', 'unbekanntes Symbol {code}': 'unknown symbol {code}',
  // The probe and the main-track test.
  'Diagnose': 'Diagnostics', 'Sonde (LocoInfo)': 'Probe (LocoInfo)', 'Sub-Befehl': 'Sub-command',
  'Adresse': 'Address', 'Warten (s)': 'Wait (s)', 'Zusatzbytes': 'Extra bytes', 'Senden': 'Send',
  'Antwort': 'Answer', 'Gedeutet': 'Decoded', 'Hauptgleis-Test': 'Main-track test',
  'Schreibt einen Einricht-Wert direkt am Hauptgleis — unbestätigt, bis der Katalog wieder gelesen wird.':
    'Writes one setup value straight on the main track — unconfirmed until the catalogue is read again.',
  'waitSec muss 0..60 sein': 'waitSec must be 0..60',
  'Dieses Fahrinterface kann keine Lok-Informationen abfragen': 'This drive interface cannot query locomotive information',
  'Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht.':
    'An analog locomotive has no decoder — there is no CV, POM, RailCom or mfx there.',
  'kein Fahrinterface gefunden': 'no drive interface found',
  'Vom Ostrel angenommen, Decoderwert unbestätigt. Bestätigen: Lok aufs Programmiergleis, Katalog lesen.':
    'Accepted by the Ostrel, decoder value unconfirmed. To confirm: locomotive onto the programming track, read the catalogue.',
  'Nicht gesendet: Es läuft gerade ein Lok-Scan — bitte abwarten.': 'Not sent: a locomotive scan is running — please wait.',
  'Nicht gesendet: Wert muss 0..255 sein.': 'Not sent: the value must be 0..255.',
  'Nicht gesendet: nur für mfx-Loks mit gültiger SID (1–16383).': 'Not sent: only for mfx locomotives with a valid SID (1–16383).',
  'Nicht gesendet: Lok, Zentrale oder Katalog haben sich während der Bindung geändert — bitte neu senden.':
    'Not sent: locomotive, command station or catalogue changed during the binding — please send again.',
});

const EINRICHT = ['mfxAcc', 'mfxDec', 'mfxVmin', 'mfxVmax', 'mfxVolume'];
const EINRICHT_NAMEN = { mfxAcc: 'Anfahrverzögerung', mfxDec: 'Bremsverzögerung', mfxVmin: 'Mindestgeschwindigkeit',
                         mfxVmax: 'Höchstgeschwindigkeit', mfxVolume: 'Lautstärke' };

function zahlFeld(klasse, wert, min, max) {
  return el('input', { type: 'number', class: klasse, value: String(wert), min: String(min), max: String(max) });
}

// The probe form and, where the server offers it, the main-track test; answers and errors as text.
function diagnoseTeil(eintrag, hauptgleis) {
  const sub = zahlFeld('mfx-sonde-sub', 3, 0, 255);
  const adresse = zahlFeld('mfx-sonde-adresse', eintrag.address || 0, 0, 16383);
  const warten = zahlFeld('mfx-sonde-warten', 0, 0, 60);
  const extra = el('input', { type: 'text', class: 'mfx-sonde-extra', placeholder: '1 2 3' });
  const antwort = el('pre', { class: 'mfx-sonde-antwort' });
  const sondeFehler = el('p', { class: 'mfx-sonde-fehler', role: 'alert' });
  const beschriftet = (text, feldEl) => el('label', {}, text, ' ', feldEl);
  async function sonde() {
    sondeFehler.textContent = '';
    antwort.textContent = '';
    const bytes = extra.value.split(/[\s,]+/).filter(Boolean).map(Number);
    const r = await anfragen('/api/loco/mfx/probe', { methode: 'POST', json: {
      interfaceId: eintrag.interfaceId || '', addr: Number(adresse.value), sub: Number(sub.value),
      waitSec: Number(warten.value), protocol: 'mfx', extra: bytes } });
    if (!r.ok) return void (sondeFehler.textContent = serverText(r.meldung));
    const d = r.daten || {};
    const zeilen = [`${t('Antwort')}: ${d.dataHex || ''}`];
    if (d.decoded) zeilen.push(`${t('Gedeutet')}: ${JSON.stringify(d.decoded)}`);
    antwort.textContent = zeilen.join('\n');
  }
  const teile = [
    el('h5', {}, t('Sonde (LocoInfo)')),
    el('div', { class: 'mfx-sonde' }, beschriftet(t('Sub-Befehl'), sub), beschriftet(t('Adresse'), adresse),
       beschriftet(t('Warten (s)'), warten), beschriftet(t('Zusatzbytes'), extra),
       el('button', { type: 'button', class: 'mfx-sonde-senden', on: { click: () => sonde() } }, t('Senden'))),
    antwort, sondeFehler,
  ];
  if (hauptgleis) {
    const feldWahl = el('select', { class: 'mfx-hg-feld' }, EINRICHT.map(k => el('option', { value: k }, t(EINRICHT_NAMEN[k]))));
    const wert = zahlFeld('mfx-hg-wert', 0, 0, 255);
    const ergebnis = el('p', { class: 'mfx-hg-ergebnis', role: 'status' });
    async function senden() {
      ergebnis.textContent = '';
      const r = await anfragen('/api/loco/mfx/hauptgleis/zelle', { methode: 'POST',
        json: { locoId: eintrag.id, feld: feldWahl.value, value: Number(wert.value) } });
      ergebnis.textContent = r.ok ? serverText((r.daten || {}).hinweis || '') : serverText(r.meldung);
    }
    teile.push(el('h5', {}, t('Hauptgleis-Test')),
      el('p', { class: 'mfx-hg-text' }, t('Schreibt einen Einricht-Wert direkt am Hauptgleis — unbestätigt, bis der Katalog wieder gelesen wird.')),
      el('div', { class: 'mfx-hauptgleis' }, feldWahl, wert,
         el('button', { type: 'button', class: 'mfx-hg-senden', on: { click: () => senden() } }, t('Senden'))),
      ergebnis);
  }
  return el('details', { class: 'mfx-diagnose' }, el('summary', {}, t('Diagnose')), ...teile);
}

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

// The names of the function symbols (the server's catalogue) and the marks after them, in
// English; a name the catalogue does not have stays as it came.
const SYMBOLE_EN = {
  'keine Funktion': 'no function',
  'F-Symbol': 'F symbol',
  'Benutzerdefinierte Funktion': 'User-defined function',
  'Spitzenbeleuchtung': 'Headlights',
  'Licht Führerstand hinten aus': 'Rear cab light off',
  'Licht Führerstand vorne aus': 'Front cab light off',
  'Innenbeleuchtung': 'Interior lighting',
  'Führerstandsbeleuchtung': 'Cab lighting',
  'Maschinenraumbeleuchtung': 'Engine room lighting',
  'Konsolenbeleuchtung': 'Console lighting',
  'Deckenbeleuchtung': 'Ceiling lighting',
  'Tischbeleuchtung Kugel': 'Table lamp, sphere',
  'Tischbeleuchtung Kegel': 'Table lamp, cone',
  'Tischbeleuchtung Zylinder': 'Table lamp, cylinder',
  'Partybeleuchtung': 'Party lighting',
  'Außenbeleuchtung/Schlusslicht': 'Outside lighting/tail light',
  'Nummernschildbeleuchtung': 'Number plate lighting',
  'Zuglaufschildbeleuchtung': 'Destination board lighting',
  'Triebwerksbeleuchtung': 'Running gear lighting',
  'Rangierbeleuchtung': 'Shunting light',
  'Blinker': 'Indicator',
  'Warnlicht': 'Warning light',
  'Trittstufenbeleuchtung': 'Step lighting',
  'Warnblinklicht': 'Hazard lights',
  'Feuerbüchsenbeleuchtung': 'Firebox lighting',
  'Schweizer Lichtwechsel': 'Swiss light change',
  'Außenbeleuchtung/Frontlicht': 'Outside lighting/front light',
  'Fernlicht': 'High beam',
  'Fernlicht hinten': 'High beam rear',
  'Fernlicht vorne': 'High beam front',
  'Mechanische Funktion (allgemeines Funktionssymbol)': 'Mechanical function (general function symbol)',
  'Betriebsgeräusch': 'Operating sound',
  'Bremsenquietschen aus': 'Brake squeal off',
  'Pantographen-Geräusch': 'Pantograph sound',
  'Dampfstoß': 'Steam chuff',
  'Kupplungs-Geräusch': 'Coupling sound',
  'Schienenstoß': 'Rail joints',
  'Schaffnerpfiff': 'Guard\'s whistle',
  'Schaltstufen': 'Notches',
  'Zylinder ausblasen/Dampf ablassen': 'Cylinder blow-out/steam release',
  'Dieselheizung': 'Diesel heating',
  'Sicherheitsventil': 'Safety valve',
  'Schüttelrost': 'Grate shaker',
  'Generator': 'Generator',
  'Pufferstoß': 'Buffer clash',
  'Schieberkasten': 'Steam chest',
  'Hintergrundgeräusch': 'Background sound',
  'Partymusik': 'Party music',
  'Druckluft ablassen': 'Compressed air release',
  'Maschine vorschmieren': 'Engine pre-lubrication',
  'Kesselheizung': 'Boiler heating',
  'Motorfahrstufe auf': 'Engine notch up',
  'Motorfahrstufe ab': 'Engine notch down',
  'Hilfsdiesel': 'Auxiliary diesel',
  'Zugheizung': 'Train heating',
  'Kurvengeräusch': 'Curve squeal',
  'Ablassventil': 'Drain valve',
  'Dampf ablassen': 'Steam release',
  'Sanden': 'Sanding',
  'Dynamische Bremse (Spielewelt)': 'Dynamic brake (game world)',
  'Schaffnerpfiff-Sequenz': 'Guard\'s whistle sequence',
  'Fahrgeräusch': 'Running sound',
  'Segeln': 'Coasting',
  'Sprachausgabe': 'Voice output',
  'Bahnhofsdurchsage': 'Station announcement',
  'Abfahrtsdurchsage': 'Departure announcement',
  'Ankunftsdurchsage': 'Arrival announcement',
  'Funkgespräch': 'Radio conversation',
  'Wartende Passagiere': 'Waiting passengers',
  'Zugansage Schaffner': 'Guard\'s train announcement',
  'Unterhaltung allgemein': 'General conversation',
  'Führerstandsgespräch': 'Cab conversation',
  'Informationsdurchsage': 'Information announcement',
  'Ambiente Stadt': 'Ambience town',
  'Ambiente Tunnel': 'Ambience tunnel',
  'Ambiente Stahlbrücke': 'Ambience steel bridge',
  'Ambiente Betonbrücke': 'Ambience concrete bridge',
  'Warnmeldungen': 'Warning messages',
  'Zug Infoansage': 'Train information announcement',
  'Sonderansage': 'Special announcement',
  'Wartende Passagiere am Bahnhof': 'Passengers waiting at the station',
  'Zugdurchsage': 'Train announcement',
  'Glocke': 'Bell',
  'Horn/Typhon': 'Horn',
  'Pfeife': 'Whistle',
  'Türenschließen (Einfachtüre)': 'Door closing (single door)',
  'Türenschließen (Doppeltüre)': 'Door closing (double door)',
  'Durchsage Türen schließen rechts ': 'Announcement doors closing on the right',
  'Durchsage Türen schließen links ': 'Announcement doors closing on the left',
  'Geräusch Klapptüre': 'Flap door sound',
  'Geräusch Türe': 'Door sound',
  'Geräusch Falttüre': 'Folding door sound',
  'Geräusch Rolltor': 'Roller door sound',
  'Geräusch Schiebetüre': 'Sliding door sound',
  'Geräusch Fenster auf/zu': 'Window open/close sound',
  'Lüftergeräusch': 'Fan sound',
  'Lüfter': 'Fan',
  'Pumpe': 'Pump',
  'Luftpumpe': 'Air pump',
  'Vakuumpumpe': 'Vacuum pump',
  'Kompressor': 'Compressor',
  'Injektor': 'Injector',
  'Speisewasserpumpe': 'Feed water pump',
  'Ölpumpe': 'Oil pump',
  'Schmierpumpe': 'Lubrication pump',
  'Dieselpumpe': 'Diesel pump',
  'Sonstige Pumpe': 'Other pump',
  'Kohle schaufeln': 'Shovelling coal',
  'Kombination Schaufeln Feuerbüchse': 'Shovelling coal and firebox',
  'Hammer': 'Hammer',
  'Säge': 'Saw',
  'Bohrmaschine': 'Drill',
  'Schweißgerät': 'Welder',
  'Schleifblock': 'Grinding block',
  'Drahtbürste': 'Wire brush',
  'Kettenzug': 'Chain hoist',
  'Trennschleifer Flex ': 'Angle grinder',
  'Schaufel': 'Shovel',
  'Laden Ein/Ausladen': 'Loading/unloading',
  'Presslufthammer': 'Jackhammer',
  'Rangiergang ein': 'Shunting mode on',
  'Decoderverzögerung aus': 'Decoder delay off',
  'Anfahr-/Bremsverzögerung aus': 'Acceleration/braking delay off',
  'Bocksprung': 'Bucking',
  'Zuggattung': 'Train category',
  'Fahrtfreigabe': 'Permission to proceed',
  'Weiterfahrt bei Signalhalt': 'Passing a signal at danger',
  'Telexkupplung': 'Remote coupler',
  'Telexkupplung hinten': 'Remote coupler rear',
  'Telexkupplung vorne': 'Remote coupler front',
  'Rauchgenerator': 'Smoke generator',
  'Pantograph': 'Pantograph',
  'Pantograph hinten': 'Pantograph rear',
  'Pantograph vorne': 'Pantograph front',
  'Beweglicher Schaffner': 'Moving guard',
  'Kran': 'Crane',
  'Kran/Bühne neigen': 'Crane/platform tilt',
  'Kran/Bühne heben/senken': 'Crane/platform raise/lower',
  'Kran/Bühne drehen links': 'Crane/platform turn left',
  'Kran/Bühne drehen rechts': 'Crane/platform turn right',
  'Kran/Bühne verfahren': 'Crane/platform travel',
  'Kran Doppelhaken': 'Crane double hook',
  'Kran Magnet': 'Crane magnet',
  'Kran Haken': 'Crane hook',
  'Kran/Bühne auf': 'Crane/platform up',
  'Kran/Bühne ab': 'Crane/platform down',
  'Kran/Bühne links': 'Crane/platform left',
  'Kran/Bühne rechts': 'Crane/platform right',
  'Umschalten Fahrbetrieb/Funktionsbetrieb': 'Switch driving/function mode',
  'Grundstellung anfahren': 'Move to home position',
  'Shift': 'Shift',
  'Mute/Fade': 'Mute/fade',
  'Play': 'Play',
  'Pause': 'Pause',
  'Vor': 'Forward',
  'Zurück': 'Back',
  'Laut': 'Louder',
  'Leise': 'Quieter',
  'Impuls': 'momentary',
  'vorne': 'front',
  'hinten': 'rear',
};

// A function's symbol as the server names it ("Spitzenbeleuchtung · Impuls"), in the page's language.
export function symbolText(text) {
  if (text === 'keine Funktion') return t(text);
  if (sprache() !== 'en') return text;
  return text.split(' · ').map(teil => (Object.hasOwn(SYMBOLE_EN, teil) ? SYMBOLE_EN[teil] : teil)).join(' · ');
}

function wertText(r) {
  if (r.display) {
    const m = /^(\d+) Punkte$/.exec(r.display);
    if (m) return t('{n} Punkte', { n: m[1] });
    const s = /^unbekanntes Symbol ([0-9A-F ]+)$/.exec(r.display);
    if (s) return t('unbekanntes Symbol {code}', { code: s[1] });
    return symbolText(r.display);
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
  const diagnoseOrt = el('div', { class: 'mfx-diagnose-ort' });
  const knopf = el('button', { type: 'button', class: 'mfx-lesen', on: { click: () => neuAuslesen() } }, t('Neu auslesen'));
  const abschnitt = el('fieldset', { class: 'mfx-konfig' }, el('legend', {}, t('mfx-Konfiguration')),
                       kopf, el('div', { class: 'mfx-knoepfe' }, knopf), balken, statusZeile, fehler,
                       schreibOrt, inhalt, diagnoseOrt);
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
      diagnoseOrt.replaceChildren(diagnoseTeil(eintrag, d.canHauptgleis === true));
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
