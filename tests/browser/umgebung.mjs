// The fixtures of the shell tests, shared by their files so that the slow ones can run in files
// of their own, in parallel: per test a fresh stand-in server or a fresh run of the real
// program, and a fresh browser. The test files read `stub`, `prog` and `browser` as live
// bindings.

import { beforeEach, afterEach } from 'node:test';
import { Stub } from './stub.mjs';
import { Programm, programmDa, PROGRAMM } from './programm.mjs';
import { browserStarten, warten } from './browser.mjs';

export let stub;
export let prog;
export let browser;
let fernBrowser = null;

// The host name under which the browser on the network reaches the program.
export const FERN_NAME = 'anlage-fern.test';

export const ohneProgramm = programmDa() ? false : `kein Programm unter "${PROGRAMM}"`;

export const label = seite => seite.locator('#verbindung-label').textContent();

// Every test of the calling file against its own stand-in server.
export function mitStub() {
  beforeEach(async () => {
    stub = new Stub();
    await stub.start();
    browser = await browserStarten();
  });
  afterEach(async () => {
    await browser.schliessen();
    await stub.stop().catch(() => {});
  });
}

export async function stubOeffnen(pfad = '/') {
  const seite = await browser.kontext.newPage();
  await seite.goto(stub.url + pfad);
  return seite;
}

// Every test of the calling file against its own run of the program (none when it is not built),
// with more environment for it where given.
export function mitProgramm(zusatzEnv = {}) {
  beforeEach(async () => {
    if (ohneProgramm) return;
    prog = new Programm({ env: zusatzEnv });
    await prog.start();
    browser = await browserStarten();
  });
  afterEach(async () => {
    if (ohneProgramm) return;
    await browser.schliessen();
    if (fernBrowser) await fernBrowser.schliessen();
    fernBrowser = null;
    await prog.stop();
  });
}

// A page of the program, once it shows "verbunden". fern: in the browser on the network.
export async function programmOeffnen(pfad = '/', { fern = false } = {}) {
  const b = fern ? await fernBrowserHolen() : browser;
  const basis = fern ? `http://${FERN_NAME}:${prog.proxyPort}` : prog.url;
  const seite = await b.kontext.newPage();
  await seite.goto(basis + pfad);
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  return seite;
}

// A second browser that counts as one on the network: chromium resolves FERN_NAME to 127.0.0.1
// and the requests reach the program through the proxy under that host name, which is none of
// this computer's names, so the session guard treats the browser as remote. Traffic stays on
// loopback.
async function fernBrowserHolen() {
  fernBrowser ||= await browserStarten({
    extraArgs: [`--host-resolver-rules=MAP ${FERN_NAME} 127.0.0.1`, '--disable-features=HttpsUpgrades'],
  });
  return fernBrowser;
}

// Skips the test when the program lacks one of the routes; true then.
export async function fehlt(t, ...routen) {
  for (const [pfad, methode] of routen) {
    if (!(await prog.routeDa(pfad, methode))) {
      t.skip(`wartet auf ${methode || 'GET'} ${pfad}`);
      return true;
    }
  }
  return false;
}

// Saves `projekt` as the open project and puts its plan in place, from the page `seite`; the
// two statuses and the plan's answer.
export async function projektMitPlan(seite, projekt) {
  return seite.evaluate(async p => {
    const a = await fetch('/api/project/save?force=1', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(p) });
    const b = await fetch('/api/trackplan', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ trackPlan: p.trackPlan }) });
    return [a.status, b.status, await b.text()];
  }, projekt);
}
