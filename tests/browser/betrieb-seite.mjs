// The operate page in the shell's track view, for the tests that run the program with the fake
// station: open it, wait for its message line, and read the program's answers.

import { warten } from './browser.mjs';
import { label } from './umgebung.mjs';

// A new window of browser `b` on the program's track view, switched to operate mode; gives
// the page and the track page's frame once the plan is drawn.
export async function betriebOeffnen(b, prog) {
  const seite = await b.kontext.newPage();
  await seite.goto(prog.url + '/?tab=track');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  let rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  if ((await rahmen.locator('body').getAttribute('data-modus')) !== 'operate') {
    await seite.locator('.umschalter [data-modus="operate"]').click();
    rahmen = seite.frameLocator('#gleisrahmen');
    await rahmen.locator('body[data-modus="operate"][data-bereit="true"]').waitFor({ timeout: 20000 });
  }
  return { seite, rahmen };
}

// Waits until the page's message line reads `text` (and, where given, is of kind `art`).
export async function meldungIst(rahmen, text, was, art) {
  const m = rahmen.locator('#betriebsmeldung');
  let zuletzt = '';
  await warten(async () => (zuletzt = await m.textContent()) === text && (!art || (await m.getAttribute('data-art')) === art),
               { zeit: 10000, was }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
}

export async function apiJson(prog, pfad, methode = 'GET', json) {
  const init = { method: methode };
  if (json !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(json);
  }
  const r = await fetch(prog.url + pfad, init);
  const text = await r.text();
  let daten = null;
  try {
    daten = JSON.parse(text);
  } catch {
    // A plain-text answer.
  }
  return { status: r.status, text, daten };
}
