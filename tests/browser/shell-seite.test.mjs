// The page's own reloads against the stand-in server: a new web signature, a kicked browser
// allowed again, and the language choice.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stub, browser, label, mitStub, stubOeffnen as oeffnen } from './umgebung.mjs';
import { warten } from './browser.mjs';

mitStub();

test('a greeting with another web signature reloads the page once', { timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  await warten(() => stub.offeneStroeme === 1, { was: 'Strom' });
  let ladungen = 0;
  seite.on('load', () => { ladungen++; });
  // The same signature again: nothing happens.
  stub.senden('follower', stub.gruss());
  await seite.waitForTimeout(600);
  assert.equal(ladungen, 0);
  stub.webSig = 'fedcba9876543210';
  stub.senden('follower', stub.gruss());
  await warten(() => ladungen === 1, { was: 'neu geladen' });
  // After the reload the new signature is the first one this page sees: no second reload.
  await warten(() => stub.offeneStroeme === 1, { was: 'Strom nach dem Neuladen' });
  stub.senden('follower', stub.gruss());
  await seite.waitForTimeout(600);
  assert.equal(ladungen, 1);
});

test('a kicked browser sees the notice and reloads once it is allowed again', { timeout: 60000 }, async () => {
  const seite = await oeffnen();
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  stub.gesperrt = true;
  await seite.reload();
  await warten(() => seite.locator('#hinweis').isVisible(), { zeit: 8000, was: 'Hinweis' });
  assert.equal(await seite.locator('#hinweis-titel').textContent(), 'Getrennt');
  let ladungen = 0;
  seite.on('load', () => { ladungen++; });
  stub.gesperrt = false;
  await warten(() => ladungen === 1, { zeit: 8000, was: 'neu geladen nach Zulassung' });
});

test('language: the browser list decides, then this browser\'s stored choice', { timeout: 60000 }, async () => {
  const seite = await oeffnen('/?tab=system&system=sprache');
  await warten(async () => (await label(seite)) === 'verbunden', { was: 'verbunden' });
  assert.equal(await seite.evaluate(() => document.documentElement.lang), 'de');
  await seite.locator('input[value="en"]').check();
  await seite.waitForLoadState();
  await warten(async () => (await label(seite)) === 'connected', { was: 'connected' });
  assert.equal(await seite.evaluate(() => localStorage.getItem('dravo-lang')), 'en');
  assert.deepEqual(await seite.locator('#nav button').allTextContents(), ['Track', 'Vehicles', 'Automation', 'System', 'Trains']);
  assert.equal(await seite.locator('[data-systemseite="sprache"] h2').textContent(), 'Language');
});
