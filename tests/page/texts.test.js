// The mascot's texts: both languages complete, every bubble at most four lines in
// the real font, and every character drawn by the fonts embedded in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEnv, stopEnv, openDevice, uiDir } from './harness.js';
import { woff2CodePoints } from './woff2.js';

// Japanese table, English table, entries and, for the tutorial, the number of English
// bubbles after cutting entries in two at the marker.
export const TEXT_TABLES = [
  ['SCENE5_LINES', 'SCENE5_LINES_EN', 3],
  ['SCENE7_LINES', 'SCENE7_LINES_EN', 4],
  ['SCENE8_LINES', 'SCENE8_LINES_EN', 3],
  ['SCENE10_LINE', 'SCENE10_LINE_EN', 1],
  ['SCENE11_LINES', 'SCENE11_LINES_EN', 4],
  ['SCENE12_LINE', 'SCENE12_LINE_EN', 1],
  ['CHAT_LINES', 'CHAT_LINES_EN', 15],
  ['TUT_S9_RMS_LINES', 'TUT_S9_RMS_LINES_EN', 2],
  ['TUT_INTRO_A_LINES', 'TUT_INTRO_A_LINES_EN', 3, 3],
  ['TUT_S0_INTRO_LINES', 'TUT_S0_INTRO_LINES_EN', 4, 5],
  ['TUT_S0_DBFS_LINES', 'TUT_S0_DBFS_LINES_EN', 2, 2],
  ['TUT_S0_REST_LINES', 'TUT_S0_REST_LINES_EN', 5, 7],
  ['TUT_S1_LINES', 'TUT_S1_LINES_EN', 4, 4],
  ['TUT_S2_LINES', 'TUT_S2_LINES_EN', 2, 2],
  ['TUT_INTRO_B_LINES', 'TUT_INTRO_B_LINES_EN', 2, 2],
  ['TUT_KESTRANE_LINE', 'TUT_KESTRANE_LINE_EN', 1, 1],
  ['RESIZE_HINT_LINE', 'RESIZE_HINT_LINE_EN', 1],
  ['RESET_QUESTION', 'RESET_QUESTION_EN', 1],
  ['RESET_DONE', 'RESET_DONE_EN', 1],
];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

async function tables(d) {
  return d.eval((pairs) => pairs.map(([ja, en]) => {
    const a = globalThis.eval(ja);
    const b = globalThis.eval(en);
    return [Array.isArray(a) ? a : [a], Array.isArray(b) ? b : [b]];
  }), TEXT_TABLES);
}

test('every table exists in both languages with its number of entries', async () => {
  const d = await openDevice(env);
  const all = await tables(d);
  TEXT_TABLES.forEach(([ja, en, count, bubbles], i) => {
    const [jaList, enList] = all[i];
    assert.equal(jaList.length, count, ja);
    assert.equal(enList.length, count, en);
    const split = enList.flatMap((t) => t.split('››'));
    assert.equal(split.length, bubbles === undefined ? count : bubbles, en + ' bubbles after the split');
    assert.ok(jaList.every((t) => !t.includes('››')), ja + ' is never split');
    for (const t of jaList) assert.ok(t.trim().length > 0 && !/[A-Za-z]{4,} [a-z]{3,} [a-z]{3,}/.test(t.replace(/OSTREL Brisko|PIRKET/g, '')), ja + ' is Japanese: ' + t);
    for (const t of enList) {
      assert.ok(!t.includes('\n'), en + ' entries are single paragraphs');
      assert.ok(!/[\u3040-\u30ff\u4e00-\u9fff]/.test(t), en + ' is English: ' + t);
      // the Japanese font draws these full-width, which looks broken in English text
      assert.ok(!/[—–…“”‘’−]/.test(t), en + ' uses plain punctuation: ' + t);
    }
  });
  await d.close();
});

