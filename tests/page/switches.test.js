// The AUTO and power switches, the echo guard against stale telemetry, and the
// mascot's poses and transitions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice, openPage, angleOf } from './harness.js';

const AUTO_SWITCH = [329, 330];
const POWER_SWITCH = [1052, 321];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

function visuals(d) {
  return d.eval(() => {
    const layer = document.getElementById('pirket-sprite-layer');
    const img = document.getElementById('pirket-img');
    return {
      switchOn: document.getElementById('switch-img').classList.contains('is-on'),
      shadowOn: document.getElementById('shadow-img').classList.contains('is-on'),
      sprite: [...layer.classList].filter((c) => c.startsWith('play-')).join(' '),
      pose: img.getAttribute('src'),
      poseVisible: img.style.opacity === '1',
      between: document.getElementById('power-switch-between-img').style.opacity || '0',
      off2: document.getElementById('power-switch-off2-img').style.opacity || '0',
    };
  });
}

const spriteDone = (d) => d.until(() =>
  ![...document.getElementById('pirket-sprite-layer').classList].some((c) => c.startsWith('play-')));

test('clicking AUTO moves the switch and starts the mascot sheet at once', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await d.click(AUTO_SWITCH);
  let v = await visuals(d);
  assert.equal(v.switchOn, true);
  assert.equal(v.shadowOn, true);
  assert.equal(v.sprite, 'play-start-sprite');
  assert.equal(v.poseVisible, false);
  assert.equal(v.pose, 'assets/PIRKET_Remort_Auto.webp', 'the destination pose loads beneath the sheet');
  assert.deepEqual((await d.sent('autoToggled')).map((e) => e.payload), [{ isAuto: true }]);
  await spriteDone(d);
  v = await visuals(d);
  assert.equal(v.poseVisible, true);
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('knob-ring')).cursor), 'default');
  await d.click(AUTO_SWITCH);
  assert.equal((await visuals(d)).sprite, 'play-end-sprite');
  assert.deepEqual((await d.sent('autoToggled')).map((e) => e.payload), [{ isAuto: true }, { isAuto: false }]);
  await spriteDone(d);
  v = await visuals(d);
  assert.deepEqual([v.switchOn, v.pose, v.poseVisible], [false, 'assets/PIRKET.png', true]);
  await d.close();
});

test('the echo guard ignores stale telemetry for 200 ms after a click', async () => {
  const cases = [
    // switch   telemetry after the click: [ms, reported value] ...      page ends in
    ['auto', [[100, 0]], true],
    ['auto', [[199, 0]], true],
    ['auto', [[250, 0]], false],                 // still MANUAL after the window: an outside change
    ['auto', [[50, 1], [100, 0]], false],        // echo confirmed, a later change is adopted
    ['auto', [[50, 0], [120, 0], [260, 1]], true],
    ['bypass', [[100, 0]], true],
    ['bypass', [[250, 0]], false],
    ['bypass', [[50, 1], [100, 0]], false],
  ];
  for (const [kind, reports, expected] of cases) {
    const d = await openDevice(env);
    await d.click(kind === 'auto' ? AUTO_SWITCH : POWER_SWITCH);
    let t = 0;
    for (const [at, value] of reports) {
      await d.tick(at - t);
      t = at;
      await d.dsp({ [kind]: value }, d.frame);
    }
    const state = await d.eval((k) => k === 'auto'
      ? document.getElementById('switch-img').classList.contains('is-on')
      : document.getElementById('meter-light-img').style.opacity === '0', kind);
    assert.equal(state, expected, kind + ' ' + JSON.stringify(reports));
    await d.close();
  }
});

test('a switch reverted after the guard window plays the reverse animation', async () => {
  const d = await openDevice(env);
  await d.click(AUTO_SWITCH);
  await spriteDone(d);
  await d.tick(250);
  await d.dsp({ auto: 0 }, d.frame);
  assert.equal((await visuals(d)).sprite, 'play-end-sprite');
  await d.close();
});

test('host automation of bypass is followed with the two-stage switch and the mascot sheet', async () => {
  const cases = [
    // mode    entering sheet           leaving sheet
    [0, 'play-manual-to-bypass', 'play-bypass-to-manual', 'assets/PIRKET.png'],
    [1, 'play-auto-to-bypass', 'play-bypass-to-auto', 'assets/PIRKET_Remort_Auto.webp'],
  ];
  for (const [auto, enter, leave, pose] of cases) {
    const d = await openDevice(env, { frame: { auto } });
    await d.dsp({ bypass: 1 }, d.frame);
    let v = await visuals(d);
    assert.deepEqual([v.between, v.off2, v.sprite, v.pose], ['1', '0', enter, 'assets/PIRKET_Bypass.webp']);
    await d.tick(30);
    assert.equal((await visuals(d)).off2, '1');
    await spriteDone(d);
    v = await visuals(d);
    assert.deepEqual([v.pose, v.poseVisible], ['assets/PIRKET_Bypass.webp', true]);

    await d.dsp({ bypass: 0 }, d.frame);
    v = await visuals(d);
    assert.deepEqual([v.between, v.off2, v.sprite, v.pose], ['1', '0', leave, pose]);
    await d.tick(30);
    assert.equal((await visuals(d)).between, '0');
    await spriteDone(d);
    v = await visuals(d);
    assert.deepEqual([v.pose, v.poseVisible], [pose, true]);
    await d.close();
  }
});

