// The locomotive scan and the address change as dialogs of the vehicles view. Both start a job
// on the server and follow its progress stream until the "done" record: the scan shows percent
// and status, asks what to do when the decoder's address belongs to a locomotive already and
// settles that through "/api/loco/scan/apply"; the address change shows its steps with their
// states and hints, and at the end the address the decoder answers to. A refusal because
// locomotives still run on the programming track goes the CV panel's way (ask, ALL HALT, once
// more). Server texts are always set as text.

import { anfragen } from './api.js';
import { cvFehlerText, fahrInterfaceOptionen, progGleisAnfragen } from './cvprog.js';
import { dialog, el, feld } from './dialog.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Lok scannen': 'Scan locomotive', 'Scannen': 'Scan', 'Abbrechen': 'Cancel', 'Schließen': 'Close',
  'Zur Lok „{name}“': 'To the locomotive “{name}”',
  'Die Lok aufs Programmiergleis stellen, dann „Scannen“.': 'Put the locomotive on the programming track, then “Scan”.',
  '{prozent} % · {status}': '{prozent} % · {status}',
  'Lok „{name}“ angelegt (Adresse {adresse}).': 'Locomotive “{name}” created (address {adresse}).',
  'Lok „{name}“ aktualisiert.': 'Locomotive “{name}” updated.',
  'Adresse {adresse} gehört schon der Lok „{name}“.': 'Address {adresse} already belongs to the locomotive “{name}”.',
  'Bestehende Lok aktualisieren': 'Update existing locomotive', 'Trotzdem neu anlegen': 'Create new anyway',
  'Adresse ändern': 'Change address', 'Neue Adresse': 'New address', 'Gleis': 'Track',
  'Programmiergleis': 'Programming track', 'Hauptgleis': 'Main track', 'Programmieren': 'Program',
  'Die Lok hört jetzt auf {adresse}.': 'The locomotive now answers to {adresse}.',
  'geprüft': 'checked', 'nicht geprüft': 'not checked',
  'Der Decoder hört auf {adresse}, Talvor führt die Lok unter {talvor}.':
    'The decoder answers to {adresse}; Talvor keeps the locomotive at {talvor}.',
  'Abgebrochen — es fahren noch Loks.': 'Cancelled — locomotives are still running.',
  // Steps, states and hints of the address job.
  'Hersteller lesen (CV 8)': 'Read manufacturer (CV 8)', 'CV 29 lesen': 'Read CV 29',
  'CV {cv} = {wert} schreiben': 'Write CV {cv} = {wert}', 'Bit 5 von CV 29 = {wert}': 'Bit 5 of CV 29 = {wert}',
  'CV {cv} prüfen': 'Check CV {cv}', ' an {adresse}': ' at {adresse}',
  'offen': 'open', 'laeuft': 'running', 'fertig': 'done', 'fehler': 'failed', 'uebersprungen': 'skipped',
  'unveraendert': 'unchanged', 'bitIgnoriert': 'bit ignored, byte written', 'keineAntwort': 'no answer',
  'unsicher': 'uncertain',
  // The server's texts of the two jobs.
  'Scan wird vorbereitet …': 'Preparing the scan …', 'Programmiergleis wird neu angestoßen …': 'Restarting the programming track …',
  'Lok wird angelegt …': 'Creating the locomotive …', 'Lok angelegt.': 'Locomotive created.',
  'Scan abgebrochen': 'Scan cancelled',
  'keine Adresse gelesen — Lok aufgegleist? Prog-Gleis-Strom an?':
    'no address read — locomotive on the track? Programming track power on?',
  'Unbekanntes Scan-Protokoll (dcc oder mfx).': 'Unknown scan protocol (dcc or mfx).',
  'Dieses Fahrinterface kann keine mfx-Loks auslesen': 'This drive interface cannot read mfx locomotives',
  'Kein Dravo-Prograv am Bus erkannt — Auslesen nicht möglich.': 'No Dravo Prograv found on the bus — reading is not possible.',
  'kein wartendes Scan-Ergebnis (keine Kollision offen)': 'no scan result waiting (no collision open)',
  'Die Lok fährt gerade einen Auftrag — erst anhalten.': 'The locomotive is running an order — stop it first.',
  'Die Lok fährt — erst anhalten. Nach der Änderung erreichte sie kein Fahrbefehl an die alte Adresse mehr.':
    'The locomotive is moving — stop it first. After the change no drive command to the old address would reach it.',
  'keine freie kurze Adresse für den Zwischenschritt gefunden': 'no free short address found for the intermediate step',
  'dieses Fahrinterface kann keine CVs schreiben': 'this drive interface cannot write CVs',
  'Lok nicht gefunden': 'Locomotive not found',
  // The mfx scan.
  'Protokoll': 'Protocol', 'Alles frisch aus dem Decoder lesen (nichts Gespeichertes übernehmen)': 'Read everything fresh from the decoder (take nothing stored)',
  'Ausgewählte Lok „{name}“ neu einlesen (ohne Suche)': 'Read the selected locomotive “{name}” again (without search)',
  'Decoder-UID {uid} gehört schon der Lok „{name}“.': 'Decoder UID {uid} already belongs to the locomotive “{name}”.',
  'Als neue Lok anlegen': 'Create as new locomotive', 'Hinweise beim Lesen:': 'Notes from reading:',
  'Aktiviere MFX-Suche am Prograv …': 'Switching on the mfx search at the Prograv …',
  'Schalte auf das Programmiergleis …': 'Switching to the programming track …',
  'Warte auf Neustart des Programmiergleises …': 'Waiting for the programming track to restart …',
  'Suche mfx-Lok auf dem Programmiergleis …': 'Searching for an mfx locomotive on the programming track …',
  'Discover angenommen — warte auf die Anmeldung des Decoders …': 'Discover accepted — waiting for the decoder to announce itself …',
  'Der Programmer sucht bereits — warte auf die Anmeldung …': 'The programmer is searching already — waiting for the announcement …',
  'Der Programmer ist beschäftigt — frage gleich erneut …': 'The programmer is busy — asking again shortly …',
  'Der Programmer antwortet nicht — warte …': 'The programmer does not answer — waiting …',
  'Lese Lok …': 'Reading the locomotive …', 'Lese Lok frisch aus dem Decoder (Force) …': 'Reading the locomotive fresh from the decoder (force) …',
  'Lese Name …': 'Reading the name …', 'Lese Fahrdynamik …': 'Reading the driving dynamics …',
  'Lese Lautstärke …': 'Reading the volume …',
  'Lese Einricht-Werte (Acc/Dec/Vmin/Vmax/Lautstärke) …': 'Reading the setup values (acc/dec/vmin/vmax/volume) …',
  'Anmelde-Kanal geschlossen': 'Announcement channel closed',
});

