// The track page's copy of the block runs: a block's spans grown from its anchor, its pieces
// ordered from one end to the other and trimmed to the spans, its two ends, end 0 as the
// driving map picks it, positions in cm from end 0 and back, and the sensor key the page
// matches feedback channels by. The program's driving map stays the authority; the shared
// vector file checks that both give the same runs and positions.

import * as geo from './geometrie.js';

const K = geo.KONST;

export const blockfaehig = art => art === 'straight' || art === 'curve' || art === 'flex' ||
  art === 'buffer' || art === 'uncoupler';

const abstand = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);

// The sample index t denotes on a line of n samples.
export function probeBei(n, t) {
  if (n === 0) return 0;
  const i = geo.naechste(t * (n - 1));
  if (!(i > 0)) return 0;
  return i >= n - 1 ? n - 1 : i;
}

// The pieces, lines and separators of one plan, looked up once per computation.
export class Linien {
  constructor(modell, param, form = null) {
    this.m = modell;
    this.param = param;
    this.form = form;
    this.stuecke = new Map();
    for (const i of Array.isArray(modell.insts) ? modell.insts : []) {
      if (i && typeof i === 'object' && !this.stuecke.has(geo.zahl(i.id))) this.stuecke.set(geo.zahl(i.id), i);
    }
    this.cache = new Map();
    this.trenner = (Array.isArray(modell.separators) ? modell.separators : []).filter(s => s && typeof s === 'object');
    this.naehte = null;
  }

  stueck(id) { return this.stuecke.get(geo.zahl(id)) || null; }

  linien(id) {
    const key = geo.zahl(id);
    if (this.cache.has(key)) return this.cache.get(key);
    const p = this.stueck(key);
    const l = p ? geo.instanzLinien(p, this.param, p.type === 'flex' ? null : this.form && this.form(p)) : [];
    this.cache.set(key, l);
    return l;
  }

  sepPunkt(line, id, t) {
    const l = this.linien(id);
    if (!l.length) return null;
    const li = line >= 0 && line < l.length ? l[line] : l[0];
    return li.samples.length ? li.samples[probeBei(li.samples.length, t)] : null;
  }

  sepNah(line, id, p) {
    for (const s of this.trenner) {
      if (geo.zahl(s.pieceId) !== id || geo.zahl(s.line) !== line) continue;
      const q = this.sepPunkt(line, id, geo.zahl(s.t));
      if (q && abstand(q, p) < K.trennFangPx) return true;
    }
    return false;
  }

  abschnitte(line, id) {
    const l = this.linien(id)[line];
    if (!l || !l.samples.length) return [{ lo: 0, hi: 1 }];
    const erst = l.samples[0], letzt = l.samples[l.samples.length - 1];
    const schnitte = [];
    for (const s of this.trenner) {
      if (geo.zahl(s.pieceId) !== id || geo.zahl(s.line) !== line) continue;
      const p = this.sepPunkt(line, id, geo.zahl(s.t));
      if (p && abstand(p, erst) >= K.trennFangPx && abstand(p, letzt) >= K.trennFangPx) schnitte.push(geo.zahl(s.t));
    }
    schnitte.sort((a, b) => a - b);
    const out = [];
    let lo = 0;
    for (const c of schnitte) { out.push({ lo, hi: c }); lo = c; }
    out.push({ lo, hi: 1 });
    return out;
  }

  abschnittBei(line, id, t) {
    const a = this.abschnitte(line, id);
    for (let k = 0; k < a.length; k++) if (a[k].lo - K.tEps <= t && t <= a[k].hi + K.tEps) return k;
    return 0;
  }

  // The seams between paired handover pieces that let blocks through.
  durchNaehte() {
    if (this.naehte) return this.naehte;
    const gruppen = new Map();
    for (const i of this.stuecke.values()) {
      if (i.type !== 'uebergabe' || typeof i.marke !== 'string' || !i.marke) continue;
      if (!gruppen.has(i.marke)) gruppen.set(i.marke, []);
      gruppen.get(i.marke).push(i);
    }
    this.naehte = [];
    for (const g of gruppen.values()) {
      if (g.length !== 2 || g[0].blockDurch !== true || g[1].blockDurch !== true) continue;
      const pa = geo.instanzPorts(g[0], this.param), pb = geo.instanzPorts(g[1], this.param);
      if (pa.length && pb.length) this.naehte.push([pa[0], pb[0]]);
    }
    return this.naehte;
  }

