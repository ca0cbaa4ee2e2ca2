// A fake station program (Z21, Ostrel, Pravik or S88) on a free loopback port, with what it received
// as its "--log 1" output lists them ("rx <hex bytes>").

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { ohneProgramm } from './umgebung.mjs';
import { PROGRAMM } from './programm.mjs';
import { warten } from './browser.mjs';

const stationPfad = art => (PROGRAMM ? path.join(path.dirname(PROGRAMM), `tests/fakes/fake_${art}_station/fake_${art}_station`) : '');
const STATION = stationPfad('z21');
export const ohneStation = ohneProgramm || (existsSync(STATION) ? false : `keine Station unter "${STATION}"`);
const OSTREL = stationPfad('ostrel');
export const ohneOstrel = ohneProgramm || (existsSync(OSTREL) ? false : `keine Station unter "${OSTREL}"`);
const PRAVIK = stationPfad('pravik');
export const ohnePravik = ohneProgramm || (existsSync(PRAVIK) ? false : `keine Station unter "${PRAVIK}"`);
const S88 = stationPfad('s88');
export const ohneS88 = ohneProgramm || (existsSync(S88) ? false : `keine Station unter "${S88}"`);

export class Station {
  // art: the station program, "z21", "ostrel", "pravik" or "s88".
  constructor(art = 'z21') {
    this.art = art;
    this.zeilen = [];
  }

  // extra: more options, such as "--anlage" and a project folder whose layout the station runs.
  async start(extra = []) {
    this.prozess = spawn(stationPfad(this.art), ['--port', '0', '--log', '1', ...extra], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.ende = new Promise(ok => this.prozess.once('exit', ok));
    let rest = '';
    this.prozess.stdout.on('data', d => {
      rest += d;
      const teile = rest.split('\n');
      rest = teile.pop();
      this.zeilen.push(...teile);
    });
    // A station that does not come up is ended here: nobody else knows of its process, and a
    // child left running keeps the test file from ever ending. A loaded machine starts the
    // sanitizer build slowly, hence the long wait.
    try {
      await warten(async () => this.zeilen.length > 0 || this.prozess.exitCode !== null,
                   { zeit: 30000, was: 'Station bereit' });
      if (this.zeilen.length === 0) throw new Error(`Station beendet (Status ${this.prozess.exitCode}) ohne Adresse`);
    } catch (e) {
      await this.stop();
      throw e;
    }
    this.host = this.zeilen[0].replace(/^(z21|ostrel|pravik|s88) /, '').trim();
  }

  // One command line of the station program, e.g. "lok 3 128 0x86" (another throttle drives).
  befehl(zeile) {
    this.prozess.stdin.write(zeile + '\n');
  }

  // The interface record "ost" of a project for an Ostrel station.
  ostrelSchnittstelle() {
    const [host, port] = this.host.split(':');
    return { id: 'ost', name: 'Ostrel', deviceId: 3, host, port: Number(port), transport: 'udp', enabled: true,
             capabilities: ['drive'] };
  }

  // The interface record "P" of a project for a Pravik station.
  pravikSchnittstelle() {
    const [host, port] = this.host.split(':');
    return { id: 'P', name: 'Schaltzentrale', deviceId: 9, host, port: Number(port), transport: 'udp',
             firmware: 'v01.09.03', capabilities: ['switch'], enabled: true };
  }

  empfangen(hex) {
    return this.zeilen.filter(z => z === 'rx ' + hex).length;
  }

  // SIGTERM, and SIGKILL when the station has not ended 5 s later.
  async stop() {
    if (!this.prozess || this.prozess.exitCode !== null || this.prozess.signalCode !== null) return;
    this.prozess.kill('SIGTERM');
    let uhr;
    const frist = new Promise(ok => { uhr = setTimeout(ok, 5000, 'frist'); });
    if (await Promise.race([this.ende, frist]) === 'frist') {
      this.prozess.kill('SIGKILL');
      await this.ende;
    }
    clearTimeout(uhr);
  }
}
