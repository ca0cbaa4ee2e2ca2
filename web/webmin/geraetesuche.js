// The device search of the page "Schnittstellen & Geräte", for the administrator: the search of
// the network (found devices, the configured ones marked, the others with "Hinzufügen"), the
// direct probe of one address, and programming a device's IP by broadcast from one of this
// computer's adapters with the address check and suggestion. And the network settings on the
// card of a device of the Dravo family.
//
// Every text the server sends is put in as a text node.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Alle online': 'All online',
  'Gerätesuche': 'Device search',
  'Netzwerk durchsuchen': 'Search network',
  'Suche läuft …': 'Searching …',
  'Keine Geräte gefunden.': 'No devices found.',
  'eingerichtet': 'set up',
  'Hinzufügen': 'Add',
  'Gerät direkt prüfen': 'Probe a device',
  'Adresse': 'Address',
  'Port (optional)': 'Port (optional)',
  'Prüfen': 'Probe',
  'IP programmieren': 'Program IP',
  'Adapter': 'Adapter',
  'MAC-Adresse': 'MAC address',
  'Neue IP': 'New IP',
  'Netzmaske': 'Netmask',
  'Gateway': 'Gateway',
  'Port': 'Port',
  'Name': 'Name',
  'Adresse prüfen': 'Check address',
  'Freie Adresse vorschlagen': 'Suggest free address',
  'Programmieren': 'Program',
  'Adresse frei': 'Address free',
  'Adresse belegt': 'Address taken',
  'Gerät hat bestätigt (acked)': 'Device acknowledged (acked)',
  'Gesendet, keine Bestätigung': 'Sent, no acknowledgement',
  'Netzwerk': 'Network',
  'Netzwerk lesen': 'Read network',
  'Netzwerk schreiben': 'Write network',
  'Netzwerkdaten geschrieben — das Gerät startet neu.': 'Network settings written — the device restarts.',
});

// The device types whose network settings this program reads and writes.
export function dravoFamilie(typ) {
  return typ !== 99 && typ !== 101 && typ !== 108 && typ !== 122;
}

function feld(beschriftung, eingabe) {
  return el('label', { class: 'feld' }, el('span', {}, beschriftung), eingabe);
}

function eingabe(name, wert = '', typ = 'text') {
  return el('input', { type: typ, value: wert, dataset: { feld: name } });
}

// A found device: configured ones marked; the others (and, after a probe, every one) with
// "Hinzufügen", whose refusal is shown on the row.
function geraetZeile(d, eingerichtet, hinzufuegen, immerKnopf = false) {
  const name = d.networkName ? `${d.networkName} (${d.deviceName})` : d.deviceName;
  const zeile = el('li', { class: 'fund', dataset: { ip: d.ip, typ: String(d.deviceId) } },
    el('strong', {}, name || ''), ' ', el('span', { class: 'leise' }, `${d.ip} · ${d.version || ''} · ${d.transport || ''}`));
  if (eingerichtet) zeile.append(' ', el('span', { class: 'marke', dataset: { feld: 'eingerichtet' } }, t('eingerichtet')));
  if (!eingerichtet || immerKnopf) {
    const knopf = el('button', { type: 'button', dataset: { aktion: 'hinzufuegen' } }, t('Hinzufügen'));
    knopf.addEventListener('click', () => hinzufuegen(d, zeile));
    zeile.append(' ', knopf);
  }
  return zeile;
}

function eingerichtet(s, d) {
  const itfs = (s && s.project && s.project.interfaces) || [];
  const ip = String(d.ip || '').trim().toLowerCase();
  return itfs.some(i => i.deviceId === d.deviceId && String(i.host || '').trim().toLowerCase() === ip);
}

