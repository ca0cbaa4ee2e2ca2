// Logos on the track plan: a picture (PNG, JPEG or GIF) uploaded to the program, which keeps it
// with the project, and placed as a building of kind "logo" that refers to it by its id ("bild").
// It is drawn as the picture, moved like any building and scaled by its width in the inspector.
// The program refuses a 25th logo and logos over 3 MB together; a plan with unsaved logos is
// held to the same count here, since the program counts only the saved plan's.

import * as geo from './geometrie.js';
import { el } from '../dialog.js';
import { serverText, t, woerterbuchErgaenzen } from '../sprache.js';

woerterbuchErgaenzen({
  'Logo': 'Logo', 'Breite': 'Width', 'Höhe': 'Height', 'Bild': 'Picture', 'Logo hochladen': 'Upload logo',
  'Das Logo wird hochgeladen …': 'The logo is being uploaded …',
  'Logo eingefügt ({breite} × {hoehe} Bildpunkte) — mit dem Gleisplan speichern.':
    'Logo placed ({breite} × {hoehe} pixels) — save it with the track plan.',
  'Keine Verbindung zum Sirdal': 'No connection to the Sirdal',
});

export const LOGOS_HOECHSTENS = 24;
const UPLOAD_HOECHSTENS = 8 * 1024 * 1024;
const KENNUNG = /^[0-9a-f]{16}$/;
const ANFANGSBREITE = 200;

const textVon = v => (typeof v === 'string' ? v : '');
const istLogo = b => b && typeof b === 'object' && b.kind === 'logo';

export const bildAdresse = id => '/api/projekt/bild?id=' + encodeURIComponent(id);

// The picture ids the plan's logos use, as the program counts them.
export function logoKennungen(modell) {
  const ids = new Set();
  for (const b of Array.isArray(modell && modell.buildings) ? modell.buildings : []) {
    if (istLogo(b) && KENNUNG.test(textVon(b.bild))) ids.add(b.bild);
  }
  return ids;
}

// ctx: modell(), svg(tag, attrs), bearbeitbar(), aendern(fn), anlegen(eintrag) (a new building
// at the place for new objects, selected), meldung(text).
export function logoTeil(ctx) {
  const datei = el('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif', hidden: true, dataset: { feld: 'logo-datei' } });
  document.body.append(datei);
  datei.addEventListener('change', () => {
    const f = datei.files && datei.files[0];
    datei.value = '';
    if (f) hochladen(f);
  });

  async function hochladen(f) {
    // The program reads no more than this; a larger file is refused before it is sent.
    if (f.size > UPLOAD_HOECHSTENS) return ctx.meldung(serverText('Die Bilddatei ist zu groß (höchstens 8 MB).'));
    ctx.meldung(t('Das Logo wird hochgeladen …'));
    let r;
    try {
      r = await fetch('/api/projekt/bild', { method: 'POST', cache: 'no-store', headers: { 'Content-Type': f.type || 'application/octet-stream' }, body: f });
    } catch {
      return ctx.meldung(t('Keine Verbindung zum Sirdal'));
    }
    const text = await r.text().catch(() => '');
    let d = null;
    try { d = JSON.parse(text); } catch { d = null; }
    if (!r.ok || !d || d.ok !== true || !KENNUNG.test(textVon(d.id))) {
      return ctx.meldung(d && typeof d.message === 'string' ? serverText(d.message) : serverText(text.trim() || `HTTP ${r.status}`));
    }
    const schon = logoKennungen(ctx.modell());
    if (!schon.has(d.id) && schon.size >= LOGOS_HOECHSTENS) {
      return ctx.meldung(serverText(`Diese Anlage trägt schon ${schon.size} Logos — mehr nimmt der Sirdal nicht an.`));
    }
    const b = Math.max(1, geo.zahl(d.breite)), h = Math.max(1, geo.zahl(d.hoehe));
    const breite = Math.min(ANFANGSBREITE, b);
    ctx.anlegen({ kind: 'logo', bild: d.id, breite, hoehe: Math.round(breite * h / b * 10) / 10 });
    ctx.meldung(t('Logo eingefügt ({breite} × {hoehe} Bildpunkte) — mit dem Gleisplan speichern.', { breite: b, hoehe: h }));
  }

  function zeichnen(b, g) {
    const w = Math.max(1, geo.zahl(b.breite) || ANFANGSBREITE), h = Math.max(1, geo.zahl(b.hoehe) || w);
    g.append(ctx.svg('rect', { x: -w / 2, y: -h / 2, width: w, height: h, class: 'logo-rahmen' }));
    if (KENNUNG.test(textVon(b.bild))) {
      g.append(ctx.svg('image', { href: bildAdresse(b.bild), x: -w / 2, y: -h / 2, width: w, height: h,
                                  preserveAspectRatio: 'xMidYMid meet', 'data-bild': b.bild }));
    }
  }

  // The inspector's width: the height follows the picture's proportions.
  function felder(o) {
    const w = Math.max(1, geo.zahl(o.breite) || ANFANGSBREITE), h = Math.max(1, geo.zahl(o.hoehe) || w);
    const breite = el('input', { type: 'text', inputMode: 'decimal', dataset: { feld: 'breite' }, value: geo.zahlText(w), disabled: !ctx.bearbeitbar() });
    const fehler = el('small', { class: 'fehler', role: 'alert', hidden: true });
    breite.addEventListener('change', () => {
      const n = Number(breite.value.trim().replace(',', '.'));
      if (!Number.isFinite(n) || n < 10 || n > 5000) {
        fehler.textContent = t('Erlaubt sind {min} bis {max}.', { min: 10, max: 5000 });
        fehler.hidden = false;
        breite.setAttribute('aria-invalid', 'true');
        return;
      }
      ctx.aendern(() => {
        o.breite = n;
        o.hoehe = Math.round(n * h / w * 10) / 10;
      });
    });
    return [
      el('label', { class: 'feld' }, el('span', {}, t('Breite')), breite, fehler),
      el('label', { class: 'feld' }, el('span', {}, t('Höhe')), el('output', { dataset: { feld: 'hoehe' } }, geo.zahlText(h))),
    ];
  }

  return { waehlen: () => datei.click(), hochladen, zeichnen, felder };
}
