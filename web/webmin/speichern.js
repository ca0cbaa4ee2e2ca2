// The save chip of the top bar: the project's title and how the last save of this page went
// ("speichert …", "gespeichert" or the failure); a click saves the page's copy of the project
// with POST /api/project/save. When the copy would empty a populated project the server refuses
// with "empty_overwrite"; the chip shows that text, asks, and repeats with "?force=1".

import { anfragen } from './api.js';
import { bestaetigen, mitteilen } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'speichert …': 'saving …',
  'gespeichert': 'saved',
  'nicht gespeichert': 'not saved',
  'Projekt speichern': 'Save project',
  'Trotzdem speichern': 'Save anyway',
  'Dieser Browser darf das Projekt nicht speichern.': 'This browser may not save the project.',
});

// Saves a copy of the project; a refusal because it would empty the project is asked about
// and, when confirmed, repeated with "?force=1". Gives the answer of anfragen(), or null when
// the question was declined. beiFrage/beiJa: before the question and after a yes.
export async function projektSpeichern(kopie, { beiFrage = () => {}, beiJa = () => {} } = {}) {
  const a = await anfragen('/api/project/save', { methode: 'POST', json: kopie });
  if (a.ok || a.code !== 'empty_overwrite') return a;
  beiFrage();
  const ja = await bestaetigen({ titel: t('Projekt speichern'), text: a.meldung, ja: t('Trotzdem speichern'),
                                 name: 'leersave' });
  if (!ja) return null;
  beiJa();
  return anfragen('/api/project/save?force=1', { methode: 'POST', json: kopie });
}

// u: staat(), darf(was), verbunden()
export function speicherChip(u) {
  const knopf = document.querySelector('#speicher');
  const standFeld = document.querySelector('#speicher-stand');
  let stand = '';      // '', 'laeuft', 'gespeichert', 'fehler'
  let fehler = '';
  let fuerOrt = null;  // the project location the shown result belongs to

  const darfSpeichern = () => u.darf('edit') || u.darf('admin');

  function zeichnen() {
    const s = u.staat();
    const ort = s ? (s.projectPath || '') : null;
    // Another project: the result of the last one does not apply to it.
    if (ort !== fuerOrt && stand !== 'laeuft') {
      fuerOrt = ort;
      stand = '';
      fehler = '';
    }
    standFeld.textContent = { laeuft: t('speichert …'), gespeichert: t('gespeichert'),
                              fehler: t('nicht gespeichert') }[stand] || '';
    standFeld.hidden = !stand;
    knopf.dataset.stand = stand;
    knopf.disabled = !s || !s.project || stand === 'laeuft' || !u.verbunden() || !darfSpeichern();
    knopf.title = stand === 'fehler' ? fehler
      : darfSpeichern() ? t('Projekt speichern') : t('Dieser Browser darf das Projekt nicht speichern.');
  }

  async function speichern() {
    const s = u.staat();
    if (!s || !s.project || stand === 'laeuft') return;
    const kopie = s.project;
    fuerOrt = s.projectPath || '';
    stand = 'laeuft';
    zeichnen();
    const a = await projektSpeichern(kopie, {
      beiFrage() {
        stand = '';
        zeichnen();
      },
      beiJa() {
        stand = 'laeuft';
        zeichnen();
      },
    });
    if (!a) return;
    stand = a.ok ? 'gespeichert' : 'fehler';
    fehler = a.ok ? '' : a.meldung;
    zeichnen();
    if (!a.ok) await mitteilen({ titel: t('Projekt speichern'), text: a.meldung });
  }

  knopf.addEventListener('click', speichern);
  return { zeichnen };
}
