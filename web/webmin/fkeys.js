// Pictures of the function keys: each icon key of a locomotive function names what the function
// does; the keys fall into a few kinds (lights, horns and whistles, sounds, couplers,
// pantographs, cranes, brakes, steam and diesel details, arrows), each with one drawing under
// "assets/fkeys". An unknown key shows the general function picture.

const ORDNER = '/assets/fkeys/';

// Whether a function's mode is a momentary key: "momentary" is the project's word, "moment" the
// vehicle database's, which older files and scanned locomotives may still hold.
export function tastend(mode) {
  return mode === 'momentary' || mode === 'moment';
}

// Keys with a drawing of the same name.
const EIGENE = new Set([
  'pfeil-oben', 'pfeil-unten', 'pfeil-links', 'pfeil-rechts', 'doppelpfeil-horizontal',
  'doppelpfeil-vertikal', 'drehung-uhrzeiger', 'drehung-gegen-uhrzeiger', 'fernlicht', 'glocke',
  'luefter', 'funktion', 'erweiterungstaste', 'other',
]);

// First match wins: the more special kinds come before the general lights and sounds.
const ARTEN = [
  ['stumm', /^mutefade$/],
  ['fernlicht', /^fernlicht|^car-lichthupe$|^ditch-light$/],
  ['blinklicht', /blink|warn|rundum|blaulicht|beacon|gyra|mars-light|schaltwerk-blitz|pantograf-blitzen|schweisslicht|partylicht/],
  ['pantograf', /^pantograf/],
  ['kupplung', /kupp|coupler/],
  ['kran', /^kran|teleskop|aufbau-drehen/],
  ['horn', /horn/],
  ['pfeife', /pfeif|whistle/],
  ['bremse', /brems|brake|^sifa$|bremse/],
  ['innenlicht', /decken|tischlicht|haus|maschinenraum|fahrpult|triebwerks|cablight|stufenlicht/],
  ['anzeige', /anzeige|linienschild|textnachricht|zugklassen/],
  ['licht', /licht|lamp|light|leuchte|laterne|scheinwerfer|beleuchtung|zugschluss/],
  ['dampf', /dampf|zylinder|ventil|injektor|feuer|kohle|stoker|schuettel|abschl|wasserpumpe|luftpumpe|sanden|hilfsblaeser|oelbrenner|tanken/],
  ['luefter', /luefter/],
  ['motor', /diesel|generator|kompressor|hilfsluft|motor|engine|hauptschalter|oelpumpe|oelkuehler|heating/],
  ['tacho', /rangiergang|^abv$|schaltstufen|fahrstufe|coast|heavy-load|betriebsmodus|fahrtrichtung/],
  ['geraeusch', /geraeusch|sound|ansage|funk|stoss|quietsch|qietsch|doppler|laut|musik|vorbeirasender|scheibenwischer|schleuder|schnee|stoerung|rule-17|tuer/],
];

// The picture's address for an icon key; empty for a key without icon.
export function fkeyBild(icon) {
  const key = String(icon || '').trim().toLowerCase();
  if (!key) return '';
  if (EIGENE.has(key)) return ORDNER + key + '.svg';
  for (const [art, muster] of ARTEN) if (muster.test(key)) return ORDNER + art + '.svg';
  return ORDNER + 'funktion.svg';
}

// The drawing as a mask, so that it takes the colour of the key's text.
export function fkeyBildElement(icon, klasse) {
  const bild = fkeyBild(icon);
  const s = document.createElement('span');
  s.className = klasse;
  s.setAttribute('aria-hidden', 'true');
  if (bild) s.style.setProperty('--fkey-bild', `url("${bild}")`);
  s.hidden = !bild;
  return s;
}
