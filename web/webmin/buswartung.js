// The maintenance of the modules on an Ostrel's bus, opened from its module list: a module's
// name, a booster's basic configuration (read and write, with the warning when the booster
// still shows its old values), its temperature calibration (with the question whether to switch
// it off first), a Prograv's supply profile (only those its supply offers) and track protocols,
// and the address of a new module in programming mode. Every refusal of the server is shown as
// its text.

import { anfragen } from './api.js';
import { bestaetigen, dialog, el, feld } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Wartung …': 'Maintenance …',
  'Modul {adresse} warten': 'Maintain module {adresse}',
  'Modulname': 'Module name',
  'Namen setzen': 'Set name',
  'Name gesetzt.': 'Name set.',
  'Booster-Konfiguration': 'Booster configuration',
  'Empfindlichkeit': 'Sensitivity',
  'Abschaltzeit (s)': 'Shutdown time (s)',
  'Empfindlichkeit muss 10, 20, 30, 40 oder 50 sein': 'The sensitivity must be 10, 20, 30, 40 or 50',
  'Abschaltzeit muss zwischen 0 und 15 Sekunden liegen': 'The shutdown time must be between 0 and 15 seconds',
  'Maximalstrom muss zwischen 0 und 255 liegen': 'The maximum current must be between 0 and 255',
  'Automatischer Start': 'Automatic start',
  'RailCom': 'RailCom',
  'Maximalstrom (A)': 'Maximum current (A)',
  'Lesen': 'Read',
  'Schreiben': 'Write',
  'Konfiguration gelesen.': 'Configuration read.',
  'Konfiguration geschrieben und bestätigt.': 'Configuration written and confirmed.',
  'Temperatur kalibrieren': 'Calibrate temperature',
  'Booster ausschalten?': 'Switch the booster off?',
  'Der Booster ist eingeschaltet. Beide Ausgänge ausschalten und dann kalibrieren? Sie bleiben danach aus.':
    'The booster is switched on. Switch both outputs off and then calibrate? They stay off afterwards.',
  'Ausschalten und kalibrieren': 'Switch off and calibrate',
  'Kalibriert (fest auf 24 °C).': 'Calibrated (fixed at 24 °C).',
  'Kalibriert, aber der Booster war dabei eingeschaltet — kalt neu kalibrieren.':
    'Calibrated, but the booster was switched on meanwhile — calibrate again while cold.',
  'Kalibrierung gesendet; der Booster hat keinen Bericht geschickt.':
    'Calibration sent; the booster sent no report.',
  'Netzteil-Profil': 'Supply profile',
  'Profil setzen': 'Set profile',
  'Gleisspannung: {volt} V': 'Track voltage: {volt} V',
  'Gleisprotokolle': 'Track protocols',
  'MM (unverändert)': 'MM (unchanged)',
  'mfx-Scan': 'mfx scan',
  'Protokolle setzen': 'Set protocols',
  'Protokolle gesetzt.': 'Protocols set.',
  'Neues Modul adressieren': 'Address a new module',
  'Das neue Modul in den Programmiermodus bringen, dann die Adresse vergeben.':
    'Put the new module into programming mode, then assign the address.',
  'Neue Bus-Adresse': 'New bus address',
  'Adresse vergeben': 'Assign address',
  'Bestätigt: Das Modul meldet sich unter Adresse {adresse}.':
    'Confirmed: the module answers at address {adresse}.',
  'Nicht bestätigt: Unter Adresse {adresse} meldet sich kein neues Modul.':
    'Not confirmed: no new module answers at address {adresse}.',
  'Schließen': 'Close',
  // The server's refusals.
  'Dravo-Bus-Modulbestand wurde noch nicht abgefragt': 'The Dravo bus inventory has not been read yet',
  'Dravo-Bus-Modul nicht konfigurierbar': 'Dravo bus module not configurable',
  'Dieses Dravo-Bus-Gerät verwendet keine Booster-Grundkonfiguration':
    'This Dravo bus device has no basic booster configuration',
  'Booster-Konfiguration fehlt': 'Booster configuration missing',
  'Beim Prograv braucht der Maximalstrom einen Wert von 0,05 bis 1,00 A — 0 hieße dort „Überstrom ab der ersten Last“.':
    'The Prograv needs a maximum current of 0.05 to 1.00 A — 0 would mean “overcurrent from the first load” there.',
  'Konfiguration wurde geschrieben, das Gerät meldet aber noch den alten Stand — bitte später „Erneut lesen“ oder den Booster kurz aus- und einschalten.':
    'The configuration was written, but the device still reports the old values — please “read again” later or switch the booster off and on briefly.',
  'Am Ostrel läuft gerade ein Modul-Update — erst danach.': 'A module update is running on the Ostrel — only afterwards.',
  'Temperatur kalibrieren gibt es nur beim Dravo-Booster ab Firmware 4.02.':
    'Temperature calibration exists only on the Dravo booster from firmware 4.02.',
  'Der Zustand des Boosters ließ sich gerade nicht lesen — nichts gesendet. Bitte noch einmal versuchen.':
    'The booster’s state could not be read just now — nothing sent. Please try again.',
  'Beide Ausgänge des Boosters müssen aus sein — erst ausschalten, dann kalibrieren.':
    'Both outputs of the booster must be off — switch off first, then calibrate.',
  'Der Booster ließ sich nicht ausschalten — nichts kalibriert.': 'The booster could not be switched off — nothing calibrated.',
  'Der Booster meldet sich noch nicht als aus — nichts kalibriert. Bitte gleich noch einmal versuchen.':
    'The booster does not report off yet — nothing calibrated. Please try again in a moment.',
  'Der Booster hat die Kalibrierung nicht bestätigt — ob er kalibriert hat, ist offen. Solange er kalt ist, kannst du es einfach noch einmal versuchen.':
    'The booster did not confirm the calibration — whether it calibrated is open. While it is cold you can simply try again.',
  'Dieses Modul ist kein Dravo-Prograv': 'This module is not a Dravo Prograv',
  'Nur die festen Profile 0–3 (9/12/15/20 V) sind erlaubt.': 'Only the fixed profiles 0–3 (9/12/15/20 V) are allowed.',
  'protocols fehlt': 'protocols missing',
  'Mindestens ein Gleisprotokoll muss aktiv bleiben.': 'At least one track protocol must stay active.',
  'Die Bus-Adresse muss zwischen 1 und 63 liegen.': 'The bus address must lie between 1 and 63.',
  'Die Modulliste des Ostrels ließ sich gerade nicht lesen — nichts gesendet. Bitte noch einmal versuchen.':
    'The Ostrel’s module list could not be read just now — nothing sent. Please try again.',
  'Mehrere Module sind im Programmiermodus — sie bekämen alle dieselbe Adresse. Bitte nur eines.':
    'Several modules are in programming mode — they would all get the same address. Please only one.',
  'Die gewählte Adresse ist schon belegt.': 'The chosen address is already taken.',
  'Der Ostrel hat die Adressvergabe abgelehnt — nichts gesendet.': 'The Ostrel refused the address assignment — nothing sent.',
  'Modulname darf höchstens 16 Bytes lang sein': 'The module name may be at most 16 bytes long',
});