test('changing AUTO while bypassed moves the switch, not the mascot', async () => {
  const d = await openDevice(env, { frame: { bypass: 1 } });
  assert.equal((await visuals(d)).pose, 'assets/PIRKET_Bypass.webp');
  await d.click(AUTO_SWITCH);
  const v = await visuals(d);
  assert.deepEqual([v.switchOn, v.sprite, v.pose], [true, '', 'assets/PIRKET_Bypass.webp']);
  await d.click(POWER_SWITCH);
  assert.equal((await visuals(d)).sprite, 'play-bypass-to-auto');
  await d.close();
});

test('toggling AUTO twice within the sheet ends in the last pose, never hidden', async () => {
  const d = await openDevice(env);
  await d.click(AUTO_SWITCH);
  await d.page.waitForTimeout(150);
  await d.click(AUTO_SWITCH);
  await spriteDone(d);
  await d.page.waitForTimeout(500);
  const v = await visuals(d);
  assert.deepEqual([v.switchOn, v.pose, v.poseVisible, v.sprite], [false, 'assets/PIRKET.png', true, '']);
  assert.equal(await d.eval(() => document.getElementById('pirket-sprite-layer').style.opacity), '0');
  await d.close();
});

test('the first telemetry call applies AUTO and the gain without any animation', async () => {
  const d = await openPage(env, { storage: { kestrane_language_selected_v1: '1' } });
  await d.dsp({ auto: 1, gain: 6.5, paramGain: 0, firstShow: 0 });
  const s = await d.eval(() => {
    const sw = document.getElementById('switch-img');
    const ring = document.getElementById('knob-ring');
    return {
      switchMatrix: getComputedStyle(sw).transform,
      knob: ring.style.transform, knobTransition: ring.style.transition, knobVisible: ring.style.visibility,
      sprite: document.getElementById('pirket-sprite-layer').className,
      pose: document.getElementById('pirket-img').getAttribute('src'),
      sent: window.__sent.filter((e) => e.id !== 'releaseFocusToDaw').length,
    };
  });
  assert.equal(s.switchMatrix, 'matrix(1, 0, 0, 1, 0, -18)', 'the switch is up at once');
  assert.ok(Math.abs(angleOf(s.knob) - 6.5 / 24 * 145) < 1e-3);
  assert.equal(s.knobTransition, 'none');
  assert.equal(s.knobVisible, '');
  assert.equal(s.sprite, 'pirket-box');
  assert.equal(s.pose, 'assets/PIRKET_Remort_Auto.webp');
  assert.equal(s.sent, 0, 'following the host sends nothing back');
  await d.close();
});

test('in AUTO the knob glides to each new gain; back in MANUAL it follows the pointer directly', async () => {
  const d = await openDevice(env);
  await d.click(AUTO_SWITCH);
  await d.dsp({ auto: 1, gain: 3 }, d.frame);
  assert.match(await d.eval(() => document.getElementById('knob-ring').style.transition), /transform 0\.4s/);
  await d.click(AUTO_SWITCH);
  await d.tick(449);
  assert.match(await d.eval(() => document.getElementById('knob-ring').style.transition), /transform 0\.4s/);
  await d.tick(2);
  assert.equal(await d.eval(() => document.getElementById('knob-ring').style.transition), 'none');
  await d.close();
});

test('the mascot blinks only when idle in MANUAL', async () => {
  const cases = [
    // situation           blinks within 30 s
    ['manual', true],
    ['auto', false],
    ['bypass', false],
    ['bubble', false],
    ['hidden document', false],
  ];
  for (const [situation, expected] of cases) {
    const frame = { auto: situation === 'auto' ? 1 : 0, bypass: situation === 'bypass' ? 1 : 0 };
    const storage = situation === 'bubble' ? { kestrane_rms_explained_v1: '1' } : {};
    const d = await openDevice(env, { frame, storage });
    await d.eval(() => {
      window.__blinks = 0;
      new MutationObserver(() => {
        if (document.getElementById('pirket-blink-layer').classList.contains('is-blinking')) window.__blinks++;
      }).observe(document.getElementById('pirket-blink-layer'), { attributes: true, attributeFilter: ['class'] });
    });
    if (situation === 'bubble') {
      await d.dsp({ auto: 1, gain: 2, autoRms: -20 }, d.frame);
      await d.tick(250);
      await d.dsp({ auto: 0 }, d.frame);   // the measurement report stays until clicked
      assert.notEqual(await d.bubbleText(), null);
    }
    if (situation === 'hidden document') {
      await d.eval(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }));
    }
    await d.tick(30000);
    const blinks = await d.eval(() => window.__blinks);
    // No new blink may start while the last one is given time to end.
    if (situation !== 'hidden document') {
      await d.eval(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }));
    }
    await d.tick(300);
    assert.equal(blinks > 0, expected, situation + ': ' + blinks + ' blinks');
    if (expected) assert.ok(blinks >= 2 && blinks <= 6, 'every 5 to 12 s: ' + blinks);
    assert.equal(await d.eval(() => document.getElementById('pirket-blink-layer').classList.contains('is-blinking')), false,
      'a lost end event never leaves the eyes closed');
    await d.close();
  }
});
