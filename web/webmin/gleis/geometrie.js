// The track page's copy of the track geometry: the numbers, the sampling, the piece shapes, the
// flex tracks, the turntables and transfer tables, the drawing scale and the lengths in cm.
// The program's driving map stays the authority; this copy must give the same ports, joints and
// lengths, which the shared vector file checks on both sides.

export const KONST = Object.freeze({
  gauge: 22, sleeperLen: 42, sleeperSpacing: 19, sleeperWidth: 6, straightLen: 120,
  curveR: 220, curveR2: 279, curveDeg: 30, turnoutR: 220, turnoutDeg: 30,
  bogenMainR: 300, bogenBranchR: 165, bogenDeg: 30, crossDeg: 30, bufferLen: 46, pad: 9,
  fangPx: 8, trennFangPx: 12,
  schrittPx: 2, flexSchrittPx: 6, bezierTeile: 24, maxTeile: 100000,
  parallelEps: 1e-9, herzAbstandGauge: 0.55,
  stubStandardDeg: 8, stubMaxDeg: 70,
  prellbockExtraX: 6, prellbockExtraY: 6, uebergabeExtraX: 8, uebergabeExtraY: 9,
  kreuzungsweicheBezierK: 0.34, kreuzungsweichePortWinkel: [195, 165, 345, 15],
  flexEps: 1e-6, flexEndenEps: 1e-9, bogenRadiusEps: 1e-9, biarcNennerEps: 1e-12,
  splineMinParam: 0.001,
  biarcRaster: 64, biarcRunden: 60, biarcRand: 1e-6, goldenerSchnitt: 0.6180339887498949,
  biarcBesserRel: 1e-9, radiusZugabePx: 0.5, flexPunktMinPx: 0.5, hermiteProbenFaktor: 1.4,
  hermiteMinProben: 6,
  andockFangPx: 50, verschiebungPx: 0.5,
  drehscheibenRaster: [24, 30, 36, 40, 48], drehscheibenRasterStandard: 30,
  segmentSchritte: [5, 7.5, 10, 12, 15, 20, 22.5, 25, 30], segmentSchrittStandard: 7.5,
  abgangLuftPx: 4, drehscheibeMinRadius: 84, abgangStummelPx: 10, segmentDrehpunktPx: 2,
  buehneLaengeStandard: 200, buehneLaengeMin: 120, buehneLaengeMax: 600,
  segmentPositionenStandard: 5, schiebePositionenStandard: 4, buehnePositionenMax: 16,
  buehneRandPx: 4, buehneLinieTeilPx: 8, buehneExtraPx: 6, segmentExtraHintenPx: 16,
  maxLaufTiefe: 40, blockAtToleranzT: 0.02, probeT: 0.05, linienRandT: 0.001,
  seitenAbstandGauge: 0.6, tEps: 1e-9,
  standardBlockCm: 200,
  geradeCmJeSpur: { Z: 11.0, N: 11.1, TT: 16.6, H0: 20.0, 0: 30.0, 1: 30.0, G: 30.0 },
  geradeCmStandard: 20, minMessBloecke: 3, standardToleranzCm: 0.5,
  abzweigGrad: 12, maxFuellSchritte: 40, gleichPunktPx: 0.01,
});

const K = KONST;
const RAD = Math.PI / 180;

export function standardParameter() {
  return {
    gauge: K.gauge, sleeperLen: K.sleeperLen, sleeperSpacing: K.sleeperSpacing,
    sleeperWidth: K.sleeperWidth, straightLen: K.straightLen, curveR: K.curveR,
    curveR2: K.curveR2, curveDeg: K.curveDeg, turnoutR: K.turnoutR, turnoutDeg: K.turnoutDeg,
    bogenMainR: K.bogenMainR, bogenBranchR: K.bogenBranchR, bogenDeg: K.bogenDeg,
    crossDeg: K.crossDeg, bufferLen: K.bufferLen, pad: K.pad,
  };
}

// ---- primitives -------------------------------------------------------------------------------

const punkt = (x, y, a = 0, seg = 0) => ({ x, y, a, seg });
export const gerade = len => ({ bogen: false, len });
export const bogen = (r, deg, dir) => ({ bogen: true, r, deg, dir });
export const abstand = (p, q) => Math.hypot(p.x - q.x, p.y - q.y);

// Halves away from zero, as the program rounds.
export function naechste(v) { return v < 0 ? -Math.round(-v) : Math.round(v); }

function teileZahl(v, min) {
  if (!(v >= min)) return min;
  return v > K.maxTeile ? K.maxTeile : Math.trunc(v);
}

export function norm360(a) {
  let r = a % 360;
  if (r < 0) r += 360;
  if (r >= 360) r = 0;
  return r;
}

export function samplePath(parts, x0, y0, a0, step = K.schrittPx) {
  if (!(step > 0)) step = K.schrittPx;
  const out = [punkt(x0, y0, a0)];
  let x = x0, y = y0, a = a0;
  for (const p of parts) {
    if (!p.bogen) {
      const n = teileZahl(naechste(p.len / step), 1);
      const c = Math.cos(a * RAD), s = Math.sin(a * RAD);
      for (let i = 1; i <= n; i++) {
        const d = p.len * i / n;
        out.push(punkt(x + c * d, y + s * d, a));
      }
      x += c * p.len;
      y += s * p.len;
      continue;
    }
    const dir = p.dir === 0 || p.dir === undefined ? 1 : p.dir;
    const n = teileZahl(naechste(p.r * p.deg * RAD / step), 2);
    const a0r = a * RAD, k = p.r / dir;
    for (let i = 1; i <= n; i++) {
      const phi = p.deg * i / n, th = a0r + dir * phi * RAD;
      out.push(punkt(x + k * (Math.sin(th) - Math.sin(a0r)), y + k * (Math.cos(a0r) - Math.cos(th)),
                     a + dir * phi));
    }
    const th = a0r + dir * p.deg * RAD;
    x += k * (Math.sin(th) - Math.sin(a0r));
    y += k * (Math.cos(a0r) - Math.cos(th));
    a += dir * p.deg;
  }
  return out;
}

