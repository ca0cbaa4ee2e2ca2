// The write part of a locomotive's mfx panel: on an Ostrel with its Prograv the field write job
// (decoder name, the five setup values, function mappings) followed on its progress stream; on
// a Central Station the direct setup values and the speed table with the values read back; and
// on both the comparison and take-over of the decoder's ramps.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

// The names of the write job's stages.
const STUFEN = { vorbereiten: 'Vorbereitung', vorlesen: 'Lesen vor dem Schreiben', schreiben: 'Schreibt',
                 nachlesen: 'Kontrolle nach dem Schreiben' };

woerterbuchErgaenzen({
  'mfx schreiben': 'Write mfx', 'Decodername': 'Decoder name', 'Schreiben': 'Write',
  'Anfahren': 'Acceleration', 'Bremsen': 'Braking', 'Mindest': 'Minimum', 'Höchst': 'Maximum',
  'Lautstärke': 'Volume', 'Funktion': 'Function', 'Nur solange gedrückt': 'Momentary',
  'Symbol': 'Icon', 'Funktion hinzufügen': 'Add function', 'Entfernen': 'Remove',
  'Nichts zum Schreiben eingetragen.': 'Nothing entered to write.',
  'Vorbereitung': 'Preparing', 'Lesen vor dem Schreiben': 'Reading before writing', 'Schreibt': 'Writing',
  'Kontrolle nach dem Schreiben': 'Checking after writing',
  'Feld {i} von {n}': 'field {i} of {n}',
  'Schreiben fehlgeschlagen: {text}': 'Writing failed: {text}',
  'abgebrochen': 'aborted',
  '„{feld}“ muss zwischen 0 und 255 liegen, nicht {wert}.': '“{feld}” must be between 0 and 255, not {wert}.',
  'Schreibauftrag wird gestartet …': 'Starting the write job …',
  'Prüfe das Programmiergleis …': 'Checking the programming track …',
  'Decoder-Katalog aus der Sitzung — schreibe direkt …': 'Decoder catalogue from the session — writing directly …',
  'Lese den Decoder-Katalog (nötig fürs sichere Schreiben) …': 'Reading the decoder catalogue (needed for safe writing) …',
  'Lese den Decoder zur Bestätigung neu …': 'Reading the decoder again to confirm …',
  'Geschrieben und zurückgelesen — bestätigt.': 'Written and read back — confirmed.',
  'Es läuft gerade ein mfx-Schreibvorgang — bitte abwarten': 'An mfx write is running — please wait',
  'Einricht-Werte schreiben': 'Write setup values', 'Kennlinie': 'Speed table',
  'Kennlinie schreiben': 'Write speed table', 'Punkte, durch Komma getrennt': 'Points, separated by commas',
  'bestätigt': 'confirmed', 'zurückgelesen {wert}': 'read back {wert}',
  'Zurückgelesen: {punkte}': 'Read back: {punkte}',
  'Rampen vergleichen': 'Compare ramps', 'Vom Decoder übernehmen': 'Take over from the decoder',
  'Lok: {a} s / {b} s · Decoder: {c} s / {d} s': 'Locomotive: {a} s / {b} s · decoder: {c} s / {d} s',
  'weicht ab': 'differs', 'stimmt überein': 'matches',
  'Der Decoder hat keine Rampenwerte.': 'The decoder has no ramp values.',
  'Übernommen: Anfahren {a} s, Bremsen {b} s.': 'Taken over: acceleration {a} s, braking {b} s.',
  'Diese Lok hat keine Einricht-Werte vom Decoder — erst einmal lesen.':
    'This locomotive has no setup values from the decoder — read it once first.',
  'Diese Zentrale kann keine mfx-Register schreiben (heute nur die Märklin CS3).':
    'This command station cannot write mfx registers (today only the Märklin CS3).',
  'Kennlinie braucht 1..32 Punkte': 'The speed table needs 1..32 points',
  'Kennlinien-Werte müssen 0..255 sein': 'Speed table values must be 0..255',
  'Wert außerhalb 0..255': 'Value outside 0..255',
});

const SETUP = [
  { key: 'acc', opt: 'mfxAcc', bit: 1, text: 'Anfahren' },
  { key: 'dec', opt: 'mfxDec', bit: 2, text: 'Bremsen' },
  { key: 'vmin', opt: 'mfxVmin', bit: 4, text: 'Mindest' },
  { key: 'vmax', opt: 'mfxVmax', bit: 8, text: 'Höchst' },
  { key: 'volume', opt: 'mfxVolume', bit: 16, text: 'Lautstärke' },
];

// The decoder's current values as the named view shows them: option key → value.
function werteAusKatalog(named) {
  const w = {};
  for (const b of named || [])
    for (const r of b.rows || [])
      if (r.optKey && r.value !== undefined) w[r.optKey] = r.value;
  return w;
}

function zahl(eingabe) {
  const s = eingabe.value.trim();
  if (s === '') return null;
  const n = Number(s);
  return Number.isInteger(n) ? n : null;
}

