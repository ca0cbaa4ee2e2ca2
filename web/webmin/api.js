// Requests to the program's API for the pages, and the text of a refusal: the "message" of the
// JSON error envelope when the server sent one, else the plain text it wrote.

import { t } from './sprache.js';

// optionen: methode, json (a value sent as JSON) or form (FormData).
// Gives { ok, status, daten, code, meldung }: daten is the parsed JSON answer (or null), code
// and meldung are set on a refusal.
export async function anfragen(pfad, { methode = 'GET', json, form } = {}) {
  const init = { method: methode, cache: 'no-store', headers: {} };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form) {
    init.body = form;
  }
  let r;
  try {
    r = await fetch(pfad, init);
  } catch {
    return { ok: false, status: 0, daten: null, code: '', meldung: t('Keine Verbindung zum Sirdal') };
  }
  const text = await r.text().catch(() => '');
  let daten = null;
  try {
    daten = text ? JSON.parse(text) : null;
  } catch {
    daten = null;
  }
  if (r.ok) return { ok: true, status: r.status, daten, code: '', meldung: '' };
  const umschlag = daten && typeof daten === 'object' && typeof daten.message === 'string';
  return {
    ok: false,
    status: r.status,
    daten,
    code: umschlag && typeof daten.code === 'string' ? daten.code : '',
    meldung: umschlag ? daten.message : (text.trim() || `HTTP ${r.status}`),
  };
}

// The file name of a download answer ("attachment; filename="x""). The header reaches the page
// as one character per byte; a name in UTF-8 is decoded back.
export function dateinameAus(kopf, sonst) {
  const m = /filename="([^"]+)"/i.exec(kopf || '') || /filename=([^;]+)/i.exec(kopf || '');
  if (!m) return sonst;
  const roh = m[1].trim();
  if (/[^\x00-\xff]/.test(roh)) return roh;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(roh, c => c.charCodeAt(0)));
  } catch {
    return roh;
  }
}
