// The S88 feedback controller's part of its interface card: its modules as the feedback stream
// reports them, and their set-up in the device (administrators): a module's name and its
// channels' names, the detection, short-circuit and RailCom thresholds of a smart module's
// channels, the bus address of a module in programming mode, and the controller's device
// configuration. Every write is read back and the value shown is the one read; every refusal of
// the server is shown as its text.
//
// Names live in the device: after a rename the bus is read again, so that the new name reaches
// the feedback stream and with it the sensors window, the track editor's sensor choice and the log.

import { anfragen } from './api.js';
import { bestaetigen, dialog, el, feld } from './dialog.js';
import { knopf, zeile } from './buswartung.js';
import { programmName, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'S88-Module': 'S88 modules',
  'Keine Module gemeldet.': 'No modules reported.',
  'Nicht verbunden — keine Module.': 'Not connected — no modules.',
  'Kanäle': 'Channels',
  'Einrichten …': 'Set up …',
  'Adresse vergeben …': 'Assign address …',
  'Geräte-Konfiguration …': 'Device configuration …',
  'S88-Modul {adresse} einrichten': 'Set up S88 module {adresse}',
  'Modulname (höchstens 16 Zeichen)': 'Module name (at most 16 characters)',
  'Kanalnamen (höchstens 32 Zeichen)': 'Channel names (at most 32 characters)',
  'Kanal {n}': 'Channel {n}',
  'Name speichern': 'Save name',
  'Gespeichert: „{name}“.': 'Saved: “{name}”.',
  'Gespeichert; der Bus ließ sich danach nicht neu lesen: {fehler}': 'Saved; the bus could not be read again afterwards: {fehler}',
  'Schwellen': 'Thresholds',
  'Erkennung': 'Detection',
  'Kurzschluss': 'Short circuit',
  'Werte 0–255 (Stufen des Moduls)': 'Values 0–255 (the module’s steps)',
  'Alle Kanäle': 'All channels',
  'Schwellen lesen': 'Read thresholds',
  'Schwellen schreiben': 'Write thresholds',
  'Schwellen gelesen.': 'Thresholds read.',
  'Geschrieben und zurückgelesen.': 'Written and read back.',
  'Geschrieben; Zurücklesen nicht möglich.': 'Written; reading back was not possible.',
  'Speichern braucht ein DCC-Signal am Gleis.': 'Storing needs a DCC signal on the track.',
  'Bus-Adresse vergeben': 'Assign bus address',
  '1. Am Modul die Prog-Taste etwa 3 s drücken, bis es im Programmiermodus ist.':
    '1. Hold the module’s prog key for about 3 s until it is in programming mode.',
  '2. Die neue Adresse eingeben (1–127) und vergeben.': '2. Enter the new address (1–127) and assign it.',
  'Neue Adresse (1–127)': 'New address (1–127)',
  'Adresse vergeben': 'Assign address',
  'Adresse {adresse} an das Modul im Programmiermodus vergeben?': 'Assign address {adresse} to the module in programming mode?',
  'Vergeben': 'Assign',
  'Adresse {adresse} vergeben; der Bus wird neu gelesen.': 'Address {adresse} assigned; the bus is read again.',
  'S88-Geräte-Konfiguration': 'S88 device configuration',
  'Bus {n}': 'Bus {n}',
  'Module am Bus (0–48)': 'Modules on the bus (0–48)',
  'Geschwindigkeit (0–2)': 'Speed (0–2)',
  'Einschaltverzögerung (0–2500 ms)': 'Switch-on delay (0–2500 ms)',
  'Ausschaltverzögerung (0–2500 ms)': 'Switch-off delay (0–2500 ms)',
  'Regenmodus (0–15)': 'Rain mode (0–15)',
  'Baudrate (9500–11000 Bd)': 'Baud rate (9500–11000 Bd)',
  'RailCom schnell': 'RailCom fast',
  'RailCom-Güte': 'RailCom quality of service',
  'Vom Gerät festgelegt: Busse getrennt {a}, Adressen benutzt {b}, RailCom an {c}':
    'Fixed by the device: buses split {a}, addresses used {b}, RailCom on {c}',
  'ja': 'yes',
  'nein': 'no',
  'Verzögerungen in Schritten von 10 ms.': 'Delays in steps of 10 ms.',
  'Speichern': 'Save',
  'Gespeichert und zurückgelesen.': 'Saved and read back.',
  'Gespeichert; Zurücklesen nicht möglich.': 'Saved; reading back was not possible.',
  'Konfiguration gelesen.': 'Configuration read.',
  'Schließen': 'Close',
  // The server's refusals.
  'kein S88-Interface gefunden': 'no S88 interface found',
  'Dieses Gerät unterstützt kein Umbenennen': 'This device does not support renaming',
  'Dieses Gerät unterstützt keine Kanal-Namen': 'This device does not support channel names',
  'Dieses Modul hat keine einstellbaren Schwellen': 'This module has no adjustable thresholds',
  'Dieses Gerät unterstützt keine Adressvergabe': 'This device does not support address assignment',
  'Dieses Gerät hat keine konfigurierbare Geräte-Config': 'This device has no configurable device configuration',
  'Adresse ungültig (1–127)': 'Address invalid (1–127)',
  'Kanal fehlt/ungültig (1–8 oder all=true)': 'Channel missing or invalid (1–8 or all channels)',
  'Erkennung-Schwelle ungültig (0–255)': 'Detection threshold invalid (0–255)',
  'Kurzschluss-Schwelle ungültig (0–255)': 'Short-circuit threshold invalid (0–255)',
  'RailCom-Schwelle ungültig (0–255)': 'RailCom threshold invalid (0–255)',
  'Konfiguration fehlt': 'Configuration missing',
  'Bus-Länge ungültig (0–48)': 'Bus length invalid (0–48)',
  'Bus-Geschwindigkeit ungültig (0–2)': 'Bus speed invalid (0–2)',
  'Verzögerung ungültig (0–2500 ms)': 'Delay invalid (0–2500 ms)',
  'Regenmodus ungültig (0–15)': 'Rain mode invalid (0–15)',
  'Baudrate ungültig (9500–11000)': 'Baud rate invalid (9500–11000)',
  'Name zu lang (max. 16 Zeichen)': 'Name too long (max. 16 characters)',
  'Name zu lang (max. 32 Zeichen)': 'Name too long (max. 32 characters)',
});

