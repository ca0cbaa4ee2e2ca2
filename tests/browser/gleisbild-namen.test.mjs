// The user's names in the operate mode's texts, against the real program and the fake Z21: the
// line A – B – C of the shared layout with its blocks named Nordstadt, Mitte and Süd, a buffer
// stop before A in place of X, and turnout 6 (address 5) without a name. Placing asks by what
// lies beyond each end, the train shows its nose, booking and the preview name the blocks, the
// turnout goes by its piece. German, then English.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { STRECKE } from './anlage-ordner.mjs';
import { apiJson, betriebOeffnen as oeffnen, klickAuf, meldungIst, mitLauf } from './betrieb-seite.mjs';
import { warten } from './browser.mjs';
import { ohneStation } from './station.mjs';

const lauf = mitLauf();

const NAMEN = { A: 'Nordstadt', B: 'Mitte', C: 'Süd' };
const PLAN = {
  ...STRECKE,
  insts: [{ id: 1, type: 'buffer', px: 60, py: 0, rot: 180 }, ...STRECKE.insts.slice(1),
          { id: 6, type: 'turnout_right', px: 300, py: 200, swAddr: 5, state: 'stamm' }],
  separators: STRECKE.separators.filter(s => s.pieceId !== 1),
  blocks: STRECKE.blocks.filter(b => b.id !== 'X').map(b => (NAMEN[b.id] ? { ...b, name: NAMEN[b.id] } : b)),
};
const mehr = { trackPlan: { revision: 1, schemaVersion: 2, model: PLAN } };

const SPRACHEN = {
  de: { frage: 'Fahrtrichtung in Nordstadt: wohin zeigt die Spitze?', enden: ['Richtung Prellbock', 'Richtung Mitte'],
        pfeile: ['Richtung Mitte (vorwärts)', 'Richtung Prellbock'],
        gebucht: 'Gebucht: Mitte → Süd', vorschau: 'Vorschau nach Süd: Mitte → Süd', weiche: 'Weiche 6: ',
        aufgegleist: 'Aufgegleist.', freigegeben: 'Freigegeben.' },
  en: { frage: 'Direction in Nordstadt: where does the head point?', enden: ['Towards the buffer stop', 'Towards Mitte'],
        pfeile: ['Towards Mitte (forward)', 'Towards the buffer stop'],
        gebucht: 'Booked: Mitte → Süd', vorschau: 'Preview to Süd: Mitte → Süd', weiche: 'Turnout 6: ',
        aufgegleist: 'Placed.', freigegeben: 'Released.' },
};

// The track view in operate mode, in either language.
const betriebOeffnen = () => oeffnen(lauf.browser, lauf.prog, { verbunden: ['verbunden', 'connected'] });

test('operate mode names blocks and turnouts as the user did, asks the direction by what lies there, and draws the nose',
     { skip: ohneStation, timeout: 180000 }, async () => {
  await lauf.starten({ platz: false, mehr }, { mehr });
  const an = await apiJson(lauf.prog, '/api/hardware/online', 'POST');
  assert.equal(an.status, 200, an.text);
  for (const [sprache, s] of Object.entries(SPRACHEN)) {
    assert.equal((await apiJson(lauf.prog, '/api/ui/sprache', 'POST', { sprache })).status, 200);
    assert.equal((await apiJson(lauf.prog, '/api/follower/place', 'POST', { trainId: 'T', depot: true })).status, 200);
    const { seite, rahmen } = await betriebOeffnen();
    // The station's contacts have spoken (its copy has the train in A): the way ahead is known.
    await rahmen.locator('#melder [data-block="A"][data-melder="1.1"]').waitFor({ state: 'attached', timeout: 20000 });

    // Placing into A: one end lies at the buffer stop, the other towards B.
    await rahmen.locator('[data-modus="platz"]').click();
    await klickAuf(rahmen, 2);
    const wahl = rahmen.locator('#endewahl');
    await wahl.locator('button').first().waitFor();
    assert.equal(await wahl.locator('span').textContent(), s.frage);
    assert.deepEqual((await wahl.locator('button').allTextContents()).sort(), [...s.enden].sort());
    await wahl.locator('button', { hasText: s.enden[1] }).click();
    await meldungIst(rahmen, s.aufgegleist, sprache + ': placed');
    // The nose points from the body towards B (along +x).
    const nase = rahmen.locator('.zug[data-zug="T"] .zugnase');
    await nase.waitFor({ state: 'attached' });
    assert.equal(await nase.getAttribute('data-richtung'), '0');
    // The automatic departure offers the block's ends by what lies there, as placing does.
    const pfeile = rahmen.locator('#pfeilwahl button');
    let gesehen = [];
    await warten(async () => (gesehen = await pfeile.allTextContents()).join('|') === s.pfeile.join('|'),
                 { zeit: 10000, was: sprache + ': departure ends' })
      .catch(e => { throw new Error(`${e.message}: ${JSON.stringify(gesehen)}`); });

    // The way on into B is known to be free before the booking.
    await rahmen.locator('#ausfahrten li[data-block="B"][data-ok="true"]').waitFor({ timeout: 20000 });

    // Booking to C names the blocks; the preview too.
    await rahmen.locator('[data-modus="buchen"]').click();
    await klickAuf(rahmen, 4);
    await meldungIst(rahmen, s.gebucht, sprache + ': booked');
    assert.equal(await rahmen.locator('#vorschau p').first().textContent(), s.vorschau);
    await rahmen.locator('[data-betrieb="freigeben"]').click();
    await meldungIst(rahmen, s.freigegeben, sprache + ': released');

    // The unnamed turnout goes by its piece, not by its address.
    await klickAuf(rahmen, 6, 0.3);
    let zuletzt = '';
    await warten(async () => (zuletzt = await rahmen.locator('#betriebsmeldung').textContent()).startsWith(s.weiche),
                 { zeit: 10000, was: sprache + ': turnout' }).catch(e => { throw new Error(`${e.message}: "${zuletzt}"`); });
    await seite.close();
  }
});
