// The shared event-stream bus: the tabs of one browser hold one connection per stream address
// between them, not one each. One tab is the owner: it opens the event sources for the union
// of the event names every tab wants, relays every event over the channel "dravo-sse" and
// replays the last value of an event to a listener that joins late. The owner is elected
// through the exclusive lock "dravo-sse-owner"; where the browser has no such locks, by
// election over the channel.

const KANAL = 'dravo-sse';
const SPERRE = 'dravo-sse-owner';
const OWNER_TAKT_MS = 2000;
const WUNSCH_TAKT_MS = 5000;
const WUNSCH_ABLAUF_MS = 15000;
const WAHL_NACH_START_MS = 800;
const OWNER_STILLE_MS = 5000;
const WAHL_PRUEF_MS = 250;

// Transient notices are never replayed: a late tab must not act on an old "beenden".
function behalten(name, daten) {
  if (name === 'ui') return false;
  // Plain train-logic messages are a queue, not a state; only the greeting stands for the feed.
  if (name === 'follower') return !!(daten && daten.follower && daten.follower.kind === 'hello');
  return true;
}

// A "blocklock" frame carries what the greeting's "ohneAuskunft" (the display of the gaps without
// sensor information) or one entry of its "locks" (an operator's block lock) stood for, an
// "ablauf" frame its "ablaufLive" and "ablaufSpur": the kept greeting takes it, so that a
// listener who joins later sees the state of now. Null when the frame is none of these or no
// greeting is kept.
export function halloFortschreiben(hallo, daten) {
  const h = hallo && hallo.follower;
  const f = daten && daten.follower;
  if (!h || h.kind !== 'hello' || !f) return null;
  // The automation's live values and trace: a tab that opens later draws them from the greeting.
  if (f.kind === 'ablauf')
    return { ...hallo, follower: { ...h, ablaufLive: f.werte || {}, ablaufSpur: Array.isArray(f.spur) ? f.spur : [] } };
  if (f.kind !== 'blocklock') return null;
  if (f.ohneAuskunft && typeof f.ohneAuskunft === 'object')
    return { ...hallo, follower: { ...h, ohneAuskunft: f.ohneAuskunft } };
  if (typeof f.block === 'string' && typeof f.locked === 'boolean') {
    const locks = h.locks && typeof h.locks === 'object' ? h.locks : {};
    return { ...hallo, follower: { ...h, locks: { ...locks, [f.block]: f.locked } } };
  }
  return null;
}

function schluessel(url, name) {
  return url + '\n' + name;
}

// A partial locomotive list carries only the changed locomotives; it is merged into the last
// full list so that every listener always sees the whole list.
function locoZusammenfuehren(vorher, neu) {
  const teil = neu && neu.loco;
  if (!teil || teil.teil !== true) return neu;
  const alt = vorher && vorher.loco;
  if (!alt || !Array.isArray(alt.locos)) return neu;
  const geaendert = new Map();
  for (const l of teil.locos || []) geaendert.set(l.address, l);
  const locos = alt.locos.map(l => (geaendert.has(l.address) ? geaendert.get(l.address) : l));
  for (const [adresse, l] of geaendert) {
    if (!alt.locos.some(a => a.address === adresse)) locos.push(l);
  }
  return { loco: { ...alt, updated: teil.updated, interfaceId: teil.interfaceId, locos } };
}

// The 100 to 699 ms wait before a tab claims ownership, fixed per tab so that tabs that start
// together do not claim at the same moment.
function wahlVerzug(tabId) {
  let h = 0;
  for (const c of tabId) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return 100 + (h % 600);
}

export class StromBus {
  constructor(tabId, optionen = {}) {
    this.tabId = tabId;
    this.kanal = optionen.kanal || new BroadcastChannel(KANAL);
    this.locks = 'locks' in optionen ? optionen.locks : (navigator.locks || null);
    this.quelleOeffnen = optionen.quelleOeffnen || (url => new EventSource(url));
    this.istOwner = false;
    this.hoerer = new Map();          // key -> Set of callbacks
    this.letzte = new Map();          // key -> data
    this.fremdeWuensche = new Map();  // tab id -> { zeit, wuensche }
    this.quellen = new Map();         // url -> { es, namen }
    this.zustandsHoerer = new Set();
    this.ownerId = null;
    this.ownerZuletzt = 0;
    this.ownerSichtbar = true;
    this.gestartet = Date.now();
    this.wahlTimer = null;
    this.timer = [];
    this.beendet = false;
  }

  start() {
    this.kanal.onmessage = ev => this.nachricht(ev.data);
    if (this.locks) {
      this.locks.request(SPERRE, () => new Promise(freigeben => {
        this.sperreFreigeben = freigeben;
        if (this.beendet) freigeben();
        else this.ownerWerden();
      })).catch(() => {});
    } else {
      this.timer.push(setInterval(() => this.wahlPruefen(), WAHL_PRUEF_MS));
    }
    this.timer.push(setInterval(() => {
      if (this.istOwner) this.senden({ t: 'owner', id: this.tabId, sichtbar: this.sichtbar() });
    }, OWNER_TAKT_MS));
    this.timer.push(setInterval(() => {
      if (!this.istOwner) this.wuenscheMelden();
      this.alteWuenscheVergessen();
    }, WUNSCH_TAKT_MS));
    this.wuenscheMelden();
  }

