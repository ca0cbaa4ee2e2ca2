// Turntables in the operate mode against the real program (with the route dispatcher) and the
// fake Z21 station: a 24-position turntable (bridge block BR with contact 1.2) with block A at
// exit 3 and block C at exit 17, train T (20 cm) in A facing the bridge. In a dry run the page
// draws the bridge in its position, turning, and in its new position while T is taken over it;
// a click on the bridge offers the exits with a track. With the layout off a controlled bridge
// stays and the page shows the program's sentence; a bridge without position feedback whose
// position is lost is drawn as unknown with the key that lost it. German and English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apiJson, betriebBereit, betriebOeffnen, klickAuf, melderBereit, meldungIst, mitLauf, zugProjekt } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { anfrage } from './seiten.mjs';
import { ohneStation } from './station.mjs';

const G3 = [59.39696961967, 59.39696961967];
const G17 = [-21.740799788612, -81.137769408282];

// steuerung: the turntable's control settings; ost: a second turntable "Ost" driven by a
// decoder without position feedback, through the device "zg-00000001" on the station.
function plan({ steuerung, ost = false } = {}) {
  return {
    insts: [
      { id: 30, type: 'turntable', px: 0, py: 0, opts: { raster: 24, abgaenge: [3, 17], drehzeitS: 1 }, state: 3,
        ...(steuerung ? { steuerung } : {}) },
      { id: 1, type: 'straight', px: G3[0], py: G3[1], rot: 45, length: 240 },
      { id: 2, type: 'straight', px: G17[0], py: G17[1], rot: 255, length: 240 },
      ...(ost ? [{ id: 40, type: 'turntable', px: 0, py: 600, name: 'Ost', opts: { raster: 30, abgaenge: [0, 15] },
                   steuerung: { decoder: 'm74861', geraet: 'zg-00000001' } },
                 { id: 41, type: 'straight', px: 84, py: 600, length: 120 }] : []),
    ],
    separators: [],
    blocks: [
      { id: 'A', anchor: { pieceId: 1, t: 0.5 }, sensors: [{ addr: '1.1' }] },
      { id: 'BR', anchor: { pieceId: 30, t: 0.5 }, sensors: [{ addr: '1.2' }], buehne: '30' },
      { id: 'C', anchor: { pieceId: 2, t: 0.5 }, sensors: [{ addr: '1.3' }] },
    ],
    signals: [], modules: [], cables: [], tunnels: [], buildings: [],
    settings: { gauge: 'H0', safety: { distCm: 5 } },
  };
}

const GERAETE = { version: 1, geraete: [{ id: 'zg-00000001', uid: '', name: 'Scheibe Ost', hersteller: '', modell: '74861',
  profil: 'm74861', profilRev: 1, itf: 'z', protokoll: { gewuenscht: 'dcc', bestaetigt: 'dcc' },
  basis: { gewuenscht: 225, bestaetigt: 225 }, anzahl: 16, einrichtItf: '', gelesenAm: '', quelle: 'hand', fehler: '' }] };

// T stands in A facing end 0, the end at the bridge.
const projekt = (host, optionen = {}) => zugProjekt(host, { platz: false, mehr: {
  trains: [{ id: 'T', name: 'T', lenCm: 20, locos: [{ id: 'L3' }], wagons: [], placement: { blockId: 'A', posCm: 30, forwardEnd: 0 } }],
  trackPlan: { revision: 1, schemaVersion: 2, model: plan(optionen) },
  // The program's own record of where the bridge stands; without it the bridge counts as at 0.
  turnoutPos: { 30: 3 },
  ...(optionen.ost ? { sections: { 'mfxZubehoer/v1': GERAETE } } : {}),
} });

const lauf = mitLauf(projekt);

