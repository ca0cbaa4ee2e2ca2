// Firmware updates in the browser: the "Firmware" part of a Dravo device's card (the device's
// version, the versions on the download server, a file from this computer through the desktop's
// dialog or a folder listing, the start and the progress) and the firmware dialog of an S88
// module in the feedback panel (a server version or two uploaded files, the progress, and after
// the upload the restart of the module), and the firmware dialog of a module on an Ostrel's Dravo
// bus (what it runs, what the server offers, a server version or a HEX file, for the Prograv the
// window size, the start, the progress and the end text).
//
// Progress comes from the server's one firmware job stream; an error shows as text.

import { anfragen } from './api.js';
import { dialog, el, feld } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Firmware': 'Firmware',
  'Firmware prüfen': 'Check firmware',
  'Gerät: Typ {typ}, v{version}': 'Device: type {typ}, v{version}',
  'Gerät: {name}, v{version}': 'Device: {name}, v{version}',
  'Gerät im Bootloader: {version}': 'Device in its bootloader: {version}',
  'Server ({kanal}): neueste v{version}': 'Server ({kanal}): latest v{version}',
  'stabil': 'stable',
  'Beta': 'beta',
  'Version vom Server': 'Version from the server',
  '– keine –': '– none –',
  'Datei': 'File',
  'Datei wählen …': 'Choose file …',
  'Ordner': 'Folder',
  'übergeordneter Ordner': 'parent folder',
  'Update starten': 'Start update',
  'Modul-Firmware …': 'Module firmware …',
  'Firmware für Modul {adresse}': 'Firmware for module {adresse}',
  'Bus-CPU (.hex)': 'Bus CPU (.hex)',
  'Track-CPU (.hex)': 'Track CPU (.hex)',
  'Hochladen': 'Upload',
  'Neustart': 'Restart',
  'Schließen': 'Close',
  'Modul wurde neu gestartet.': 'The module was restarted.',
  'Booster einschalten, dann „Neustart“ drücken.': 'Switch the boosters on, then press “Restart”.',
  'Gerät antwortet nicht auf Port 11090 — aus oder nicht erreichbar.':
    'The device does not answer on port 11090 — off or unreachable.',
  'Für diesen Gerätetyp ist kein Online-Update hinterlegt (nur Datei).':
    'There is no online update for this device type (file only).',
  'keine Firmware auf dem Server': 'no firmware on the server',
  'Es läuft bereits ein Firmware-Update': 'A firmware update is already running',
  'Bitte das Gerät zuerst OFFLINE schalten — es startet beim Update neu.':
    'Please switch the device OFFLINE first — it restarts during the update.',
  'Version fehlt': 'Version missing',
  'Start abgebrochen': 'Start cancelled',
  'Adresse ungültig (1–127)': 'Address invalid (1–127)',
  'Bus-CPU HEX fehlt': 'Bus CPU HEX missing',
  'Track-CPU HEX fehlt (für Kanto-8 v2/-P v2 Pflicht)': 'Track CPU HEX missing (required for Kanto-8 v2/-P v2)',
  'Upload fertig — jetzt Booster einschalten, dann Neustart.': 'Upload done — now switch the boosters on, then restart.',
  'Firmware …': 'Firmware …',
  'Firmware für Bus-Modul {adresse}': 'Firmware for bus module {adresse}',
  'Installiert: {version}': 'Installed: {version}',
  'Installiert: – (im Bootloader)': 'Installed: – (in its bootloader)',
  'Neueste auf dem Server ({kanal}): {version}': 'Latest on the server ({kanal}): {version}',
  'Update verfügbar': 'Update available',
  'Installierte Version ist neuer als die auf dem Server': 'The installed version is newer than the one on the server',
  'HEX-Datei': 'HEX file',
  'Fenstergröße (0 = Standard)': 'Window size (0 = default)',
  'Starten': 'Start',
  'Firmware übertragen; das Modul läuft wieder in der Anwendung.': 'Firmware transferred; the module runs its application again.',
  'Firmware-Liste nicht abrufbar': 'Firmware list not available',
  'Bus-Adresse ungültig (1–63)': 'Bus address invalid (1–63)',
  'Interface-ID fehlt': 'Interface ID missing',
  'Dieser Ostrel unterstützt kein Bus-Modul-Update': 'This Ostrel does not support bus-module updates',
  'Firmware-Update läuft — der Dravo-Bus ist gesperrt': 'Firmware update running — the Dravo bus is locked',
  'Übertragung komplett, aber das Modul hat sich noch nicht zurückgemeldet — Bus neu einlesen und Version prüfen.':
    'Transfer complete, but the module has not reported back yet — read the bus again and check the version.',
});

