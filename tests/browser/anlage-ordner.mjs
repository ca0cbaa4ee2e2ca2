// The program under test on a project folder, with the fake Z21 station running the same
// layout: the folder's files, the station on its copy, then the program (with the route
// dispatcher) on its own. Also the straight line X – A – B – C – Y with contacts 1.1–1.3 on A,
// B and C that several tests drive on.

import { mkdir, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Programm } from './programm.mjs';
import { Station } from './station.mjs';

export const STRECKE = {
  insts: [
    { id: 1, type: 'straight', px: 0, py: 0, length: 60 },
    { id: 2, type: 'straight', px: 60, py: 0, length: 360 },
    { id: 3, type: 'straight', px: 420, py: 0, length: 240 },
    { id: 4, type: 'straight', px: 660, py: 0, length: 180 },
    { id: 5, type: 'straight', px: 840, py: 0, length: 60 },
  ],
  separators: [1, 2, 3, 4].map(i => ({ id: 's' + i, pieceId: i, t: 1 })),
  blocks: [
    { id: 'X', anchor: { pieceId: 1, t: 0.5 } },
    { id: 'A', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.1' }] },
    { id: 'B', anchor: { pieceId: 3, t: 0.5 }, sensors: [{ addr: '1.2' }] },
    { id: 'C', anchor: { pieceId: 4, t: 0.5 }, sensors: [{ addr: '1.3' }] },
    { id: 'Y', anchor: { pieceId: 5, t: 0.5 } },
  ],
  signals: [], modules: [], cables: [], tunnels: [], buildings: [],
  settings: { gauge: 'H0', safety: { distCm: 5 } },
};

// p: { anlage, gelernt }, the contents of "anlage.json" and "gelernt.json".
export async function ordnerSchreiben(ordner, p) {
  await mkdir(ordner, { recursive: true });
  await writeFile(path.join(ordner, 'anlage.json'), JSON.stringify(p.anlage, null, 2) + '\n');
  await writeFile(path.join(ordner, 'gelernt.json'), JSON.stringify(p.gelernt, null, 2) + '\n');
}

// The program (not yet started) that opens the project folder `ordner` as its last project.
export function programmAufOrdner(ordner, env = {}) {
  return new Programm({
    env,
    vorbereiten: async konfig => {
      await mkdir(path.join(konfig, 'Dravo-TALVOR'), { recursive: true });
      await writeFile(path.join(konfig, 'Dravo-TALVOR', 'workspace.json'),
                      JSON.stringify({ version: 1, dir: '', lastPath: ordner }));
    },
  });
}

// projekt(host) gives the program's folder for the station's address; the station runs
// stationsProjekt. Gives { tmp, station, prog }, all started; the caller ends them. What was
// started before a failure is ended here.
export async function mitStationStarten(praefix, projekt, stationsProjekt = projekt('')) {
  const tmp = await mkdtemp(path.join(tmpdir(), praefix));
  const station = new Station();
  let prog = null;
  try {
    const stationsOrdner = path.join(tmp, 'station');
    await ordnerSchreiben(stationsOrdner, stationsProjekt);
    await station.start(['--anlage', stationsOrdner]);
    const ordner = path.join(tmp, 'Strecke');
    await ordnerSchreiben(ordner, projekt(station.host));
    prog = programmAufOrdner(ordner, { DRAVO_DISPATCHER: '1' });
    await prog.start();
    return { tmp, station, prog };
  } catch (e) {
    await prog?.stop().catch(() => {});
    await station.stop();
    await rm(tmp, { recursive: true, force: true });
    throw e;
  }
}
