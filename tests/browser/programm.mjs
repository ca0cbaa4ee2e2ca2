// The real program for the browser tests: started on 127.0.0.1 with a free port and a
// temporary configuration folder, reached through a small loopback proxy that counts the open
// /api/stream connections.

import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const PROGRAMM = process.env.TALVOR_SIRDAL || '';

// The program under test runs as a plain server: with a display it would open its window.
function ohneAnzeige(env) {
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = env;
  return rest;
}

export function programmDa() {
  return PROGRAMM !== '' && existsSync(PROGRAMM);
}

// Free on 127.0.0.1 where the program binds. A port the kernel hands out is of the range it
// also gives outgoing connections, one of which may take it before the program binds it: the
// port is drawn below that range, at random, and checked free.
async function freierPort() {
  let kurzlebigAb = 32768;
  try {
    kurzlebigAb = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]) || kurzlebigAb;
  } catch {}
  const frei = port => new Promise(ok => {
    const s = createServer();
    s.once('error', () => ok(false));
    s.listen(port, '127.0.0.1', () => s.close(() => ok(true)));
  });
  const ab = 10000;
  for (let versuch = 0; kurzlebigAb > ab + 1000 && versuch < 100; ++versuch) {
    const port = ab + Math.floor(Math.random() * (kurzlebigAb - ab));
    if (await frei(port)) return port;
  }
  const s = createServer();
  await new Promise(ok => s.listen(0, '127.0.0.1', ok));
  const { port } = s.address();
  await new Promise(ok => s.close(ok));
  return port;
}

export class Programm {
  // optionen: env (more variables for the program, a test's own
  // TALVOR_TEST_ADAPTER, say), vorbereiten(konfig) (runs before the first
  // start, for a project folder and the workspace that opens it), heim (a home
  // folder shared with other programs; else the configuration folder).
  constructor(optionen = {}) {
    this.optionen = optionen;
    this.stroeme = new Set();
    this.hoechstOffen = 0;
    this.geoeffnet = 0;
    this.ausgabe = '';
  }

  // The program's last lines, without the polling requests: for a failure's message. Without a
  // terminal the program writes its log into the configuration folder, not to its output.
  letzteZeilen(n = 60) {
    let log = '';
    try {
      log = readFileSync(path.join(this.konfig, 'Dravo-TALVOR', 'sirdal-stderr.log'), 'utf8');
    } catch {
      // Not started yet, or already gone: the output alone.
    }
    return (this.ausgabe + log).split('\n').filter(z => !z.includes(' GET /api/')).slice(-n).join('\n');
  }

  get url() {
    return `http://127.0.0.1:${this.proxyPort}`;
  }

  get offeneStroeme() {
    return this.stroeme.size;
  }

  async start() {
    this.konfig = await mkdtemp(path.join(tmpdir(), 'talvor-konfig-'));
    this.port = await freierPort();
    if (this.optionen.vorbereiten) await this.optionen.vorbereiten(this.konfig);
    await this.programmStarten();
    this.proxy = createServer((req, res) => this.weiterleiten(req, res));
    await new Promise(ok => this.proxy.listen(0, '127.0.0.1', ok));
    this.proxyPort = this.proxy.address().port;
  }

  async programmStarten() {
    this.prozess = spawn(PROGRAMM, ['--addr', `127.0.0.1:${this.port}`], {
      // The program's device search reaches only the test's loopback adapter, and its update
      // check and portal calls a loopback port that refuses, unless the test names a server.
      env: { TALVOR_TEST_ADAPTER: '127.62.0.1/24', DRAVO_UPDATE_BASIS: 'https://127.0.0.1:9/',
             TALVOR_PORTAL_BASIS: 'https://127.0.0.1:9/api/v1', ...ohneAnzeige(process.env), ...(this.optionen.env || {}),
             XDG_CONFIG_HOME: this.konfig, HOME: this.optionen.heim || this.konfig },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.beendet = new Promise(ok => this.prozess.once('exit', code => ok(code)));
    for (const s of [this.prozess.stdout, this.prozess.stderr]) s.on('data', d => { this.ausgabe += d; });
    // A loaded machine starts the sanitizer build slowly. A program that does not come up is
    // ended here: nobody else knows of its process, and a child left running keeps the test
    // file from ever ending.
    const ende = Date.now() + 30000;
    for (;;) {
      try {
        const r = await fetch(`http://127.0.0.1:${this.port}/api/sirdal/ping`);
        if (r.ok) return;
      } catch {
        // Not listening yet.
      }
      if (this.prozess.exitCode !== null || Date.now() > ende) {
        await this.anhalten('SIGKILL');
        throw new Error('Programm startet nicht:\n' + this.ausgabe);
      }
      await new Promise(ok => setTimeout(ok, 100));
    }
  }

  // SIGTERM takes the program's own shutdown road (the pages hear "beenden"); SIGKILL makes it
  // vanish as a lost connection would.
  // A program still running 20 s after its signal is killed, so that a hanging end fails its
  // test (the exit code is then null) rather than the whole run.
  async anhalten(signal = 'SIGTERM') {
    if (this.prozess.exitCode === null && this.prozess.signalCode === null) this.prozess.kill(signal);
    let uhr;
    const frist = new Promise(ok => { uhr = setTimeout(ok, 20000, 'frist'); });
    const code = await Promise.race([this.beendet, frist]);
    clearTimeout(uhr);
    if (code !== 'frist') return code;
    this.prozess.kill('SIGKILL');
    return this.beendet;
  }

  async wiederStarten() {
    await this.programmStarten();
  }

  async stop() {
    await this.anhalten();
    // The browser's keep-alive connections would hold the close open.
    const zu = new Promise(ok => this.proxy.close(ok));
    this.proxy.closeAllConnections?.();
    await zu;
    await rm(this.konfig, { recursive: true, force: true });
  }

  // Whether a route exists: anything but 404 (and no connection error).
  async routeDa(pfad, methode = 'GET') {
    const ac = new AbortController();
    try {
      const r = await fetch(`http://127.0.0.1:${this.port}${pfad}`, { method: methode, signal: ac.signal });
      ac.abort();
      return r.status !== 404;
    } catch {
      return false;
    }
  }

  weiterleiten(req, res) {
    const strom = req.url.split('?')[0] === '/api/stream';
    const ab = request({ host: '127.0.0.1', port: this.port, method: req.method, path: req.url,
                         headers: req.headers }, antwort => {
      res.writeHead(antwort.statusCode, antwort.headers);
      if (strom && antwort.statusCode === 200) {
        this.stroeme.add(res);
        this.geoeffnet++;
        this.hoechstOffen = Math.max(this.hoechstOffen, this.stroeme.size);
      }
      antwort.pipe(res);
    });
    ab.on('error', () => {
      if (!res.headersSent) res.writeHead(502);
      res.end();
    });
    res.on('close', () => {
      this.stroeme.delete(res);
      ab.destroy();
    });
    req.pipe(ab);
  }
}
