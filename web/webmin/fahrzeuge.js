// The vehicles view ("?tab=locos") with its parts "Lokomotiven", "Wagen", "Züge" and
// "Gattungen": per part a list (filter, multiple selection, copy, delete) and the form of the
// chosen entry. A save reads the project as it stands on the server now, puts the changed
// entry in and saves it through "/api/project/save"; the fields the server owns (placements,
// speed curves, the track plan) are kept by the server, whatever this copy holds.

import { anfragen } from './api.js';
import { bestaetigen, dialog, el, feld } from './dialog.js';
import { panelOeffnen } from './fenster.js';
import { FREMD, FREMD_HINWEIS, lokName } from './fahrpult.js';
import { fkeyBild, fkeyBildElement, tastend } from './fkeys.js';
import { LokLive, fahrSchnittstellen } from './lokstand.js';
import { adressDialog, scanDialog } from './lokscan.js';
import { einmessAbschnitt } from './einmessen.js';
import { lokDbDialog, lokbildDialog } from './lokdb.js';
import { bildAusDatei } from './lokbild-datei.js';
import { mfxAbschnitt } from './mfxkonfig.js';
import { wartungAbschnitt } from './wartung.js';
import { projektSpeichern } from './speichern.js';
import { satzText, t, woerterbuchErgaenzen } from './sprache.js';
import { zentralenWahl } from './zentralen.js';

woerterbuchErgaenzen({
  'CV-Programmierung': 'CV programming', 'Mit Lok vergleichen': 'Compare with locomotive',
  'Einzelne CV …': 'Single CV …', 'Eichfahrt …': 'Calibration run …',
  'Liest die Standard-CVs am Programmiergleis …': 'Reading the standard CVs on the programming track …',
  'Decoder: {decoder}': 'Decoder: {decoder}', 'Keine Unterschiede.': 'No differences.',
  'Lok: {lok} · Decoder: {decoder}': 'Locomotive: {lok} · Decoder: {decoder}',
  'Übernehmen': 'Apply', 'Übernommen: {liste}': 'Taken over: {liste}',
  'Kein CV gelesen.': 'No CV read.',
  'Die Zentrale ist nicht erreichbar — nichts verglichen: {grund}': 'The command station cannot be reached — nothing compared: {grund}',
  'Lokomotiven': 'Locomotives', 'Wagen': 'Wagons', 'Züge': 'Trains', 'Gattungen': 'Categories',
  'Fahrt': 'Running', 'Neu': 'New', 'Kopieren': 'Copy', 'Löschen': 'Delete', 'Speichern': 'Save', 'Fahren': 'Drive',
  'Filter': 'Filter', 'Alle wählen': 'Select all', 'gespeichert': 'saved',
  'Identität': 'Identity', 'Maße': 'Dimensions', 'Steuerung': 'Control', 'Wartung': 'Maintenance',
  'Wartungsabstände': 'Maintenance intervals',
  'Betrieb': 'Operation', 'Funktionen': 'Functions', 'Funktionsdecoder': 'Function decoder',
  'Fahrzeuge des Zugs': 'Vehicles of the train', 'Zug': 'Train',
  'Mehrfachtraktion': 'Multiple traction', 'Zug ohne Namen': 'Train without a name',
  'Zentrale ohne Namen': 'Command station without a name', 'keine Fahr-Zentrale': 'no driving command station',
  'Lok Adresse {n}': 'Locomotive address {n}',
  'Name': 'Name', 'Art': 'Kind', 'Baureihe': 'Series', 'Betriebsnummer': 'Running number',
  'Beschreibung': 'Description', 'Länge über Puffer (cm)': 'Length over buffers (cm)',
  'Überhang vorne (cm)': 'Front overhang (cm)', 'Überhang hinten (cm)': 'Rear overhang (cm)',
  'Adresse': 'Address', 'Protokoll': 'Protocol', 'Fahrstufen': 'Speed steps', 'Decoder': 'Decoder',
  'Fahrinterface': 'Driving interface', 'Standard-Fahrinterface': 'Default driving interface',
  'mfx-Decoder-ID': 'mfx decoder id', 'RailCom': 'RailCom', 'RailCom-Senderadresse': 'RailCom sender address',
  'normal': 'normal', 'aus': 'off', 'umgekehrt': 'inverse', 'ohne Richtung': 'without direction',
  'Anfahrverzögerung CV 3 (s)': 'Acceleration CV 3 (s)', 'Bremsverzögerung CV 4 (s)': 'Deceleration CV 4 (s)',
  'Bremskorrektur vorwärts (cm)': 'Braking correction forward (cm)',
  'Bremskorrektur rückwärts (cm)': 'Braking correction reverse (cm)',
  'Fahrtrichtung umgekehrt': 'Direction reversed',
  'Wartung nach Tagen': 'Maintenance after days', 'Wartung nach Kilometern': 'Maintenance after kilometres',
  'Wartung nach Betriebsstunden': 'Maintenance after operating hours',
  'Gattung': 'Category', 'keine': 'none', 'Feste Fahrstufe': 'Fixed speed step', 'Farbe': 'Colour',
  'Zuglast': 'Train load', 'Sehr leicht': 'Very light', 'Leicht': 'Light', 'Normal': 'Normal',
  'Schwer': 'Heavy', 'Sehr schwer': 'Very heavy', 'Höchstgeschwindigkeit (km/h)': 'Maximum speed (km/h)',
  'Umweg erlaubt': 'Detour allowed', 'Fahrweg-Horizont (Blöcke)': 'Route horizon (blocks)',
  'Halt am Bahnsteig': 'Stop at platform',
  'Funktion hinzufügen': 'Add function', 'Schalter': 'Switch', 'Taster': 'Push button', 'Symbol': 'Icon',
  'Entfernen': 'Remove', 'Meldet Belegung': 'Reports occupancy',
  'Zugart': 'Kind of train', 'Wendezug': 'Push-pull train', 'Reinigungszug': 'Cleaning train',
  'Reinigungszug weicht aus': 'Cleaning train gives way', 'Zugteil-Länge (cm)': 'Length of the fixed part (cm)',
  'Zugteil meldet Belegung': 'Fixed part reports occupancy', 'Lok hinzufügen': 'Add locomotive',
  'Wagen hinzufügen': 'Add wagon', 'Schlüssel': 'Key', 'Vorausbuchung (Abschnitte)': 'Booked ahead (hops)',
  'Bahnsteig': 'Platform', 'Nichts gewählt.': 'Nothing chosen.',
  'Noch keine Einträge.': 'No entries yet.',
  '{n} Einträge wirklich löschen?': 'Really delete {n} entries?',
  '„{name}“ wirklich löschen?': 'Really delete "{name}"?',
  'Die Adresse {adresse} von „{lok}“ liegt außerhalb des {proto}-Bereichs 1…{hoechstens} — bitte eine Adresse aus diesem Bereich eintragen.':
    'The address {adresse} of "{lok}" is outside the {proto} range 1…{hoechstens} — please enter an address in that range.',
  '„{lok}“ hat dieselbe Adresse {adresse} ({proto}) an „{zentrale}“ wie „{erste}“ — beide Decoder hören auf dieselben Befehle. Bitte jeder Lok eine eigene Adresse geben.':
    '"{lok}" has the same address {adresse} ({proto}) on "{zentrale}" as "{erste}" — both decoders obey the same commands. Please give every locomotive its own address.',
  'Bitte einen Namen eintragen.': 'Please enter a name.',
  'Bitte einen Schlüssel eintragen.': 'Please enter a key.',
  'Den Schlüssel „{key}“ gibt es schon.': 'The key "{key}" exists already.',
  '„{feld}“ muss eine Zahl sein.': '"{feld}" must be a number.',
  '„{feld}“ darf nicht negativ sein.': '"{feld}" must not be negative.',
  'Kopie von {name}': 'Copy of {name}',
  'Dieser Browser darf das Projekt nicht ändern.': 'This browser may not change the project.',
  'Der Eintrag wurde inzwischen gelöscht.': 'The entry was deleted meanwhile.',
  'Analog': 'Analog', 'Zum aktiven Fahrkanal machen': 'Make it the active channel',
  'Aktiver Fahrkanal seines Ostrels.': 'Active channel of its Ostrel.',
  'Nicht der aktive Fahrkanal — alle Analog-Datensätze eines Ostrels steuern dasselbe Gleissignal.':
    'Not the active channel — all analog records of an Ostrel drive the same track signal.',
  'Aktiver Fahrkanal gesetzt.': 'Active channel set.',
  'Keine Analog-Nummer mehr frei.': 'No analog number left.',
  'Importieren': 'Import', 'Fahrzeuge importieren': 'Import vehicles', 'Datei': 'File',
  'Abbrechen': 'Cancel', 'Lok': 'Locomotive', 'schon vorhanden, wird ergänzt': 'already there, will be completed',
  'wahrscheinlich „{name}“': 'probably "{name}"', 'Bitte eine Datei wählen.': 'Please choose a file.',
  'Bitte mindestens ein Fahrzeug wählen.': 'Please select at least one vehicle.',
  'Möglich sind iTrain-Dateien (.tcd, .xml oder als .zip) und Exporte der Z21-App (.z21).':
    'Possible are iTrain files (.tcd, .xml or as .zip) and exports of the Z21 app (.z21).',
  '{loks} Lok(s) und {wagen} Wagen angelegt, {nachgetragen} Fahrzeug(e) ergänzt ({felder} Felder), {unveraendert} Fahrzeug(e) schon vollständig.':
    '{loks} locomotive(s) and {wagen} wagon(s) created, {nachgetragen} vehicle(s) completed ({felder} fields), {unveraendert} vehicle(s) already complete.',
  '{n} Lok(s) gelöscht.': '{n} locomotive(s) deleted.',
  'Von der CS3 holen': 'Fetch from the CS3', 'Von der ECoS holen': 'Fetch from the ECoS',
  'Lokomotiven der ECoS': 'Locomotives of the ECoS', 'Tasten': 'Keys', 'Bild': 'Picture', 'ja': 'yes',
  'Bild aus einer Datei': 'Picture from a file',
  'RailCom-Sender von „{name}“': 'RailCom sender of "{name}"',
  'Adresse belegt von „{name}“': 'address used by "{name}"',
  'Die Datei hat {n} doppelte Taste(n); je Fahrzeug gilt die erste.': 'The file has {n} duplicate key(s); the first one of each vehicle counts.',
  '{imported} Lok(s) von der CS3 übernommen, {skipped} schon vorhanden, {tasten} Taste(n) und {bilder} Lokbild(er) nachgetragen ({total} auf der Zentrale).':
    '{imported} locomotive(s) taken from the CS3, {skipped} already there, {tasten} key(s) and {bilder} picture(s) added ({total} on the station).',
  '{imported} Lok(s) und {wagen} Wagen von der ECoS übernommen, {skipped} schon vorhanden, {bilder} Lokbild(er) nachgetragen ({total} auf der Zentrale).':
    '{imported} locomotive(s) and {wagen} wagon(s) taken from the ECoS, {skipped} already there, {bilder} picture(s) added ({total} on the station).',
  'Einricht-Werte auffrischen': 'Refresh set-up values',
  'Einricht-Werte von der CS3 aufgefrischt.': 'Set-up values refreshed from the CS3.',
  'Sie steht noch in {n} Zug/Zügen.': 'Trains still listing it: {n}.',
});

