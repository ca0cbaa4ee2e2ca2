// System page "Projekt laden & speichern": the open project, the layouts of the projects folder
// ("Meine Anlagen") with open, convert and delete, the folder choice, export and import, and the
// dialogs save-as, rename, new layout and import, and the reload from disk. The server decides;
// without "admin" the page only shows the open project and says why. After a switch the page
// follows the new project through the state the shell reloads on the "projekt" event.

import { anfragen, dateinameAus } from './api.js';
import { bestaetigen, dialog, el, feld, mitteilen } from './dialog.js';
import { sicherungKarte } from './sicherung.js';
import { staendeKarte } from './staende.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

// The gauges the server knows, offered as suggestions; the server checks what is typed.
const SPURWEITEN = ['Z', 'N', 'TT', 'H0', '0', '1', 'G'];

woerterbuchErgaenzen({
  'Projekt laden & speichern': 'Load & save project',
  'Geöffnetes Projekt': 'Open project',
  'Ort': 'Location',
  'Speichern unter …': 'Save as …',
  'Umbenennen …': 'Rename …',
  'Umbenennen': 'Rename',
  'Neue Anlage …': 'New layout …',
  'Exportieren': 'Export',
  'Neu von der Platte laden …': 'Reload from disk …',
  'Projekt neu laden': 'Reload project',
  'Das Projekt neu von der Platte lesen? Der Stand im Speicher wird durch die gespeicherte Datei ersetzt, die Hardware geht offline.':
    'Read the project from disk again? The state in memory is replaced by the saved file; the hardware goes offline.',
  'Neu laden': 'Reload',
  'Neu geladen: {pfad}': 'Reloaded: {pfad}',
  'Importieren …': 'Import …',
  'Meine Anlagen': 'My layouts',
  'Projekte-Ordner': 'Projects folder',
  'Ordner übernehmen': 'Use folder',
  'Name': 'Name',
  'Art': 'Kind',
  'Größe': 'Size',
  'Geändert': 'Modified',
  'Ordner': 'Folder',
  'Datei': 'File',
  'geöffnet': 'open',
  'Öffnen': 'Open',
  'In Ordner umwandeln': 'Convert to folder',
  'Löschen': 'Delete',
  'Abbrechen': 'Cancel',
  'Keine Anlagen in diesem Ordner.': 'No layouts in this folder.',
  'Anlagen öffnen, anlegen, umbenennen, importieren und löschen darf nur ein Browser mit dem Recht „Verwalten“. Dieser Browser hat das Recht „{rolle}“.':
    'Only a browser with the right "Administer" may open, create, rename, import and delete layouts. This browser has the right "{rolle}".',
  'Anlage umbenennen': 'Rename layout',
  'Neuer Name': 'New name',
  'Neue Anlage': 'New layout',
  'Bitte einen Namen für die neue Anlage eintragen.': 'Please enter a name for the new layout.',
  'Spurweite': 'Gauge',
  'Anlegen': 'Create',
  'Speichern': 'Save',
  'Projekt speichern unter': 'Save project as',
  'Anlage importieren': 'Import layout',
  'Projektdatei': 'Project file',
  'Importieren': 'Import',
  'Name der Anlage': 'Name of the layout',
  'Name schon vergeben': 'Name taken',
  'Ersetzen': 'Replace',
  'Anlage löschen': 'Delete layout',
  '„{name}“ wirklich löschen? Das lässt sich nicht rückgängig machen.':
    'Really delete "{name}"? This cannot be undone.',
  'Anlage öffnen': 'Open layout',
  'Projekt exportieren': 'Export project',
  'Projekte-Ordner wählen': 'Choose projects folder',
  'Die Anlage heißt jetzt „{name}“. Ihr Ordner: {pfad}': 'The layout is now called "{name}". Its folder: {pfad}',
  'Die Anlage heißt jetzt „{name}“.': 'The layout is now called "{name}".',
  'Umgewandelt: {pfad} (die Datei bleibt als Archiv liegen).': 'Converted: {pfad} (the file stays as an archive).',
  'Bitte zuerst eine Projektdatei wählen.': 'Please choose a project file first.',
  'Die Datei wird geprüft …': 'Checking the file …',
  '„{name}“ gibt es schon. Vorschlag: „{vorschlag}“.': '"{name}" exists already. Suggestion: "{vorschlag}".',
  'Loks': 'Locomotives',
  'Schnittstellen': 'Interfaces',
  'Gleise': 'Tracks',
  'Blöcke': 'Blocks',
  'Signale': 'Signals',
  'Module': 'Modules',
  'Fahrstraßen': 'Routes',
  'Version': 'Version',
});

