// Checks every embedded image and the intro sound: name, file type against
// its MIME type, canvas and sprite-sheet geometry, transparency where the
// page stacks layers, and a sound long enough for the intro timeline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sniff, readPng, decodePng, readWebp, readWav } from './formats.mjs';

const assetsDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui/assets');
const read = (name) => readFileSync(join(assetsDir, name));

const FULL = { width: 1093, height: 855 };
const FRAME = 400;

// name → MIME type and layout. frames: sprite frames as columns × rows of 400 px.
const ASSETS = [
  ['OSTRELBrisko_Shadow.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_UI_Switch.png', 'image/png', { ...FULL, alpha: true }],
  ['se_intro_sequence.wav', 'audio/wav', {}],
  ['PIRKET.png', 'image/png', { frames: [1, 1], alpha: true }],
  ['PIRKET_Sleep.png', 'image/png', { frames: [1, 1], alpha: true }],
  ['PIRKET_MouthOpen.webp', 'image/webp', { frames: [1, 1], alpha: true }],
  ['PIRKET_MouthOpen_AUTO.webp', 'image/webp', { frames: [1, 1], alpha: true }],
  ['PIRKET_EyeBlink.webp', 'image/webp', { frames: [4, 1], alpha: true }],
  ['PIRKET_IntroAnimeCSS_1.webp', 'image/webp', { frames: [4, 4], alpha: true }],
  ['PIRKET_IntroAnimeCSS_2.webp', 'image/webp', { frames: [4, 4], alpha: true }],
  ['PIRKET_IntroAnimeCSS_3.webp', 'image/webp', { frames: [4, 4], alpha: true }],
  ['PIRKET_IntroAnimeCSS_4.webp', 'image/webp', { frames: [4, 3], alpha: true }],
  ['PIRKET_Remort_Auto.webp', 'image/webp', { frames: [1, 1], alpha: true, animated: true }],
  ['AUTO_MODO_Freeze.webp', 'image/webp', { frames: [1, 1], alpha: true }],
  ['Start_Sprite.webp', 'image/webp', { frames: [6, 1], alpha: true }],
  ['End_Sprite.webp', 'image/webp', { frames: [6, 1], alpha: true }],
  ['OSTREL_Brisko_MaterNeedle2.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_Body_ver5.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_Mater_Back4.png', 'image/png', { ...FULL }],
  ['OSTREL_Brisko_Mater_Back_Ligh2t.png', 'image/png', { ...FULL }],
  ['OSTREL_Brisko_PowerSwitchOff.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_PowerSwitchBetween.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_PowerSwitchOff2.png', 'image/png', { ...FULL, alpha: true }],
  ['OSTREL_Brisko_Drug_Handle.png', 'image/png', { alpha: true, maxSide: 64 }],
  ['PIRKET_Bypass.webp', 'image/webp', { frames: [1, 1], alpha: true }],
  ['Manual_to_Bypass.webp', 'image/webp', { frames: [4, 1], alpha: true }],
  ['Bypass_to_Manual.webp', 'image/webp', { frames: [4, 1], alpha: true }],
  ['AUTO_to_Bypass.webp', 'image/webp', { frames: [4, 1], alpha: true }],
  ['Bypass_to_AUTO.webp', 'image/webp', { frames: [4, 1], alpha: true }],
  ['OSTREL_Brisko_Lamp.png', 'image/png', {}],
];

test('the asset folder holds exactly the 30 embedded files', () => {
  assert.deepEqual(readdirSync(assetsDir).sort(), ASSETS.map(([n]) => n).sort());
});

test('the assets stay light enough to compile into the plug-in', () => {
  const total = ASSETS.reduce((sum, [n]) => sum + statSync(join(assetsDir, n)).size, 0);
  assert.ok(total < 12 * 1024 * 1024, `assets weigh ${total} bytes`);
});

for (const [name, mime, want] of ASSETS) {
  test(`${name}: ${mime}${want.frames ? `, ${want.frames.join(' × ')} frames` : ''}`, () => {
    const buf = read(name);
    assert.equal(sniff(buf), mime, 'file type must match the MIME type it is served with');
    if (mime === 'audio/wav') return;
    const img = mime === 'image/png' ? readPng(buf) : readWebp(buf);
    if (want.width) {
      assert.equal(img.width, want.width);
      assert.equal(img.height, want.height);
    }
    if (want.frames) {
      assert.equal(img.width, want.frames[0] * FRAME, 'sheet width');
      assert.equal(img.height, want.frames[1] * FRAME, 'sheet height');
    }
    if (want.maxSide) assert.ok(img.width <= want.maxSide && img.height <= want.maxSide);
    if (want.alpha) assert.ok(mime === 'image/png' ? img.hasAlpha : img.alpha, 'needs an alpha channel');
    if (mime === 'image/webp') assert.equal(img.animated, !!want.animated, 'animated or still');
  });
}