// The device types of the stations whose locomotive lists can be taken over.
const CS3_GERAET = 99;
const ECOS_GERAET = 101;

const PROTOKOLLE = ['dcc', 'mfx', 'motorola', 'mm2', 'analog'];
const ZUGLASTEN = [['sehrleicht', 'Sehr leicht'], ['leicht', 'Leicht'], ['', 'Normal'], ['schwer', 'Schwer'],
                   ['sehrschwer', 'Sehr schwer']];

function gattungWahl(p) {
  return [['', t('keine')], ...(p.gattungen || []).map(g => [g.key, g.name || g.key])];
}

function fahrinterfaceWahl(p) {
  return [['', t('Standard-Fahrinterface')],
          ...zentralenWahl(p.interfaces, i => Array.isArray(i.capabilities) && i.capabilities.includes('drive'))];
}

// The first digital address from 3 on that no locomotive or wagon of the project uses yet.
export function freieAdresse(p) {
  const belegt = new Set([...(p && p.locos) || [], ...(p && p.wagons) || []]
    .map(f => Number(f && f.address)).filter(Number.isInteger));
  let a = 3;
  while (belegt.has(a) && a < 10239) a++;
  return a;
}

const steuerung = art => [
  { pfad: 'address', text: 'Adresse', art: 'ganz' },
  { pfad: 'protocol', text: 'Protokoll', art: 'wahl', wahl: () => PROTOKOLLE.map(x => [x, x]) },
  { pfad: 'speedSteps', text: 'Fahrstufen', art: 'wahl', wahl: () => [[14, '14'], [28, '28'], [128, '128']], zahl: true },
  ...(art === 'wagen' ? [{ pfad: 'fixedStep', text: 'Feste Fahrstufe', art: 'ganz' }] : []),
  { pfad: 'interfaceId', text: 'Fahrinterface', art: 'wahl', wahl: fahrinterfaceWahl },
];

const identitaet = [
  { pfad: 'name', text: 'Name', art: 'text', pflicht: true },
  { pfad: 'type', text: 'Art', art: 'text' },
  { pfad: 'class', text: 'Baureihe', art: 'text' },
  { pfad: 'number', text: 'Betriebsnummer', art: 'text' },
  { pfad: 'description', text: 'Beschreibung', art: 'lang' },
];

const masse = [
  { pfad: 'lengthCm', text: 'Länge über Puffer (cm)', art: 'zahl' },
  { pfad: 'front_offset', text: 'Überhang vorne (cm)', art: 'zahl' },
  { pfad: 'rear_offset', text: 'Überhang hinten (cm)', art: 'zahl' },
];

const TEILE = [
  {
    schluessel: 'locos', titel: 'Lokomotiven', liste: 'locos', idFeld: 'id', idVorsilbe: 'lok',
    spalten: [['Name', l => lokName(l)], ['Adresse', l => String(l.address ?? '')], ['Protokoll', l => l.protocol || '']],
    neu: p => ({ name: '', address: freieAdresse(p), protocol: 'dcc', speedSteps: 128, interfaceId: '', functions: [], cvs: [], options: {} }),
    gruppen: [
      ['Identität', identitaet],
      ['Maße', masse],
      ['Steuerung', [
        ...steuerung('lok'),
        { pfad: 'decoder', text: 'Decoder', art: 'text' },
        { pfad: 'decoderUid', text: 'mfx-Decoder-ID', art: 'text' },
        { pfad: 'railcom', text: 'RailCom', art: 'wahl',
          wahl: () => [['', t('normal')], ['off', t('aus')], ['inverse', t('umgekehrt')], ['no_direction', t('ohne Richtung')]] },
        { pfad: 'railcomAddress', text: 'RailCom-Senderadresse', art: 'ganz' },
        { pfad: 'accelS', text: 'Anfahrverzögerung CV 3 (s)', art: 'zahl' },
        { pfad: 'decelS', text: 'Bremsverzögerung CV 4 (s)', art: 'zahl' },
        { pfad: 'brake.offsetFwdCm', text: 'Bremskorrektur vorwärts (cm)', art: 'zahl', negativ: true },
        { pfad: 'brake.offsetRevCm', text: 'Bremskorrektur rückwärts (cm)', art: 'zahl', negativ: true },
        { pfad: 'options.umgekehrt', text: 'Fahrtrichtung umgekehrt', art: 'flag' },
      ]],
      ['Wartungsabstände', [
        { pfad: 'wartung_tage', text: 'Wartung nach Tagen', art: 'ganz' },
        { pfad: 'wartung_meter', text: 'Wartung nach Kilometern', art: 'zahl', faktor: 1000, ganz: true },
        { pfad: 'wartung_sekunden', text: 'Wartung nach Betriebsstunden', art: 'zahl', faktor: 3600, ganz: true },
      ]],
      ['Betrieb', [
        { pfad: 'options.gattung', text: 'Gattung', art: 'wahl', wahl: gattungWahl },
        { pfad: 'options.farbe', text: 'Farbe', art: 'farbe' },
        { pfad: 'options.zuglast', text: 'Zuglast', art: 'wahl', wahl: () => ZUGLASTEN.map(([k, n]) => [k, t(n)]) },
        { pfad: 'options.vmaxKmh', text: 'Höchstgeschwindigkeit (km/h)', art: 'zahl' },
        { pfad: 'options.umweg', text: 'Umweg erlaubt', art: 'flag' },
        { pfad: 'options.horizont', text: 'Fahrweg-Horizont (Blöcke)', art: 'ganz' },
        { pfad: 'options.bahnsteigHalt', text: 'Halt am Bahnsteig', art: 'flag' },
      ]],
    ],
    funktionen: true,
    fahren: true,
    live: true,
  },
  {
    schluessel: 'wagons', titel: 'Wagen', liste: 'wagons', idFeld: 'id', idVorsilbe: 'wagen',
    spalten: [['Name', w => w.name || ''], ['Baureihe', w => w.class || ''], ['Betriebsnummer', w => w.number || '']],
    neu: () => ({ name: '', address: 0, protocol: 'dcc', interfaceId: '', functions: [], cvs: [], options: {} }),
    gruppen: [
      ['Identität', identitaet],
      ['Maße', [...masse, { pfad: 'meldetBelegt', text: 'Meldet Belegung', art: 'flag' }]],
      ['Funktionsdecoder', steuerung('wagen')],
    ],
    funktionen: true,
  },
  {
    schluessel: 'trains', titel: 'Züge', liste: 'trains', idFeld: 'id', idVorsilbe: 'zug',
    spalten: [['Name', z => z.name || ''], ['Gattung', z => z.gattung || ''],
              ['Lokomotiven', z => String((z.locos || []).length)]],
    neu: () => ({ name: '', locos: [], wagons: [], options: {} }),
    gruppen: [
      ['Zug', [
        { pfad: 'name', text: 'Name', art: 'text', pflicht: true },
        { pfad: 'gattung', text: 'Gattung', art: 'wahl', wahl: gattungWahl },
        { pfad: 'kind', text: 'Zugart', art: 'text' },
        { pfad: 'color', text: 'Farbe', art: 'farbe' },
        { pfad: 'zuglast', text: 'Zuglast', art: 'wahl', wahl: () => ZUGLASTEN.map(([k, n]) => [k, t(n)]) },
        { pfad: 'speedKmh', text: 'Höchstgeschwindigkeit (km/h)', art: 'zahl' },
        { pfad: 'wendezug', text: 'Wendezug', art: 'flag' },
        { pfad: 'isCleaner', text: 'Reinigungszug', art: 'flag' },
        { pfad: 'cleanerYield', text: 'Reinigungszug weicht aus', art: 'flag' },
        { pfad: 'bodyLenCm', text: 'Zugteil-Länge (cm)', art: 'zahl' },
        { pfad: 'bodyMeldet', text: 'Zugteil meldet Belegung', art: 'flag' },
      ]],
    ],
    zugFahrzeuge: true,
  },
  {
    schluessel: 'gattungen', titel: 'Gattungen', liste: 'gattungen', idFeld: 'key',
    spalten: [['Schlüssel', g => g.key || ''], ['Name', g => g.name || '']],
    neu: () => ({ key: '', name: '' }),
    gruppen: [
      ['Gattung', [
        { pfad: 'key', text: 'Schlüssel', art: 'text', pflicht: true, nurNeu: true },
        { pfad: 'name', text: 'Name', art: 'text' },
        { pfad: 'color', text: 'Farbe', art: 'farbe' },
        { pfad: 'lookahead', text: 'Vorausbuchung (Abschnitte)', art: 'ganz' },
        { pfad: 'bahnsteig', text: 'Bahnsteig', art: 'text' },
      ]],
    ],
  },
];

