// The project's stations as their user knows them: by the name given to each ("Roco Z21"), never
// by the internal id; where two share a name, each adds its address. Every choice of a station
// (the inspector's, the vehicle form's, the CV windows') takes its labels from here.

import { programmName } from './sprache.js';

const text = v => (typeof v === 'string' ? v.trim() : '');

// A station's address as the devices page shows it: its host, with the port where the host has
// none of its own.
export function zentraleAdresse(i) {
  const host = text(i && i.host);
  if (!host) return '';
  const port = i && Number.isInteger(i.port) && i.port > 0 ? i.port : 0;
  return host.includes(':') || !port ? host : `${host}:${port}`;
}

// id → label for every interface of the list: its name, or "name (address)" where another one
// has the same name; an unnamed one by its address, its id only when it has neither.
export function zentralenNamen(interfaces) {
  const liste = (Array.isArray(interfaces) ? interfaces : []).filter(i => i && typeof i.id === 'string' && i.id);
  const zahl = new Map();
  for (const i of liste) {
    const n = programmName(text(i.name));
    if (n) zahl.set(n, (zahl.get(n) || 0) + 1);
  }
  const namen = new Map();
  for (const i of liste) {
    const n = programmName(text(i.name));
    const adresse = zentraleAdresse(i);
    if (!n) namen.set(i.id, adresse || i.id);
    else if (zahl.get(n) > 1) namen.set(i.id, adresse ? `${n} (${adresse})` : `${n} (${i.id})`);
    else namen.set(i.id, n);
  }
  return namen;
}

// The [value, label] pairs of a station choice: every interface that passes `passt`.
export function zentralenWahl(interfaces, passt = () => true) {
  const namen = zentralenNamen(interfaces);
  return (Array.isArray(interfaces) ? interfaces : [])
    .filter(i => i && typeof i.id === 'string' && i.id && passt(i))
    .map(i => [i.id, namen.get(i.id)]);
}

// Whether an interface has a capability; one that lists none yet (never online) may have any.
export function kann(i, faehigkeit) {
  const f = i && Array.isArray(i.capabilities) ? i.capabilities : [];
  return !f.length || f.includes(faehigkeit);
}