export function offset(p, d) {
  return punkt(p.x - Math.sin(p.a * RAD) * d, p.y + Math.cos(p.a * RAD) * d);
}

export function schienenPunkte(samples, gauge) {
  return [samples.map(p => offset(p, -gauge / 2)), samples.map(p => offset(p, gauge / 2))];
}

export function segSchnitt(p1, p2, p3, p4) {
  const den = (p2.x - p1.x) * (p4.y - p3.y) - (p2.y - p1.y) * (p4.x - p3.x);
  if (Math.abs(den) < K.parallelEps) return null;
  const t = ((p3.x - p1.x) * (p4.y - p3.y) - (p3.y - p1.y) * (p4.x - p3.x)) / den;
  if (t < 0 || t > 1) return null;
  const u = ((p3.x - p1.x) * (p2.y - p1.y) - (p3.y - p1.y) * (p2.x - p1.x)) / den;
  if (u < 0 || u > 1) return null;
  return punkt(p1.x + t * (p2.x - p1.x), p1.y + t * (p2.y - p1.y));
}

export function schienenSchnitt(a, b) {
  let best = null;
  for (let i = 1; i < a.length; i++) {
    for (let j = 1; j < b.length; j++) {
      const q = segSchnitt(a[i - 1], a[i], b[j - 1], b[j]);
      if (q && (!best || q.x < best.x)) best = q;
    }
  }
  return best;
}

export function winkelBeiX(s, x) {
  for (let k = 1; k < s.length; k++) {
    const x0 = s[k - 1].x, x1 = s[k].x;
    if (x >= Math.min(x0, x1) && x <= Math.max(x0, x1)) {
      const div = x1 === x0 ? 1 : x1 - x0;
      return s[k - 1].a + (x - x0) / div * (s[k].a - s[k - 1].a);
    }
  }
  return null;
}

export function herzstueck(stock, branch, gauge) {
  const [sL, sR] = schienenPunkte(stock, gauge);
  const [bL, bR] = schienenPunkte(branch, gauge);
  const s = stock[0];
  let best = null, bestD = 0;
  for (const [ra, rb] of [[sL, bL], [sL, bR], [sR, bL], [sR, bR]]) {
    const q = schienenSchnitt(ra, rb);
    if (!q) continue;
    const d = abstand(q, s);
    if (d <= K.herzAbstandGauge * gauge) continue;
    if (!best || d < bestD) { best = q; bestD = d; }
  }
  if (best) return punkt(best.x, best.y, winkelBeiX(branch, best.x) ?? 0);
  const m = Math.min(stock.length, branch.length);
  let idx = m - 1;
  for (let i = 1; i < m; i++) if (abstand(stock[i], branch[i]) >= gauge / 2) { idx = i; break; }
  const f = branch[idx];
  return punkt(f.x, f.y, f.a);
}

export function bezier(p0, c1, c2, p3, n) {
  if (!(n >= 1)) n = K.bezierTeile;
  const out = [];
  for (let j = 0; j <= n; j++) {
    const t = j / n, u = 1 - t;
    const a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push(punkt(a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y));
  }
  return out;
}

export function drehen(x, y, deg) {
  const c = Math.cos(deg * RAD), s = Math.sin(deg * RAD);
  return [x * c - y * s, x * s + y * c];
}

export function portNachWelt(port, px, py, rot) {
  const [rx, ry] = drehen(port.x, port.y, rot);
  return { id: port.id, x: px + rx, y: py + ry, angle: norm360(port.angle + rot) };
}

export function weltPorts(px, py, rot, shape) {
  return shape.ports.map(p => portNachWelt(p, px, py, rot));
}

export function inWelt(samples, px, py, rot) {
  return samples.map(s => {
    const [rx, ry] = drehen(s.x, s.y, rot);
    return punkt(px + rx, py + ry, s.a + rot);
  });
}

// ---- the piece catalogue ----------------------------------------------------------------------

const oder = (v, std) => (v ? v : std);
const port = (id, x, y, angle) => ({ id, x, y, angle });
const endPort = (id, s) => { const e = s[s.length - 1]; return port(id, e.x, e.y, norm360(e.a)); };
const lokal = teil => samplePath([teil], 0, 0, 0);
const STAMM = { value: 'stamm', label: 'Stamm' };
const ABZWEIG = { value: 'abzweig', label: 'Abzweig' };

function form(name, art = 'plain', hand = '', sleeperMode = 'along') {
  return { name, kind: art, hand, sleeperMode, paths: [], ports: [], frog: [], states: [], lagen: [],
           routes: {}, decor: null, bboxExtra: [] };
}

function geradeForm(name, len) {
  const b = form(name);
  b.paths.push({ samples: lokal(gerade(len)), role: '' });
  b.ports = [port('A', 0, 0, 180), port('B', len, 0, 0)];
  return b;
}

function weiche(links, p) {
  const b = form(links ? 'Weiche links' : 'Weiche rechts', 'turnout', links ? 'left' : 'right', 'perRoute');
  const stamm = lokal(gerade(p.straightLen));
  const abzweig = lokal(bogen(p.turnoutR, p.turnoutDeg, links ? -1 : 1));
  b.ports = [port('A', 0, 0, 180), port('B', p.straightLen, 0, 0), endPort('C', abzweig)];
  b.frog = [herzstueck(stamm, abzweig, p.gauge)];
  b.paths = [{ samples: stamm, role: 'stamm' }, { samples: abzweig, role: 'abzweig' }];
  b.states = [STAMM, ABZWEIG];
  return b;
}

function stummel(v) {
  if (v === undefined || v === null) return K.stubStandardDeg;
  return Math.min(K.stubMaxDeg, Math.max(0, zahl(v)));
}

