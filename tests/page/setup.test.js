// The first-run setup and the tutorial: the flow and its branches, the highlighted
// parts, the advice modes, the end of the first run and the replay from the menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openPage, openDevice } from './harness.js';

const EMPTY = [200, 100];
const MASCOT = [235, 662];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

// A first launch with the language known, past the intro (SKIP).
async function firstRun(storage = {}) {
  const d = await openPage(env, { storage: Object.assign({ kestrane_language_selected_v1: '1' }, storage) });
  await d.dsp({ firstLaunch: 1 });
  await d.click('#intro-btn-skip');
  await d.clearSent();
  return d;
}

function spot(d) {
  return d.eval(() => {
    const s = document.getElementById('tutorial-spot');
    if (getComputedStyle(s).display === 'none') return null;
    return [s.style.left, s.style.top, s.style.width, s.style.height].map((v) => parseFloat(v));
  });
}

// Clicks through a dialogue, collecting each bubble with its highlight, until choices appear.
async function readUntilChoices(d, max = 12) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    seen.push({ text: await d.bubbleText(), spot: await spot(d) });
    if ((await d.choiceLabels()).length) return seen;
    await d.click(EMPTY);
  }
  throw new Error('no choices after ' + max + ' bubbles');
}

const events = async (d) => (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw').map((e) => e.id);

const METER = [380, 212, 620, 200];
const PIRKET = [115, 500, 245, 300];
const SWITCH = [285, 240, 90, 150];
const KNOB = [440, 447, 243, 218];
const PEAK_LAMP = [929 - 14, 262 - 14, 14 + 28, 14 + 28];
const COLOUR_LAMP = [820 - 14, 519 - 14, 75 + 28, 75 + 28];

test('the whole tour in Japanese: every part highlighted in turn, then the closing question', async () => {
  const d = await firstRun();
  const t = await d.eval(() => ({ a: TUT_INTRO_A_LINES, s0: TUT_S0_INTRO_LINES, dbfs: TUT_S0_DBFS_LINES, rest: TUT_S0_REST_LINES, s1: TUT_S1_LINES, s2: TUT_S2_LINES, b: TUT_INTRO_B_LINES, k: TUT_KESTRANE_LINE }));
  let seen = await readUntilChoices(d);
  assert.deepEqual(seen, t.a.map((text) => ({ text, spot: null })));
  assert.deepEqual(await d.choiceLabels(), ['はい', 'いいえ']);
  await d.clickChoice('はい');
  seen = await readUntilChoices(d);
  assert.deepEqual(seen, [
    { text: t.s0[0], spot: null }, { text: t.s0[1], spot: PIRKET }, { text: t.s0[2], spot: METER }, { text: t.s0[3], spot: METER },
  ]);
  assert.deepEqual(await d.choiceLabels(), ['YES', 'NO']);
  await d.clickChoice('YES');
  await d.click(MASCOT);
  await d.click(MASCOT);
  assert.equal(await d.bubbleText(), t.dbfs[0], 'opening and closing the menu does not advance');
  seen = await readUntilChoices(d);
  assert.deepEqual(seen.map((s) => s.text), [...t.dbfs, ...t.rest]);
  assert.deepEqual(seen.map((s) => s.spot), [METER, METER, PEAK_LAMP, COLOUR_LAMP, KNOB, SWITCH, null]);
  await d.clickChoice('YES');
  seen = await readUntilChoices(d);
  assert.deepEqual(seen, t.s1.map((text) => ({ text, spot: null })));
  await d.clickChoice('YES');
  assert.equal(await d.bubbleText(), t.s2[0]);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), t.s2[1]);
  await d.click(EMPTY);
  seen = await readUntilChoices(d);
  assert.deepEqual(seen.map((s) => s.text), t.b);
  assert.deepEqual(await d.choiceLabels(), ['アドバイスが欲しい', 'お話だけ聞かせて', '静かに見守ってて']);
  assert.deepEqual(await events(d), []);
  await d.clickChoice('アドバイスが欲しい');
  assert.equal(await d.bubbleText(), t.k);
  assert.deepEqual(await events(d), ['initialSetupCompleted']);
  await d.close();
});

