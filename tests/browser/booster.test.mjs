// The booster chip and the booster panel against the real program and the fake Ostrel station
// program on loopback: booster 5 (type 3, both outputs on) and 6 (type 6, A on) on its module
// bus; a short at the station, one output switched from the panel, all switched by the chip.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mitProgramm, programmOeffnen as oeffnen, fehlt, browser } from './umgebung.mjs';
import { artefaktPfad, post, warten } from './browser.mjs';
import { Station, ohneOstrel } from './station.mjs';

mitProgramm();

let station;
after(() => station?.stop());

async function anlage(seite, hostPort) {
  const [host, port] = hostPort.split(':');
  const projekt = {
    project: { name: 'Booster' },
    interfaces: [{ id: 'ost', name: 'Ostrel', deviceId: 3, host, port: Number(port), transport: 'udp', enabled: true, capabilities: ['drive'] }],
  };
  const gespeichert = await post(seite, '/api/project/save?force=1', projekt);
  assert.equal(gespeichert[0], 200, gespeichert[1]);
  assert.equal((await post(seite, '/api/hardware/online', {}))[0], 200);
}

test('the chip and the panel follow the boosters and switch them', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/booster/poll', 'GET'], ['/api/interfaces/dravobus/channel', 'POST'])) return;
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord', '--modul', '6:6:Maxi']);
  const haupt = await oeffnen();
  await anlage(haupt, station.host);
  station.befehl('booster 5 1 1');
  station.befehl('booster 6 1 0');
  await haupt.reload();

  const chip = haupt.locator('#bus-booster-chip');
  await warten(async () => (await chip.getAttribute('data-zustand')) === 'an', { zeit: 15000, was: 'Chip an' });
  const panel = await oeffnen('/?panel=booster');
  const zweites = await oeffnen();
  const kanal = (adr, k) => panel.locator(`tr[data-adresse="${adr}"] button[data-kanal="${k}"]`);
  await warten(async () => (await kanal(6, 'a').count()) === 1, { zeit: 15000, was: 'Booster 6 im Panel' });

  station.befehl('kurz 5 a');
  await warten(async () => /KURZSCHLUSS|SHORT/.test(await kanal(5, 'a').textContent()), { zeit: 15000, was: 'Kurzschluss im Panel' });
  await warten(async () => (await chip.getAttribute('data-zustand')) === 'kurz', { zeit: 15000, was: 'Kurzschluss am Chip' });
  const chip2 = zweites.locator('#bus-booster-chip');
  await warten(async () => (await chip2.getAttribute('data-zustand')) === 'kurz', { zeit: 15000, was: 'Kurzschluss im zweiten Fenster' });

  await kanal(6, 'a').click();
  // A failure names what the panel said of the switching and the station's last records.
  await warten(async () => station.empfangen('90 06 00 00') >= 1, { zeit: 10000, was: 'rx 90 06 00 00' })
    .catch(async e => {
      const meldung = await panel.locator('.booster-meldung').textContent().catch(() => '?');
      throw new Error(`${e.message}; Meldung im Panel: „${meldung}“; Station zuletzt: ${station.zeilen.slice(-12).join(' | ')}`);
    });
  await warten(async () => /AUS|OFF/.test(await kanal(6, 'a').textContent()), { zeit: 15000, was: 'AUS im Panel' });
  await panel.screenshot({ path: await artefaktPfad('booster-panel.png') });

  // Back on, then the chip switches every booster off.
  station.befehl('booster 5 1 1');
  await warten(async () => (await chip.getAttribute('data-zustand')) === 'an', { zeit: 15000, was: 'Chip wieder an' });
  await chip.click();
  await warten(async () => station.empfangen('90 05 00 00') >= 1, { zeit: 10000, was: 'rx 90 05 00 00' });
  await warten(async () => station.empfangen('90 06 00 00') >= 2, { zeit: 10000, was: 'rx 90 06 00 00 vom Chip' });

  // The layout switched off: no booster is on, in the open window and after a reload.
  station.befehl('booster 5 1 1');
  await warten(async () => (await chip.getAttribute('data-zustand')) === 'an', { zeit: 15000, was: 'Chip noch einmal an' });
  assert.equal((await post(haupt, '/api/hardware/offline', {}))[0], 200);
  await warten(async () => await chip.isHidden(), { zeit: 10000, was: 'kein Chip nach dem Abschalten' });
  await haupt.reload();
  await haupt.locator('#anlage').waitFor();
  await haupt.waitForTimeout(1500);
  assert.equal(await haupt.locator('#bus-booster-chip').isHidden(), true, 'no chip after a reload');
});