function holen(obj, pfad) {
  return pfad.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), obj);
}

function setzen(obj, pfad, wert) {
  const teile = pfad.split('.');
  let o = obj;
  for (const k of teile.slice(0, -1)) {
    if (!o[k] || typeof o[k] !== 'object' || Array.isArray(o[k])) o[k] = {};
    o = o[k];
  }
  const letzter = teile[teile.length - 1];
  // An empty option vanishes, as the record's own empty fields do.
  if (wert === undefined) delete o[letzter];
  else o[letzter] = wert;
}

function neueId(vorsilbe) {
  const b = new Uint8Array(6);
  crypto.getRandomValues(b);
  return vorsilbe + '-' + [...b].map(x => x.toString(16).padStart(2, '0')).join('');
}

const kopie = wert => JSON.parse(JSON.stringify(wert));

// An input for one field; lesen() gives { wert } or { fehler }.
function eingabe(f, eintrag, projekt, istNeu) {
  const jetzt = holen(eintrag, f.pfad);
  let e;
  if (f.art === 'flag') {
    e = el('input', { type: 'checkbox', checked: jetzt === true });
  } else if (f.art === 'wahl') {
    const wahl = f.wahl(projekt).map(([w, n]) => [String(w), n]);
    const aktuell = jetzt === undefined || jetzt === null ? '' : String(jetzt);
    if (!wahl.some(([w]) => w === aktuell)) wahl.push([aktuell, aktuell]);
    e = el('select', {}, wahl.map(([w, n]) => el('option', { value: w, selected: w === aktuell }, n)));
  } else if (f.art === 'lang') {
    e = el('textarea', { rows: 3, value: jetzt ?? '' });
  } else if (f.art === 'farbe') {
    e = el('input', { type: 'text', value: jetzt ?? '', placeholder: '#rrggbb' });
  } else {
    const zahl = f.art === 'zahl' || f.art === 'ganz';
    const wert = zahl && typeof jetzt === 'number' && jetzt !== 0 ? jetzt / (f.faktor || 1) : (zahl ? '' : jetzt ?? '');
    e = el('input', { type: zahl ? 'number' : 'text', value: wert, step: f.art === 'ganz' ? 1 : 'any' });
  }
  e.dataset.feld = f.pfad;
  if (f.nurNeu && !istNeu) e.disabled = true;
  const text = t(f.text);
  const lesen = () => {
    if (f.art === 'flag') return { wert: f.pfad.startsWith('options.') && !e.checked ? undefined : e.checked };
    if (f.art === 'wahl') {
      if (f.zahl) return { wert: Number(e.value) || 0 };
      return { wert: f.pfad.startsWith('options.') && e.value === '' ? undefined : e.value };
    }
    if (f.art === 'zahl' || f.art === 'ganz') {
      const roh = e.value.trim();
      if (roh === '') return { wert: f.pfad.startsWith('options.') ? undefined : 0 };
      const n = Number(roh.replace(',', '.'));
      if (!Number.isFinite(n) || (f.art === 'ganz' && !Number.isInteger(n))) return { fehler: t('„{feld}“ muss eine Zahl sein.', { feld: text }) };
      if (n < 0 && !f.negativ) return { fehler: t('„{feld}“ darf nicht negativ sein.', { feld: text }) };
      const wert = n * (f.faktor || 1);
      return { wert: f.ganz ? Math.round(wert) : wert };
    }
    const wert = f.art === 'lang' ? e.value : e.value.trim();
    if (f.pflicht && !wert) return { fehler: f.pfad === 'key' ? t('Bitte einen Schlüssel eintragen.') : t('Bitte einen Namen eintragen.') };
    return { wert: f.pfad.startsWith('options.') && wert === '' ? undefined : wert };
  };
  return { element: feld(text, e), lesen, f };
}

// The consist section of a saved train: how its locomotives are matched and what keeps them
// from running together (warnings first), as the server sees the project now. Text only.
function traktionAbschnitt(id) {
  const inhalt = el('div', { class: 'fz-traktion-inhalt' });
  const abschnitt = el('fieldset', { class: 'fz-traktion', hidden: true },
                       el('legend', {}, t('Mehrfachtraktion')), inhalt);
  anfragen(`/api/train/traktion?id=${encodeURIComponent(id)}`).then(r => {
    const d = r.ok && r.daten;
    if (!d || !d.ok) return;
    const teile = [];
    if (d.abgleichSatz) teile.push(el('p', { class: 'fz-abgleich' }, satzText(d.abgleichSatz)));
    const befunde = Array.isArray(d.befunde) ? d.befunde : [];
    if (befunde.length) {
      teile.push(el('ul', { class: 'fz-befunde' }, befunde.map(b =>
        el('li', { class: `fz-befund fz-${b.stufe === 'warnung' ? 'warnung' : 'hinweis'}` },
           satzText(b.satz)))));
    }
    inhalt.replaceChildren(...teile);
    abschnitt.hidden = !teile.length;
  });
  return abschnitt;
}

// The function keys of a locomotive or wagon: number, name, mode and icon per row.
function funktionsEditor(eintrag) {
  const zeilen = el('div', { class: 'fz-fkt-liste' });
  const zeile = fn => {
    const nr = el('input', { type: 'number', min: 0, step: 1, value: fn.f ?? 0, 'aria-label': 'F' });
    const name = el('input', { type: 'text', value: fn.name || '', 'aria-label': t('Name') });
    const modus = el('select', { 'aria-label': t('Art') },
                     el('option', { value: 'toggle', selected: !tastend(fn.mode) }, t('Schalter')),
                     el('option', { value: 'momentary', selected: tastend(fn.mode) }, t('Taster')));
    const bild = fkeyBildElement(fn.icon, 'fz-fkt-bild');
    const icon = el('input', { type: 'text', value: fn.icon || '', 'aria-label': t('Symbol'), placeholder: t('Symbol'),
                               on: { input: () => {
                                 const b = fkeyBild(icon.value);
                                 bild.hidden = !b;
                                 if (b) bild.style.setProperty('--fkey-bild', `url("${b}")`);
                               } } });
    const z = el('div', { class: 'fz-fkt' }, nr, name, modus, bild, icon,
                 el('button', { type: 'button', on: { click: () => z.remove() } }, t('Entfernen')));
    z.lesen = () => {
      const f = { f: Math.max(0, Math.trunc(Number(nr.value) || 0)), name: name.value.trim(), mode: modus.value };
      if (icon.value.trim()) f.icon = icon.value.trim();
      return f;
    };
    zeilen.append(z);
  };
  for (const fn of Array.isArray(eintrag.functions) ? eintrag.functions : []) zeile(fn);
  const dazu = el('button', { type: 'button', class: 'fz-fkt-neu', on: {
    click: () => {
      const belegt = [...zeilen.children].map(z => z.lesen().f);
      let f = 0;
      while (belegt.includes(f)) f++;
      zeile({ f, name: '', mode: 'toggle' });
    },
  } }, t('Funktion hinzufügen'));
  return {
    element: el('fieldset', {}, el('legend', {}, t('Funktionen')), zeilen, dazu),
    lesen: () => ({ wert: [...zeilen.children].map(z => z.lesen()).sort((a, b) => a.f - b.f) }),
  };
}

// The vehicles of a train: per row a locomotive or wagon of the project and "reversed".
function zugFahrzeugEditor(eintrag, projekt) {
  const teil = (schluessel, titel, alle, name) => {
    const zeilen = el('div', { class: 'fz-zug-' + schluessel });
    const zeile = v => {
      const wahl = el('select', { 'aria-label': t(titel) },
                      alle.map(x => el('option', { value: x.id, selected: x.id === v.id }, name(x))));
      if (!alle.some(x => x.id === v.id) && v.id) wahl.append(el('option', { value: v.id, selected: true }, v.id));
      const rev = el('input', { type: 'checkbox', checked: v.rev === true });
      const z = el('div', { class: 'fz-zug-zeile' }, wahl, el('label', {}, rev, ' ', t('umgekehrt')),
                   el('button', { type: 'button', on: { click: () => z.remove() } }, t('Entfernen')));
      z.lesen = () => (rev.checked ? { id: wahl.value, rev: true } : { id: wahl.value });
      zeilen.append(z);
    };
    for (const v of Array.isArray(eintrag[schluessel]) ? eintrag[schluessel] : []) zeile(v);
    const dazu = el('button', { type: 'button', disabled: alle.length === 0,
                                on: { click: () => zeile({ id: alle[0].id }) } },
                    t(schluessel === 'locos' ? 'Lok hinzufügen' : 'Wagen hinzufügen'));
    return { element: el('div', {}, el('h4', {}, t(titel)), zeilen, dazu),
             lesen: () => [...zeilen.children].map(z => z.lesen()) };
  };
  const loks = teil('locos', 'Lokomotiven', projekt.locos || [], lokName);
  const wagen = teil('wagons', 'Wagen', projekt.wagons || [], w => w.name || w.id);
  return {
    element: el('fieldset', {}, el('legend', {}, t('Fahrzeuge des Zugs')), loks.element, wagen.element),
    lesen: () => ({ locos: loks.lesen(), wagons: wagen.lesen() }),
  };
}

