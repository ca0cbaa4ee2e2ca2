// The accessory page below the turnout tiles, from "/api/zubehoer": the articles by kind with
// their station and addresses, the command stations with their counting and CV abilities, a
// decoder card per assigned address group (type from the catalogue, name, location, the
// occupancy, a button that hands the group to the CV card), and the mfx accessory devices:
// add, edit and delete for "admin" (refusals with their conflict list), the hints, the keys by
// group, the track keys 1–15 and each bridge's request as the accessory stream reports it.
// Every text of the server is shown as it came, as text.

import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { element } from './dialog.js';
import { TASTEN, tasteName } from './buehnentasten.js';
import { zentralenNamen } from './zentralen.js';

// The names of the counting words, as the counting card of the devices page gives them.
const ZAEHLUNG_NAME = { rcn213: 'RCN-213 (mit DCC-Weichenoffset)', null: 'Roco-Werkszählung (ohne Offset)' };

woerterbuchErgaenzen({
  'Artikel': 'Articles',
  'Signal': 'Signal', 'Bahnübergang': 'Level crossing',
  'Weichen': 'Turnouts', 'Signale': 'Signals', 'Lichter': 'Lights', 'Bahnübergänge': 'Level crossings',
  'Zentralen': 'Command stations',
  'Keine Artikel.': 'No articles.',
  'Keine Zentrale schaltet Zubehör.': 'No command station switches accessories.',
  'online': 'online', 'offline': 'offline',
  'Zählung {zaehlung}': 'Counting {zaehlung}',
  'RCN-213 (mit DCC-Weichenoffset)': 'RCN-213 (with DCC turnout offset)',
  'Roco-Werkszählung (ohne Offset)': 'Roco factory counting (without offset)',
  'CV auf dem Hauptgleis': 'CV on the main track',
  'CV auf dem Programmiergleis': 'CV on the programming track',
  'Decoder': 'Decoder',
  'Gruppe {gruppe} an {zentrale}': 'Group {gruppe} at {zentrale}',
  'Typ': 'Type', 'Name': 'Name', 'Ort': 'Location',
  'automatisch': 'automatic', 'Programmer': 'Programmer', 'Anlage': 'Layout', 'Programmiergleis': 'Programming track',
  'Übernehmen': 'Apply',
  'CV-Karte': 'CV card',
  'Belegung: {liste}': 'Occupancy: {liste}',
  'Adresse {adresse}': 'Address {adresse}',
  'mfx-Artikel': 'mfx accessories',
  'Keine mfx-Artikel.': 'No mfx accessories.',
  'Neues Gerät': 'New device',
  'Gerät bearbeiten': 'Edit device',
  'Basis': 'Base', 'mfx-UID': 'mfx UID', 'Zentrale': 'Command station',
  'Speichern': 'Save', 'Löschen': 'Delete', 'Bearbeiten': 'Edit', 'Abbrechen': 'Cancel',
  'DCC {von} bis {bis} an {zentrale}': 'DCC {von} to {bis} at {zentrale}',
  'Einrichten': 'Set up', 'Bewegen': 'Moving', 'Richtung': 'Direction', 'Licht': 'Light', 'Sound': 'Sound',
  'Gleis {gleis}': 'Track {gleis}',
  'Gleise': 'Tracks',
  'Lage unbekannt': 'Position unknown',
  'Position {lage} · {aktion}': 'Position {lage} · {aktion}',
  'Position {lage} · Gleis {gleis}': 'Position {lage} · track {gleis}',
  'Position {lage} · {aktion} · Gleis {gleis}': 'Position {lage} · {aktion} · track {gleis}',
  'Gespeichert.': 'Saved.', 'Gelöscht.': 'Deleted.', 'Gesendet: {befehl}': 'Sent: {befehl}',
  'Nicht ausgeführt ({status})': 'Not done ({status})',
  'End': 'End', 'Input': 'Input', 'Clear': 'Clear', '180°': '180°',
  '◀ Schritt': '◀ Step', 'Schritt ▶': 'Step ▶', '⟲ links herum': '⟲ anticlockwise', '⟳ rechts herum': '⟳ clockwise',
  'Hauslicht an': 'House light on', 'Hauslicht aus': 'House light off',
  'Außenlicht an': 'Outside light on', 'Außenlicht aus': 'Outside light off',
  'Betriebsgeräusch an': 'Running sound on', 'Betriebsgeräusch aus': 'Running sound off',
  'Ansage': 'Announcement', '„Rankommen“': '“Come on”', '„Wegfahren“': '“Move off”',
});