function groesseText(bytes) {
  if (!(bytes > 0)) return '–';
  const einheiten = ['B', 'kB', 'MB', 'GB'];
  let i = 0;
  let wert = bytes;
  while (wert >= 1000 && i < einheiten.length - 1) {
    wert /= 1000;
    i++;
  }
  return new Intl.NumberFormat('de-DE', { maximumFractionDigits: i === 0 ? 0 : 1 }).format(wert) +
         ' ' + einheiten[i];
}

function zeitText(rfc3339) {
  if (!rfc3339) return '–';
  const d = new Date(rfc3339);
  return Number.isNaN(d.getTime()) ? rfc3339 : d.toLocaleString('de-DE');
}

// A request that may be refused with "ziel_belegt": the refusal's text is asked about and, once
// confirmed, the request is repeated with "ersetzen". Gives the answer, or null after a refusal
// (shown in the dialog d).
async function mitErsetzen(senden, d) {
  let a = await senden(false);
  if (!a.ok && a.code === 'ziel_belegt') {
    const ja = await bestaetigen({ titel: t('Name schon vergeben'), text: a.meldung, ja: t('Ersetzen'),
                                   name: 'ersetzen' });
    if (!ja) {
      d.meldung(a.meldung);
      return null;
    }
    a = await senden(true);
  }
  if (!a.ok) {
    d.meldung(a.meldung);
    return null;
  }
  return a;
}