// Lines of text a string takes in the speech bubble, measured with the embedded font.
async function bubbleLines(d, texts) {
  return d.eval(async (list) => {
    await document.fonts.load('700 23px "Zen Maru Gothic"', list.join(''));
    const bubble = document.getElementById('speech-bubble');
    const text = document.getElementById('pirket-text');
    bubble.style.display = 'block';
    bubble.style.animation = 'none';
    const lineHeight = parseFloat(getComputedStyle(text).lineHeight);
    const out = list.map((t) => {
      text.textContent = t;
      return Math.round(text.getBoundingClientRect().height / lineHeight);
    });
    bubble.style.display = 'none';
    return out;
  }, texts);
}

test('every bubble fits in four lines in both languages', async () => {
  const d = await openDevice(env);
  const all = await tables(d);
  const bubbles = [];
  for (const [jaList, enList] of all) {
    bubbles.push(...jaList);
    for (const t of enList) bubbles.push(...t.split('››').map((p) => p.trim()));
  }
  bubbles.push(await d.eval(() => formatScene9Parts(-100, -24).ja), await d.eval(() => formatScene9Parts(-100, -24).en));
  const lines = await bubbleLines(d, bubbles);
  const tooLong = bubbles.filter((t, i) => lines[i] > 4);
  assert.deepEqual(tooLong, []);
  assert.ok(lines.every((n) => n >= 1));
  await d.close();
});

// The embedded fonts, decoded from the page's generated style region.
function embeddedFaces(html) {
  const faces = [];
  const re = /font-family:'([^']+)';font-style:normal;font-weight:(\d+);[^}]*?url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\)/g;
  for (let m; (m = re.exec(html));) faces.push({ family: m[1], weight: Number(m[2]), points: woff2CodePoints(Buffer.from(m[3], 'base64')) });
  return faces;
}

// Characters of a text that our fonts must draw: everything printable except what the
// system's colour-emoji font draws (the menu's section icons).
function drawnCharacters(text) {
  const chars = Array.from(text);
  const out = [];
  chars.forEach((ch, i) => {
    const cp = ch.codePointAt(0);
    const emoji = cp >= 0x1f000 || (cp >= 0xfe00 && cp <= 0xfe0f) || chars[i + 1] === '\ufe0f';
    if (cp >= 0x20 && !emoji) out.push(cp);
  });
  return out;
}

test('the page embeds its fonts and they draw every character it shows', async () => {
  const html = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8');
  const begin = html.indexOf('<!-- BEGIN GENERATED FONTS');
  const end = html.indexOf('<!-- END GENERATED FONTS -->');
  assert.ok(begin > 0 && end > begin, 'the generated font region is marked');
  const faces = embeddedFaces(html.slice(begin, end));
  assert.deepEqual(faces.map((f) => f.family + ' ' + f.weight), ['Zen Maru Gothic 500', 'Zen Maru Gothic 700', 'Yomogi 400']);

  // every character of the page's source outside the font region, plus what numbers print
  const source = html.slice(0, begin) + html.slice(end);
  const used = new Set(drawnCharacters(source));
  for (let c = 0x20; c < 0x7f; c++) used.add(c);

  // and every text the running page holds, including escapes the source scan cannot see
  const d = await openDevice(env);
  const texts = (await tables(d)).flat(2);
  texts.push(await d.eval(() => {
    const body = document.body.cloneNode(true);
    body.querySelectorAll('script').forEach((s) => s.remove());
    return body.textContent;
  }));
  for (const t of texts) for (const cp of drawnCharacters(t)) used.add(cp);
  const fontsReady = await d.eval(async () => {
    const out = [];
    for (const f of ['500 16px "Zen Maru Gothic"', '700 23px "Zen Maru Gothic"', '400 23px "Yomogi"']) {
      const loaded = await document.fonts.load(f, 'あA');
      out.push(loaded.length > 0 && document.fonts.check(f, 'あA'));
    }
    return out;
  });
  assert.deepEqual(fontsReady, [true, true, true]);
  await d.close();

  for (const face of faces.filter((f) => f.family === 'Zen Maru Gothic')) {
    const missing = [...used].filter((c) => !face.points.has(c)).map((c) => 'U+' + c.toString(16).toUpperCase() + ' ' + String.fromCodePoint(c));
    assert.deepEqual(missing, [], face.family + ' ' + face.weight + ' lacks characters: run scripts/embed-fonts.py');
  }
});