// A train's order list keeps the vehicles still in it, and new ones go to its end.
function reihungNachziehen(zug) {
  if (!Array.isArray(zug.reihung) || zug.reihung.length === 0) return;
  const ids = [...zug.locos, ...zug.wagons].map(v => v.id);
  const bleibt = zug.reihung.filter(id => id === '@zugteil' || ids.includes(id));
  for (const id of ids) if (!bleibt.includes(id)) bleibt.push(id);
  zug.reihung = bleibt;
}

const istAnalog = proto => String(proto || '').trim().toLowerCase() === 'analog';

// The mark of the station's active channel as the server reads it.
function analogAktiv(optionen) {
  const v = optionen && typeof optionen === 'object' ? optionen.analogAktiv : undefined;
  return v === true || v === 'true' || v === '1' || v === 'yes';
}

// The analog part of a locomotive's form: with the protocol "analog" the interface choice holds
// the Ostrel stations only, a change to "analog" fills in the number the server hands out, and
// a saved record can be made its station's active channel. felder(): the server changed fields
// of the record ("lokFelder").
function analogAbschnitt(eintrag, p, felder, istNeu, darf, zeigen) {
  const eingabeVon = pfad => {
    const x = felder.find(f => f.f.pfad === pfad);
    return x ? x.element.querySelector('[data-feld]') : null;
  };
  const proto = eingabeVon('protocol');
  const adresse = eingabeVon('address');
  const itf = eingabeVon('interfaceId');
  const stand = el('p', { class: 'fz-analog-stand' });
  const knopf = el('button', { type: 'button', class: 'fz-analog-aktiv', disabled: istNeu || !darf() },
                   t('Zum aktiven Fahrkanal machen'));
  const abschnitt = el('fieldset', { class: 'fz-analog', hidden: true }, el('legend', {}, t('Analog')), stand, knopf);
  const standZeigen = () => {
    stand.textContent = analogAktiv(eintrag.options) ? t('Aktiver Fahrkanal seines Ostrels.')
      : t('Nicht der aktive Fahrkanal — alle Analog-Datensätze eines Ostrels steuern dasselbe Gleissignal.');
  };
  const normal = itf ? [...itf.options].map(o => [o.value, o.textContent]) : [];
  const ostrels = (p.interfaces || []).filter(i => i && i.deviceId === 3).map(i => [i.id, i.name || i.id]);
  const wahlSetzen = wahl => {
    if (!itf) return;
    const jetzt = itf.value;
    itf.replaceChildren(...wahl.map(([w, n]) => el('option', { value: w, selected: w === jetzt }, n)));
    if (!wahl.some(([w]) => w === jetzt) && wahl.length) itf.value = wahl[0][0];
  };
  const umschalten = async geaendert => {
    const analog = !!proto && istAnalog(proto.value);
    abschnitt.hidden = !analog;
    wahlSetzen(analog ? ostrels : normal);
    if (!analog || !geaendert || !adresse) return;
    const r = await anfragen('/api/loco/analog', { methode: 'POST',
                                                   json: { op: 'nummer', id: eintrag.id || neueId('lok') } });
    if (!r.ok) return zeigen(r.meldung);
    const n = r.daten && typeof r.daten.nummer === 'number' ? r.daten.nummer : 0;
    adresse.value = n ? String(n) : '';
    if (!n) zeigen(t('Keine Analog-Nummer mehr frei.'));
  };
  if (proto) proto.addEventListener('change', () => umschalten(true));
  knopf.addEventListener('click', async () => {
    knopf.disabled = true;
    const r = await anfragen('/api/loco/analog', { methode: 'POST', json: { op: 'aktiv', id: eintrag.id } });
    knopf.disabled = !darf();
    if (!r.ok) return zeigen(r.meldung);
    zeigen(t('Aktiver Fahrkanal gesetzt.'), false);
  });
  standZeigen();
  umschalten(false);
  return {
    element: abschnitt,
    felder(neu) {
      Object.assign(eintrag, kopie(neu));
      standZeigen();
    },
  };
}

// The CV part of a locomotive's form: reads the standard CVs (and those the identification
// still asks for, and the RailCom page it names) on the programming track of the default drive
// interface, shows how the
// decoder differs from the record, its warnings and its label, and takes chosen fields over.
function cvAbschnitt(eintrag, darf, zeigen, nachher) {
  const knopf = el('button', { type: 'button', class: 'fz-cv-vergleichen', disabled: !darf() }, t('Mit Lok vergleichen'));
  const adresse = el('button', { type: 'button', class: 'fz-adresse', disabled: !darf(),
                                 on: { click: () => adressDialog(eintrag, nachher) } }, t('Adresse ändern'));
  // The programming track window for this locomotive: one CV read or written on any road.
  const fenster = el('button', { type: 'button', class: 'fz-cv-fenster',
                                 on: { click: () => panelOeffnen('cvprog', { loco: eintrag.id }) } }, t('Einzelne CV …'));
  const stand = el('p', { class: 'fz-cv-stand' });
  const decoder = el('p', { class: 'fz-cv-decoder', hidden: true });
  const hinweise = el('ul', { class: 'fz-cv-hinweise' });
  const liste = el('ul', { class: 'fz-cv-abweichungen' });
  const nehmen = el('button', { type: 'button', class: 'fz-cv-uebernehmen', hidden: true }, t('Übernehmen'));
  let cvs = [];
  // A station that does not answer (or a program that cannot reach it) ends the reading: what
  // was not read is never compared, and the reason is shown instead.
  let unerreichbar = '';
  const lesen = async nummern => {
    for (const cv of nummern) {
      if (unerreichbar) return;
      if (cvs.some(c => c.cv === cv)) continue;
      const r = await anfragen('/api/loco/cv/read', { methode: 'POST',
        json: { interfaceId: '', method: 'progtrack', address: eintrag.address || 0, protocol: 'dcc', cv } });
      if (r.ok && r.daten && Number.isInteger(r.daten.value)) cvs.push({ cv, value: r.daten.value, readAt: Date.now() });
      else if (!r.ok && (r.status === 0 || r.status >= 500)) unerreichbar = r.meldung || `HTTP ${r.status}`;
    }
  };
  const einmal = async (art, cv, value) => {
    const r = await anfragen(`/api/loco/cv/${art}`, { methode: 'POST',
      json: { interfaceId: '', method: 'progtrack', address: eintrag.address || 0, protocol: 'dcc', cv, value } });
    return r.ok && r.daten && Number.isInteger(r.daten.value) ? r.daten.value : null;
  };
  // A RailCom page: the pointers CV 31/32 read, set to the page, its CVs read, and the old
  // pointers written back whatever happened in between. Pointers that cannot be read are
  // never written.
  const seiteLesen = async s => {
    const seite = {};
    const alt31 = await einmal('read', 31);
    const alt32 = alt31 === null ? null : await einmal('read', 32);
    if (alt31 === null || alt32 === null) return seite;
    try {
      if (await einmal('write', 31, s.cv31) !== null && await einmal('write', 32, s.cv32) !== null) {
        for (const cv of s.lesen.filter(Number.isInteger)) {
          const v = await einmal('read', cv);
          if (v !== null) seite[cv] = v;
        }
      }
    } finally {
      if (await einmal('write', 31, alt31) !== null) await einmal('write', 32, alt32);
    }
    return seite;
  };
  const wert = v => (typeof v === 'string' || typeof v === 'number') ? String(v === '' ? '—' : v) : '—';
  // The comparison names its fields by their keys; the page shows the locomotive form's label
  // (its unit included) and the name of a choice.
  const lokFeld = feld => {
    const lok = TEILE.find(x => x.schluessel === 'locos');
    for (const [, felder] of lok.gruppen) for (const f of felder) if (f.pfad === feld) return f;
    return null;
  };
  const feldName = feld => {
    const f = lokFeld(feld);
    return f ? t(f.text) : String(feld);
  };
  const feldWert = (feld, v) => {
    const f = lokFeld(feld);
    if (f && f.wahl) {
      // The decoder reports RailCom's plain setting as "normal", the form keeps it as "".
      const schluessel = feld === 'railcom' && v === 'normal' ? '' : v;
      const w = f.wahl().find(([k]) => String(k) === String(schluessel ?? ''));
      if (w) return String(w[1]);
    }
    if (typeof v === 'number' && f && f.art === 'zahl') return String(Math.round(v * 100) / 100);
    return wert(v);
  };
  knopf.addEventListener('click', async () => {
    knopf.disabled = true;
    nehmen.hidden = true;
    cvs = [];
    unerreichbar = '';
    decoder.hidden = true;
    hinweise.replaceChildren();
    liste.replaceChildren();
    stand.textContent = t('Liest die Standard-CVs am Programmiergleis …');
    try {
      const std = await anfragen('/api/loco/cv/standard');
      await lesen(std.ok && std.daten && Array.isArray(std.daten.cvs) ? std.daten.cvs.map(c => c.cv) : []);
      if (unerreichbar) return void (stand.textContent = t('Die Zentrale ist nicht erreichbar — nichts verglichen: {grund}', { grund: unerreichbar }));
      if (!cvs.length) return void (stand.textContent = t('Kein CV gelesen.'));
      let a = await anfragen('/api/loco/cv/abgleich', { methode: 'POST', json: { locoId: eintrag.id, cvs } });
      const mehr = a.ok && a.daten && a.daten.decoder && Array.isArray(a.daten.decoder.nachlesen) ? a.daten.decoder.nachlesen : [];
      if (mehr.length) {
        await lesen(mehr.filter(Number.isInteger));
        if (unerreichbar) return void (stand.textContent = t('Die Zentrale ist nicht erreichbar — nichts verglichen: {grund}', { grund: unerreichbar }));
        a = await anfragen('/api/loco/cv/abgleich', { methode: 'POST', json: { locoId: eintrag.id, cvs } });
      }
      const s = a.ok && a.daten && a.daten.decoder ? a.daten.decoder.seite : null;
      if (s && Number.isInteger(s.cv31) && Number.isInteger(s.cv32) && Array.isArray(s.lesen)) {
        const seite = await seiteLesen(s);
        if (Object.keys(seite).length) {
          a = await anfragen('/api/loco/cv/abgleich', { methode: 'POST',
            json: { locoId: eintrag.id, cvs, seiten: { [`${s.cv31}/${s.cv32}`]: seite } } });
        }
      }
      if (!a.ok) return void (stand.textContent = a.meldung);
      const d = a.daten || {};
      stand.textContent = '';
      decoder.hidden = !d.bezeichnung;
      decoder.textContent = t('Decoder: {decoder}', { decoder: d.bezeichnung || '' });
      hinweise.replaceChildren(...(Array.isArray(d.hinweise) ? d.hinweise : []).map(h => el('li', {}, String(h))));
      const abw = Array.isArray(d.abweichungen) ? d.abweichungen : [];
      liste.replaceChildren(...abw.map(x => el('li', { dataset: { feld: String(x.feld) } },
        el('label', {}, el('input', { type: 'checkbox', value: String(x.feld), checked: true }), ' ',
           `${feldName(x.feld)}: `, t('Lok: {lok} · Decoder: {decoder}', { lok: feldWert(x.feld, x.lok), decoder: feldWert(x.feld, x.decoder) })))));
      if (!abw.length) stand.textContent = t('Keine Unterschiede.');
      nehmen.hidden = !abw.length;
    } finally {
      knopf.disabled = !darf();
    }
  });
  nehmen.addEventListener('click', async () => {
    const felder = [...liste.querySelectorAll('input:checked')].map(i => i.value);
    nehmen.disabled = true;
    const r = await anfragen('/api/loco/cv/uebernehmen', { methode: 'POST', json: { locoId: eintrag.id, cvs, felder } });
    nehmen.disabled = false;
    if (!r.ok) return zeigen(r.meldung);
    const genommen = r.daten && Array.isArray(r.daten.uebernommen) ? r.daten.uebernommen : [];
    zeigen(t('Übernommen: {liste}', { liste: genommen.map(feldName).join(', ') }), false);
    nehmen.hidden = true;
    liste.replaceChildren();
  });
  return el('fieldset', { class: 'fz-cv' }, el('legend', {}, t('CV-Programmierung')), knopf, adresse, fenster, stand, decoder, hinweise, liste, nehmen);
}