const STROM = '/api/stream';
const FB = '/api/feedback/';
// The smart modules, whose channels have thresholds.
const SMART = new Set([0x31, 0x32, 0x34]);

const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = v => (typeof v === 'string' ? v : '');

function post(route, json) {
  return anfragen(FB + route, { methode: 'POST', json });
}

// Reads the bus again, so that names and addresses set in the device reach the feedback
// stream. Gives the refusal's text, '' when read.
async function neuLesen(itfId) {
  const a = await anfragen('/api/feedback/rescan?id=' + encodeURIComponent(itfId), { methode: 'POST' });
  return a.ok ? '' : a.meldung;
}

// The part of the card; `online` as the card shows it: a controller that went away lists no
// modules of before. Gives { wurzel, ende } (ende stops listening to the stream).
export function s88Teil(u, itf, admin, online) {
  const tbody = el('tbody');
  const leer = el('p', { class: 'leise', dataset: { feld: 's88-hinweis' } },
                  online ? t('Keine Module gemeldet.') : t('Nicht verbunden — keine Module.'));
  const tabelle = el('table', { class: 'bus-module s88-module' },
    el('thead', {}, el('tr', {}, ...['Adresse', 'Name', 'Typ', 'Kanäle'].map(k => el('th', {}, t(k))), admin ? el('th', {}) : '')),
    tbody);
  let module = [];
  const zeichnen = () => {
    if (!online) module = [];
    leer.hidden = module.length > 0;
    tabelle.hidden = module.length === 0;
    tbody.replaceChildren(...module.map(m => {
      const adresse = zahl(m.addr);
      const tr = el('tr', { dataset: { adresse: String(adresse) } },
                    el('td', {}, String(adresse)), el('td', { dataset: { feld: 'name' } }, programmName(text(m.name))),
                    el('td', {}, programmName(text(m.model)) || String(zahl(m.type))), el('td', {}, String(zahl(m.channels))));
      if (admin) {
        const b = el('button', { type: 'button', dataset: { aktion: 's88-einrichten' } }, t('Einrichten …'));
        b.addEventListener('click', () => modulDialog(itf.id, m));
        tr.append(el('td', {}, b));
      }
      return tr;
    }));
  };
  zeichnen();
  const ende = u.bus().abonniere(STROM, 'feedback:' + itf.id, daten => {
    const st = daten && daten.feedback;
    module = st && Array.isArray(st.modules) ? st.modules.filter(m => m && typeof m === 'object') : [];
    zeichnen();
  });
  const knoepfe = admin && online ? el('div', { class: 'zeile' },
    el('button', { type: 'button', dataset: { aktion: 's88-adresse' }, on: { click: () => adressDialog(itf.id) } }, t('Adresse vergeben …')),
    el('button', { type: 'button', dataset: { aktion: 's88-konfig' }, on: { click: () => konfigDialog(itf.id) } }, t('Geräte-Konfiguration …')))
    : null;
  const wurzel = el('div', { class: 'bus-teil s88-teil', dataset: { feld: 's88' } },
                    el('h4', {}, t('S88-Module')), leer, tabelle, knoepfe);
  return { wurzel, ende };
}

