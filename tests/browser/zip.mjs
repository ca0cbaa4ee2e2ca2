// Zip archives of stored entries for the import tests, as an export packs its files.

// CRC-32 (IEEE 802.3, as zip uses it), computed here: zlib.crc32 needs Node.js 20.15 and the
// tests run on Debian 12's Node.js 18 too.
const TAFEL = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(daten) {
  let c = 0xffffffff;
  for (const b of daten) c = TAFEL[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// eintraege: [name, text or Buffer] pairs.
export function zipVon(eintraege) {
  const teile = [], verzeichnis = [];
  let stelle = 0;
  for (const [name, text] of eintraege) {
    const n = Buffer.from(name), d = Buffer.from(text), crc = crc32(d);
    const kopf = Buffer.alloc(30);
    kopf.writeUInt32LE(0x04034b50, 0); kopf.writeUInt16LE(20, 4); kopf.writeUInt32LE(crc, 14);
    kopf.writeUInt32LE(d.length, 18); kopf.writeUInt32LE(d.length, 22); kopf.writeUInt16LE(n.length, 26);
    const z = Buffer.alloc(46);
    z.writeUInt32LE(0x02014b50, 0); z.writeUInt16LE(20, 4); z.writeUInt16LE(20, 6); z.writeUInt32LE(crc, 16);
    z.writeUInt32LE(d.length, 20); z.writeUInt32LE(d.length, 24); z.writeUInt16LE(n.length, 28); z.writeUInt32LE(stelle, 42);
    teile.push(kopf, n, d);
    verzeichnis.push(z, n);
    stelle += 30 + n.length + d.length;
  }
  const v = Buffer.concat(verzeichnis), ende = Buffer.alloc(22);
  ende.writeUInt32LE(0x06054b50, 0); ende.writeUInt16LE(eintraege.length, 8); ende.writeUInt16LE(eintraege.length, 10);
  ende.writeUInt32LE(v.length, 12); ende.writeUInt32LE(stelle, 16);
  return Buffer.concat([...teile, v, ende]);
}
