// System page "Zeit & Uhr": which time the layout runs on (the system time, the server's own
// model clock, or a device whose clock it follows), the model time with its tempo and running
// state, the devices with a model clock, the master device and taking over its time; and the
// top bar's clock, which follows the "modellzeit" event of the stream.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { projektSpeichern } from './speichern.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Zeit & Uhr': 'Time & clock',
  'Zeitquelle': 'Time source',
  'Systemzeit': 'System time',
  'Modellzeit': 'Model time',
  'Modellzeit von {name}': 'Model time of {name}',
  'Es gilt die Systemzeit des Rechners.': "The computer's system time applies.",
  'Die eigene Uhr führt.': 'The own clock leads.',
  'Die Uhr folgt {name}.': 'The clock follows {name}.',
  'läuft': 'running',
  'steht': 'stopped',
  'Tempo': 'Speed',
  'Uhrzeit': 'Time',
  'Uhr läuft': 'Clock runs',
  'Stellen': 'Set',
  'Geräte mit Modelluhr': 'Devices with a model clock',
  'Keine Schnittstelle führt eine Modelluhr.': 'No interface keeps a model clock.',
  'Gerät': 'Device',
  'online': 'online',
  'offline': 'offline',
  'stellbar': 'settable',
  'nur lesbar': 'read only',
  'Master': 'Master',
  'automatisch': 'automatic',
  'Zeit des Geräts übernehmen': "Take over the device's time",
  'Nur ein Browser mit Verwaltungsrecht kann die Uhr stellen.': 'Only a browser with the right to administer can set the clock.',
  'Modellzeit {zeit}, Tempo {tempo}': 'Model time {zeit}, tempo {tempo}',
  'gestellt': 'set',
  'nichts zu stellen': 'nothing to set',
  'Die Uhrzeit liegt außerhalb eines Tages.': 'The time lies outside a day.',
  'Das Tempo muss zwischen 0 und 1000 liegen.': 'The tempo must be between 0 and 1000.',
  'Es gilt die Systemzeit — sie lässt sich hier nicht stellen. Für eine eigene Anlagenzeit oben als Zeitquelle „Modellzeit“ wählen; sie läuft auch ohne ein Gerät mit Modelluhr.':
    'The system time applies — it cannot be set here. For a layout time of its own choose "Model time" as the time source above; it runs without a device with a model clock too.',
  'Dieses Gerät führt keine Modellzeit.': 'This device keeps no model time.',
  'Kein Gerät mit dem Haken „Modellzeit“ erreichbar. Die Uhr läuft hier weiter.':
    'No device with the "model time" mark is reachable. The clock runs on here.',
});

const STROM = '/api/stream';

// The anchor's time of day now, in seconds, from its second and tempo since it arrived.
function sekundeJetzt(anker, angekommen) {
  const s = Number(anker.sekundeDesTages) || 0;
  const f = Number(anker.faktor) > 0 ? Number(anker.faktor) : 0;
  const t0 = s + ((Date.now() - angekommen) / 1000) * f;
  return ((Math.floor(t0) % 86400) + 86400) % 86400;
}

export function uhrText(sekunde, mitSekunden = false) {
  const h = String(Math.floor(sekunde / 3600)).padStart(2, '0');
  const m = String(Math.floor(sekunde / 60) % 60).padStart(2, '0');
  const s = String(sekunde % 60).padStart(2, '0');
  return mitSekunden ? `${h}:${m}:${s}` : `${h}:${m}`;
}

const tempoText = f => (Number.isInteger(f) ? String(f) : String(Math.round(f * 10) / 10));

// Whether an anchor is a model time the bar shows (not the system time, not before the first).
const istModell = a => !!(a && a.verbunden && a.fuehrung && a.fuehrung !== 'system');

// The top bar's clock: shown only while a model time applies.
export function modelluhrStarten(bus, knoten) {
  let anker = null;
  let angekommen = 0;
  const zeichnen = () => {
    knoten.hidden = !istModell(anker);
    if (knoten.hidden) return;
    const f = Number(anker.faktor) || 0;
    const text = uhrText(sekundeJetzt(anker, angekommen)) + (f !== 1 ? ` ×${tempoText(f)}` : '');
    if (knoten.textContent !== text) knoten.textContent = text;
    knoten.dataset.laeuft = f > 0 ? 'ja' : 'nein';
    knoten.title = t('Modellzeit {zeit}, Tempo {tempo}', { zeit: uhrText(sekundeJetzt(anker, angekommen), true), tempo: tempoText(f) });
  };
  bus.abonniere(STROM, 'modellzeit', daten => {
    if (!daten || typeof daten !== 'object') return;
    anker = daten;
    angekommen = Date.now();
    zeichnen();
  });
  setInterval(zeichnen, 1000);
}

