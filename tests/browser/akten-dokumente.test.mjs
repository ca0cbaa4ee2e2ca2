// The documents folder the desktop names (user-dirs.dirs) and two programs at once: each
// program's projects folder lies there, and the connection records of both land in one file
// there without either losing the other's. Each program talks to its own fake Z21 station on a
// loopback port; a station that goes silent ends its connection unexpectedly.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Programm } from './programm.mjs';
import { apiJson } from './betrieb-seite.mjs';
import { browserStarten, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';

const aufraeumen = [];
after(async () => { for (const f of aufraeumen.reverse()) await f().catch(() => {}); });

async function stationStarten() {
  const st = new Station();
  await st.start();
  aufraeumen.push(() => st.stop());
  return { host: st.host, ende: () => st.prozess.kill('SIGKILL') };
}

// A GET, or a POST of `json` where given.
const api = (prog, pfad, json) => apiJson(prog, pfad, json === undefined ? 'GET' : 'POST', json);

test('two programs file their connection records in the desktop\'s documents folder, neither loses the other\'s',
     { skip: ohneStation, timeout: 180000 }, async () => {
  const heim = await mkdtemp(path.join(tmpdir(), 'talvor-heim-'));
  aufraeumen.push(() => rm(heim, { recursive: true, force: true }));
  const vorbereiten = async konfig => {
    await writeFile(path.join(konfig, 'user-dirs.dirs'), 'XDG_DESKTOP_DIR="$HOME/Schreibtisch"\nXDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
  };
  const programme = [new Programm({ heim, vorbereiten }), new Programm({ heim, vorbereiten })];
  for (const p of programme) {
    await p.start();
    aufraeumen.push(() => p.stop());
  }
  const browser = await browserStarten();
  aufraeumen.push(() => browser.schliessen());
  const datei = path.join(heim, 'Dokumente', 'Dravo-TALVOR', 'Diagnose', 'verbindungsakten.json');

  // The projects folder is the documents folder's, on the project page in either language.
  assert.equal((await api(programme[1], '/api/ui/sprache', { sprache: 'en' })).status, 200);
  const seiten = [];
  for (const [i, p] of programme.entries()) {
    const seite = await browser.kontext.newPage();
    await seite.goto(p.url + '/?tab=system&system=projekt');
    await warten(async () => ['verbunden', 'connected'].includes(await seite.locator('#verbindung-label').textContent()),
                 { zeit: 8000, was: 'verbunden' });
    const ordner = seite.locator('input[aria-label="' + (i === 0 ? 'Projekte-Ordner' : 'Projects folder') + '"]');
    await warten(async () => (await ordner.inputValue()) === path.join(heim, 'Dokumente', 'Dravo-TALVOR', 'Anlagen'),
                 { zeit: 10000, was: 'Projekte-Ordner' });
    seiten.push(seite);
  }

  // Each program ends connections of its own station, one after the other, three times.
  const stationen = [];
  for (const [i, p] of programme.entries()) {
    const st = await stationStarten();
    stationen.push(st);
    const projekt = (await api(p, '/api/state')).daten.project;
    projekt.interfaces = [{ id: 'z21', name: 'Zentrale ' + (i + 1), deviceId: 122, host: st.host, port: 0, firmware: '',
                            transport: 'udp', capabilities: ['drive'], enabled: true }];
    assert.equal((await api(p, '/api/project/save?force=1', projekt)).status, 200);
  }
  const akten = async () => {
    try {
      return JSON.parse(await readFile(datei, 'utf8')).akten;
    } catch {
      return [];
    }
  };
  for (let runde = 1; runde <= 2; runde++) {
    for (const [i, p] of programme.entries()) {
      assert.equal((await api(p, '/api/hardware/online', {})).status, 200);
      await warten(async () => (await api(p, '/api/state')).daten?.interfaceStatuses?.z21?.online === true,
                   { zeit: 15000, was: 'online' });
      // The station goes silent; the program notices and files the unexpected end.
      stationen[i].ende();
      await warten(async () => (await akten()).filter(a => a.geraet === 'Zentrale ' + (i + 1) && !a.erwartet).length >= runde,
                   { zeit: 60000, was: `Akte ${runde} von Programm ${i + 1}` });
      assert.equal((await api(p, '/api/hardware/offline', {})).status, 200);
      stationen[i] = await stationStarten();
      const projekt = (await api(p, '/api/state')).daten.project;
      projekt.interfaces[0].host = stationen[i].host;
      assert.equal((await api(p, '/api/project/save?force=1', projekt)).status, 200);
    }
  }
  const alle = await akten();
  for (const name of ['Zentrale 1', 'Zentrale 2'])
    assert.ok(alle.filter(a => a.geraet === name && !a.erwartet).length >= 2, `${name}: ${JSON.stringify(alle.map(a => [a.geraet, a.nummer]))}`);
  const marken = new Set(alle.filter(a => !a.erwartet).map(a => a.programm));
  assert.equal(marken.size, 2);

  // Each card shows its own program's records only, the unexpected ends among them.
  for (const [i, seite] of seiten.entries()) {
    const eigen = (await api(programme[i], '/api/diagnostics/verbindungen?interface=z21')).daten.akten;
    assert.deepEqual([...new Set(eigen.map(a => a.geraet))], ['Zentrale ' + (i + 1)]);
    const marke = alle.find(a => a.geraet === 'Zentrale ' + (i + 1) && !a.erwartet).programm;
    assert.ok(eigen.every(a => a.programm === marke));
    await seite.goto(programme[i].url + '/?tab=system&system=geraete');
    const karte = seite.locator('.geraet-karte[data-id="z21"]');
    await warten(async () => (await karte.locator('.akten li').count()) === eigen.length, { zeit: 15000, was: 'Akten auf der Karte' });
    assert.ok(eigen.filter(a => !a.erwartet).length >= 2);
  }
});
