// The online-backup card of System → "Projekt laden & speichern" and the page System → "Support"
// against the real program and the fake portal program (HTTPS with its own certificate
// authority): sign in, set the backup up, save now, change the layout, restore version 1 from
// the list (the open project is version 1 again and the safety export lies in the projects
// folder); a support request with its conversation. In German and English.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { request } from 'node:https';
import path from 'node:path';
import { ohneProgramm, mitProgramm, programmOeffnen as oeffnen, prog } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { anfrage, anlagenAnlegen, dialogMit } from './seiten.mjs';

const PORTAL = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_portal_server', 'fake_portal_server') : '';
const ohneFake = ohneProgramm || (existsSync(PORTAL) ? false : 'fake_portal_server fehlt');

let portal = null;
const umgebung = {};

// A call to the fake portal as another device of the same account would make it.
function amPortal(methode, pfad, body = '', typ = 'application/json') {
  const url = new URL(umgebung.TALVOR_PORTAL_BASIS + pfad);
  return new Promise((ok, fehler) => {
    const r = request(url, {
      method: methode, ca: readFileSync(umgebung.TALVOR_PORTAL_CA),
      headers: { Authorization: 'Bearer fake-token-7', 'Content-Type': typ, 'Content-Length': Buffer.byteLength(body) },
    }, a => {
      const teile = [];
      a.on('data', d => teile.push(d));
      a.on('end', () => ok({ status: a.statusCode, daten: JSON.parse(Buffer.concat(teile).toString() || 'null') }));
    });
    r.on('error', fehler);
    r.end(body);
  });
}

function hochladen(projektId, datei, basis) {
  const grenze = 'GRENZE';
  const body = Buffer.concat([
    Buffer.from(`--${grenze}\r\nContent-Disposition: form-data; name="base"\r\n\r\n${basis}\r\n`),
    Buffer.from(`--${grenze}\r\nContent-Disposition: form-data; name="datei"; filename="x.dravotalvor"\r\n\r\n`),
    datei, Buffer.from(`\r\n--${grenze}--\r\n`)]);
  return amPortal('POST', `/projects/${projektId}/versions`, body, `multipart/form-data; boundary=${grenze}`);
}

