// System page "Gleisbild": the plan-wide settings of the track plan, grouped as the operator
// thinks of them: scale and size, how the plan is drawn, the named speeds (in mph on a layout
// measured in inches, kept in km/h all the same), stopping, turnouts, RailCom, protection and
// automatic operation; for the programme start it points to the operating options. Every value
// stands in the plan's "settings" and is saved with the plan (PUT /api/trackplan with the
// revision it was read at, so the server merges it with edits made meanwhile); an empty field
// removes the key, so the program's default applies, which the field shows. The basic-position
// button's answer is shown as text (the run's report follows in the logbook); the automatic
// direction calibration is the operating option "rcEichLearn".

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { DARSTELLUNG } from './gleis/geometrie.js';
import { KMH_JE_MPH, inMph, tempoAnzeige, tempoEinheit, tempoGrenze, tempoKmh } from './tempo.js';
import { serverText, sprache, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Maßstab & Größe': 'Scale and size',
  'Spurweite': 'Gauge',
  'Längeneinheit': 'Length unit',
  'Zentimeter (Tempo in km/h)': 'Centimetres (speeds in km/h)',
  'Zoll (Tempo in mph)': 'Inches (speeds in mph)',
  'Standard-Blocklänge': 'Standard block length',
  'Anzeige': 'Display',
  'Kabelführung': 'Cable routing',
  'im Bogen': 'curved',
  'gerade': 'straight',
  'rechtwinklig': 'right-angled',
  'Größe der Blockkästen': 'Size of the block boxes',
  'Größe der Signale': 'Size of the signals',
  'Zugmaßstab': 'Train scale',
  'automatisch': 'automatic',
  'Standard: {wert}': 'Default: {wert}',
  'Standard: aus Spurweite und Gleisraster': 'Default: from the gauge and the track grid',
  'Standard: kein Limit': 'Default: no limit',
  'Tempostufen': 'Speed presets',
  'Höchsttempo der Anlage': 'Top speed of the layout',
  'Tempo über abzweigende Weichen': 'Speed over diverging turnouts',
  'Einfahrt in Bahnhöfe': 'Entry into stations',
  'Kriechtempo': 'Creep speed',
  'Rangiertempo': 'Shunting speed',
  'Höchstens {tempo}, das höchste Tempo der Automatik bei dieser Spurweite.':
    'At most {tempo}, the highest speed of automatic operation at this gauge.',
  'Halten': 'Stopping',
  'Halte-Toleranz (Vorbild)': 'Stopping tolerance (prototype)',
  'Weichenumlaufzeit': 'Turnout switching time',
  'Schutz': 'Protection',
  'Schutzabstand': 'Protection distance',
  'Schutzzeit hinter dem Zugende': 'Protection time behind the train\'s tail',
  'Automatikbetrieb': 'Automatic operation',
  'Streckenblöcke dürfen Fahrziele sein': 'Blocks on the open line may be destinations',
  'Wartezeit auf ein freies Bahnhofsgleis': 'Waiting time for a free station track',
  'Abfahrt nach Signal-Freigabe': 'Departure after the signal clears',
  'Höchstes Tempo der Automatik: {tempo}': 'Highest speed of automatic operation: {tempo}',
  'Programmstart': 'Programme start',
  'Ob die Geräte beim Start verbunden werden, steht unter System → Betriebs-Optionen.':
    'Whether the devices are connected at start is set under System → Operating options.',
  '„{feld}“ nicht übernommen: erlaubt sind {min} bis {max} {einheit}.':
    '"{feld}" not taken: allowed are {min} to {max} {einheit}.',
  'Gespeichert.': 'Saved.',
  'Weichen': 'Turnouts',
  'Weichen beim Verbinden': 'Turnouts on connect',
  'letzte Lage': 'last position',
  'Grundstellung': 'Basic position',
  'nicht stellen': 'do not set',
  'Benutzte Weichen fallen in die Grundstellung zurück': 'Used turnouts fall back to their basic position',
  'Rückfall nach': 'Fall back after',
  'Alle Weichen in Grundstellung': 'All turnouts to their basic position',
  'Grundstellung läuft: {weichen} Weichen, {hand} Hand- und Rückfallweichen bleiben, wie sie sind. Das Ergebnis steht gleich im Logbuch.':
    'Basic position running: {weichen} turnouts, {hand} hand and spring turnouts stay as they are. The result follows in the logbook.',
  'Einstellung nicht gespeichert: {grund}': 'Setting not saved: {grund}',
  'Der Gleisplan wurde gleichzeitig in einem anderen Browser geändert.':
    'The track plan was changed at the same time in another browser.',
  'Umsetzen per RailCom': 'Relocate by RailCom',
  'Automatische RC-Richtungseichung (Blöcke aus der Fahrt invertieren)':
    'Automatic RailCom direction calibration (invert blocks from operation)',
});

