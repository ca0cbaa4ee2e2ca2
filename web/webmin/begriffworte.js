// A signal's aspects in words: the same words the server writes into its texts ("Fahrt frei +
// Halt erwarten", "Langsamfahrt 40 km/h"), and their English. Imports nothing, since the language
// module reads it to translate an aspect inside a server sentence.

export const HAUPT_WORTE = { halt: 'Halt', fahrt: 'Fahrt frei', langsam: 'Langsamfahrt', rangier: 'Rangierfahrt' };
export const VOR_WORTE = {
  vrHalt: 'Halt erwarten', vrFahrt: 'Fahrt erwarten', vrLangsam: 'Langsamfahrt erwarten', vrDunkel: 'Vorsignal dunkel',
};

export const BEGRIFF_ENGLISCH = {
  'Halt': 'Stop', 'Fahrt frei': 'Proceed', 'Langsamfahrt': 'Slow speed', 'Rangierfahrt': 'Shunting',
  'Halt erwarten': 'Expect stop', 'Fahrt erwarten': 'Expect proceed', 'Langsamfahrt erwarten': 'Expect slow speed',
  'Vorsignal dunkel': 'Distant signal dark',
};

// The longest words first, so that "Langsamfahrt erwarten 60 km/h" is not read as "Langsamfahrt".
const WORTE = Object.keys(BEGRIFF_ENGLISCH).sort((a, b) => b.length - a.length);

// An aspect label of the server in English: each of its parts ("+" between them) by its word,
// what follows the word (a speed) kept; a label with a part that is no aspect stays as it is.
export function begriffEnglisch(label) {
  const teile = label.split(' + ').map(teil => {
    const wort = WORTE.find(w => teil === w || teil.startsWith(w + ' '));
    return wort === undefined ? null : BEGRIFF_ENGLISCH[wort] + teil.slice(wort.length);
  });
  return teile.includes(null) ? label : teile.join(' + ');
}