export function zeitSeite(u, wurzel) {
  let anker = null;
  let angekommen = 0;
  let quellen = [];
  const stand = el('p', { class: 'zeit-stand', dataset: { feld: 'stand' } });
  const uhr = el('p', { class: 'zeit-uhr', dataset: { feld: 'uhr' } });
  const fehler = el('p', { class: 'leise', dataset: { feld: 'fehler' }, hidden: true });
  const modus = el('select', { dataset: { feld: 'modus' } });
  const zeit = el('input', { type: 'time', step: '60', dataset: { feld: 'zeit' } });
  const tempo = el('input', { type: 'number', min: '0', max: '1000', step: '0.5', dataset: { feld: 'tempo' } });
  const laeuft = el('input', { type: 'checkbox', dataset: { feld: 'laeuft' } });
  const stellen = el('button', { type: 'button', dataset: { aktion: 'zeit-stellen' } }, t('Stellen'));
  const master = el('select', { dataset: { feld: 'master' } });
  const uebernehmen = el('button', { type: 'button', dataset: { aktion: 'zeit-uebernehmen' } }, t('Zeit des Geräts übernehmen'));
  const koerper = el('tbody');
  const leer = el('p', { class: 'leise', hidden: true }, t('Keine Schnittstelle führt eine Modelluhr.'));
  const nurLesen = el('p', { class: 'leise', hidden: true }, t('Nur ein Browser mit Verwaltungsrecht kann die Uhr stellen.'));
  const meldung = el('p', { class: 'seiten-meldung', role: 'status', dataset: { feld: 'zeit-meldung' }, hidden: true });
  wurzel.replaceChildren(
    el('h2', {}, t('Zeit & Uhr')), stand, uhr, fehler,
    el('label', { class: 'feld' }, el('span', {}, t('Zeitquelle')), modus),
    el('div', { class: 'zeile' },
      el('label', { class: 'feld' }, el('span', {}, t('Uhrzeit')), zeit),
      el('label', { class: 'feld' }, el('span', {}, t('Tempo')), tempo),
      el('label', { class: 'wahl' }, laeuft, ' ', el('span', {}, t('Uhr läuft'))), stellen),
    el('h3', {}, t('Geräte mit Modelluhr')), leer,
    el('table', { class: 'zeit-quellen' },
      el('thead', {}, el('tr', {}, ['Gerät', 'online', 'stellbar'].map(k => el('th', {}, t(k))))), koerper),
    el('div', { class: 'zeile' }, el('label', { class: 'feld' }, el('span', {}, t('Master')), master), uebernehmen),
    nurLesen, meldung);

  const projektModelTime = () => {
    const s = u.staat();
    return (s && s.project && s.project.modelTime) || {};
  };

  function zeigen(text, istFehler) {
    meldung.textContent = text ? serverText(text) : '';
    meldung.dataset.fehler = istFehler ? 'ja' : 'nein';
    meldung.hidden = !text;
  }

  function ankerZeichnen() {
    const a = anker || {};
    const name = a.quelleName || a.quelle || '';
    stand.dataset.fuehrung = a.fuehrung || '';
    stand.textContent = !a.verbunden ? ''
      : a.fuehrung === 'system' ? t('Es gilt die Systemzeit des Rechners.')
        : a.fuehrung === 'geraet' && name ? t('Die Uhr folgt {name}.', { name })
          : t('Die eigene Uhr führt.');
    const f = Number(a.faktor) || 0;
    uhr.textContent = a.verbunden ? `${uhrText(sekundeJetzt(a, angekommen), true)} · ${t('Tempo')} ${tempoText(f)} · ${t(f > 0 ? 'läuft' : 'steht')}` : '';
    uhr.dataset.laeuft = f > 0 ? 'ja' : 'nein';
    fehler.textContent = a.fehler ? serverText(a.fehler) : '';
    fehler.hidden = !a.fehler;
  }

  function formFuellen() {
    const a = anker || {};
    if (document.activeElement !== zeit) zeit.value = uhrText(sekundeJetzt(a, angekommen));
    if (document.activeElement !== tempo) tempo.value = String(Number(a.faktor) > 0 ? a.faktor : (a.faktorGemerkt || 1));
    laeuft.checked = Number(a.faktor) > 0;
  }

  function quellenZeichnen() {
    leer.hidden = quellen.length > 0;
    koerper.replaceChildren(...quellen.map(q => el('tr', { dataset: { id: q.id } },
      el('td', {}, q.name || q.id),
      el('td', { dataset: { feld: 'online' } }, t(q.online ? 'online' : 'offline')),
      el('td', { dataset: { feld: 'stellbar' } }, t(q.stellbar ? 'stellbar' : 'nur lesbar')))));
    const mt = projektModelTime();
    const modi = [['browser', t('Systemzeit')], ['model', t('Modellzeit')],
                  ...quellen.map(q => [q.wert, t('Modellzeit von {name}', { name: q.name || q.id })])];
    modus.replaceChildren(...modi.map(([wert, text]) => el('option', { value: wert }, text)));
    const m = (mt.mode || 'browser').trim();
    if (!modi.some(([wert]) => wert === m)) modus.append(el('option', { value: m }, m));
    modus.value = m;
    master.replaceChildren(el('option', { value: '' }, t('automatisch')),
                           ...quellen.map(q => el('option', { value: q.id }, q.name || q.id)));
    master.value = quellen.some(q => q.id === (mt.master || '')) ? mt.master : '';
  }

  function rechte() {
    const admin = u.darf('admin');
    const speichern = admin || u.darf('edit');
    for (const e of [zeit, tempo, laeuft, stellen, master, uebernehmen]) e.disabled = !admin;
    modus.disabled = !speichern;
    nurLesen.hidden = admin;
  }

  async function laden() {
    const a = await anfragen('/api/modellzeit');
    if (!a.ok) return zeigen(a.meldung, true);
    anker = a.daten.anker || null;
    angekommen = Date.now();
    quellen = Array.isArray(a.daten.quellen) ? a.daten.quellen.filter(q => q && typeof q === 'object') : [];
    ankerZeichnen();
    formFuellen();
    quellenZeichnen();
  }

  async function posten(json) {
    const a = await anfragen('/api/modellzeit', { methode: 'POST', json });
    if (!a.ok) {
      zeigen(a.meldung, true);
      return false;
    }
    anker = a.daten.anker || anker;
    angekommen = Date.now();
    ankerZeichnen();
    formFuellen();
    zeigen(t('gestellt'), false);
    return true;
  }

  modus.addEventListener('change', async () => {
    const s = u.staat();
    if (!s || !s.project) return;
    const kopie = structuredClone(s.project);
    kopie.modelTime = { ...(kopie.modelTime || {}), mode: modus.value };
    const a = await projektSpeichern(kopie);
    if (!a) return;
    if (!a.ok) {
      zeigen(a.meldung, true);
      return quellenZeichnen();
    }
    await u.staatNeuLaden(true);
    // A refresh at once instead of with the next round of the loop.
    await posten({ fuehrung: '' });
    laden();
  });
  stellen.addEventListener('click', () => {
    const [h, m] = zeit.value.split(':').map(Number);
    const json = { laeuft: laeuft.checked };
    if (Number.isFinite(h) && Number.isFinite(m)) json.sekundeDesTages = h * 3600 + m * 60;
    if (tempo.value !== '') json.faktor = Number(tempo.value);
    posten(json);
  });
  master.addEventListener('change', async () => {
    if (await posten({ master: master.value })) u.staatNeuLaden(true);
  });
  uebernehmen.addEventListener('click', () => posten({ uebernehmen: true }));
  u.bus().abonniere(STROM, 'modellzeit', daten => {
    if (!daten || typeof daten !== 'object') return;
    anker = daten;
    angekommen = Date.now();
    ankerZeichnen();
  });
  setInterval(() => { if (anker && wurzel.offsetParent) ankerZeichnen(); }, 1000);

  return {
    zeichnen({ gezeigt = false } = {}) {
      rechte();
      if (gezeigt) laden();
    },
  };
}