// Follows the firmware job: each event updates the bar and the status line; ends after "done".
// Gives a function that stops following.
function fortschrittFolgen(pfad, balken, status, fehler, fertig) {
  const quelle = new EventSource(pfad);
  balken.hidden = false;
  quelle.addEventListener('progress', ev => {
    let m = null;
    try { m = JSON.parse(ev.data); } catch { return; }
    balken.value = Math.min(100, Number(m.percent) || 0);
    status.textContent = serverText(m.status || '');
    if (!m.done) return;
    quelle.close();
    fehler.textContent = m.err ? serverText(m.err) : '';
    if (fertig) fertig(m);
  });
  quelle.addEventListener('error', () => { if (quelle.readyState === EventSource.CLOSED) quelle.close(); });
  return () => quelle.close();
}

// The folder listing of this computer, for a firmware file: folders open, a file is taken.
function ordnerListe(ziel, beiWahl) {
  async function zeigen(pfad) {
    const a = await anfragen('/api/device/firmware/browse?path=' + encodeURIComponent(pfad || ''));
    if (!a.ok) {
      ziel.replaceChildren(el('p', { class: 'fehler' }, serverText(a.meldung)));
      return;
    }
    const d = a.daten || {};
    const zeilen = [];
    if (d.parent) {
      const hoch = el('button', { type: 'button', class: 'link', dataset: { aktion: 'fw-hoch' } }, '⬑ ' + t('übergeordneter Ordner'));
      hoch.addEventListener('click', () => zeigen(d.parent));
      zeilen.push(el('li', {}, hoch));
    }
    for (const e of d.entries || []) {
      const b = el('button', { type: 'button', class: 'link', dataset: { eintrag: e.name } },
                   (e.dir ? '📁 ' : '') + e.name);
      b.addEventListener('click', () => (e.dir ? zeigen(e.path) : beiWahl(e.path)));
      zeilen.push(el('li', {}, b));
    }
    ziel.replaceChildren(el('p', { class: 'leise' }, t('Ordner'), ': ', d.path || ''),
                         el('ul', { class: 'fw-liste' }, zeilen));
  }
  zeigen('');
}

// The "Firmware" part of a device card (administrators).
// The update channel as the channel choice names it.
const kanalWort = kanal => t(kanal === 'beta' ? 'Beta' : 'stabil');

export function firmwareTeil(itf) {
  const geraet = el('p', { dataset: { feld: 'fw-geraet' } });
  const server = el('p', { dataset: { feld: 'fw-server' } });
  const kanal = el('select', { dataset: { feld: 'fw-kanal' } },
                   el('option', { value: 'stable' }, t('stabil')), el('option', { value: 'beta' }, t('Beta')));
  const version = el('select', { dataset: { feld: 'fw-version' } });
  const datei = el('input', { type: 'text', dataset: { feld: 'fw-datei' } });
  const liste = el('div', { class: 'fw-ordner', dataset: { feld: 'fw-ordner' } });
  const waehlen = el('button', { type: 'button', dataset: { aktion: 'fw-waehlen' } }, t('Datei wählen …'));
  const pruefen = el('button', { type: 'button', dataset: { aktion: 'fw-pruefen' } }, t('Firmware prüfen'));
  const start = el('button', { type: 'button', class: 'haupt', dataset: { aktion: 'fw-start' } }, t('Update starten'));
  const balken = el('progress', { max: 100, value: 0, hidden: true, dataset: { feld: 'fw-balken' } });
  const status = el('p', { dataset: { feld: 'fw-status' } });
  const fehler = el('p', { class: 'fehler', dataset: { feld: 'fw-fehler' } });

  async function laden() {
    fehler.textContent = '';
    const a = await anfragen(`/api/device/firmware/info?id=${encodeURIComponent(itf.id)}&channel=${kanal.value}`);
    if (!a.ok) {
      fehler.textContent = serverText(a.meldung);
      return;
    }
    const d = a.daten || {};
    if (d.device) {
      geraet.textContent = d.device.bootloader ? t('Gerät im Bootloader: {version}', { version: d.device.version })
        : d.deviceName ? t('Gerät: {name}, v{version}', { name: d.deviceName, version: d.device.version })
        : t('Gerät: Typ {typ}, v{version}', { typ: d.device.type, version: d.device.version });
    } else {
      geraet.textContent = serverText(d.deviceError || '');
    }
    const versionen = (d.server && d.server.versions) || [];
    version.replaceChildren(el('option', { value: '' }, t('– keine –')),
                            ...versionen.map(v => el('option', { value: v.version }, v.version)));
    if (d.server) {
      server.textContent = t('Server ({kanal}): neueste v{version}', { kanal: kanalWort(d.server.channel), version: d.server.latest });
      version.value = d.server.latest || '';
    } else {
      server.textContent = serverText(d.serverError || '');
    }
  }
  waehlen.addEventListener('click', async () => {
    const a = await anfragen('/api/device/firmware/pick');
    if (a.ok && a.daten && a.daten.native) {
      if (a.daten.path) datei.value = a.daten.path;
      return;
    }
    if (!a.ok) fehler.textContent = serverText(a.meldung);
    ordnerListe(liste, pfad => { datei.value = pfad; liste.replaceChildren(); });
  });
  pruefen.addEventListener('click', laden);
  kanal.addEventListener('change', laden);
  start.addEventListener('click', async () => {
    fehler.textContent = '';
    status.textContent = '';
    const a = await anfragen('/api/device/firmware/start', {
      methode: 'POST',
      json: { id: itf.id, channel: kanal.value, version: version.value, filePath: datei.value.trim() },
    });
    if (!a.ok) {
      fehler.textContent = serverText(a.meldung);
      return;
    }
    start.disabled = true;
    fortschrittFolgen('/api/device/firmware/progress', balken, status, fehler, () => { start.disabled = false; });
  });
  const teil = el('details', { class: 'firmware-teil', dataset: { feld: 'firmware' } },
    el('summary', {}, t('Firmware')),
    geraet, server,
    el('div', { class: 'zeile' }, feld(t('Version vom Server'), version), kanal, pruefen),
    el('div', { class: 'zeile' }, feld(t('Datei'), datei), waehlen),
    liste,
    el('div', { class: 'zeile' }, start),
    balken, status, fehler);
  teil.addEventListener('toggle', () => { if (teil.open) laden(); });
  return teil;
}

