// Headless Debian chromium through playwright-core, with a fresh profile per test.

import { chromium } from 'playwright-core';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const ARTEFAKTE = path.join(REPO, 'build', 'browser-test');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// extraArgs: further chromium switches (a host-resolver rule for a browser on the network).
export async function browserStarten({ extraArgs = [] } = {}) {
  const profil = await mkdtemp(path.join(tmpdir(), 'talvor-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                ...extraArgs];
  // The sandbox cannot start for root; only then is it switched off.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const kontext = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args,
    viewport: { width: 1280, height: 720 },
    locale: 'de-DE',
    acceptDownloads: true,
  });
  return {
    kontext,
    async schliessen() {
      await kontext.close();
      await rm(profil, { recursive: true, force: true });
    },
  };
}

export async function artefaktPfad(name) {
  await mkdir(ARTEFAKTE, { recursive: true });
  return path.join(ARTEFAKTE, name);
}

// Polls until fn() is truthy; a failure names what was awaited. These are deadlines, not
// timing claims (those are measured in bench/): a machine busy with other builds can hold a
// sanitizer build's answer for seconds, so no wait is shorter than WARTEN_MINDESTENS.
const WARTEN_MINDESTENS = 15000;
export async function warten(fn, { zeit = WARTEN_MINDESTENS, was = 'Bedingung' } = {}) {
  zeit = Math.max(zeit, WARTEN_MINDESTENS);
  const ende = Date.now() + zeit;
  for (;;) {
    const wert = await fn();
    if (wert) return wert;
    if (Date.now() > ende) throw new Error(`${was}: nach ${zeit} ms nicht erfüllt`);
    await new Promise(ok => setTimeout(ok, 50));
  }
}

// Waits until the count zahl() has not changed for `still` ms: what a device is no longer asked
// for. The deadline is the wait's, the quiet time the claim.
export async function ruhig(zahl, { still, zeit = WARTEN_MINDESTENS, was = 'Ruhe' }) {
  let stand = zahl();
  let seit = Date.now();
  await warten(async () => {
    if (zahl() !== stand) {
      stand = zahl();
      seit = Date.now();
    }
    return Date.now() - seit >= still;
  }, { zeit, was });
}

// The dock button of a pop-out: its own click handler closes the window, so the click's wait
// after the action may find the page gone.
export async function andocken(knopf) {
  const seite = knopf.page();
  await knopf.click({ noWaitAfter: true }).catch(e => { if (!seite.isClosed()) throw e; });
}

// A click at a share of an element's box. The plan is drawn anew on many frames, so the element
// can be replaced between finding it and measuring it, or between measuring and clicking it:
// measure and click again until the click lands.
export async function klickBei(teil, bei = 0.5, zeit = 5000) {
  let fehler = null;
  await warten(async () => {
    const k = await teil.boundingBox();
    if (!k) return false;
    try {
      await teil.click({ force: true, position: { x: k.width * bei, y: k.height / 2 }, timeout: 2000 });
      return true;
    } catch (e) {
      fehler = e;
      return false;
    }
  }, { zeit, was: 'Element sichtbar' }).catch(e => { throw fehler ?? e; });
}

// A JSON POST from the page (its session's cookie and origin): status and body text.
export async function post(seite, pfad, body) {
  return seite.evaluate(async ([p, b]) => {
    const r = await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
    return [r.status, await r.text()];
  }, [pfad, body]);
}
