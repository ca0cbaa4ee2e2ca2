// System page "Gleisbild": the plan-wide operating settings of the track plan. So far its
// "Weichen" part: what a command station gets when it connects ("weichenBeimVerbinden"), the
// fall-back of used turnouts to their basic position ("weichenRueckfall", "weichenRueckfallS"),
// all stored in the plan's "settings", and the button that sets the whole layout to its basic
// position, whose answer is shown as text (the run's report follows in the logbook). Its
// "RailCom" part: moving a placed train to where RailCom reads it ("railcom"."umsetzen" in the
// plan's settings) and the automatic direction calibration (the operating option "rcEichLearn").

import { anfragen } from './api.js';
import { el } from './dialog.js';
import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Weichen': 'Turnouts',
  'Weichen beim Verbinden': 'Turnouts on connect',
  'letzte Lage': 'last position',
  'Grundstellung': 'Basic position',
  'nicht stellen': 'do not set',
  'Benutzte Weichen fallen in die Grundstellung zurück': 'Used turnouts fall back to their basic position',
  'Rückfall nach (s)': 'Fall back after (s)',
  'Alle Weichen in Grundstellung': 'All turnouts to their basic position',
  'Grundstellung läuft: {weichen} Weichen, {hand} Hand- und Rückfallweichen bleiben, wie sie sind. Das Ergebnis steht gleich im Logbuch.':
    'Basic position running: {weichen} turnouts, {hand} hand and spring turnouts stay as they are. The result follows in the logbook.',
  'Einstellung nicht gespeichert: {grund}': 'Setting not saved: {grund}',
  'Umsetzen per RailCom': 'Relocate by RailCom',
  'Automatische RC-Richtungseichung (Blöcke aus der Fahrt invertieren)':
    'Automatic RailCom direction calibration (invert blocks from operation)',
});

const VERBINDEN = [['letzte', 'letzte Lage'], ['grund', 'Grundstellung'], ['nicht', 'nicht stellen']];

// The three settings as the plan holds them, each with its default when absent or of another type.
export function weichenEinstellungen(settings) {
  const s = settings && typeof settings === 'object' ? settings : {};
  const v = s.weichenBeimVerbinden;
  return {
    weichenBeimVerbinden: v === 'grund' || v === 'nicht' ? v : 'letzte',
    weichenRueckfall: s.weichenRueckfall === true,
    weichenRueckfallS: typeof s.weichenRueckfallS === 'number' && s.weichenRueckfallS > 0
      ? Math.min(s.weichenRueckfallS, 600) : 10,
  };
}

// The RailCom relocation switch: on only as the boolean true.
export function railcomUmsetzen(settings) {
  const rc = settings && typeof settings === 'object' ? settings.railcom : null;
  return !!rc && typeof rc === 'object' && rc.umsetzen === true;
}

// The answer of the basic-position request as the text under the button.
export function grundstellungText(a) {
  if (a.ok) {
    const d = a.daten || {};
    return t('Grundstellung läuft: {weichen} Weichen, {hand} Hand- und Rückfallweichen bleiben, wie sie sind. Das Ergebnis steht gleich im Logbuch.',
      { weichen: Number(d.weichen) || 0, hand: Number(d.handweichen) || 0 });
  }
  return a.meldung;
}

