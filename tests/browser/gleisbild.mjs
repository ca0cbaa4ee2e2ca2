// Helpers of the track page tests: plans put through the API, the page in the shell's frame.

import { klickBei, warten } from './browser.mjs';
import { prog, programmOeffnen } from './umgebung.mjs';

// Puts a plan model through the API (from this computer) and gives the answer.
export async function planSetzen(modell) {
  const alt = await (await fetch(prog.url + '/api/trackplan')).json();
  const r = await fetch(prog.url + '/api/trackplan', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ trackPlan: { ...alt.trackPlan, model: modell }, baseRevision: alt.revision }),
  });
  if (!r.ok) throw new Error('PUT /api/trackplan: ' + r.status + ' ' + await r.text());
  return r.json();
}

export async function planHolen() {
  return (await fetch(prog.url + '/api/trackplan', { cache: 'no-store' })).json();
}

// The shell on the track view; gives the page and its frame once the plan is drawn.
export async function gleisOeffnen({ fern = false } = {}) {
  const seite = await programmOeffnen('/?tab=track', { fern });
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  return { seite, rahmen };
}

export const obj = (rahmen, sammlung, id) => rahmen.locator(`[data-obj="${sammlung}:${id}"]`);

// Waits until the object is drawn (a straight's group has no height, so "visible" never holds).
export const gezeichnet = (rahmen, sammlung, id) => obj(rahmen, sammlung, id).waitFor({ state: 'attached' });

export async function revisionIst(rahmen, n, was = 'Revision') {
  await warten(async () => (await rahmen.locator('body').getAttribute('data-revision')) === String(n),
               { zeit: 15000, was: `${was} ${n}` });
}

// Turnouts, a flex track, a turntable, a level crossing, signals and a bus module.
export const FIXTURE = {
  insts: [
    { id: 1, type: 'straight', px: -120, py: 0 },
    { id: 2, type: 'turnout_right', px: 0, py: 0, name: 'W1', state: 'stamm' },
    { id: 3, type: 'straight', px: 120, py: 0 },
    { id: 4, type: 'turnout_left', px: 240, py: 0, state: 'abzweig' },
    { id: 5, type: 'flex', a: { x: 110, y: 29.4744, angle: 30 }, b: { x: 400, y: 200, angle: 180 }, mids: [] },
    { id: 6, type: 'turntable', px: 600, py: 200, opts: { raster: 24, abgaenge: [0, 12] } },
    { id: 7, type: 'dkw', px: 520, py: 0 },
    { id: 8, type: 'buffer', px: -120, py: 0, rot: 180 },
  ],
  blocks: [{ id: 'B1', name: '<b>x</b>', anchor: { pieceId: 1, line: 0, t: 0.5 }, sensors: [{ addr: '1.1' }] },
           { id: 'B2', name: 'Ausfahrt', anchor: { pieceId: 3, line: 0, t: 0.5 }, sensors: [{ addr: '1.2' }] }],
  separators: [{ id: 's1', pieceId: 3, t: 0.98 }],
  signals: [{ id: 'sg1', name: 'A', art: 'haupt', sys: 'hv_as', state: 'halt', dock: { pieceId: 1, line: 0, t: 0.8, side: 1 } },
            { id: 'sg2', name: 'N1', art: 'kombi', sys: 'hl_kombi', state: 'fahrt / vrFahrt', px: 300, py: -60 }],
  modules: [{ id: 'm1', name: 'Melder Bahnhof', type: 'kanto8', addr: 3, s88Bus: '1', s88Start: 33, look: 'drawn', px: 0, py: 120 }],
  buildings: [{ id: 'bue1', kind: 'bue', px: 60, py: 0, rot: 90, span: 80, name: 'Dorfstraße' }],
  cables: [], tunnels: [],
  settings: { gauge: 'H0' },
  counters: { uid: 9, bid: 3, sid: 2, sgid: 3, mid: 2, cid: 1, tid: 0, addN: 0 },
};


// Selects a drawn object by a click on its first part, at the share `bei` of its width (a
// straight's line has no height, so the click skips the visibility check).
export async function anklicken(rahmen, sammlung, id, bei = 0.5) {
  const teil = obj(rahmen, sammlung, id).locator('.linie, rect, circle').first();
  await klickBei(teil, bei);
}