// After a write of a name: the bus read again, and the outcome on the line.
async function nachNamen(itfId, aus, name) {
  const fehler = await neuLesen(itfId);
  if (fehler) aus.fehler(t('Gespeichert; der Bus ließ sich danach nicht neu lesen: {fehler}', { fehler }));
  else aus.gut(t('Gespeichert: „{name}“.', { name: name.trim() }));
}

function namenTeil(itfId, m) {
  const adresse = zahl(m.addr);
  const name = el('input', { type: 'text', value: text(m.name), maxlength: '16', dataset: { feld: 's88-modulname' } });
  const aus = zeile('s88-name-ergebnis');
  const setzen = knopf(t('Name speichern'), async () => {
    aus.leer();
    const a = await post('module/name', { interfaceId: itfId, address: adresse, name: name.value });
    if (!a.ok) return aus.fehler(a.meldung);
    await nachNamen(itfId, aus, name.value);
  }, 's88-modulname');
  const kanalNamen = Array.isArray(m.channelNames) ? m.channelNames : [];
  const kanaele = [];
  for (let k = 1; k <= Math.min(zahl(m.channels), 16); k++) {
    const eingabe = el('input', { type: 'text', value: text(kanalNamen[k - 1]), maxlength: '32', dataset: { feld: 's88-kanalname', kanal: String(k) } });
    const knopfK = knopf(t('Name speichern'), async () => {
      aus.leer();
      const a = await post('module/channel/name', { interfaceId: itfId, address: adresse, channel: k, name: eingabe.value });
      if (!a.ok) return aus.fehler(a.meldung);
      await nachNamen(itfId, aus, eingabe.value);
    }, 's88-kanalname');
    knopfK.dataset.kanal = String(k);
    kanaele.push(el('div', { class: 'zeile' }, feld(t('Kanal {n}', { n: k }), eingabe), knopfK));
  }
  return [feld(t('Modulname (höchstens 16 Zeichen)'), name), el('div', { class: 'zeile' }, setzen),
          kanaele.length ? el('h4', {}, t('Kanalnamen (höchstens 32 Zeichen)')) : null, ...kanaele, aus.p];
}

