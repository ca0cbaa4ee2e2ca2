// The signal types of the catalogue file the program reads as well: their states and the lamps
// of a state's picture, for drawing a signal beside the track.

const HAUPT = ['halt', 'fahrt', 'langsam', 'rangier'];
const VOR = ['vrHalt', 'vrFahrt', 'vrLangsam', 'vrDunkel'];

const stamm = s => s.split('@')[0];
const istVor = s => stamm(s).startsWith('vr');
const hatVorTeil = typ => !!typ.bilderVor && Object.keys(typ.bilderVor).length > 0;

let katalog = null;

// The catalogue, loaded once from the program's web tree.
export async function signalKatalog() {
  katalog ||= fetch('/daten/signalsysteme.json', { cache: 'no-store' })
    .then(r => (r.ok ? r.json() : { typen: [] }))
    .then(d => (Array.isArray(d && d.typen) ? d.typen : []))
    .catch(() => []);
  return katalog;
}

// The ordered state list of a type: main states, and for a type with a distant part each main
// state combined with each distant state.
export function moeglicheLagen(typ) {
  const stufen = Array.isArray(typ.stufen) ? typ.stufen : [];
  const begriffe = [...(typ.art !== 'vor' ? HAUPT : []), ...(typ.art === 'vor' || hatVorTeil(typ) ? VOR : [])];
  const haupt = [], vor = [];
  for (const b of begriffe) {
    if (b === 'vrDunkel') continue;
    const l = istVor(b) ? vor : haupt;
    if ((b === 'langsam' || b === 'vrLangsam') && stufen.length) for (const s of stufen) l.push(b + '@' + s);
    else l.push(b);
  }
  if (typ.art === 'vor') return vor;
  if (!hatVorTeil(typ)) return haupt;
  const out = [];
  const dazu = s => { if (!out.includes(s)) out.push(s); };
  for (const h of haupt) {
    const st = stamm(h);
    if (st === 'halt' || st === 'rangier') dazu(h + ' / vrDunkel');
    else for (const v of vor) dazu(h + ' / ' + v);
  }
  return out;
}

// The lamp colours a state shows (its main part's picture).
export function lampenFuer(typ, state) {
  const haupt = String(state || 'halt').split(' / ')[0];
  const vb = typ.vorbelegung || {};
  const bild = vb[haupt] ?? vb[stamm(haupt)] ?? vb.halt;
  const bilder = (istVor(haupt) ? typ.bilderVor : typ.bilder) || {};
  const lampen = Array.isArray(bilder[bild]) ? bilder[bild] : [];
  return lampen.map(l => String(l).split(':')[1] || 'weiss');
}