// What a locomotive does now: speed step, direction and a mark when another throttle drives it.
function liveZelle(zelle, e) {
  if (!e) {
    zelle.replaceChildren();
    delete zelle.dataset.speed;
    delete zelle.dataset.fremd;
    return;
  }
  const pfeil = e.direction === 'reverse' ? '◀ ' : '▶ ';
  const fremd = e.foreign === true
    ? [' ', el('span', { class: 'fz-fremd', title: t(FREMD_HINWEIS) }, t(FREMD))] : [];
  zelle.replaceChildren(pfeil + String(e.speed ?? 0), ...fremd);
  zelle.dataset.speed = String(e.speed ?? 0);
  zelle.dataset.fremd = String(e.foreign === true);
}

// u: the shell's surroundings (staat, darf, staatNeuLaden, bus).
export function fahrzeugAnsicht(u, wurzel) {
  let teil = TEILE[0];
  const gewaehlt = new Map(TEILE.map(x => [x.schluessel, null]));  // the id whose form is open
  const markiert = new Map(TEILE.map(x => [x.schluessel, new Set()]));
  let filter = '';
  let neuerEntwurf = null;  // an entry not saved yet

  const reiter = el('div', { class: 'fz-reiter', role: 'tablist' });
  const leiste = el('div', { class: 'fz-leiste' });
  const liste = el('table', { class: 'fz-liste' });
  const formular = el('div', { class: 'fz-formular' });
  const meldung = el('p', { class: 'fz-meldung', role: 'alert', hidden: true });
  wurzel.replaceChildren(reiter, el('div', { class: 'fz-teil' }, el('div', {}, leiste, liste), el('div', {}, meldung, formular)));

  const darf = () => u.darf('edit') || u.darf('admin');
  // The project this view saved last, until the shell holds a newer state than the one it had
  // then: for up to 2 s after its last state push the server answers the shell's conditional
  // request with "unchanged", and the "projekt" event brings the new state only after that.
  let gespeichert = null;
  const projekt = () => {
    const s = u.staat();
    if (gespeichert && gespeichert.fuer === s) return gespeichert.projekt;
    return (s && s.project) || {};
  };
  const eintraege = () => (Array.isArray(projekt()[teil.liste]) ? projekt()[teil.liste] : []);
  // The analog part of the open locomotive form: its id and how it takes changed fields.
  let analogOffen = null;
  let mfxOffen = null;
  let einmessOffen = null;
  let wartungOffen = null;
  // The server changed fields of a vehicle (a new active channel, an import) or created one:
  // every window takes them.
  if (u.bus && u.bus()) {
    u.bus().abonniere('/api/stream', 'ui', daten => {
      const ui = daten && daten.ui;
      if (ui && ui.kind === 'fahrzeugeSammel' && Array.isArray(ui.zurufe)) {
        for (const z of ui.zurufe) zurufAnwenden(z);
        listeZeichnen();
        return;
      }
      // A vehicle new to the project shows in the list at once.
      if (zurufAnwenden(ui)) listeZeichnen();
    });
  }
  // The open form of that vehicle shows the new values, so its next save sends them.
  function formularNachziehen(schluessel, id, felder) {
    if (teil.schluessel !== schluessel || neuerEntwurf || gewaehlt.get(schluessel) !== id) return;
    for (const [k, v] of Object.entries(felder)) {
      const e = formular.querySelector(`[data-feld="${CSS.escape(k)}"]`);
      if (e && 'value' in e && (typeof v === 'string' || typeof v === 'number')) e.value = String(v);
    }
  }
  // One call-out of the server: a new vehicle, or changed fields of one. True when it added a
  // vehicle.
  function zurufAnwenden(ui) {
    if (!ui || typeof ui !== 'object') return false;
    const projekte = new Set([projekt(), (u.staat() && u.staat().project) || {}]);
    if (ui.kind === 'fahrzeugNeu' && ui.fz && typeof ui.fz.id === 'string') {
      const liste = ui.wagen ? 'wagons' : 'locos';
      for (const p of projekte) {
        if (!Array.isArray(p[liste])) p[liste] = [];
        if (!p[liste].some(x => x.id === ui.fz.id)) p[liste].push(kopie(ui.fz));
      }
      return teil.schluessel === liste;
    }
    if (ui.kind === 'wagenFelder' && typeof ui.id === 'string' && ui.felder && typeof ui.felder === 'object') {
      for (const p of projekte) {
        const w = Array.isArray(p.wagons) ? p.wagons.find(x => x.id === ui.id) : null;
        if (w) Object.assign(w, kopie(ui.felder));
      }
      formularNachziehen('wagons', ui.id, ui.felder);
      return false;
    }
    if (ui.kind !== 'lokFelder' || typeof ui.id !== 'string' || !ui.felder || typeof ui.felder !== 'object') return false;
    for (const p of projekte) {
      const l = Array.isArray(p.locos) ? p.locos.find(x => x.id === ui.id) : null;
      if (l) Object.assign(l, kopie(ui.felder));
    }
    if (analogOffen && analogOffen.id === ui.id) analogOffen.teil.felder(ui.felder);
    formularNachziehen('locos', ui.id, ui.felder);
    return false;
  }
  // The list's live cells follow the locomotive events without drawing the list anew.
  const live = new LokLive(u.bus ? u.bus() : null, () => liveZeichnen());
  function liveZeichnen() {
    if (!teil.live) return;
    const loks = new Map(eintraege().map(l => [l.id, l]));
    for (const zelle of liste.querySelectorAll('td.fz-live')) liveZelle(zelle, live.eintrag(loks.get(zelle.dataset.lok)));
  }
  // A scan or an address job changed the project on the server.
  // A locomotive chosen from elsewhere (the scan's result): its form in the locomotives' tab.
  const lokZeigen = id => {
    teil = TEILE.find(x => x.schluessel === 'locos');
    neuerEntwurf = null;
    gewaehlt.set('locos', id);
    zeichnen();
  };
  const nachDecoder = async () => {
    gespeichert = null;
    await u.staatNeuLaden(true);
    zeichnen();
  };
  const zeigen = (text, fehler = true) => {
    meldung.textContent = text || '';
    meldung.hidden = !text;
    meldung.classList.toggle('fz-ok', !fehler);
  };

  function reiterZeichnen() {
    reiter.replaceChildren(...TEILE.map(x => el('button', {
      type: 'button', role: 'tab', dataset: { teil: x.schluessel }, 'aria-current': x === teil ? 'page' : 'false',
      on: { click: () => { teil = x; neuerEntwurf = null; filter = ''; zeigen(''); zeichnen(); } },
    }, t(x.titel))));
  }

  function leisteZeichnen() {
    const suche = el('input', { type: 'search', class: 'fz-filter', placeholder: t('Filter'), value: filter,
                                on: { input: () => { filter = suche.value; listeZeichnen(); } } });
    const markierte = markiert.get(teil.schluessel);
    leiste.replaceChildren(
      suche,
      el('button', { type: 'button', class: 'fz-neu', disabled: !darf(), on: { click: () => {
        neuerEntwurf = teil.neu(projekt());
        gewaehlt.set(teil.schluessel, null);
        zeigen('');
        listeZeichnen();
        formularZeichnen();
      } } }, t('Neu')),
      el('button', { type: 'button', class: 'fz-kopieren', disabled: !darf() || markierte.size === 0,
                     on: { click: () => kopieren([...markierte]) } }, t('Kopieren')),
      el('button', { type: 'button', class: 'fz-loeschen', disabled: !darf() || markierte.size === 0,
                     on: { click: () => loeschen([...markierte]) } }, t('Löschen')),
      ...(teil.schluessel === 'locos' || teil.schluessel === 'wagons'
        ? [el('button', { type: 'button', class: 'fz-import', disabled: !darf(),
                          on: { click: () => importDialog() } }, t('Importieren'))]
        : []),
      ...(teil.schluessel === 'locos' && zentraleDa(CS3_GERAET)
        ? [el('button', { type: 'button', class: 'fz-cs3', disabled: !darf(), on: { click: () => cs3Holen() } },
              t('Von der CS3 holen'))]
        : []),
      ...(teil.schluessel === 'locos' && zentraleDa(ECOS_GERAET)
        ? [el('button', { type: 'button', class: 'fz-ecos', disabled: !darf(), on: { click: () => ecosDialog() } },
              t('Von der ECoS holen'))]
        : []),
      ...(teil.schluessel === 'locos' || teil.schluessel === 'wagons'
        ? [el('button', { type: 'button', class: 'fz-lokdb', disabled: !darf(),
                          on: { click: () => lokDbDialog({ wagen: teil.schluessel === 'wagons', aendern, nachher: async () => zeichnen() }) } },
                      t('Datenbank-Abgleich'))]
        : []),
      ...(teil.schluessel === 'locos'
        ? [el('button', { type: 'button', class: 'fz-scan', disabled: !u.darf('operate') && !darf(),
                          on: { click: () => scanDialog(nachDecoder, eintraege().find(e => e.id === gewaehlt.get('locos')) || null, lokZeigen) } }, t('Lok scannen'))]
        : []));
  }

  function listeZeichnen() {
    const markierte = markiert.get(teil.schluessel);
    const vorhanden = new Set(eintraege().map(e => e[teil.idFeld]));
    for (const id of [...markierte]) if (!vorhanden.has(id)) markierte.delete(id);
    const f = filter.trim().toLowerCase();
    const sichtbar = eintraege().filter(e => !f || teil.spalten.some(([, wert]) => wert(e).toLowerCase().includes(f)));
    const alle = el('input', { type: 'checkbox', 'aria-label': t('Alle wählen'),
                               checked: sichtbar.length > 0 && sichtbar.every(e => markierte.has(e[teil.idFeld])),
                               on: { change: () => {
                                 for (const e of sichtbar) {
                                   if (alle.checked) markierte.add(e[teil.idFeld]);
                                   else markierte.delete(e[teil.idFeld]);
                                 }
                                 listeZeichnen();
                               } } });
    const kopf = el('thead', {}, el('tr', {}, el('th', {}, alle), teil.spalten.map(([n]) => el('th', {}, t(n))),
                                 teil.live ? el('th', {}, t('Fahrt')) : null));
    const zeilen = sichtbar.map(e => {
      const id = e[teil.idFeld];
      const haken = el('input', { type: 'checkbox', checked: markierte.has(id), on: {
        click: ev => ev.stopPropagation(),
        change: () => { if (haken.checked) markierte.add(id); else markierte.delete(id); leisteZeichnen(); },
      } });
      return el('tr', { dataset: { id }, 'aria-selected': String(gewaehlt.get(teil.schluessel) === id && !neuerEntwurf),
                        on: { click: () => { gewaehlt.set(teil.schluessel, id); neuerEntwurf = null; zeigen(''); listeZeichnen(); formularZeichnen(); } } },
                el('td', {}, haken), teil.spalten.map(([, wert]) => el('td', {}, wert(e))),
                teil.live ? el('td', { class: 'fz-live', dataset: { lok: id } }) : null);
    });
    liste.replaceChildren(kopf, el('tbody', {}, zeilen.length ? zeilen
      : el('tr', {}, el('td', { class: 'fz-leer', colSpan: teil.spalten.length + (teil.live ? 2 : 1) }, t('Noch keine Einträge.')))));
    liveZeichnen();
    leisteZeichnen();
  }

  function formularZeichnen() {
    const id = gewaehlt.get(teil.schluessel);
    const eintrag = neuerEntwurf || eintraege().find(e => e[teil.idFeld] === id);
    if (!eintrag) {
      analogOffen = null;
      formular.replaceChildren(el('p', { class: 'fz-leer' }, t('Nichts gewählt.')));
      return;
    }
    const p = projekt();
    const felder = [];
    const gruppen = teil.gruppen.map(([titel, fs]) => {
      const eingaben = fs.map(f => eingabe(f, eintrag, p, !!neuerEntwurf));
      felder.push(...eingaben);
      return el('fieldset', {}, el('legend', {}, t(titel)), eingaben.map(x => x.element));
    });
    const fkt = teil.funktionen ? funktionsEditor(eintrag) : null;
    const bild = (teil.schluessel === 'locos' || teil.schluessel === 'wagons') && !neuerEntwurf ? bildAbschnitt(eintrag) : null;
    const analog = teil.schluessel === 'locos' ? analogAbschnitt(eintrag, p, felder, !!neuerEntwurf, darf, zeigen) : null;
    analogOffen = analog && !neuerEntwurf ? { id: eintrag.id, teil: analog } : null;
    const cv = teil.schluessel === 'locos' && !neuerEntwurf ? cvAbschnitt(eintrag, darf, zeigen, nachDecoder) : null;
    const zug = teil.zugFahrzeuge ? zugFahrzeugEditor(eintrag, p) : null;
    const traktion = teil.schluessel === 'trains' && !neuerEntwurf ? traktionAbschnitt(eintrag.id) : null;
    mfxOffen?.schliessen();
    mfxOffen = teil.schluessel === 'locos' && !neuerEntwurf ? mfxAbschnitt(eintrag) : null;
    einmessOffen?.schliessen();
    einmessOffen = teil.schluessel === 'locos' && !neuerEntwurf ? einmessAbschnitt(eintrag, p) : null;
    wartungOffen?.schliessen();
    wartungOffen = teil.schluessel === 'locos' && !neuerEntwurf
      ? wartungAbschnitt(eintrag, { bus: u.bus ? u.bus() : null, darf }) : null;
    const speichernKnopf = el('button', { type: 'button', class: 'haupt fz-speichern', disabled: !darf(),
                                          title: darf() ? '' : t('Dieser Browser darf das Projekt nicht ändern.'),
                                          on: { click: () => speichern() } }, t('Speichern'));
    const auffrischen = teil.schluessel === 'locos' && !neuerEntwurf && mfxAnCS3(eintrag, p)
      ? el('button', { type: 'button', class: 'fz-mfx-auffrischen', disabled: !u.darf('operate') && !darf(),
                       on: { click: () => mfxAuffrischen(eintrag.id) } }, t('Einricht-Werte auffrischen'))
      : null;
    const fahren = teil.fahren && !neuerEntwurf
      ? el('button', { type: 'button', class: 'fz-fahren', on: { click: () => panelOeffnen('deck', { loco: eintrag.id }) } }, t('Fahren'))
      : null;
    // A train measures the layout in the calibration run's window.
    const eichen = teil.schluessel === 'trains' && !neuerEntwurf
      ? el('button', { type: 'button', class: 'fz-eichfahrt', on: { click: () => panelOeffnen('eich') } }, t('Eichfahrt …'))
      : null;
    formular.replaceChildren(el('div', { dataset: { id: String(eintrag[teil.idFeld] || '') } },
      el('h3', {}, teil.schluessel === 'locos' ? lokName(eintrag) : (eintrag.name || eintrag.key || '')),
      gruppen, wartungOffen && wartungOffen.element, bild, analog && analog.element, mfxOffen && mfxOffen.element, einmessOffen && einmessOffen.element, cv, zug && zug.element, traktion, fkt && fkt.element, el('div', { class: 'fz-knoepfe' }, speichernKnopf, fahren, eichen, auffrischen)));

    async function speichern() {
      const neu = kopie(eintrag);
      feldMelden('');
      for (const x of felder) {
        if (x.element.querySelector('[data-feld]').disabled) continue;
        const r = x.lesen();
        if (r.fehler) {
          zeigen('');
          return feldMelden(x.f.pfad, r.fehler);
        }
        setzen(neu, x.f.pfad, r.wert);
      }
      if (fkt) neu.functions = fkt.lesen().wert;
      if (zug) {
        Object.assign(neu, zug.lesen());
        reihungNachziehen(neu);
      }
      const istNeu = !!neuerEntwurf;
      if (istNeu && teil.idFeld === 'id') neu.id = neueId(teil.idVorsilbe);
      speichernKnopf.disabled = true;
      const ok = await aendern(a => {
        // The server refuses an address outside its protocol's range: shown at the field.
        if (a.code !== 'lok_adresse' || !a.daten || a.daten.lok !== neu.id) return false;
        zeigen('');
        feldMelden(typeof a.daten.feld === 'string' ? a.daten.feld : 'address', satzText(a.daten.satz) || a.meldung);
        return true;
      }, liste => {
        const stelle = liste.findIndex(e => e[teil.idFeld] === (istNeu ? neu[teil.idFeld] : id));
        if (istNeu) {
          if (stelle >= 0) return t('Den Schlüssel „{key}“ gibt es schon.', { key: neu.key });
          liste.push(neu);
        } else {
          if (stelle < 0) return t('Der Eintrag wurde inzwischen gelöscht.');
          liste[stelle] = neu;
        }
        return '';
      });
      speichernKnopf.disabled = !darf();
      if (!ok) return;
      neuerEntwurf = null;
      gewaehlt.set(teil.schluessel, neu[teil.idFeld]);
      zeichnen();
      zeigen(t('gespeichert'), false);
      // A second locomotive on the same wire: saved, with a warning at its address.
      const warnungen = (Array.isArray(ok.warnungen) ? ok.warnungen : []).map(satzText).filter(Boolean);
      if (warnungen.length) feldMelden('address', warnungen.join(' '), false);
    }
  }

  // The vehicle's picture, from the search of the picture library (stored on this PC) or from a
  // file (kept in the vehicle), saved into the vehicle at once.
  function bildAbschnitt(eintrag) {
    const bildId = eintrag.id;
    const vorschau = eintrag.image
      ? el('img', { class: 'fz-bild', src: eintrag.image, alt: t('Bild') })
      : el('span', { class: 'fz-bild-leer' }, t('kein Bild'));
    const bildSetzen = async (image, imageId) => {
      const ok = await aendern(liste => {
        const fz = liste.find(x => x.id === bildId);
        if (!fz) return t('Der Eintrag wurde inzwischen gelöscht.');
        Object.assign(fz, { image, imageId, imageOwner: '', imageLocked: false });
        return '';
      });
      if (ok) {
        zeichnen();
        zeigen(t('gespeichert'), false);
      }
    };
    const knopf = el('button', { type: 'button', class: 'fz-bild-db', disabled: !darf(), on: { click: async () => {
      const b = await lokbildDialog();
      if (b) await bildSetzen(b.url, b.id);
    } } }, t('Bild aus der Online-Datenbank'));
    const datei = el('input', { type: 'file', class: 'fz-bild-datei', accept: 'image/png,image/jpeg,image/gif',
                                disabled: !darf(), 'aria-label': t('Bild aus einer Datei'), on: { change: async () => {
      const f = datei.files && datei.files[0];
      datei.value = '';
      if (!f) return;
      const b = await bildAusDatei(f);
      if (b.meldung) return zeigen(b.meldung);
      await bildSetzen(b.url, 0);
    } } });
    const dateiKnopf = el('label', { class: 'fz-bild-dateiknopf knopf' }, t('Bild aus einer Datei'), datei);
    return el('fieldset', { class: 'fz-bild-teil' }, el('legend', {}, t('Bild')), vorschau, knopf, dateiKnopf);
  }

  // A message below a field of the open form, scrolled into view (the form is long, Save is at
  // its end); an error also marks the field and focuses it. Without a field: the form's message.
  function feldMelden(pfad, text, fehler = true) {
    for (const alt of formular.querySelectorAll('.fz-feldmeldung')) alt.remove();
    for (const alt of formular.querySelectorAll('[aria-invalid]')) alt.removeAttribute('aria-invalid');
    if (!pfad || !text) return;
    const eingabeFeld = formular.querySelector(`[data-feld="${CSS.escape(pfad)}"]`);
    const label = eingabeFeld && eingabeFeld.closest('.feld');
    if (!label) return zeigen(text, fehler);
    const m = el('p', { class: 'fz-feldmeldung' + (fehler ? ' fz-feldfehler' : ' fz-feldwarnung'), role: 'alert' }, text);
    label.after(m);
    m.scrollIntoView({ block: 'center' });
    if (fehler) {
      eingabeFeld.setAttribute('aria-invalid', 'true');
      eingabeFeld.focus({ preventScroll: true });
    }
  }

  // Changes the current part's list of the project as the server has it now and saves it.
  // aenderung(list) gives a refusal text or ''; beiAbsage(answer), when given, may show a refusal
  // of the server itself and gives true when it did. The save's answer when saved, else null.
  async function aendern(beiAbsage, aenderung) {
    if (!aenderung) {
      aenderung = beiAbsage;
      beiAbsage = () => false;
    }
    zeigen('');
    const a = await anfragen('/api/state');
    if (!a.ok || !a.daten || !a.daten.project) {
      zeigen(a.meldung || t('Keine Verbindung zum Sirdal'));
      return false;
    }
    const p = a.daten.project;
    if (!Array.isArray(p[teil.liste])) p[teil.liste] = [];
    const nein = await aenderung(p[teil.liste]);
    if (nein) {
      zeigen(nein);
      return false;
    }
    const s = await projektSpeichern(p);
    if (!s) return null;
    if (!s.ok) {
      if (!beiAbsage(s)) zeigen(s.meldung);
      return null;
    }
    const vorher = u.staat();
    await u.staatNeuLaden(true);
    gespeichert = s.daten && s.daten.project && u.staat() === vorher ? { fuer: vorher, projekt: s.daten.project } : null;
    return s.daten || {};
  }

  async function kopieren(ids) {
    const ok = await aendern(liste => {
      for (const id of ids) {
        const alt = liste.find(e => e[teil.idFeld] === id);
        if (!alt) continue;
        const neu = kopie(alt);
        const name = teil.schluessel === 'locos' ? lokName(alt) : (alt.name || alt.key || '');
        neu.name = t('Kopie von {name}', { name });
        if (teil.idFeld === 'id') neu.id = neueId(teil.idVorsilbe);
        else {
          let n = 2;
          while (liste.some(e => e.key === `${alt.key}-${n}`)) n++;
          neu.key = `${alt.key}-${n}`;
        }
        // A copy stands nowhere on the layout.
        delete neu.placement;
        liste.push(neu);
      }
      return '';
    });
    if (!ok) return;
    markiert.get(teil.schluessel).clear();
    zeichnen();
  }

  async function loeschen(ids) {
    const einer = ids.length === 1 ? eintraege().find(e => e[teil.idFeld] === ids[0]) : null;
    const frage = einer
      ? t('„{name}“ wirklich löschen?', { name: teil.schluessel === 'locos' ? lokName(einer) : (einer.name || einer.key || ids[0]) })
      : t('{n} Einträge wirklich löschen?', { n: ids.length });
    if (!(await bestaetigen({ titel: t('Löschen'), text: frage, ja: t('Löschen'), name: 'fz-loeschen' }))) return;
    if (teil.schluessel === 'locos') return lokLoeschen(ids);
    const ok = await aendern(liste => {
      for (let i = liste.length - 1; i >= 0; i--) if (ids.includes(liste[i][teil.idFeld])) liste.splice(i, 1);
      return '';
    });
    if (!ok) return;
    markiert.get(teil.schluessel).clear();
    if (ids.includes(gewaehlt.get(teil.schluessel))) gewaehlt.set(teil.schluessel, null);
    zeichnen();
  }

  // Locomotives go through the server's own deletion, which keeps them from coming back with an
  // older copy of the project and tells how many trains still list them.
  async function lokLoeschen(ids) {
    zeigen('');
    const a = await anfragen('/api/loco/delete', { methode: 'POST', json: { ids } });
    if (!a.ok) return zeigen(a.meldung);
    const d = a.daten || {};
    markiert.get('locos').clear();
    if (ids.includes(gewaehlt.get('locos'))) gewaehlt.set('locos', null);
    gespeichert = null;
    await u.staatNeuLaden(true);
    zeichnen();
    let text = t('{n} Lok(s) gelöscht.', { n: d.anzahl || 0 });
    if (d.inZuegen > 0) text += ' ' + t('Sie steht noch in {n} Zug/Zügen.', { n: d.inZuegen });
    zeigen(text, false);
  }

  // The import of a vehicle file: the file alone gives the preview with its marks, the same file
  // with the selection applies it.
  function importDialog() {
    const datei = el('input', { type: 'file', class: 'fz-import-datei', accept: '.tcd,.xml,.zip,.z21' });
    const vorschau = el('div', { class: 'fz-import-vorschau dialog-rolle' });
    const arten = el('p', { class: 'leise fz-import-arten' },
      t('Möglich sind iTrain-Dateien (.tcd, .xml oder als .zip) und Exporte der Z21-App (.z21).'));
    // A file that could not be read stays the dialog's message until another is chosen.
    let unlesbar = '';
    let d = null;
    const hochladen = async auswahl => {
      const form = new FormData();
      form.append('file', datei.files[0]);
      if (auswahl) form.append('auswahl', JSON.stringify(auswahl));
      return anfragen('/api/loco/import', { methode: 'POST', form });
    };
    const zeile = (art, i, fz, marke) => {
      const stand = (marke && marke.stand) || '';
      const hinweis = stand === 'gleich' ? t('schon vorhanden, wird ergänzt')
        : stand === 'adresse' ? t('wahrscheinlich „{name}“', { name: marke.name || '' }) : '';
      return el('tr', { dataset: { art, i: String(i), stand } },
        el('td', {}, el('input', { type: 'checkbox', class: 'fz-import-wahl' })),
        el('td', {}, art === 'lok' ? t('Lok') : t('Wagen')), el('td', {}, fz.name || ''),
        el('td', {}, fz.address ? String(fz.address) : ''), el('td', { class: 'fz-import-marke' }, hinweis));
    };
    datei.addEventListener('change', async () => {
      vorschau.replaceChildren();
      d.meldung('');
      unlesbar = '';
      if (!datei.files[0]) return;
      const a = await hochladen(null);
      if (!a.ok) {
        unlesbar = satzText(a.meldung);
        return d.meldung(unlesbar);
      }
      const v = a.daten || {};
      if (v.quelle === 'z21') return z21Vorschau(vorschau, v);
      const marken = v.vorhanden || {};
      const zeilen = [
        ...(v.locos || []).map((fz, i) => zeile('lok', i, fz, (marken.locos || [])[i])),
        ...(v.wagons || []).map((fz, i) => zeile('wagen', i, fz, (marken.wagons || [])[i])),
      ];
      const alle = el('input', { type: 'checkbox', class: 'fz-import-alle', 'aria-label': t('Alle wählen'), on: { change: () => {
        // "Select all" leaves out what is there already and what is probably there.
        for (const z of zeilen) z.querySelector('input').checked = alle.checked && !z.dataset.stand;
      } } });
      vorschau.replaceChildren(el('table', { class: 'fz-liste' },
        el('thead', {}, el('tr', {}, el('th', {}, alle), el('th', {}, t('Art')), el('th', {}, t('Name')),
                                  el('th', {}, t('Adresse')), el('th', {}))),
        el('tbody', {}, zeilen)));
    });
    d = dialog({
      titel: t('Fahrzeuge importieren'), name: 'fz-import',
      inhalt: [feld(t('Datei'), datei), arten, vorschau],
      knoepfe: [{ text: t('Abbrechen'), wert: null }, { text: t('Importieren'), haupt: true, aktion: async () => {
        if (!datei.files[0]) return d.meldung(t('Bitte eine Datei wählen.')), false;
        if (unlesbar) return d.meldung(unlesbar), false;
        const auswahl = [...vorschau.querySelectorAll('tbody tr')]
          .filter(z => z.querySelector('input').checked)
          .map(z => ({ art: z.querySelector('select.fz-import-art')?.value || z.dataset.art, i: Number(z.dataset.i),
                       aktion: z.dataset.stand === 'gleich' ? 'nachtragen' : 'neu' }));
        if (!auswahl.length) return d.meldung(t('Bitte mindestens ein Fahrzeug wählen.')), false;
        const a = await hochladen(auswahl);
        if (!a.ok) return d.meldung(a.meldung), false;
        const b = a.daten || {};
        zeigen(t('{loks} Lok(s) und {wagen} Wagen angelegt, {nachgetragen} Fahrzeug(e) ergänzt ({felder} Felder), {unveraendert} Fahrzeug(e) schon vollständig.',
                 { loks: b.loks || 0, wagen: b.wagen || 0, nachgetragen: b.nachgetragen || 0, felder: b.felder || 0, unveraendert: b.unveraendert || 0 }), false);
        return true;
      } }],
    });
  }

  const zentraleDa = geraet => (projekt().interfaces || []).some(i => i && i.deviceId === geraet);
  const mfxAnCS3 = (lok, p) => ['mfx', 'm3'].includes(String(lok.protocol || '').toLowerCase()) &&
    (p.interfaces || []).some(i => i && i.id === lok.interfaceId && i.deviceId === CS3_GERAET);

  // What the project has for an imported vehicle, as a short text.
  function vorhandenText(v) {
    if (!v || !v.stand) return '';
    if (v.stand === 'gleich') return v.art === 'wagen' ? t('schon vorhanden, wird ergänzt') + ' (' + t('Wagen') + ')' : t('schon vorhanden, wird ergänzt');
    if (v.stand === 'sender') return t('RailCom-Sender von „{name}“', { name: v.name || '' });
    return t('Adresse belegt von „{name}“', { name: v.name || '' });
  }

  // The choice "locomotive or wagon" of one preview row, preset with the server's proposal.
  function artWahl(vorschlag) {
    return el('select', { class: 'fz-import-art', 'aria-label': t('Art') },
      el('option', { value: 'lok', selected: vorschlag !== 'wagen' }, t('Lok')),
      el('option', { value: 'wagen', selected: vorschlag === 'wagen' }, t('Wagen')));
  }

  // Preview rows with a checkbox, the kind choice and the columns given; "select all" leaves
  // out what the project has already.
  function wahlTabelle(eintraege, spalten) {
    const zeilen = eintraege.map(e => {
      const stand = (e.vorhanden && e.vorhanden.stand) || '';
      return el('tr', { dataset: { i: String(e.i), stand } },
        el('td', {}, el('input', { type: 'checkbox', class: 'fz-import-wahl', checked: !stand })),
        el('td', {}, artWahl(e.vorschlag)), spalten.map(([, wert]) => el('td', {}, wert(e))),
        el('td', { class: 'fz-import-marke' }, vorhandenText(e.vorhanden)));
    });
    const alle = el('input', { type: 'checkbox', class: 'fz-import-alle', 'aria-label': t('Alle wählen'), on: { change: () => {
      for (const z of zeilen) z.querySelector('input').checked = alle.checked && !z.dataset.stand;
    } } });
    return el('table', { class: 'fz-liste' },
      el('thead', {}, el('tr', {}, el('th', {}, alle), el('th', {}, t('Art')), spalten.map(([n]) => el('th', {}, t(n))), el('th', {}))),
      el('tbody', {}, zeilen));
  }

  const gewaehlteZeilen = wurzelEl => [...wurzelEl.querySelectorAll('tbody tr')]
    .filter(z => z.querySelector('input').checked)
    .map(z => ({ i: Number(z.dataset.i), art: z.querySelector('select.fz-import-art').value, stand: z.dataset.stand }));

  function z21Vorschau(vorschau, v) {
    const hinweis = v.doppelt > 0 ? el('p', { class: 'fz-import-hinweis' }, t('Die Datei hat {n} doppelte Taste(n); je Fahrzeug gilt die erste.', { n: v.doppelt })) : null;
    const tabelle = wahlTabelle(Array.isArray(v.eintraege) ? v.eintraege : [], [
      ['Name', e => e.name || ''], ['Adresse', e => e.addr ? String(e.addr) : ''],
      ['Tasten', e => String(e.fns || 0)], ['Bild', e => e.bild ? t('ja') : ''],
    ]);
    vorschau.replaceChildren(...(hinweis ? [tabelle, hinweis] : [tabelle]));
  }

  async function nachImport(text) {
    gespeichert = null;
    await u.staatNeuLaden(true);
    zeichnen();
    zeigen(text, false);
  }

  async function cs3Holen() {
    zeigen('');
    const a = await anfragen('/api/cs3/import/locos', { methode: 'POST', json: {} });
    if (!a.ok) return zeigen(a.meldung);
    const d = a.daten || {};
    await nachImport(t('{imported} Lok(s) von der CS3 übernommen, {skipped} schon vorhanden, {tasten} Taste(n) und {bilder} Lokbild(er) nachgetragen ({total} auf der Zentrale).',
                       { imported: d.imported || 0, skipped: d.skipped || 0, tasten: d.tasten || 0, bilder: d.bilder || 0, total: d.total || 0 }));
  }

  async function ecosDialog() {
    zeigen('');
    const a = await anfragen('/api/ecos/import/locos', { methode: 'POST', json: {} });
    if (!a.ok) return zeigen(a.meldung);
    const v = a.daten || {};
    const tabelle = wahlTabelle(Array.isArray(v.eintraege) ? v.eintraege : [], [
      ['Name', e => e.name || ''], ['Adresse', e => e.addr ? String(e.addr) : ''], ['Protokoll', e => e.protocol || ''],
    ]);
    const d = dialog({
      titel: t('Lokomotiven der ECoS'), name: 'fz-ecos', inhalt: [tabelle],
      knoepfe: [{ text: t('Abbrechen'), wert: null }, { text: t('Importieren'), haupt: true, aktion: async () => {
        const auswahl = gewaehlteZeilen(tabelle).map(z => ({ i: z.i, art: z.art }));
        if (!auswahl.length) return d.meldung(t('Bitte mindestens ein Fahrzeug wählen.')), false;
        const b = await anfragen('/api/ecos/import/locos', { methode: 'POST', json: { auswahl } });
        if (!b.ok) return d.meldung(b.meldung), false;
        const z = b.daten || {};
        await nachImport(t('{imported} Lok(s) und {wagen} Wagen von der ECoS übernommen, {skipped} schon vorhanden, {bilder} Lokbild(er) nachgetragen ({total} auf der Zentrale).',
                           { imported: z.imported || 0, wagen: z.importedWagons || 0, skipped: z.skipped || 0, bilder: z.bilder || 0, total: z.total || 0 }));
        return true;
      } }],
    });
  }

  async function mfxAuffrischen(id) {
    zeigen('');
    const a = await anfragen('/api/loco/mfx/refresh', { methode: 'POST', json: { locoId: id } });
    if (!a.ok) return zeigen(a.meldung);
    await nachImport(t('Einricht-Werte von der CS3 aufgefrischt.'));
  }

  function zeichnen() {
    reiterZeichnen();
    listeZeichnen();
    formularZeichnen();
  }

  return {
    zeigen() {
      live.folgen(fahrSchnittstellen(projekt()));
      zeichnen();
    },
    // A newer project state: the lists follow it, an open form keeps what is typed.
    staatGeaendert() {
      live.folgen(fahrSchnittstellen(projekt()));
      reiterZeichnen();
      listeZeichnen();
      if (!formular.querySelector('[data-feld]')) formularZeichnen();
      for (const b of formular.querySelectorAll('.fz-speichern')) b.disabled = !darf();
    },
  };
}