function setupEingaben(werte) {
  return SETUP.map(s => ({ ...s, eingabe: el('input', { type: 'number', min: 0, max: 255, class: 'mfx-wert', 'data-key': s.key,
                                                         value: werte[s.opt] ?? '' }) }));
}

function setupZeile(eingaben) {
  return el('div', { class: 'mfx-setup' }, eingaben.map(s => el('label', {}, t(s.text), ' ', s.eingabe)));
}

function schreibJob(eintrag, d, fehler, nachher) {
  const name = el('input', { type: 'text', class: 'mfx-name', maxlength: 16 });
  const eingaben = setupEingaben(werteAusKatalog(d.named));
  const funktionen = el('div', { class: 'mfx-funktionen' });
  const status = el('p', { class: 'mfx-schreib-status' });
  const knopf = el('button', { type: 'button', class: 'mfx-schreiben-start', on: { click: () => starten() } }, t('Schreiben'));
  let strom = null;

  function funktionHinzu() {
    const zeile = el('div', { class: 'mfx-funktion' },
      el('label', {}, t('Funktion'), ' ', el('input', { type: 'number', min: 0, max: 127, class: 'mfx-fn', value: funktionen.children.length })),
      el('label', {}, el('input', { type: 'checkbox', class: 'mfx-moment' }), ' ', t('Nur solange gedrückt')),
      el('label', {}, t('Symbol'), ' ', el('input', { type: 'number', min: 0, class: 'mfx-symbol', value: 0 })),
      el('button', { type: 'button', on: { click: () => zeile.remove() } }, t('Entfernen')));
    funktionen.append(zeile);
  }

  function felder() {
    const f = [];
    if (name.value.trim()) f.push({ kind: 'name', name: name.value.trim() });
    const setup = { kind: 'setup', validMask: 0 };
    for (const s of eingaben) {
      const n = zahl(s.eingabe);
      if (n === null) continue;
      setup.validMask |= s.bit;
      setup[s.key] = n;
    }
    if (setup.validMask) f.push(setup);
    for (const z of funktionen.querySelectorAll('.mfx-funktion'))
      f.push({ kind: 'function', function: Number(z.querySelector('.mfx-fn').value) || 0,
               momentary: z.querySelector('.mfx-moment').checked,
               rawSymbol: Number(z.querySelector('.mfx-symbol').value) || 0 });
    return f;
  }

  function zeigen(m) {
    // The job's stages are keys; the page names them.
    const teile = [Object.hasOwn(STUFEN, m.stage || '') ? t(STUFEN[m.stage]) : ''];
    if (m.stage === 'schreiben' && m.fieldCount) teile.push(t('Feld {i} von {n}', { i: (m.fieldIndex || 0) + 1, n: m.fieldCount }));
    // A job that failed has ended: its last step's word stays, not as still under way.
    teile.push(m.done && m.state !== 'complete' ? t('abgebrochen') : t(m.status || ''));
    status.textContent = teile.filter(Boolean).join(' · ');
    status.dataset.stage = m.stage || '';
    status.dataset.state = m.state || '';
  }

  function folgen() {
    strom?.close();
    strom = new EventSource('/api/loco/mfx/write/progress');
    strom.addEventListener('progress', ev => {
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      zeigen(m);
      if (!m.done) return;
      strom.close();
      strom = null;
      knopf.disabled = false;
      if (m.state === 'complete') nachher();
      else fehler.textContent = t('Schreiben fehlgeschlagen: {text}', { text: m.err || '' });
    });
    strom.onerror = () => {
      if (strom && strom.readyState === EventSource.CLOSED) knopf.disabled = false;
    };
  }

  async function starten() {
    fehler.textContent = '';
    const f = felder();
    if (!f.length) {
      fehler.textContent = t('Nichts zum Schreiben eingetragen.');
      return;
    }
    const r = await anfragen('/api/loco/mfx/write/start', { methode: 'POST', json: { locoId: eintrag.id, fields: f } });
    if (!r.ok) {
      // Refused before a job ran: no status of an earlier job stays beside it.
      status.textContent = '';
      const feld = /^„(.+)“ muss zwischen 0 und 255 liegen, nicht (-?\d+)\.$/.exec(r.meldung);
      fehler.textContent = feld ? t('„{feld}“ muss zwischen 0 und 255 liegen, nicht {wert}.', { feld: t(feld[1]), wert: feld[2] })
        : serverText(r.meldung);
      return;
    }
    knopf.disabled = true;
    folgen();
  }

  const element = el('div', { class: 'mfx-schreibjob' },
    el('label', {}, t('Decodername'), ' ', name), setupZeile(eingaben), funktionen,
    el('div', { class: 'mfx-knoepfe' },
      el('button', { type: 'button', class: 'mfx-fn-dazu', on: { click: funktionHinzu } }, t('Funktion hinzufügen')), knopf),
    status);
  return { element, schliessen: () => strom?.close() };
}