  durchNaht(p) {
    for (const [a, b] of this.durchNaehte()) {
      if (abstand(a, p) < K.fangPx) return b;
      if (abstand(b, p) < K.fangPx) return a;
    }
    return null;
  }

  // Pieces with a line end within the snap distance of p, in plan order.
  mitEndeNahe(p) {
    if (!this.endenIndex) {
      this.endenIndex = [];
      for (const i of this.stuecke.values()) {
        for (const l of this.linien(i.id)) {
          if (!l.samples.length) continue;
          this.endenIndex.push([l.samples[0], i], [l.samples[l.samples.length - 1], i]);
        }
      }
    }
    const out = [];
    for (const [q, i] of this.endenIndex) if (abstand(q, p) < K.fangPx && !out.includes(i)) out.push(i);
    return out;
  }

  // The spans of the block whose anchor lies on this line at t: {pieceId, line, tLo, tHi}.
  spannen(pieceId, lineF, t) {
    const anker = this.stueck(pieceId);
    if (!anker || !blockfaehig(anker.type)) return [];
    const line = Number.isFinite(lineF) ? Math.trunc(lineF) : 0;
    const besucht = new Set(), schlange = [];
    const knoten = (p, l, k) => { const key = p + '|' + l + '|' + k; if (!besucht.has(key)) { besucht.add(key); schlange.push([p, l, k]); } };
    knoten(geo.zahl(pieceId), line, this.abschnittBei(line, geo.zahl(pieceId), t));
    const out = [];
    while (schlange.length) {
      const [p, l, k] = schlange.shift();
      const piece = this.stueck(p);
      if (!piece || !blockfaehig(piece.type)) continue;
      const ls = this.linien(p);
      if (l < 0 || l >= ls.length || !ls[l].samples.length) continue;
      const ab = this.abschnitte(l, p);
      if (k < 0 || k >= ab.length) continue;
      out.push({ pieceId: p, line: l, tLo: ab[k].lo, tHi: ab[k].hi });
      for (const w of [ab[k].lo, ab[k].hi]) {
        const pts = ls[l].samples;
        let e;
        if (w <= K.tEps) e = pts[0];
        else if (w >= 1 - K.tEps) e = pts[pts.length - 1];
        else continue;
        if (this.sepNah(l, p, e)) continue;
        const weiter = [e];
        const n = this.durchNaht(e);
        if (n) weiter.push(n);
        for (const q of weiter) {
          for (const ni of this.mitEndeNahe(q)) {
            const nid = geo.zahl(ni.id);
            if (nid === p || !blockfaehig(ni.type)) continue;
            this.linien(nid).forEach((nl, m) => {
              const s = nl.samples;
              if (!s.length) return;
              let g, ende;
              if (abstand(s[0], q) < K.fangPx) { g = 0; ende = s[0]; }
              else if (abstand(s[s.length - 1], q) < K.fangPx) { g = 1; ende = s[s.length - 1]; }
              else return;
              if (this.sepNah(m, nid, ende)) return;
              knoten(nid, m, this.abschnittBei(m, nid, g));
            });
          }
        }
      }
    }
    return out;
  }

  // The piece's A and B ends.
  enden(piece) {
    const ps = geo.instanzPorts(piece, this.param, piece.type === 'flex' ? null : this.form && this.form(piece));
    if (!ps.length) return [{ x: 0, y: 0 }, { x: 0, y: 0 }];
    let a = ps[0], b = ps[ps.length - 1];
    for (const p of ps) { if (p.id === 'A') a = p; if (p.id === 'B') b = p; }
    return [a, b];
  }