// The search, the probe and the IP programming; zeichnen() follows the state and the rights.
export function geraeteSuche(u, wurzel, laden) {
  const ergebnis = el('ul', { class: 'funde', dataset: { feld: 'funde' } });
  const suchStatus = el('p', { class: 'leise', dataset: { feld: 'suche-status' } });
  let funde = null;

  async function hinzufuegen(d, zeile) {
    const a = await anfragen('/api/interfaces/add', { methode: 'POST', json: d });
    const meldung = zeile.querySelector('[data-feld="meldung"]') || el('span', { class: 'meldung', dataset: { feld: 'meldung' } });
    zeile.append(meldung);
    meldung.textContent = a.ok ? '' : serverText(a.meldung);
    if (a.ok) await laden();
  }

  function fundeZeigen() {
    const s = u.staat() || {};
    const liste = funde || s.lastScan || [];
    ergebnis.replaceChildren(...liste.map(d => geraetZeile(d, eingerichtet(s, d), hinzufuegen)));
    if (funde && !funde.length) suchStatus.textContent = t('Keine Geräte gefunden.');
  }

  const suchen = el('button', { type: 'button', dataset: { aktion: 'suchen' } }, t('Netzwerk durchsuchen'));
  suchen.addEventListener('click', async () => {
    suchen.disabled = true;
    suchStatus.textContent = t('Suche läuft …');
    const a = await anfragen('/api/scan', { methode: 'POST' });
    suchen.disabled = false;
    suchStatus.textContent = a.ok ? '' : serverText(a.meldung);
    if (a.ok) funde = (a.daten && a.daten.devices) || [];
    fundeZeigen();
  });

  const probeHost = eingabe('probe-host');
  const probePort = eingabe('probe-port', '', 'number');
  const probeErgebnis = el('ul', { class: 'funde', dataset: { feld: 'probe-ergebnis' } });
  const probeMeldung = el('p', { class: 'meldung', dataset: { feld: 'probe-meldung' } });
  const pruefen = el('button', { type: 'button', dataset: { aktion: 'pruefen' } }, t('Prüfen'));
  pruefen.addEventListener('click', async () => {
    pruefen.disabled = true;
    probeMeldung.textContent = '';
    probeErgebnis.replaceChildren();
    const port = Number(probePort.value) || 0;
    const a = await anfragen('/api/probe', { methode: 'POST', json: { host: probeHost.value, port } });
    pruefen.disabled = false;
    if (!a.ok) {
      probeMeldung.textContent = serverText(a.meldung);
      return;
    }
    const d = a.daten.device;
    probeErgebnis.replaceChildren(geraetZeile(d, eingerichtet(u.staat(), d), hinzufuegen, true));
  });

  // Programming by broadcast.
  const adapterWahl = el('select', { dataset: { feld: 'adapter' } });
  let adapter = [];
  const mac = eingabe('mac'), ip = eingabe('ip'), maske = eingabe('netmask', '255.255.255.0');
  const gateway = eingabe('gateway'), port = eingabe('port', '11092', 'number'), name = eingabe('name');
  const progMeldung = el('p', { class: 'meldung', dataset: { feld: 'prog-meldung' } });
  const gewaehlt = () => adapter[Number(adapterWahl.value)] || null;
  const adressePruefen = el('button', { type: 'button', dataset: { aktion: 'adresse-pruefen' } }, t('Adresse prüfen'));
  adressePruefen.addEventListener('click', async () => {
    progMeldung.textContent = '';
    const a = await anfragen('/api/network/ip/check', { methode: 'POST', json: { ip: ip.value } });
    progMeldung.textContent = a.ok ? (a.daten.free ? t('Adresse frei') : t('Adresse belegt')) : serverText(a.meldung);
  });
  const vorschlagen = el('button', { type: 'button', dataset: { aktion: 'vorschlagen' } }, t('Freie Adresse vorschlagen'));
  vorschlagen.addEventListener('click', async () => {
    const n = gewaehlt();
    progMeldung.textContent = '';
    const a = await anfragen('/api/network/ip/suggest', { methode: 'POST',
      json: { base: n ? n.ip : ip.value, own: n ? n.ip : '' } });
    if (a.ok) ip.value = a.daten.ip;
    else progMeldung.textContent = serverText(a.meldung);
  });
  const programmieren = el('button', { type: 'button', dataset: { aktion: 'programmieren' } }, t('Programmieren'));
  programmieren.addEventListener('click', async () => {
    const n = gewaehlt();
    progMeldung.textContent = '';
    const a = await anfragen('/api/network/progip', { methode: 'POST', json: {
      localIp: n ? n.ip : '', broadcast: n ? n.broadcast : '', name: name.value, ip: ip.value,
      netmask: maske.value, gateway: gateway.value, mac: mac.value, port: Number(port.value) || 0 } });
    progMeldung.textContent = a.ok
      ? (a.daten.acked ? t('Gerät hat bestätigt (acked)') : t('Gesendet, keine Bestätigung'))
      : serverText(a.meldung);
  });

  async function adapterLaden() {
    const a = await anfragen('/api/network/interfaces');
    adapter = (a.ok && a.daten && a.daten.interfaces) || [];
    adapterWahl.replaceChildren(...adapter.map((n, i) =>
      el('option', { value: String(i) }, `${n.name} · ${n.ip}/${n.netmask}`)));
  }

  wurzel.replaceChildren(
    el('div', { class: 'karte breit', dataset: { teil: 'suche' } },
       el('h3', {}, t('Gerätesuche')), el('div', { class: 'knopfreihe' }, suchen), suchStatus, ergebnis),
    el('div', { class: 'karte breit', dataset: { teil: 'probe' } },
       el('h3', {}, t('Gerät direkt prüfen')),
       el('div', { class: 'zeile' }, feld(t('Adresse'), probeHost), feld(t('Port (optional)'), probePort), pruefen),
       probeMeldung, probeErgebnis),
    el('div', { class: 'karte breit', dataset: { teil: 'progip' } },
       el('h3', {}, t('IP programmieren')),
       el('div', { class: 'zeile' }, feld(t('Adapter'), adapterWahl), feld(t('MAC-Adresse'), mac)),
       el('div', { class: 'zeile' }, feld(t('Neue IP'), ip), feld(t('Netzmaske'), maske), feld(t('Gateway'), gateway),
          feld(t('Port'), port), feld(t('Name'), name)),
       el('div', { class: 'knopfreihe' }, adressePruefen, vorschlagen, programmieren), progMeldung));

  let adapterGeladen = false;
  return {
    zeichnen() {
      const admin = u.darf('admin');
      wurzel.hidden = !admin;
      if (!admin) return;
      if (!adapterGeladen) {
        adapterGeladen = true;
        adapterLaden();
      }
      fundeZeigen();
    },
  };
}

