// The track view of the shell: the track page in a frame, the switch between editing and
// operating, and the zoom group. The page opens no event stream of its own; the shell tells it
// of new plan revisions, the session's rights, the connection state and the program's end, and
// relays the train-logic feed and the sensors, all by "dravo:" messages.

import { t, woerterbuchErgaenzen } from '../sprache.js';
import { halloFortschreiben } from '../strombus.js';

woerterbuchErgaenzen({
  'Bearbeiten': 'Edit', 'Betrieb': 'Operation', 'Verkleinern': 'Zoom out', 'Vergrößern': 'Zoom in',
  'Zoomstufe': 'Zoom level', 'Alles zeigen': 'Show all',
});

const STUFEN = [25, 50, 75, 100, 150, 200, 300, 400];
const STROM = '/api/stream';
const MODUS_SCHLUESSEL = 'dravo-gleis-modus';
// The train-logic feed the page draws from; "follower" carries the hello and the queue kinds.
// "stations" tells of a changed station list, "accessory" of the bridges without position feedback
// and the switch-type push buttons that are on, "follower:licht" of the lights' states.
const FOLGER = ['follower', 'follower:routes', 'follower:fahrweg', 'follower:cm', 'follower:abfahrt',
  'follower:signale', 'follower:licht', 'stations', 'accessory',
  // Booster states, turnout end positions, device states and the all-halt.
  'follower:booster', 'follower:endlagen', 'follower:geraete', 'follower:allhalt'];
// The pins' change counter: the page reads the list anew when another window changed it.
const PINS = ['pins'];

// "dev=1" in the shell's address opens the track page with its developer probes.
const mitSonden = new URLSearchParams(location.search).get('dev') === '1';

function gemerkterModus() {
  try {
    return localStorage.getItem(MODUS_SCHLUESSEL) === 'operate' ? 'operate' : 'edit';
  } catch {
    return 'edit';
  }
}

export function gleisAnsicht(umgebung, root) {
  const rahmen = root.querySelector('#gleisrahmen');
  const stufe = root.querySelector('[data-zoom="stufe"]');
  const modusKnoepfe = root.querySelectorAll('.umschalter [data-modus]');
  let geladen = false;
  let gewollt = false;
  let modus = '';
  let letzteRevision = 0;
  let verbindung = 'connecting';
  // The last value of every state the page builds from, for a page that (re)loads.
  const stand = new Map();
  const abonniert = new Set();
  let gezeigt = null;

  for (const s of STUFEN) stufe.append(new Option(s + ' %', String(s)));
  stufe.value = '100';

  const senden = (thema, daten = {}) => {
    if (!geladen || !rahmen.contentWindow) return;
    rahmen.contentWindow.postMessage({ type: 'dravo:' + thema, ...daten }, location.origin);
  };
  const rechteSenden = () => senden('rechte', { edit: umgebung.darf('edit'), operate: umgebung.darf('operate') });

  // Without the right to edit the page opens in operate mode; the choice stays in this browser.
  const sollModus = () => (umgebung.darf('edit') ? gemerkterModus() : 'operate');

  function laden() {
    if (!gewollt || !umgebung.sitzung()) return;
    const neu = sollModus();
    for (const k of modusKnoepfe) {
      k.setAttribute('aria-pressed', String(k.dataset.modus === neu));
      k.disabled = k.dataset.modus === 'edit' && !umgebung.darf('edit');
    }
    if (neu === modus) return;
    modus = neu;
    geladen = false;
    rahmen.title = t('Gleisbild');
    rahmen.src = '/gleiseditor.html?host=talvor&mode=' + modus + (mitSonden ? '&dev=1' : '');
  }

  for (const k of modusKnoepfe) {
    k.addEventListener('click', () => {
      try {
        localStorage.setItem(MODUS_SCHLUESSEL, k.dataset.modus);
      } catch {
        // Without storage the choice lasts for this page only.
      }
      laden();
    });
  }

  function abonnieren() {
    const bus = umgebung.bus();
    const namen = [...FOLGER, ...PINS];
    const s = umgebung.staat();
    const itfs = s && s.project && Array.isArray(s.project.interfaces) ? s.project.interfaces : [];
    for (const i of itfs) {
      if (i && typeof i.id === 'string' && i.id && Array.isArray(i.capabilities) && i.capabilities.includes('feedback'))
        namen.push('feedback:' + i.id);
    }
    for (const name of namen) {
      if (abonniert.has(name)) continue;
      abonniert.add(name);
      bus.abonniere(STROM, name, (daten, { replay }) => {
        const hallo = name !== 'follower' || (daten && daten.follower && daten.follower.kind === 'hello');
        if (hallo) stand.set(name, daten);
        else if (stand.has(name)) {
          // A page (re)loaded later draws the gaps of now from the kept greeting.
          const neu = halloFortschreiben(stand.get(name), daten);
          if (neu) stand.set(name, neu);
        }
        senden('strom', { name, daten, replay: !!replay });
      });
    }
  }

  for (const k of root.querySelectorAll('[data-zoom]:not(select)'))
    k.addEventListener('click', () => senden('zoom', { aktion: k.dataset.zoom }));
  stufe.addEventListener('change', () => senden('zoom', { aktion: 'stufe', wert: Number(stufe.value) }));

  addEventListener('message', e => {
    if (e.origin !== location.origin || e.source !== rahmen.contentWindow) return;
    const d = e.data || {};
    if (d.type === 'dravo:bereit') {
      geladen = true;
      rechteSenden();
      senden('verbindung', { zustand: verbindung });
      if (letzteRevision) senden('trackplan', { revision: letzteRevision });
      for (const [name, daten] of stand) senden('strom', { name, daten, replay: true });
      if (gezeigt) senden('zeige', gezeigt);
    } else if (d.type === 'dravo:zoomstand' && typeof d.stufe === 'number') {
      const naechste = STUFEN.reduce((a, b) => (Math.abs(b - d.stufe) < Math.abs(a - d.stufe) ? b : a));
      stufe.value = String(naechste);
    } else if (d.type === 'dravo:gespeichert' && typeof d.revision === 'number') {
      letzteRevision = Math.max(letzteRevision, d.revision);
    }
  });

  return {
    zeigen() {
      gewollt = true;
      abonnieren();
      laden();
    },
    modus: () => modus || sollModus(),
    rechte() {
      rechteSenden();
      laden();
    },
    verbindung(zustand) {
      verbindung = zustand;
      senden('verbindung', { zustand });
    },
    // A new state: feedback interfaces added since are relayed too.
    staat() {
      if (gewollt) abonnieren();
    },
    // A finding's object (its kind and id as the track plan check names them), selected on the
    // page; a page still loading shows it once it is ready.
    objektZeigen(art, id) {
      gezeigt = { art, id };
      senden('zeige', gezeigt);
    },
    // A "projekt" event with another tag: the page fetches its plan again.
    projekt: () => senden('projekt'),
    // The trains' open alarms, kept for a page loaded later.
    alarme(liste) {
      const daten = { liste };
      stand.set('alarme', daten);
      senden('strom', { name: 'alarme', daten, replay: false });
    },
    // The "trackplan" event of the stream.
    revision(daten) {
      const r = daten && daten.trackPlan && daten.trackPlan.revision;
      if (typeof r !== 'number') return;
      letzteRevision = Math.max(letzteRevision, r);
      senden('trackplan', { revision: r });
    },
  };
}
