// The system page "Kaspen-Konto" against the real program and the fake portal program (HTTPS
// with its own certificate authority, handed to the program as the test's): the device sign-in
// shows the user code and the confirmation address, follows the run to "Angemeldet als …" with
// the top bar's badge, keeps the account over a restart of the program, and signs out; a refused approval shows its text. In German and English.

import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';

const PORTAL = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_portal_server', 'fake_portal_server') : '';
const ohneFake = ohneProgramm || (existsSync(PORTAL) ? false : 'fake_portal_server fehlt');

const prozesse = [];
const portale = {};
const umgebung = {};

function starten(argumente) {
  const p = spawn(PORTAL, argumente, { stdio: ['ignore', 'pipe', 'inherit'] });
  prozesse.push(p);
  let zeile = '';
  return new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      zeile += d;
      const m = /^portal (\S+) (\S+)\n/.exec(zeile);
      if (m) ok({ basis: m[1], ca: m[2] });
    });
    p.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
  });
}

before(async () => {
  if (ohneFake) return;
  portale.freigabe = await starten(['--warten', '1', '--name', 'Neu']);
  portale.ablehnung = await starten(['--ablehnen', '1']);
});

// Each test names the portal its program talks to; set before the program starts.
beforeEach(t => {
  const p = /abgelehnt|refused/.test(t.name) ? portale.ablehnung : portale.freigabe;
  if (!p) return;
  umgebung.TALVOR_PORTAL_BASIS = p.basis;
  umgebung.TALVOR_PORTAL_CA = p.ca;
});
mitProgramm(umgebung);

after(() => {
  for (const p of prozesse) p.kill('SIGTERM');
});

const feld = (seite, name) => seite.locator(`[data-systemseite="konto"] [data-feld="${name}"]`);
const knopf = (seite, aktion) => seite.locator(`[data-systemseite="konto"] [data-aktion="${aktion}"]`);

async function anmelden(seite) {
  await seite.goto(prog.url + '/?tab=system&system=konto');
  await warten(async () => await knopf(seite, 'anmelden').isVisible(), { was: 'Anmelden' });
  await knopf(seite, 'anmelden').click();
  await warten(async () => (await feld(seite, 'usercode').count()) === 1, { was: 'Code' });
  assert.equal(await feld(seite, 'usercode').textContent(), 'ABCD-EFGH');
  assert.equal(await feld(seite, 'url').getAttribute('href'), 'https://127.0.0.1/geraet?code=ABCD-EFGH');
}

test('sign-in runs to "Angemeldet als …" with the badge, then signs out', { skip: ohneFake, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  await anmelden(seite);
  await warten(async () => (await feld(seite, 'zustand').textContent()) === 'Angemeldet als Neu', { was: 'angemeldet' });
  await warten(async () => (await seite.locator('#portal-abzeichen').textContent()) === '☁ Neu', { was: 'Abzeichen' });
  assert.equal(await knopf(seite, 'anmelden').isVisible(), false);
  await seite.screenshot({ path: await artefaktPfad('konto-angemeldet.png'), fullPage: true });
  // The account outlives a restart of the program: it comes from the stored file.
  await prog.anhalten();
  await prog.wiederStarten();
  const st = await anfrage(seite, '/api/portal', undefined, 'GET');
  assert.equal(st.status, 200, st.text);
  assert.equal(st.daten.angemeldet, true);
  assert.equal(st.daten.name, 'Neu');
  await seite.goto(prog.url + '/?tab=system&system=konto');
  await warten(async () => (await feld(seite, 'zustand').textContent()) === 'Angemeldet als Neu', { was: 'nach Neustart' });
  await knopf(seite, 'abmelden').click();
  await warten(async () => (await feld(seite, 'zustand').textContent()) === 'Nicht angemeldet.', { was: 'abgemeldet' });
  await warten(async () => await seite.locator('#portal-abzeichen').isHidden(), { was: 'Abzeichen weg' });
});

test('a refused approval (abgelehnt) shows its text until cancelled', { skip: ohneFake, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  await anmelden(seite);
  await warten(async () => (await feld(seite, 'fehler').textContent()) === 'Die Freigabe wurde abgelehnt.', { was: 'Fehlertext' });
  await seite.screenshot({ path: await artefaktPfad('konto-abgelehnt.png'), fullPage: true });
  // A failed run offers a new start beside the cancel.
  assert.equal(await knopf(seite, 'anmelden').isVisible(), true);
  await knopf(seite, 'abbrechen').click();
  await warten(async () => await knopf(seite, 'abbrechen').isHidden(), { was: 'Lauf beendet' });
  assert.equal(await feld(seite, 'fehler').isVisible(), false);
  assert.equal(await knopf(seite, 'anmelden').isVisible(), true);
});

test('in English the page and the refused approval speak English', { skip: ohneFake, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await seite.goto(prog.url + '/?tab=system&system=konto');
  await warten(async () => (await knopf(seite, 'anmelden').textContent()) === 'Sign in', { was: 'Sign in' });
  await knopf(seite, 'anmelden').click();
  await warten(async () => (await feld(seite, 'fehler').textContent()) === 'The approval was refused.', { was: 'English refusal' });
  assert.equal(await knopf(seite, 'abbrechen').textContent(), 'Cancel');
});

test('in English a sign-in shows "Signed in as …"', { skip: ohneFake, timeout: 90000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await anmelden(seite);
  await warten(async () => (await feld(seite, 'zustand').textContent()) === 'Signed in as Neu', { was: 'signed in' });
  await knopf(seite, 'abmelden').click();
  await warten(async () => (await feld(seite, 'zustand').textContent()) === 'Not signed in.', { was: 'signed out' });
});
