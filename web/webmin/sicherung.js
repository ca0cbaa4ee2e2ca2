// The project page's card "Online-Sicherung" (for a browser that may administer): whether the
// open project is backed up to the Kaspen account and current there, or a newer version from
// another device waits; set-up with a new name or one of the account's projects, switching off
// and on, "Jetzt sichern" (a conflict offers to save over the newer version), the stored
// versions with "zurückholen", and fetching a layout from the account ("aus der Datenbank
// laden"). The server decides; its refusals are shown with its own German text. After a
// restore or a fetch the shell loads the project again.

import { anfragen } from './api.js';
import { bestaetigen, el, feld, mitteilen } from './dialog.js';
import { serverText, t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Online-Sicherung': 'Online backup',
  'Nicht am Kaspen-Konto angemeldet — die Online-Sicherung braucht eine Anmeldung (System → Kaspen-Konto).':
    'Not signed in to the Kaspen account — the online backup needs a sign-in (System → Kaspen account).',
  'Noch nicht eingerichtet.': 'Not set up yet.',
  'Gesichert als „{name}“ (Nr. {nr}).': 'Backed up as “{name}” (no. {nr}).',
  'Eingerichtet als „{name}“ (Nr. {nr}).': 'Set up as “{name}” (no. {nr}).',
  'noch nichts gesichert': 'nothing saved yet',
  'Noch keine Fassung gesichert — „Jetzt sichern“ legt die erste an.':
    'No version saved yet — “Save now” stores the first one.',
  'Abgeschaltet für dieses Projekt.': 'Switched off for this project.',
  'aktuell': 'up to date',
  'nicht aktuell': 'not up to date',
  'Zuletzt gesichert: {zeit} · {zahl} Fassung(en)': 'Last backup: {zeit} · {zahl} version(s)',
  'Neuerer Stand von {geraet} ({zeit}) im Konto.': 'Newer version from {geraet} ({zeit}) in the account.',
  'einem anderen Rechner': 'another computer',
  'Das Projekt gibt es im Konto nicht mehr — bitte neu einrichten.':
    'The project no longer exists in the account — please set it up again.',
  'Einrichten': 'Set up',
  'Neuer Name im Konto': 'New name in the account',
  'oder ein Projekt des Kontos': 'or a project of the account',
  '— neu anlegen —': '— create new —',
  'Abschalten': 'Switch off',
  'Wieder einschalten': 'Switch on again',
  'Jetzt sichern': 'Save now',
  'Gesichert: Fassung {nr}.': 'Saved: version {nr}.',
  'Unverändert — der Stand im Konto ist schon dieser.': 'Unchanged — the account already holds this state.',
  'Nicht gesichert: {grund}.': 'Not saved: {grund}.',
  'Im Konto liegt ein neuerer Stand von {geraet} ({zeit}).': 'The account holds a newer version from {geraet} ({zeit}).',
  'Trotzdem darüber sichern': 'Save over it anyway',
  'Gesicherte Fassungen': 'Stored versions',
  'Fassung': 'Version',
  'Gerät': 'Device',
  'Notiz': 'Note',
  'Zeitpunkt': 'Time',
  'zurückholen': 'restore',
  'Noch keine Fassungen.': 'No versions yet.',
  'Die Fassungen lassen sich gerade nicht abrufen: {grund}': 'The versions cannot be fetched right now: {grund}',
  'Fassung zurückholen': 'Restore version',
  'Fassung {nr} zurückholen? Der jetzige Stand wird vorher als Datei im Projekte-Ordner gesichert.':
    'Restore version {nr}? The current state is first saved as a file in the projects folder.',
  'Fassung zurückgeholt. Der vorherige Stand liegt als {pfad}.': 'Version restored. The previous state lies at {pfad}.',
  'Aus der Datenbank laden': 'Load from the database',
  'aus der Datenbank laden': 'load from the database',
  'Laden': 'Load',
  'Anlage geladen: {pfad}': 'Layout loaded: {pfad}',
  'Der Sicherheits-Export liegt als {pfad}.': 'The safety export lies at {pfad}.',
  'Abbrechen': 'Cancel',
});

