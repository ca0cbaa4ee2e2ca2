// Reading a saved project container (a zip archive) in the tests.

import { inflateRawSync } from 'node:zlib';

// The "project.json" of a project container (a zip archive), found through its central
// directory; "" when the file holds none.
export function projektJson(zip) {
  for (let i = zip.length - 22; i >= 0; i--) {
    if (zip.readUInt32LE(i) !== 0x06054b50) continue;
    let p = zip.readUInt32LE(i + 16);
    for (let n = zip.readUInt16LE(i + 10); n > 0 && zip.readUInt32LE(p) === 0x02014b50; n--) {
      const methode = zip.readUInt16LE(p + 10), groesse = zip.readUInt32LE(p + 20);
      const nameLaenge = zip.readUInt16LE(p + 28), extra = zip.readUInt16LE(p + 30), kommentar = zip.readUInt16LE(p + 32);
      const lokal = zip.readUInt32LE(p + 42);
      if (zip.toString('utf8', p + 46, p + 46 + nameLaenge) === 'project.json') {
        const daten = lokal + 30 + zip.readUInt16LE(lokal + 26) + zip.readUInt16LE(lokal + 28);
        const roh = zip.subarray(daten, daten + groesse);
        return (methode === 8 ? inflateRawSync(roh) : roh).toString('utf8');
      }
      p += 46 + nameLaenge + extra + kommentar;
    }
    return '';
  }
  return '';
}