function schwellenTeil(itfId, m) {
  const adresse = zahl(m.addr);
  const tbody = el('tbody');
  const tabelle = el('table', { class: 'bus-module s88-schwellen', dataset: { feld: 's88-schwellen' } },
    el('thead', {}, el('tr', {}, el('th', {}, t('Kanal')), ...['Erkennung', 'Kurzschluss', 'RailCom'].map(k => el('th', {}, t(k))))),
    tbody);
  const zeigen = kanaele => {
    tbody.replaceChildren(...(Array.isArray(kanaele) ? kanaele : []).map((c, i) =>
      el('tr', { dataset: { kanal: String(i + 1) } }, el('td', {}, String(i + 1)),
         ...['detection', 'short', 'railcom'].map(k => el('td', { dataset: { wert: k } }, String(zahl(c && c[k])))))));
  };
  const kanal = el('select', { dataset: { feld: 's88-schwelle-kanal' } }, el('option', { value: 'alle' }, t('Alle Kanäle')),
                   ...[1, 2, 3, 4, 5, 6, 7, 8].map(k => el('option', { value: String(k) }, t('Kanal {n}', { n: k }))));
  const wert = name => el('input', { type: 'number', min: '0', max: '255', step: '1', value: '0', dataset: { feld: 's88-' + name } });
  const erkennung = wert('erkennung');
  const kurz = wert('kurzschluss');
  const railcom = wert('railcom');
  const aus = zeile('s88-schwellen-ergebnis');
  const lesen = async () => {
    const a = await post('module/thresholds', { interfaceId: itfId, address: adresse });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten && a.daten.channels);
    aus.gut(t('Schwellen gelesen.'));
  };
  // A chosen channel's values go into the fields, so a write starts from what the module has.
  kanal.addEventListener('change', () => {
    const tr = tbody.querySelector(`tr[data-kanal="${kanal.value}"]`);
    if (!tr) return;
    erkennung.value = tr.querySelector('[data-wert="detection"]').textContent;
    kurz.value = tr.querySelector('[data-wert="short"]').textContent;
    railcom.value = tr.querySelector('[data-wert="railcom"]').textContent;
  });
  const schreiben = knopf(t('Schwellen schreiben'), async () => {
    aus.leer();
    const alle = kanal.value === 'alle';
    const a = await post('module/thresholds/write', {
      interfaceId: itfId, address: adresse, all: alle, channel: alle ? 0 : Number(kanal.value),
      detection: Number(erkennung.value), short: Number(kurz.value), railcom: Number(railcom.value),
    });
    if (!a.ok) return aus.fehler(a.meldung);
    if (a.daten && Array.isArray(a.daten.channels)) {
      zeigen(a.daten.channels);
      aus.gut(t('Geschrieben und zurückgelesen.'));
    } else {
      aus.fehler(t('Geschrieben; Zurücklesen nicht möglich.'));
    }
  }, 's88-schwellen-schreiben');
  lesen();
  return [el('h4', {}, t('Schwellen')), el('p', { class: 'leise' }, t('Werte 0–255 (Stufen des Moduls)')), tabelle,
          el('div', { class: 'zeile' }, feld(t('Kanal'), kanal), feld(t('Erkennung'), erkennung), feld(t('Kurzschluss'), kurz),
             feld(t('RailCom'), railcom)),
          el('p', { class: 'leise' }, t('Speichern braucht ein DCC-Signal am Gleis.')),
          el('div', { class: 'zeile' }, knopf(t('Schwellen lesen'), async () => { aus.leer(); await lesen(); }, 's88-schwellen-lesen'), schreiben),
          aus.p];
}

function modulDialog(itfId, m) {
  const inhalt = [...namenTeil(itfId, m)];
  if (SMART.has(zahl(m.type))) inhalt.push(...schwellenTeil(itfId, m));
  dialog({ titel: t('S88-Modul {adresse} einrichten', { adresse: zahl(m.addr) }), name: 's88-modul', inhalt,
           knoepfe: [{ text: t('Schließen'), wert: true }] });
}

function adressDialog(itfId) {
  const adresse = el('input', { type: 'number', min: '1', max: '127', step: '1', value: '', dataset: { feld: 's88-neue-adresse' } });
  const aus = zeile('s88-adresse-ergebnis');
  const vergeben = knopf(t('Adresse vergeben'), async () => {
    aus.leer();
    const nr = Number(adresse.value);
    if (!(await bestaetigen({ titel: t('Bus-Adresse vergeben'), name: 's88-adresse-frage', ja: t('Vergeben'),
                              text: t('Adresse {adresse} an das Modul im Programmiermodus vergeben?', { adresse: adresse.value }) }))) return;
    const a = await post('module/address', { interfaceId: itfId, address: Number.isInteger(nr) ? nr : 0 });
    if (!a.ok) return aus.fehler(a.meldung);
    aus.gut(t('Adresse {adresse} vergeben; der Bus wird neu gelesen.', { adresse: zahl(a.daten && a.daten.address) }));
    const fehler = await neuLesen(itfId);
    if (fehler) aus.fehler(fehler);
  }, 's88-adresse-vergeben');
  dialog({
    titel: t('Bus-Adresse vergeben'), name: 's88-adresse',
    inhalt: [el('p', {}, t('1. Am Modul die Prog-Taste etwa 3 s drücken, bis es im Programmiermodus ist.')),
             el('p', {}, t('2. Die neue Adresse eingeben (1–127) und vergeben.')),
             feld(t('Neue Adresse (1–127)'), adresse), el('div', { class: 'zeile' }, vergeben), aus.p],
    knoepfe: [{ text: t('Schließen'), wert: true }],
  });
}