function bogenweiche(links, p, o) {
  const b = form(links ? 'Bogenweiche links' : 'Bogenweiche rechts', 'turnout', links ? 'left' : 'right',
                 'perRoute');
  const dir = links ? -1 : 1;
  const stamm = lokal(bogen(p.curveR, p.curveDeg + stummel(o.stubB), dir));
  const abzweig = lokal(bogen(p.curveR2, p.curveDeg + stummel(o.stubC), dir));
  b.ports = [port('A', 0, 0, 180), endPort('B', stamm), endPort('C', abzweig)];
  b.frog = [herzstueck(stamm, abzweig, p.gauge)];
  b.paths = [{ samples: stamm, role: 'stamm' }, { samples: abzweig, role: 'abzweig' }];
  b.states = [STAMM, ABZWEIG];
  return b;
}

function dreiweg(p) {
  const b = form('Dreiwegweiche', 'turnout', '', 'perRoute');
  const stamm = lokal(gerade(p.straightLen));
  const up = lokal(bogen(p.turnoutR, p.turnoutDeg, -1));
  const down = lokal(bogen(p.turnoutR, p.turnoutDeg, 1));
  b.ports = [port('A', 0, 0, 180), port('B', p.straightLen, 0, 0), endPort('C', up), endPort('D', down)];
  b.frog = [herzstueck(stamm, up, p.gauge), herzstueck(stamm, down, p.gauge)];
  b.paths = [{ samples: stamm, role: 'stamm' }, { samples: up, role: 'up' }, { samples: down, role: 'down' }];
  b.states = [{ value: 'up', label: 'Links' }, STAMM, { value: 'down', label: 'Rechts' }];
  return b;
}

function yWeiche(p) {
  const b = form('Y-Weiche', 'turnout', '', 'perRoute');
  const up = lokal(bogen(p.turnoutR, p.turnoutDeg, -1));
  const down = lokal(bogen(p.turnoutR, p.turnoutDeg, 1));
  b.ports = [port('A', 0, 0, 180), endPort('B', up), endPort('C', down)];
  b.paths = [{ samples: up, role: 'up' }, { samples: down, role: 'down' }];
  b.states = [{ value: 'up', label: 'Links' }, { value: 'down', label: 'Rechts' }];
  return b;
}

// The shortest decimal form of a number, as the program writes it.
export function zahlText(x) {
  if (!Number.isFinite(x)) return Number.isNaN(x) ? 'NaN' : (x > 0 ? '+Inf' : '-Inf');
  return String(x);
}

function kreuzung(p, o) {
  const b = form('', 'crossing', '', 'crossing');
  const d = oder(zahl(o.crossDeg), p.crossDeg);
  const L = p.straightLen, h = L / 2;
  if (d === 90) {
    b.name = 'Kreuzung 90°';
    b.paths = [{ samples: samplePath([gerade(L)], -h, 0, 0), role: '' },
               { samples: samplePath([gerade(L)], 0, -h, 90), role: '' }];
    b.ports = [port('A', -h, 0, 180), port('B', h, 0, 0), port('C', 0, -h, 270), port('D', 0, h, 90)];
  } else {
    b.name = 'Kreuzung ' + zahlText(d) + '°';
    const m = d / 2, cx = -h * Math.cos(m * RAD), sy = h * Math.sin(m * RAD);
    const p1 = samplePath([gerade(L)], cx, -sy, m), p2 = samplePath([gerade(L)], cx, sy, -m);
    const e1 = p1[p1.length - 1], e2 = p2[p2.length - 1];
    b.ports = [port('A', p1[0].x, p1[0].y, norm360(m + 180)), port('B', e1.x, e1.y, norm360(m)),
               port('C', p2[0].x, p2[0].y, norm360(180 - m)), port('D', e2.x, e2.y, norm360(-m))];
    b.paths = [{ samples: p1, role: '' }, { samples: p2, role: '' }];
  }
  b.frog = [punkt(0, 0)];
  return b;
}

function kreuzungsweiche(doppelt, p, o) {
  const b = form('', 'slip', '', 'crossing');
  const half = p.crossDeg / 2;
  let W, off, D;
  if (zahl(o.geo) === 2) {
    const t = p.turnoutR * Math.tan(p.turnoutDeg / 2 * RAD);
    W = 2 * t * Math.cos(half * RAD);
    off = t * Math.sin(half * RAD);
    D = 2 * t;
  } else {
    W = p.straightLen;
    off = W / 2 * Math.tan(half * RAD);
    D = W / Math.cos(half * RAD);
  }
  const w = K.kreuzungsweichePortWinkel;
  const A = port('A', -W / 2, -off, w[0]), B = port('B', -W / 2, off, w[1]);
  const C = port('C', W / 2, -off, w[2]), Dp = port('D', W / 2, off, w[3]);
  b.ports = [A, B, C, Dp];
  const ad = samplePath([gerade(D)], A.x, A.y, half), bc = samplePath([gerade(D)], B.x, B.y, -half);
  const k = K.kreuzungsweicheBezierK * W;
  const entlang = (q, wk) => punkt(q.x + k * Math.cos(wk * RAD), q.y + k * Math.sin(wk * RAD));
  b.routes = {
    AD: ad, BC: bc,
    AC: bezier(A, entlang(A, 15), entlang(C, 165), C, K.bezierTeile),
    BD: bezier(B, entlang(B, 345), entlang(Dp, 195), Dp, K.bezierTeile),
  };
  b.paths = [{ samples: ad, role: '' }, { samples: bc, role: '' }];
  b.frog = [punkt(0, 0)];
  for (const v of ['AD', 'BC', 'AC', 'BD'].slice(0, doppelt ? 4 : 3)) {
    b.states.push({ value: v, label: v[0] + '\u2013' + v[1] });
  }
  const einAntrieb = doppelt && zahl(o.antriebe) === 1;
  b.lagen = einAntrieb
    ? [{ label: 'beide gerade', wege: ['AD', 'BC'] }, { label: 'beide Bogen', wege: ['AC', 'BD'] }]
    : b.states.map(z => ({ label: z.label, wege: [z.value] }));
  b.name = !doppelt ? 'EKW' : einAntrieb ? 'DKW (ein Antrieb)' : 'DKW';
  return b;
}