function direktSchreiben(eintrag, d, fehler) {
  const eingaben = setupEingaben(werteAusKatalog(d.named));
  const ergebnis = el('ul', { class: 'mfx-ergebnisse' });
  const kurve = el('input', { type: 'text', class: 'mfx-kurve', placeholder: t('Punkte, durch Komma getrennt') });
  const zurueck = el('p', { class: 'mfx-kurve-zurueck' });
  const kurvenZeile = (d.named || []).flatMap(b => b.rows || []).find(r => r.curve);
  if (kurvenZeile?.display && /^[\d ,]+$/.test(kurvenZeile.display)) kurve.value = kurvenZeile.display;

  async function werteSchreiben() {
    fehler.textContent = '';
    const values = {};
    for (const s of eingaben) {
      const n = zahl(s.eingabe);
      if (n !== null) values[s.opt] = n;
    }
    const r = await anfragen('/api/loco/mfx/config/write', { methode: 'POST', json: { locoId: eintrag.id, values } });
    if (!r.ok) {
      fehler.textContent = t(r.meldung);
      return;
    }
    ergebnis.replaceChildren(...(r.daten.results || []).map(e => el('li', { class: e.ok ? 'mfx-ok' : 'mfx-nicht-ok' },
      `${e.key}: ${e.value} — `, e.error ? t(e.error) : (e.ok ? t('bestätigt') : t('zurückgelesen {wert}', { wert: e.readback }))) ));
  }

  async function kurveSchreiben() {
    fehler.textContent = '';
    const points = kurve.value.split(',').map(s => s.trim()).filter(Boolean).map(Number);
    const r = await anfragen('/api/loco/mfx/curve/write', { methode: 'POST', json: { locoId: eintrag.id, points } });
    if (!r.ok) {
      fehler.textContent = t(r.meldung);
      return;
    }
    zurueck.textContent = t('Zurückgelesen: {punkte}', { punkte: (r.daten.points || []).join(', ') });
  }

  return el('div', { class: 'mfx-direkt' },
    setupZeile(eingaben),
    el('div', { class: 'mfx-knoepfe' }, el('button', { type: 'button', class: 'mfx-werte-schreiben', on: { click: werteSchreiben } }, t('Einricht-Werte schreiben'))),
    ergebnis,
    el('label', {}, t('Kennlinie'), ' ', kurve),
    el('div', { class: 'mfx-knoepfe' }, el('button', { type: 'button', class: 'mfx-kurve-schreiben', on: { click: kurveSchreiben } }, t('Kennlinie schreiben'))),
    zurueck);
}

function rampen(eintrag, fehler) {
  const zeile = el('p', { class: 'mfx-rampen' });
  const sek = v => String(Math.round(10 * (v || 0)) / 10);

  async function vergleichen() {
    fehler.textContent = '';
    const r = await anfragen('/api/loco/mfx/rampen/abgleich', { methode: 'POST', json: { locoId: eintrag.id } });
    if (!r.ok) {
      fehler.textContent = t(r.meldung);
      return;
    }
    const a = r.daten;
    if (!a.vorhanden) {
      zeile.replaceChildren(t('Der Decoder hat keine Rampenwerte.'));
      return;
    }
    zeile.replaceChildren(
      t('Lok: {a} s / {b} s · Decoder: {c} s / {d} s', { a: sek(a.lok.accelS), b: sek(a.lok.decelS), c: sek(a.decoder.accelS), d: sek(a.decoder.decelS) }),
      ' ', el('strong', { class: a.weicht ? 'mfx-weicht' : 'mfx-gleich' }, t(a.weicht ? 'weicht ab' : 'stimmt überein')));
  }

  async function uebernehmen() {
    fehler.textContent = '';
    const r = await anfragen('/api/loco/mfx/rampen/uebernehmen', { methode: 'POST', json: { locoId: eintrag.id } });
    if (!r.ok) {
      fehler.textContent = t(r.meldung);
      return;
    }
    zeile.replaceChildren(t('Übernommen: Anfahren {a} s, Bremsen {b} s.', { a: sek(r.daten.lok.accelS), b: sek(r.daten.lok.decelS) }));
  }

  return el('div', { class: 'mfx-rampen-teil' }, zeile, el('div', { class: 'mfx-knoepfe' },
    el('button', { type: 'button', class: 'mfx-rampen-vergleichen', on: { click: vergleichen } }, t('Rampen vergleichen')),
    el('button', { type: 'button', class: 'mfx-rampen-uebernehmen', on: { click: uebernehmen } }, t('Vom Decoder übernehmen'))));
}

// The write part for the read answer `d`; `nachher` reloads the stored catalogue.
export function mfxSchreibTeil(eintrag, d, nachher) {
  const fehler = el('p', { class: 'mfx-schreib-fehler', role: 'alert' });
  const teile = [];
  let job = null;
  if (d.canWriteLogical) {
    job = schreibJob(eintrag, d, fehler, nachher);
    teile.push(job.element);
  } else if (d.canWrite) {
    teile.push(direktSchreiben(eintrag, d, fehler));
  }
  teile.push(rampen(eintrag, fehler));
  const element = el('details', { class: 'mfx-schreiben' }, el('summary', {}, t('mfx schreiben')), ...teile, fehler);
  return { element, schliessen: () => job?.schliessen() };
}
