// The fake portal program for the tests of the vehicle-database pages: started before a file's
// tests with the vehicle database it is given (see tests/fakes/fake_portal_server), ended after
// them; the program under test gets its address and authority.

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

export function mitFakePortal(datenbank, vorsilbe) {
  const prozesse = [];
  const umgebung = {};
  let portal = null;
  let ordner = '';

  before(async () => {
    if (ohneFake) return;
    ordner = mkdtempSync(path.join(os.tmpdir(), vorsilbe));
    const datei = path.join(ordner, 'lokdb.json');
    writeFileSync(datei, JSON.stringify(datenbank));
    const p = spawn(PORTAL, ['--warten', '0', '--lokdb', datei], { stdio: ['ignore', 'pipe', 'inherit'] });
    prozesse.push(p);
    portal = await new Promise((ok, fehler) => {
      let zeile = '';
      p.stdout.on('data', d => {
        zeile += d;
        const m = /^portal (\S+) (\S+)\n/.exec(zeile);
        if (m) ok({ basis: m[1], ca: m[2] });
      });
      p.once('exit', code => fehler(new Error(`fake_portal_server endete mit ${code}`)));
    });
  });

  beforeEach(() => {
    if (!portal) return;
    umgebung.TALVOR_PORTAL_BASIS = portal.basis;
    umgebung.TALVOR_PORTAL_CA = portal.ca;
  });
  mitProgramm(umgebung);

  after(() => {
    for (const p of prozesse) p.kill('SIGTERM');
    if (ordner) rmSync(ordner, { recursive: true, force: true });
  });
}
