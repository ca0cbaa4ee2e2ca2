// The fake portal program for the tests of the vehicle-database pages: started with the vehicle
// database it is given (see tests/fakes/fake_portal_server), ended after the tests; the program
// under test gets its address and authority.

import { before, beforeEach, after } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ohneProgramm, mitProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';

const PORTAL = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests', 'fakes', 'fake_portal_server', 'fake_portal_server') : '';
// Why the tests cannot run, or false.
export const ohneFake = ohneProgramm || (existsSync(PORTAL) ? false : 'fake_portal_server fehlt');

// Starts the fake; gives { umgebung: the program's settings for it, befehl(zeile): a command line
// on the fake's standard input, stop() }.
export async function fakePortalStarten(datenbank, argumente = []) {
  const ordner = mkdtempSync(path.join(os.tmpdir(), 'lokdb-'));
  const datei = path.join(ordner, 'lokdb.json');
  writeFileSync(datei, JSON.stringify(datenbank));
  const p = spawn(PORTAL, ['--warten', '0', '--lokdb', datei, ...argumente], { stdio: ['pipe', 'pipe', 'inherit'] });
  const stop = () => {
    p.kill('SIGTERM');
    rmSync(ordner, { recursive: true, force: true });
  };
  try {
    const { basis, ca } = await new Promise((ok, fehler) => {
      let zeile = '';
      p.stdout.on('data', d => {
        zeile += d;
        const m = /^portal (\S+) (\S+)\n/.exec(zeile);
        if (m) ok({ basis: m[1], ca: m[2] });
      });
      p.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
    });
    return {
      basis,
      ca,
      umgebung: { TALVOR_PORTAL_BASIS: basis, TALVOR_PORTAL_CA: ca },
      befehl: text => p.stdin.write(text + '\n'),
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}

// The fake portal for every test of the calling file, and the program under test beside it. The
// handle gets `basis`, `ca` and `befehl` once the fake serves.
export function mitFakePortal(datenbank, argumente = []) {
  const portal = {};
  const umgebung = {};
  before(async () => {
    if (!ohneFake) Object.assign(portal, await fakePortalStarten(datenbank, argumente));
  });
  beforeEach(() => {
    if (portal.umgebung) Object.assign(umgebung, portal.umgebung);
  });
  mitProgramm(umgebung);
  after(() => portal.stop?.());
  return portal;
}
