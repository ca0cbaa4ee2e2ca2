// The speed-gate calibration of a locomotive's form: the gate and the steps, the run started,
// stopped and turned, its progress followed on the stream; the gate's own settings; the halt
// correction and the delete of the gate curve.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { tempoAnzeige } from './tempo.js';

// The names of the run's phases.
const PHASEN = { start: 'beginnt', fahren: 'fährt', anhalten: 'hält an', nachmessen: 'misst nach', fertig: 'fertig', abbruch: 'abgebrochen' };

woerterbuchErgaenzen({
  'Einmessen mit dem Tachrin': 'Calibration with the Tachrin', 'Messtor': 'Gate',
  'Kein Tachrin am Dravo-Bus gefunden.': 'No Tachrin found on the Dravo bus.',
  'Tachrin {adresse} an {zentrale}': 'Tachrin {adresse} at {zentrale}',
  'Fahrstufen (leer: Standardplan)': 'Speed steps (empty: default plan)',
  'Nachlauf (cm)': 'Run-out (cm)', 'Bisherige Kennlinie ersetzen': 'Replace the stored curve',
  'Einheit': 'Unit', 'Starten': 'Start', 'Stoppen': 'Stop', 'Richtung drehen': 'Turn direction',
  'Vorwärts': 'Forward', 'Rückwärts': 'Reverse', 'Stufe': 'Step',
  'Stand: {phase}': 'State: {phase}', 'beginnt': 'starting', 'fährt': 'driving', 'hält an': 'stopping',
  'misst nach': 're-measuring', 'fertig': 'done', 'abgebrochen': 'aborted',
  'Tor-Einstellungen': 'Gate settings', 'Längenmessung': 'Length measurement',
  'Toleranzmessung': 'Tolerance measurement', 'Messung scharf': 'Measuring armed',
  'Einstellungen schreiben': 'Write settings',
  'Halt-Korrektur': 'Halt correction', 'Zu weit gefahren (cm, zu kurz negativ)': 'Overran (cm, short negative)',
  'Übernehmen': 'Apply', 'Kennlinie löschen': 'Delete curve',
  'auch die gelernten Kurven der Züge': 'also the learned curves of the trains',
  'Brems-Korrektur jetzt {wert} cm': 'Brake correction now {wert} cm',
  '{n} Stufen gelöscht': '{n} steps deleted', 'Nichts gelöscht': 'Nothing deleted',
  // The server's refusals and status lines, as they come.
  'Wird vorbereitet …': 'Preparing …', 'Anhalten und wenden …': 'Stopping and turning …',
  'Kennlinie wird übernommen …': 'Taking over the curve …', 'Fertig — Kennlinie geschrieben.': 'Done — curve written.',
  'Abgebrochen — das bereits Gemessene wurde übernommen.': 'Aborted — what was measured has been taken over.',
  'Abbruch durch Bediener — Lok wird angehalten …': 'Stopped by the operator — the locomotive is halting …',
  'Richtung wird gedreht …': 'Turning the direction …',
  'Es läuft bereits ein Einmessen.': 'A calibration is already running.',
  'Es läuft kein Einmessen.': 'No calibration is running.',
  'ALLE-HALT ist aktiv — erst auflösen, dann einmessen.': 'STOP ALL is active — release it first, then calibrate.',
  'Die Lok fährt gerade einen Follower-Auftrag — erst anhalten.': 'The locomotive is driving a follower order — stop it first.',
  'Lok nicht im Projekt': 'Locomotive not in the project', 'Lok hat keine Digital-Adresse': 'Locomotive has no digital address',
  'Keine der eingegebenen Fahrstufen liegt zwischen 1 und {max} — mehr Stufen hat die Lok nicht.':
    'None of the speed steps typed lies between 1 and {max} — the locomotive has no more steps.',
  'Die markierten Fahrstufen passen nicht zur Stufen-Skala der Lok — Einmess-Fenster neu öffnen und neu markieren.':
    'The marked speed steps do not fit the locomotive\'s step scale — reopen the calibration window and mark again.',
  'Hardware ist offline. Bitte ein Interface online schalten.': 'The hardware is offline. Please switch an interface online.',
  'vom Bediener abgebrochen': 'stopped by the operator',
  'keine einzige gültige Messung — nichts übernommen': 'not a single valid measurement — nothing taken over',
  'Für diese Lok läuft gerade ein Einmessen — erst danach löschen.': 'A calibration of this locomotive is running — delete afterwards.',
  'Bitte die gemessene Abweichung in cm eintragen (1 bis 100).': 'Please enter the measured deviation in cm (1 to 100).',
});

