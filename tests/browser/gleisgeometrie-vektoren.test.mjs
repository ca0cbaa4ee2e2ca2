// The track page's geometry module against the shared vector file, which the geometry library's
// C++ test reads too: the two copies of the geometry cannot drift apart unnoticed.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The web tree is no Node package: the module is loaded as the browser loads it, from its text.
const GEO_URL = 'data:text/javascript,' + encodeURIComponent(
  await readFile(path.join(REPO, 'web', 'webmin', 'gleis', 'geometrie.js'), 'utf8'));
const g = await import(GEO_URL);
const L = await import('data:text/javascript,' + encodeURIComponent(
  (await readFile(path.join(REPO, 'web', 'webmin', 'gleis', 'lauf.js'), 'utf8'))
    .replace("from './geometrie.js'", `from "${GEO_URL}"`)));
const ORDNER = path.join(REPO, 'tests', 'gleisgeometrie');
const V = JSON.parse(await readFile(path.join(ORDNER, 'vektoren.json'), 'utf8'));

const nahe = (ist, soll, tol, was) =>
  assert.ok(Math.abs(ist - soll) <= tol, `${was}: ${ist} statt ${soll}`);

test('constants: every number of the library, with the same value', () => {
  const eigene = Object.fromEntries(Object.entries(V.konstanten)
    .map(([name, wert]) => [name[0].toLowerCase() + name.slice(1), wert]));
  assert.deepEqual(Object.keys(g.KONST).sort(), Object.keys(eigene).sort());
  for (const [name, wert] of Object.entries(eigene)) assert.deepEqual(g.KONST[name], wert, name);
});

test('sampled paths, shapes with ports and frogs, ports into the drawing, flex tracks', () => {
  const teile = l => l.map(t => ('gerade' in t ? g.gerade(t.gerade) : g.bogen(t.r, t.deg, t.dir)));
  for (const f of V.pfade) {
    const p = g.samplePath(teile(f.teile), ...f.start);
    assert.equal(p.length, f.proben, f.name);
    if (f.ende) {
      const e = p[p.length - 1];
      nahe(e.x, f.ende[0], 1e-6, f.name);
      nahe(e.y, f.ende[1], 1e-6, f.name);
      nahe(e.a, f.ende[2], 1e-9, f.name);
    }
  }
  const par = g.standardParameter();
  for (const f of V.formen) {
    const b = g.bauen(f.art, par, {});
    const tol = f.toleranz ?? 1e-6;
    (f.herz || []).forEach((h, i) => {
      nahe(b.frog[i].x, h[0], tol, f.art + ' frog x');
      nahe(b.frog[i].y, h[1], tol, f.art + ' frog y');
      nahe(b.frog[i].a, h[2], tol, f.art + ' frog heading');
    });
    for (const [id, q] of Object.entries(f.ports || {})) {
      const port = b.ports.find(x => x.id === id);
      assert.ok(port, `${f.art} ${id}`);
      nahe(port.x, q[0], tol, `${f.art} ${id} x`);
      nahe(port.y, q[1], tol, `${f.art} ${id} y`);
      nahe(port.angle, q[2], 1e-9, `${f.art} ${id} angle`);
    }
    if (f.abstand) nahe(g.gleisabstand(par), f.abstand, 1e-6, 'spacing');
    if (f.portZahl) assert.equal(b.ports.length, f.portZahl);
  }
  for (const f of V.welt) {
    const [id, x, y, angle] = f.port;
    const w = g.portNachWelt({ id, x, y, angle }, ...f.an);
    [w.x, w.y, w.angle].forEach((v, i) => nahe(v, f.ergebnis[i], 1e-9, 'world port'));
  }
  for (const f of V.flex) {
    const ende = ([x, y, angle]) => ({ x, y, angle });
    const p = g.flexProben([], ende(f.a), ende(f.b), 0, par.curveR);
    assert.equal(p.length, f.proben, f.name);
    nahe(p[p.length - 1].x, f.ende[0], 1e-6, f.name);
    nahe(p[p.length - 1].y, f.ende[1], 1e-6, f.name);
  }
});