  // On leaving the page: the owner says goodbye so that another tab takes over at once.
  beenden() {
    if (this.beendet) return;
    if (this.istOwner) this.senden({ t: 'bye', id: this.tabId });
    this.beendet = true;
    this.quellenSchliessen();
    this.istOwner = false;
    for (const t of this.timer) clearInterval(t);
    if (this.sperreFreigeben) this.sperreFreigeben();
    this.kanal.close();
  }

  // Calls fn(data, { replay }) for every event of that name on that stream address; the last
  // value, when there is one, arrives at once as a replay. Returns the function that ends it.
  abonniere(url, name, fn) {
    const k = schluessel(url, name);
    let menge = this.hoerer.get(k);
    const neu = !menge;
    if (neu) {
      menge = new Set();
      this.hoerer.set(k, menge);
    }
    menge.add(fn);
    if (this.letzte.has(k)) {
      const daten = this.letzte.get(k);
      queueMicrotask(() => { if (menge.has(fn)) fn(daten, { replay: true }); });
    }
    if (neu) this.wunschGeaendert();
    return () => {
      menge.delete(fn);
      if (menge.size === 0 && this.hoerer.get(k) === menge) {
        this.hoerer.delete(k);
        this.wunschGeaendert();
      }
    };
  }

  // fn({ offen }) whenever the stream is opened or lost, in every tab.
  beiZustand(fn) {
    this.zustandsHoerer.add(fn);
  }

  sichtbar() {
    return typeof document === 'undefined' || document.visibilityState !== 'hidden';
  }

  senden(nachricht) {
    if (this.beendet) return;
    try {
      this.kanal.postMessage(nachricht);
    } catch {
      // A closed channel during page unload.
    }
  }

  eigeneWuensche() {
    const w = {};
    for (const k of this.hoerer.keys()) {
      const [url, name] = k.split('\n');
      (w[url] ||= []).push(name);
    }
    return w;
  }

  wuenscheMelden() {
    this.senden({ t: 'want', id: this.tabId, wuensche: this.eigeneWuensche() });
  }

  wunschGeaendert() {
    if (this.istOwner) this.quellenAbgleichen();
    else this.wuenscheMelden();
  }

  alteWuenscheVergessen() {
    const grenze = Date.now() - WUNSCH_ABLAUF_MS;
    let geaendert = false;
    for (const [id, w] of this.fremdeWuensche) {
      if (w.zeit < grenze) {
        this.fremdeWuensche.delete(id);
        geaendert = true;
      }
    }
    if (geaendert && this.istOwner) this.quellenAbgleichen();
  }

  gewuenscht() {
    const alle = new Map();
    const dazu = w => {
      for (const [url, namen] of Object.entries(w || {})) {
        if (!alle.has(url)) alle.set(url, new Set());
        for (const n of namen) alle.get(url).add(n);
      }
    };
    dazu(this.eigeneWuensche());
    for (const w of this.fremdeWuensche.values()) dazu(w.wuensche);
    return alle;
  }

  nachricht(n) {
    if (!n || typeof n !== 'object' || n.id === this.tabId) return;
    switch (n.t) {
      case 'want': {
        const vorher = this.fremdeWuensche.get(n.id);
        this.fremdeWuensche.set(n.id, { zeit: Date.now(), wuensche: n.wuensche || {} });
        if (this.istOwner) {
          // A tab new to the owner hears of it at once, not at the next announcement: on a busy
          // machine that can come later than the newcomer's own election.
          if (!vorher) this.senden({ t: 'owner', id: this.tabId, sichtbar: this.sichtbar() });
          this.nachholen(n.id, vorher ? vorher.wuensche : {}, n.wuensche || {});
          this.quellenAbgleichen();
        }
        break;
      }
      case 'event':
        if (this.istOwner || (n.an && n.an !== this.tabId)) break;
        this.ablegenUndVerteilen(n.url, n.name, n.daten, !!n.replay);
        break;
      case 'zustand':
        if (!this.istOwner) this.zustandMelden(n.offen);
        break;
      case 'owner':
        this.ownerGehoert(n.id, n.sichtbar !== false);
        break;
      case 'bye':
        this.fremdeWuensche.delete(n.id);
        if (n.id === this.ownerId) {
          this.ownerId = null;
          this.ownerZuletzt = 0;
          if (!this.locks) this.wahlAnsetzen();
        }
        break;
      default:
        break;
    }
  }

  // Replays to a tab the last values of the names it newly wants.
  nachholen(an, vorher, jetzt) {
    for (const [url, namen] of Object.entries(jetzt)) {
      const alt = new Set((vorher && vorher[url]) || []);
      for (const name of namen) {
        const k = schluessel(url, name);
        if (alt.has(name) || !this.letzte.has(k)) continue;
        this.senden({ t: 'event', id: this.tabId, an, url, name, daten: this.letzte.get(k), replay: true });
      }
    }
  }

