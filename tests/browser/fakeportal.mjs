// The fake portal program for a test file: started once before its tests with a vehicle
// database written to a file of its own, named to the program of each test, ended after them.

import { before, beforeEach, after } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';

const PORTAL = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_portal_server', 'fake_portal_server') : '';
export const ohneFake = ohneProgramm || (existsSync(PORTAL) ? false : 'fake_portal_server fehlt');

// Registers the program too. The handle gets `basis`, `ca` and `befehl(zeile)` (a command line
// on the fake's standard input) once the fake serves.
export function mitFakePortal(datenbank, argumente = []) {
  const portal = {};
  const umgebung = {};
  let prozess = null;
  let ordner = '';
  before(async () => {
    if (ohneFake) return;
    ordner = mkdtempSync(path.join(os.tmpdir(), 'lokdb-'));
    const datei = path.join(ordner, 'lokdb.json');
    writeFileSync(datei, JSON.stringify(datenbank));
    prozess = spawn(PORTAL, ['--warten', '0', '--lokdb', datei, ...argumente], { stdio: ['pipe', 'pipe', 'inherit'] });
    const p = prozess;
    Object.assign(portal, await new Promise((ok, fehler) => {
      let zeile = '';
      p.stdout.on('data', d => {
        zeile += d;
        const m = /^portal (\S+) (\S+)\n/.exec(zeile);
        if (m) ok({ basis: m[1], ca: m[2], befehl: text => p.stdin.write(text + '\n') });
      });
      p.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
    }));
  });
  beforeEach(() => {
    if (!portal.basis) return;
    umgebung.TALVOR_PORTAL_BASIS = portal.basis;
    umgebung.TALVOR_PORTAL_CA = portal.ca;
  });
  mitProgramm(umgebung);
  after(() => {
    if (prozess) prozess.kill('SIGTERM');
    if (ordner) rmSync(ordner, { recursive: true, force: true });
  });
  return portal;
}
