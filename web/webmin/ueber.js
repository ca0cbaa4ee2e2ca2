// System page "Über Dravo-Talvor": the program's versions and the open-source libraries it
// links, with their licence texts, from the notice file "assets/lizenzen.json" (the same list
// as plain text in "assets/lizenzen.txt").

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

const HINWEISE = '/assets/lizenzen.json';
const HINWEISE_TEXT = '/assets/lizenzen.txt';

woerterbuchErgaenzen({
  'Über Dravo-Talvor': 'About Dravo-Talvor',
  'Versionen': 'Versions',
  'Programm': 'Program',
  'Talvor': 'Talvor',
  'Ausgabe': 'Edition',
  'Open-Source-Lizenzen': 'Open-source licences',
  'Alle Lizenzen als Text': 'All licences as text',
  'Lizenztext': 'Licence text',
  'Lizenz': 'Licence',
  'Die Lizenzliste ließ sich nicht laden: {fehler}': 'The licence list could not be loaded: {fehler}',
  // The notice file's own texts.
  'Dravo-Talvor verwendet die folgenden Open-Source-Bibliotheken. Ihre Urheber und Lizenzen:':
    'Dravo-Talvor uses the following open-source libraries. Their authors and licences:',
  'Textformatierung': 'Text formatting',
  'JSON lesen': 'Reading JSON',
  'scrypt, SHA-256, Zufall': 'scrypt, SHA-256, randomness',
  'Projekt-Container (zip)': 'Project container (zip)',
  'von libzip eingebunden': 'included by libzip',
  'PNG-Bilder': 'PNG pictures',
  'JPEG-Bilder': 'JPEG pictures',
  'GIF-Bilder': 'GIF pictures',
  'Groß- und Kleinschreibung': 'Upper and lower case',
  'HTTP-Anfragen lesen': 'Reading HTTP requests',
});

export function ueberSeite(u, wurzel) {
  const versionen = el('dl', { class: 'versionen' });
  const kopf = el('p', { class: 'leise' });
  const liste = el('div', { class: 'lizenzen' });
  wurzel.replaceChildren(
    el('h2', {}, t('Über Dravo-Talvor')),
    el('div', { class: 'karte breit' }, el('h2', {}, t('Versionen')), versionen),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Open-Source-Lizenzen')), kopf,
       el('p', {}, el('a', { href: HINWEISE_TEXT, target: '_blank', rel: 'noopener' }, t('Alle Lizenzen als Text'))),
       liste));

  let geladen = false;
  async function lizenzenLaden() {
    const a = await anfragen(HINWEISE);
    if (!a.ok || !a.daten || !Array.isArray(a.daten.komponenten)) {
      geladen = false;
      kopf.textContent = t('Die Lizenzliste ließ sich nicht laden: {fehler}', { fehler: a.meldung || 'JSON' });
      return;
    }
    kopf.textContent = serverText(a.daten.hinweis);
    liste.replaceChildren(...a.daten.komponenten.map(k =>
      el('section', { class: 'lizenz', dataset: { komponente: k.name || '' } },
         el('h3', {}, k.name || '', ' ', el('span', { class: 'leise' }, k.version || '')),
         el('p', {}, t('Lizenz'), ': ', el('span', { dataset: { feld: 'lizenz' } }, k.lizenz || ''),
            k.zweck ? el('span', { class: 'leise' }, ' · ', serverText(k.zweck)) : null),
         el('details', {}, el('summary', {}, t('Lizenztext')), el('pre', {}, k.text || '')))));
  }

  return {
    zeichnen({ gezeigt = false } = {}) {
      const s = u.staat() || {};
      const zeilen = [[t('Programm'), s.appVersion], [t('Talvor'), s.talvorVersion], [t('Ausgabe'), s.versionLabel]];
      versionen.replaceChildren(...zeilen.filter(([, w]) => w).flatMap(([n, w]) => [el('dt', {}, n), el('dd', {}, w)]));
      if (gezeigt && !geladen) {
        geladen = true;
        lizenzenLaden();
      }
    },
  };
}
