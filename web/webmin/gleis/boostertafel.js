// Booster tiles and the track page's live feeds of the operate mode: a booster module of the
// plan shows its booster's state (on, off, short circuit, overload) from the booster feed the
// shell relays ("follower:booster"), and a click switches it; the blocks a shorted output feeds
// are marked. Turnouts whose end position is not confirmed carry the supervision's alarm
// ("follower:endlagen"), a tile whose station is offline says so ("follower:geraete"), and an
// all-halt stands over the plan ("follower:allhalt").
//
// Names and the program's sentences go in as text nodes only.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { anfragen } from '../api.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';
import { endlageMarke } from '../zubehoer.js';
import { artLabel } from '../halt.js';
import { blockSpeisung, boosterItf, istBooster, modulName } from './kabel.js';

woerterbuchErgaenzen({
  'KURZSCHLUSS': 'SHORT CIRCUIT', 'ÜBERLAST': 'OVERLOAD', 'EIN': 'ON', 'AUS': 'OFF', 'unbekannt': 'unknown',
  'Zentrale offline': 'Station offline',
  '{name}: Booster ein.': '{name}: booster on.', '{name}: Booster aus.': '{name}: booster off.',
  'Kurzschluss am Booster {name}': 'Short circuit at booster {name}',
  '{name} zeigt und schaltet nichts: kein Booster am Bus gefunden.': '{name} shows and switches nothing: no booster found on the bus.',
});

const zahl = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textVon = v => (typeof v === 'string' ? v : '');
const idText = v => (typeof v === 'number' ? geo.zahlText(v) : String(v ?? ''));
const liste = v => (Array.isArray(v) ? v.filter(x => x && typeof x === 'object') : []);

// "an", "aus", "kurz" or "last" of one output (a current at its limit counts as overload).
function kanalStand(k, strom, grenze) {
  if (k === 2) return 'kurz';
  if (k === 1 && zahl(grenze) > 0 && zahl(strom) >= grenze) return 'last';
  return k === 1 ? 'an' : k === 0 ? 'aus' : '';
}
const STAND_TEXT = { kurz: 'KURZSCHLUSS', last: 'ÜBERLAST', an: 'EIN', aus: 'AUS' };