// The network settings on a card: read once per address, written by the administrator.
const gelesen = new Map();
// The last sentence of a read or write per device: the device page redraws its cards on every
// new state (a device restarting after a write gives one), and the sentence must outlive that.
const meldungen = new Map();

export function netzwerkTeil(itf, admin) {
  const teil = el('div', { class: 'netzwerk', dataset: { feld: 'netzwerk' } });
  const zeile = el('p', { class: 'leise', dataset: { feld: 'netzwerk-zeile' } });
  const meldung = el('p', { class: 'meldung', dataset: { feld: 'netzwerk-meldung' } });
  const felder = { ip: eingabe('net-ip'), netmask: eingabe('net-netmask'), gateway: eingabe('net-gateway'),
                   mac: eingabe('net-mac'), port: eingabe('net-port', '', 'number'), name: eingabe('net-name') };
  const schluessel = `${itf.id}|${itf.host}`;
  const melden = text => {
    meldungen.set(schluessel, text);
    for (const m of document.querySelectorAll('[data-feld="netzwerk-meldung"]'))
      if (m.dataset.schluessel === schluessel) m.textContent = text;
  };
  meldung.dataset.schluessel = schluessel;
  meldung.textContent = meldungen.get(schluessel) || '';

  function zeigen(n) {
    zeile.textContent = `${t('Netzwerk')}: ${n.ip} / ${n.netmask} · ${n.mac}${n.name ? ` · ${n.name}` : ''}`;
    for (const [k, e] of Object.entries(felder)) e.value = String(n[k] ?? '');
  }
  async function lesen() {
    melden('');
    const a = await anfragen('/api/interfaces/network?id=' + encodeURIComponent(itf.id));
    if (!a.ok) {
      melden(serverText(a.meldung));
      return;
    }
    gelesen.set(schluessel, a.daten.network);
    zeigen(a.daten.network);
  }
  const lesenKnopf = el('button', { type: 'button', dataset: { aktion: 'netzwerk-lesen' } }, t('Netzwerk lesen'));
  lesenKnopf.addEventListener('click', lesen);
  teil.append(zeile, meldung);
  if (admin) {
    const schreiben = el('button', { type: 'button', dataset: { aktion: 'netzwerk-schreiben' } }, t('Netzwerk schreiben'));
    schreiben.addEventListener('click', async () => {
      const json = { id: itf.id };
      for (const [k, e] of Object.entries(felder)) json[k] = k === 'port' ? Number(e.value) || 0 : e.value;
      const a = await anfragen('/api/interfaces/network', { methode: 'POST', json });
      melden(a.ok ? t('Netzwerkdaten geschrieben — das Gerät startet neu.') : serverText(a.meldung));
    });
    teil.append(el('div', { class: 'zeile' },
      feld(t('Neue IP'), felder.ip), feld(t('Netzmaske'), felder.netmask), feld(t('Gateway'), felder.gateway),
      feld(t('MAC-Adresse'), felder.mac), feld(t('Port'), felder.port), feld(t('Name'), felder.name)),
      el('div', { class: 'knopfreihe' }, lesenKnopf, schreiben));
  }
  // One automatic read per address; a device that did not answer is read again on request.
  if (gelesen.has(schluessel)) {
    if (gelesen.get(schluessel)) zeigen(gelesen.get(schluessel));
  } else if (String(itf.host || '').trim()) {
    gelesen.set(schluessel, null);
    lesen();
  }
  return teil;
}