function zeitText(text) {
  return text || '–';
}

export function sicherungKarte(u) {
  const zustand = el('p', { dataset: { feld: 'sicherung-zustand' } });
  const details = el('p', { class: 'leise', dataset: { feld: 'sicherung-details' } });
  const neuer = el('p', { class: 'warnung', dataset: { feld: 'sicherung-neuer' }, hidden: true });
  const meldung = el('p', { class: 'meldung', role: 'status', dataset: { feld: 'sicherung-meldung' }, hidden: true });
  const konflikt = el('div', { class: 'warnung', dataset: { feld: 'sicherung-konflikt' }, hidden: true });

  const name = el('input', { type: 'text', spellcheck: false, dataset: { feld: 'sicherung-name' } });
  const wahl = el('select', { dataset: { feld: 'sicherung-wahl' } });
  const einrichten = knopf(t('Einrichten'), 'sicherung-einrichten', () => einrichtenLos());
  const einrichtung = el('div', { class: 'knopfreihe', dataset: { teil: 'einrichten' } },
    feld(t('Neuer Name im Konto'), name), feld(t('oder ein Projekt des Kontos'), wahl), einrichten);

  const schalter = knopf('', 'sicherung-schalter', () => schalten());
  const jetzt = knopf(t('Jetzt sichern'), 'sicherung-jetzt', () => sichern(0));
  const aktionen = el('div', { class: 'knopfreihe', dataset: { teil: 'aktionen' } }, jetzt, schalter);

  const fassungen = el('tbody');
  const leer = el('p', { class: 'leise', hidden: true, dataset: { feld: 'sicherung-fassungen-leer' } }, t('Noch keine Fassungen.'));
  const fassungsTeil = el('div', { dataset: { teil: 'fassungen' } },
    el('h3', {}, t('Gesicherte Fassungen')),
    el('table', { class: 'anlagen sicherung-fassungen' },
       el('thead', {}, el('tr', {}, el('th', {}, t('Fassung')), el('th', {}, t('Zeitpunkt')),
                                el('th', {}, t('Gerät')), el('th', {}, t('Notiz')), el('th', {}))),
       fassungen),
    leer);

  const konto = el('select', { dataset: { feld: 'sicherung-konto' } });
  const laden = knopf(t('Laden'), 'sicherung-laden', () => ausDatenbank());
  const datenbank = el('div', { class: 'knopfreihe', dataset: { teil: 'datenbank' } },
    feld(t('Aus der Datenbank laden'), konto), laden);

  const karte = el('div', { class: 'karte breit sicherung', dataset: { karte: 'sicherung' } },
    el('h2', {}, t('Online-Sicherung')), zustand, details, neuer, konflikt, meldung,
    einrichtung, aktionen, fassungsTeil, datenbank);

  let stand = null;
  let nummer = 0;

  function knopf(text, aktion, tun) {
    const b = el('button', { type: 'button', dataset: { aktion } }, text);
    b.addEventListener('click', tun);
    return b;
  }

  function melden(text) {
    meldung.textContent = text || '';
    meldung.hidden = !text;
  }

  function zeigen(st) {
    stand = st;
    const eingerichtet = st.projektId > 0;
    einrichtung.hidden = !st.angemeldet || (eingerichtet && !st.fehlt);
    aktionen.hidden = !st.angemeldet || !eingerichtet;
    fassungsTeil.hidden = aktionen.hidden;
    datenbank.hidden = !st.angemeldet;
    schalter.textContent = st.aus ? t('Wieder einschalten') : t('Abschalten');
    jetzt.disabled = !!st.aus;
    neuer.hidden = !st.neuer;
    if (st.neuer)
      neuer.textContent = t('Neuerer Stand von {geraet} ({zeit}) im Konto.',
                            { geraet: st.neuer.geraet || t('einem anderen Rechner'), zeit: zeitText(st.neuer.angelegt) });
    if (!st.angemeldet) {
      zustand.textContent = t('Nicht am Kaspen-Konto angemeldet — die Online-Sicherung braucht eine Anmeldung (System → Kaspen-Konto).');
      details.textContent = '';
    } else if (!eingerichtet) {
      zustand.textContent = t('Noch nicht eingerichtet.');
      details.textContent = serverText(st.fehler || '');
    } else {
      // Set up, but no version stored yet: nothing to be current with.
      const leer = !st.fehlt && !st.fehler && !(st.fassungen > 0) && !st.zuletzt;
      const teile = [leer ? t('Eingerichtet als „{name}“ (Nr. {nr}).', { name: st.name || '', nr: st.projektId })
        : t('Gesichert als „{name}“ (Nr. {nr}).', { name: st.name || '', nr: st.projektId })];
      if (st.aus) teile.push(t('Abgeschaltet für dieses Projekt.'));
      else if (leer) teile.push(t('noch nichts gesichert'));
      else if (!st.fehlt && !st.fehler) teile.push(st.aktuell ? t('aktuell') : t('nicht aktuell'));
      zustand.textContent = teile.join(' · ');
      zustand.dataset.aktuell = st.aktuell ? 'ja' : 'nein';
      details.textContent = st.fehlt ? t('Das Projekt gibt es im Konto nicht mehr — bitte neu einrichten.')
        : st.fehler ? serverText(st.fehler)
        : leer ? t('Noch keine Fassung gesichert — „Jetzt sichern“ legt die erste an.')
        : t('Zuletzt gesichert: {zeit} · {zahl} Fassung(en)', { zeit: zeitText(st.zuletzt), zahl: st.fassungen || 0 });
    }
    const projekte = Array.isArray(st.projekte) ? st.projekte : [];
    wahl.replaceChildren(el('option', { value: '' }, t('— neu anlegen —')),
      ...projekte.map(p => el('option', { value: p.name }, p.name)));
    konto.replaceChildren(...projekte.filter(p => p.id !== st.projektId)
      .map(p => el('option', { value: String(p.id) }, p.name)));
    laden.disabled = konto.options.length === 0;
  }

  async function fassungenLaden() {
    if (!stand || !(stand.projektId > 0) || !stand.angemeldet) {
      fassungen.replaceChildren();
      return;
    }
    const a = await anfragen('/api/projekt/sicherung/staende');
    // A list that could not be fetched is no empty list: the reason instead of "none yet".
    if (!a.ok) {
      fassungen.replaceChildren();
      leer.textContent = t('Die Fassungen lassen sich gerade nicht abrufen: {grund}', { grund: serverText(a.meldung) });
      leer.hidden = false;
      return;
    }
    leer.textContent = t('Noch keine Fassungen.');
    const liste = Array.isArray(a.daten && a.daten.staende) ? a.daten.staende : [];
    fassungen.replaceChildren(...liste.slice().reverse().map(f =>
      el('tr', { dataset: { fassung: f.id } },
         el('td', {}, String(f.id)), el('td', {}, zeitText(f.angelegt)), el('td', {}, f.geraet || ''),
         el('td', {}, serverText(f.notiz || '')),
         el('td', { class: 'knopfreihe' }, knopf(t('zurückholen'), 'sicherung-zurueckholen', () => zurueckholen(f))))));
    leer.hidden = liste.length > 0;
  }

  async function ladenStand() {
    const n = ++nummer;
    const a = await anfragen('/api/projekt/sicherung');
    if (n !== nummer) return;
    if (!a.ok) {
      melden(a.meldung);
      return;
    }
    zeigen(a.daten || {});
    await fassungenLaden();
  }

  async function einrichtenLos() {
    melden('');
    const gewaehlt = wahl.value || name.value;
    const a = await anfragen('/api/projekt/sicherung/einrichten', { methode: 'POST', json: { name: gewaehlt } });
    if (!a.ok) return melden(a.meldung);
    name.value = '';
    zeigen(a.daten || {});
    await fassungenLaden();
  }

  async function schalten() {
    melden('');
    const a = await anfragen('/api/projekt/sicherung/schalter', { methode: 'POST', json: { aus: !(stand && stand.aus) } });
    if (!a.ok) return melden(a.meldung);
    zeigen(a.daten || {});
  }

  async function sichern(ueber) {
    melden('');
    konflikt.hidden = true;
    const a = await anfragen('/api/projekt/sicherung/jetzt', { methode: 'POST', json: ueber > 0 ? { ueber } : undefined });
    if (!a.ok) return melden(a.meldung);
    const e = (a.daten && a.daten.ergebnis) || {};
    if (a.daten && a.daten.stand) zeigen(a.daten.stand);
    if (e.konflikt) {
      const j = e.konflikt.newest || {};
      const ueberKnopf = knopf(t('Trotzdem darüber sichern'), 'sicherung-ueber', () => sichern(j.id));
      konflikt.replaceChildren(
        el('p', {}, t('Im Konto liegt ein neuerer Stand von {geraet} ({zeit}).',
                      { geraet: j.geraet || t('einem anderen Rechner'), zeit: zeitText(j.angelegt) })),
        el('div', { class: 'knopfreihe' }, ueberKnopf));
      konflikt.hidden = false;
    } else if (e.getan) {
      melden(t('Gesichert: Fassung {nr}.', { nr: e.fassung ? e.fassung.id : '' }));
    } else if (e.grund === 'unverändert') {
      melden(t('Unverändert — der Stand im Konto ist schon dieser.'));
    } else {
      melden(t('Nicht gesichert: {grund}.', { grund: e.grund || '' }));
    }
    await fassungenLaden();
  }

  async function zurueckholen(f) {
    if (!(await bestaetigen({
      titel: t('Fassung zurückholen'), ja: t('zurückholen'), name: 'sicherung-zurueckholen',
      text: t('Fassung {nr} zurückholen? Der jetzige Stand wird vorher als Datei im Projekte-Ordner gesichert.', { nr: f.id }),
    })))
      return;
    const a = await anfragen('/api/projekt/sicherung/holen', { methode: 'POST', json: { fassung: f.id } });
    const d = a.daten || {};
    if (!a.ok) return melden(a.meldung);
    if (!d.ok) {
      const teile = [d.fehler || ''];
      if (d.sicherheitsExport) teile.push(t('Der Sicherheits-Export liegt als {pfad}.', { pfad: d.sicherheitsExport }));
      return mitteilen({ titel: t('Fassung zurückholen'), text: teile.join(' ') });
    }
    if (d.stand) zeigen(d.stand);
    melden(t('Fassung zurückgeholt. Der vorherige Stand liegt als {pfad}.', { pfad: d.sicherheitsExport }));
    await u.staatNeuLaden(true);
    await fassungenLaden();
  }

  async function ausDatenbank() {
    const id = Number(konto.value);
    if (!(id > 0)) return;
    const a = await anfragen('/api/projekt/sicherung/laden', { methode: 'POST', json: { projektId: id } });
    const d = a.daten || {};
    if (!a.ok) return melden(a.meldung);
    if (!d.ok) return mitteilen({ titel: t('Aus der Datenbank laden'), text: d.fehler || '' });
    if (d.stand) zeigen(d.stand);
    melden(t('Anlage geladen: {pfad}', { pfad: d.path }));
    await u.staatNeuLaden(true);
    await fassungenLaden();
  }

  return { element: karte, laden: ladenStand };
}