test('the animated AUTO pose loops forever through several 400 px frames', () => {
  const webp = readWebp(read('PIRKET_Remort_Auto.webp'));
  assert.equal(webp.loops, 0);
  assert.ok(webp.frames.length >= 4, `${webp.frames.length} frames`);
  for (const fr of webp.frames) {
    assert.ok(fr.x + fr.width <= FRAME && fr.y + fr.height <= FRAME, 'frame inside the canvas');
    assert.ok(fr.durationMs >= 40 && fr.durationMs <= 250, `frame lasts ${fr.durationMs} ms`);
  }
});

// Alpha probes in design pixels: [x, y, 'clear' | 'solid'] on each stacked layer.
// clear ≤ 64 (glass may tint the meter window slightly), solid ≥ 200 (anti-aliased edges).
const PROBES = {
  'OSTREL_Brisko_Body_ver5.png': [
    [480, 300, 'clear'], [690, 250, 'clear'], [900, 330, 'clear'], [960, 380, 'clear'], // meter window
    [329, 300, 'clear'], [329, 360, 'clear'],                                             // AUTO switch slot
    [561, 569, 'solid'], [857, 556, 'solid'], [300, 150, 'solid'], [1052, 320, 'solid'], // knob, lamp, panel, power
    [10, 10, 'solid'], [1080, 840, 'solid'],                                               // scenery reaches the corners
  ],
  'OSTREL_Brisko_Mater_Back4.png': [[381, 213, 'solid'], [999, 411, 'solid'], [684, 300, 'solid'], [100, 100, 'clear'], [684, 700, 'clear']],
  'OSTREL_Brisko_Mater_Back_Ligh2t.png': [[381, 213, 'solid'], [999, 411, 'solid'], [684, 300, 'solid'], [100, 100, 'clear'], [684, 700, 'clear']],
  // the needle points straight up from its pivot at (684, 602)
  'OSTREL_Brisko_MaterNeedle2.png': [[684, 280, 'solid'], [684, 400, 'solid'], [700, 300, 'clear'], [660, 400, 'clear'], [200, 200, 'clear']],
  // the cap sits low in the slot (MANUAL); the page lifts it 18 px for AUTO
  'OSTREL_Brisko_UI_Switch.png': [[329, 345, 'solid'], [329, 305, 'solid'], [100, 100, 'clear'], [700, 300, 'clear']],
  // the cap's shadow lies beside the cap, never on it
  'OSTRELBrisko_Shadow.png': [[329, 340, 'clear'], [100, 100, 'clear'], [700, 300, 'clear']],
  'OSTREL_Brisko_PowerSwitchBetween.png': [[1052, 320, 'solid'], [1052, 250, 'solid'], [1052, 421, 'solid'], [700, 300, 'clear'], [1052, 500, 'clear']],
  'OSTREL_Brisko_PowerSwitchOff2.png': [[1052, 320, 'solid'], [1052, 250, 'solid'], [1052, 421, 'solid'], [700, 300, 'clear'], [1052, 500, 'clear']],
  'OSTREL_Brisko_PowerSwitchOff.png': [[1052, 320, 'solid'], [700, 300, 'clear']],
  // mascot box: transparent corners, body in the middle of the hit area
  'PIRKET.png': [[2, 2, 'clear'], [397, 2, 'clear'], [200, 300, 'solid'], [200, 200, 'solid']],
  'PIRKET_Sleep.png': [[2, 2, 'clear'], [397, 2, 'clear'], [200, 320, 'solid']],
};

for (const [name, probes] of Object.entries(PROBES)) {
  test(`${name}: transparent and opaque where the layer stack needs it`, () => {
    const img = decodePng(read(name));
    for (const [x, y, kind] of probes) {
      const a = img.alphaAt(x, y);
      if (kind === 'clear') assert.ok(a <= 64, `alpha ${a} at (${x}, ${y}) should be clear`);
      else assert.ok(a >= 200, `alpha ${a} at (${x}, ${y}) should be solid`);
    }
  });
}

