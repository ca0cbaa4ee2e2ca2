#!/usr/bin/env node
// Makes the decoder model catalogue (src/server/decoder/decoder-modelle.json) from a decoder
// index XML: for the nine manufacturers whose product ids the identification computes, each
// model's "productID" that is a decimal number of at most 32 bits becomes a key (PIKO's
// "PIKOnnnnn" gives its article number); the first model of an id wins. The families name their
// manufacturer by "mfg"; the index's manufacturer list gives its id.
//
//   node scripts/decoder-modelle.mjs decoderIndex.xml "where the index came from" > decoder-modelle.json
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const HERSTELLER = [48, 78, 97, 98, 141, 145, 151, 153, 162];

const ENTITAETEN = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function entschluesseln(s) {
  return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (ganz, e) => {
    if (e[0] === '#')
      return String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return ENTITAETEN[e] ?? ganz;
  });
}

function attribute(tag) {
  const a = {};
  for (const m of tag.matchAll(/([A-Za-z_][\w.-]*)\s*=\s*("([^"]*)"|'([^']*)')/g))
    a[m[1]] = entschluesseln(m[3] ?? m[4]);
  return a;
}

// The document for an index text. Comments are dropped first so a commented-out model is none.
export function katalogAusIndex(xml, { quelle = '', erzeugt = '' } = {}) {
  const text = xml.replace(/<!--[\s\S]*?-->/g, '');
  const idNachName = new Map();
  for (const m of text.matchAll(/<manufacturer\b([^>]*)>/g)) {
    const a = attribute(m[1]);
    if (a.mfg !== undefined && /^\d+$/.test(a.mfgID ?? '')) idNachName.set(a.mfg, Number(a.mfgID));
  }
  const modelle = {};
  let hersteller = null;
  for (const m of text.matchAll(/<(\/?)(family|model)\b([^>]*)>/g)) {
    if (m[2] === 'family') {
      hersteller = m[1] ? null : (idNachName.get(attribute(m[3]).mfg) ?? null);
      if (m[3].trimEnd().endsWith('/')) hersteller = null;
      continue;
    }
    if (m[1] || hersteller === null || !HERSTELLER.includes(hersteller)) continue;
    const a = attribute(m[3]);
    if (!a.model || a.productID === undefined) continue;
    for (let v of a.productID.split(',').map((x) => x.trim())) {
      const piko = hersteller === 162 && /^piko(\d+)$/i.exec(v);
      if (piko) v = piko[1];
      if (!/^\d+$/.test(v) || BigInt(v) > 0xffffffffn) continue;
      const key = String(Number(v));
      const tabelle = (modelle[hersteller] ??= {});
      if (!(key in tabelle)) tabelle[key] = a.model;
    }
  }
  const sortiert = {};
  for (const h of Object.keys(modelle).sort((x, y) => x - y)) {
    sortiert[h] = {};
    for (const k of Object.keys(modelle[h]).sort((x, y) => x - y)) sortiert[h][k] = modelle[h][k];
  }
  return { quelle, erzeugt, erzeugtVon: 'scripts/decoder-modelle.mjs', modelle: sortiert };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [datei, quelle = datei] = process.argv.slice(2);
  if (!datei) {
    process.stderr.write('Aufruf: node scripts/decoder-modelle.mjs INDEX.xml [QUELLE]\n');
    process.exit(2);
  }
  const doc = katalogAusIndex(readFileSync(datei, 'utf8'), {
    quelle,
    erzeugt: new Date().toISOString().slice(0, 10),
  });
  process.stdout.write(JSON.stringify(doc, null, 1) + '\n');
}