const ARTEN = [['weiche', 'Weichen'], ['signal', 'Signale'], ['licht', 'Lichter'], ['bue', 'Bahnübergänge']];
const GRUPPEN = [['einrichten', 'Einrichten'], ['bewegen', 'Bewegen'], ['richtung', 'Richtung'],
  ['licht', 'Licht'], ['sound', 'Sound']];
const ORTE = [['', 'automatisch'], ['programmer', 'Programmer'], ['anlage', 'Anlage'], ['proggleis', 'Programmiergleis']];

const liste = v => (Array.isArray(v) ? v : []);
const text = v => (typeof v === 'string' ? v : '');

// The server names an unnamed article by its kind and id; that word is shown in the page's
// language, a name the user gave as it is.
const STANDARDNAMEN = { weiche: 'Weiche', signal: 'Signal', bue: 'Bahnübergang' };
export function artikelName(a) {
  const name = text(a.name);
  const wort = STANDARDNAMEN[a.art];
  const id = text(a.objekt) || text(a.id).split(':')[1] || '';
  return wort && id && name === wort + ' ' + id ? t(wort) + ' ' + id : name;
}

// The message of a refusal: the JSON envelope's, else the plain text.
export function antwortText(status, roh) {
  try {
    const j = JSON.parse(roh);
    if (j && typeof j.message === 'string') return { text: j.message, json: j };
  } catch (_) { /* plain text */ }
  return { text: roh.trim() || t('Nicht ausgeführt ({status})', { status }), json: null };
}