// The firmware dialog of one S88 module: a server version for its type, or two files; then the
// progress and, after "uploaded", the restart.
export function s88FirmwareDialog(itfId, adresse, typ) {
  const version = el('select', { dataset: { feld: 's88-version' } }, el('option', { value: '' }, t('– keine –')));
  const server = el('p', { class: 'leise', dataset: { feld: 's88-server' } });
  const bus = el('input', { type: 'file', accept: '.hex', dataset: { feld: 's88-bus' } });
  const track = el('input', { type: 'file', accept: '.hex,.2', dataset: { feld: 's88-track' } });
  const balken = el('progress', { max: 100, value: 0, hidden: true, dataset: { feld: 's88-balken' } });
  const status = el('p', { dataset: { feld: 's88-status' } });
  const fehler = el('p', { class: 'fehler', dataset: { feld: 's88-fehler' } });
  const hinweis = el('p', { hidden: true, dataset: { feld: 's88-hinweis' } }, t('Booster einschalten, dann „Neustart“ drücken.'));
  const neustart = el('button', { type: 'button', hidden: true, dataset: { aktion: 's88-neustart' } }, t('Neustart'));
  neustart.addEventListener('click', async () => {
    const a = await anfragen('/api/feedback/firmware/reboot', { methode: 'POST', json: { interfaceId: itfId, address: adresse } });
    if (a.ok) {
      status.textContent = t('Modul wurde neu gestartet.');
      neustart.hidden = true;
      hinweis.hidden = true;
    } else {
      fehler.textContent = serverText(a.meldung);
    }
  });
  (async () => {
    const a = await anfragen(`/api/feedback/firmware/serverinfo?type=${typ}`);
    const d = (a.ok && a.daten) || {};
    if (!d.supported) return;
    if (d.error) {
      server.textContent = serverText(d.error);
      return;
    }
    version.append(...(d.versions || []).map(v => el('option', { value: v.version }, v.version)));
  })();

  async function hochladen() {
    fehler.textContent = '';
    let a;
    if (version.value) {
      a = await anfragen('/api/feedback/firmware/start', {
        methode: 'POST', json: { interfaceId: itfId, address: adresse, type: typ, version: version.value },
      });
    } else {
      const form = new FormData();
      form.append('interfaceId', itfId);
      form.append('address', String(adresse));
      if (bus.files[0]) form.append('mainhex', bus.files[0]);
      if (track.files[0]) form.append('trackhex', track.files[0]);
      a = await anfragen('/api/feedback/firmware/start', { methode: 'POST', form });
    }
    if (!a.ok) {
      fehler.textContent = serverText(a.meldung);
      return false;
    }
    fortschrittFolgen('/api/feedback/firmware/progress', balken, status, fehler, m => {
      if (!m.err && m.phase === 'uploaded') {
        hinweis.hidden = false;
        neustart.hidden = false;
      }
    });
    return false;
  }
  return dialog({
    titel: t('Firmware für Modul {adresse}', { adresse }),
    name: 's88-firmware',
    inhalt: [server, feld(t('Version vom Server'), version), feld(t('Bus-CPU (.hex)'), bus),
             feld(t('Track-CPU (.hex)'), track), balken, status, fehler, hinweis, neustart],
    knoepfe: [{ text: t('Schließen'), wert: null }, { text: t('Hochladen'), haupt: true, aktion: hochladen }],
  });
}