// The gates of the project's Ostrel stations as their bus states show them.
async function tore(projekt) {
  const itfs = ((projekt && projekt.interfaces) || []).filter(i => i.deviceId === 3 && i.enabled);
  const liste = [];
  for (const i of itfs) {
    const r = await anfragen('/api/interfaces/dravobus/state?id=' + encodeURIComponent(i.id));
    const module = (r.daten && r.daten.state && r.daten.state.modules) || [];
    for (const m of module)
      if (m.type === 5) liste.push({ id: i.id, name: i.name || i.id, adresse: m.address, tachrin: m.tachrin || {} });
  }
  return liste;
}

export function einmessAbschnitt(eintrag, projekt) {
  if (!eintrag.id || !(Number(eintrag.address) > 0)) return null;
  const torWahl = el('select', { class: 'em-tor', 'aria-label': t('Messtor') });
  const stufen = el('input', { type: 'text', class: 'em-stufen', placeholder: '1, 5, 9' });
  const nachlauf = el('input', { type: 'number', class: 'em-nachlauf', min: '0', max: '200', value: '0' });
  const ersetzen = el('input', { type: 'checkbox', class: 'em-ersetzen' });
  const einheit = el('select', { class: 'em-einheit', 'aria-label': t('Einheit') },
                     el('option', { value: 'kmh' }, 'km/h'), el('option', { value: 'mph' }, 'mph'));
  const fehler = el('p', { class: 'em-fehler', role: 'alert' });
  const phase = el('p', { class: 'em-phase' });
  const statusZeile = el('p', { class: 'em-status' });
  const balken = el('progress', { class: 'em-fortschritt', max: 100, value: 0 });
  const notizen = el('ol', { class: 'em-notizen' });
  const werte = el('table', { class: 'em-werte' });
  const start = el('button', { type: 'button', class: 'em-start', on: { click: () => starten() } }, t('Starten'));
  const stopp = el('button', { type: 'button', class: 'em-stopp', on: { click: () => befehl('/api/loco/einmessen/stop') } }, t('Stoppen'));
  const drehen = el('button', { type: 'button', class: 'em-drehen', on: { click: () => befehl('/api/loco/einmessen/flip') } }, t('Richtung drehen'));

  const laenge = el('input', { type: 'checkbox', class: 'em-laenge' });
  const toleranz = el('input', { type: 'checkbox', class: 'em-toleranz' });
  const scharf = el('input', { type: 'checkbox', class: 'em-scharf', on: { change: () => scharfSchalten() } });
  const torFehler = el('p', { class: 'em-tor-fehler', role: 'alert' });
  const schreiben = el('button', { type: 'button', class: 'em-schreiben', on: { click: () => einstellen() } }, t('Einstellungen schreiben'));

  const zuWeit = el('input', { type: 'number', class: 'em-zuweit', step: '0.5' });
  const haltText = el('p', { class: 'em-halt-text' });
  const zuege = el('input', { type: 'checkbox', class: 'em-zuege' });
  const loeschText = el('p', { class: 'em-loesch-text' });

  const abschnitt = el('fieldset', { class: 'einmessen' }, el('legend', {}, t('Einmessen mit dem Tachrin')),
    el('label', {}, t('Messtor'), ' ', torWahl),
    el('label', {}, t('Fahrstufen (leer: Standardplan)'), ' ', stufen),
    el('label', {}, t('Nachlauf (cm)'), ' ', nachlauf),
    el('label', {}, ersetzen, ' ', t('Bisherige Kennlinie ersetzen')),
    el('label', {}, t('Einheit'), ' ', einheit),
    el('div', { class: 'em-knoepfe' }, start, stopp, drehen),
    fehler, phase, statusZeile, balken, werte, notizen,
    el('details', { class: 'em-tor-einstellungen' }, el('summary', {}, t('Tor-Einstellungen')),
      el('label', {}, laenge, ' ', t('Längenmessung')), el('label', {}, toleranz, ' ', t('Toleranzmessung')),
      el('label', {}, scharf, ' ', t('Messung scharf')), schreiben, torFehler),
    el('details', { class: 'em-halt' }, el('summary', {}, t('Halt-Korrektur')),
      el('label', {}, t('Zu weit gefahren (cm, zu kurz negativ)'), ' ', zuWeit),
      el('button', { type: 'button', class: 'em-halt-knopf', on: { click: () => haltKorrektur() } }, t('Übernehmen')), haltText,
      el('label', {}, zuege, ' ', t('auch die gelernten Kurven der Züge')),
      el('button', { type: 'button', class: 'em-loeschen', on: { click: () => loeschen() } }, t('Kennlinie löschen')), loeschText));

  let liste = [];
  let strom = null;
  let letzte = null;

  const gewaehlt = () => liste[Number(torWahl.value)] || null;
  const tempo = v => {
    const kmh = v / 10;
    return tempoAnzeige(kmh, einheit.value === 'mph').toFixed(1);
  };

  function torZeigen() {
    const g = gewaehlt();
    if (!g) return;
    laenge.checked = !!g.tachrin.lenActive;
    toleranz.checked = !!g.tachrin.tolActive;
    scharf.checked = !!g.tachrin.active;
  }

  async function toreLaden() {
    liste = await tore(projekt);
    if (!liste.length) {
      torWahl.replaceChildren(el('option', { value: '' }, t('Kein Tachrin am Dravo-Bus gefunden.')));
      return;
    }
    torWahl.replaceChildren(...liste.map((g, i) => el('option', { value: String(i) },
      t('Tachrin {adresse} an {zentrale}', { adresse: g.adresse, zentrale: g.name }))));
    torZeigen();
  }
  torWahl.addEventListener('change', torZeigen);
  // The bus state comes a little after going online: an empty list is asked again.
  torWahl.addEventListener('focus', () => { if (!liste.length) toreLaden(); });

  function werteZeigen(m) {
    const vor = m.fwd || [], rueck = m.rev || [];
    const zeilen = [];
    for (let i = 0; i < Math.max(vor.length, rueck.length); i++) {
      if (!(vor[i] > 0) && !(rueck[i] > 0)) continue;
      zeilen.push(el('tr', {}, el('td', {}, String(i + 1)),
        el('td', {}, vor[i] > 0 ? tempo(vor[i]) : '–'), el('td', {}, rueck[i] > 0 ? tempo(rueck[i]) : '–')));
    }
    werte.replaceChildren(el('thead', {}, el('tr', {}, el('th', {}, t('Stufe')),
      el('th', {}, t('Vorwärts') + ' (' + einheit.value.replace('kmh', 'km/h') + ')'),
      el('th', {}, t('Rückwärts') + ' (' + einheit.value.replace('kmh', 'km/h') + ')'))), el('tbody', {}, zeilen));
  }
  einheit.addEventListener('change', () => { if (letzte) werteZeigen(letzte); });

  function zeigen(m) {
    letzte = m;
    // The run's phases are keys; the page names them.
    phase.textContent = m.phase ? t('Stand: {phase}', { phase: t(Object.hasOwn(PHASEN, m.phase) ? PHASEN[m.phase] : String(m.phase)) }) : '';
    statusZeile.textContent = serverText(m.err || m.status || '');
    balken.value = Math.max(0, Math.min(100, m.percent || 0));
    notizen.replaceChildren(...(m.passes || []).map(p =>
      el('li', { class: 'em-notiz' }, `${t('Stufe')} ${p.step} ${p.dirFwd ? '→' : '←'} `, serverText(p.note || ''))));
    werteZeigen(m);
    start.disabled = !!m.running;
  }

  function folgen() {
    strom?.close();
    strom = new EventSource('/api/loco/einmessen/progress');
    strom.addEventListener('progress', ev => {
      let m;
      try { m = JSON.parse(ev.data); } catch { return; }
      if (m.locoId && m.locoId !== eintrag.id) return;
      if (m.locoId) zeigen(m);
      if (m.done) {
        strom.close();
        strom = null;
        start.disabled = false;
      }
    });
  }

  async function starten() {
    fehler.textContent = '';
    const g = gewaehlt();
    if (!g) return;
    const steps = stufen.value.split(/[\s,;]+/).filter(Boolean).map(Number).filter(Number.isFinite);
    // Typed steps that all lie outside the locomotive's scale: say so here, rather than the
    // server's word about marked steps, which the user did not mark.
    const hoechste = Number(eintrag.speedSteps) > 0 ? Math.min(Number(eintrag.speedSteps), 126) : 28;
    if (steps.length && !steps.some(s => Number.isInteger(s) && s >= 1 && s <= hoechste)) {
      fehler.textContent = t('Keine der eingegebenen Fahrstufen liegt zwischen 1 und {max} — mehr Stufen hat die Lok nicht.', { max: hoechste });
      return;
    }
    const r = await anfragen('/api/loco/einmessen/start', { methode: 'POST', json: {
      locoId: eintrag.id, id: g.id, address: g.adresse, steps, nachlaufCm: Number(nachlauf.value) || 0,
      ersetzen: ersetzen.checked } });
    if (!r.ok) { fehler.textContent = serverText(r.meldung); return; }
    folgen();
  }

  async function befehl(pfad) {
    fehler.textContent = '';
    const r = await anfragen(pfad, { methode: 'POST' });
    if (!r.ok) fehler.textContent = serverText(r.meldung);
  }

  async function einstellen() {
    torFehler.textContent = '';
    const g = gewaehlt();
    if (!g) return;
    const r = await anfragen('/api/interfaces/dravobus/tachrin/settings', { methode: 'POST', json: {
      id: g.id, address: g.adresse, lenActive: laenge.checked, tolActive: toleranz.checked } });
    if (!r.ok) { torFehler.textContent = serverText(r.meldung); return; }
    g.tachrin = { ...g.tachrin, ...(r.daten && r.daten.tachrin) };
  }

  async function scharfSchalten() {
    torFehler.textContent = '';
    const g = gewaehlt();
    if (!g) return;
    const r = await anfragen('/api/interfaces/dravobus/tachrin/active', { methode: 'POST', json: {
      id: g.id, address: g.adresse, on: scharf.checked } });
    if (!r.ok) { torFehler.textContent = serverText(r.meldung); scharf.checked = !scharf.checked; }
  }

  async function haltKorrektur() {
    const r = await anfragen('/api/loco/haltkorrektur', { methode: 'POST', json: {
      locoId: eintrag.id, zuWeitCm: Number(zuWeit.value) } });
    if (!r.ok) { haltText.textContent = serverText(r.meldung); return; }
    haltText.textContent = t('Brems-Korrektur jetzt {wert} cm', { wert: r.daten.offsetFwdCm });
  }

  async function loeschen() {
    const r = await anfragen('/api/loco/kennlinie/loeschen', { methode: 'POST', json: {
      locoId: eintrag.id, zuege: zuege.checked } });
    if (!r.ok) { loeschText.textContent = serverText(r.meldung); return; }
    const d = r.daten || {};
    const teile = [d.geloescht ? t('{n} Stufen gelöscht', { n: d.stufen }) : t('Nichts gelöscht')];
    for (const z of d.zuegeZurueck || []) teile.push(z);
    for (const f of d.zuegeFehler || []) teile.push(`${f.name}: ${serverText(f.text)}`);
    loeschText.textContent = teile.join(' · ');
  }

  toreLaden();
  folgen();
  return { element: abschnitt, schliessen: () => strom?.close() };
}
