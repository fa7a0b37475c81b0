// The artwork as the page stacks it, rendered by Chromium: the layers must
// show the right things through each other in every device state. The
// screenshots are kept in test-artifacts/art/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { deviceHtml } from '../../scripts/art/stack.mjs';
import { decodePng } from './formats.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const assets = join(root, 'ui/assets');
const outDir = join(root, 'test-artifacts/art');

const STATES = {
  manual: { needle: 8.5, gain: 0 },
  auto: { auto: true, needle: 8.5, gain: 6, pose: 'PIRKET_Remort_Auto.webp' },
  bypass: { light: 0, between: 1, off: 1, needle: -37, pose: 'PIRKET_Bypass.webp' },
};

let browser;
const shots = {};

before(async () => {
  mkdirSync(outDir, { recursive: true });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files', '--disable-background-networking'],
  });
  const page = await browser.newPage({ viewport: { width: 1093, height: 855 } });
  for (const [name, state] of Object.entries(STATES)) {
    const file = join(outDir, `stack-${name}.html`);
    writeFileSync(file, deviceHtml(state, assets));
    await page.goto(pathToFileURL(file).href);
    const broken = await page.evaluate(async () => {
      await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
      return [...document.images].filter((i) => !i.naturalWidth).map((i) => i.src);
    });
    assert.deepEqual(broken, [], 'every layer image loads and decodes');
    const png = await page.screenshot({ path: join(outDir, `stack-${name}.png`) });
    shots[name] = decodePng(png);
  }
});

after(async () => { await browser?.close(); });

const lum = (img, x, y) => {
  const [r, g, b] = img.rgbaAt(x, y);
  return 0.3 * r + 0.59 * g + 0.11 * b;
};

test('the AUTO switch cap shows through its slot and rises 18 px in AUTO', () => {
  // lower end of the cap in MANUAL; in AUTO the cavity shows there instead
  assert.ok(lum(shots.manual, 329, 356) > 150, 'cap visible low in the slot in MANUAL');
  assert.ok(lum(shots.auto, 329, 356) < 80, 'slot empty below the raised cap in AUTO');
  assert.ok(lum(shots.auto, 329, 312) > 150, 'cap visible high in the slot in AUTO');
});

test('the meter face shows through the window, lit while the power is on', () => {
  const lit = lum(shots.manual, 560, 380);
  const dark = lum(shots.bypass, 560, 380);
  assert.ok(lit > 170, `lit face ${lit.toFixed(0)}`);
  assert.ok(lit - dark > 15, `backlight off darkens the face (${lit.toFixed(0)} → ${dark.toFixed(0)})`);
});

test('the needle shows in the window at its angle and rests at the left stop', () => {
  // at +8.5° (0 VU) the needle crosses radius 250 above the pivot
  const a = (8.5 * Math.PI) / 180;
  const x = Math.round(684 + 250 * Math.sin(a));
  const y = Math.round(602 - 250 * Math.cos(a));
  const onNeedle = Math.min(...[-1, 0, 1].map((d) => lum(shots.manual, x + d, y)));
  assert.ok(onNeedle < 90, `needle at 0 VU (${onNeedle.toFixed(0)})`);
  assert.ok(lum(shots.bypass, x, y) > 110, 'no needle there at rest');
});

test('the power switch overlays turn the pilot lamp off and cover the lever', () => {
  const [r1, g1] = shots.manual.rgbaAt(1052, 421);
  const [r2] = shots.bypass.rgbaAt(1052, 421);
  assert.ok(r1 > 200 && g1 > 80, 'pilot lit while on');
  assert.ok(r2 < 130, 'pilot dark while bypassed');
  // the lever's ball sits high when on and low when off
  assert.ok(Math.abs(lum(shots.manual, 1052, 280) - lum(shots.bypass, 1052, 280)) > 25, 'lever moved');
});

test('PIRKET stands inside the mascot box in every state', () => {
  for (const [name, img] of Object.entries(shots)) {
    // the face centre and the belly are never the scenery behind
    const face = img.rgbaAt(235, 590);
    assert.ok(face[2] > face[0], `${name}: lavender face at the box centre`);
  }
});