async function senden(pfad, body) {
  const r = await fetch(pfad, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const roh = await r.text();
  if (r.ok) {
    let j = null;
    try { j = JSON.parse(roh); } catch (_) { /* no body */ }
    return { ok: true, json: j };
  }
  return { ok: false, status: r.status, ...antwortText(r.status, roh) };
}

// The request of a bridge in words.
export function anforderungText(a) {
  if (!a || typeof a !== 'object' || typeof a.lage !== 'number' || a.lage < 0) return t('Lage unbekannt');
  // Positions count from 1 and keys go by their names, as on the track page.
  const lage = a.lage + 1;
  if (typeof a.gleis === 'number' && a.gleis > 0)
    return text(a.aktion) === 'gleis' ? t('Position {lage} · Gleis {gleis}', { lage, gleis: a.gleis })
      : t('Position {lage} · {aktion} · Gleis {gleis}', { lage, aktion: tasteName(a.aktion), gleis: a.gleis });
  return t('Position {lage} · {aktion}', { lage, aktion: tasteName(a.aktion) });
}

export class ZubehoerSeite {
  constructor() {
    this.wurzel = element('div', 'zubehoer-seite');
    this.wurzel.id = 'zubehoer-seite';
    this.daten = null;
    this.katalog = [];
    this.admin = false;
    this.anforderungen = {};
    this.cvKarte = null;
    this.artikel = element('section', 'zubehoer-artikel');
    this.artikel.id = 'zubehoer-artikel';
    this.zentralen = element('section', 'zubehoer-zentralen');
    this.zentralen.id = 'zubehoer-zentralen';
    this.decoder = element('section', 'zubehoer-decoder');
    this.decoder.id = 'zubehoer-decoder';
    this.mfx = element('section', 'zubehoer-mfx');
    this.mfx.id = 'zubehoer-mfx';
    this.meldung = element('p', 'mfx-meldung');
    this.meldung.id = 'mfx-meldung';
    this.konflikte = element('ul', 'mfx-konflikte');
    this.konflikte.id = 'mfx-konflikte';
    this.hinweise = element('ul', 'mfx-hinweise');
    this.hinweise.id = 'mfx-hinweise';
    this.wurzel.append(this.artikel, this.zentralen, this.decoder, this.mfx);
  }

  async laden() {
    try {
      const [liste, katalog, ich, stand] = await Promise.all([
        fetch('/api/zubehoer', { cache: 'no-store' }).then(r => (r.ok ? r.json() : null)),
        this.katalog.length ? null : fetch('/api/zubehoer/decoder/katalog').then(r => (r.ok ? r.json() : null)),
        fetch('/api/access/me', { cache: 'no-store' }).then(r => (r.ok ? r.json() : null)).catch(() => null),
        // The stations named as every other choice names them (two of one name add the address).
        fetch('/api/state', { cache: 'no-store' }).then(r => (r.ok ? r.json() : null)).catch(() => null),
      ]);
      const itfs = stand && stand.project && Array.isArray(stand.project.interfaces) ? stand.project.interfaces : null;
      if (itfs) this.namen = zentralenNamen(itfs);
      if (katalog) this.katalog = liste0(katalog);
      const f = ich && ich.session && ich.session.capabilities;
      this.admin = !!(f && f.admin === true);
      if (liste) this.daten = liste;
    } catch (_) { /* keep what is shown */ }
    this.zeichnen();
  }

  // The accessory stream's frame: the bridges' requests.
  zubehoerFrame(acc) {
    if (!acc || typeof acc !== 'object' || !acc.buehnen || typeof acc.buehnen !== 'object') return;
    this.anforderungen = acc.buehnen;
    for (const z of this.mfx.querySelectorAll('.mfx-anforderung')) {
      z.textContent = anforderungText(this.anforderungen[z.dataset.buehne]);
    }
  }

  zentraleName(z) {
    return (this.namen && this.namen.get(text(z.id))) || text(z.name) || text(z.id);
  }

  zeichnen() {
    const d = this.daten || {};
    this.artikelZeichnen(liste(d.artikel));
    this.zentralenZeichnen(liste(d.zentralen));
    this.decoderZeichnen(liste(d.decoder), liste(d.zentralen));
    this.mfxZeichnen(d.mfx || {}, liste(d.zentralen));
  }

  artikelZeichnen(artikel) {
    const teile = [element('h3', '', t('Artikel'))];
    if (!artikel.length) teile.push(element('p', 'zubehoer-leer', t('Keine Artikel.')));
    for (const [art, titel] of ARTEN) {
      const meine = artikel.filter(a => a.art === art);
      if (!meine.length) continue;
      const ul = element('ul', 'zubehoer-art');
      ul.dataset.art = art;
      for (const a of meine) {
        const li = element('li', 'zubehoer-artikel-zeile');
        li.dataset.id = text(a.id);
        const adressen = [a.addr, a.addr2].filter(n => typeof n === 'number' && n > 0).join('/');
        li.append(element('span', 'zubehoer-artikel-name', artikelName(a)),
          element('span', 'zubehoer-artikel-ort', [text(a.itfName), adressen].filter(Boolean).join(' · ')));
        ul.append(li);
      }
      teile.push(element('h4', '', t(titel)), ul);
    }
    this.artikel.replaceChildren(...teile);
  }

  zentralenZeichnen(zentralen) {
    const teile = [element('h3', '', t('Zentralen'))];
    if (!zentralen.length) teile.push(element('p', 'zubehoer-leer', t('Keine Zentrale schaltet Zubehör.')));
    for (const z of zentralen) {
      const p = element('p', 'zubehoer-zentrale');
      p.dataset.id = text(z.id);
      const teil = [this.zentraleName(z), z.online ? t('online') : t('offline'), liste(z.protos).join(', ')];
      // The API's counting words ("rcn213", "null") are keys; the page names them.
      if (z.zaehlung) teil.push(t('Zählung {zaehlung}', { zaehlung: Object.hasOwn(ZAEHLUNG_NAME, z.zaehlung) ? t(ZAEHLUNG_NAME[z.zaehlung]) : String(z.zaehlung) }));
      if (z.cv) teil.push(t('CV auf dem Hauptgleis'));
      if (z.cvProggleis) teil.push(t('CV auf dem Programmiergleis'));
      p.textContent = teil.filter(Boolean).join(' · ');
      teile.push(p);
    }
    this.zentralen.replaceChildren(...teile);
  }

  decoderZeichnen(decoder, zentralen) {
    const name = id => this.zentraleName(zentralen.find(z => z.id === id) || { id });
    // Without a decoder group the section says nothing, not even its heading.
    const teile = decoder.length ? [element('h3', '', t('Decoder'))] : [];
    for (const d of decoder) {
      const karte = element('div', 'zubehoer-decoderkarte');
      karte.dataset.gruppe = String(d.adresse);
      karte.dataset.itf = text(d.itf);
      karte.append(element('h4', '', t('Gruppe {gruppe} an {zentrale}', { gruppe: d.adresse, zentrale: name(d.itf) })));
      const typ = element('select', 'zubehoer-decoder-typ');
      for (const k of this.katalog) {
        const o = element('option', '', text(k.name));
        o.value = text(k.id);
        typ.append(o);
      }
      typ.value = text(d.typ);
      const feldName = element('input', 'zubehoer-decoder-name');
      feldName.value = text(d.name);
      const ort = element('select', 'zubehoer-decoder-ort');
      for (const [wert, wort] of ORTE) {
        const o = element('option', '', t(wort));
        o.value = wert;
        ort.append(o);
      }
      ort.value = text(d.ort);
      const beschriftet = (wort, feld) => {
        const l = element('label', 'zubehoer-decoder-feld', t(wort) + ' ');
        l.append(feld);
        return l;
      };
      karte.append(beschriftet('Typ', typ), beschriftet('Name', feldName), beschriftet('Ort', ort));
      const belegung = liste(d.belegung).map(b => b.adresse).join(', ');
      if (belegung) karte.append(element('p', 'zubehoer-decoder-belegung', t('Belegung: {liste}', { liste: belegung })));
      const meldung = element('p', 'zubehoer-decoder-meldung');
      const uebernehmen = element('button', 'zubehoer-decoder-uebernehmen', t('Übernehmen'));
      uebernehmen.type = 'button';
      uebernehmen.addEventListener('click', async () => {
        const a = await senden('/api/zubehoer/decoder/zuordnen', { itf: d.itf, proto: d.proto, adresse: d.adresse,
          typ: typ.value, name: feldName.value, ort: ort.value });
        meldung.textContent = a.ok ? t('Gespeichert.') : serverText(a.text);
        if (a.ok) this.laden();
      });
      const cv = element('button', 'zubehoer-decoder-cv', t('CV-Karte'));
      cv.type = 'button';
      cv.addEventListener('click', () => this.cvKarte && this.cvKarte.vorbelegen(d.itf, 4 * d.adresse - 3));
      karte.append(uebernehmen, cv, meldung);
      teile.push(karte);
    }
    this.decoder.replaceChildren(...teile);
  }

  mfxZeichnen(mfx, zentralen) {
    const teile = [element('h3', '', t('mfx-Artikel'))];
    if (mfx.fehler) {
      const f = element('p', 'mfx-fehler', text(mfx.fehler));
      f.id = 'mfx-fehler';
      teile.push(f);
    }
    const profil = liste(mfx.profile)[0] || {};
    const kacheln = liste(mfx.kacheln);
    const geraete = liste(mfx.geraete);
    if (!geraete.length && !kacheln.length) teile.push(element('p', 'zubehoer-leer', t('Keine mfx-Artikel.')));
    for (const g of geraete) teile.push(this.geraetKarte(g, profil, kacheln.find(k => k.geraet === g.id)));
    for (const k of kacheln) {
      if (geraete.some(g => g.id === k.geraet)) continue;
      const karte = element('div', 'mfx-geraet mfx-ohne-geraet');
      karte.append(element('h4', '', text(k.name)));
      if (k.fehler) karte.append(element('p', 'mfx-kachel-fehler', text(k.fehler)));
      for (const b of liste(k.buehnen)) karte.append(this.buehneZeile(b));
      teile.push(karte);
    }
    if (this.admin) teile.push(this.formular(zentralen, profil));
    teile.push(this.meldung, this.konflikte, this.hinweise);
    this.mfx.replaceChildren(...teile);
  }

  buehneZeile(b) {
    const p = element('p', 'mfx-buehne');
    p.dataset.buehne = text(b.id);
    const z = element('span', 'mfx-anforderung', anforderungText(this.anforderungen[b.id]));
    z.dataset.buehne = text(b.id);
    p.append(element('span', 'mfx-buehne-name', text(b.name) + ': '), z);
    if (b.fehler) p.append(element('span', 'mfx-buehne-fehler', ' ' + text(b.fehler)));
    return p;
  }

  geraetKarte(g, profil, kachel) {
    const karte = element('div', 'mfx-geraet');
    karte.dataset.id = text(g.id);
    const basis = g.basis && typeof g.basis === 'object' ? g.basis.gewuenscht : 0;
    karte.append(element('h4', 'mfx-geraet-name', text(g.name)),
      element('p', 'mfx-geraet-bereich', t('DCC {von} bis {bis} an {zentrale}', { von: basis, bis: g.bis, zentrale: text(g.itfName) })));
    if (g.hinweis) karte.append(element('p', 'mfx-geraet-hinweis', text(g.hinweis)));
    if (kachel && kachel.fehler) karte.append(element('p', 'mfx-kachel-fehler', text(kachel.fehler)));
    if (g.tasten) {
      for (const [gruppe, titel] of GRUPPEN) {
        const tasten = liste(profil.aktionen).filter(a => a.gruppe === gruppe);
        if (!tasten.length || (gruppe === 'einrichten' && !this.admin)) continue;
        const reihe = element('div', 'mfx-tasten');
        reihe.dataset.gruppe = gruppe;
        reihe.append(element('span', 'mfx-gruppe', t(titel)));
        for (const a of tasten) {
          const b = element('button', 'mfx-taste', Object.hasOwn(TASTEN, text(a.aktion)) ? tasteName(a.aktion) : t(text(a.name)));
          b.type = 'button';
          b.dataset.taste = text(a.aktion);
          b.title = serverText(text(a.erklaerung));
          b.addEventListener('click', () => this.taste(g, { taste: a.aktion }));
          reihe.append(b);
        }
        karte.append(reihe);
      }
      const gleise = element('div', 'mfx-tasten mfx-gleise');
      gleise.append(element('span', 'mfx-gruppe', t('Gleise')));
      for (let n = 1; n <= 15; n++) {
        const b = element('button', 'mfx-gleis', String(n));
        b.type = 'button';
        b.dataset.gleis = String(n);
        b.title = t('Gleis {gleis}', { gleis: n });
        b.addEventListener('click', () => this.taste(g, { taste: 'gleis', gleis: n }));
        gleise.append(b);
      }
      karte.append(gleise);
    }
    for (const b of liste(kachel && kachel.buehnen)) karte.append(this.buehneZeile(b));
    if (this.admin) {
      const bearbeiten = element('button', 'mfx-bearbeiten', t('Bearbeiten'));
      bearbeiten.type = 'button';
      bearbeiten.addEventListener('click', () => this.bearbeiten(g));
      const loeschen = element('button', 'mfx-loeschen', t('Löschen'));
      loeschen.type = 'button';
      loeschen.addEventListener('click', () => this.loeschen(g));
      karte.append(bearbeiten, loeschen);
    }
    return karte;
  }

  formular(zentralen, profil) {
    const f = element('form', 'mfx-form');
    f.id = 'mfx-form';
    f.append(element('h4', 'mfx-form-titel', t(this.bearbeitet ? 'Gerät bearbeiten' : 'Neues Gerät')));
    const feld = (name, wort, el) => {
      el.id = 'mfx-' + name;
      const l = element('label', 'mfx-feld', t(wort) + ' ');
      l.append(el);
      f.append(l);
      return el;
    };
    const b = this.bearbeitet || {};
    this.fName = feld('name', 'Name', element('input'));
    this.fName.value = text(b.name);
    this.fItf = feld('itf', 'Zentrale', element('select'));
    for (const z of zentralen.filter(z => liste(z.protos).includes('dcc'))) {
      const o = element('option', '', this.zentraleName(z));
      o.value = text(z.id);
      this.fItf.append(o);
    }
    if (b.itf) this.fItf.value = b.itf;
    this.fBasis = feld('basis', 'Basis', element('input'));
    this.fBasis.type = 'number';
    this.fBasis.value = String(b.basis && typeof b.basis === 'object' ? b.basis.gewuenscht : profil.basisVorgabe || 225);
    this.fUid = feld('uid', 'mfx-UID', element('input'));
    this.fUid.value = text(b.uid);
    const speichern = element('button', 'mfx-speichern', t('Speichern'));
    speichern.id = 'mfx-speichern';
    speichern.type = 'submit';
    f.append(speichern);
    if (this.bearbeitet) {
      const abbrechen = element('button', 'mfx-abbrechen', t('Abbrechen'));
      abbrechen.type = 'button';
      abbrechen.addEventListener('click', () => { this.bearbeitet = null; this.zeichnen(); });
      f.append(abbrechen);
    }
    f.addEventListener('submit', e => { e.preventDefault(); this.speichern(); });
    return f;
  }

  bearbeiten(g) {
    this.bearbeitet = g;
    this.zeichnen();
  }

  zeigen(satz, { fehler = false, konflikte = [], hinweise = [] } = {}) {
    this.meldung.textContent = satz;
    this.meldung.dataset.fehler = fehler ? '1' : '';
    this.konflikte.replaceChildren(...konflikte.map(k => element('li', '', text(k.satz))));
    this.hinweise.replaceChildren(...hinweise.map(h => element('li', '', text(h))));
  }

  async speichern() {
    const body = { id: this.bearbeitet ? this.bearbeitet.id : '', name: this.fName.value, modell: '74861',
      itf: this.fItf.value, basis: Number(this.fBasis.value), uid: this.fUid.value };
    const a = await senden('/api/zubehoer/mfx/geraet', body);
    if (!a.ok) return this.zeigen(serverText(a.text), { fehler: true, konflikte: liste(a.json && a.json.konflikte) });
    this.bearbeitet = null;
    await this.laden();
    this.zeigen(t('Gespeichert.'), { hinweise: liste(a.json && a.json.hinweise) });
  }

  async loeschen(g) {
    const a = await senden('/api/zubehoer/mfx/geraet/loeschen', { id: g.id });
    if (!a.ok) return this.zeigen(serverText(a.text), { fehler: true });
    await this.laden();
    this.zeigen(t('Gelöscht.'));
  }

  async taste(g, body) {
    const a = await senden('/api/zubehoer/mfx/taste', { geraet: g.id, ...body });
    if (!a.ok) return this.zeigen(serverText(a.text), { fehler: true });
    const befehl = a.json && typeof a.json.befehl === 'string' ? a.json.befehl : '';
    this.zeigen(befehl ? t('Gesendet: {befehl}', { befehl }) : '');
  }
}

function liste0(katalog) {
  return Array.isArray(katalog) ? katalog : liste(katalog && katalog.typen);
}
