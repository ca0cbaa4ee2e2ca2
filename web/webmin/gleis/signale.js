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

// Whether the signal has an optional part fitted: its own "teile" entry, else the part's default.
export function hatTeil(teil, roh) {
  const e = roh && roh.teile && typeof roh.teile === 'object' ? roh.teile[teil.id] : undefined;
  if (e === undefined || e === null) return teil.standard === true;
  return typeof e === 'boolean' ? e : typeof e === 'number' ? e !== 0 : typeof e === 'string' ? e !== '' : true;
}

// The picture of a part's state: the signal's own ("begriffe"), else the type's preset.
export function bildFuer(typ, state, roh) {
  const eigen = roh && roh.begriffe && typeof roh.begriffe === 'object' ? roh.begriffe : null;
  for (const k of [state, stamm(state)]) {
    if (eigen && eigen[k] !== undefined && eigen[k] !== null) return typeof eigen[k] === 'string' ? eigen[k] : '';
  }
  const vb = typ.vorbelegung || {};
  return vb[state] ?? vb[stamm(state)] ?? vb.halt;
}

// The lamp colours a state shows (its main part's picture), without the lamps of parts the
// signal lacks.
export function lampenFuer(typ, state, roh = null) {
  const haupt = String(state || 'halt').split(' / ')[0];
  const bild = bildFuer(typ, haupt, roh);
  const bilder = (istVor(haupt) ? typ.bilderVor : typ.bilder) || {};
  const fehlt = new Set((Array.isArray(typ.ausstattung) ? typ.ausstattung : [])
    .filter(t => !hatTeil(t, roh)).flatMap(t => (Array.isArray(t.lampen) ? t.lampen : [])));
  const lampen = Array.isArray(bilder[bild]) ? bilder[bild] : [];
  return lampen.filter(l => !fehlt.has(l)).map(l => String(l).split(':')[1] || 'weiss');
}

// The screen of a signal at point p with its lamps, top down.
export function signalSchirm(svg, p, farben) {
  return [svg('rect', { x: p.x - 6, y: p.y - 8, width: 12, height: 8 + 10 * Math.max(1, farben.length), rx: 3, class: 'schirm' }),
          ...farben.map((f, i) => svg('circle', { cx: p.x, cy: p.y + 10 * i, r: 3.5, class: 'lampe ' + f }))];
}

// The state a signal record shows: its main aspect, or the distant one of a distant signal.
export function standLage(stand) {
  const haupt = typeof stand.haupt === 'string' ? stand.haupt : '';
  const vor = typeof stand.vor === 'string' ? stand.vor : '';
  return haupt ? (vor ? haupt + ' / ' + vor : haupt) : vor || 'halt';
}

// A drawn signal (the group the plan drawing made, with its point in data-x/data-y) shown in the
// aspect of its record: its lamps, the aspect as data and its reason as the tooltip. Without a
// record the signal keeps what the plan drew. `titelVon` gives the tooltip in words.
export function signalStellen(g, typ, stand, svg, roh = null, titelVon = null) {
  const p = { x: Number(g.dataset.x), y: Number(g.dataset.y) };
  if (!stand || typeof stand !== 'object' || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return;
  const lage = standLage(stand);
  if (g.dataset.lage === lage && g.dataset.grund === String(stand.grund ?? '')) return;
  for (const alt of g.querySelectorAll(':scope > .schirm, :scope > .lampe, :scope > title')) alt.remove();
  const titel = svg('title', {});
  titel.textContent = titelVon ? titelVon(stand)
    : typeof stand.grund === 'string' && stand.grund ? lage + ' — ' + stand.grund : lage;
  g.prepend(titel, ...signalSchirm(svg, p, typ ? lampenFuer(typ, lage, roh) : []));
  g.dataset.lage = lage;
  g.dataset.haupt = typeof stand.haupt === 'string' ? stand.haupt : '';
  g.dataset.vor = typeof stand.vor === 'string' ? stand.vor : '';
  g.dataset.grund = typeof stand.grund === 'string' ? stand.grund : '';
  g.dataset.kmh = typeof stand.kmh === 'number' && stand.kmh > 0 ? String(stand.kmh) : '';
}