test('"No" at the greeting goes straight to the closing question; each answer ends the setup once', async () => {
  const modes = [
    // answer                 advice  chatter
    ['アドバイスが欲しい', 'ON', 'ON'],
    ['お話だけ聞かせて', 'OFF', 'ON'],
    ['静かに見守ってて', 'OFF', 'OFF'],
  ];
  for (const [answer, advice, chat] of modes) {
    const d = await firstRun();
    await readUntilChoices(d);
    await d.clickChoice('いいえ');
    assert.equal(await d.bubbleText(), await d.eval(() => TUT_INTRO_B_LINES[0]));
    await readUntilChoices(d);
    await d.clickChoice(answer);
    for (let i = 0; i < 3; i++) {
      await d.tick(10);
      await d.click(EMPTY);
    }
    assert.deepEqual(await events(d), ['initialSetupCompleted'], answer);
    const menu = await d.eval(() => ['menu-advice', 'menu-chat'].map((g) => document.querySelector('#' + g + ' .mopt.active').dataset.value));
    assert.deepEqual(menu, [advice, chat], answer);
    const stored = await d.eval(() => [localStorage.getItem('kestrane_set_advice'), localStorage.getItem('kestrane_set_chat')]);
    assert.deepEqual(stored, [advice, chat], answer);
    await d.close();
  }
});

test('the chosen advice mode governs the lines that follow', async () => {
  const cases = [
    // answer              clip advice  idle chatter
    ['アドバイスが欲しい', true, true],
    ['お話だけ聞かせて', false, true],
    ['静かに見守ってて', false, false],
  ];
  for (const [answer, advice, chat] of cases) {
    const d = await firstRun({ kestrane_resize_hint_seen_v1: '1' });
    await readUntilChoices(d);
    await d.clickChoice('いいえ');
    await readUntilChoices(d);
    await d.clickChoice(answer);
    await d.tick(10);
    await d.click(EMPTY);
    await d.dsp({ rms: -12, vu: -12, peak: 0.5, active: 1, playing: 1 });
    assert.equal((await d.bubbleText()) !== null, advice, answer + ': clip advice');
    await d.dsp({ active: 0, playing: 0 });
    await d.tick(4100);
    let chatted = false;
    for (let t = 0; t < 76 && !chatted; t++) {
      await d.tick(1000);
      chatted = (await d.bubbleText()) !== null;
    }
    assert.equal(chatted, chat, answer + ': idle chatter');
    await d.close();
  }
});

test('"NO" to the dBFS question skips to the clip lamp, highlighted', async () => {
  const d = await firstRun();
  await readUntilChoices(d);
  await d.clickChoice('はい');
  await readUntilChoices(d);
  await d.clickChoice('NO');
  assert.equal(await d.bubbleText(), await d.eval(() => TUT_S0_REST_LINES[0]));
  assert.deepEqual(await spot(d), PEAK_LAMP);
  await d.close();
});

test('in English the long lines become two bubbles that keep their highlight', async () => {
  const d = await firstRun({ kestrane_set_language: 'English' });
  await readUntilChoices(d);
  await d.clickChoice('Yes');
  const s0 = await readUntilChoices(d);
  const en = await d.eval(() => TUT_S0_INTRO_LINES_EN[2].split('››').map((p) => p.trim()));
  assert.equal(s0.length, 5);
  assert.deepEqual(s0.slice(2, 4), [{ text: en[0], spot: METER }, { text: en[1], spot: METER }]);
  await d.clickChoice('NO');
  const rest = await readUntilChoices(d);
  assert.equal(rest.length, 7);
  assert.deepEqual(rest.map((s) => s.spot), [PEAK_LAMP, COLOUR_LAMP, COLOUR_LAMP, KNOB, SWITCH, SWITCH, null]);
  assert.ok(rest.every((s) => !s.text.includes('››')));
  await d.close();
});

