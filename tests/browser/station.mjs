// The fake Z21 station program on a free loopback port, with the datagrams it received as its
// "--log 1" output lists them ("rx <hex bytes>").

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { warten } from './browser.mjs';

const STATION = PROGRAMM ? path.join(path.dirname(PROGRAMM), 'tests/fakes/fake_z21_station/fake_z21_station') : '';
export const ohneStation = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);

export class Station {
  constructor() {
    this.zeilen = [];
  }

  // extra: more options, such as "--anlage" and a project folder whose layout the station runs.
  async start(extra = []) {
    this.prozess = spawn(STATION, ['--port', '0', '--log', '1', ...extra], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.ende = new Promise(ok => this.prozess.once('exit', ok));
    let rest = '';
    this.prozess.stdout.on('data', d => {
      rest += d;
      const teile = rest.split('\n');
      rest = teile.pop();
      this.zeilen.push(...teile);
    });
    await warten(async () => this.zeilen.length > 0, { was: 'Station bereit' });
    this.host = this.zeilen[0].replace(/^z21 /, '').trim();
  }

  // One command line of the station program, e.g. "lok 3 128 0x86" (another throttle drives).
  befehl(zeile) {
    this.prozess.stdin.write(zeile + '\n');
  }

  empfangen(hex) {
    return this.zeilen.filter(z => z === 'rx ' + hex).length;
  }

  async stop() {
    if (!this.prozess || this.prozess.exitCode !== null) return;
    this.prozess.kill('SIGTERM');
    await this.ende;
  }
}
