// The fake Ostrel station program on loopback for the browser tests: started with its
// arguments, what it prints kept (its address first, with "--log 1" a line per request),
// stopped after each test that started it.

import { afterEach } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_ostrel_station/fake_ostrel_station') : '';
export const ohneOstrel = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);

let station = null;
let aus = '';

// Its host and port once it serves.
export async function ostrelStarten(argumente) {
  const p = spawn(STATION, ['--host', '127.0.0.1', '--port', '0', ...argumente], { stdio: ['pipe', 'pipe', 'pipe'] });
  aus = '';
  const adresse = await new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      aus += d;
      const m = /^ostrel (\S+):(\d+)\n/.exec(aus);
      if (m) ok({ host: m[1], port: Number(m[2]) });
    });
    p.once('exit', code => fehler(new Error('Station endet mit ' + code)));
  });
  station = p;
  return adresse;
}

export const ostrelAusgabe = () => aus;

afterEach(async () => {
  if (!station) return;
  const ende = new Promise(ok => station.once('exit', ok));
  station.kill('SIGTERM');
  await ende;
  station = null;
});
