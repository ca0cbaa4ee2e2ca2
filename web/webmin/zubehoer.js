// The accessory panel ("?panel=zubehoer"): one tile per turnout of the track plan with its
// name and stored position. A click switches the turnout to its other position through
// "/api/turnout/switch"; a refusal is shown as text under the tiles. Positions come from
// "/api/turnout/positions" and stay current through the "accessory" and "follower" events of
// the shared stream.

import { t } from './sprache.js';
import { element } from './dialog.js';

const STROM = '/api/stream';

function istWeiche(typ) {
  return typeof typ === 'string' && (typ === 'y' || typ === 'dkw' || typ === 'ekw' || typ === 'dreiweg' ||
    typ.startsWith('turnout') || typ.startsWith('bogen'));
}

function zahl(wert, sonst) {
  const n = typeof wert === 'string' ? Number(wert) : wert;
  return typeof n === 'number' && Number.isFinite(n) ? n : sonst;
}

// The plan's turnouts with what a switch command needs.
export function weichenDesPlans(plan) {
  const insts = plan && plan.model && Array.isArray(plan.model.insts) ? plan.model.insts : [];
  const aus = [];
  for (const i of insts) {
    if (!i || typeof i !== 'object' || !istWeiche(i.type) || i.id === undefined || i.id === null) continue;
    const adresse = zahl(i.swAddr, zahl(i.pvNode, -1));
    if (adresse < 0) continue;
    const id = String(i.id);
    aus.push({
      id,
      name: typeof i.name === 'string' && i.name.trim() ? i.name.trim() : t('Weiche') + ' ' + id,
      interfaceId: typeof i.swInterfaceId === 'string' ? i.swInterfaceId : '',
      protocol: typeof i.swProto === 'string' ? i.swProto : '',
      address: adresse,
      invert: i.swInvert === true,
      pulseMs: zahl(i.pulseMs, 0),
    });
  }
  return aus;
}

export class ZubehoerPanel {
  constructor(wurzel, bus) {
    this.wurzel = wurzel;
    this.bus = bus;
    this.weichen = [];
    this.lagen = {};
    this.kacheln = new Map();
  }

  start() {
    this.aufbauen();
    this.laden();
    this.bus.abonniere(STROM, 'accessory', () => this.lagenLaden());
    this.bus.abonniere(STROM, 'follower', daten => {
      const f = daten && daten.follower;
      if (f && f.kind === 'turnout' && typeof f.id === 'string' && typeof f.pos === 'number') {
        this.lagen[f.id] = f.pos;
        this.zeichnen();
      }
    });
  }

  aufbauen() {
    this.liste = element('div', 'zubehoer-liste');
    this.liste.id = 'zubehoer-liste';
    this.meldung = element('p', 'zubehoer-meldung');
    this.meldung.id = 'zubehoer-meldung';
    this.meldung.hidden = true;
    this.wurzel.replaceChildren(this.liste, this.meldung);
  }

  async laden() {
    try {
      const r = await fetch('/api/trackplan', { cache: 'no-store' });
      if (r.ok) {
        const daten = await r.json();
        this.weichen = weichenDesPlans(daten && daten.trackPlan);
      }
    } catch (_) { /* the next event tries again */ }
    await this.lagenLaden();
  }

  async lagenLaden() {
    try {
      const r = await fetch('/api/turnout/positions', { cache: 'no-store' });
      if (r.ok) {
        const daten = await r.json();
        this.lagen = daten && typeof daten.positions === 'object' && daten.positions ? daten.positions : {};
      }
    } catch (_) { /* keep what is shown */ }
    this.zeichnen();
  }

  zeichnen() {
    if (this.weichen.length === 0) {
      this.liste.replaceChildren(element('p', 'zubehoer-leer', t('Der Gleisplan hat keine schaltbaren Weichen.')));
      this.kacheln.clear();
      return;
    }
    const neu = [];
    for (const w of this.weichen) {
      let k = this.kacheln.get(w.id);
      if (!k) {
        k = element('button', 'zubehoer-kachel');
        k.type = 'button';
        k.dataset.id = w.id;
        k.append(element('span', 'zubehoer-name'), element('span', 'zubehoer-lage'));
        k.addEventListener('click', () => this.schalten(w));
        this.kacheln.set(w.id, k);
      }
      k.querySelector('.zubehoer-name').textContent = w.name;
      const lage = this.lagen[w.id];
      k.dataset.lage = typeof lage === 'number' ? String(lage) : '';
      k.querySelector('.zubehoer-lage').textContent =
        typeof lage === 'number' ? (lage === 0 ? t('gerade') : t('abzweig') + (lage > 1 ? ' ' + lage : '')) : '—';
      neu.push(k);
    }
    this.liste.replaceChildren(...neu);
  }

  async schalten(w) {
    const jetzt = this.lagen[w.id];
    const ziel = jetzt === 1 ? 0 : 1;
    this.meldung.hidden = true;
    const body = {
      name: w.name, interfaceId: w.interfaceId, address: w.address, protocol: w.protocol,
      invert: w.invert, pulseMs: w.pulseMs, turnoutId: w.id, rawValue: ziel,
      state: ziel === 0 ? 'straight' : 'diverging',
    };
    try {
      const r = await fetch('/api/turnout/switch', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
      const text = await r.text();
      if (!r.ok) {
        let meldung = text.trim();
        try {
          const j = JSON.parse(text);
          if (j && typeof j.message === 'string') meldung = j.message;
        } catch (_) { /* plain text */ }
        this.zeigen(meldung || t('Weiche nicht geschaltet') + ` (${r.status})`);
        return;
      }
      this.lagen[w.id] = ziel;
      this.zeichnen();
    } catch (e) {
      this.zeigen(t('Weiche nicht geschaltet: Server nicht erreichbar'));
    }
  }

  zeigen(text) {
    this.meldung.textContent = text;
    this.meldung.hidden = false;
  }
}