const BUS = '/api/interfaces/dravobus/';
const VOLT = [9, 12, 15, 20];

function post(route, json) {
  return anfragen(BUS + route, { methode: 'POST', json });
}

// A line for the outcome of one action: a refusal in the error style, else a note.
export function zeile(feldName) {
  const p = el('p', { dataset: { feld: feldName } });
  return {
    p,
    gut(text) { p.className = 'leise'; p.textContent = text; },
    fehler(meldung) { p.className = 'fehler'; p.textContent = serverText(meldung); },
    leer() { p.className = ''; p.textContent = ''; },
  };
}

// A button that is disabled while its action runs.
export function knopf(text, aktion, name) {
  const b = el('button', { type: 'button', dataset: { aktion: name } }, text);
  b.addEventListener('click', async () => {
    b.disabled = true;
    try { await aktion(); } finally { b.disabled = false; }
  });
  return b;
}

function nameTeil(itfId, modul) {
  const name = el('input', { type: 'text', value: modul.name || '', maxlength: '16', dataset: { feld: 'modul-name' } });
  const aus = zeile('modul-name-ergebnis');
  const setzen = knopf(t('Namen setzen'), async () => {
    aus.leer();
    const a = await post('module/name', { id: itfId, address: modul.address, name: name.value });
    if (!a.ok) return aus.fehler(a.meldung);
    name.value = (a.daten.module || {}).name || '';
    aus.gut(t('Name gesetzt.'));
  }, 'modul-name');
  return [feld(t('Modulname'), name), el('div', { class: 'zeile' }, setzen), aus.p];
}