before(async () => {
  if (ohneFake) return;
  portal = spawn(PORTAL, ['--warten', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const { basis, ca } = await new Promise((ok, fehler) => {
    let zeile = '';
    portal.stdout.on('data', d => {
      zeile += d;
      const m = /^portal (\S+) (\S+)\n/.exec(zeile);
      if (m) ok({ basis: m[1], ca: m[2] });
    });
    portal.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
  });
  umgebung.TALVOR_PORTAL_BASIS = basis;
  umgebung.TALVOR_PORTAL_CA = ca;
});
mitProgramm(umgebung);
after(() => portal && portal.kill('SIGTERM'));

const karte = seite => seite.locator('[data-karte="sicherung"]');
const inKarte = (seite, was) => karte(seite).locator(was);

async function anmelden(seite) {
  await seite.goto(prog.url + '/?tab=system&system=konto');
  const knopf = seite.locator('[data-systemseite="konto"] [data-aktion="anmelden"]');
  await warten(async () => await knopf.isVisible(), { was: 'Anmelden' });
  await knopf.click();
  await warten(async () => (await anfrage(seite, '/api/portal', undefined, 'GET')).daten.angemeldet === true, { was: 'angemeldet' });
}

test('set up, save now, change, and restore version 1 from the list', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  await anmelden(seite);
  // Each test's program counts its own portal projects; this one's name is its own.
  const name = 'Anlage Süd ' + Date.now();
  await anlagenAnlegen(seite, name);
  await seite.goto(prog.url + '/?tab=system&system=projekt');
  const zustand = inKarte(seite, '[data-feld="sicherung-zustand"]');
  await warten(async () => (await zustand.textContent()) === 'Noch nicht eingerichtet.', { was: 'nicht eingerichtet' });

  await inKarte(seite, '[data-feld="sicherung-name"]').fill(name);
  await inKarte(seite, '[data-aktion="sicherung-einrichten"]').click();
  // Before the first backup the card says that nothing is saved yet.
  await warten(async () => /^Eingerichtet als „.*“ \(Nr\. \d+\)\. · noch nichts gesichert$/.test(await zustand.textContent()),
               { was: 'eingerichtet, noch nichts gesichert' });
  assert.equal(await inKarte(seite, '[data-feld="sicherung-details"]').textContent(),
               'Noch keine Fassung gesichert — „Jetzt sichern“ legt die erste an.');

  const meldung = inKarte(seite, '[data-feld="sicherung-meldung"]');
  await inKarte(seite, '[data-aktion="sicherung-jetzt"]').click();
  await warten(async () => /^Gesichert: Fassung \d+\.$/.test(await meldung.textContent()), { was: 'erste Fassung' });
  await warten(async () => (await zustand.textContent()).endsWith(' aktuell'), { was: 'aktuell' });
  const erste = Number((await meldung.textContent()).match(/\d+/)[0]);

  // A change: one locomotive more, saved and backed up as the second version.
  const projekt = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  projekt.locos = [...(projekt.locos || []), { id: 'neu-1', name: 'Neue Lok', address: 3, protocol: 'dcc', speedSteps: 128 }];
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  await inKarte(seite, '[data-aktion="sicherung-jetzt"]').click();
  await warten(async () => (await meldung.textContent()) !== `Gesichert: Fassung ${erste}.` &&
                           /^Gesichert: Fassung \d+\.$/.test(await meldung.textContent()), { was: 'zweite Fassung' });
  await warten(async () => (await inKarte(seite, 'tr[data-fassung]').count()) === 2, { was: 'zwei Fassungen' });
  await seite.screenshot({ path: await artefaktPfad('sicherung-karte.png'), fullPage: true });

  // The portal out of reach for the list: the card says so instead of "no versions yet".
  await seite.route('**/api/projekt/sicherung/staende', r => r.fulfill({ status: 502, contentType: 'text/plain', body: 'Portal nicht erreichbar\n' }));
  await seite.reload();
  const leer = inKarte(seite, '[data-feld="sicherung-fassungen-leer"]');
  await warten(async () => (await leer.isVisible()) &&
    (await leer.textContent()) === 'Die Fassungen lassen sich gerade nicht abrufen: Portal nicht erreichbar', { was: 'Liste nicht abrufbar' });
  await seite.unroute('**/api/projekt/sicherung/staende');
  await seite.reload();
  await warten(async () => (await inKarte(seite, 'tr[data-fassung]').count()) === 2, { was: 'wieder zwei Fassungen' });

  // Another computer stores over it: "Jetzt sichern" meets the conflict and saves over it on request.
  const st = (await anfrage(seite, '/api/projekt/sicherung', undefined, 'GET')).daten;
  const neueste = (await amPortal('GET', `/projects/${st.projektId}/versions`)).daten.versions.at(-1).id;
  const fremd = await hochladen(st.projektId, Buffer.from('ein anderer Stand'), neueste);
  assert.equal(fremd.status, 201);
  projekt.locos = [...projekt.locos, { id: 'neu-2', name: 'Zweite Lok', address: 4, protocol: 'dcc', speedSteps: 128 }];
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  await inKarte(seite, '[data-aktion="sicherung-jetzt"]').click();
  const konflikt = inKarte(seite, '[data-feld="sicherung-konflikt"]');
  await warten(async () => (await konflikt.isVisible()) && /^Im Konto liegt ein neuerer Stand von /.test(await konflikt.textContent()), { was: 'Konflikt' });
  await seite.screenshot({ path: await artefaktPfad('sicherung-konflikt.png'), fullPage: true });
  await inKarte(seite, '[data-aktion="sicherung-ueber"]').click();
  await warten(async () => /^Gesichert: Fassung \d+\.$/.test(await meldung.textContent()) && await konflikt.isHidden(), { was: 'darüber gesichert' });
  await warten(async () => (await inKarte(seite, 'tr[data-fassung]').count()) === 4, { was: 'vier Fassungen' });

  await inKarte(seite, `tr[data-fassung="${erste}"] [data-aktion="sicherung-zurueckholen"]`).click();
  await dialogMit(seite, 'sicherung-zurueckholen').locator('button.haupt').click();
  await warten(async () => (await meldung.textContent()).startsWith('Fassung zurückgeholt. Der vorherige Stand liegt als '), { was: 'zurückgeholt' });
  const jetzt = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  assert.equal((jetzt.locos || []).some(l => l.id === 'neu-1'), false);
  const liste = (await anfrage(seite, '/api/project/list', undefined, 'GET')).daten;
  assert.ok((liste.files || []).some(f => / vor dem Zurueckholen /.test(f.name)), JSON.stringify(liste.files));
  await seite.screenshot({ path: await artefaktPfad('sicherung-zurueckgeholt.png'), fullPage: true });

  // A layout of the account comes as a new folder and is opened.
  const zweit = 'Zweitanlage ' + Date.now();
  const angelegt = await amPortal('POST', '/projects', JSON.stringify({ name: zweit }));
  const container = await seite.evaluate(async () => Array.from(new Uint8Array(await (await fetch('/api/project/export')).arrayBuffer())));
  assert.equal((await hochladen(angelegt.daten.id, Buffer.from(container), 0)).status, 201);
  await seite.reload();
  const wahl = inKarte(seite, '[data-feld="sicherung-konto"]');
  await warten(async () => (await wahl.locator(`option[value="${angelegt.daten.id}"]`).count()) === 1, { was: 'Projekt im Konto' });
  await wahl.selectOption(String(angelegt.daten.id));
  await inKarte(seite, '[data-aktion="sicherung-laden"]').click();
  await warten(async () => (await meldung.textContent()).startsWith('Anlage geladen: ') &&
                           (await meldung.textContent()).endsWith(zweit), { was: 'aus der Datenbank geladen' });
  const offen = (await anfrage(seite, '/api/state', undefined, 'GET')).daten;
  assert.ok(offen.projectPath.endsWith(zweit), offen.projectPath);
});

// A fresh install: no layout made, no projects folder, no Documents folder. The default project
// is backed up and a version restored; the safety export makes the projects folder.
test('on a fresh install a restore makes the projects folder and brings the version back', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  const anlagen = path.join(prog.konfig, 'Documents', 'Dravo-TALVOR', 'Anlagen');
  assert.equal(existsSync(path.join(prog.konfig, 'Documents')), false);
  await anmelden(seite);
  await seite.goto(prog.url + '/?tab=system&system=projekt');
  const zustand = inKarte(seite, '[data-feld="sicherung-zustand"]');
  await warten(async () => (await zustand.textContent()) === 'Noch nicht eingerichtet.', { was: 'nicht eingerichtet' });
  const name = 'Frisch ' + Date.now();
  await inKarte(seite, '[data-feld="sicherung-name"]').fill(name);
  await inKarte(seite, '[data-aktion="sicherung-einrichten"]').click();
  await warten(async () => (await zustand.textContent()).endsWith(' · noch nichts gesichert'), { was: 'eingerichtet' });
  await seite.screenshot({ path: await artefaktPfad('sicherung-frisch-eingerichtet.png'), fullPage: true });

  const meldung = inKarte(seite, '[data-feld="sicherung-meldung"]');
  await inKarte(seite, '[data-aktion="sicherung-jetzt"]').click();
  await warten(async () => /^Gesichert: Fassung \d+\.$/.test(await meldung.textContent()), { was: 'erste Fassung' });
  const erste = Number((await meldung.textContent()).match(/\d+/)[0]);
  await warten(async () => /^Gesichert als „.*“ \(Nr\. \d+\)\. · aktuell$/.test(await zustand.textContent()), { was: 'aktuell' });
  await warten(async () => (await inKarte(seite, 'tr[data-fassung]').count()) === 1, { was: 'eine Fassung' });

  // A change saved, then version 1 back.
  const projekt = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  projekt.locos = [...(projekt.locos || []), { id: 'neu-1', name: 'Neue Lok', address: 3, protocol: 'dcc', speedSteps: 128 }];
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  await inKarte(seite, `tr[data-fassung="${erste}"] [data-aktion="sicherung-zurueckholen"]`).click();
  await dialogMit(seite, 'sicherung-zurueckholen').locator('button.haupt').click();
  await warten(async () => (await meldung.textContent()).startsWith('Fassung zurückgeholt. Der vorherige Stand liegt als '),
               { was: 'zurückgeholt' });
  const jetzt = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  assert.equal((jetzt.locos || []).some(l => l.id === 'neu-1'), false);
  assert.ok(existsSync(anlagen));
  assert.equal(statSync(anlagen).mode & 0o777, 0o755);
  const exporte = readdirSync(anlagen).filter(n => / vor dem Zurueckholen .*\.dravotalvor$/.test(n));
  assert.equal(exporte.length, 1, readdirSync(anlagen).join(', '));
  await seite.screenshot({ path: await artefaktPfad('sicherung-frisch-zurueckgeholt.png'), fullPage: true });
});