export function gleisbildSeite(u, wurzel) {
  const verbinden = el('select', { dataset: { einstellung: 'weichenBeimVerbinden' } },
                       ...VERBINDEN.map(([wert, label]) => el('option', { value: wert }, t(label))));
  const rueckfall = el('input', { type: 'checkbox', dataset: { einstellung: 'weichenRueckfall' } });
  const sekunden = el('input', { type: 'number', min: '1', max: '600', step: '1',
                                 dataset: { einstellung: 'weichenRueckfallS' } });
  const knopf = el('button', { type: 'button', dataset: { aktion: 'grundstellung' } }, t('Alle Weichen in Grundstellung'));
  const umsetzen = el('input', { type: 'checkbox', dataset: { einstellung: 'railcomUmsetzen' } });
  const rcEich = el('input', { type: 'checkbox', dataset: { einstellung: 'rcEichLearn' } });
  const meldung = el('p', { class: 'meldung', dataset: { feld: 'meldung' } });
  meldung.hidden = true;
  const zeigen = text => {
    meldung.textContent = text;
    meldung.hidden = !text;
  };
  wurzel.replaceChildren(el('h2', {}, t('Gleisbild')),
    el('div', { class: 'karte breit' },
      el('h3', {}, t('Weichen')),
      el('label', { class: 'feld' }, el('span', {}, t('Weichen beim Verbinden')), verbinden),
      el('label', { class: 'wahl' }, rueckfall, ' ', t('Benutzte Weichen fallen in die Grundstellung zurück')),
      el('label', { class: 'feld' }, el('span', {}, t('Rückfall nach (s)')), sekunden),
      knopf, meldung),
    el('div', { class: 'karte breit' },
      el('h3', {}, 'RailCom'),
      el('label', { class: 'wahl' }, umsetzen, ' ', t('Umsetzen per RailCom')),
      el('label', { class: 'wahl' }, rcEich, ' ', t('Automatische RC-Richtungseichung (Blöcke aus der Fahrt invertieren)'))));

  let plan = null;
  // Typed into and not yet committed: a reload that a save of another setting started must not
  // write the stored seconds over what is being typed.
  let sekundenOffen = false;
  async function laden() {
    const a = await anfragen('/api/trackplan');
    if (!a.ok || !a.daten || !a.daten.trackPlan) return;
    plan = a.daten.trackPlan;
    const e = weichenEinstellungen(plan.model && plan.model.settings);
    verbinden.value = e.weichenBeimVerbinden;
    rueckfall.checked = e.weichenRueckfall;
    if (!sekundenOffen) sekunden.value = String(e.weichenRueckfallS);
    umsetzen.checked = railcomUmsetzen(plan.model && plan.model.settings);
    const rc = await anfragen('/api/betrieb/rc-eich');
    if (rc.ok && rc.daten) rcEich.checked = rc.daten.learn === true;
  }

  // One setting into the plan's "settings"; the server merges it with edits made meanwhile.
  async function setzen(name, wert) {
    if (!plan) await laden();
    if (!plan) return;
    const model = plan.model && typeof plan.model === 'object' ? plan.model : {};
    const settings = model.settings && typeof model.settings === 'object' ? model.settings : {};
    const neu = { ...plan, model: { ...model, settings: { ...settings, [name]: wert } } };
    const a = await anfragen('/api/trackplan', { methode: 'PUT', json: { trackPlan: neu, baseRevision: plan.revision } });
    if (!a.ok) zeigen(t('Einstellung nicht gespeichert: {grund}', { grund: a.meldung }));
    await laden();
  }

  verbinden.addEventListener('change', () => setzen('weichenBeimVerbinden', verbinden.value));
  umsetzen.addEventListener('change', () => {
    const s = plan && plan.model && plan.model.settings;
    const rc = s && s.railcom && typeof s.railcom === 'object' ? s.railcom : {};
    setzen('railcom', { ...rc, umsetzen: umsetzen.checked });
  });
  rcEich.addEventListener('change', async () => {
    const a = await anfragen('/api/betrieb/rc-eich', { methode: 'POST', json: { learn: rcEich.checked } });
    if (!a.ok) zeigen(t('Einstellung nicht gespeichert: {grund}', { grund: a.meldung }));
    await laden();
  });
  rueckfall.addEventListener('change', () => setzen('weichenRueckfall', rueckfall.checked));
  sekunden.addEventListener('input', () => { sekundenOffen = true; });
  sekunden.addEventListener('change', () => {
    sekundenOffen = false;
    const s = Number(sekunden.value);
    if (Number.isFinite(s) && s > 0) setzen('weichenRueckfallS', Math.min(Math.round(s), 600));
    else laden();
  });
  knopf.addEventListener('click', async () => {
    knopf.disabled = true;
    try {
      zeigen(grundstellungText(await anfragen('/api/weichen/grundstellung', { methode: 'POST', json: {} })));
    } finally {
      knopf.disabled = !u.darf('operate');
    }
  });

  return {
    zeichnen({ gezeigt = false } = {}) {
      const bearbeiten = u.darf('edit');
      for (const e of [verbinden, rueckfall, sekunden, umsetzen]) e.disabled = !bearbeiten;
      rcEich.disabled = !u.darf('admin');
      knopf.disabled = !u.darf('operate');
      if (gezeigt) laden();
    },
  };
}
