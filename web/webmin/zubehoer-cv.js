// The accessory-decoder card: interface, turnout address, CV and value, with "Lesen" and
// "Schreiben" through "/api/zubehoer/decoder/cv/read" and ".../write". The value shown carries
// the kind of the remembered value ("bestaetigt", "angenommen", "abweichend") as data-art and
// in words; the server's remark ("hinweis") and why a value was not remembered
// ("merkHinweis") follow as text. Refusals show the server's message.

import { serverText, t, woerterbuchErgaenzen } from './sprache.js';
import { element } from './dialog.js';
import { kann, zentralenWahl } from './zentralen.js';

woerterbuchErgaenzen({
  'Zubehör-Decoder': 'Accessory decoder',
  'Zentrale': 'Command station',
  'Adresse': 'Address',
  'Wert': 'Value',
  'Lesen': 'Read',
  'Schreiben': 'Write',
  'bestätigt': 'confirmed',
  'angenommen': 'accepted',
  'abweichend': 'differs',
  'CV {cv} = {wert} ({art})': 'CV {cv} = {wert} ({art})',
  'CV {cv} = {wert}': 'CV {cv} = {wert}',
  'Server nicht erreichbar': 'The server cannot be reached',
  'Zubehör-CV nicht zugegriffen ({status})': 'Accessory CV not accessed ({status})',
});

const ARTEN = { bestaetigt: 'bestätigt', angenommen: 'angenommen', abweichend: 'abweichend' };

// The text of a remembered value's kind; "" for none.
export function artText(art) {
  return ARTEN[art] ? t(ARTEN[art]) : '';
}

// The request body of the card's fields; "wert" only for a write.
export function cvKoerper(felder, schreiben) {
  const body = {
    itf: String(felder.itf || '').trim(),
    adresse: Number(felder.adresse),
    cv: Number(felder.cv),
  };
  if (schreiben) body.wert = Number(felder.wert);
  return body;
}

export class ZubehoerCVKarte {
  constructor() {
    this.wurzel = element('section', 'zubehoer-cv');
    this.wurzel.id = 'zubehoer-cv';
    this.wurzel.append(element('h3', '', t('Zubehör-Decoder')));
    const feld = (name, text, typ) => {
      const l = element('label', 'zubehoer-cv-feld', t(text) + ' ');
      const i = element(typ === 'wahl' ? 'select' : 'input');
      i.id = 'zubehoer-cv-' + name;
      if (typ !== 'wahl') i.type = typ;
      if (typ === 'number') i.min = '0';
      l.append(i);
      this.wurzel.append(l);
      return i;
    };
    // The project's stations by their names; the choice keeps a station handed over before the
    // list came.
    this.itf = feld('itf', 'Zentrale', 'wahl');
    this.gewuenscht = '';
    this.adresse = feld('adresse', 'Adresse', 'number');
    this.cv = feld('cv', 'CV', 'number');
    this.wert = feld('wert', 'Wert', 'number');
    const knopf = (id, text, schreiben) => {
      const b = element('button', 'zubehoer-cv-knopf', t(text));
      b.type = 'button';
      b.id = id;
      b.addEventListener('click', () => this.zugreifen(schreiben));
      this.wurzel.append(b);
      return b;
    };
    this.lesenKnopf = knopf('zubehoer-cv-lesen', 'Lesen', false);
    this.schreibenKnopf = knopf('zubehoer-cv-schreiben', 'Schreiben', true);
    this.ergebnis = element('p', 'zubehoer-cv-ergebnis');
    this.ergebnis.id = 'zubehoer-cv-ergebnis';
    this.hinweis = element('p', 'zubehoer-cv-hinweis');
    this.hinweis.id = 'zubehoer-cv-hinweis';
    this.merk = element('p', 'zubehoer-cv-merk');
    this.merk.id = 'zubehoer-cv-merk';
    this.wurzel.append(this.ergebnis, this.hinweis, this.merk);
  }

  // The stations that switch accessories, from the project.
  async zentralenLaden() {
    let itfs = [];
    try {
      const r = await fetch('/api/state', { cache: 'no-store' });
      const d = r.ok ? await r.json() : null;
      itfs = d && d.project && Array.isArray(d.project.interfaces) ? d.project.interfaces : [];
    } catch (_) { /* no list: the choice stays empty */ }
    const wahl = zentralenWahl(itfs, i => kann(i, 'switch'));
    this.itf.replaceChildren(...wahl.map(([id, name]) => {
      const o = element('option', '', name);
      o.value = id;
      return o;
    }));
    if (this.gewuenscht) this.itf.value = this.gewuenscht;
  }

  // A decoder card or an accessory of the track plan hands its station and first turnout
  // address over.
  vorbelegen(itf, adresse) {
    if (itf) {
      this.gewuenscht = itf;
      this.itf.value = itf;
    }
    if (adresse !== '' && adresse !== undefined && adresse !== null) this.adresse.value = String(adresse);
    this.cv.focus();
  }

  async zugreifen(schreiben) {
    const body = cvKoerper({ itf: this.itf.value, adresse: this.adresse.value, cv: this.cv.value,
                             wert: this.wert.value }, schreiben);
    this.lesenKnopf.disabled = this.schreibenKnopf.disabled = true;
    try {
      const r = await fetch('/api/zubehoer/decoder/cv/' + (schreiben ? 'write' : 'read'), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
      const text = await r.text();
      let j = null;
      try { j = JSON.parse(text); } catch (_) { /* plain text */ }
      if (!r.ok || !j || j.ok !== true) {
        const meldung = j && typeof j.message === 'string' ? j.message : text.trim();
        this.zeigen({ fehler: serverText(meldung) || t('Zubehör-CV nicht zugegriffen ({status})', { status: r.status }) });
        return;
      }
      this.zeigen({ antwort: j });
    } catch (_) {
      this.zeigen({ fehler: t('Server nicht erreichbar') });
    } finally {
      this.lesenKnopf.disabled = this.schreibenKnopf.disabled = false;
    }
  }

  zeigen({ antwort, fehler }) {
    this.ergebnis.dataset.art = '';
    this.ergebnis.dataset.fehler = fehler ? '1' : '';
    this.hinweis.textContent = '';
    this.merk.textContent = '';
    if (fehler) {
      this.ergebnis.textContent = fehler;
      return;
    }
    const stand = antwort.stand && typeof antwort.stand === 'object' ? antwort.stand : null;
    const art = stand && typeof stand.art === 'string' ? stand.art : '';
    const wert = stand ? stand.wert : antwort.wert;
    this.ergebnis.dataset.art = art;
    this.ergebnis.textContent = art
      ? t('CV {cv} = {wert} ({art})', { cv: antwort.cv, wert, art: artText(art) })
      : t('CV {cv} = {wert}', { cv: antwort.cv, wert });
    if (typeof antwort.hinweis === 'string') this.hinweis.textContent = serverText(antwort.hinweis);
    if (typeof antwort.merkHinweis === 'string') this.merk.textContent = serverText(antwort.merkHinweis);
  }
}