function konfigTeil(itfId, modul) {
  const empf = el('select', { dataset: { feld: 'empfindlichkeit' } },
                  ...[10, 20, 30, 40, 50].map(v => el('option', { value: String(v) }, String(v))));
  const zeit = el('input', { type: 'number', min: '0', max: '15', step: '1', value: '0', dataset: { feld: 'abschaltzeit' } });
  const start = el('input', { type: 'checkbox', dataset: { feld: 'autostart' } });
  const railcom = el('input', { type: 'checkbox', dataset: { feld: 'railcom' } });
  const strom = el('input', { type: 'number', min: '0', step: '0.05', value: '', dataset: { feld: 'maxstrom' } });
  const aus = zeile('konfig-ergebnis');
  const zeigen = c => {
    if (!c) return;
    empf.value = String(c.sensitivity);
    zeit.value = String(c.shutdownSeconds);
    start.checked = !!c.automaticStart;
    railcom.checked = !!c.railCom;
    strom.value = c.maxCurrentA !== undefined ? String(c.maxCurrentA) : '';
  };
  zeigen(modul.booster && modul.booster.config);
  const lesen = knopf(t('Lesen'), async () => {
    aus.leer();
    const a = await post('booster/config/read', { id: itfId, address: modul.address });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten.config);
    aus.gut(t('Konfiguration gelesen.'));
  }, 'konfig-lesen');
  const schreiben = knopf(t('Schreiben'), async () => {
    aus.leer();
    const config = { sensitivity: Number(empf.value), shutdownSeconds: Number(zeit.value),
                     automaticStart: start.checked, railCom: railcom.checked };
    if (strom.value !== '') config.maxCurrentRaw = Math.round(Number(strom.value) / 0.05);
    const a = await post('booster/config/write', { id: itfId, address: modul.address, config });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten.config);
    if (a.daten.warning) aus.fehler(a.daten.warning);
    else aus.gut(t('Konfiguration geschrieben und bestätigt.'));
  }, 'konfig-schreiben');
  return [el('h4', {}, t('Booster-Konfiguration')), feld(t('Empfindlichkeit'), empf), feld(t('Abschaltzeit (s)'), zeit),
          el('div', { class: 'zeile' }, el('label', {}, start, ' ', t('Automatischer Start')),
             el('label', {}, railcom, ' ', t('RailCom'))), feld(t('Maximalstrom (A)'), strom),
          el('div', { class: 'zeile' }, lesen, schreiben), aus.p];
}

const ERST_AUS = 'Beide Ausgänge des Boosters müssen aus sein — erst ausschalten, dann kalibrieren.';

function kalibrierTeil(itfId, modul) {
  const aus = zeile('kalibrieren-ergebnis');
  const los = knopf(t('Temperatur kalibrieren'), async () => {
    aus.leer();
    let a = await post('booster/tempcal', { id: itfId, address: modul.address });
    if (!a.ok && a.status === 409 && a.meldung === ERST_AUS) {
      const ja = await bestaetigen({
        titel: t('Booster ausschalten?'), name: 'ausschalten', ja: t('Ausschalten und kalibrieren'),
        text: t('Der Booster ist eingeschaltet. Beide Ausgänge ausschalten und dann kalibrieren? Sie bleiben danach aus.'),
      });
      if (!ja) return aus.fehler(a.meldung);
      a = await post('booster/tempcal', { id: itfId, address: modul.address, ausschalten: true });
    }
    if (!a.ok) return aus.fehler(a.meldung);
    const e = a.daten.ergebnis || {};
    if (!e.gemeldet) aus.gut(t('Kalibrierung gesendet; der Booster hat keinen Bericht geschickt.'));
    else if (e.warAnA || e.warAnB) aus.fehler(t('Kalibriert, aber der Booster war dabei eingeschaltet — kalt neu kalibrieren.'));
    else aus.gut(t('Kalibriert (fest auf 24 °C).'));
  }, 'kalibrieren');
  return [el('div', { class: 'zeile' }, los), aus.p];
}

