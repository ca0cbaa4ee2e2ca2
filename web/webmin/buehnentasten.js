// The display names of a bridge decoder's keys, one set for the track page and the accessory
// page: the program lists a key, and a bridge's request, by its id.

import { t, woerterbuchErgaenzen } from './sprache.js';

woerterbuchErgaenzen({
  'End': 'End', 'Input': 'Input', 'Clear': 'Clear', 'Gleis': 'Track',
  '180°': '180°', '◀ Schritt': '◀ Step', 'Schritt ▶': 'Step ▶', '⟲ links herum': '⟲ anticlockwise',
  '⟳ rechts herum': '⟳ clockwise', 'Hauslicht an': 'House light on', 'Hauslicht aus': 'House light off',
  'Außenlicht an': 'Outside light on', 'Außenlicht aus': 'Outside light off',
  'Betriebsgeräusch an': 'Running sound on', 'Betriebsgeräusch aus': 'Running sound off', 'Ansage': 'Announcement',
  '„Rankommen“': '“Come on”', '„Wegfahren“': '“Move off”',
});

export const TASTEN = {
  end: 'End', input: 'Input', clear: 'Clear', turn: '180°', schrittGegen: '◀ Schritt', schrittUhr: 'Schritt ▶',
  richtungGegen: '⟲ links herum', richtungUhr: '⟳ rechts herum', lichtInnenAn: 'Hauslicht an',
  lichtInnenAus: 'Hauslicht aus', lichtAussenAn: 'Außenlicht an', lichtAussenAus: 'Außenlicht aus',
  betriebAn: 'Betriebsgeräusch an', betriebAus: 'Betriebsgeräusch aus', ansage: 'Ansage',
  signalRankommen: '„Rankommen“', signalWegfahren: '„Wegfahren“', gleis: 'Gleis',
};

export const tasteName = aktion => (Object.hasOwn(TASTEN, aktion) ? t(TASTEN[aktion]) : String(aktion ?? ''));
