// A vehicle's picture from a file on this computer: read in the browser with the limits the
// program sets for pictures it takes in (at most 8 MB, a PNG, JPEG or GIF, at most 16 million
// pixels; refused with the program's own sentences), brought to the size of the pictures of the
// picture library (longest side 360 pixels) and kept in the vehicle as an inline JPEG, the form
// of a picture that is the user's own and travels with the project.

import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'Die Bilddatei ist zu groß (höchstens 8 MB).': 'The picture file is too large (at most 8 MB).',
  'Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).': 'The picture could not be read (expected: PNG, JPEG or GIF).',
  'Das Bild ist zu groß ({breite} × {hoehe} Bildpunkte, höchstens 16 Millionen).':
    'The picture is too large ({breite} × {hoehe} pixels, at most 16 million).',
});

export const DATEI_HOECHSTENS = 8 * 1024 * 1024;
export const BILDPUNKTE_HOECHSTENS = 16000000;
const SEITE = 360;
const QUALITAET = 0.85;

// The kind of picture by its first bytes, as the program tells them apart; '' for none of them.
export function bildArt(b) {
  const mit = (...z) => z.every((x, i) => b[i] === x);
  if (mit(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'png';
  if (mit(0xff, 0xd8)) return 'jpeg';
  if (mit(0x47, 0x49, 0x46, 0x38) && (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61) return 'gif';
  return '';
}

// Gives { url } (a "data:image/jpeg" address) or { meldung } (why the file was refused).
export async function bildAusDatei(datei) {
  const unlesbar = { meldung: t('Das Bild ließ sich nicht lesen (erwartet: PNG, JPEG oder GIF).') };
  if (!datei) return unlesbar;
  if (datei.size > DATEI_HOECHSTENS) return { meldung: t('Die Bilddatei ist zu groß (höchstens 8 MB).') };
  const kopf = new Uint8Array(await datei.slice(0, 8).arrayBuffer().catch(() => new ArrayBuffer(0)));
  if (!bildArt(kopf)) return unlesbar;
  let bild;
  try {
    bild = await createImageBitmap(datei);
  } catch {
    return unlesbar;
  }
  try {
    const { width: breite, height: hoehe } = bild;
    if (!(breite > 0 && hoehe > 0)) return unlesbar;
    if (breite * hoehe > BILDPUNKTE_HOECHSTENS)
      return { meldung: t('Das Bild ist zu groß ({breite} × {hoehe} Bildpunkte, höchstens 16 Millionen).',
                          { breite: String(breite), hoehe: String(hoehe) }) };
    const mass = Math.min(1, SEITE / Math.max(breite, hoehe));
    const leinwand = document.createElement('canvas');
    leinwand.width = Math.max(1, Math.round(breite * mass));
    leinwand.height = Math.max(1, Math.round(hoehe * mass));
    const g = leinwand.getContext('2d');
    // A JPEG has no transparency: what is transparent shows white.
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, leinwand.width, leinwand.height);
    g.drawImage(bild, 0, 0, leinwand.width, leinwand.height);
    const url = leinwand.toDataURL('image/jpeg', QUALITAET);
    return url.startsWith('data:image/jpeg') ? { url } : unlesbar;
  } finally {
    bild.close();
  }
}