// The configuration's fields: JSON key, label, input limits.
const ZAHLEN = [
  ['bus1Length', 'Module am Bus (0–48)', 0, 48, 1, 1], ['bus2Length', 'Module am Bus (0–48)', 0, 48, 1, 2],
  ['bus1Speed', 'Geschwindigkeit (0–2)', 0, 2, 1, 1], ['bus2Speed', 'Geschwindigkeit (0–2)', 0, 2, 1, 2],
  ['bus1OnDelay', 'Einschaltverzögerung (0–2500 ms)', 0, 2500, 10, 1], ['bus2OnDelay', 'Einschaltverzögerung (0–2500 ms)', 0, 2500, 10, 2],
  ['bus1OffDelay', 'Ausschaltverzögerung (0–2500 ms)', 0, 2500, 10, 1], ['bus2OffDelay', 'Ausschaltverzögerung (0–2500 ms)', 0, 2500, 10, 2],
  ['rainMode', 'Regenmodus (0–15)', 0, 15, 1, 0], ['baudrate', 'Baudrate (9500–11000 Bd)', 9500, 11000, 1, 0],
];
const SCHALTER = [['railComSpeed', 'RailCom schnell'], ['railComQoS', 'RailCom-Güte']];

function konfigDialog(itfId) {
  const felder = new Map(ZAHLEN.map(([k, , min, max, schritt]) =>
    [k, el('input', { type: 'number', min: String(min), max: String(max), step: String(schritt), dataset: { feld: 's88-' + k } })]));
  const schalter = new Map(SCHALTER.map(([k]) => [k, el('input', { type: 'checkbox', dataset: { feld: 's88-' + k } })]));
  const fest = el('p', { class: 'leise', dataset: { feld: 's88-fest' } });
  const aus = zeile('s88-konfig-ergebnis');
  let gelesen = null;
  const zeigen = c => {
    if (!c || typeof c !== 'object') return;
    gelesen = c;
    for (const [k, f] of felder) f.value = String(zahl(c[k]));
    for (const [k, f] of schalter) f.checked = c[k] === true;
    const jn = v => t(v ? 'ja' : 'nein');
    fest.textContent = t('Vom Gerät festgelegt: Busse getrennt {a}, Adressen benutzt {b}, RailCom an {c}',
                         { a: jn(c.splitBusses), b: jn(c.useAddresses), c: jn(c.railComEnable) });
  };
  const gruppe = nr => el('fieldset', { class: 's88-bus' }, el('legend', {}, t('Bus {n}', { n: nr })),
    ...ZAHLEN.filter(z => z[5] === nr).map(([k, name]) => feld(t(name), felder.get(k))));
  const speichern = knopf(t('Speichern'), async () => {
    aus.leer();
    const config = { ...(gelesen || {}) };
    for (const [k, f] of felder) config[k] = f.value === '' ? 0 : Number(f.value);
    for (const [k, f] of schalter) config[k] = f.checked;
    const a = await post('config/write', { interfaceId: itfId, config });
    if (!a.ok) return aus.fehler(a.meldung);
    if (a.daten && a.daten.config) {
      zeigen(a.daten.config);
      aus.gut(t('Gespeichert und zurückgelesen.'));
    } else {
      aus.fehler(t('Gespeichert; Zurücklesen nicht möglich.'));
    }
  }, 's88-konfig-speichern');
  speichern.disabled = true;
  dialog({
    titel: t('S88-Geräte-Konfiguration'), name: 's88-konfig',
    inhalt: [el('div', { class: 's88-busse' }, gruppe(1), gruppe(2)),
             el('p', { class: 'leise' }, t('Verzögerungen in Schritten von 10 ms.')),
             ...ZAHLEN.filter(z => z[5] === 0).map(([k, name]) => feld(t(name), felder.get(k))),
             el('div', { class: 'zeile' }, ...SCHALTER.map(([k, name]) => el('label', {}, schalter.get(k), ' ', t(name)))),
             fest, el('div', { class: 'zeile' }, speichern), aus.p],
    knoepfe: [{ text: t('Schließen'), wert: true }],
  });
  // Only what was read can be written back: the device keeps some values of its own.
  post('config', { interfaceId: itfId }).then(a => {
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten && a.daten.config);
    speichern.disabled = false;
    aus.gut(t('Konfiguration gelesen.'));
  });
}
