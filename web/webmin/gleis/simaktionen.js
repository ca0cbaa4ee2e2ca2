// The dry run's own commands for the chosen train on the operate page: put it on the virtual
// layout (block, the end its nose points to, optionally the position of its front in cm) or
// take it off again. Shown only while a dry run is active. The train tracking is not told: it
// finds the train from the virtual sensors, as it would on the real layout.

import { el } from '../dialog.js';
import { t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Trockenbetrieb: virtuelle Anlage': 'Dry run: virtual layout',
  'Aufgleisen': 'Put on', 'Abgleisen': 'Take off', 'Nase zu': 'Nose towards',
  'Vorderkante in cm (leer: von selbst)': 'Front in cm (empty: chosen by itself)',
  'Auf der virtuellen Anlage: {zug} in {block}.': 'On the virtual layout: {zug} in {block}.',
  'Von der virtuellen Anlage genommen: {zug}.': 'Taken off the virtual layout: {zug}.',
  'Erst einen Block wählen.': 'Choose a block first.',
});

// u: auswahl(), zugName(id), bloecke() -> block ids, blockName(id), endeName(block, ende),
// kannHandeln(), beschaeftigt(train), handeln(train, pfad, json, gut), meldung(text, art).
export function simAktionen(u) {
  let aktiv = false;
  const block = el('select', { id: 'simblock' });
  const nase = el('select', { id: 'simnase' });
  const cm = el('input', { id: 'simcm', type: 'number', min: '0', step: '0.1' });
  const knopf = (art, text, fn) => el('button', { type: 'button', dataset: { simAktion: art },
                                                  on: { click: () => fn(u.auswahl()) } }, t(text));
  const element = el('section', { id: 'simaktionen', hidden: true },
    el('h4', {}, t('Trockenbetrieb: virtuelle Anlage')),
    el('label', { class: 'feld' }, el('span', {}, t('Block')), block),
    el('label', { class: 'feld' }, el('span', {}, t('Nase zu')), nase),
    el('label', { class: 'feld' }, el('span', {}, t('Vorderkante in cm (leer: von selbst)')), cm),
    el('div', { class: 'knoepfe' }, knopf('auf', 'Aufgleisen', aufgleisen), knopf('ab', 'Abgleisen', abgleisen)));

  function aufgleisen(train) {
    const b = block.value;
    if (!b) return u.meldung(t('Erst einen Block wählen.'), 'fehler');
    const json = { train, block: b, nose: Number(nase.value) };
    // An empty field leaves the position to the virtual layout; 0 is a position.
    if (cm.value.trim() !== '' && Number.isFinite(Number(cm.value))) json.cm = Number(cm.value);
    return u.handeln(train, '/api/sim/aufgleisen', json,
      () => t('Auf der virtuellen Anlage: {zug} in {block}.', { zug: u.zugName(train), block: u.blockName(b) }));
  }

  function abgleisen(train) {
    return u.handeln(train, '/api/sim/abgleisen', { train },
      () => t('Von der virtuellen Anlage genommen: {zug}.', { zug: u.zugName(train) }));
  }

  // The choices follow the plan; what was chosen stays chosen while it exists.
  function wahlFuellen(liste, eintraege, vorgabe) {
    const soll = eintraege.map(([wert, text]) => wert + '\u0000' + text).join('\u0001');
    if (liste.dataset.stand === soll) return;
    const vorher = liste.dataset.stand === undefined ? vorgabe : liste.value;
    liste.replaceChildren(...eintraege.map(([wert, text]) => el('option', { value: wert }, text)));
    liste.dataset.stand = soll;
    if (eintraege.some(([wert]) => wert === vorher)) liste.value = vorher;
  }

  const teil = {
    element,
    // The "sim" member of the state answer.
    stand(sim) {
      aktiv = !!(sim && typeof sim === 'object' && sim.active === true);
      this.zeichnen();
    },
    zeichnen() {
      element.hidden = !aktiv;
      if (!aktiv) return;
      wahlFuellen(block, u.bloecke().map(id => [id, u.blockName(id)]));
      // The route's own choice without a nose end is end 1.
      wahlFuellen(nase, [0, 1].map(ende => [String(ende), u.endeName(block.value, ende)]), '1');
      const aus = !u.kannHandeln() || u.beschaeftigt(u.auswahl());
      for (const k of element.querySelectorAll('[data-sim-aktion]')) k.disabled = aus;
    },
  };
  // The nose ends are named by what lies beyond them in the chosen block.
  block.addEventListener('change', () => teil.zeichnen());
  return teil;
}
