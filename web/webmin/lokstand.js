// What the locomotives do, as the "loco:<interface id>" events of the shared stream report it.
// The bus merges partial lists into the last full one, so each event holds an interface's whole
// list; this keeps the newest list per interface and finds a project locomotive's entry in it.

const STROM = '/api/stream';

function ganz(wert) {
  const n = typeof wert === 'string' ? Number(wert) : wert;
  return typeof n === 'number' && Number.isFinite(n) ? Math.trunc(n) : 0;
}

// The interface ids of a project and the one that drives locomotives without an interface.
export function fahrSchnittstellen(projekt) {
  const liste = projekt && Array.isArray(projekt.interfaces) ? projekt.interfaces : [];
  const ids = liste.map(i => String((i && i.id) || '')).filter(Boolean);
  const standard = liste.find(i => i && Array.isArray(i.standardFor) && i.standardFor.includes('drive'));
  return { ids, standard: standard ? String(standard.id || '') : '' };
}

export class LokLive {
  // beiAenderung(): after every event that changed an interface's list.
  constructor(bus, beiAenderung) {
    this.bus = bus;
    this.beiAenderung = beiAenderung;
    this.abos = new Map();   // interface id -> end of the subscription
    this.stand = new Map();  // interface id -> its locomotive list
    this.standard = '';
    this.gehoert = false;    // at least one event arrived
  }

  // Follows the given interfaces (fahrSchnittstellen); those no longer named are dropped.
  folgen({ ids, standard }) {
    this.standard = standard || '';
    if (!this.bus) return;
    const neu = new Set(ids);
    for (const [id, ende] of this.abos) {
      if (neu.has(id)) continue;
      ende();
      this.abos.delete(id);
      this.stand.delete(id);
    }
    for (const id of neu) {
      if (this.abos.has(id)) continue;
      this.abos.set(id, this.bus.abonniere(STROM, 'loco:' + id, daten => {
        const l = daten && daten.loco;
        this.stand.set(id, l && Array.isArray(l.locos) ? l.locos : []);
        this.gehoert = true;
        this.beiAenderung();
      }));
    }
  }

  // The live entry of a project locomotive: from its own interface, or for one without an
  // interface from the standard drive interface, else from any interface that reports it.
  eintrag(lok) {
    const adresse = ganz(lok && lok.address);
    if (adresse < 1) return null;
    const finden = id => (this.stand.get(id) || []).find(e => e && ganz(e.address) === adresse) || null;
    const eigene = String((lok && lok.interfaceId) || '');
    if (eigene) return finden(eigene);
    if (this.standard) {
      const e = finden(this.standard);
      if (e) return e;
    }
    for (const id of this.stand.keys()) {
      const e = finden(id);
      if (e) return e;
    }
    return null;
  }

  beenden() {
    for (const ende of this.abos.values()) ende();
    this.abos.clear();
    this.stand.clear();
  }
}