function prellbock(uebergabe, p) {
  const b = form(uebergabe ? 'Übergabepunkt' : 'Prellbock');
  b.paths.push({ samples: lokal(gerade(p.bufferLen)), role: '' });
  b.ports = [port('A', 0, 0, 180)];
  b.decor = { type: uebergabe ? 'uebergabe' : 'buffer', x: p.bufferLen };
  const ex = uebergabe ? K.uebergabeExtraX : K.prellbockExtraX;
  const ey = p.gauge / 2 + (uebergabe ? K.uebergabeExtraY : K.prellbockExtraY);
  b.bboxExtra = [punkt(p.bufferLen + ex, ey), punkt(p.bufferLen + ex, -ey)];
  return b;
}

// ---- turntables and transfer tables -----------------------------------------------------------

export const istBuehne = kind => kind === 'turntable' || kind === 'segmentscheibe' || kind === 'schiebebuehne';

function buehneLaenge(o) {
  const l = zahl(o.laenge) > 0 ? zahl(o.laenge) : K.buehneLaengeStandard;
  return Math.min(K.buehneLaengeMax, Math.max(K.buehneLaengeMin, l));
}

function buehnePositionen(o, standard) {
  const n = naechste(zahl(o.positionen));
  if (!(n >= 2)) return standard;
  return n > K.buehnePositionenMax ? K.buehnePositionenMax : n;
}

function buehneAbgaenge(max, standard, o) {
  const liste = Array.isArray(o.abgaenge) ? o.abgaenge : [];
  const r = [...new Set(liste.filter(i => typeof i === 'number' && Number.isFinite(i)).map(Math.trunc)
    .filter(i => i >= 0 && i < max))].sort((a, b) => a - b);
  return r.length ? r : standard;
}

const radiusFuer = (p, eng) => (p.gauge + K.abgangLuftPx) / (2 * Math.sin(eng / 2 * RAD));

export function gleisabstand(p) { return 2 * p.turnoutR * (1 - Math.cos(p.turnoutDeg * RAD)); }

export function drehscheibeMass(p, o) {
  const N = K.drehscheibenRaster.includes(zahl(o.raster)) ? zahl(o.raster) : K.drehscheibenRasterStandard;
  const abgaenge = buehneAbgaenge(N, [0, Math.trunc(N / 2)], o);
  let eng = 360;
  for (let k = 0; k < abgaenge.length; k++) {
    const a = abgaenge[k], b = abgaenge[(k + 1) % abgaenge.length];
    let gap = ((b - a + N) % N) * 360 / N;
    if (gap === 0) gap = 360;
    eng = Math.min(eng, gap);
  }
  const R = eng < 360 ? Math.max(K.drehscheibeMinRadius, radiusFuer(p, eng)) : K.drehscheibeMinRadius;
  return { n: N, abgaenge, r: R, rg: R - K.abgangStummelPx };
}

export function segmentMass(p, o) {
  const schritt = K.segmentSchritte.includes(zahl(o.schritt)) ? zahl(o.schritt) : K.segmentSchrittStandard;
  const facher = Math.floor(180 / schritt + 1e-9) + 1;
  const N = Math.min(facher, buehnePositionen(o, K.segmentPositionenStandard));
  const abgaenge = buehneAbgaenge(N, [...Array(N).keys()], o);
  let eng = 0;
  for (let k = 1; k < abgaenge.length; k++) {
    const d = (abgaenge[k] - abgaenge[k - 1]) * schritt;
    if (k === 1 || d < eng) eng = d;
  }
  const rMin = eng > 0 ? radiusFuer(p, eng) : 0;
  const L = Math.max(buehneLaenge(o), rMin - K.abgangStummelPx);
  return { schritt, n: N, abgaenge, l: L, r: L + K.abgangStummelPx, w0: -(N - 1) / 2 * schritt };
}

export function schiebeMass(p, o) {
  const N = buehnePositionen(o, K.schiebePositionenStandard);
  const L = buehneLaenge(o);
  let abst = zahl(o.abstand) > 0 ? zahl(o.abstand) : gleisabstand(p);
  abst = Math.max(abst, p.gauge + K.abgangLuftPx);
  const standard = [0];
  for (let i = N; i < 2 * N; i++) standard.push(i);
  return { n: N, l: L, abstand: abst, abgaenge: buehneAbgaenge(2 * N, standard, o), r: L / 2 + K.abgangStummelPx,
           y0: -(N - 1) / 2 * abst };
}

function abgang(b, i, x0, y0, w, len, px, py) {
  b.paths.push({ samples: samplePath([gerade(len)], x0, y0, w), role: '' });
  b.ports.push(port('G' + i, px, py, norm360(w)));
}

function buehnenForm(name, art) {
  const b = form(name, 'plain', '', 'none');
  b.decor = { type: art, x: 0 };
  return b;
}

function drehscheibe(p, o) {
  const m = drehscheibeMass(p, o);
  const b = buehnenForm('Drehscheibe', 'turntable');
  const e = m.rg + K.buehneExtraPx;
  b.bboxExtra = [punkt(-e, -e), punkt(e, e)];
  for (const i of m.abgaenge) {
    const w = 360 / m.n * i, c = Math.cos(w * RAD), s = Math.sin(w * RAD);
    abgang(b, i, m.rg * c, m.rg * s, w, m.r - m.rg, m.r * c, m.r * s);
  }
  return b;
}

function segmentscheibe(p, o) {
  const m = segmentMass(p, o);
  const b = buehnenForm('Segmentdrehscheibe', 'segmentscheibe');
  for (const i of m.abgaenge) {
    const w = m.w0 + i * m.schritt, c = Math.cos(w * RAD), s = Math.sin(w * RAD);
    abgang(b, i, m.l * c, m.l * s, w, K.abgangStummelPx, m.r * c, m.r * s);
  }
  abgang(b, m.n, -K.segmentDrehpunktPx, 0, 180, K.abgangStummelPx, -K.segmentDrehpunktPx - K.abgangStummelPx, 0);
  const h = K.segmentExtraHintenPx;
  b.bboxExtra = [punkt(-h, -h), punkt(-h, h)];
  const r = m.l + K.buehneExtraPx;
  for (let k = 0; k <= 8; k++) {
    const w = m.w0 - m.schritt / 2 + k * m.n * m.schritt / 8;
    b.bboxExtra.push(punkt(r * Math.cos(w * RAD), r * Math.sin(w * RAD)));
  }
  return b;
}

