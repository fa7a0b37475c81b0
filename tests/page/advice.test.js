// What the mascot says in reaction to the audio: clipping, spiky material, reaching
// the target level, a too-short AUTO measurement and the measurement report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

const PLAY = { active: 1, playing: 1 };
const table = (d, name) => d.eval((n) => globalThis.eval(n), name);

test('clipping in MANUAL gets one line per playback; in AUTO only the lamp', async () => {
  const cases = [
    // auto  steps                                                       clip lines
    [0, ['clip'], 1],
    [0, ['clip', 'quiet', 'clip'], 1],                 // still latched
    [0, ['clip', 'reset', 'clip'], 1],                 // same playback
    [0, ['clip', 'stop', 'reset', 'clip'], 2],         // audio stopped in between: re-armed
    [1, ['clip'], 0],
  ];
  for (const [auto, steps, expected] of cases) {
    const d = await openDevice(env, { frame: { auto, gain: 0, paramGain: 0 } });
    const lines = await table(d, 'SCENE8_LINES');
    let shown = 0;
    for (const step of steps) {
      if (step === 'clip') await d.dsp(Object.assign({ rms: -12, vu: -12, peak: 0.2 }, PLAY), d.frame);
      if (step === 'quiet') await d.dsp(Object.assign({ rms: -30, vu: -30, peak: -20 }, PLAY), d.frame);
      if (step === 'stop') await d.dsp({ active: 0, playing: 0 }, d.frame);
      if (step === 'reset') await d.click([936, 269]);
      const text = await d.bubbleText();
      if (text !== null && lines.includes(text)) {
        shown++;
        await d.tick(4100);   // a star line: gone after the display time
        assert.equal(await d.bubbleText(), null);
      }
    }
    assert.equal(shown, expected, `auto=${auto} ${steps}`);
    assert.equal(await d.eval(() => document.getElementById('peak-lamp').style.opacity), steps.at(-1) === 'clip' ? '1' : '0');
    await d.close();
  }
});

test('spiky material gets the crest-factor advice after two separate spikes', async () => {
  const cases = [
    // auto  spikes at ms (after the signal starts)              line
    [0, [3300, 3600], true],
    [0, [1000, 2000, 3300], false],           // spikes in the first 3 s do not count
    [0, [3300, 3333, 3366], false],           // one long spike is one event
    [0, [3300, 3366, 3800], true],
    [1, [3300, 3600], false],
  ];
  for (const [auto, spikes, expected] of cases) {
    const d = await openDevice(env, { frame: { auto } });
    const lines = await table(d, 'SCENE5_LINES');
    const frames = [];
    for (let t = 0; t <= 4200; t += 33) {
      const spike = spikes.some((s) => t >= s && t < s + 33);
      // running max RMS -30: a spike needs an input peak of at least -17 dBFS
      frames.push(Object.assign({}, d.frame, { rms: -30, vu: -30, peak: spike ? -16.5 : -24 }, PLAY));
    }
    await d.play(frames);
    const text = await d.bubbleText();
    assert.equal(text !== null && lines.includes(text), expected, `auto=${auto} spikes ${spikes}: ${text}`);
    if (expected) {
      await d.tick(10000);
      assert.notEqual(await d.bubbleText(), null, 'the crest advice stays until clicked');
    }
    await d.close();
  }
});

test('settling at -18 dBFS after turning the knob gets the success lines', async () => {
  const d = await openDevice(env, { frame: Object.assign({}, PLAY) });
  const first = await d.eval(() => SCENE10_LINE);
  const repeat = await table(d, 'SCENE11_LINES');

  async function turnAndHold(paramGain, outputRms, holdMs) {
    await d.dsp(Object.assign({ paramGain, gain: paramGain, rms: outputRms - paramGain, vu: outputRms - paramGain, peak: -30 }, PLAY), d.frame);
    await d.stream({ paramGain, gain: paramGain, rms: outputRms - paramGain, vu: outputRms - paramGain, peak: -30, active: 1, playing: 1 }, holdMs, d.frame);
  }

  await turnAndHold(0.04, -18.2, 4500);           // less than 0.05 dB: not a change
  assert.equal(await d.bubbleText(), null);
  await turnAndHold(6, -21, 4500);                // outside -19 ... -17
  assert.equal(await d.bubbleText(), null);
  await turnAndHold(4, -18.2, 3900);
  assert.equal(await d.bubbleText(), null, 'not before 4 s');
  await d.stream({ paramGain: 4, gain: 4, rms: -22.2, vu: -22.2, peak: -30, active: 1, playing: 1 }, 200, d.frame);
  assert.equal(await d.bubbleText(), first);
  assert.equal(await d.eval(() => localStorage.getItem('kestrane_green_first_v1')), '1');
  await d.click([200, 100]);

  let repeats = 0;
  for (const g of [5, 6, 7]) {
    await turnAndHold(g, -18.0, 4200);
    const text = await d.bubbleText();
    if (text !== null) {
      assert.ok(repeat.includes(text), text);
      repeats++;
      await d.tick(4100);
    }
  }
  assert.equal(repeats, 2, 'at most two repeat lines per opening');
  await d.close();

  // the first-success line comes once in a lifetime
  const again = await openDevice(env, { frame: Object.assign({}, PLAY), storage: { kestrane_green_first_v1: '1' } });
  await again.dsp(Object.assign({ paramGain: 2, gain: 2, rms: -20, vu: -20, peak: -30 }, PLAY), again.frame);
  await again.stream({ paramGain: 2, gain: 2, rms: -20, vu: -20, peak: -30, active: 1, playing: 1 }, 4200, again.frame);
  assert.ok(repeat.includes(await again.bubbleText()));
  await again.close();
});