export function projektSeite(u, wurzel) {
  const nameFeld = el('strong', { class: 'projekt-name' });
  const ortFeld = el('code', { class: 'projekt-ort' });
  const meldung = el('p', { class: 'seiten-meldung', role: 'status', hidden: true });
  const nurLesen = el('p', { class: 'nur-lesen', hidden: true });
  const knopf = (text, aktion, name) => el('button', { type: 'button', dataset: { aktion: name }, on: { click: aktion } }, text);
  const aktionen = el('div', { class: 'knopfreihe' },
    knopf(t('Speichern unter …'), () => speichernUnter(), 'speichernunter'),
    knopf(t('Umbenennen …'), () => umbenennen(), 'umbenennen'),
    knopf(t('Neue Anlage …'), () => neueAnlage(), 'neu'),
    knopf(t('Neu von der Platte laden …'), () => neuLaden(), 'neuladen'),
    knopf(t('Exportieren'), () => exportieren(), 'export'),
    knopf(t('Importieren …'), () => importieren(), 'import'));
  const ordnerEingabe = el('input', { type: 'text', class: 'breit', spellcheck: false, 'aria-label': t('Projekte-Ordner') });
  const liste = el('tbody');
  const listenMeldung = el('p', { class: 'leise', hidden: true });
  const verwaltung = el('div', { class: 'karte breit' },
    el('h2', {}, t('Meine Anlagen')),
    el('div', { class: 'zeile' }, feld(t('Projekte-Ordner'), ordnerEingabe),
       knopf(t('Ordner übernehmen'), () => ordnerWaehlen(), 'ordner')),
    el('table', { class: 'anlagen' },
       el('thead', {}, el('tr', {}, el('th', {}, t('Name')), el('th', {}, t('Art')), el('th', {}, t('Größe')),
                                el('th', {}, t('Geändert')), el('th', {}))),
       liste),
    listenMeldung);
  const staende = staendeKarte(u);
  const sicherung = sicherungKarte(u);
  wurzel.replaceChildren(
    el('h2', {}, t('Projekt laden & speichern')),
    el('div', { class: 'karte breit' },
       el('h2', {}, t('Geöffnetes Projekt')),
       el('p', {}, nameFeld),
       el('p', { class: 'leise' }, t('Ort'), ': ', ortFeld),
       aktionen, meldung),
    staende.element,
    sicherung.element,
    nurLesen,
    verwaltung);

  let listenNummer = 0;
  let zuletztGeladen = null;
  let staendeGeladen = null;
  let sicherungFuer = null;

  const projektName = () => {
    const s = u.staat();
    return (s && s.project && s.project.project && s.project.project.name) || '';
  };

  function seitenMeldung(text) {
    meldung.textContent = text || '';
    meldung.hidden = !text;
  }

  async function listeLaden() {
    const nummer = ++listenNummer;
    const a = await anfragen('/api/project/list');
    if (nummer !== listenNummer) return;
    if (!a.ok) {
      listenMeldung.textContent = a.meldung;
      listenMeldung.hidden = false;
      liste.replaceChildren();
      return;
    }
    const d = a.daten || {};
    if (document.activeElement !== ordnerEingabe) ordnerEingabe.value = d.dir || '';
    const eintraege = Array.isArray(d.files) ? d.files : [];
    liste.replaceChildren(...eintraege.map(zeile));
    listenMeldung.textContent = eintraege.length ? '' : t('Keine Anlagen in diesem Ordner.');
    listenMeldung.hidden = eintraege.length > 0;
  }

  function zeile(e) {
    const knoepfe = [];
    if (!e.current) knoepfe.push(knopf(t('Öffnen'), () => oeffnen(e), 'oeffnen'));
    if (!e.folder) knoepfe.push(knopf(t('In Ordner umwandeln'), () => umwandeln(e), 'umwandeln'));
    knoepfe.push(knopf(t('Löschen'), () => loeschen(e), 'loeschen'));
    return el('tr', { class: e.current ? 'aktuell' : '', dataset: { pfad: e.path || '' } },
      // A space between name and mark, so that the name reads apart from it as text too.
      el('td', { class: 'anlage-name' }, e.name || '', ...(e.current ? [' ', el('span', { class: 'marke-aktuell' }, t('geöffnet'))] : [])),
      el('td', {}, e.folder ? t('Ordner') : t('Datei')),
      el('td', {}, groesseText(e.size)),
      el('td', {}, zeitText(e.modified)),
      el('td', { class: 'knopfreihe' }, knoepfe));
  }

  // After a change of the list: reload it; a refusal is shown as the server wrote it.
  async function ausfuehren(titel, pfad, json) {
    const a = await anfragen(pfad, { methode: 'POST', json });
    await listeLaden();
    if (!a.ok) await mitteilen({ titel, text: a.meldung });
    return a;
  }

  async function oeffnen(e) {
    seitenMeldung('');
    await ausfuehren(t('Anlage öffnen'), '/api/project/open', { path: e.path });
  }

  async function loeschen(e) {
    if (!(await bestaetigen({ titel: t('Anlage löschen'), ja: t('Löschen'),
                              text: t('„{name}“ wirklich löschen? Das lässt sich nicht rückgängig machen.', { name: e.name }) })))
      return;
    await ausfuehren(t('Anlage löschen'), '/api/project/delete', { path: e.path });
  }

  async function umwandeln(e) {
    const a = await ausfuehren(t('In Ordner umwandeln'), '/api/project/convert', { path: e.path });
    if (a.ok) seitenMeldung(t('Umgewandelt: {pfad} (die Datei bleibt als Archiv liegen).', { pfad: a.daten.path || '' }));
  }

  async function ordnerWaehlen() {
    await ausfuehren(t('Projekte-Ordner wählen'), '/api/project/workspace', { dir: ordnerEingabe.value });
  }

  function namensDialog({ titel, name, wert, beschriftung, mehr = [], knopfText, senden }) {
    const eingabe = el('input', { type: 'text', value: wert, spellcheck: false, dataset: { feld: 'name' } });
    const d = dialog({
      titel, name,
      inhalt: [feld(beschriftung, eingabe), mehr],
      knoepfe: [{ text: t('Abbrechen'), wert: null },
                { text: knopfText, haupt: true, aktion: () => senden(eingabe.value, d) }],
    });
    return d;
  }

  function umbenennen() {
    seitenMeldung('');
    namensDialog({
      titel: t('Anlage umbenennen'), name: 'umbenennen', wert: projektName(), beschriftung: t('Neuer Name'),
      knopfText: t('Umbenennen'),
      senden: async (name, d) => {
        const a = await anfragen('/api/project/rename', { methode: 'POST', json: { name } });
        if (!a.ok) {
          d.meldung(a.meldung);
          return false;
        }
        const neu = (a.daten.project && a.daten.project.project && a.daten.project.project.name) || name;
        seitenMeldung(a.daten.verschoben ? t('Die Anlage heißt jetzt „{name}“. Ihr Ordner: {pfad}', { name: neu, pfad: a.daten.path })
                                         : t('Die Anlage heißt jetzt „{name}“.', { name: neu }));
        await listeLaden();
        return true;
      },
    });
  }

  function neueAnlage() {
    seitenMeldung('');
    const vorschlaege = el('datalist', { id: 'spurweiten' }, SPURWEITEN.map(s => el('option', { value: s })));
    const spur = el('input', { type: 'text', value: 'H0', list: 'spurweiten', spellcheck: false, dataset: { feld: 'spurweite' } });
    namensDialog({
      titel: t('Neue Anlage'), name: 'neu', wert: '', beschriftung: t('Name der Anlage'),
      mehr: [feld(t('Spurweite'), spur), vorschlaege], knopfText: t('Anlegen'),
      senden: async (name, d) => {
        // Without a name the program would put the new layout in place of the open one.
        if (!name.trim()) {
          d.meldung(t('Bitte einen Namen für die neue Anlage eintragen.'));
          return false;
        }
        const a = await anfragen('/api/project/new', { methode: 'POST', json: { name, gauge: spur.value } });
        if (!a.ok) {
          d.meldung(a.meldung);
          return false;
        }
        if (a.daten.sicherung && a.daten.sicherung.hinweis) seitenMeldung(a.daten.sicherung.hinweis);
        await listeLaden();
        return true;
      },
    });
  }

  function speichernUnter() {
    seitenMeldung('');
    namensDialog({
      titel: t('Projekt speichern unter'), name: 'speichernunter', wert: projektName(), beschriftung: t('Name'),
      knopfText: t('Speichern'),
      senden: async (name, d) => {
        const a = await mitErsetzen(ersetzen => anfragen('/api/project/saveas', {
          methode: 'POST', json: ersetzen ? { name, ersetzen: true } : { name } }), d);
        if (!a) return false;
        await listeLaden();
        return true;
      },
    });
  }

  // The open project read again from its location; what only the memory held is gone.
  async function neuLaden() {
    seitenMeldung('');
    if (!(await bestaetigen({ titel: t('Projekt neu laden'), ja: t('Neu laden'),
                              text: t('Das Projekt neu von der Platte lesen? Der Stand im Speicher wird durch die gespeicherte Datei ersetzt, die Hardware geht offline.') })))
      return;
    const a = await anfragen('/api/project/load');
    if (!a.ok) {
      await mitteilen({ titel: t('Projekt neu laden'), text: a.meldung });
      return;
    }
    seitenMeldung(t('Neu geladen: {pfad}', { pfad: (a.daten && a.daten.path) || '' }));
    u.staatNeuLaden(true);
  }

  async function exportieren() {
    let r;
    try {
      r = await fetch('/api/project/export', { cache: 'no-store' });
    } catch {
      r = null;
    }
    if (!r || !r.ok) {
      const text = r ? (await r.text().catch(() => '')).trim() || `HTTP ${r.status}` : t('Keine Verbindung zum Sirdal');
      await mitteilen({ titel: t('Projekt exportieren'), text });
      return;
    }
    const daten = await r.blob();
    const url = URL.createObjectURL(daten);
    const a = el('a', { href: url, download: dateinameAus(r.headers.get('Content-Disposition'), 'Dravo-TALVOR-Projekt.dravotalvor') });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function importieren() {
    seitenMeldung('');
    const datei = el('input', { type: 'file', accept: '.dravotalvor,.json,.zip', dataset: { feld: 'datei' } });
    const name = el('input', { type: 'text', spellcheck: false, dataset: { feld: 'name' } });
    const zusammenfassung = el('div', { class: 'zusammenfassung', hidden: true });
    const ziel = el('p', { class: 'leise', dataset: { feld: 'ziel' } });
    const d = dialog({
      titel: t('Anlage importieren'), name: 'import',
      inhalt: [feld(t('Projektdatei'), datei), zusammenfassung, feld(t('Name der Anlage'), name), ziel],
      knoepfe: [{ text: t('Abbrechen'), wert: null }, { text: t('Importieren'), haupt: true, aktion: senden }],
    });
    let geprueft = 0;
    datei.addEventListener('change', async () => {
      const nummer = ++geprueft;
      d.meldung('');
      zusammenfassung.hidden = true;
      ziel.textContent = '';
      const f = datei.files[0];
      if (!f) return;
      ziel.textContent = t('Die Datei wird geprüft …');
      const form = new FormData();
      form.append('file', f);
      const a = await anfragen('/api/project/inspect', { methode: 'POST', form });
      if (nummer !== geprueft) return;
      ziel.textContent = '';
      if (!a.ok) {
        d.meldung(a.meldung);
        return;
      }
      const s = a.daten.summary || {};
      const z = a.daten.ziel || {};
      const zahl = (text, wert) => el('li', {}, `${text}: ${Number(wert) || 0}`);
      zusammenfassung.replaceChildren(
        el('strong', { dataset: { feld: 'summary-name' } }, s.name || ''),
        el('p', { class: 'leise' }, [s.appVersion ? `${t('Version')} ${s.appVersion}` : '', s.modified ? zeitText(s.modified) : '']
          .filter(Boolean).join(' · ')),
        el('ul', { class: 'zahlen' },
           zahl(t('Loks'), s.locomotives), zahl(t('Schnittstellen'), s.interfaces), zahl(t('Gleise'), s.tracks),
           zahl(t('Blöcke'), s.blocks), zahl(t('Signale'), s.signals), zahl(t('Module'), s.modules),
           zahl(t('Fahrstraßen'), s.routes)));
      zusammenfassung.hidden = false;
      name.value = z.belegt ? (z.vorschlag || '') : (z.name || '');
      if (z.belegt) ziel.textContent = t('„{name}“ gibt es schon. Vorschlag: „{vorschlag}“.', { name: z.name, vorschlag: z.vorschlag });
    });

    async function senden() {
      const f = datei.files[0];
      if (!f) {
        d.meldung(t('Bitte zuerst eine Projektdatei wählen.'));
        return false;
      }
      const a = await mitErsetzen(ersetzen => {
        const form = new FormData();
        form.append('file', f);
        form.append('name', name.value);
        if (ersetzen) form.append('ersetzen', 'ja');
        return anfragen('/api/project/import', { methode: 'POST', form });
      }, d);
      if (!a) return false;
      await listeLaden();
      return true;
    }
  }

  return {
    // gezeigt: the page has just been opened.
    zeichnen({ gezeigt = false, etag = '' } = {}) {
      const s = u.staat();
      nameFeld.textContent = projektName() || t('Kein Projekt');
      ortFeld.textContent = (s && s.projectPath) || '–';
      const admin = u.darf('admin');
      // The snapshots, like the list below, are for administering and follow every change of
      // the state.
      staende.element.hidden = !admin;
      if (admin && (gezeigt || etag !== staendeGeladen)) {
        staendeGeladen = etag;
        staende.laden();
      }
      if (!admin) staendeGeladen = null;
      // The online backup asks the portal: read when the page opens and after a switch.
      sicherung.element.hidden = !admin;
      const ort = (s && s.projectPath) || '';
      if (admin && (gezeigt || ort !== sicherungFuer)) {
        sicherungFuer = ort;
        sicherung.laden();
      }
      if (!admin) sicherungFuer = null;
      aktionen.hidden = !admin;
      verwaltung.hidden = !admin;
      nurLesen.hidden = admin;
      if (!admin) {
        nurLesen.textContent = t('Anlagen öffnen, anlegen, umbenennen, importieren und löschen darf nur ein Browser mit dem Recht „Verwalten“. Dieser Browser hat das Recht „{rolle}“.', { rolle: u.rolle() || '–' });
        zuletztGeladen = null;
        return;
      }
      // The list follows every change of the state, and is read again when the page opens.
      if (gezeigt || etag !== zuletztGeladen) {
        zuletztGeladen = etag;
        listeLaden();
      }
    },
  };
}