test('a poll answer read before a push does not put the older state back', { skip: ohneOstrel, timeout: 90000 }, async t => {
  if (await fehlt(t, ['/api/booster/poll', 'GET'])) return;
  await station?.stop();
  station = new Station('ostrel');
  await station.start(['--modul', '5:3:Nord']);
  const vorbereitung = await oeffnen();
  await anlage(vorbereitung, station.host);
  station.befehl('booster 5 1 1');
  await warten(async () => {
    const p = await vorbereitung.evaluate(async () => (await (await fetch('/api/booster/poll')).json()));
    return p.states?.ost?.modules?.[0]?.booster?.channelA === 1;
  }, { was: 'Booster 5 an im Poll' });
  // The page's poll is answered with what the server said when it was asked, but only after
  // the push of a short reached the page: the order a slow answer can come in.
  let loslassen;
  const gehalten = new Promise(ok => { loslassen = ok; });
  let gefragt = false, beantwortet = false;
  await browser.kontext.route('**/api/booster/poll', async route => {
    if (gefragt) return route.continue();
    gefragt = true;
    const alt = await route.fetch();
    const body = await alt.text();
    beantwortet = JSON.parse(body).states?.ost?.modules?.[0]?.booster?.channelA === 1;
    await gehalten;
    await route.fulfill({ response: alt, body });
  });
  // The page marks when it has read the poll's answer and run what follows it, and keeps every
  // state the chip showed (a later push would hide a step back).
  await browser.kontext.addInitScript(() => {
    window.chipVerlauf = [];
    new MutationObserver(liste => {
      for (const m of liste) {
        const z = m.target.id === 'bus-booster-chip' ? m.target.dataset.zustand : '';
        if (z && window.chipVerlauf.at(-1) !== z) window.chipVerlauf.push(z);
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-zustand'] });
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      const ist = this.url.endsWith('/api/booster/poll');
      return text.call(this).then(v => {
        if (ist) setTimeout(() => { window.pollGelesen = true; }, 0);
        return v;
      });
    };
  });
  const haupt = await oeffnen();
  await warten(async () => beantwortet, { was: 'Poll der Seite beantwortet, Booster an' });
  const chip = haupt.locator('#bus-booster-chip');
  station.befehl('kurz 5 a');
  await warten(async () => (await chip.getAttribute('data-zustand')) === 'kurz', { was: 'Kurzschluss vom Push' });
  loslassen();
  await warten(async () => haupt.evaluate(() => window.pollGelesen === true), { was: 'Poll-Antwort gelesen' });
  const verlauf = await haupt.evaluate(() => window.chipVerlauf);
  assert.deepEqual(verlauf.slice(verlauf.indexOf('kurz')), ['kurz'], 'the older poll answer was ignored');
  assert.equal(await chip.getAttribute('data-zustand'), 'kurz');
  assert.match(await chip.textContent(), /KURZSCHLUSS/);
});

test('without a booster module on the bus there is no chip', { skip: ohneOstrel, timeout: 60000 }, async t => {
  if (await fehlt(t, ['/api/booster/poll', 'GET'])) return;
  await station?.stop();
  station = new Station('ostrel');
  await station.start(['--modul', '1:5:Tor']);
  const haupt = await oeffnen();
  await anlage(haupt, station.host);
  await haupt.reload();
  // The inventory and a poll after it; the chip stays hidden.
  await warten(async () => station.zeilen.some(z => z.startsWith('rx A0')), { zeit: 15000, was: 'Modulbestand gelesen' });
  const poll = await haupt.evaluate(async () => (await (await fetch('/api/booster/poll')).json()));
  assert.equal(poll.states.ost.modules[0].type, 5);
  await haupt.waitForTimeout(1000);
  assert.equal(await haupt.locator('#bus-booster-chip').isHidden(), true);
});