// ctx: modell(), welt(), svg(tag, attrs), text(x, y, inhalt, klasse), kannHandeln(), meldung(text, art).
export function boosterTafeln(ctx) {
  let busse = {};       // interface id -> bus state (modules with their booster data)
  let geraete = null;   // interface id -> run-time status, from the device feed
  let endlagen = {};    // turnout id -> { stoerung, text }
  let allhalt = '';

  // The bus module a tile stands for: by its link, else the one bus with that address.
  function boosterVon(kachel) {
    const itf = boosterItf(kachel.uid);
    const adresse = zahl(kachel.addr) || Number(textVon(kachel.uid).split(':').pop()) || 0;
    if (!(adresse > 0)) return null;
    const treffer = [];
    for (const [id, st] of Object.entries(busse)) {
      if (itf && id !== itf) continue;
      for (const m of liste(st && st.modules)) if (zahl(m.address) === adresse && m.booster) treffer.push({ itf: id, m });
    }
    return treffer.length === 1 ? treffer[0] : null;
  }

  function standVon(kachel) {
    const b = boosterVon(kachel);
    if (!b) return null;
    const d = b.m.booster;
    const grenze = zahl(d.maxCurrentA);
    const a = kanalStand(d.channelA, d.currentA, grenze);
    const kanaele = kachel.type === 'booster' ? [a, kanalStand(d.channelB, d.currentB, grenze)] : [a];
    const gesamt = ['kurz', 'last', 'an', 'aus'].find(s => kanaele.includes(s)) || '';
    return { ...b, kanaele, gesamt };
  }

  function tafeln() {
    return liste((ctx.modell() || {}).modules).filter(m => istBooster(textVon(m.type)));
  }

  // The states drawn on the tiles, the shorted blocks, the turnouts' alarms and the all-halt.
  function zeichnen() {
    const welt = ctx.welt();
    if (!welt || !ctx.modell()) return;
    let g = welt.querySelector('#boostertafeln');
    if (!g) {
      g = ctx.svg('g', { id: 'boostertafeln' });
      welt.append(g);
    }
    const teile = [];
    const kurz = new Set();
    for (const k of tafeln()) {
      const s = standVon(k);
      const x = geo.zahl(k.px), y = geo.zahl(k.py);
      const itf = s ? s.itf : boosterItf(k.uid);
      const offline = !!(itf && geraete && geraete[itf] && geraete[itf].online === false);
      const zustand = offline ? 'offline' : s ? s.gesamt : 'unbekannt';
      const text = offline ? t('Zentrale offline') : s ? s.kanaele.map(z => t(STAND_TEXT[z] || 'unbekannt')).join(' · ') : t('unbekannt');
      const tafel = ctx.svg('g', { class: 'boostertafel ' + zustand, 'data-booster': idText(k.id), 'data-zustand': zustand });
      tafel.append(ctx.svg('rect', { x: x - 2, y: y - 2, width: 94, height: 44, rx: 5 }), ctx.text(x + 45, y + 54, text, 'boosterstand'));
      teile.push(tafel);
      if (s) s.kanaele.forEach((z, i) => { if (z === 'kurz') kurz.add(s.itf + '|' + zahl(s.m.address) + '|' + (i + 1)); });
    }
    g.replaceChildren(...teile);
    // A block whose feeding output is shorted.
    const speisung = blockSpeisung(ctx.modell());
    for (const e of welt.querySelectorAll('[data-obj^="blocks:"]')) {
      const q = speisung.get(e.dataset.obj.slice('blocks:'.length));
      const b = q ? boosterVon(q.modul) : null;
      const an = !!(b && kurz.has(b.itf + '|' + zahl(b.m.address) + '|' + q.port));
      e.classList.toggle('kurzschluss', an);
      if (an) e.dataset.kurzschluss = 'true';
      else delete e.dataset.kurzschluss;
      let titel = e.querySelector(':scope > title.kurz-titel');
      if (an && !titel) {
        titel = ctx.svg('title', { class: 'kurz-titel' });
        e.append(titel);
      }
      if (titel) {
        if (an) titel.textContent = t('Kurzschluss am Booster {name}', { name: modulName(q.modul) });
        else titel.remove();
      }
    }
    for (const e of welt.querySelectorAll('[data-obj^="insts:"]')) {
      const marke = endlageMarke(endlagen, e.dataset.obj.slice('insts:'.length));
      if (marke.art) e.dataset.endlage = marke.art;
      else delete e.dataset.endlage;
      let titel = e.querySelector(':scope > title.endlage-titel');
      if (marke.art && !titel) {
        titel = ctx.svg('title', { class: 'endlage-titel' });
        e.append(titel);
      }
      if (titel) {
        if (marke.art) titel.textContent = marke.text;
        else titel.remove();
      }
    }
    let halt = document.querySelector('#allhalt-band');
    if (!halt) {
      halt = el('p', { id: 'allhalt-band', class: 'allhalt-band', role: 'status', hidden: true });
      document.querySelector('#flaeche').append(halt);
    }
    halt.hidden = !allhalt;
    halt.textContent = allhalt ? t('ALLE HALT aktiv: {art}', { art: artLabel(allhalt) }) : '';
    document.body.dataset.allhalt = allhalt;
  }

  // A relayed event of the shell's stream.
  function strom(name, daten) {
    const f = daten && daten.follower;
    if (!f || typeof f !== 'object') return false;
    if (name === 'follower:booster' && f.kind === 'booster') {
      busse = f.dravoBuses && typeof f.dravoBuses === 'object' ? f.dravoBuses : {};
    } else if (name === 'follower:endlagen' && f.kind === 'endlagen') {
      endlagen = f.stand && typeof f.stand === 'object' ? f.stand : {};
    } else if (name === 'follower:geraete' && f.kind === 'geraete') {
      geraete = f.interfaceStatuses && typeof f.interfaceStatuses === 'object' ? f.interfaceStatuses : {};
    } else if (name === 'follower:allhalt' && f.kind === 'allhalt') {
      allhalt = textVon(f.mode);
    } else {
      return false;
    }
    zeichnen();
    return true;
  }

  // A click on a tile switches its booster: any output on (or shorted) switches all off.
  function klick(ziel) {
    const e = ziel && ziel.closest ? ziel.closest('[data-obj^="modules:"], [data-booster]') : null;
    if (!e) return false;
    const id = e.dataset.booster || e.dataset.obj.slice('modules:'.length);
    const k = tafeln().find(x => idText(x.id) === id);
    if (!k) return false;
    if (ctx.kannHandeln()) schalten(k);
    return true;
  }

  async function schalten(k) {
    const name = modulName(k);
    const s = standVon(k);
    if (!s) {
      ctx.meldung(t('{name} zeigt und schaltet nichts: kein Booster am Bus gefunden.', { name }), 'fehler');
      return;
    }
    const an = s.gesamt !== 'aus';
    const d = s.m.booster;
    const json = { id: s.itf, address: zahl(s.m.address), channelA: an ? 0 : 1,
                   channelB: k.type === 'booster' ? (an ? 0 : 1) : (d.channelB === 0 ? 0 : 1) };
    const a = await anfragen('/api/interfaces/dravobus/channel', { methode: 'POST', json });
    ctx.meldung(a.ok ? t(an ? '{name}: Booster aus.' : '{name}: Booster ein.', { name }) : serverText(a.meldung), a.ok ? 'info' : 'fehler');
  }

  return { zeichnen, strom, klick };
}
