// The speech bubble: display times, what a click does and does not do, variation,
// the bypass lock, the mouth and idle chatter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice } from './harness.js';

const EMPTY = [200, 100];
const KNOB = [561, 569];
const AUTO_SWITCH = [329, 330];
const POWER_SWITCH = [1052, 321];
const MASCOT = [235, 662];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const PLAY = { active: 1, playing: 1 };

// The two-line RMS explanation, reached through the measurement report.
async function rmsDialogue(d) {
  await d.dsp({ auto: 1, gain: 1 }, d.frame);
  await d.tick(300);
  await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
  await d.clickChoice('RMSって何?');
  return d.eval(() => TUT_S9_RMS_LINES);
}

async function knobDrag(d, px) {
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - px);
  await d.page.mouse.up();
}

test('a star line disappears after the display time, or earlier on a click', async () => {
  const d = await openDevice(env);
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
  const shown = await d.bubbleText();
  assert.ok((await d.eval(() => SCENE8_LINES)).includes(shown));
  await d.tick(3990);
  assert.equal(await d.bubbleText(), shown);
  await d.tick(20);
  assert.equal(await d.bubbleText(), null);
  // the next one (next playback) is closed by a click
  await d.dsp({ active: 0, playing: 0 }, d.frame);
  await d.click([936, 269]);
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
  assert.notEqual(await d.bubbleText(), null);
  await d.click(EMPTY);
  assert.equal(await d.bubbleText(), null);
  await d.close();
});

test('consecutive lines of one kind never repeat', async () => {
  const d = await openDevice(env);
  const seen = [];
  for (let i = 0; i < 12; i++) {
    await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
    seen.push(await d.bubbleText());
    await d.click(EMPTY);
    await d.dsp({ active: 0, playing: 0 }, d.frame);
    await d.click([936, 269]);
  }
  for (let i = 1; i < seen.length; i++) assert.notEqual(seen[i], seen[i - 1]);
  assert.ok(new Set(seen).size > 1);
  await d.close();
});

test('clicks on controls, on the menu or ending a knob drag neither close a line nor advance a dialogue', async () => {
  const gestures = [
    // gesture                                     counts as a click on the bubble
    ['knob drag of 4 px', (d) => knobDrag(d, 4), false],
    ['knob drag of 40 px', (d) => knobDrag(d, 40), false],
    ['knob drag of 3 px', (d) => knobDrag(d, 3), true],
    ['click on the knob', (d) => d.click(KNOB), true],
    ['AUTO switch', (d) => d.click(AUTO_SWITCH), false],
    ['mascot (opens and closes the menu)', async (d) => { await d.click(MASCOT); await d.click(MASCOT); }, false],
    ['click that closes the menu', async (d) => { await d.click(MASCOT); await d.click(EMPTY); }, false],
    ['click inside the open menu', async (d) => {
      await d.click(MASCOT);
      await d.click('#head-behavior');
      const open = await d.eval(() => document.getElementById('pirket-menu').classList.contains('visible'));
      assert.equal(open, true, 'the menu stays open');
      await d.click(MASCOT);
    }, false],
    ['click on an empty spot', (d) => d.click(EMPTY), true],
    ['click on the bubble', (d) => d.click('#speech-bubble'), true],
  ];
  for (const [name, gesture, counts] of gestures) {
    // a dialogue line
    const d = await openDevice(env);
    const lines = await rmsDialogue(d);
    assert.equal(await d.bubbleText(), lines[0]);
    await gesture(d);
    await d.tick(10);
    assert.equal(await d.bubbleText(), counts ? lines[1] : lines[0], 'dialogue, ' + name);
    // a one-shot line that stays until clicked
    await d.click(EMPTY);
    await d.tick(10);
    await d.click(EMPTY);
    await d.dsp({ auto: 1, gain: 1 }, d.frame);
    await d.tick(300);
    await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
    const report = await d.bubbleText();
    assert.match(report, /^計測が終わったよ/);
    await gesture(d);
    await d.tick(10);
    assert.equal(await d.bubbleText(), counts ? null : report, 'one-shot line, ' + name);
    await d.close();
  }
});