function schiebebuehne(p, o) {
  const m = schiebeMass(p, o);
  const b = buehnenForm('Schiebebühne', 'schiebebuehne');
  for (const i of m.abgaenge) {
    const y = m.y0 + (i % m.n) * m.abstand;
    if (i < m.n) abgang(b, i, -m.l / 2, y, 180, K.abgangStummelPx, -m.r, y);
    else abgang(b, i, m.l / 2, y, 0, K.abgangStummelPx, m.r, y);
  }
  const e = K.buehneExtraPx, yo = m.y0 - m.abstand / 2 - e;
  b.bboxExtra = [punkt(-m.l / 2 - e, yo), punkt(m.l / 2 + e, -yo)];
  return b;
}

// The stored position of a bridge as a whole number: a number rounded, a text holding a decimal
// integer; anything else reads 0.
function gespeicherteLage(v) {
  if (typeof v === 'number') return naechste(v);
  if (typeof v !== 'string') return 0;
  let t = v.replace(/^[ \t\n\r\v\f]+|[ \t\n\r\v\f]+$/g, '');
  if (t.startsWith('+')) t = t.slice(1);
  if (!/^-?[0-9]+$/.test(t)) return 0;
  const b = BigInt(t);
  return b > 9223372036854775807n || b < -9223372036854775808n ? 0 : Number(b);
}

function lageMod(n, inst) {
  if (!(n > 0)) return 0;
  const v = gespeicherteLage(inst.state);
  return v >= 0 && Number.isFinite(v) ? Math.trunc(v % n) : 0;
}

// The position a bridge stands in: a turntable's modulo its raster, the others' at most the last.
export function buehneLage(n, inst) {
  if (inst.type === 'turntable') return lageMod(n, inst);
  return Math.min(n - 1, lageMod(2 ** 30, inst));
}

function bruecke(inst, sx, sy, w, l) {
  const k = teileZahl(Math.ceil(l / K.buehneLinieTeilPx), 2);
  const c = Math.cos(w * RAD), s = Math.sin(w * RAD);
  const px = zahl(inst.px), py = zahl(inst.py), rot = zahl(inst.rot);
  const heading = norm360(w + rot);
  const out = [];
  for (let j = 0; j <= k; j++) {
    const t = l * j / k;
    const [rx, ry] = drehen(sx + t * c, sy + t * s, rot);
    out.push(punkt(px + rx, py + ry, heading));
  }
  return out;
}

// The bridge of a placed turntable or transfer table as a line in the drawing, in its position.
export function buehneLinie(inst, p) {
  const o = optionen(inst);
  if (inst.type === 'segmentscheibe') {
    const m = segmentMass(p, o);
    return bruecke(inst, 0, 0, m.w0 + m.schritt * buehneLage(m.n, inst), m.l - K.buehneRandPx);
  }
  if (inst.type === 'schiebebuehne') {
    const m = schiebeMass(p, o);
    const l = m.l - K.buehneRandPx;
    return bruecke(inst, -l / 2, m.y0 + m.abstand * buehneLage(m.n, inst), 0, l);
  }
  const m = drehscheibeMass(p, o);
  const w = 360 * buehneLage(m.n, inst) / m.n, b = m.rg - K.buehneRandPx;
  return bruecke(inst, -b * Math.cos(w * RAD), -b * Math.sin(w * RAD), w, 2 * b);
}

// The options of a piece as the plan stores them ("length" beside "opts").
export function optionen(inst) {
  return { ...(inst && typeof inst.opts === 'object' && inst.opts ? inst.opts : {}), len: zahl(inst && inst.length) };
}

const RADIUS_NAMEN = ['curveR', 'curveR2', 'turnoutR', 'bogenMainR', 'bogenBranchR'];

export function bauen(kind, p, o = {}) {
  switch (kind) {
    case 'straight': return geradeForm('Gerade', oder(zahl(o.len), p.straightLen));
    case 'curve': {
      const b = form(typeof o.label === 'string' && o.label ? o.label : 'Kurve');
      const r = RADIUS_NAMEN.includes(o.Rkey) ? p[o.Rkey] : oder(zahl(o.R), p.curveR);
      b.paths.push({ samples: samplePath([bogen(r, oder(zahl(o.deg), p.curveDeg), oder(zahl(o.dir), 1))], 0, 0, 0),
                     role: '' });
      b.ports = [port('A', 0, 0, 180), endPort('B', b.paths[0].samples)];
      return b;
    }
    case 'turnout_left': case 'turnout_right': return weiche(kind === 'turnout_left', p);
    case 'bogen_left': case 'bogen_right': return bogenweiche(kind === 'bogen_left', p, o);
    case 'dreiweg': return dreiweg(p);
    case 'y': return yWeiche(p);
    case 'crossing': return kreuzung(p, o);
    case 'dkw': case 'ekw': return kreuzungsweiche(kind === 'dkw', p, o);
    case 'buffer': case 'uebergabe': return prellbock(kind === 'uebergabe', p);
    case 'uncoupler': {
      const b = geradeForm('Entkupplungsgleis', p.straightLen);
      b.decor = { type: 'uncoupler', x: p.straightLen / 2 };
      return b;
    }
    case 'turntable': return drehscheibe(p, o);
    case 'segmentscheibe': return segmentscheibe(p, o);
    case 'schiebebuehne': return schiebebuehne(p, o);
    default: return geradeForm('Gerade', p.straightLen);
  }
}

// ---- flex tracks ------------------------------------------------------------------------------

const v2 = (x, y) => ({ x, y });
const plus = (a, b) => v2(a.x + b.x, a.y + b.y);
const minus = (a, b) => v2(a.x - b.x, a.y - b.y);
const mal = (k, a) => v2(k * a.x, k * a.y);
const dot = (a, b) => a.x * b.x + a.y * b.y;
const vlen = a => Math.hypot(a.x, a.y);
const richtung = deg => v2(Math.cos(deg * RAD), Math.sin(deg * RAD));
const grad = a => Math.atan2(a.y, a.x) / RAD;

