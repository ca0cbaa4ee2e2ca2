// Helpers of the track page tests: plans put through the API, the page in the shell's frame.

import { warten } from './browser.mjs';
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

export async function revisionIst(rahmen, n, was = 'Revision') {
  await warten(async () => (await rahmen.locator('body').getAttribute('data-revision')) === String(n),
               { zeit: 15000, was: `${was} ${n}` });
}