test('no line starts while the menu is open; the bubble hides under the menu and comes back', async () => {
  const d = await openDevice(env, { storage: { kestrane_rms_explained_v1: '1' } });
  await d.dsp({ auto: 1, gain: 1 }, d.frame);
  await d.tick(300);
  await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
  const report = await d.bubbleText();
  await d.click(MASCOT);
  assert.equal(await d.bubbleText(), null, 'hidden by the menu');
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);   // would be a clip line
  await d.click(EMPTY);                                                        // closes the menu only
  assert.equal(await d.bubbleText(), report);
  await d.close();
});

test('bypass hides the bubble and brings back what was showing after the mascot has turned', async () => {
  const kinds = [
    // content           set up                                                     after bypass
    ['star line', async (d) => { await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame); await d.tick(3000); }, 'star'],
    ['persistent line', async (d) => {
      await d.eval(() => localStorage.setItem('kestrane_rms_explained_v1', '1'));
      await d.dsp({ auto: 1, gain: 1 }, d.frame); await d.tick(300); await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
    }, 'persistent'],
    ['dialogue line', async (d) => { await rmsDialogue(d); }, 'dialogue'],
    ['choices', async (d) => {
      await d.dsp({ auto: 1, gain: 1 }, d.frame); await d.tick(300); await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
    }, 'choices'],
  ];
  for (const [name, setUp, kind] of kinds) {
    const d = await openDevice(env);
    await setUp(d);
    const text = await d.bubbleText();
    assert.notEqual(text, null, name);
    const choices = await d.choiceLabels();
    await d.click(POWER_SWITCH);
    assert.equal(await d.bubbleText(), null, name + ' hidden in bypass');
    await d.tick(8000);
    await d.click(EMPTY);
    await d.click(POWER_SWITCH);
    assert.equal(await d.bubbleText(), null, name + ' waits for the mascot');
    await d.until(() => document.getElementById('speech-bubble').style.display === 'block');
    assert.equal(await d.bubbleText(), text, name + ' restored');
    assert.deepEqual(await d.choiceLabels(), choices);
    if (kind === 'star') {
      await d.tick(3990);
      assert.equal(await d.bubbleText(), text, 'a fresh full display time');
      await d.tick(20);
      assert.equal(await d.bubbleText(), null);
    }
    if (kind === 'persistent') {
      await d.tick(10000);
      assert.equal(await d.bubbleText(), text);
    }
    if (kind === 'dialogue') {
      await d.click(EMPTY);
      assert.equal(await d.bubbleText(), (await d.eval(() => TUT_S9_RMS_LINES))[1], 'the dialogue goes on');
    }
    if (kind === 'choices') {
      await d.clickChoice('もう知ってる');
      assert.equal(await d.bubbleText(), null);
    }
    await d.close();
  }
});

test('the mouth moves while a line comes up, not in bypass', async () => {
  const d = await openDevice(env);
  await d.eval(() => {
    window.__mouth = [];
    new MutationObserver(() => window.__mouth.push(document.getElementById('pirket-mouth-layer').classList.contains('is-speaking')))
      .observe(document.getElementById('pirket-mouth-layer'), { attributes: true, attributeFilter: ['class'] });
  });
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
  await d.tick(1);
  assert.equal(await d.eval(() => document.getElementById('pirket-mouth-layer').classList.contains('is-speaking')), true);
  assert.match(await d.eval(() => document.getElementById('pirket-mouth-layer').style.backgroundImage), /PIRKET_MouthOpen\.webp/);
  await d.tick(500);
  assert.equal(await d.eval(() => document.getElementById('pirket-mouth-layer').classList.contains('is-speaking')), false);
  await d.close();

  // the bypass pose has no mouth to move: the greeting comes without it
  const b = await openDevice(env, { frame: { bypass: 1 }, greeting: true });
  await b.tick(600);
  assert.notEqual(await b.bubbleText(), null);
  assert.equal(await b.eval(() => document.getElementById('pirket-mouth-layer').classList.contains('is-speaking')), false);
  await b.close();
});