test('drawing scale, hop lengths and the block lengths of a fixture plan', async () => {
  const par = g.standardParameter();
  for (const f of V.massstab) {
    const s = g.pxProCm(f.settings, par);
    nahe(s, f.pxProCm, 1e-9, JSON.stringify(f.settings));
    if (f.blockPx) assert.equal(g.blockSchaetzCm(f.blockPx, s), f.blockCm);
  }
  for (const f of V.hops) {
    const p = { ...par, straightLen: f.parameter?.StraightLen ?? par.straightLen };
    const s = g.pxProCm(f.modell.settings, p);
    const teile = f.via.map(v => {
      const inst = f.modell.insts.find(i => i.id === v.id);
      const linie = g.instanzLinien(inst, p).find(l => l.role === v.pos);
      const cm = inst.lenStraight || (f.modell.settings.turnoutLen ?? 0);
      return { px: g.polyLen(linie.samples), cm };
    });
    nahe(g.hopCm(teile, s), f.hopCm, 1e-6, f.name);
    teile.forEach((t, i) => nahe(t.cm > 0 ? t.cm : t.px / s, f.teile[i][2], 1e-6, `${f.name} part ${i}`));
  }
  for (const f of V.plaene) {
    const plan = JSON.parse(await readFile(path.join(ORDNER, f.datei), 'utf8'));
    const s = g.pxProCm(plan.settings, par);
    const gezeigt = plan.blocks.filter(b => f.bloecke[b.id]);
    assert.equal(gezeigt.length, Object.keys(f.bloecke).length);
    for (const b of gezeigt) {
      assert.equal(g.blockLenCm(b, f.bloecke[b.id].laufPx, s, plan.settings), f.bloecke[b.id].cmLen, b.id);
    }
  }
});

test('block runs, end 0, positions in cm from end 0 and back, and sensor keys', async () => {
  for (const f of V.laeufe) {
    const plan = JSON.parse(await readFile(path.join(ORDNER, f.datei), 'utf8'));
    const linien = new L.Linien(plan, g.standardParameter());
    const laengen = V.plaene.find(p => p.datei === f.datei).bloecke;
    for (const [id, soll] of Object.entries(f.bloecke)) {
      const m = L.blockLauf(linien, plan.blocks.find(b => b.id === id));
      assert.ok(m, id);
      assert.deepEqual(m.lauf.map(l => [l.id, l.dir]), soll.lauf.map(l => [l[0], l[1]]), id);
      m.lauf.forEach((l, i) => { nahe(l.s0, soll.lauf[i][2], 1e-6, id); nahe(l.len, soll.lauf[i][3], 1e-6, id); });
      nahe(m.ende0.x, soll.ende0[0], 1e-6, `${id} end 0`);
      nahe(m.ende0.y, soll.ende0[1], 1e-6, `${id} end 0`);
      const cmLen = laengen[id].cmLen;
      for (const [x, y, cm] of soll.punkte) {
        nahe(L.blockCmAmPunkt(m, cmLen, { x, y }), cm, 1e-6, `${id} at ${x},${y}`);
        // The drawing's way back: the point at that position lies on the run at the same cm.
        nahe(L.blockCmAmPunkt(m, cmLen, L.punktAmCm(m, cmLen, cm)), cm, 1e-6, `${id} back from ${cm}`);
      }
    }
  }
  for (const [text, key] of V.schluessel) assert.equal(L.schluessel(text), key, JSON.stringify(text));
});

test('the way over the track between two block ends follows the turnout in its position', async () => {
  const plan = JSON.parse(await readFile(path.join(ORDNER, 'karten', 'strecke.plan.json'), 'utf8'));
  const linien = new L.Linien(plan, g.standardParameter());
  const ende = w => w[w.length - 1];
  // From B1's end over W2 (no position known: either route) to B2 and to B3.
  const gerade = L.gleisZwischen(linien, { x: 0, y: 0 }, { x: 120, y: 0 });
  nahe(g.polyLen(gerade), 120, 1e-6, 'W2 straight');
  const abzweig = L.gleisZwischen(linien, { x: 0, y: 0 }, { x: 213.92, y: 89.47 });
  nahe(ende(abzweig).x, 213.92, 0.01, 'over W2 diverging and the access track');
  // With W2 straight the diverging way is closed; an unconnected end has no way at all.
  const w2 = plan.insts.find(i => i.id === 2);
  w2.state = 'stamm';
  assert.equal(L.gleisZwischen(new L.Linien(plan, g.standardParameter()), { x: 0, y: 0 }, { x: 213.92, y: 89.47 }), null);
  assert.equal(L.gleisZwischen(linien, { x: 0, y: 0 }, { x: 0, y: 1000 }), null);
});

test('the bridge line of a placed turntable or transfer table in its stored position', () => {
  const par = g.standardParameter();
  for (const f of V.buehnen) {
    const inst = f.modell.insts[0];
    const l = g.buehneLinie(inst, par);
    assert.equal(l.length, f.proben, f.name);
    for (const [p, soll] of [[l[0], f.anfang], [l[l.length - 1], f.ende]]) {
      nahe(p.x, soll[0], 1e-6, f.name);
      nahe(p.y, soll[1], 1e-6, f.name);
      nahe(p.a, soll[2], 1e-9, f.name);
    }
    // The drawing's lines start with it, as the program's do.
    assert.deepEqual(g.instanzLinien(inst, par)[0].samples, l, f.name);
  }
});