test('a support request with its conversation, in German', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  await anmelden(seite);
  await seite.goto(prog.url + '/?tab=system&system=support');
  const wurzel = seite.locator('[data-systemseite="support"]');
  await warten(async () => (await wurzel.locator('[data-feld="thema"] option').count()) === 3, { was: 'Themen' });
  assert.equal(await wurzel.locator('[data-feld="plan"]').isDisabled(), true);
  assert.equal(await wurzel.locator('[data-feld="plan-grund"]').textContent(),
               'Das Projekt ist noch nicht online gesichert — einmal unter System → Projekt einrichten.');
  // A blank subject: the server's German message.
  await wurzel.locator('[data-aktion="abschicken"]').click();
  const meldung = wurzel.locator('[data-feld="support-meldung"]');
  await warten(async () => (await meldung.textContent()) === 'Bitte einen Betreff eingeben.', { was: 'Betreff fehlt' });

  await wurzel.locator('[data-feld="thema"]').selectOption('3');
  await wurzel.locator('[data-feld="betreff"]').fill('Weiche klemmt');
  await wurzel.locator('[data-feld="beschreibung"]').fill('Die Weiche W3 schaltet nicht.');
  await wurzel.locator('[data-aktion="abschicken"]').click();
  await warten(async () => /^Anfrage #\d+ abgeschickt\.$/.test(await meldung.textContent()), { was: 'abgeschickt' });
  await warten(async () => (await wurzel.locator('tr[data-anfrage]').count()) >= 1, { was: 'Liste' });
  await wurzel.locator('tr[data-anfrage] [data-aktion="anfrage-oeffnen"]').first().click();
  const verlauf = wurzel.locator('[data-karte="support-verlauf"]');
  await verlauf.locator('[data-feld="antwort"]').fill('Noch ein Hinweis');
  await verlauf.locator('[data-aktion="antworten"]').click();
  await warten(async () => (await verlauf.locator('[data-ereignis]').count()) === 1, { was: 'Antwort im Verlauf' });
  assert.match(await verlauf.locator('[data-ereignis]').textContent(), /Noch ein Hinweis$/);
  await seite.screenshot({ path: await artefaktPfad('support-de.png'), fullPage: true });
});