  // The pieces in order from the end that joins no other piece of the list, each with its
  // samples in the plan's direction and Dir +1 or −1 for the run's direction.
  laufOrdnung(ids) {
    let kand = ids.map(id => this.stueck(id)).filter(p => p && blockfaehig(p.type));
    if (!kand.length) return [];
    const endenVon = new Map(kand.map(p => [geo.zahl(p.id), this.enden(p)]));
    const lage = p => {
      const s = this.linien(p.id)[0];
      const mitte = s && s.samples.length ? s.samples[Math.floor((s.samples.length - 1) / 2)] : null;
      return { e: endenVon.get(geo.zahl(p.id)), mitte };
    };
    const doppelt = new Set();
    for (const p of kand) for (const q of kand) {
      if (!(geo.zahl(q.id) < geo.zahl(p.id))) continue;
      const x = lage(p), y = lage(q);
      if (!x.mitte || !y.mitte) continue;
      const nah = (u, v) => abstand(u, v) < K.fangPx;
      const enden = (nah(x.e[0], y.e[0]) && nah(x.e[1], y.e[1])) || (nah(x.e[0], y.e[1]) && nah(x.e[1], y.e[0]));
      if (enden && nah(x.mitte, y.mitte)) doppelt.add(geo.zahl(p.id));
    }
    kand = kand.filter(p => !doppelt.has(geo.zahl(p.id)));
    const verbunden = (q, ohne) => {
      for (const p of kand) {
        const id = geo.zahl(p.id);
        if (id === ohne) continue;
        const [a, b] = endenVon.get(id);
        if (abstand(a, q) < K.fangPx) return { beiA: true, id };
        if (abstand(b, q) < K.fangPx) return { beiA: false, id };
      }
      return null;
    };
    const ueberNaht = (q, ohne) => {
      let v = verbunden(q, ohne);
      if (!v) { const n = this.durchNaht(q); if (n) v = verbunden(n, ohne); }
      return v;
    };
    let aktuell = geo.zahl(kand[0].id), beiA = true;
    for (const p of kand) {
      const id = geo.zahl(p.id), [a, b] = endenVon.get(id);
      if (!ueberNaht(a, id)) { aktuell = id; beiA = true; break; }
      if (!ueberNaht(b, id)) { aktuell = id; beiA = false; break; }
    }
    const out = [], besucht = new Set();
    let s = 0;
    for (;;) {
      if (aktuell === 0 || besucht.has(aktuell)) break;
      besucht.add(aktuell);
      const p = this.stueck(aktuell);
      if (!p) break;
      const l = this.linien(aktuell)[0];
      const proben = l ? l.samples : [];
      let len = geo.polyLen(proben);
      if (len === 0) len = 1;
      out.push({ id: aktuell, dir: beiA ? 1 : -1, s0: s, len, proben });
      const [a, b] = endenVon.get(aktuell);
      s += len;
      const v = ueberNaht(beiA ? b : a, aktuell);
      if (!v) break;
      aktuell = v.id;
      beiA = v.beiA;
    }
    return out;
  }
}

// The way over the track from p to q (a block end to the next block's end): the lines of the
// pieces joined end to end in between, a turnout by the route its position uses; an empty list
// when the two points meet, null when no way of at most `tiefe` pieces is found.
export function gleisZwischen(linien, p, q, tiefe = 12) {
  if (abstand(p, q) < K.fangPx) return [];
  let rand = [{ punkt: p, weg: [], stuecke: new Set() }];
  for (let n = 0; n < tiefe && rand.length; n++) {
    const weiter = [];
    for (const r of rand) {
      for (const piece of linien.mitEndeNahe(r.punkt)) {
        const id = geo.zahl(piece.id);
        if (r.stuecke.has(id)) continue;
        const alle = linien.linien(id);
        // A turnout whose position is not known offers each of its routes.
        const offen = alle.some(l => !l.blass) ? alle.filter(l => !l.blass) : alle;
        for (const l of offen) {
          if (l.samples.length < 2) continue;
          const s = l.samples, vorn = abstand(s[0], r.punkt) < K.fangPx, hinten = abstand(s[s.length - 1], r.punkt) < K.fangPx;
          if (!vorn && !hinten) continue;
          const pts = vorn ? s : [...s].reverse();
          const weg = r.weg.concat(pts);
          const ende = pts[pts.length - 1];
          if (abstand(ende, q) < K.fangPx) return weg;
          weiter.push({ punkt: ende, weg, stuecke: new Set([...r.stuecke, id]) });
        }
      }
    }
    rand = weiter.slice(0, 64);
  }
  return null;
}

// The run cut to the spans; every piece then runs in run direction (Dir +1).
export function aufSpannenKuerzen(lauf, spans) {
  if (!lauf.length || !spans.length) return lauf;
  const out = [];
  let s0 = 0;
  for (const l of lauf) {
    let hat = false, lo = 0, hi = 0;
    for (const s of spans) {
      if (s.pieceId !== l.id) continue;
      lo = hat ? Math.min(lo, s.tLo) : s.tLo;
      hi = hat ? Math.max(hi, s.tHi) : s.tHi;
      hat = true;
    }
    if (!hat) continue;
    const m = l.proben.length, n = Math.max(1, m - 1);
    let i0 = Math.max(0, geo.naechste(lo * n)), i1 = Math.min(n, geo.naechste(hi * n));
    if (i1 <= i0) { i0 = 0; i1 = n; }
    if (m === 0) continue;
    if (i1 >= m) i1 = m - 1;
    const stueck = l.proben.slice(i0, i1 + 1);
    if (l.dir === -1) stueck.reverse();
    const len = geo.polyLen(stueck);
    if (len < 1) continue;
    out.push({ id: l.id, dir: 1, s0, len, proben: stueck });
    s0 += len;
  }
  return out.length ? out : lauf;
}

