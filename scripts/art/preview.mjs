#!/usr/bin/env node
// Renders the artwork the way the page stacks it (1093 x 855 canvas, layer
// order and geometry of the device page) in Chromium, for looking at:
// device states, the intro, overlay alignment and a contact sheet of every
// asset. Output: test-artifacts/art/*.png
//   node scripts/art/preview.mjs [--docs]   --docs also refreshes the README shots in docs/images/
import { chromium } from 'playwright-core';
import { mkdirSync, writeFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { deviceHtml } from './stack.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const assets = join(root, 'ui/assets');
const outDir = join(root, 'test-artifacts/art');
mkdirSync(outDir, { recursive: true });
const A = (name) => pathToFileURL(join(assets, name)).href;

function contactSheet() {
  const files = readdirSync(assets).filter((f) => !f.endsWith('.wav')).sort();
  const cells = files.map((f) => {
    const big = /Intro|Sprite|_to_|EyeBlink/.test(f);
    return `<figure style="display:inline-block;margin:6px;vertical-align:top;width:${big ? 532 : 262}px">
      <div style="height:${big ? 220 : 205}px;display:flex;align-items:center;justify-content:center;background:repeating-conic-gradient(#3a3a3a 0% 25%,#2a2a2a 0% 50%) 0 0/16px 16px">
      <img src="${A(f)}" style="max-width:100%;max-height:100%"></div>
      <figcaption style="color:#ddd;font:12px 'Nimbus Sans',sans-serif;padding:3px 0">${f} · ${(statSync(join(assets, f)).size / 1024).toFixed(1)} KiB</figcaption></figure>`;
  });
  return `<!doctype html><meta charset=utf-8><body style="margin:8px;background:#151515;width:1700px">${cells.join('')}</body>`;
}

function introSheet() {
  const cells = [];
  for (let f = 0; f < 57; f++) {
    const si = f >= 48 ? 3 : Math.floor(f / 16);
    const [first, cols, rows] = [[0, 4, 4], [16, 4, 4], [32, 4, 4], [48, 4, 3]][si];
    const local = f - first;
    cells.push(`<div style="display:inline-block;position:relative;width:200px;height:200px;margin:2px;background:radial-gradient(circle,#555 0%,#111 70%)">
      <div style="width:200px;height:200px;background:url('${A(`PIRKET_IntroAnimeCSS_${si + 1}.webp`)}') no-repeat;background-size:${cols * 200}px ${rows * 200}px;background-position:${-(local % cols) * 200}px ${-Math.floor(local / cols) * 200}px"></div>
      <span style="position:absolute;left:4px;top:2px;color:#ccc;font:11px sans-serif">${f}</span></div>`);
  }
  return `<!doctype html><body style="margin:4px;background:#000;width:1650px">${cells.join('')}</body>`;
}

function alignSheet() {
  // mouth and blink overlays over their poses, enlarged around the face
  const cell = (pose, overlay, pos = '0 0', size = 'cover') => `<div style="display:inline-block;width:300px;height:300px;overflow:hidden;position:relative;margin:4px;background:#3a2a1f">
    <div style="position:absolute;left:-250px;top:-170px;width:800px;height:800px;transform:scale(1);">
      <img src="${A(pose)}" style="position:absolute;width:800px;height:800px">
      ${overlay ? `<div style="position:absolute;width:800px;height:800px;background:url('${A(overlay)}') no-repeat;background-size:${size};background-position:${pos}"></div>` : ''}</div></div>`;
  return `<!doctype html><body style="margin:4px;background:#111;width:1600px">
    ${cell('PIRKET.png')}${cell('PIRKET.png', 'PIRKET_MouthOpen.webp')}${cell('AUTO_MODO_Freeze.webp', 'PIRKET_MouthOpen_AUTO.webp')}
    ${[0, 1, 2, 3].map((i) => cell('PIRKET.png', 'PIRKET_EyeBlink.webp', `${i * 100 / 3}% 0`, '400% 100%')).join('')}</body>`;
}

const states = {
  manual: { needle: 1, gain: -4.5, lamp: [0, 238, 68, 1] },
  auto: { auto: true, needle: 8.5, gain: 6.2, lamp: [0, 238, 68, 1], pose: 'PIRKET_Remort_Auto.webp' },
  bypass: { light: 0, between: 1, off: 1, needle: -37, gain: -4.5, lamp: [10, 10, 10, 0], pose: 'PIRKET_Bypass.webp' },
  bubble: { needle: 20, gain: 3, lamp: [210, 130, 5, 0.9], peak: true, mouth: 'PIRKET_MouthOpen.webp',
    bubble: 'The small lamp at the top right just turned red: that’s clipping! Turn the knob a little to the left.' },
  menu: { needle: -7, gain: -2, lamp: [5, 160, 158, 1], menu: true },
  tutorial: { needle: 4, gain: 0, lamp: [0, 238, 68, 1], spot: [380, 212, 620, 200], mouth: 'PIRKET_MouthOpen.webp',
    bubble: 'This is the VU meter. Its 0 sits at −18 dBFS, the level we aim for.' },
  blink: { needle: -29.5, gain: -10, lamp: [15, 55, 220, 0.35], blink: 1 },
  'intro-1-sleep': { intro: { sleep: true, spot: 1 }, light: 1 },
  'intro-2-stretch': { intro: { frame: 40, spot: 1 } },
  'intro-3-hello': { intro: { frame: 54, spot: 1 } },
  'intro-4-iris': { intro: { frame: 56, spot: 0.5, iris: 700 }, lamp: [0, 238, 68, 1] },
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files', '--disable-background-networking'],
});
const page = await browser.newPage({ viewport: { width: 1093, height: 855 } });
const docShots = ['device-manual', 'device-auto', 'device-bubble'];
const docs = join(root, 'docs/images');
const writeDocs = process.argv.includes('--docs');
async function shoot(name, html, full = false) {
  const file = join(outDir, `${name}.html`);
  writeFileSync(file, html);
  await page.goto(pathToFileURL(file).href);
  await page.evaluate(async () => { await Promise.all([...document.images].map((i) => i.decode().catch(() => {}))); });
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(outDir, `${name}.png`), fullPage: full });
  if (writeDocs && docShots.includes(name)) {
    mkdirSync(docs, { recursive: true });
    await page.screenshot({ path: join(docs, `${name}.jpg`), type: 'jpeg', quality: 88 });
  }
}
for (const [name, s] of Object.entries(states)) await shoot(`device-${name}`, deviceHtml(s, assets));
await page.setViewportSize({ width: 1716, height: 900 });
await shoot('contact-assets', contactSheet(), true);
await shoot('contact-intro', introSheet(), true);
await shoot('overlay-alignment', alignSheet(), true);
await browser.close();

console.log(`previews written to ${outDir}`);