const bruecke = (rahmen, id = '30') => rahmen.locator(`#buehnen [data-buehne="${id}"]`);
const stand = async (rahmen, id) => {
  const g = bruecke(rahmen, id);
  return [await g.getAttribute('data-zustand'), await g.getAttribute('data-lage')];
};
// Clicks the bridge's own line (the first line of the piece), off the bridge block's box in its middle.
const bueheKlicken = (rahmen, id = '30') => klickAuf(rahmen, id, 0.1);
const simStand = async () => (await apiJson(lauf.prog, '/api/sim/state')).daten;

test('dry run: the bridge drawn in its position, turning and in its new one while T is taken over it; its menu',
     { skip: ohneStation, timeout: 200000 }, async () => {
  await lauf.starten();
  const { seite, rahmen } = await betriebOeffnen(lauf.browser, lauf.prog);
  await bruecke(rahmen).waitFor({ state: 'attached', timeout: 15000 });
  assert.deepEqual(await stand(rahmen, '30'), ['steht', '3']);

  // The menu lists the exits a track meets; without control settings it only records.
  await bueheKlicken(rahmen);
  const menue = rahmen.locator('#buehnenmenue');
  await menue.waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await menue.locator('h4').textContent(), 'Drehscheibe');
  assert.deepEqual(await menue.locator('.ziele button').allTextContents(), ['Abgang 4', 'Abgang 18']);
  // The menu opens in sight: its panel scrolls to it, below the train controls.
  const fenster = seite.viewportSize();
  for (const teil of [menue.locator('h4'), menue.locator('.ziele button').last()]) {
    await warten(async () => {
      const b = await teil.boundingBox();
      const getroffen = await teil.evaluate(e => {
        const r = e.getBoundingClientRect();
        const m = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!m && (m === e || e.contains(m));
      });
      return getroffen && b && b.y >= 0 && b.y + b.height <= fenster.height;
    }, { zeit: 5000, was: 'Drehscheiben-Menü im Blick' });
  }
  assert.equal(await menue.locator('.buehnenstand').textContent(), 'Position 4');
  await warten(async () => (await menue.locator('.befehle').textContent()) === 'Ohne Steuerung: die Lage wird nur gemerkt.',
               { zeit: 5000, was: 'no control settings' });

  assert.equal((await apiJson(lauf.prog, '/api/sim/enter', 'POST')).status, 200);
  await warten(async () => (await simStand()).trains?.T === 'A', { zeit: 15000, was: 'T virtuell in A' });
  await melderBereit(lauf.prog);

  // Every state the bridge is drawn in from here on, kept by the page itself: a short turn on a
  // busy machine may fall between two polls.
  await rahmen.locator('#buehnen').evaluate(schicht => {
    const gesehen = window.buehnenZustaende = new Set();
    const merken = () => {
      const g = schicht.ownerDocument.querySelector('#buehnen [data-buehne="30"]');
      if (g) gesehen.add(g.getAttribute('data-zustand'));
    };
    merken();
    new MutationObserver(merken).observe(schicht.ownerDocument, { subtree: true, childList: true, attributes: true,
                                                                 attributeFilter: ['data-zustand'] });
  });

  // Booking C books over the turntable: the page names it.
  await rahmen.locator('#aktionen [data-modus="buchen"]').click();
  await klickAuf(rahmen, 2, 0.5);
  await meldungIst(rahmen, 'Gebucht über Drehscheibe nach C: der Ablauf läuft.', 'booked over the bridge', 'info');
  assert.equal(await menue.locator('.buehnenstand').textContent(), 'Position 4');

  // The bridge turns once T stands on it, and stands where the program put it.
  await warten(async () => {
    const [z, l] = await stand(rahmen, '30');
    return z === 'steht' && l !== '3';
  }, { zeit: 90000, was: 'bridge turned' })
    .catch(async e => { throw new Error(e.message + ': ' + JSON.stringify(await simStand()) + (await apiJson(lauf.prog, '/api/diagnostics/log')).text.slice(-1000)); });
  const gesehen = await rahmen.locator('#buehnen').evaluate(() => [...window.buehnenZustaende]);
  assert.ok(gesehen.includes('dreht'), gesehen.join());
  const lage = (await apiJson(lauf.prog, '/api/turnout/positions')).daten.positions['30'];
  assert.equal((await stand(rahmen, '30'))[1], String(lage));
  assert.ok(lage === 5 || lage === 17, String(lage));
  assert.equal(await menue.locator('.buehnenstand').textContent(), `Position ${lage + 1}`);
  await warten(async () => (await simStand()).trains?.T === 'C', { zeit: 90000, was: 'T virtuell in C' });
});

