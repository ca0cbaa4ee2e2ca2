// The generator of the decoder model catalogue on a small hand-written index: the nine
// manufacturers only, decimal keys, PIKO article numbers, the first model of an id.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HERSTELLER, katalogAusIndex } from '../../scripts/decoder-modelle.mjs';

const namen = {
  48: 'Hornby', 78: 'Tehnologistic (train-O-matic)', 97: 'Doehler &amp; Haass', 98: 'Harman DCC',
  141: 'SoundTraxx', 145: 'Zimo', 151: 'Electronic Solutions Ulm GmbH', 153: 'Train Control Systems',
  162: 'PIKO',
};

function index() {
  const hersteller = Object.entries(namen)
    .map(([id, n]) => `<manufacturer mfg="${n}" mfgID="${id}"/>`)
    .join('\n');
  const familien = Object.entries(namen)
    .map(([id, n]) => `<family mfg="${n}" name="F${id}" file="f${id}.xml">
        <model model="M${id}" productID="${id}1"/>
        <model model="Zweiter ${id}" productID="${id}1, ${id}2"/>
        <model model="Ohne Zahl" productID="0x1F"/>
        <model model="Zu groß" productID="4294967296"/>
        <!-- <model model="Auskommentiert" productID="${id}9"/> -->
      </family>`)
    .join('\n');
  return `<?xml version="1.0"?>
<decoderIndex-config><decoderIndex>
  <mfgList>${hersteller}
    <manufacturer mfg="Fremd" mfgID="13"/></mfgList>
  <familyList>${familien}
    <family mfg="Fremd" name="X"><model model="Fremdmodell" productID="5"/></family>
    <family mfg="PIKO" name="Sound"><model model="PIKO56400 &quot;Sound&quot;" productID="PIKO56400"/></family>
  </familyList>
</decoderIndex></decoderIndex-config>`;
}

test('the generator keeps the nine manufacturers with decimal ids', () => {
  const doc = katalogAusIndex(index(), { quelle: 'Testindex', erzeugt: '2027-01-03' });
  assert.equal(doc.quelle, 'Testindex');
  assert.equal(doc.erzeugt, '2027-01-03');
  assert.deepEqual(Object.keys(doc.modelle), HERSTELLER.map(String));
  for (const h of HERSTELLER) {
    const erwartet = { [`${h}1`]: `M${h}`, [`${h}2`]: `Zweiter ${h}` };
    if (h === 162) erwartet['56400'] = 'PIKO56400 "Sound"';
    assert.deepEqual(doc.modelle[h], erwartet, `Hersteller ${h}`);
  }
  assert.equal(doc.modelle[13], undefined);
});
