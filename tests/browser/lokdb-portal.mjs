// The fake portal program with a vehicle database for the database view's tests: started once
// per test file from the given contents, its address handed to every run of the program.

import { before, beforeEach, after } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';

const PORTAL = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_portal_server', 'fake_portal_server') : '';
export const ohneFake = ohneProgramm || (existsSync(PORTAL) ? false : 'fake_portal_server fehlt');

// Hooks of the calling file: the portal serves `datenbank` ({loks, fkeys, tags, bilder, syncUp})
// and each test's program run is pointed at it.
export function mitLokdbPortal(datenbank) {
  const umgebung = {};
  let prozess = null;
  let portal = null;
  let ordner = '';
  before(async () => {
    if (ohneFake) return;
    ordner = mkdtempSync(path.join(os.tmpdir(), 'lokdb-'));
    const datei = path.join(ordner, 'lokdb.json');
    writeFileSync(datei, JSON.stringify(datenbank));
    prozess = spawn(PORTAL, ['--warten', '0', '--lokdb', datei], { stdio: ['ignore', 'pipe', 'inherit'] });
    portal = await new Promise((ok, fehler) => {
      let zeile = '';
      prozess.stdout.on('data', d => {
        zeile += d;
        const m = /^portal (\S+) (\S+)\n/.exec(zeile);
        if (m) ok({ basis: m[1], ca: m[2] });
      });
      prozess.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
    });
  });
  beforeEach(() => {
    if (!portal) return;
    umgebung.TALVOR_PORTAL_BASIS = portal.basis;
    umgebung.TALVOR_PORTAL_CA = portal.ca;
  });
  mitProgramm(umgebung);
  after(() => {
    if (prozess) prozess.kill('SIGTERM');
    if (ordner) rmSync(ordner, { recursive: true, force: true });
  });
}
