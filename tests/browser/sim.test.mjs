// The dry run in the browser against the real program: started from the card on the interfaces
// page, the top bar's "Sim" button in every window, the refused mode switch, leaving through
// the button, and the button of a browser that may not leave.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { prog, mitProgramm, ohneProgramm, programmOeffnen as oeffnen, fehlt } from './umgebung.mjs';
import { warten } from './browser.mjs';
import { anfrage, dialogMit } from './seiten.mjs';
import { Station, ohneStation } from './station.mjs';

mitProgramm();

let station = null;
afterEach(async () => {
  await station?.stop();
  station = null;
});

// One enabled station on a loopback port nobody listens on: with the hardware off nothing
// contacts it.
async function zentraleEinrichten(seite) {
  const st = await anfrage(seite, '/api/state', undefined, 'GET');
  const projekt = st.daten.project;
  projekt.interfaces = [{ id: 'z21', name: 'Keller', deviceId: 122, host: '127.0.0.1:1', port: 0,
                          firmware: '', transport: 'udp', capabilities: ['drive'], enabled: true }];
  const a = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(a.status, 200, a.text);
}

const simKnopf = seite => seite.locator('#sim-knopf');

// The routes are looked for with GET, which they answer 405: a POST would enter and leave the
// dry run before the test begins.
const routen = [['/api/sim/enter'], ['/api/sim/leave'], ['/api/hardware/online']];

test('the dry run: started on the card, shown everywhere, left through the top bar',
     { skip: ohneProgramm, timeout: 90000 }, async t => {
  if (await fehlt(t, ...routen)) return;
  const seite = await oeffnen('/?tab=system&system=geraete');
  await zentraleEinrichten(seite);
  const zweit = await oeffnen('/');
  assert.equal(await simKnopf(zweit).isHidden(), true);

  const karte = seite.locator('[data-karte="sim"]');
  await karte.locator('[data-aktion="sim-starten"]').click();
  await warten(async () => await simKnopf(seite).isVisible(), { zeit: 20000, was: 'Sim in der Kopfleiste' });
  assert.match(await simKnopf(seite).getAttribute('title'), /\(Simulation\)/);
  await warten(async () => /läuft in der Simulation/.test(await karte.locator('[data-feld="sim-stand"]').textContent()),
               { zeit: 10000, was: 'Karte im Trockenbetrieb' });
  assert.equal(await karte.locator('[data-aktion="sim-starten"]').isHidden(), true);
  // The dry run's virtual devices have no network to read or write: no form, no refusal that
  // names their stand-in host as no IP address.
  const virtuell = seite.locator('.geraet-karte[data-id^="if_sim_"]');
  await warten(async () => await virtuell.count() > 0, { zeit: 10000, was: 'virtuelle Geräte' });
  assert.equal(await virtuell.locator('[data-aktion="netzwerk-lesen"]').count(), 0);
  assert.doesNotMatch(await virtuell.first().textContent(), /IP-Adresse/);
  // The other window learns it from the stream, without a reload.
  await warten(async () => await simKnopf(zweit).isVisible(), { zeit: 15000, was: 'Sim im zweiten Fenster' });

  // A remote browser may not leave the dry run.
  const fern = await oeffnen('/', { fern: true });
  await warten(async () => await simKnopf(fern).isVisible(), { zeit: 15000, was: 'Sim beim Beobachter' });
  assert.equal(await simKnopf(fern).isDisabled(), true);

  // The mode cannot change while the dry run lasts; the refusal is shown as text.
  await seite.goto(seite.url().replace('system=geraete', 'system=betrieb'));
  const modus = seite.locator('input[data-option="sim-modus-exakt"]');
  await warten(async () => !(await modus.isDisabled()), { zeit: 10000, was: 'Modus-Schalter bereit' });
  await modus.check();
  const hinweis = dialogMit(seite, 'mitteilung');
  await warten(async () => await hinweis.isVisible(), { zeit: 10000, was: 'Hinweis zum Modus' });
  assert.equal(await hinweis.locator('.dialog-text').textContent(),
               'Die Simulation läuft gerade — erst verlassen, dann den Modus umstellen.');
  await hinweis.locator('button').click();
  await warten(async () => !(await modus.isChecked()), { zeit: 10000, was: 'Modus unverändert' });

  // Leaving: the question says what goes with the dry run; confirmed, the button goes, the
  // layout is off, the station offline.
  await simKnopf(seite).click();
  const frage = dialogMit(seite, 'sim-verlassen');
  await frage.waitFor({ timeout: 10000 });
  assert.match(await frage.locator('.dialog-text').textContent(),
               /^Die Simulation verlassen\? .* Was in der Simulation (sonst )?am Projekt geändert wurde \(Bahnhöfe, Fahrplan und seine Ziele, Fahrzeug-Einstellungen.*\), wird verworfen/);
  await frage.locator('button.haupt').click();
  await warten(async () => await simKnopf(seite).isHidden(), { zeit: 20000, was: 'Sim verschwunden' });
  assert.equal(await seite.locator('#anlage-an').isChecked(), false);
  await seite.goto(seite.url().replace('system=betrieb', 'system=geraete'));
  await warten(async () => (await seite.locator('.geraet-karte[data-id="z21"] [data-feld="message"]').textContent()) ===
                 'Hardware offline', { zeit: 15000, was: 'Hardware offline' });
  await warten(async () => await simKnopf(zweit).isHidden(), { zeit: 15000, was: 'Sim im zweiten Fenster weg' });

  // The card has its own way out.
  const raus = karte.locator('[data-aktion="sim-verlassen"]');
  assert.equal(await raus.isHidden(), true, 'no way out without a dry run');
  await karte.locator('[data-aktion="sim-starten"]').click();
  await raus.waitFor({ timeout: 20000 });
  await raus.click();
  await dialogMit(seite, 'sim-verlassen').locator('button.haupt').click();
  await warten(async () => await simKnopf(seite).isHidden() && await raus.isHidden(), { zeit: 20000, was: 'über die Karte verlassen' });
  assert.equal(await karte.locator('[data-aktion="sim-starten"]').isVisible(), true);
});