test('switching the language mid-tutorial shows the same line in the other language', async () => {
  const d = await firstRun({ kestrane_set_language: 'English' });
  await readUntilChoices(d);
  await d.clickChoice('Yes');
  await readUntilChoices(d);
  await d.clickChoice('NO');
  for (let i = 0; i < 6; i++) await d.click(EMPTY);      // the seventh English bubble: the last
  const change = async (value) => {
    await d.click(MASCOT);
    await d.click(`#menu-language .mopt[data-value="${value}"]`);
    await d.click(MASCOT);
  };
  const ja = await d.eval(() => TUT_S0_REST_LINES);
  await change('日本語');
  assert.equal(await d.bubbleText(), ja[4], 'index clamped to the shorter Japanese list');
  assert.deepEqual(await d.choiceLabels(), ['YES', 'NO'], 'the question comes back with its choices');

  // an English bubble in the middle of a split line
  const e = await firstRun({ kestrane_set_language: 'English' });
  await readUntilChoices(e);
  await e.clickChoice('Yes');
  await e.click(EMPTY); await e.click(EMPTY);              // the first half of the meter line
  const enParts = await e.eval(() => TUT_S0_INTRO_LINES_EN[2].split('››').map((p) => p.trim()));
  assert.equal(await e.bubbleText(), enParts[0]);
  await e.click(MASCOT);
  await e.click('#menu-language .mopt[data-value="日本語"]');
  await e.click(MASCOT);
  assert.equal(await e.bubbleText(), await e.eval(() => TUT_S0_INTRO_LINES[2]));
  assert.deepEqual(await spot(e), METER);
  await e.close();
  await d.close();
});

test('replaying the tutorial from the menu: no greeting, no closing question, no events', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await d.click(MASCOT);
  await d.click('#btn-replay-tutorial');
  assert.equal(await d.bubbleText(), await d.eval(() => TUT_S0_INTRO_LINES[0]));
  await readUntilChoices(d);
  await d.clickChoice('NO');
  await readUntilChoices(d);
  await d.clickChoice('NO');
  assert.equal(await d.bubbleText(), null, 'NO after the parts of the device closes the bubble');
  assert.equal(await spot(d), null);

  await d.click(MASCOT);
  await d.click('#btn-replay-tutorial');
  await readUntilChoices(d);
  await d.clickChoice('NO');
  await readUntilChoices(d);
  await d.clickChoice('YES');
  await readUntilChoices(d);
  await d.clickChoice('YES');
  await d.click(EMPTY);
  const last = await d.eval(() => TUT_S2_LINES[1]);
  assert.equal(await d.bubbleText(), last);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), last, 'the last line stays after the click that showed it');
  await d.tick(10);
  await d.tick(10000);
  assert.equal(await d.bubbleText(), last);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), null);
  assert.deepEqual(await events(d), []);
  assert.equal(await d.eval(() => localStorage.getItem('kestrane_resize_hint_seen_v1')), null, 'no resize hint');
  await d.close();
});

test('after the first-run setup the resize hint comes once, when the closing line is clicked away', async () => {
  const d = await firstRun();
  await readUntilChoices(d);
  await d.clickChoice('いいえ');
  await readUntilChoices(d);
  await d.clickChoice('静かに見守ってて');
  const closing = await d.eval(() => TUT_KESTRANE_LINE);
  assert.equal(await d.bubbleText(), closing);
  await d.tick(10);
  await d.click(EMPTY);
  await d.tick(1);
  assert.equal(await d.bubbleText(), await d.eval(() => RESIZE_HINT_LINE));
  await d.tick(5010);
  assert.equal(await d.bubbleText(), null);
  await d.close();
});

test('bypass during the setup hides it and brings the question back afterwards', async () => {
  const d = await firstRun();
  await readUntilChoices(d);
  await d.dsp({ bypass: 1 });
  await d.tick(300);
  await d.dsp({ bypass: 1 });
  assert.equal(await d.bubbleText(), null);
  await d.dsp({ bypass: 0 });
  await d.until(() => document.getElementById('speech-bubble').style.display === 'block');
  assert.deepEqual(await d.choiceLabels(), ['はい', 'いいえ']);
  await d.clickChoice('いいえ');
  assert.equal(await d.bubbleText(), await d.eval(() => TUT_INTRO_B_LINES[0]));
  await d.close();
});