// The firmware dialog of a module on an Ostrel's Dravo bus: its installed version and the
// server's, a server version or a HEX file read here (the Prograv also takes a window size),
// then the job's progress and its end text.
export function busFirmwareDialog(itfId, modul) {
  const installiert = el('p', { dataset: { feld: 'busfw-installiert' } });
  const neueste = el('p', { dataset: { feld: 'busfw-neueste' } });
  const vergleich = el('p', { class: 'leise', dataset: { feld: 'busfw-vergleich' } });
  const version = el('select', { dataset: { feld: 'busfw-version' } }, el('option', { value: '' }, t('– keine –')));
  const datei = el('input', { type: 'file', accept: '.hex', dataset: { feld: 'busfw-datei' } });
  const fenster = el('input', { type: 'number', value: '0', min: '0', dataset: { feld: 'busfw-fenster' } });
  const balken = el('progress', { max: 100, value: 0, hidden: true, dataset: { feld: 'busfw-balken' } });
  const status = el('p', { dataset: { feld: 'busfw-status' } });
  const fehler = el('p', { class: 'fehler', dataset: { feld: 'busfw-fehler' } });
  const adresse = Number(modul.address);
  const prograv = Number(modul.type) === 10;
  let kanal = 'stable';

  (async () => {
    const a = await anfragen('/api/interfaces/dravobus/firmware/info', {
      methode: 'POST', json: { id: itfId, address: adresse, channel: 'stable' },
    });
    if (!a.ok) {
      fehler.textContent = serverText(a.meldung);
      return;
    }
    const d = a.daten || {};
    installiert.textContent = d.installed ? t('Installiert: {version}', { version: d.installed })
                                          : t('Installiert: – (im Bootloader)');
    if (!d.server) {
      neueste.textContent = serverText(d.serverError || '');
      return;
    }
    kanal = d.server.channel || 'stable';
    neueste.textContent = t('Neueste auf dem Server ({kanal}): {version}', { kanal: kanalWort(d.server.channel), version: d.server.latest });
    vergleich.textContent = d.server.updateAvailable ? t('Update verfügbar')
      : d.server.installedIsNewer ? t('Installierte Version ist neuer als die auf dem Server') : '';
    version.append(...(d.server.versions || []).map(v => el('option', { value: v.version }, v.version)));
    version.value = d.server.latest || '';
  })();

  async function starten() {
    fehler.textContent = '';
    status.textContent = '';
    const anfrage = { interfaceId: itfId, address: adresse, type: Number(modul.type) || 0 };
    if (prograv) anfrage.padSize = Number(fenster.value) || 0;
    if (datei.files[0]) {
      anfrage.hexText = await datei.files[0].text();
    } else {
      anfrage.version = version.value;
      anfrage.channel = kanal;
    }
    const a = await anfragen('/api/interfaces/dravobus/firmware/flash', { methode: 'POST', json: anfrage });
    if (!a.ok) {
      fehler.textContent = serverText(a.meldung);
      return false;
    }
    fortschrittFolgen('/api/interfaces/dravobus/firmware/progress', balken, status, fehler, m => {
      if (!m.err && m.percent >= 100) status.textContent = t('Firmware übertragen; das Modul läuft wieder in der Anwendung.');
    });
    return false;
  }
  const inhalt = [installiert, neueste, vergleich, feld(t('Version vom Server'), version), feld(t('HEX-Datei'), datei)];
  if (prograv) inhalt.push(feld(t('Fenstergröße (0 = Standard)'), fenster));
  inhalt.push(balken, status, fehler);
  return dialog({
    titel: t('Firmware für Bus-Modul {adresse}', { adresse }),
    name: 'bus-firmware',
    inhalt,
    knoepfe: [{ text: t('Schließen'), wert: null }, { text: t('Starten'), haupt: true, aktion: starten }],
  });
}
