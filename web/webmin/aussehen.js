// System page "Look & Feel" and the appearance of every page of this browser: theme, contrast,
// spacing, skin, colour scheme, and the signal and track look of the track page. The choice is
// this browser's ("dravo-talvor-appearance" in its local storage); it applies at once, in the
// other tabs of this browser too, as data attributes on the root element that the style sheet
// and the track page read.

import { el } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

const SCHLUESSEL = 'dravo-talvor-appearance';

// name -> [title, [value, label]…]; the first value is the default.
const EINSTELLUNGEN = [
  ['theme', 'Thema', [['dunkel', 'Dunkel'], ['hell', 'Hell'], ['system', 'Wie das System']]],
  ['kontrast', 'Kontrast', [['normal', 'Normal'], ['hoch', 'Hoch']]],
  ['abstand', 'Abstände', [['normal', 'Normal'], ['kompakt', 'Kompakt'], ['weit', 'Weit']]],
  ['skin', 'Oberfläche', [['flach', 'Flach'], ['plastisch', 'Plastisch']]],
  ['farben', 'Farbschema', [['blau', 'Blau'], ['gruen', 'Grün'], ['bernstein', 'Bernstein'], ['violett', 'Violett']]],
  ['signale', 'Signale', [['licht', 'Lichtsignale'], ['form', 'Formsignale']]],
  ['gleis', 'Gleisbild', [['schema', 'Schematisch'], ['modell', 'Modellnah']]],
];

woerterbuchErgaenzen({
  'Look & Feel': 'Look & feel',
  'Thema': 'Theme', 'Dunkel': 'Dark', 'Hell': 'Light', 'Wie das System': 'Like the system',
  'Kontrast': 'Contrast', 'Normal': 'Normal', 'Hoch': 'High',
  'Abstände': 'Spacing', 'Kompakt': 'Compact', 'Weit': 'Wide',
  'Oberfläche': 'Skin', 'Flach': 'Flat', 'Plastisch': 'Raised',
  'Farbschema': 'Colour scheme', 'Blau': 'Blue', 'Grün': 'Green', 'Bernstein': 'Amber', 'Violett': 'Violet',
  'Signale': 'Signals', 'Lichtsignale': 'Light signals', 'Formsignale': 'Semaphores',
  'Gleisbild': 'Track', 'Schematisch': 'Schematic', 'Modellnah': 'Model-like',
  'Die Wahl gilt für diesen Browser und sofort; Signale und Gleisbild zeigt die Gleisbild-Seite so.':
    'The choice applies to this browser at once; the track page shows signals and track this way.',
});

// The stored choice, each value checked against the known ones.
export function aussehenLesen() {
  let roh = {};
  try {
    roh = JSON.parse(localStorage.getItem(SCHLUESSEL) || '{}') || {};
  } catch {
    roh = {};
  }
  const wahl = {};
  for (const [name, , werte] of EINSTELLUNGEN)
    wahl[name] = werte.some(([w]) => w === roh[name]) ? roh[name] : werte[0][0];
  return wahl;
}

export function aussehenAnwenden(wahl = aussehenLesen()) {
  for (const [name] of EINSTELLUNGEN) document.documentElement.dataset[name] = wahl[name];
}

function merken(wahl) {
  try {
    localStorage.setItem(SCHLUESSEL, JSON.stringify(wahl));
  } catch {
    // Without storage the choice lasts for this page only.
  }
}

// Another tab of this browser changed the choice.
addEventListener('storage', ev => {
  if (ev.key === SCHLUESSEL) aussehenAnwenden();
});

export function aussehenSeite(u, wurzel) {
  const gruppen = EINSTELLUNGEN.map(([name, titel, werte]) =>
    el('fieldset', { class: 'karte wahlgruppe', dataset: { einstellung: name } },
       el('legend', {}, t(titel)),
       werte.map(([wert, label]) => el('label', { class: 'wahl' },
         el('input', { type: 'radio', name: 'aussehen-' + name, value: wert, on: { change: () => waehlen(name, wert) } }),
         ' ', t(label)))));
  wurzel.replaceChildren(
    el('h2', {}, t('Look & Feel')),
    el('p', { class: 'leise' }, t('Die Wahl gilt für diesen Browser und sofort; Signale und Gleisbild zeigt die Gleisbild-Seite so.')),
    el('div', { class: 'wahlgruppen' }, gruppen));

  function waehlen(name, wert) {
    const wahl = { ...aussehenLesen(), [name]: wert };
    merken(wahl);
    aussehenAnwenden(wahl);
  }

  return {
    zeichnen() {
      const wahl = aussehenLesen();
      for (const r of wurzel.querySelectorAll('input[type="radio"]'))
        r.checked = wahl[r.name.slice('aussehen-'.length)] === r.value;
    },
  };
}