  ablegenUndVerteilen(url, name, daten, replay) {
    const k = schluessel(url, name);
    if (name.startsWith('loco:')) daten = locoZusammenfuehren(this.letzte.get(k), daten);
    if (behalten(name, daten)) {
      this.letzte.set(k, daten);
    } else {
      const hallo = halloFortschreiben(this.letzte.get(k), daten);
      if (hallo) this.letzte.set(k, hallo);
    }
    const menge = this.hoerer.get(k);
    if (!menge) return daten;
    for (const fn of [...menge]) {
      try {
        fn(daten, { replay });
      } catch (e) {
        console.error(e);
      }
    }
    return daten;
  }

  zustandMelden(offen) {
    for (const fn of this.zustandsHoerer) fn({ offen });
  }

  // --- owner side -------------------------------------------------------------------------

  ownerWerden() {
    if (this.istOwner || this.beendet) return;
    this.istOwner = true;
    this.ownerId = this.tabId;
    this.senden({ t: 'owner', id: this.tabId, sichtbar: this.sichtbar() });
    this.quellenAbgleichen();
  }

  abdanken() {
    if (!this.istOwner) return;
    this.istOwner = false;
    this.quellenSchliessen();
  }

  quellenSchliessen() {
    for (const q of this.quellen.values()) q.es.close();
    this.quellen.clear();
  }

  // One event source per stream address for the union of wanted names; a new name reopens
  // the source so that the server's replay brings its current value.
  quellenAbgleichen() {
    if (!this.istOwner) return;
    const gewuenscht = this.gewuenscht();
    for (const [url, q] of this.quellen) {
      if (!gewuenscht.has(url)) {
        q.es.close();
        this.quellen.delete(url);
      }
    }
    for (const [url, namen] of gewuenscht) {
      const q = this.quellen.get(url);
      if (q && [...namen].every(n => q.namen.has(n))) continue;
      if (q) q.es.close();
      this.quelleAnlegen(url, namen);
    }
  }

  quelleAnlegen(url, namen) {
    const es = this.quelleOeffnen(url);
    const q = { es, namen: new Set(namen) };
    this.quellen.set(url, q);
    for (const name of q.namen) {
      es.addEventListener(name, ev => {
        if (this.quellen.get(url) !== q) return;
        let daten;
        try {
          daten = JSON.parse(ev.data);
        } catch {
          return;
        }
        const verteilt = this.ablegenUndVerteilen(url, name, daten, false);
        this.senden({ t: 'event', id: this.tabId, url, name, daten: verteilt });
      });
    }
    const zustand = offen => {
      if (this.quellen.get(url) !== q) return;
      this.zustandMelden(offen);
      this.senden({ t: 'zustand', id: this.tabId, offen });
    };
    es.onopen = () => zustand(true);
    es.onerror = () => zustand(false);
  }

  // --- election without locks ------------------------------------------------------------

  ownerGehoert(id, sichtbar) {
    if (this.istOwner) {
      // A visible tab takes over from a hidden owner; otherwise the smaller id resigns.
      const ichSichtbar = this.sichtbar();
      if ((sichtbar && !ichSichtbar) || (sichtbar === ichSichtbar && this.tabId < id)) {
        this.abdanken();
      } else {
        return;
      }
    }
    this.ownerId = id;
    this.ownerZuletzt = Date.now();
    this.ownerSichtbar = sichtbar;
    if (this.wahlTimer && !(this.sichtbar() && !sichtbar)) {
      clearTimeout(this.wahlTimer);
      this.wahlTimer = null;
    }
  }

  wahlPruefen() {
    if (this.istOwner || this.beendet || this.locks) return;
    const jetzt = Date.now();
    const ohneOwner = !this.ownerId && jetzt - this.gestartet >= WAHL_NACH_START_MS;
    const still = this.ownerId && jetzt - this.ownerZuletzt > OWNER_STILLE_MS;
    const verdeckt = this.ownerId && !this.ownerSichtbar && this.sichtbar();
    if (ohneOwner || still || verdeckt) this.wahlAnsetzen();
  }

  wahlAnsetzen() {
    if (this.wahlTimer || this.istOwner || this.beendet) return;
    const angesetzt = Date.now();
    this.wahlTimer = setTimeout(() => {
      this.wahlTimer = null;
      if (this.istOwner || this.beendet) return;
      // Someone else claimed it meanwhile and is visible (or we are hidden too).
      if (this.ownerId && this.ownerZuletzt > angesetzt && (this.ownerSichtbar || !this.sichtbar()))
        return;
      this.ownerWerden();
    }, wahlVerzug(this.tabId));
  }
}

let bus = null;

export function busStarten(tabId) {
  if (!bus) {
    bus = new StromBus(tabId);
    bus.start();
  }
  return bus;
}

export function strombus() {
  return bus;
}