// The colour lamp's pictures: one 187 px square below the other, one for each
// level the page crossfades between (LAMP_PICTURE_DB: the key points of
// LAMP_CAL and LAMP_PICTURE_PARTS between them), opaque, the dark lamp being
// the body itself.
test('the lamp sheet holds an opaque picture for every level the page shows', () => {
  const page = readFileSync(resolve(assetsDir, '../index.html'), 'utf8');
  const rows = page.match(/const LAMP_CAL = \[([\s\S]*?)\n\];/)[1].match(/^\s*\[[^\]]*\]/gm).length;
  const parts = JSON.parse(page.match(/const LAMP_PICTURE_PARTS = (\[[^\]]*\]);/)[1]);
  assert.equal(parts.length, rows - 1, 'a count for every segment of the table');
  const sheet = decodePng(read('OSTREL_Brisko_Lamp.png'));
  assert.equal(sheet.width, 187);
  assert.equal(sheet.height, 187 * (1 + parts.reduce((a, b) => a + b, 0)));
  for (let y = 0; y < sheet.height; y += 7) {
    for (let x = 0; x < 187; x += 7) assert.equal(sheet.alphaAt(x, y), 255, `opaque at (${x}, ${y})`);
  }
  const body = decodePng(read('OSTREL_Brisko_Body_ver5.png'));
  for (const [x, y] of [[0, 0], [93, 93], [60, 120], [186, 186]]) {
    assert.deepEqual(sheet.rgbaAt(x, y), body.rgbaAt(764 + x, 463 + y), `the dark lamp at (${x}, ${y})`);
  }
});

test('the sound covers the intro timeline and stays well below full scale', () => {
  const wav = readWav(read('se_intro_sequence.wav'));
  assert.equal(wav.format, 1, 'PCM');
  assert.equal(wav.bitsPerSample, 16);
  assert.ok([1, 2].includes(wav.channels));
  assert.ok([44100, 48000].includes(wav.sampleRate));
  // 2 s dark + 1 s sleeping + 57 wake-up frames + 1.2 s iris
  const frames = Array.from({ length: 57 }, (_, i) => (i === 0 || i === 40 ? 150 : [2, 6, 56].includes(i) ? 300 : 83));
  const timelineS = (3000 + frames.reduce((a, b) => a + b, 0) + 1200) / 1000;
  assert.ok(wav.durationS >= timelineS, `${wav.durationS} s < ${timelineS} s`);
  assert.ok(wav.durationS <= 15, `${wav.durationS} s is too long for the intro`);
  let peak = 0;
  for (let i = 0; i < wav.samples.length; i += 2) peak = Math.max(peak, Math.abs(wav.samples.readInt16LE(i)));
  const peakDb = 20 * Math.log10(peak / 32768);
  assert.ok(peakDb <= -3, `peak ${peakDb.toFixed(1)} dBFS`);
  assert.ok(peakDb >= -24, `peak ${peakDb.toFixed(1)} dBFS: nearly silent`);
});

// The needle turns about (684, 602) and the page maps VU to these angles
// (degrees clockwise from straight up). The face must carry its scale marks on
// exactly those angles, or the needle would read wrong.
const VU_MARKS = [[-20, -37], [-10, -29.5], [-7, -22.5], [-6, -19], [-5, -15], [-4, -11], [-3, -7],
  [-2, -3], [-1, 1], [0, 8.5], [1, 18], [2, 27], [3, 35.5]];

for (const face of ['OSTREL_Brisko_Mater_Back4.png', 'OSTREL_Brisko_Mater_Back_Ligh2t.png']) {
  test(`${face}: scale marks sit on the needle's calibration angles`, () => {
    const img = decodePng(read(face));
    const lum = (x, y) => {
      const [r, g, b] = img.rgbaAt(Math.round(x), Math.round(y));
      return 0.3 * r + 0.59 * g + 0.11 * b;
    };
    // darkest sample just outside the scale line and its red band, per angle
    const at = (deg, radius) => {
      const a = (deg * Math.PI) / 180;
      return lum(684 + radius * Math.sin(a), 602 - radius * Math.cos(a));
    };
    const mark = (deg) => Math.min(...[334, 335.5].map((r) => at(deg, r)));
    for (const [vu, deg] of VU_MARKS) {
      const on = mark(deg);
      const off = Math.max(mark(deg - 1.6), mark(deg + 1.6));
      assert.ok(on < off - 40, `no mark for ${vu} VU at ${deg}° (on ${on.toFixed(0)}, beside ${off.toFixed(0)})`);
    }
  });
}