// Status texts of the mfx scan that carry numbers: their English form.
const MFX_STATUS = [
  [/^(.*) \(noch bis zu (\d+) s\)$/, (m) => `${serverText(m[1])} (up to ${m[2]} s left)`],
  [/^Lok angemeldet \(SID (\d+)\) — lasse dem Programmer (\d+) s für die Anmeldung …$/,
    (m) => `Locomotive announced (SID ${m[1]}) — giving the programmer ${m[2]} s for the announcement …`],
  [/^Prüfe Lok-Identität \(SID (\d+)\) …$/, (m) => `Checking the locomotive's identity (SID ${m[1]}) …`],
  [/^Der Prograv liest die Lok … (\d+) s \(Fortschritt (\d+) % — er meldet sich, sobald er fertig ist\)$/,
    (m) => `The Prograv is reading the locomotive … ${m[1]} s (progress ${m[2]} % — it reports when it is done)`],
  [/^Lese Funktionen F(\d+)-F(\d+) …$/, (m) => `Reading functions F${m[1]}-F${m[2]} …`],
];

function scanStatusText(s) {
  if (sprache() === 'en')
    for (const [re, f] of MFX_STATUS) {
      const m = re.exec(s);
      if (m) return f(m);
    }
  return serverText(s);
}

// Follows an event stream until its "done" record; gives that record (null when it broke).
function folgen(pfad, beiFrame) {
  return new Promise(fertig => {
    const strom = new EventSource(pfad);
    strom.addEventListener('progress', ev => {
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      beiFrame(m);
      if (!m.done) return;
      strom.close();
      fertig(m);
    });
    strom.onerror = () => {
      if (strom.readyState === EventSource.CLOSED) fertig(null);
    };
  });
}

