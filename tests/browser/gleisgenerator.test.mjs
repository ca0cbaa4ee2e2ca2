// The generator page works alone: every request to the API is refused by the test and none is
// made; a slider redraws, a click changes a turnout's position.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ohneProgramm, mitProgramm, prog, browser } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitProgramm();

test('the generator page makes no API request and works', { skip: ohneProgramm, timeout: 60000 }, async () => {
  const seite = await browser.kontext.newPage();
  const api = [], fremd = [];
  await seite.route('**/*', route => {
    const url = new URL(route.request().url());
    if (url.origin !== prog.url) fremd.push(url.href);
    if (url.pathname.startsWith('/api/')) {
      api.push(url.pathname);
      return route.abort();
    }
    return route.continue();
  });
  await seite.goto(prog.url + '/gleisgenerator.html');
  await seite.locator('svg[data-art="turnout_left"]').waitFor();
  assert.equal(await seite.locator('svg[data-art]').count(), 17);

  const stand = async () => Number(await seite.locator('body').getAttribute('data-gezeichnet'));
  const vorher = await stand();
  const schienen = () => seite.locator('svg[data-art="straight"] .schiene').first().getAttribute('d');
  const alt = await schienen();
  await seite.locator('[data-regler="gauge"]').fill('32');
  await warten(async () => (await stand()) > vorher, { was: 'neu gezeichnet' });
  assert.notEqual(await schienen(), alt);

  const weiche = seite.locator('svg[data-art="turnout_left"]');
  assert.equal(await weiche.getAttribute('data-lage'), 'stamm');
  await weiche.click();
  await warten(async () => (await seite.locator('svg[data-art="turnout_left"]').getAttribute('data-lage')) === 'abzweig',
               { was: 'Weiche umgestellt' });

  assert.deepEqual(api, []);
  assert.deepEqual(fremd, []);
});
