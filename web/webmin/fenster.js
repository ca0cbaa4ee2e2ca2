// Pop-out windows opened by this page: their positions and sizes are remembered per window
// name ("dravo-fenster." + name), and the page can close all of them at the end.

const offen = new Map();
const MIN_KANTE = 200;

const STANDARD = {
  booster: { w: 1120, h: 780 },
  melder: { w: 1120, h: 780 },
  deck: { w: 500, h: 900 },
};

function gemerkteLage(name) {
  try {
    const l = JSON.parse(localStorage.getItem('dravo-fenster.' + name) || 'null');
    if (l && l.w >= MIN_KANTE && l.h >= MIN_KANTE) return l;
  } catch {
    // An unreadable entry counts as none.
  }
  return null;
}

export function lageMerken(name, lage) {
  if (!(lage.w >= MIN_KANTE && lage.h >= MIN_KANTE)) return;
  try {
    localStorage.setItem('dravo-fenster.' + name, JSON.stringify(lage));
  } catch {
    // Not remembered; the next window opens at the default place.
  }
}

// The pop-out window of `panel` (and locomotive `loco` for a throttle) remembers where it
// stands and how large it is whenever that changes and when it closes.
export function lageBehalten(panel, loco) {
  const name = panel === 'deck' && loco ? 'deck-' + loco : panel;
  const merken = () => lageMerken(name, { x: window.screenX, y: window.screenY, w: window.innerWidth, h: window.innerHeight });
  let uhr = 0;
  addEventListener('resize', () => { clearTimeout(uhr); uhr = setTimeout(merken, 300); });
  addEventListener('pagehide', merken);
  addEventListener('beforeunload', merken);
}

export function panelOeffnen(panel, extra = {}) {
  const name = panel === 'deck' && extra.loco ? 'deck-' + extra.loco : panel;
  const q = new URLSearchParams({ panel, ...extra });
  const lage = gemerkteLage(name) || STANDARD[panel] || { w: 900, h: 700 };
  const merkmale = [`width=${lage.w}`, `height=${lage.h}`];
  if (Number.isFinite(lage.x) && Number.isFinite(lage.y)) merkmale.push(`left=${lage.x}`, `top=${lage.y}`);
  const fenster = window.open('/?' + q.toString(), 'dravo-' + name, merkmale.join(','));
  if (fenster) offen.set(name, fenster);
  return fenster;
}

export function alleSchliessen() {
  for (const fenster of offen.values()) {
    try {
      fenster.close();
    } catch {
      // Already gone.
    }
  }
  offen.clear();
}

export function offeneFenster() {
  return [...offen.values()].filter(f => !f.closed).length;
}
