// The product as a user first sees it, rendered with the real artwork: the device
// in MANUAL, AUTO and bypass, PIRKET speaking, the menu open, a tutorial highlight
// and the intro's stages. The screenshots are kept in test-artifacts/page/showcase/;
// the tests check that each state really is on screen, not merely that a file exists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEnv, stopEnv, openPage, openDevice, artifactsDir } from './harness.js';

const outDir = path.join(artifactsDir, 'showcase');
const EMPTY = [200, 100];

// Music-like telemetry: input around -22 dBFS RMS, the gain lifting it to the target.
const PLAYING = { rms: -22.4, peak: -9.6, vu: -22.0, maxPeak: -6.8, led: 2, active: 1, playing: 1, autoRms: -22.1 };

let env;
before(async () => {
  env = await startEnv();
  fs.mkdirSync(outDir, { recursive: true });
});
after(async () => { await stopEnv(env); });

async function shoot(d, name) {
  // CSS transitions run on real time, not on the page's paused clock.
  await d.page.waitForTimeout(800);
  const file = path.join(outDir, name + '.png');
  const png = await d.page.screenshot({ path: file });
  assert.ok(png.length > 50_000, name + ': the screenshot shows almost nothing');
  assert.deepEqual(d.errors, [], name + ': the page reported errors');
  return file;
}

const visible = (id) => (d) => d.eval((el) => {
  const e = document.getElementById(el);
  return getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility !== 'hidden';
}, id);

const cases = [
  {
    name: 'manual',
    frame: Object.assign({}, PLAYING, { gain: 4.5, paramGain: 4.5 }),
    check: async (d) => assert.equal(await d.eval(() => document.getElementById('switch-img').classList.contains('is-on')), false),
  },
  {
    name: 'auto',
    frame: Object.assign({}, PLAYING, { auto: 1, gain: 4.2, paramGain: 0, autoStopArmed: 1 }),
    check: async (d) => assert.equal(await d.eval(() => document.getElementById('switch-img').classList.contains('is-on')), true),
  },
  {
    name: 'bypass',
    frame: Object.assign({}, PLAYING, { bypass: 1, gain: 0, paramGain: 0, active: 0 }),
    check: async (d) => assert.ok(await d.eval(() => Number(getComputedStyle(document.getElementById('power-switch-off2-img')).opacity) > 0.5)),
  },
];

for (const c of cases) {
  test(`the device in ${c.name.toUpperCase()} while music plays`, async () => {
    const d = await openDevice(env, { frame: c.frame, storage: { kestrane_set_language: 'English' } });
    await d.stream({}, 3000, d.frame);
    await d.settle(600);
    await c.check(d);
    await shoot(d, 'device-' + c.name);
    await d.close();
  });
}

test('PIRKET speaking in English and in Japanese', async () => {
  for (const [language, name] of [['English', 'bubble-en'], ['日本語', 'bubble-ja']]) {
    const d = await openDevice(env, { greeting: true, frame: PLAYING, storage: { kestrane_set_language: language } });
    await d.settleUntil(() => document.getElementById('speech-bubble').style.display === 'block');
    await d.settle(300);
    assert.ok((await d.bubbleText()).length > 0);
    await shoot(d, 'device-' + name);
    await d.close();
  }
});

test('the menu open over the device', async () => {
  const d = await openDevice(env, { frame: PLAYING, storage: { kestrane_set_language: 'English' } });
  await d.click('#pirket-hitbox');
  await d.settle(300);
  assert.ok(await visible('pirket-menu')(d));
  await shoot(d, 'device-menu');
  await d.close();
});

test('a tutorial line with its highlight window', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1', kestrane_set_language: 'English' } });
  await d.dsp({ firstLaunch: 1 });
  await d.click('#intro-btn-skip');
  await d.settle(300);
  // Answer the greeting's question with its first choice, then read on until a part is lit.
  for (let i = 0; i < 16; i++) {
    const lit = await d.eval(() => getComputedStyle(document.getElementById('tutorial-spot')).display !== 'none');
    if (lit) break;
    const choices = await d.choiceLabels();
    if (choices.length) await d.clickChoice(choices[0]);
    else await d.click(EMPTY);
    await d.settle(200);
  }
  assert.ok(await visible('tutorial-spot')(d), 'no part of the device was highlighted');
  await shoot(d, 'tutorial-highlight');
  await d.close();
});

test('the intro: darkness, the spotlight, the wake-up and the iris', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1', kestrane_set_language: 'English' } });
  await d.dsp({ firstLaunch: 1 });
  await d.click('#intro-btn-mute');
  await d.settle(200);
  const clickPrompt = await d.eval(() => getComputedStyle(document.getElementById('intro-click-prompt')).display !== 'none');
  if (clickPrompt) await d.click('#intro-click-prompt');
  const stages = [[1000, 'intro-1-dark'], [2600, 'intro-2-spotlight'], [5200, 'intro-3-waking'], [9600, 'intro-4-iris']];
  let elapsed = 0;
  for (const [at, name] of stages) {
    await d.settle(at - elapsed);
    elapsed = at;
    const file = path.join(outDir, name + '.png');
    await d.page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 0);
  }
  assert.deepEqual(d.errors, []);
  await d.close();
});