// nachher(): the locomotive list changed (created, refreshed or re-addressed). lok: the
// locomotive selected in the list, or null; a known mfx one can be read again without search.
// lokZeigen(id): shows a locomotive the scan created or refreshed in the vehicles view.
export function scanDialog(nachher, lok = null, lokZeigen = null) {
  const itf = el('select', { class: 'scan-itf', 'aria-label': t('Fahrinterface') });
  const proto = el('select', { class: 'scan-protokoll', 'aria-label': t('Protokoll') },
    el('option', { value: 'dcc' }, 'DCC'), el('option', { value: 'mfx' }, 'mfx'));
  const force = el('input', { type: 'checkbox', class: 'scan-force' });
  const bekannt = el('input', { type: 'checkbox', class: 'scan-bekannt' });
  const istMfx = lok && String(lok.protocol || '').toLowerCase() === 'mfx' && lok.decoderUid;
  const mfxTeil = el('div', { class: 'scan-mfx', hidden: true },
    el('label', {}, force, ' ', t('Alles frisch aus dem Decoder lesen (nichts Gespeichertes übernehmen)')),
    istMfx ? el('label', {}, bekannt, ' ', t('Ausgewählte Lok „{name}“ neu einlesen (ohne Suche)', { name: lok.name || lok.id })) : '');
  proto.addEventListener('change', () => { mfxTeil.hidden = proto.value !== 'mfx'; });
  if (istMfx) {
    proto.value = 'mfx';
    mfxTeil.hidden = false;
  }
  const hinweise = el('ul', { class: 'scan-hinweise', hidden: true });
  const balken = el('progress', { class: 'scan-balken', max: 100, value: 0, hidden: true });
  const status = el('p', { class: 'scan-status' }, t('Die Lok aufs Programmiergleis stellen, dann „Scannen“.'));
  const frage = el('div', { class: 'scan-frage', hidden: true });
  let laeuft = false;
  const d = dialog({
    titel: t('Lok scannen'), name: 'lok-scan',
    inhalt: [feld(t('Fahrinterface'), itf), feld(t('Protokoll'), proto), mfxTeil, balken, status, hinweise, frage],
    knoepfe: [
      { text: t('Abbrechen'), wert: false, aktion: async () => {
        if (laeuft) await anfragen('/api/loco/scan/cancel', { methode: 'POST', json: {} });
        return true;
      } },
      { text: t('Scannen'), haupt: true, aktion: () => scannen() },
    ],
  });
  void fahrInterfaceOptionen(itf);
  const scanKnopf = d.element.querySelector('.dialog-knoepfe button.haupt');
  const abbrechenKnopf = d.element.querySelector('.dialog-knoepfe button:not(.haupt)');

  // Done: the dialog is closed, not cancelled, and leads to the locomotive.
  function fertig(id, name) {
    scanKnopf.hidden = true;
    abbrechenKnopf.textContent = t('Schließen');
    if (!id || !lokZeigen) return;
    frage.replaceChildren(el('button', { type: 'button', class: 'scan-zur-lok haupt', on: { click: () => {
      d.schliessen(true);
      lokZeigen(id);
    } } }, t('Zur Lok „{name}“', { name: name || id })));
    frage.hidden = false;
  }

  async function scannen() {
    frage.hidden = true;
    hinweise.hidden = true;
    const anfrage = { interfaceId: itf.value, protocol: proto.value };
    if (proto.value === 'mfx') {
      anfrage.force = force.checked;
      if (istMfx && bekannt.checked) anfrage.locoId = lok.id;
    }
    const { a, abgebrochen } = await progGleisAnfragen('/api/loco/scan/start', anfrage);
    if (abgebrochen) return void d.meldung(t('Abgebrochen — es fahren noch Loks.'));
    if (!a.ok) return void d.meldung(cvFehlerText(a));
    laeuft = true;
    balken.hidden = false;
    balken.value = 0;
    // The dialog's buttons are locked while the action runs; the scan runs on, so let go.
    void folgen('/api/loco/scan/progress', m => {
      balken.value = Number.isInteger(m.percent) ? m.percent : 0;
      status.textContent = t('{prozent} % · {status}', { prozent: balken.value, status: scanStatusText(m.status || '') });
    }).then(ende => {
      laeuft = false;
      scanKnopf.disabled = false;
      if (!ende) return;
      if (ende.err) {
        status.textContent = '';
        return d.meldung(cvFehlerText({ code: ende.code, meldung: ende.err }));
      }
      const r = ende.result || {};
      const warnungen = (r.mfx && r.mfx.warnings) || [];
      hinweise.replaceChildren(el('li', { class: 'scan-hinweise-kopf' }, t('Hinweise beim Lesen:')),
                               ...warnungen.map(w => el('li', {}, serverText(w))));
      hinweise.hidden = warnungen.length === 0;
      if (r.conflict) return kollision(r);
      status.textContent = t('Lok „{name}“ angelegt (Adresse {adresse}).', { name: r.name || '', adresse: r.address });
      nachher();
      fertig(r.locoId, r.name);
    });
    // The dialog frees its buttons when this action returns; the scan button stays locked.
    setTimeout(() => { scanKnopf.disabled = laeuft; }, 0);
    return false;
  }

  function kollision(r) {
    const name = r.existingName || r.existingId || '';
    status.textContent = r.mfx
      ? t('Decoder-UID {uid} gehört schon der Lok „{name}“.', { uid: '0x' + Number(r.mfx.uid).toString(16).toUpperCase().padStart(8, '0'), name })
      : t('Adresse {adresse} gehört schon der Lok „{name}“.', { adresse: r.address, name });
    const anwenden = async (mode) => {
      const a = await anfragen('/api/loco/scan/apply', { methode: 'POST', json: { mode, locoId: r.existingId || '' } });
      if (!a.ok) return d.meldung(serverText(a.meldung));
      frage.hidden = true;
      const x = a.daten || {};
      status.textContent = mode === 'refresh'
        ? t('Lok „{name}“ aktualisiert.', { name: x.name || '' })
        : t('Lok „{name}“ angelegt (Adresse {adresse}).', { name: x.name || '', adresse: x.address });
      nachher();
      fertig(x.locoId || x.id || (mode === 'refresh' ? r.existingId : ''), x.name);
    };
    // Leaving both is the dialog's own "Abbrechen".
    frage.replaceChildren(
      el('button', { type: 'button', class: 'scan-aktualisieren haupt', on: { click: () => anwenden('refresh') } }, t('Bestehende Lok aktualisieren')),
      el('button', { type: 'button', class: 'scan-neu', on: { click: () => anwenden('new') } }, t(r.mfx ? 'Als neue Lok anlegen' : 'Trotzdem neu anlegen')));
    frage.hidden = false;
  }
  return d;
}

