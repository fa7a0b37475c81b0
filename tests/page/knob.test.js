// The gain knob as the user works it: drag, Shift, wheel, double-click, the native
// entry's answer, and the AUTO lock-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice, angleOf } from './harness.js';

const KNOB = [561, 569];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

async function knobAngle(d) { return angleOf(await d.eval(() => document.getElementById('knob-ring').style.transform)); }

async function gains(d) { return (await d.sent('gainChanged')).map((e) => e.payload.gainDb); }

test('a 96 px drag upwards from 0 dB reaches +24 dB with one gainChanged per move', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  for (let i = 1; i <= 12; i++) await d.page.mouse.move(KNOB[0], KNOB[1] - 8 * i);
  assert.deepEqual(await gains(d), [2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24]);
  for (let i = 1; i <= 3; i++) await d.page.mouse.move(KNOB[0], KNOB[1] - 96 - 10 * i);
  await d.page.mouse.up();
  const all = await gains(d);
  assert.equal(all.length, 15, 'every move sends, also at the end stop');
  assert.deepEqual(all.slice(12), [24, 24, 24]);
  assert.equal(await knobAngle(d), 145);
  // dragging down lowers it again, clamped at -24
  await d.clearSent();
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] + 250);
  await d.page.mouse.up();
  assert.deepEqual(await gains(d), [-24]);
  assert.equal(await knobAngle(d), -145);
  await d.close();
});

test('pressing or releasing Shift mid-drag changes the rate without a jump', async () => {
  const d = await openDevice(env);
  await d.clearSent();
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - 20, { steps: 20 });         // 20 px at 0.25 dB/px
  await d.page.keyboard.down('Shift');
  await d.page.mouse.move(KNOB[0], KNOB[1] - 60, { steps: 40 });         // 40 px at 0.025 dB/px
  await d.page.keyboard.up('Shift');
  await d.page.mouse.move(KNOB[0], KNOB[1] - 64, { steps: 4 });          // 4 px at 0.25 dB/px
  await d.page.mouse.up();
  const g = await gains(d);
  assert.equal(g.length, 64);
  const fine = g.slice(20, 60);
  assert.ok(Math.abs(g[19] - 5) < 1e-9, 'normal rate: ' + g[19]);
  for (let i = 1; i < fine.length; i++) assert.ok(Math.abs(fine[i] - fine[i - 1]) <= 0.025 + 1e-9, 'no jump with Shift');
  assert.ok(Math.abs(fine[0] - g[19]) <= 0.025 + 1e-9, 'pressing Shift does not jump');
  assert.ok(Math.abs(g[59] - 5.975) < 1e-6, 'a tenth of the rate: ' + g[59]);
  assert.ok(Math.abs(g[60] - g[59]) < 1e-9, 'releasing Shift re-anchors without a jump');
  assert.ok(Math.abs(g[63] - (5.975 + 0.75)) < 1e-6, 'normal rate again: ' + g[63]);
  await d.close();
});

test('wheel notches move one step each, whatever their size', async () => {
  const cases = [
    // start  notches (deltaY)          shift   expected events
    [-1.0, [-100, -100, -100], false, [0, 1, 2]],
    [-1.0, [-100, -100, -100], true, [-0.9, -0.8, -0.7]],
    [0.0, [-1, -3, 120], false, [1, 2, 1]],
    [23.5, [-100, -100], false, [24, 24]],
    [-23.95, [100], true, [-24]],
  ];
  for (const [start, notches, shift, expected] of cases) {
    const d = await openDevice(env, { frame: { paramGain: start, gain: start } });
    await d.clearSent();
    await d.page.mouse.move(...KNOB);
    if (shift) await d.page.keyboard.down('Shift');
    for (const dy of notches) {
      await d.page.mouse.wheel(0, dy);
      await d.page.waitForTimeout(20);
    }
    if (shift) await d.page.keyboard.up('Shift');
    const g = await gains(d);
    assert.equal(g.length, expected.length, 'one event per wheel event from ' + start);
    g.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9, `from ${start}: ${g} vs ${expected}`));
    const scrolled = await d.eval(() => [window.scrollX, window.scrollY, document.getElementById('scale-root').scrollTop]);
    assert.deepEqual(scrolled, [0, 0, 0]);
    await d.close();
  }
});

test('double-click asks the native side for a typed value in MANUAL only', async () => {
  for (const [auto, expected] of [[0, [{ currentGain: -3.5 }]], [1, []]]) {
    const d = await openDevice(env, { frame: { auto, paramGain: -3.5, gain: -3.5 } });
    await d.clearSent();
    await d.page.mouse.dblclick(...KNOB);
    assert.deepEqual((await d.sent('gainInputRequested')).map((e) => e.payload), expected, 'auto=' + auto);
    assert.deepEqual(await gains(d), [], 'a double-click does not change the gain');
    await d.close();
  }
});

test('in AUTO the knob ignores dragging, wheeling and double-clicking', async () => {
  const d = await openDevice(env, { frame: { auto: 1, gain: 6.5, paramGain: 0 } });
  await d.clearSent();
  const before = await knobAngle(d);
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - 50, { steps: 5 });
  await d.page.mouse.up();
  await d.page.mouse.wheel(0, -100);
  await d.page.mouse.dblclick(...KNOB);
  const events = (await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw');
  assert.deepEqual(events, []);
  assert.equal(await knobAngle(d), before);
  assert.equal(await d.eval(() => getComputedStyle(document.getElementById('knob-ring')).cursor), 'default');
  await d.close();
});

test('the typed value from the native entry turns the knob, clamped, and sends nothing back', async () => {
  const cases = [
    // argument   knob shows dB
    [-3.5, -3.5],
    [12.0, 12],
    [99, 24],
    [-99, -24],
  ];
  const d = await openDevice(env);
  for (const [arg, expected] of cases) {
    await d.eval((a) => window.onNativeGainInputResult(a), arg);
    assert.ok(Math.abs(await knobAngle(d) - expected / 24 * 145) < 1e-3, 'after ' + arg);
  }
  await d.eval(() => window.onNativeGainInputResult(0));
  assert.equal(await knobAngle(d), 0);
  await d.eval(() => window.onNativeGainInputResult('abc'));   // not a number: the knob stays
  assert.equal(await knobAngle(d), 0);
  assert.deepEqual((await d.sent()).filter((e) => e.id !== 'releaseFocusToDaw'), []);
  // a following drag starts from the typed value
  await d.eval(() => window.onNativeGainInputResult(-6));
  await d.clearSent();
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - 4);
  await d.page.mouse.up();
  assert.deepEqual(await gains(d), [-5]);
  assert.deepEqual(d.errors, []);
  await d.close();
});

test('telemetry does not move the knob while it is being dragged', async () => {
  const d = await openDevice(env);
  await d.page.mouse.move(...KNOB);
  await d.page.mouse.down();
  await d.page.mouse.move(KNOB[0], KNOB[1] - 20);
  await d.dsp({ paramGain: 0 }, d.frame);   // the host has not caught up yet
  assert.ok(Math.abs(await knobAngle(d) - 5 / 24 * 145) < 1e-3);
  await d.page.mouse.up();
  await d.dsp({ paramGain: 5 }, d.frame);
  assert.ok(Math.abs(await knobAngle(d) - 5 / 24 * 145) < 1e-3);
  await d.close();
});
