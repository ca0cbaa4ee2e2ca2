// A small stand-in for the program in Node for the browser tests: it serves web/webmin and
// speaks the frames of the routes the shell uses (state with ETag, the multiplexed event
// stream, heartbeat and disconnect, shutdown, the language script). Tests steer it: send
// events, count open streams, stop and start it again on the same port.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WURZEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/webmin');
const TYPEN = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json' };

function rahmen(name, daten) {
  return `event: ${name}\ndata: ${JSON.stringify(daten)}\n\n`;
}

export class Stub {
  constructor() {
    this.port = 0;
    this.stroeme = new Set();
    this.hoechstOffen = 0;
    this.geoeffnet = 0;
    this.kept = new Map();
    this.webSig = '0123456789abcdef';
    this.projektName = 'Testanlage';
    this.herzschlaege = [];
    this.abmeldungen = [];
    this.staatAbrufe = 0;
    this.gesperrt = false;
    // More keys of the answer to /api/shutdown (a halt that did not arrive, say).
    this.beendenAntwort = {};
    this.sockets = new Set();
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  get offeneStroeme() {
    return this.stroeme.size;
  }

  staat() {
    return { appVersion: '0.9.0-test', talvorVersion: '0.9.0-test', versionLabel: 'Beta',
             project: { project: { name: this.projektName } }, sprache: 'de' };
  }

  etag() {
    return '"' + createHash('sha256').update(JSON.stringify(this.staat())).digest('hex').slice(0, 16) + '"';
  }

  async start(port = 0) {
    this.server = createServer((req, res) => this.bedienen(req, res));
    this.server.on('connection', s => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise((ok, fehler) => {
      this.server.once('error', fehler);
      this.server.listen(port, '127.0.0.1', ok);
    });
    this.port = this.server.address().port;
  }

  // Gone at once, open streams included, as when the program ends.
  async stop() {
    for (const s of this.sockets) s.destroy();
    this.stroeme.clear();
    await new Promise(ok => this.server.close(ok));
  }

  senden(name, daten, { behalten = name !== 'ui' && name !== 'follower' } = {}) {
    if (behalten) this.kept.set(name, daten);
    for (const res of this.stroeme) res.write(rahmen(name, daten));
  }

  gruss() {
    return { follower: { kind: 'hello', sprache: 'de', webSig: this.webSig } };
  }

  async bedienen(req, res) {
    const u = new URL(req.url, 'http://stub');
    const koerper = await new Promise(ok => {
      let d = '';
      req.on('data', c => { d += c; });
      req.on('end', () => ok(d));
    });
    const json = (status, daten, kopf = {}) => {
      res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store', ...kopf });
      res.end(JSON.stringify(daten) + '\n');
    };
    switch (u.pathname) {
      case '/api/state': {
        this.staatAbrufe++;
        const etag = this.etag();
        if (req.headers['if-none-match'] === etag) {
          res.writeHead(304, { ETag: etag, 'Cache-Control': 'no-store' });
          res.end();
          return;
        }
        res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store', ETag: etag });
        res.end(JSON.stringify(this.staat()));
        return;
      }
      case '/api/stream': {
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        res.write(rahmen('follower', this.gruss()));
        for (const name of [...this.kept.keys()].sort()) res.write(rahmen(name, this.kept.get(name)));
        this.stroeme.add(res);
        this.geoeffnet++;
        this.hoechstOffen = Math.max(this.hoechstOffen, this.stroeme.size);
        res.on('close', () => this.stroeme.delete(res));
        return;
      }
      case '/api/sirdal/heartbeat': {
        let praesenz = {};
        try { praesenz = JSON.parse(koerper || '{}'); } catch { /* an empty presence */ }
        this.herzschlaege.push(praesenz);
        if (this.gesperrt) {
          json(403, { code: 'session_kicked', message: 'Dieser Browser wurde getrennt.', ok: false });
          return;
        }
        json(200, { ok: true,
                    session: { role: 'admin', roleLabel: 'Verwaltung', local: true,
                               capabilities: { observe: true, operate: true, edit: true, admin: true, shutdown: true } },
                    policy: { editingMode: 'alle', passwordSet: false },
                    sirdal: { status: 'ready', activity: 'Wartet auf Aufgaben', since: '12:00:00', browserClients: 0 } });
        return;
      }
      case '/api/sirdal/disconnect':
        this.abmeldungen.push(u.searchParams.get('tabId'));
        res.writeHead(204);
        res.end();
        return;
      case '/api/shutdown':
        if (req.method !== 'POST') {
          res.writeHead(405, { 'Content-Type': 'text/plain; charset=utf-8' });
          res.end('Methode nicht erlaubt');
          return;
        }
        this.senden('ui', { ui: { kind: 'beenden' } });
        json(202, { ok: true, status: 'accepted', ...this.beendenAntwort });
        return;
      case '/api/ui/sprache.js':
        res.writeHead(200, { 'Content-Type': 'application/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end('window.DRAVO_SPRACHE=' + JSON.stringify({ rechner: false }) + ';\n');
        return;
      default:
        break;
    }
    const datei = u.pathname === '/' ? 'index.html' : u.pathname.slice(1);
    const voll = path.resolve(WURZEL, datei);
    if (!voll.startsWith(WURZEL + path.sep)) {
      res.writeHead(404);
      res.end();
      return;
    }
    try {
      const inhalt = await readFile(voll);
      res.writeHead(200, { 'Content-Type': TYPEN[path.extname(voll)] || 'application/octet-stream',
                           'Cache-Control': 'no-cache' });
      res.end(inhalt);
    } catch {
      res.writeHead(404);
      res.end();
    }
  }
}