export function bogenProben(S, T, E, step = K.flexSchrittPx) {
  if (!(step > 0)) step = K.flexSchrittPx;
  const c = minus(E, S), L = vlen(c), tl = vlen(T);
  const t = tl > 0 ? mal(1 / tl, T) : T;
  if (L < K.flexEps) return [punkt(S.x, S.y, grad(t))];
  const n = v2(-t.y, t.x), cn = dot(c, n);
  const out = [];
  if (Math.abs(cn) < K.flexEps) {
    const m = teileZahl(naechste(L / step), 1), h = grad(c);
    for (let i = 0; i <= m; i++) { const q = plus(S, mal(i / m, c)); out.push(punkt(q.x, q.y, h)); }
    return out;
  }
  const r = L * L / (2 * cn), C = plus(S, mal(r, n)), R = Math.abs(r);
  const a0 = Math.atan2(S.y - C.y, S.x - C.x);
  let sigma = Math.atan2(E.y - C.y, E.x - C.x) - a0;
  const zweiPi = 2 * Math.PI;
  if (r > 0) { while (sigma < 0) sigma += zweiPi; while (sigma > zweiPi) sigma -= zweiPi; }
  else { while (sigma > 0) sigma -= zweiPi; while (sigma < -zweiPi) sigma += zweiPi; }
  const m = teileZahl(naechste(R * Math.abs(sigma) / step), 2);
  const quer = sigma >= 0 ? 90 : -90;
  for (let i = 0; i <= m; i++) {
    const phi = a0 + sigma * i / m;
    out.push(punkt(C.x + R * Math.cos(phi), C.y + R * Math.sin(phi), phi / RAD + quer));
  }
  return out;
}

function bogenRadius(S, T, E) {
  const c = minus(E, S), cl = dot(c, c), cn = Math.abs(T.x * c.y - T.y * c.x);
  return cn > K.bogenRadiusEps * Math.sqrt(cl) ? cl / (2 * cn) : Infinity;
}

function biarcRadius(P1, T1, P2, T2, d1, d2) {
  const Q1 = plus(P1, mal(d1, T1)), Q2 = minus(P2, mal(d2, T2));
  const J = mal(1 / (d1 + d2), plus(mal(d2, Q1), mal(d1, Q2)));
  let l = vlen(minus(Q2, Q1));
  if (!(l !== 0) || Number.isNaN(l)) l = 1;
  return Math.min(bogenRadius(P1, T1, J), bogenRadius(J, mal(1 / l, minus(Q2, Q1)), P2));
}

function biarcGliedBei(P1, T1, P2, T2, v, vv, lam) {
  const k = 1 - dot(T1, T2), u = plus(mal(lam, T1), mal(1 - lam, T2)), vu = dot(v, u);
  const nenner = vu + Math.sqrt(Math.max(0, vu * vu + 2 * lam * (1 - lam) * k * vv));
  if (!(nenner > K.biarcNennerEps)) return null;
  const s = vv / nenner;
  if (!Number.isFinite(s)) return null;
  const g = { lam, d1: lam * s, d2: (1 - lam) * s, r: 0 };
  g.r = biarcRadius(P1, T1, P2, T2, g.d1, g.d2);
  return g;
}

const biarcBesser = (g, best) => !!g && (!best || g.r > best.r * (1 + K.biarcBesserRel));

function biarcRundester(P1, T1, P2, T2, v, vv) {
  const N = K.biarcRaster;
  const bei = lam => biarcGliedBei(P1, T1, P2, T2, v, vv, lam);
  let best = null, bIdx = -1;
  const probiere = i => { const g = bei(i / N); if (biarcBesser(g, best)) { best = g; bIdx = i; } };
  probiere(N / 2);
  for (let k = 1; k < N / 2; k++) { probiere(N / 2 - k); probiere(N / 2 + k); }
  if (!best || best.r === Infinity) return best;
  const g = K.goldenerSchnitt;
  let lo = bIdx < 2 ? K.biarcRand : (bIdx - 1) / N;
  let hi = bIdx > N - 2 ? 1 - K.biarcRand : (bIdx + 1) / N;
  let c = hi - g * (hi - lo), d = lo + g * (hi - lo);
  let gc = bei(c), gd = bei(d);
  const biete = x => { if (biarcBesser(x, best)) best = x; };
  for (let i = 0; i < K.biarcRunden; i++) {
    biete(gc); biete(gd);
    const rc = gc ? gc.r : -1, rd = gd ? gd.r : -1;
    if (rc >= rd) { hi = d; d = c; gd = gc; c = hi - g * (hi - lo); gc = bei(c); }
    else { lo = c; c = d; gc = gd; d = lo + g * (hi - lo); gd = bei(d); }
  }
  biete(gc); biete(gd);
  return best;
}

function biarcNachGrenze(P1, T1, P2, T2, v, vv, ziel) {
  const best = biarcRundester(P1, T1, P2, T2, v, vv);
  if (!best || best.r <= ziel) return best;
  let inner = 0.5, outer = best.lam, hit = best;
  for (let i = 0; i < K.biarcRunden; i++) {
    const m = (inner + outer) / 2, g = biarcGliedBei(P1, T1, P2, T2, v, vv, m);
    if (g && g.r >= ziel) { outer = m; hit = g; } else inner = m;
  }
  return hit;
}

