// Helpers of the system-page tests: every page's address, requests from inside a page (with its
// session), the project page's rows and dialogs.

import { warten } from './browser.mjs';

// Every view, system page and panel of the shell.
export const SEITEN = [
  '/?tab=track', '/?tab=locos', '/?tab=automation', '/?tab=system',
  ...['projekt', 'geraete', 'betrieb', 'raumlicht', 'sprache', 'diagnose', 'aussehen', 'zugriff', 'ueber']
    .map(s => '/?tab=system&system=' + s),
  ...['zubehoer', 'melder', 'logbuch', 'throttle', 'booster', 'zuege', 'planpruefung']
    .map(p => '/?panel=' + p),
];

// A request from the page, so it carries that browser's session. Gives { status, text, daten }.
export function anfrage(seite, pfad, json, methode = 'POST') {
  return seite.evaluate(async ([pfad, json, methode]) => {
    const init = { method: methode };
    if (json !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(json);
    }
    const r = await fetch(pfad, init);
    const text = await r.text();
    let daten = null;
    try { daten = JSON.parse(text); } catch { /* plain text */ }
    return { status: r.status, text, daten };
  }, [pfad, json, methode]);
}

// New layouts made through the route (each one is opened); the last one stays open.
export async function anlagenAnlegen(seite, ...namen) {
  for (const name of namen) {
    const a = await anfrage(seite, '/api/project/new', { name, gauge: 'H0' });
    if (a.status !== 200) throw new Error(`Anlage ${name}: ${a.status} ${a.text}`);
  }
}

export const zeile = (seite, name) =>
  seite.locator('[data-systemseite="projekt"] tbody tr').filter({
    has: seite.locator('td.anlage-name', { hasText: new RegExp('^' + name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '( geöffnet| open)?$') }),
  });

export async function namenDerListe(seite) {
  return seite.locator('[data-systemseite="projekt"] tbody td.anlage-name').evaluateAll(
    tds => tds.map(td => td.firstChild ? td.firstChild.textContent : ''));
}

export const dialogMit = (seite, name) => seite.locator(`.dialog[data-dialog="${name}"]`);

export async function titelIst(seite, name) {
  await warten(async () => (await seite.title()) === `${name} · Dravo-Talvor` &&
                           (await seite.locator('#projekt').textContent()) === name,
               { zeit: 15000, was: `Titel und Chip „${name}“` });
}

// Waits until the dialog has closed after its main button; a refusal it shows instead fails
// the test with the server's text.
export async function dialogZu(d) {
  const meldung = d.locator('.dialog-meldung');
  const offen = await warten(async () => {
    if ((await d.count()) === 0) return 'zu';
    const text = await meldung.textContent().catch(() => '');
    return text ? `Dialog meldet: ${text}` : false;
  }, { zeit: 60000, was: 'Dialog geschlossen' });
  if (offen !== 'zu') throw new Error(offen);
}