test('a refused start: one click sends one request, the refusal stays on the card',
     { skip: ohneStation, timeout: 60000 }, async t => {
  if (await fehlt(t, ...routen)) return;
  const seite = await oeffnen('/?tab=system&system=geraete');
  station = new Station();
  await station.start();
  const projekt = {
    project: { name: 'Nord' },
    interfaces: [{ id: 'z', name: 'Z21 Keller', deviceId: 122, host: station.host, enabled: true,
                   capabilities: ['drive'], standardFor: ['drive'] }],
    locos: [{ id: 'l3', name: 'BR 218', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: '' }],
  };
  assert.equal((await anfrage(seite, '/api/project/save?force=1', projekt)).status, 200);
  const an = await anfrage(seite, '/api/hardware/online', {});
  assert.equal(an.daten.online, 1, an.text);
  // Another throttle drives step 3 forward. The station tells only the clients that follow
  // the address by then: on a busy machine the program may not follow it yet, so the throttle
  // says it again until the live answer shows it.
  await warten(async () => {
    station.befehl('lok 3 128 0x84');
    const live = (await anfrage(seite, '/api/live', undefined, 'GET')).daten;
    return (live?.locoLive?.locos || []).some(l => l.address === 3 && l.speed === 3);
  }, { zeit: 20000, was: 'BR 218 fährt' });

  // Counted where the page's requests arrive; the dry run is entered nowhere else.
  let posts = 0;
  const zaehlen = req => { if (req.method === 'POST' && req.url === '/api/sim/enter') posts++; };
  prog.proxy.on('request', zaehlen);
  t.after(() => prog.proxy.off('request', zaehlen));
  const karte = seite.locator('[data-karte="sim"]');
  await karte.locator('[data-aktion="sim-starten"]').click();
  const fehler = karte.locator('[data-feld="sim-fehler"]');
  await warten(async () => await fehler.isVisible(), { zeit: 15000, was: 'Absage auf der Karte' });
  assert.equal(await fehler.textContent(),
               'die Anlage ist verbunden (Z21 Keller) und BR 218 fährt noch — erst anhalten, dann Trockenbetrieb');
  // Long enough for a repeat to arrive.
  await new Promise(ok => setTimeout(ok, 1500));
  assert.equal(posts, 1);
  assert.equal(await simKnopf(seite).isHidden(), true);
  assert.equal(await karte.locator('[data-aktion="sim-starten"]').isVisible(), true);
});