// a and b: the ends {x, y, angle}, each angle pointing into the flex track.
export function flexProben(points, a, b, step = 0, rMin = 0) {
  if (points && points.length) return flexDurchPunkte(points, a, b, step);
  const P1 = v2(a.x, a.y), P2 = v2(b.x, b.y);
  const T1 = richtung(a.angle), T2 = mal(-1, richtung(b.angle));
  const v = minus(P2, P1), vv = dot(v, v);
  if (vv < K.flexEndenEps) return [punkt(P1.x, P1.y, a.angle)];
  const c = dot(T1, T2), denom = 2 * (1 - c), vt = dot(v, plus(T1, T2));
  let d;
  if (denom < K.flexEps) {
    const vT2 = dot(v, T2);
    d = Math.abs(vT2) > K.flexEps ? vv / (4 * vT2) : vlen(v) / 2;
  } else {
    d = (-vt + Math.sqrt(Math.max(0, vt * vt + denom * vv))) / denom;
  }
  if (!(d > K.flexEps) || !Number.isFinite(d)) d = vlen(v) / 3;
  let J, Tm, fertig = false;
  if (rMin > 0) {
    const ziel = rMin + K.radiusZugabePx;
    if (biarcRadius(P1, T1, P2, T2, d, d) < ziel) {
      const g = biarcNachGrenze(P1, T1, P2, T2, v, vv, ziel);
      if (g) {
        const Q1 = plus(P1, mal(g.d1, T1)), Q2 = minus(P2, mal(g.d2, T2));
        J = mal(1 / (g.d1 + g.d2), plus(mal(g.d2, Q1), mal(g.d1, Q2)));
        Tm = minus(Q2, Q1);
        fertig = true;
      }
    }
  }
  if (!fertig) {
    const Q1 = plus(P1, mal(d, T1)), Q2 = minus(P2, mal(d, T2));
    J = mal(0.5, plus(Q1, Q2));
    Tm = minus(Q2, Q1);
  }
  const out = bogenProben(P1, T1, J, step);
  return out.concat(bogenProben(J, Tm, P2, step).slice(1));
}

export function flexDurchPunkte(points, a, b, step = 0) {
  if (!(step > 0)) step = K.flexSchrittPx;
  const roh = [v2(a.x, a.y), ...points.map(p => v2(p.x, p.y)), v2(b.x, b.y)];
  const P = [], index = [];
  roh.forEach((q, i) => {
    if (!P.length || vlen(minus(q, P[P.length - 1])) > K.flexPunktMinPx) { P.push(q); index.push(i); }
    else if (i + 1 === roh.length) P[P.length - 1] = q;
  });
  if (P.length < 2) return [punkt(a.x, a.y, a.angle)];
  const n = P.length, T = [0];
  for (let i = 1; i < n; i++) T[i] = T[i - 1] + Math.max(K.splineMinParam, Math.sqrt(vlen(minus(P[i], P[i - 1]))));
  const V = [];
  V[0] = mal(vlen(minus(P[1], P[0])) / (T[1] - T[0]), richtung(a.angle));
  V[n - 1] = mal(-vlen(minus(P[n - 1], P[n - 2])) / (T[n - 1] - T[n - 2]), richtung(b.angle));
  for (let i = 1; i + 1 < n; i++) {
    V[i] = plus(minus(mal(1 / (T[i] - T[i - 1]), minus(P[i], P[i - 1])),
                      mal(1 / (T[i + 1] - T[i - 1]), minus(P[i + 1], P[i - 1]))),
                mal(1 / (T[i + 1] - T[i]), minus(P[i + 1], P[i])));
  }
  const out = [];
  for (let i = 0; i + 1 < n; i++) {
    const dt = T[i + 1] - T[i], m0 = mal(dt, V[i]), m1 = mal(dt, V[i + 1]);
    const count = teileZahl(naechste(K.hermiteProbenFaktor * vlen(minus(P[i + 1], P[i])) / step), K.hermiteMinProben);
    for (let s = i === 0 ? 0 : 1; s <= count; s++) {
      const t = s / count, t2 = t * t, t3 = t2 * t;
      const pos = plus(plus(mal(2 * t3 - 3 * t2 + 1, P[i]), mal(t3 - 2 * t2 + t, m0)),
                       plus(mal(-2 * t3 + 3 * t2, P[i + 1]), mal(t3 - t2, m1)));
      const abl = plus(plus(mal(6 * t2 - 6 * t, P[i]), mal(3 * t2 - 4 * t + 1, m0)),
                       plus(mal(-6 * t2 + 6 * t, P[i + 1]), mal(3 * t2 - 2 * t, m1)));
      out.push(punkt(pos.x, pos.y, grad(abl), index[i]));
    }
  }
  return out;
}

// Control points of a flex track ({u, v} along and beside the chord) in the drawing.
export function flexMidsWelt(mids, a, b) {
  const l = Math.hypot(b.x - a.x, b.y - a.y);
  const ux = l ? (b.x - a.x) / l : 0, uy = l ? (b.y - a.y) / l : 0;
  return (mids || []).map(m => {
    const u = zahl(m.u) * l, v = zahl(m.v);
    return punkt(a.x + ux * u - uy * v, a.y + uy * u + ux * v);
  });
}

const ende = e => ({ x: zahl(e && e.x), y: zahl(e && e.y), angle: zahl(e && e.angle) });

export function flexKurve(inst, p) {
  const a = ende(inst.a), b = ende(inst.b);
  return flexProben(flexMidsWelt(inst.mids, a, b), a, b, 0, p.curveR);
}

// ---- pieces in the drawing --------------------------------------------------------------------

export function zahl(v) { return typeof v === 'number' && Number.isFinite(v) ? v : 0; }

// The ports of a placed piece in the drawing; a flex end's port points out of the track.
// shape: the piece's shape where the caller keeps one.
export function instanzPorts(inst, p, shape = null) {
  if (inst.type === 'flex') {
    if (!inst.a || !inst.b) return [];
    const a = ende(inst.a), b = ende(inst.b);
    return [{ id: 'A', x: a.x, y: a.y, angle: norm360(a.angle + 180) },
            { id: 'B', x: b.x, y: b.y, angle: norm360(b.angle + 180) }];
  }
  return weltPorts(zahl(inst.px), zahl(inst.py), zahl(inst.rot), shape || bauen(inst.type, p, optionen(inst)));
}