test('idle chatter comes 30 to 75 s after playback stops, never while playing', async () => {
  const d = await openDevice(env);
  const chat = await d.eval(() => CHAT_LINES);
  const waitForChat = async (ms) => {
    for (let t = 0; t < ms; t += 1000) {
      await d.tick(1000);
      const text = await d.bubbleText();
      if (text !== null) return { t: t + 1000, text };
    }
    return null;
  };
  const first = await waitForChat(76000);
  assert.ok(first && chat.includes(first.text), 'a chat line within 75 s');
  await d.tick(4100);
  for (let t = 0; t < 80000; t += 5000) {        // telemetry thinned out: every call restarts the timer
    await d.dsp(Object.assign({ rms: -30, vu: -30, peak: -20 }, PLAY), d.frame);
    await d.tick(5000);
  }
  assert.equal(await d.bubbleText(), null, 'silent while playing');
  await d.dsp(Object.assign({ rms: -30, vu: -30, peak: -20 }, PLAY), d.frame);   // the last call while playing
  await d.dsp({ active: 0, playing: 0 }, d.frame);
  const early = await waitForChat(29000);
  assert.equal(early, null, 'not within 30 s of the stop');
  const later = await waitForChat(47000);
  assert.ok(later && chat.includes(later.text));
  await d.close();
});

// Chooses a menu option the way the user does: open the menu, click, close it.
async function chooseInMenu(d, group, value) {
  await d.click(MASCOT);
  await d.click(`#${group} .mopt[data-value="${value}"]`);
  await d.click(MASCOT);
}

test('the display time setting decides how long a star line stays', async () => {
  const cases = [
    // stored value   shown for ms
    [null, 4000],
    ['短い', 2500],
    ['標準', 4000],
    ['長い', 6000],
    ['bogus', 4000],
  ];
  for (const [stored, ms] of cases) {
    const d = await openDevice(env, { storage: stored ? { kestrane_set_display_time: stored } : {} });
    await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
    await d.tick(ms - 10);
    assert.notEqual(await d.bubbleText(), null, String(stored));
    await d.tick(20);
    assert.equal(await d.bubbleText(), null, String(stored));
    await d.close();
  }
});

test('a category switched off in the menu silences its lines and nothing else', async () => {
  const d = await openDevice(env);
  await chooseInMenu(d, 'menu-advice', 'OFF');
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
  assert.equal(await d.bubbleText(), null, 'no clip advice');
  assert.equal(await d.eval(() => document.getElementById('peak-lamp').style.opacity), '1', 'the lamp still latches');
  await chooseInMenu(d, 'menu-auto-report', 'OFF');
  await d.dsp({ auto: 1, gain: 1 }, d.frame);
  await d.tick(300);
  await d.dsp({ auto: 0, gain: 1, paramGain: 1 }, d.frame);
  assert.equal(await d.bubbleText(), null, 'no report');
  assert.equal(await d.eval(() => document.getElementById('switch-img').classList.contains('is-on')), false);
  assert.equal(await d.eval(() => localStorage.getItem('kestrane_set_advice')), 'OFF');
  await d.close();
});

test('switching the language re-renders the visible line, dialogue or choices in place', async () => {
  // a one-shot line keeps its entry
  let d = await openDevice(env);
  await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.5 }, PLAY), d.frame);
  const ja = await d.bubbleText();
  const idx = (await d.eval(() => SCENE8_LINES)).indexOf(ja);
  await d.tick(1000);
  await chooseInMenu(d, 'menu-language', 'English');
  assert.equal(await d.bubbleText(), (await d.eval(() => SCENE8_LINES_EN))[idx]);
  await d.tick(2990);
  assert.notEqual(await d.bubbleText(), null);
  await d.tick(20);
  assert.equal(await d.bubbleText(), null, 'the display time runs on from the first showing');
  await d.close();

  // a report with its question keeps its numbers and its choices
  d = await openDevice(env);
  await d.dsp({ auto: 1, gain: 1.5, autoRms: -19.5 }, d.frame);
  await d.tick(300);
  await d.dsp({ auto: 0, gain: 1.5, paramGain: 1.5, autoRms: -19.5 }, d.frame);
  await chooseInMenu(d, 'menu-language', 'English');
  assert.equal(await d.bubbleText(), 'All done measuring! This sound\'s RMS is about -19.5 dBFS, so I adjusted it by +1.5 dB ♪');
  assert.deepEqual(await d.choiceLabels(), ['What\'s RMS?', 'I already know']);
  await d.clickChoice('What\'s RMS?');
  const en = await d.eval(() => TUT_S9_RMS_LINES_EN);
  assert.equal(await d.bubbleText(), en[0]);
  await d.click(EMPTY);
  await chooseInMenu(d, 'menu-language', '日本語');
  assert.equal(await d.bubbleText(), (await d.eval(() => TUT_S9_RMS_LINES))[1], 'the dialogue stays at its line');
  await d.close();
});