// The block's two ends: the ends of its spans that touch no other span.
export function blockEnden(linien, spans) {
  const alle = [];
  for (const s of spans) {
    const ls = linien.linien(s.pieceId);
    if (!ls.length) continue;
    const l = s.line >= 0 && s.line < ls.length ? ls[s.line] : ls[0];
    const n = l.samples.length;
    if (n < 2) continue;
    const i = probeBei(n, s.tLo), j = probeBei(n, s.tHi);
    if (i >= j) continue;
    alle.push({ x: l.samples[i].x, y: l.samples[i].y }, { x: l.samples[j].x, y: l.samples[j].y });
  }
  const nahAnAnderem = (k, p) => alle.some((o, i) => i !== k && abstand(o, p) < K.fangPx);
  return alle.filter((e, k) => {
    if (nahAnAnderem(k, e)) return false;
    const n = linien.durchNaht(e);
    return !(n && nahAnAnderem(k, n));
  });
}

export const laufLaenge = lauf => lauf.reduce((s, l) => s + l.len, 0);

// Share of the polyline before the foot of p, and the distance to it.
function projektion(pts, p) {
  if (!pts.length) return { anteil: 0, d: Infinity };
  if (pts.length === 1) return { anteil: 0, d: abstand(pts[0], p) };
  let vorher = 0, best = { d: Infinity, vorher: 0, t: 0, len: 0 };
  for (let i = 1; i < pts.length; i++) {
    const dx = pts[i].x - pts[i - 1].x, dy = pts[i].y - pts[i - 1].y;
    let q = dx * dx + dy * dy;
    const len = Math.sqrt(q);
    if (q === 0) q = 1e-6;
    const t = Math.min(1, Math.max(0, ((p.x - pts[i - 1].x) * dx + (p.y - pts[i - 1].y) * dy) / q));
    const d = Math.hypot(pts[i - 1].x + t * dx - p.x, pts[i - 1].y + t * dy - p.y);
    if (d < best.d) best = { d, vorher, t, len };
    vorher += len;
  }
  return { anteil: vorher > 0 ? (best.vorher + best.t * best.len) / vorher : 0, d: best.d };
}

// The position along the run (px from its start) of the foot nearest to p; null on no run.
export function projRunS(lauf, p) {
  if (!lauf.length) return null;
  let best = null, bestP = null;
  for (const l of lauf) {
    const pr = projektion(l.proben, p);
    if (!best || pr.d < bestP.d) { best = l; bestP = pr; }
  }
  return best.dir > 0 ? best.s0 + bestP.anteil * best.len : best.s0 + (1 - bestP.anteil) * best.len;
}

// The point at run position s (px from the run's start) and its heading in degrees.
export function punktAufLauf(lauf, s) {
  if (!lauf.length) return null;
  let l = lauf[lauf.length - 1];
  for (const x of lauf) if (s <= x.s0 + x.len) { l = x; break; }
  const pts = l.dir > 0 ? l.proben : [...l.proben].reverse();
  let rest = Math.min(l.len, Math.max(0, s - l.s0)) * geo.polyLen(pts) / (l.len || 1);
  for (let i = 1; i < pts.length; i++) {
    const seg = abstand(pts[i - 1], pts[i]);
    if (rest <= seg || i === pts.length - 1) {
      const f = seg > 0 ? Math.min(1, rest / seg) : 0;
      return { x: pts[i - 1].x + f * (pts[i].x - pts[i - 1].x), y: pts[i - 1].y + f * (pts[i].y - pts[i - 1].y),
               a: Math.atan2(pts[i].y - pts[i - 1].y, pts[i].x - pts[i - 1].x) * 180 / Math.PI };
    }
    rest -= seg;
  }
  return pts.length ? { x: pts[0].x, y: pts[0].y, a: 0 } : null;
}