test('stopping the transport ends the success watch', async () => {
  const d = await openDevice(env, { frame: Object.assign({}, PLAY) });
  await d.dsp(Object.assign({ paramGain: 3, gain: 3, rms: -21, vu: -21, peak: -30 }, PLAY), d.frame);
  await d.stream({ paramGain: 3, gain: 3, rms: -21, vu: -21, peak: -30, active: 1, playing: 1 }, 2000, d.frame);
  await d.stream({ paramGain: 3, gain: 3, rms: -21, vu: -21, peak: -30, active: 1, playing: 0 }, 3000, d.frame);
  assert.equal(await d.bubbleText(), null);
  await d.close();
});

test('a short AUTO run warns when it stops; a hand-over to MANUAL reports instead', async () => {
  const cases = [
    // armed  then within 500 ms         expected
    [0, null, 'short'],
    [1, null, 'nothing'],
    [0, 'handover', 'report'],
  ];
  for (const [armed, then, expected] of cases) {
    const d = await openDevice(env, { frame: { auto: 1, gain: 2.5 }, storage: { kestrane_rms_explained_v1: '1' } });
    await d.stream({ auto: 1, gain: 2.5, autoRms: -21.04, rms: -20, vu: -20, peak: -10, active: 1, playing: 1, autoStopArmed: armed }, 1000, d.frame);
    await d.dsp({ auto: 1, gain: 2.5, autoRms: -21.04, active: 1, playing: 0, autoStopArmed: armed }, d.frame);
    if (then === 'handover') {
      await d.tick(200);
      await d.dsp({ auto: 0, gain: 2.5, paramGain: 2.5, autoRms: -21.04, active: 1, playing: 0 }, d.frame);
    }
    await d.tick(600);
    const text = await d.bubbleText();
    const short = await d.eval(() => SCENE12_LINE);
    if (expected === 'short') assert.equal(text, short);
    if (expected === 'nothing') assert.equal(text, null);
    if (expected === 'report') assert.equal(text, '計測が終わったよ。この音のRMSはだいたい-21.0dBFSなので\n+2.5dB調整しました♪');
    await d.close();
  }
});

test('the measurement report asks once what RMS is', async () => {
  const d = await openDevice(env, { frame: { auto: 1, gain: -3.04 } });
  await d.dsp({ auto: 1, gain: -3.04, autoRms: -14.96 }, d.frame);
  await d.dsp({ auto: 0, gain: -3.04, paramGain: -3.0, autoRms: -14.96 }, d.frame);
  assert.equal(await d.bubbleText(), '計測が終わったよ。この音のRMSはだいたい-15.0dBFSなので\n-3.0dB調整しました♪');
  assert.deepEqual(await d.choiceLabels(), ['RMSって何?', 'もう知ってる']);
  await d.click([200, 100]);
  assert.deepEqual(await d.choiceLabels(), ['RMSって何?', 'もう知ってる'], 'only the choices answer the question');
  await d.clickChoice('RMSって何?');
  const rms = await table(d, 'TUT_S9_RMS_LINES');
  assert.equal(await d.bubbleText(), rms[0]);
  assert.equal(await d.eval(() => localStorage.getItem('kestrane_rms_explained_v1')), '1');
  await d.click([200, 100]);
  assert.equal(await d.bubbleText(), rms[1]);
  await d.click([200, 100]);
  assert.equal(await d.bubbleText(), rms[1], 'the last line stays readable after the click that showed it');
  await d.tick(10);
  await d.click([200, 100]);
  assert.equal(await d.bubbleText(), null);

  // once explained, the report is a plain line that stays until clicked
  await d.dsp({ auto: 1, gain: 1 }, d.frame);
  await d.tick(300);
  await d.dsp({ auto: 0, gain: 1, paramGain: 1, autoRms: -19 }, d.frame);
  assert.equal(await d.bubbleText(), '計測が終わったよ。この音のRMSはだいたい-19.0dBFSなので\n+1.0dB調整しました♪');
  assert.deepEqual(await d.choiceLabels(), []);
  await d.tick(10000);
  assert.notEqual(await d.bubbleText(), null);
  await d.close();
});

test('a report without a measured level shows "--"; a click to MANUAL gives no report', async () => {
  const d = await openDevice(env, { frame: { auto: 1, gain: 0 }, storage: { kestrane_rms_explained_v1: '1' } });
  await d.dspRaw({ auto: 1 });
  await d.dspRaw({ auto: 0 });
  assert.equal(await d.bubbleText(), '計測が終わったよ。この音のRMSはだいたい-100.0dBFSなので\n+0.0dB調整しました♪');
  await d.click([200, 100]);
  const fresh = await openDevice(env, { frame: { auto: 1 }, storage: { kestrane_rms_explained_v1: '1' } });
  await fresh.dspRaw({ auto: 1, gain: 4 });
  await fresh.click([329, 330]);               // the user switches to MANUAL
  await fresh.tick(300);
  await fresh.dspRaw({ auto: 0 });
  assert.equal(await fresh.bubbleText(), null);
  await fresh.close();
  await d.close();
  const none = await openDevice(env, { frame: { auto: 1, autoRms: undefined, gain: undefined }, storage: { kestrane_rms_explained_v1: '1' } });
  await none.dspRaw({ auto: 0 });
  assert.equal(await none.bubbleText(), '計測が終わったよ。この音のRMSはだいたい--dBFSなので\n--dB調整しました♪');
  await none.close();
});