function schrittText(s) {
  const an = s.an ? t(' an {adresse}', { adresse: s.an }) : '';
  switch (s.art) {
    case 'hersteller': return t('Hersteller lesen (CV 8)') + an;
    case 'konfig': return t('CV 29 lesen');
    case 'schreiben': return t('CV {cv} = {wert} schreiben', { cv: s.cv, wert: s.wert }) + an;
    case 'bit': return t('Bit 5 von CV 29 = {wert}', { wert: s.wert }) + an;
    default: return t('CV {cv} prüfen', { cv: s.cv }) + an;
  }
}

export function adressDialog(lok, nachher) {
  const neu = el('input', { type: 'number', class: 'adr-neu', min: '1', max: '10239', value: String(lok.address || 3) });
  const gleis = el('select', { class: 'adr-gleis' },
    el('option', { value: 'progtrack' }, t('Programmiergleis')), el('option', { value: 'main' }, t('Hauptgleis')));
  const schritte = el('ol', { class: 'adr-schritte' });
  const ergebnis = el('p', { class: 'adr-ergebnis' });
  const zeichnen = liste => schritte.replaceChildren(...(Array.isArray(liste) ? liste : []).map(s =>
    el('li', { dataset: { stand: String(s.stand || ''), art: String(s.art || '') } },
      schrittText(s), ' · ', t(String(s.stand || '')), s.hinweis ? ` (${t(String(s.hinweis))})` : '')));
  const d = dialog({
    titel: t('Adresse ändern'), name: 'lok-adresse',
    inhalt: [feld(t('Neue Adresse'), neu), feld(t('Gleis'), gleis), schritte, ergebnis],
    knoepfe: [
      { text: t('Schließen'), wert: false },
      { text: t('Programmieren'), haupt: true, aktion: () => programmieren() },
    ],
  });

  async function programmieren() {
    ergebnis.textContent = '';
    const n = Number(neu.value);
    const anfrage = { locoId: lok.id, neu: Number.isInteger(n) ? n : 0, method: gleis.value, interfaceId: '' };
    const { a, abgebrochen } = await progGleisAnfragen('/api/loco/adresse/start', anfrage);
    if (abgebrochen) return void d.meldung(t('Abgebrochen — es fahren noch Loks.'));
    if (!a.ok) return void d.meldung(serverText(a.meldung));
    zeichnen(a.daten && a.daten.schritte);
    const ende = await folgen('/api/loco/adresse/fortschritt', m => zeichnen(m.schritte));
    if (!ende) return false;
    if (ende.ok) {
      ergebnis.textContent = `${t('Die Lok hört jetzt auf {adresse}.', { adresse: ende.hoertAuf })} · ${t(ende.geprueft ? 'geprüft' : 'nicht geprüft')}`;
    } else {
      d.meldung(cvFehlerText({ code: ende.errCode, meldung: ende.err }));
      if (ende.hoertAuf) ergebnis.textContent = t('Der Decoder hört auf {adresse}, Talvor führt die Lok unter {talvor}.', { adresse: ende.hoertAuf, talvor: ende.inTalvor || 0 });
    }
    nachher();
    return false;
  }
  return d;
}