test('in English the backup card and the support page speak English', { skip: ohneFake, timeout: 120000 }, async () => {
  const seite = await oeffnen('/');
  assert.equal((await post(seite, '/api/ui/sprache', { sprache: 'en' }))[0], 200);
  await anmelden(seite);
  await anlagenAnlegen(seite, 'West ' + Date.now());
  await seite.goto(prog.url + '/?tab=system&system=projekt');
  await warten(async () => (await inKarte(seite, '[data-feld="sicherung-zustand"]').textContent()) === 'Not set up yet.', { was: 'English card' });
  assert.equal(await inKarte(seite, 'h2').textContent(), 'Online backup');
  await seite.goto(prog.url + '/?tab=system&system=support');
  const wurzel = seite.locator('[data-systemseite="support"]');
  await warten(async () => (await wurzel.locator('[data-karte="support-neu"] h2').textContent()) === 'New request', { was: 'English page' });
  await warten(async () => (await wurzel.locator('[data-feld="thema"] option').nth(1).textContent()) === 'Driving', { was: 'English topic' });
  assert.equal(await wurzel.locator('[data-feld="plan-grund"]').textContent(),
               'The project is not backed up online yet — set it up once under System → Project.');
  await seite.screenshot({ path: await artefaktPfad('support-en.png'), fullPage: true });
});
