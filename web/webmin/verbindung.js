// The connection watch: a presence heartbeat to the server, throttled while the event stream
// shows that the server is there, and the connection state derived from its answers.
//   "connecting" until the first success, "online", "unstable" after a failure, "offline" after
//   three failures in a row, "recovering" on the first success after a failure (the caller
//   fetches project and hardware state again), then "online" again.

const ABBRUCH_MS = 4000;
const TAKT_RUHIG_MS = 15000;   // while the event stream delivered within the last 25 s
const TAKT_MS = 4000;
const STROM_FRISCH_MS = 25000;
const FEHLER_BIS_OFFLINE = 3;

export class Verbindungswache {
  // optionen: tabId, praesenz() -> presence record, beiZustand(zustand), beiSitzung(antwort),
  // erholen() -> promise (refetch after a failure), beiGetrennt(), holen (fetch).
  constructor(optionen) {
    this.o = optionen;
    this.holen = optionen.holen || ((...a) => fetch(...a));
    this.zustand = 'connecting';
    this.fehlerInFolge = 0;
    this.letztesStromEreignis = 0;
    this.letzterSchlag = 0;
    this.timer = null;
    this.laeuft = false;
    this.warGetrennt = false;
    this.gestoppt = false;
  }

  start() {
    this.setzen('connecting');
    this.jetztSchlagen();
  }

  stop() {
    this.gestoppt = true;
    clearTimeout(this.timer);
  }

  // Every event of the stream counts as a sign of life.
  stromEreignis() {
    this.letztesStromEreignis = Date.now();
  }

  // A lost stream is no sign of life any more: check the server soon instead of in 15 s.
  stromVerloren() {
    this.letztesStromEreignis = 0;
    this.planen();
  }

  takt() {
    if (this.zustand === 'online' && Date.now() - this.letztesStromEreignis < STROM_FRISCH_MS)
      return TAKT_RUHIG_MS;
    return TAKT_MS;
  }

  planen() {
    if (this.gestoppt || this.laeuft) return;
    clearTimeout(this.timer);
    const warten = Math.max(0, this.letzterSchlag + this.takt() - Date.now());
    this.timer = setTimeout(() => this.jetztSchlagen(), warten);
  }

  async jetztSchlagen() {
    if (this.gestoppt || this.laeuft) return;
    this.laeuft = true;
    this.letzterSchlag = Date.now();
    try {
      await this.schlag();
    } finally {
      this.laeuft = false;
      this.planen();
    }
  }

  async schlag() {
    let antwort;
    try {
      antwort = await this.holen('/api/sirdal/heartbeat', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(this.o.praesenz()),
        cache: 'no-store',
        signal: AbortSignal.timeout(ABBRUCH_MS),
      });
    } catch {
      this.fehler();
      return;
    }
    if (antwort.status === 403) {
      const daten = await antwort.json().catch(() => null);
      if (daten && daten.code === 'session_kicked') {
        this.warGetrennt = true;
        // The server answered: the line is fine, only this browser is shut out.
        this.fehlerInFolge = 0;
        if (this.o.beiGetrennt) this.o.beiGetrennt(daten);
        return;
      }
    }
    if (!antwort.ok) {
      this.fehler();
      return;
    }
    const daten = await antwort.json().catch(() => null);
    if (this.warGetrennt) {
      location.reload();
      return;
    }
    await this.erfolg(daten);
  }

  fehler() {
    this.fehlerInFolge++;
    if (this.fehlerInFolge >= FEHLER_BIS_OFFLINE) this.setzen('offline');
    else if (this.zustand !== 'connecting' && this.zustand !== 'offline') this.setzen('unstable');
  }

  async erfolg(daten) {
    const nachFehler = this.zustand === 'unstable' || this.zustand === 'offline' ||
                       this.zustand === 'recovering';
    this.fehlerInFolge = 0;
    if (daten && this.o.beiSitzung) this.o.beiSitzung(daten);
    if (nachFehler) {
      this.setzen('recovering');
      try {
        if (this.o.erholen) await this.o.erholen();
      } catch {
        // The next heartbeat tries again; the state stays "recovering" until then.
        return;
      }
    }
    this.setzen('online');
  }

  setzen(zustand) {
    if (this.zustand === zustand && this.gemeldet) return;
    this.zustand = zustand;
    this.gemeldet = true;
    if (this.o.beiZustand) this.o.beiZustand(zustand);
  }

  // On leaving the page the server learns at once that this tab is gone.
  abmelden() {
    try {
      navigator.sendBeacon('/api/sirdal/disconnect?tabId=' + encodeURIComponent(this.o.tabId));
    } catch {
      // No beacon: the server times the tab out by itself.
    }
  }
}
