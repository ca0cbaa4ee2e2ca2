// The application in English against the real program: every fixed text of the shell's pages
// and panels has its entry, and no page shows one of them in German.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, prog, programmOeffnen as oeffnen } from './umgebung.mjs';
import { REPO, artefaktPfad, warten } from './browser.mjs';
import { SEITEN, anfrage } from './seiten.mjs';
import { sichtbareTexte } from './deutschreste.mjs';

mitProgramm();

const WEB = path.join(REPO, 'web', 'webmin');

// The texts the shell's scripts and markup give to the dictionary (the track page has its own).
function festeTexte() {
  const texte = new Set();
  const literal = /\bt\(\s*'((?:[^'\\]|\\.)*)'|\bt\(\s*"((?:[^"\\]|\\.)*)"/g;
  for (const datei of readdirSync(WEB).filter(d => d.endsWith('.js'))) {
    for (const m of readFileSync(path.join(WEB, datei), 'utf8').matchAll(literal))
      texte.add((m[1] ?? m[2]).replace(/\\(.)/g, '$1'));
  }
  const html = readFileSync(path.join(WEB, 'index.html'), 'utf8').replace(/&amp;/g, '&');
  for (const m of html.matchAll(/<[a-z0-9]+[^>]*\sdata-t(?:\s[^>]*)?>([^<]+)</g)) texte.add(m[1].trim());
  for (const m of html.matchAll(/data-t-(?:title|aria)="([^"]+)"/g)) texte.add(m[1].trim());
  // What the server sends in German and the pages show: role names and status lines.
  for (const s of ['Beobachten', 'Bedienen', 'Bearbeiten', 'Verwalten', 'Netzwerkserver aktiv',
                   'Netzwerkserver aktiv · kein LAN oder WLAN gefunden', 'Netzwerkserver deaktiviert · nur lokal',
                   'Hardware offline', 'deaktiviert'])
    texte.add(s);
  texte.delete('');
  return [...texte];
}

test('in English every fixed text has its entry and no page shows German', { skip: ohneProgramm, timeout: 180000 }, async () => {
  const texte = festeTexte();
  // This browser runs on the layout computer, so the computer's language applies.
  const seite = await oeffnen('/?tab=system');
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected' });
  const projekt = {
    project: { name: 'Sprachprobe' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host: '127.0.0.1:9', enabled: true,
                   capabilities: ['drive', 'feedback', 'switch'], standardFor: ['drive'] }],
    locos: [{ id: 'l3', name: 'BR 212', address: 3, protocol: 'dcc', speedSteps: 128 }],
  };
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);

  // The German form of each text whose English differs; a text without an entry is a gap.
  const { deutsch, luecken } = await seite.evaluate(async texte => {
    const m = await import('/sprache.js');
    return { deutsch: texte.filter(x => m.t(x) !== x), luecken: m.fehlendeEintraege() };
  }, texte);
  assert.deepEqual(luecken, [], 'Texte ohne englischen Eintrag');
  const deutscheTexte = new Set(deutsch);

  for (const adresse of SEITEN) {
    await seite.goto(prog.url + adresse);
    await warten(async () => (await seite.locator('#verbindung-label').textContent()) === 'connected', { zeit: 8000, was: 'connected: ' + adresse });
    // Pages fill in from their first answers; the event stream never goes idle.
    await new Promise(ok => setTimeout(ok, 1200));
    const gezeigt = await seite.evaluate(sichtbareTexte, ['iframe, script, style']);
    const deutschGezeigt = gezeigt.filter(x => deutscheTexte.has(x));
    assert.deepEqual(deutschGezeigt, [], 'deutsch auf ' + adresse);
    const fehlend = await seite.evaluate(async () => (await import('/sprache.js')).fehlendeEintraege());
    assert.deepEqual(fehlend, [], 'ohne Eintrag auf ' + adresse);
  }
  await seite.goto(prog.url + '/?tab=system&system=zugriff');
  await seite.locator('[data-feld="lokal-recht"]').waitFor();
  assert.equal(await seite.locator('#rolle').textContent(), 'Administer');
  assert.equal(await seite.locator('nav#nav').getAttribute('aria-label'), 'Views');
  await seite.screenshot({ path: await artefaktPfad('sprache-englisch-zugriff.png') });
});