test('leaving names what the dry run changed; a timetable row whose station is missing is not planned',
     { skip: ohneProgramm, timeout: 90000 }, async t => {
  if (await fehlt(t, ...routen)) return;
  const seite = await oeffnen('/?tab=system&system=geraete');
  await zentraleEinrichten(seite);
  const rein = await anfrage(seite, '/api/sim/enter');
  assert.equal(rein.status, 200, rein.text);
  // In the dry run: a new locomotive, and a clock row driving to a station that is not there
  // (as one made in the dry run is not, once it is left).
  const projekt = (await anfrage(seite, '/api/state', undefined, 'GET')).daten.project;
  projekt.locos = [...(projekt.locos || []), { id: 'L9', name: 'BR 218', address: 9, protocol: 'dcc' }];
  const gespeichert = await anfrage(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert.status, 200, gespeichert.text);
  const plan = await anfrage(seite, '/api/ablauf', { plaene: [{ id: 'U', name: 'Uhr', aktiv: true, bausteine: [
    { id: 's', art: 'zeit', werte: { uhr: 'system', von: '07:30' } },
    { id: 'f', art: 'fahrstrasse', objekt: 'zug:T', werte: { ziel: 'bahnhof:bf-7b3ef5fdf24b' } }],
    kabel: [{ von: 's', nach: 'f' }] }] });
  assert.equal(plan.status, 200, plan.text);

  await seite.reload();
  const karte = seite.locator('[data-karte="sim"]');
  await karte.locator('[data-aktion="sim-verlassen"]').click();
  const frage = dialogMit(seite, 'sim-verlassen');
  await frage.waitFor();
  assert.match(await frage.locator('.dialog-text').textContent(),
               /^Die Simulation verlassen\? Die echte Anlage wird geladen, die Hardware bleibt aus\. Verworfen wird, was nur in der Simulation geändert wurde: Lok „BR 218“ \(neu\)\. Was in der Simulation /);
  await frage.locator('button.haupt').click();
  await warten(async () => await simKnopf(seite).isHidden(), { zeit: 20000, was: 'Simulation verlassen' });

  // A row whose station is missing says so and is not planned.
  const [zeile] = (await anfrage(seite, '/api/fahrplan', undefined, 'GET')).daten.zeilen;
  assert.equal(zeile.status, 'fehler');
  assert.equal(zeile.grund.text, 'Das Ziel gibt es im Projekt nicht mehr (gelöscht oder nur in der Simulation angelegt) — im Ablauf ein neues Ziel wählen.');
  await seite.goto(seite.url().split('?')[0] + '?tab=automation');
  await seite.locator('[data-auto-tab="fahrplan"]').click();
  const status = seite.locator(`#auto-fahrplan tr[data-zeile="${zeile.id}"] td.status`);
  await warten(async () => /fährt nicht.*Das Ziel gibt es im Projekt nicht mehr/s.test(await status.innerText()),
               { zeit: 10000, was: 'Zeile ohne Ziel' });
  await anfrage(seite, '/api/ablauf', { plaene: [] });
});