const KABEL = [['bogen', 'im Bogen'], ['gerade', 'gerade'], ['winkel', 'rechtwinklig']];
const VERBINDEN = [['letzte', 'letzte Lage'], ['grund', 'Grundstellung'], ['nicht', 'nicht stellen']];

// The gauges the program knows, with their scale denominators.
export const SPUREN = [['Z', 220], ['N', 160], ['TT', 120], ['H0', 87], ['0', 45], ['1', 32], ['G', 22.5]];

export function spurNenner(settings) {
  const g = settings && typeof settings === 'object' ? settings.gauge : '';
  const f = SPUREN.find(([name]) => name === g);
  return f ? f[1] : 87;
}

// Scale km/h of a model speed in cm/s, at scale 1:nenner.
const kmhVon = (cmS, nenner) => cmS * nenner * 3600 / 100000;
const runden = (x, stellen = 0) => x.toLocaleString(sprache() === 'en' ? 'en-GB' : 'de-DE',
  { maximumFractionDigits: stellen, useGrouping: false });

const tempoText = (kmh, us, stellen = 0) => `${runden(us ? kmh / KMH_JE_MPH : kmh, stellen)} ${tempoEinheit(us)}`;

// The number fields: where the value stands in "settings", its label, unit, bounds and the
// default the program uses when the key is absent (a text, for the field's hint; else the hint
// says it in words). kmh: bounded by the highest speed of automatic operation.
const ZAHLEN = {
  blockLen: { pfad: ['blockLen'], label: 'Standard-Blocklänge', einheit: 'cm', min: 1, max: 10000,
              standard: () => '200 cm' },
  pxPerCm: { pfad: ['pxPerCm'], label: 'Zugmaßstab', einheit: 'px/cm', min: 0.1, max: 100, schritt: 'any',
             platzhalter: 'automatisch', hinweis: 'Standard: aus Spurweite und Gleisraster' },
  blockGroesse: { pfad: ['blockGroesse'], label: 'Größe der Blockkästen', einheit: '%', ...DARSTELLUNG.blockGroesse,
                  standard: () => `${DARSTELLUNG.blockGroesse.standard} %` },
  signalGroesse: { pfad: ['signalGroesse'], label: 'Größe der Signale', einheit: '%', ...DARSTELLUNG.signalGroesse,
                   standard: () => `${DARSTELLUNG.signalGroesse.standard} %` },
  layout: { pfad: ['speed', 'layout'], label: 'Höchsttempo der Anlage', kmh: true, hinweis: 'Standard: kein Limit' },
  turnout: { pfad: ['speed', 'turnout'], label: 'Tempo über abzweigende Weichen', kmh: true,
             hinweis: 'Standard: kein Limit' },
  station: { pfad: ['speed', 'station'], label: 'Einfahrt in Bahnhöfe', kmh: true, hinweis: 'Standard: kein Limit' },
  creep: { pfad: ['speed', 'creep'], label: 'Kriechtempo', kmh: true,
           standard: (n, us) => `${tempoText(kmhVon(6, n), us)} (6 cm/s)` },
  rangier: { pfad: ['speed', 'rangier'], label: 'Rangiertempo', kmh: true, standard: (n, us) => tempoText(40, us) },
  haltBandM: { pfad: ['speed', 'haltBandM'], label: 'Halte-Toleranz (Vorbild)', einheit: 'm', min: 0.1, max: 100,
               schritt: 'any', standard: n => `${runden(1.5 * n / 100, 1)} m (${runden(1.5, 1)} cm)` },
  weichenUmlaufS: { pfad: ['weichenUmlaufS'], label: 'Weichenumlaufzeit', einheit: 's', min: 0, max: 60,
                    schritt: 'any', standard: () => '0 s' },
  weichenRueckfallS: { pfad: ['weichenRueckfallS'], label: 'Rückfall nach', einheit: 's', min: 1, max: 600,
                       standard: () => '10 s' },
  distCm: { pfad: ['safety', 'distCm'], label: 'Schutzabstand', einheit: 'cm', min: 1, max: 1000,
            standard: () => '20 cm' },
  timeS: { pfad: ['safety', 'timeS'], label: 'Schutzzeit hinter dem Zugende', einheit: 's', min: 2, max: 600,
           schritt: 'any', standard: () => '2 s' },
  roamWarteS: { pfad: ['safety', 'roamWarteS'], label: 'Wartezeit auf ein freies Bahnhofsgleis', einheit: 's',
                min: 1, max: 3600, standard: () => '30 s' },
  abfahrNachSignalS: { pfad: ['safety', 'abfahrNachSignalS'], label: 'Abfahrt nach Signal-Freigabe', einheit: 's',
                       min: 0, max: 60, schritt: 'any', standard: () => '2 s' },
};

