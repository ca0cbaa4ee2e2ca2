// Per-vehicle block rules on the track page against the real program and the fake Z21 station
// with the project's layout: A → B → C, train T led by L3. The edit-mode inspector sets a rule
// for T on B, which the program saves at once; operate mode then marks B for T with its reason.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile, readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Programm } from './programm.mjs';
import { browserStarten, warten } from './browser.mjs';
import { Station, ohneStation } from './station.mjs';
import { label } from './umgebung.mjs';

const PLAN = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0, length: 360 },
    { id: 2, type: 'straight', px: 360, py: 0, length: 240 },
    { id: 3, type: 'straight', px: 600, py: 0, length: 180 },
  ],
  separators: [{ id: 's1', pieceId: 1, t: 1 }, { id: 's2', pieceId: 2, t: 1 }],
  blocks: [
    { id: 'A', anchor: { pieceId: 1, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'B', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'C', anchor: { pieceId: 3, t: 0.5 }, sensors: [{ addr: '1.3' }] },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0' },
};

function anlage(host) {
  return {
    schemaVersion: 15,
    project: { name: 'Strecke' },
    interfaces: [{ id: 'z', name: 'Z21', deviceId: 122, host, enabled: true,
                   capabilities: ['drive', 'switch', 'feedback'], standardFor: ['drive', 'switch', 'feedback'] }],
    locos: [{ id: 'L3', name: 'Lok 3', address: 3, protocol: 'dcc', speedSteps: 128, interfaceId: 'z', lengthCm: 20 }],
    trains: [{ id: 'T', name: 'T', lenCm: 20, locos: [{ id: 'L3' }], wagons: [] }],
    trackPlan: { revision: 1, schemaVersion: 2, model: PLAN },
  };
}

let station = null, prog = null, browser = null, tmp = null, ordner = '';
afterEach(async () => {
  await browser?.schliessen();
  await prog?.stop();
  await station?.stop();
  if (tmp) await rm(tmp, { recursive: true, force: true });
  station = prog = browser = tmp = null;
});

async function starten() {
  tmp = await mkdtemp(path.join(tmpdir(), 'talvor-fzg-'));
  const stationsOrdner = path.join(tmp, 'station');
  await mkdir(stationsOrdner, { recursive: true });
  await writeFile(path.join(stationsOrdner, 'anlage.json'), JSON.stringify(anlage(''), null, 2) + '\n');
  station = new Station();
  await station.start(['--anlage', stationsOrdner]);
  ordner = path.join(tmp, 'Strecke');
  await mkdir(ordner, { recursive: true });
  await writeFile(path.join(ordner, 'anlage.json'), JSON.stringify(anlage(station.host), null, 2) + '\n');
  prog = new Programm({
    env: { DRAVO_DISPATCHER: '1' },
    vorbereiten: async konfig => {
      await mkdir(path.join(konfig, 'Dravo-TALVOR'), { recursive: true });
      await writeFile(path.join(konfig, 'Dravo-TALVOR', 'workspace.json'),
                      JSON.stringify({ version: 1, dir: '', lastPath: ordner }));
    },
  });
  await prog.start();
  browser = await browserStarten();
}

async function modus(seite, rahmen, m) {
  if ((await rahmen.locator('body').getAttribute('data-modus')) !== m) {
    await seite.locator(`.umschalter [data-modus="${m}"]`).click();
    await rahmen.locator(`body[data-modus="${m}"][data-bereit="true"]`).waitFor({ timeout: 20000 });
  }
}

test('the inspector sets a vehicle rule that reaches the project file; operate mode marks the block with its reason',
     { skip: ohneStation, timeout: 120000 }, async () => {
  await starten();
  const seite = await browser.kontext.newPage();
  await seite.goto(prog.url + '/?tab=track');
  await warten(async () => (await label(seite)) === 'verbunden', { zeit: 8000, was: 'verbunden' });
  const rahmen = seite.frameLocator('#gleisrahmen');
  await rahmen.locator('body[data-bereit="true"]').waitFor({ timeout: 20000 });
  await modus(seite, rahmen, 'edit');

  const block = rahmen.locator('[data-obj="blocks:B"] rect').first();
  await block.click({ force: true });
  const gruppe = rahmen.locator('[data-gruppe="Fahrzeug-Regeln"]');
  await gruppe.waitFor({ timeout: 15000 });
  await warten(async () => (await gruppe.locator('option[value="zug:T"]').count()) === 1, { was: 'Zug T wählbar' });
  await gruppe.locator('[data-feld="fzg-key"]').selectOption('zug:T');
  await gruppe.locator('[data-feld="fzg-rule"]').selectOption('no');
  const neu = String(Number(await rahmen.locator('body').getAttribute('data-revision')) + 1);
  await gruppe.locator('[data-aktion="fzg-setzen"]').click();
  await warten(async () => (await rahmen.locator('body').getAttribute('data-revision')) === neu, { zeit: 15000, was: `Revision ${neu}` })
    .catch(async e => {
      const m = await rahmen.locator('#meldung').textContent().catch(() => '');
      throw new Error(`${e.message}: Meldung "${m}", Revision ${await rahmen.locator('body').getAttribute('data-revision')}`);
    });
  await warten(async () => /"zug:T": "no"/.test(await readFile(path.join(ordner, 'anlage.json'), 'utf8')),
               { zeit: 10000, was: 'Regel in anlage.json' });
  await block.click({ force: true });
  await warten(async () => (await gruppe.locator('[data-fzg="zug:T"]').textContent().catch(() => '')) === 'Zug „T“: gesperrt✕',
               { zeit: 10000, was: 'Regel im Inspektor' });

  await modus(seite, rahmen, 'operate');
  assert.equal(await rahmen.locator('#zugwahl').inputValue(), 'T');
  const verboten = rahmen.locator('.zugverboten[data-block="B"]');
  await verboten.waitFor({ state: 'attached', timeout: 15000 });
  assert.equal(await verboten.getAttribute('data-grund'), 'Regel für Zug „T“: gesperrt');
  assert.equal(await verboten.locator('title').textContent(), 'Regel für Zug „T“: gesperrt');
  assert.equal(await rahmen.locator('.zugverboten').count(), 1);
});
