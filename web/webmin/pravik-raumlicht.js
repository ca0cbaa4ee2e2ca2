// System page "Raumlicht": the switching controllers whose LED modules run a day curve, with
// the curve stored for each, its number of LED modules and whether the model clock runs; one
// curve chosen for one device or for all of them.

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Raumlicht': 'Room light',
  'Die Modellzeit läuft.': 'The model clock runs.',
  'Die Modellzeit steht.': 'The model clock is stopped.',
  'Keine Schaltzentrale mit LED-Modulen eingerichtet.': 'No switching controller with LED modules set up.',
  'Gerät': 'Device',
  'LED-Module': 'LED modules',
  'Kurve': 'Curve',
  'aus': 'off',
  'Kurve {nr}': 'Curve {nr}',
  'nicht gelesen': 'not read',
  'online': 'online',
  'offline': 'offline',
  'Setzen': 'Set',
  'Alle Geräte': 'All devices',
  'Für alle setzen': 'Set for all',
  '{geraete} Gerät(e) mit {leds} LED-Modul(en) gestellt, {fehler} Fehler.':
    '{geraete} device(s) with {leds} LED module(s) set, {fehler} failure(s).',
});

const kurveText = k => (k > 0 ? t('Kurve {nr}', { nr: k }) : t('aus'));

function kurvenWahl(name, wert) {
  const w = el('select', { dataset: { feld: name } }, [0, 1, 2, 3].map(k => el('option', { value: String(k) }, kurveText(k))));
  w.value = String(wert);
  return w;
}

export function raumlichtSeite(u, wurzel) {
  const uhr = el('p', { class: 'leise', dataset: { feld: 'laeuft' } });
  const zeile = el('p', { class: 'seiten-meldung', role: 'status', dataset: { feld: 'raumlicht-meldung' }, hidden: true });
  const koerper = el('tbody');
  const alleWahl = kurvenWahl('alle-kurve', 0);
  const alle = el('button', { type: 'button', dataset: { aktion: 'raumlicht-alle' } }, t('Für alle setzen'));
  alle.addEventListener('click', () => setzen({ kurve: Number(alleWahl.value) }));
  const leer = el('p', { class: 'leise', hidden: true }, t('Keine Schaltzentrale mit LED-Modulen eingerichtet.'));
  const tabelle = el('table', { class: 'raumlicht-liste' },
    el('thead', {}, el('tr', {}, ['Gerät', 'online', 'LED-Module', 'Kurve', ''].map(k => el('th', {}, k ? t(k) : '')))), koerper);
  wurzel.replaceChildren(el('h2', {}, t('Raumlicht')), uhr, leer, tabelle,
                         el('div', { class: 'zeile' }, el('span', {}, t('Alle Geräte')), alleWahl, alle), zeile);

  function zeichnen(geraete) {
    leer.hidden = geraete.length > 0;
    koerper.replaceChildren(...geraete.map(g => {
      const wahl = kurvenWahl('kurve', g.kurve);
      const knopf = el('button', { type: 'button', dataset: { aktion: 'raumlicht-setzen' } }, t('Setzen'));
      knopf.addEventListener('click', () => setzen({ id: g.id, kurve: Number(wahl.value) }));
      return el('tr', { dataset: { id: g.id, kurve: String(g.kurve) } },
        el('td', {}, g.name || g.id),
        el('td', { dataset: { feld: 'online' } }, t(g.online ? 'online' : 'offline')),
        el('td', { dataset: { feld: 'leds' } }, g.leds < 0 ? t('nicht gelesen') : String(g.leds)),
        el('td', { dataset: { feld: 'stand' } }, kurveText(g.kurve)),
        el('td', {}, wahl, ' ', knopf));
    }));
  }

  async function laden() {
    const a = await anfragen('/api/raumlicht');
    if (!a.ok) {
      zeile.textContent = a.meldung;
      zeile.dataset.fehler = 'ja';
      zeile.hidden = false;
      return;
    }
    uhr.textContent = a.daten.laeuft ? t('Die Modellzeit läuft.') : t('Die Modellzeit steht.');
    zeichnen(a.daten.geraete || []);
  }

  async function setzen(json) {
    for (const b of wurzel.querySelectorAll('button')) b.disabled = true;
    const a = await anfragen('/api/raumlicht', { methode: 'POST', json });
    for (const b of wurzel.querySelectorAll('button')) b.disabled = false;
    zeile.textContent = a.ok ? t('{geraete} Gerät(e) mit {leds} LED-Modul(en) gestellt, {fehler} Fehler.', a.daten) : a.meldung;
    zeile.dataset.fehler = a.ok ? 'nein' : 'ja';
    zeile.hidden = false;
    if (a.ok) zeichnen(a.daten.liste || []);
  }

  return {
    zeichnen({ gezeigt = false } = {}) {
      const darf = u.darf('operate');
      alle.hidden = !darf;
      if (gezeigt) laden();
    },
  };
}