// The value under a path of the settings, or undefined.
export function wertBei(settings, pfad) {
  let x = settings;
  for (const k of pfad) x = x && typeof x === 'object' && !Array.isArray(x) ? x[k] : undefined;
  return x;
}

// The settings with the value under the path replaced (undefined removes the key, and an
// object left empty by that goes too); the other keys stay as they are.
export function mitWert(settings, pfad, wert) {
  const s = settings && typeof settings === 'object' && !Array.isArray(settings) ? { ...settings } : {};
  const [k, ...rest] = pfad;
  if (rest.length) {
    const innen = mitWert(s[k], rest, wert);
    if (Object.keys(innen).length) s[k] = innen;
    else delete s[k];
  } else if (wert === undefined) {
    delete s[k];
  } else {
    s[k] = wert;
  }
  return s;
}

// The highest speed offered for automatic operation, from the state; 125 km/h (H0) before it.
export function automatikMax(staat) {
  const v = staat && Number(staat.autoMaxKmh);
  return v > 0 ? v : 125;
}

// A typed value checked against its field: { wert } (undefined for an empty field) or
// { fehler } with the refusal's text. A speed is typed in the unit shown (us: mph) and kept in
// km/h: whole km/h, or to the hundredth when typed in mph so that it reads back as typed.
export function zahlPruefen(feld, text, maxKmh, us = false) {
  const roh = String(text ?? '').trim().replace(',', '.');
  if (roh === '') return { wert: undefined };
  const min = feld.kmh ? 1 : feld.min;
  const max = feld.kmh ? tempoGrenze(maxKmh, us) : feld.max;
  const x = Number(roh);
  if (!Number.isFinite(x) || x < min || x > max)
    return { fehler: t('„{feld}“ nicht übernommen: erlaubt sind {min} bis {max} {einheit}.',
                       { feld: t(feld.label), min: runden(min, 1), max: runden(max, 1),
                         einheit: feld.kmh ? tempoEinheit(us) : feld.einheit }) };
  if (feld.kmh) return { wert: us ? tempoKmh(x, true) : Math.round(x) };
  return { wert: feld.schritt === 'any' ? x : Math.round(x) };
}