// The lines of a placed piece in the drawing: {samples, role, blass}; a turnout's paths that its
// position does not use are pale.
export function instanzLinien(inst, p, shape = null) {
  if (inst.type === 'flex') return inst.a && inst.b ? [{ samples: flexKurve(inst, p), role: '', blass: false }] : [];
  const f = shape || bauen(inst.type, p, optionen(inst));
  const px = zahl(inst.px), py = zahl(inst.py), rot = zahl(inst.rot);
  // A bridge's own line comes first, as the program's geometry has it.
  const bruecke = istBuehne(inst.type) ? [{ samples: buehneLinie(inst, p), role: '', blass: false, buehne: true }] : [];
  return bruecke.concat(f.paths.map(pf => ({
    samples: inWelt(pf.samples, px, py, rot), role: pf.role,
    blass: f.states.length > 0 && !Object.keys(f.routes).length && !!pf.role && inst.state !== pf.role,
  })));
}

// ---- the drawing scale and lengths in cm ------------------------------------------------------

export function aufZehntel(x) { return naechste(x * 10) / 10; }

export function geradeCmJeSpur(spur) {
  return Object.prototype.hasOwnProperty.call(K.geradeCmJeSpur, spur) ? K.geradeCmJeSpur[spur] : 0;
}

// px per cm from the gauge's standard straight (the plan's own "pxPerCm" wins).
export function pxProCm(settings, p) {
  const s = settings || {};
  if (zahl(s.pxPerCm) > 0) return s.pxPerCm;
  let c = geradeCmJeSpur(typeof s.gauge === 'string' ? s.gauge : '');
  if (!(c > 0)) c = K.geradeCmStandard;
  return p.straightLen / c;
}

// A standard block's length from its drawn run.
export function blockSchaetzCm(px, s) {
  if (!(px > 2) || !(s > 0)) return 0;
  return Math.max(1, naechste(px / s));
}

function blockSummeCm(block) {
  let sum = 0;
  for (const m of (block && Array.isArray(block.sensors) ? block.sensors : [])) sum += zahl(m && m.len);
  return sum;
}

// A block's length from its sensors' lengths (at least 1 cm).
export function blockCmLenRoh(block) { return Math.max(1, blockSummeCm(block)); }

export function polyLen(pts) {
  let l = 0;
  for (let i = 1; i < pts.length; i++) l += abstand(pts[i - 1], pts[i]);
  return l;
}

// The length of a hop from its parts ({px, cm}: cm set where the real length is known).
export function hopCm(teile, s) {
  if (!(s > 0)) return 0;
  let px = 0, messPx = 0, messCm = 0;
  for (const t of teile) {
    px += t.px;
    if (t.cm > 0) { messPx += t.px; messCm += t.cm; }
  }
  return Math.max(0, px - messPx) / s + messCm;
}

function blockLenQuelle(block) {
  const melder = Array.isArray(block.sensors) ? block.sensors.filter(m => m && typeof m === 'object') : [];
  let quelle = false, eich = false, hand = 0;
  for (const m of melder) {
    const q = typeof m.lenSource === 'string' ? m.lenSource : '';
    if (!q) continue;
    quelle = true;
    if (q === 'hand') hand++;
    if (q === 'eich') eich = true;
  }
  if (!quelle) return typeof block.lenSource === 'string' ? block.lenSource : '';
  if (melder.length && hand === melder.length) return 'hand';
  return eich ? 'eich' : '';
}

// A block whose length nobody measured: its sensors give none, or just the standard length.
export function blockIstStandard(block, settings) {
  const q = blockLenQuelle(block);
  if (q === 'std') return true;
  if (q) return false;
  if (!(blockSummeCm(block) > 0)) return true;
  const std = zahl(settings && settings.blockLen) > 0 ? settings.blockLen : K.standardBlockCm;
  return Math.abs(blockCmLenRoh(block) - std) < K.standardToleranzCm;
}

// A block's length in cm: measured, or estimated from its drawn run of laufPx.
export function blockLenCm(block, laufPx, s, settings) {
  if (blockIstStandard(block, settings)) {
    const cm = blockSchaetzCm(laufPx, s);
    if (cm > 0) return cm;
  }
  return blockCmLenRoh(block);
}

// ---- how the plan is drawn --------------------------------------------------------------------

// The plan's display settings: the cables' routing and the sizes of the block boxes and the
// signals in per cent of their drawn size. A value out of bounds or of another type draws as the
// default, so a hand-edited plan never draws a box of no size.
export const DARSTELLUNG = {
  kabelFuehrung: { werte: ['bogen', 'gerade', 'winkel'], standard: 'bogen' },
  blockGroesse: { min: 50, max: 300, standard: 100 },
  signalGroesse: { min: 50, max: 300, standard: 100 },
};

export function darstellung(settings) {
  const s = settings && typeof settings === 'object' ? settings : {};
  const prozent = name => {
    const d = DARSTELLUNG[name], x = s[name];
    return typeof x === 'number' && x >= d.min && x <= d.max ? x : d.standard;
  };
  const k = s.kabelFuehrung;
  return { kabel: DARSTELLUNG.kabelFuehrung.werte.includes(k) ? k : DARSTELLUNG.kabelFuehrung.standard,
           block: prozent('blockGroesse') / 100, signal: prozent('signalGroesse') / 100 };
}

// The path of a cable from a to b: a sagging curve, a straight line, or square through a duct
// below both ends.
export function kabelPfad(a, b, art) {
  const f = x => x.toFixed(1);
  if (art === 'gerade') return `M${f(a.x)} ${f(a.y)}L${f(b.x)} ${f(b.y)}`;
  const unten = Math.max(a.y, b.y) + 30;
  if (art === 'winkel') return `M${f(a.x)} ${f(a.y)}V${f(unten)}H${f(b.x)}V${f(b.y)}`;
  return `M${f(a.x)} ${f(a.y)}Q${f((a.x + b.x) / 2)} ${f(unten)} ${f(b.x)} ${f(b.y)}`;
}

// The transform that scales a drawn group by f about the point p (none at f = 1).
export function umPunkt(p, f) {
  return f === 1 ? undefined : `translate(${p.x.toFixed(1)} ${p.y.toFixed(1)}) scale(${f}) translate(${(-p.x).toFixed(1)} ${(-p.y).toFixed(1)})`;
}