test('layout off: a controlled bridge stays and the page says so; a bridge without feedback drawn as unknown; English',
     { skip: ohneStation, timeout: 150000 }, async () => {
  await lauf.starten({ steuerung: { decoder: 'paare', itf: 'z', adresse: 10 }, ost: true });
  const { seite, rahmen } = await betriebOeffnen(lauf.browser, lauf.prog);
  await bruecke(rahmen).waitFor({ state: 'attached', timeout: 15000 });

  // The commands for the position come from the program's listing.
  await bueheKlicken(rahmen);
  const menue = rahmen.locator('#buehnenmenue');
  await warten(async () => (await menue.locator('.befehle li').count()) > 0, { zeit: 5000, was: 'commands listed' });
  assert.match(await menue.locator('.befehle').textContent(), /^Befehle für Position 4:/);
  await menue.locator('.ziele button', { hasText: 'Abgang 18' }).click();
  await meldungIst(rahmen, 'Drehscheibe: die Anlage ist aus — die Bühne bleibt, wo sie ist', 'offline', 'fehler');
  assert.deepEqual(await stand(rahmen, '30'), ['steht', '3']);

  // A key of the decoder without feedback from an unknown position leaves it unknown.
  assert.equal((await apiJson(lauf.prog, '/api/hardware/online', 'POST')).status, 200);
  await bueheKlicken(rahmen, '40');
  await warten(async () => (await menue.locator('h4').textContent()) === 'Ost', { zeit: 5000, was: 'menu of Ost' });
  await menue.locator('[data-aktion="schrittUhr"]').waitFor({ timeout: 5000 });
  assert.equal(await menue.locator('[data-aktion="end"]').count(), 0, 'no setup keys');
  assert.deepEqual(await menue.locator('[data-gruppe]').evaluateAll(g => g.map(x => x.dataset.gruppe)),
                   ['bewegen', 'richtung', 'licht', 'sound']);
  await menue.locator('[data-aktion="schrittUhr"]').click();
  await meldungIst(rahmen, 'Ost: Schritt ▶ gesendet.', 'key sent', 'info');
  await warten(async () => (await stand(rahmen, '40'))[0] === 'unbekannt', { zeit: 10000, was: 'Ost unknown' });
  assert.equal(await bruecke(rahmen, '40').locator('text').textContent(), 'Lage unbekannt · Schritt ▶');

  // English: the page's words change, the program's sentence stays as it came.
  assert.equal((await apiJson(lauf.prog, '/api/hardware/offline', 'POST')).status, 200);
  assert.equal((await anfrage(seite, '/api/ui/sprache', { sprache: 'en' })).status, 200);
  await seite.reload();
  const en = await betriebBereit(seite, { verbunden: ['connected'] });
  await bruecke(en).waitFor({ state: 'attached', timeout: 15000 });
  await warten(async () => (await stand(en, '40'))[0] === 'unbekannt', { zeit: 10000, was: 'Ost unknown after reload' });
  assert.equal(await bruecke(en, '40').locator('text').textContent(), 'Position unknown · Step ▶');
  await bueheKlicken(en);
  const m = en.locator('#buehnenmenue');
  await m.waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await m.locator('h4').textContent(), 'Turntable');
  assert.deepEqual(await m.locator('.ziele button').allTextContents(), ['Exit 4', 'Exit 18']);
  await m.locator('.ziele button', { hasText: 'Exit 18' }).click();
  await meldungIst(en, 'Drehscheibe: die Anlage ist aus — die Bühne bleibt, wo sie ist', 'offline in English', 'fehler');
});