// A block's run with its measures: the run, where its two ends project onto it (a … b px),
// and which of them is end 0 (the one in the first half of the run, as the driving map has it).
export function blockLauf(linien, block) {
  const anker = block && block.anchor;
  if (!anker) return null;
  const spans = linien.spannen(anker.pieceId, geo.zahl(anker.line), geo.zahl(anker.t));
  const ids = [];
  for (const s of spans) if (!ids.includes(s.pieceId)) ids.push(s.pieceId);
  const lauf = aufSpannenKuerzen(linien.laufOrdnung(ids), spans);
  if (!lauf.length) return null;
  const T = laufLaenge(lauf);
  const enden = blockEnden(linien, spans).map(e => ({ ...e, s: projRunS(lauf, e) }));
  let a = 0, b = T;
  const ss = enden.map(e => e.s).filter(s => s !== null);
  if (ss.length && Math.max(...ss) - Math.min(...ss) >= 1) {
    a = Math.max(0, Math.min(...ss));
    b = Math.min(T, Math.max(...ss));
  }
  const ende0 = enden.find(e => e.s !== null && e.s < T / 2) || null;
  // Positions count from end 0: from a when end 0 lies at the run's start, else from b.
  const vonAnfang = !ende0 || Math.abs(ende0.s - a) <= Math.abs(ende0.s - b);
  return { lauf, T, a, b, enden, ende0, vonAnfang };
}

// The position of p on the block in cm from end 0 (lenCm the block's length in cm).
export function blockCmAmPunkt(m, lenCm, p) {
  const s = projRunS(m.lauf, p);
  if (s === null) return null;
  if (!(m.b > m.a)) return 0;
  const f = Math.min(1, Math.max(0, (s - m.a) / (m.b - m.a)));
  return (m.vonAnfang ? f : 1 - f) * lenCm;
}

// The point c cm from end 0 (the inverse of blockCmAmPunkt), with its heading.
export function punktAmCm(m, lenCm, c) {
  const f = lenCm > 0 ? Math.min(1, Math.max(0, c / lenCm)) : 0;
  return punktAufLauf(m.lauf, m.a + (m.vonAnfang ? f : 1 - f) * (m.b - m.a));
}

// The run position (px) of c cm from end 0, unclamped beyond the block's ends.
export function laufSAmCm(m, lenCm, c) {
  const f = lenCm > 0 ? c / lenCm : 0;
  return m.a + (m.vonAnfang ? f : 1 - f) * (m.b - m.a);
}

// ---- sensor keys ------------------------------------------------------------------------------

const BLANK = /^[ \t\r\n\u00a0]*/;
function leser(s) {
  let r = s;
  const blanks = () => { r = r.replace(BLANK, ''); };
  return {
    zahl() {
      blanks();
      const m = /^[0-9]+/.exec(r);
      if (!m || m[0].length > 9) return null;
      r = r.slice(m[0].length);
      return Number(m[0]);
    },
    zeichen(c) { blanks(); if (r[0] !== c) return false; r = r.slice(1); return true; },
    praefix(liste) { blanks(); for (const w of liste) if (r.startsWith(w)) { r = r.slice(w.length); return true; } return false; },
    ende() { blanks(); return r === ''; },
  };
}

function paar(l) {
  const m = l.zahl();
  if (m === null || !l.zeichen('.')) return null;
  const k = l.zahl();
  if (k === null || !l.ende()) return null;
  return [m, k];
}

// Module and contact of a sensor address in any of its notations, or null.
export function melderLies(text) {
  const klein = String(text).replace(/[A-Z]/g, c => c.toLowerCase());
  const p = paar(leser(klein));
  if (p) return p[1] >= 1 ? p : null;
  let l = leser(klein);
  if (l.praefix(['loconet', 'ln', 'l'])) {
    const n = l.zahl();
    if (n !== null && l.ende() && n >= 1 && n <= 4096) return [10000 + n, 1];
  }
  l = leser(klein);
  if (l.praefix(['can', 'c'])) {
    const a = paar(l);
    if (a && a[0] >= 1 && a[0] <= 255 && a[1] >= 1 && a[1] <= 8) return [20000 + a[0], a[1]];
  }
  return null;
}

// The canonical key of a sensor address; text that does not parse is its own key, trimmed.
export function schluessel(text) {
  const a = melderLies(text);
  return a ? a[0] + '.' + a[1] : String(text ?? '').replace(/^[ \t\r\n\u00a0]+|[ \t\r\n\u00a0]+$/g, '');
}