function progravTeil(itfId, modul) {
  const profil = el('select', { dataset: { feld: 'profil' } });
  const spannung = el('p', { class: 'leise', dataset: { feld: 'spannung' } });
  const flags = {};
  const haken = (name, text, gesperrt) => {
    flags[name] = el('input', { type: 'checkbox', disabled: !!gesperrt, dataset: { feld: 'prot-' + name } });
    return el('label', {}, flags[name], ' ', text);
  };
  const aus = zeile('prograv-ergebnis');
  const zeigen = k => {
    if (!k) return;
    const angeboten = Array.isArray(k.offered) ? k.offered : [];
    profil.replaceChildren(...angeboten.map(p => el('option', { value: String(p) }, `${VOLT[p]} V`)));
    profil.value = String(k.profile);
    spannung.textContent = t('Gleisspannung: {volt} V', { volt: k.voltageV });
    const p = k.protocols || {}, o = k.options || {};
    flags.dcc.checked = !!p.dcc;
    flags.mm.checked = !!p.mm;
    flags.mfx.checked = !!p.mfx;
    flags.railcomPlus.checked = !!o.railcomPlus;
    flags.dccA.checked = !!o.dccA;
    flags.mfxScan.checked = !!o.mfxScan;
  };
  const inhalt = [el('h4', {}, t('Netzteil-Profil')), feld(t('Netzteil-Profil'), profil), spannung];
  inhalt.push(el('div', { class: 'zeile' }, knopf(t('Profil setzen'), async () => {
    aus.leer();
    const a = await post('cvprog/power', { id: itfId, address: modul.address, profile: Number(profil.value) });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten);
  }, 'profil-setzen')));
  inhalt.push(el('h4', {}, t('Gleisprotokolle')),
              el('div', { class: 'zeile' }, haken('dcc', 'DCC'), haken('mm', t('MM (unverändert)'), true), haken('mfx', 'mfx')),
              el('div', { class: 'zeile' }, haken('railcomPlus', 'RailCom Plus'), haken('dccA', 'DCC-A'),
                 haken('mfxScan', t('mfx-Scan'))));
  inhalt.push(el('div', { class: 'zeile' }, knopf(t('Protokolle setzen'), async () => {
    aus.leer();
    const protocols = {};
    for (const n of ['dcc', 'mfx', 'railcomPlus', 'dccA', 'mfxScan']) protocols[n] = flags[n].checked;
    const a = await post('cvprog/protocols', { id: itfId, address: modul.address, protocols });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten);
    aus.gut(t('Protokolle gesetzt.'));
  }, 'protokolle-setzen')), aus.p);
  (async () => {
    const a = await post('cvprog/config', { id: itfId, address: modul.address });
    if (!a.ok) return aus.fehler(a.meldung);
    zeigen(a.daten);
  })();
  return inhalt;
}

// The maintenance of one module of the inventory.
export function busModulDialog(itfId, modul) {
  const inhalt = [...nameTeil(itfId, modul)];
  if (modul.boosterConfigurable && modul.booster) inhalt.push(...konfigTeil(itfId, modul));
  if ((modul.capabilities || []).includes('temperatur-kalibrieren')) inhalt.push(...kalibrierTeil(itfId, modul));
  if (Number(modul.type) === 10) inhalt.push(...progravTeil(itfId, modul));
  return dialog({
    titel: t('Modul {adresse} warten', { adresse: modul.address }),
    name: 'bus-wartung',
    inhalt: [el('div', { class: 'bus-wartung' }, ...inhalt)],
    knoepfe: [{ text: t('Schließen'), wert: null }],
  });
}

// The address for a module in programming mode.
export function neuesModulDialog(itfId) {
  const adresse = el('input', { type: 'number', min: '1', max: '63', step: '1', value: '', dataset: { feld: 'neue-adresse' } });
  const aus = zeile('adresse-ergebnis');
  const vergeben = knopf(t('Adresse vergeben'), async () => {
    aus.leer();
    const nr = Number(adresse.value);
    const a = await post('module/address', { id: itfId, address: nr });
    if (!a.ok) return aus.fehler(a.meldung);
    if (a.daten.bestaetigt) aus.gut(t('Bestätigt: Das Modul meldet sich unter Adresse {adresse}.', { adresse: nr }));
    else aus.fehler(t('Nicht bestätigt: Unter Adresse {adresse} meldet sich kein neues Modul.', { adresse: nr }));
  }, 'adresse-vergeben');
  return dialog({
    titel: t('Neues Modul adressieren'),
    name: 'neues-modul',
    inhalt: [el('p', { class: 'leise' }, t('Das neue Modul in den Programmiermodus bringen, dann die Adresse vergeben.')),
             feld(t('Neue Bus-Adresse'), adresse), el('div', { class: 'zeile' }, vergeben), aus.p],
    knoepfe: [{ text: t('Schließen'), wert: null }],
  });
}