// The RailCom relocation switch: on only as the boolean true.
export function railcomUmsetzen(settings) {
  const rc = settings && typeof settings === 'object' ? settings.railcom : null;
  return !!rc && typeof rc === 'object' && rc.umsetzen === true;
}

// The answer of the basic-position request as the text under the button.
export function grundstellungText(a) {
  if (a.ok) {
    const d = a.daten || {};
    return t('Grundstellung läuft: {weichen} Weichen, {hand} Hand- und Rückfallweichen bleiben, wie sie sind. Das Ergebnis steht gleich im Logbuch.',
      { weichen: Number(d.weichen) || 0, hand: Number(d.handweichen) || 0 });
  }
  return a.meldung;
}

export function gleisbildSeite(u, wurzel) {
  const meldung = el('p', { class: 'meldung gleisbild-meldung', role: 'status', dataset: { feld: 'meldung' } });
  meldung.hidden = true;
  const zeigen = text => {
    meldung.textContent = text;
    meldung.hidden = !text;
  };
  let plan = null;
  // Fields typed into and not yet committed: a reload that a save of another setting started
  // must not write the stored value over what is being typed.
  const offen = new Set();
  const settings = () => (plan && plan.model && typeof plan.model.settings === 'object' && plan.model.settings) || {};

  // One value into the plan's "settings"; the server merges it with edits made meanwhile.
  async function setzen(pfad, wert) {
    if (!plan) await laden();
    if (!plan) return;
    const model = plan.model && typeof plan.model === 'object' ? plan.model : {};
    const neu = { ...plan, model: { ...model, settings: mitWert(model.settings, pfad, wert) } };
    const a = await anfragen('/api/trackplan', { methode: 'PUT', json: { trackPlan: neu, baseRevision: plan.revision } });
    zeigen(a.ok ? t('Gespeichert.') : t('Einstellung nicht gespeichert: {grund}', { grund: serverText(a.meldung) }));
    await laden();
    if (a.ok && pfad[0] === 'gauge') u.staatNeuLaden(true);
  }

  const zahlFelder = [];
  function zahlFeld(name) {
    const f = ZAHLEN[name];
    const eingabe = el('input', { type: 'number', inputMode: 'decimal', step: f.schritt || '1',
                                  dataset: { einstellung: name } });
    const hinweis = el('small', { class: 'leise', dataset: { standard: name } });
    const titel = el('span', {});
    const zeichnen = () => {
      const n = spurNenner(settings());
      const us = inMph(settings());
      titel.textContent = `${t(f.label)} (${f.kmh ? tempoEinheit(us) : f.einheit})`;
      const max = f.kmh ? tempoGrenze(automatikMax(u.staat()), us) : f.max;
      if (f.kmh) eingabe.step = us ? '0.1' : '1';
      eingabe.min = String(f.kmh ? 1 : f.min);
      eingabe.max = String(max);
      eingabe.placeholder = f.standard ? f.standard(n, us) : f.platzhalter ? t(f.platzhalter) : '';
      hinweis.textContent = f.standard ? t('Standard: {wert}', { wert: f.standard(n, us) }) : t(f.hinweis);
      if (!offen.has(name)) {
        const w = wertBei(settings(), f.pfad);
        eingabe.value = typeof w === 'number' && Number.isFinite(w) && w > 0 ? String(f.kmh ? tempoAnzeige(w, us) : w)
          : (typeof w === 'number' && w === 0 && f.min === 0 ? '0' : '');
      }
    };
    eingabe.addEventListener('input', () => offen.add(name));
    eingabe.addEventListener('change', () => {
      offen.delete(name);
      const p = zahlPruefen(f, eingabe.value, automatikMax(u.staat()), inMph(settings()));
      if (p.fehler) {
        zeigen(p.fehler);
        zeichnen();
        return;
      }
      setzen(f.pfad, p.wert);
    });
    zahlFelder.push({ eingabe, zeichnen });
    return el('label', { class: 'feld' }, titel, eingabe, hinweis);
  }

  const wahlFeld = (name, label, optionen) => el('label', { class: 'feld' }, el('span', {}, t(label)),
    el('select', { dataset: { einstellung: name } }, ...optionen.map(([wert, text]) => el('option', { value: wert }, text))));
  const spur = wahlFeld('gauge', 'Spurweite', SPUREN.map(([name, n]) => [name, `${name} (1:${String(n).replace('.', ',')})`]));
  const einheit = wahlFeld('laengeEinheit', 'Längeneinheit',
                           [['cm', t('Zentimeter (Tempo in km/h)')], ['in', t('Zoll (Tempo in mph)')]]);
  const kabelWahl = wahlFeld('kabelFuehrung', 'Kabelführung', KABEL.map(([w, l]) => [w, t(l)]));
  const verbinden = wahlFeld('weichenBeimVerbinden', 'Weichen beim Verbinden', VERBINDEN.map(([w, l]) => [w, t(l)]));
  const schalter = (name, label) => el('label', { class: 'wahl' },
    el('input', { type: 'checkbox', dataset: { einstellung: name } }), ' ', t(label));
  const rueckfall = schalter('weichenRueckfall', 'Benutzte Weichen fallen in die Grundstellung zurück');
  const umsetzen = schalter('railcomUmsetzen', 'Umsetzen per RailCom');
  const rcEich = schalter('rcEichLearn', 'Automatische RC-Richtungseichung (Blöcke aus der Fahrt invertieren)');
  const streckeZiel = schalter('streckeZiel', 'Streckenblöcke dürfen Fahrziele sein');
  const knopf = el('button', { type: 'button', dataset: { aktion: 'grundstellung' } }, t('Alle Weichen in Grundstellung'));
  const autoMax = el('p', { class: 'leise', dataset: { feld: 'autoMaxKmh' } });
  const tempoHinweis = el('p', { class: 'leise', dataset: { feld: 'tempoMax' } });
  const karte = (id, titel, ...inhalt) => el('section', { class: 'karte breit', id }, el('h3', {}, t(titel)), ...inhalt);

  wurzel.replaceChildren(el('h2', {}, t('Gleisbild')), meldung,
    karte('gleisbild-massstab', 'Maßstab & Größe', spur, einheit, zahlFeld('blockLen'), zahlFeld('pxPerCm')),
    karte('gleisbild-darstellung', 'Anzeige', kabelWahl, zahlFeld('blockGroesse'), zahlFeld('signalGroesse')),
    karte('gleisbild-tempo', 'Tempostufen', tempoHinweis, zahlFeld('layout'), zahlFeld('turnout'), zahlFeld('station'),
          zahlFeld('creep'), zahlFeld('rangier')),
    karte('gleisbild-halten', 'Halten', zahlFeld('haltBandM')),
    karte('gleisbild-weichen', 'Weichen', verbinden, rueckfall, zahlFeld('weichenRueckfallS'), zahlFeld('weichenUmlaufS'), knopf),
    el('section', { class: 'karte breit', id: 'gleisbild-railcom' }, el('h3', {}, 'RailCom'), umsetzen, rcEich),
    karte('gleisbild-schutz', 'Schutz', zahlFeld('distCm'), zahlFeld('timeS')),
    karte('gleisbild-automatik', 'Automatikbetrieb', autoMax, streckeZiel, zahlFeld('roamWarteS'), zahlFeld('abfahrNachSignalS')),
    karte('gleisbild-start', 'Programmstart', el('p', {}, el('a', { href: '/?tab=system&system=betrieb', id: 'gleisbild-betrieb' },
      t('Ob die Geräte beim Start verbunden werden, steht unter System → Betriebs-Optionen.')))));

  const eingabe = name => wurzel.querySelector(`[data-einstellung="${name}"]`);
  function zeichnenAusPlan() {
    const s = settings();
    const g = typeof s.gauge === 'string' && SPUREN.some(([n]) => n === s.gauge) ? s.gauge : 'H0';
    eingabe('gauge').value = g;
    eingabe('laengeEinheit').value = s.laengeEinheit === 'in' ? 'in' : 'cm';
    eingabe('kabelFuehrung').value = KABEL.some(([w]) => w === s.kabelFuehrung) ? s.kabelFuehrung : 'bogen';
    const v = s.weichenBeimVerbinden;
    eingabe('weichenBeimVerbinden').value = v === 'grund' || v === 'nicht' ? v : 'letzte';
    eingabe('weichenRueckfall').checked = s.weichenRueckfall === true;
    eingabe('railcomUmsetzen').checked = railcomUmsetzen(s);
    eingabe('streckeZiel').checked = wertBei(s, ['safety', 'streckeZiel']) === true;
    const us = inMph(s);
    const max = `${runden(tempoGrenze(automatikMax(u.staat()), us), 1)} ${tempoEinheit(us)}`;
    autoMax.textContent = t('Höchstes Tempo der Automatik: {tempo}', { tempo: max });
    tempoHinweis.textContent = t('Höchstens {tempo}, das höchste Tempo der Automatik bei dieser Spurweite.', { tempo: max });
    for (const f of zahlFelder) f.zeichnen();
  }

  async function laden() {
    const a = await anfragen('/api/trackplan');
    if (!a.ok || !a.daten || !a.daten.trackPlan) {
      if (!a.ok) zeigen(a.meldung);
      return;
    }
    plan = a.daten.trackPlan;
    zeichnenAusPlan();
    const rc = await anfragen('/api/betrieb/rc-eich');
    if (rc.ok && rc.daten) eingabe('rcEichLearn').checked = rc.daten.learn === true;
  }

  eingabe('gauge').addEventListener('change', e => setzen(['gauge'], e.target.value));
  eingabe('laengeEinheit').addEventListener('change', e => setzen(['laengeEinheit'], e.target.value === 'in' ? 'in' : undefined));
  eingabe('kabelFuehrung').addEventListener('change', e => setzen(['kabelFuehrung'], e.target.value === 'bogen' ? undefined : e.target.value));
  eingabe('weichenBeimVerbinden').addEventListener('change', e => setzen(['weichenBeimVerbinden'], e.target.value));
  eingabe('weichenRueckfall').addEventListener('change', e => setzen(['weichenRueckfall'], e.target.checked));
  eingabe('streckeZiel').addEventListener('change', e => setzen(['safety', 'streckeZiel'], e.target.checked || undefined));
  eingabe('railcomUmsetzen').addEventListener('change', e => {
    const rc = settings().railcom && typeof settings().railcom === 'object' ? settings().railcom : {};
    setzen(['railcom'], { ...rc, umsetzen: e.target.checked });
  });
  eingabe('rcEichLearn').addEventListener('change', async e => {
    const a = await anfragen('/api/betrieb/rc-eich', { methode: 'POST', json: { learn: e.target.checked } });
    if (!a.ok) zeigen(t('Einstellung nicht gespeichert: {grund}', { grund: serverText(a.meldung) }));
    await laden();
  });
  knopf.addEventListener('click', async () => {
    knopf.disabled = true;
    try {
      zeigen(grundstellungText(await anfragen('/api/weichen/grundstellung', { methode: 'POST', json: {} })));
    } finally {
      knopf.disabled = !u.darf('operate');
    }
  });

  return {
    zeichnen({ gezeigt = false } = {}) {
      const bearbeiten = u.darf('edit');
      for (const e of wurzel.querySelectorAll('[data-einstellung]')) e.disabled = !bearbeiten;
      eingabe('rcEichLearn').disabled = !u.darf('admin');
      knopf.disabled = !u.darf('operate');
      if (gezeigt) {
        zeigen('');
        laden();
      } else if (plan) {
        zeichnenAusPlan();
      }
    },
  };
}
