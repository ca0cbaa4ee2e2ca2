// The addresses of the browser application: "?tab=" picks the view ("track", "locos",
// "automation", "system"; without it the view stored in this browser, else the track view),
// "system=" a system page, "iface=" an interface card, and "panel=" a pop-out panel window
// without the shell.

export const ANSICHTEN = [
  { tab: 'track', titel: 'Gleisbild' },
  { tab: 'locos', titel: 'Fahrzeuge' },
  { tab: 'automation', titel: 'Automatik' },
  { tab: 'system', titel: 'System' },
];

export const PANELE = ['booster', 'zuege', 'melder', 'deck', 'throttle', 'cvprog', 'eich',
                       'zubehoer', 'logbuch', 'planpruefung'];

const NAV_SCHLUESSEL = 'dravo-talvor-nav';

function gemerkt() {
  try {
    const roh = localStorage.getItem(NAV_SCHLUESSEL);
    return roh ? JSON.parse(roh) : null;
  } catch {
    return null;
  }
}

export function merken(adresse) {
  try {
    localStorage.setItem(NAV_SCHLUESSEL, JSON.stringify({ tab: adresse.tab, system: adresse.system }));
  } catch {
    // Without storage the view is not remembered; nothing else depends on it.
  }
}

// angeboten: the tabs the navigation offers; a requested tab that is not offered falls back to
// the first offered one.
export function adresseLesen(suche, angeboten) {
  const q = new URLSearchParams(suche);
  const panel = q.get('panel');
  // A window opened from an object names it: the locomotive ("loco"), or the station and the
  // accessory address ("itf", "adresse") whose decoder it shows.
  if (panel) return { panel, loco: q.get('loco') || '', itf: q.get('itf') || '', zubehoer: q.get('adresse') || '' };
  const bekannt = t => ANSICHTEN.some(a => a.tab === t);
  const alt = gemerkt();
  let tab = q.get('tab');
  let system = q.get('system') || '';
  if (!bekannt(tab)) {
    if (system) tab = 'system';
    else if (alt && bekannt(alt.tab)) {
      tab = alt.tab;
      system = system || alt.system || '';
    } else tab = 'track';
  }
  if (!angeboten.includes(tab)) tab = angeboten[0];
  return { tab, system, iface: q.get('iface') || '' };
}
