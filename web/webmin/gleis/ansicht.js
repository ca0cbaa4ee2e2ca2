// The track view of the shell: the track page in a frame, the switch between editing and
// operating, and the zoom group. The page opens no event stream of its own; the shell tells it
// of new plan revisions, the session's rights and the program's end by "dravo:" messages.

import { t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Bearbeiten': 'Edit', 'Betrieb': 'Operate', 'Verkleinern': 'Zoom out', 'Vergrößern': 'Zoom in',
  'Zoomstufe': 'Zoom level', 'Alles zeigen': 'Fit all',
});

const STUFEN = [25, 50, 75, 100, 150, 200, 300, 400];

export function gleisAnsicht(umgebung, root) {
  const rahmen = root.querySelector('#gleisrahmen');
  const stufe = root.querySelector('[data-zoom="stufe"]');
  let geladen = false;
  let letzteRevision = 0;

  for (const s of STUFEN) stufe.append(new Option(s + ' %', String(s)));
  stufe.value = '100';

  const senden = (thema, daten = {}) => {
    if (!geladen || !rahmen.contentWindow) return;
    rahmen.contentWindow.postMessage({ type: 'dravo:' + thema, ...daten }, location.origin);
  };
  const rechteSenden = () => senden('rechte', { edit: umgebung.darf('edit'), operate: umgebung.darf('operate') });

  for (const k of root.querySelectorAll('[data-zoom]:not(select)'))
    k.addEventListener('click', () => senden('zoom', { aktion: k.dataset.zoom }));
  stufe.addEventListener('change', () => senden('zoom', { aktion: 'stufe', wert: Number(stufe.value) }));

  addEventListener('message', e => {
    if (e.origin !== location.origin || e.source !== rahmen.contentWindow) return;
    const d = e.data || {};
    if (d.type === 'dravo:bereit') {
      geladen = true;
      rechteSenden();
      if (letzteRevision) senden('trackplan', { revision: letzteRevision });
    } else if (d.type === 'dravo:zoomstand' && typeof d.stufe === 'number') {
      const naechste = STUFEN.reduce((a, b) => (Math.abs(b - d.stufe) < Math.abs(a - d.stufe) ? b : a));
      stufe.value = String(naechste);
    } else if (d.type === 'dravo:gespeichert' && typeof d.revision === 'number') {
      letzteRevision = Math.max(letzteRevision, d.revision);
    }
  });

  return {
    zeigen() {
      if (!rahmen.getAttribute('src')) {
        rahmen.title = t('Gleisbild');
        rahmen.src = '/gleiseditor.html?host=talvor&mode=edit';
      }
    },
    rechte: rechteSenden,
    // A "projekt" event with another tag: the page fetches its plan again.
    projekt: () => senden('projekt'),
    // The "trackplan" event of the stream.
    revision(daten) {
      const r = daten && daten.trackPlan && daten.trackPlan.revision;
      if (typeof r !== 'number') return;
      letzteRevision = Math.max(letzteRevision, r);
      senden('trackplan', { revision: r });
    },
  };
}
