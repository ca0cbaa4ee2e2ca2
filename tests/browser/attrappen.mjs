// The fake programs of the firmware tests: one started with its arguments, kept in `prozesse`
// (for the test to end), and the match of `muster` against what it printed once it matches.

import { spawn } from 'node:child_process';
import path from 'node:path';

export function attrappeStarten(prozesse, programm, argumente, muster) {
  const p = spawn(programm, argumente, { stdio: ['ignore', 'pipe', 'inherit'] });
  prozesse.push(p);
  let zeile = '';
  return new Promise((ok, fehler) => {
    p.stdout.on('data', d => {
      zeile += d;
      const m = muster.exec(zeile);
      if (m) ok(m);
    });
    p.once('exit', code => fehler(new Error(`${path.basename(programm)} endete mit ${code}`)));
  });
}
