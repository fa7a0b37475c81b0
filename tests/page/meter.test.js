// The needle and the two lamps as telemetry drives them: calibration, ballistics,
// colours, the clip latch and the sink to rest when audio stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, stopEnv, openDevice } from './harness.js';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await stopEnv(env); });

// The needle's drawn angle in degrees, from its computed transform.
async function needle(d) {
  return d.eval(() => {
    const m = new DOMMatrix(getComputedStyle(document.getElementById('needle-img')).transform);
    return Math.round(Math.atan2(m.b, m.a) * 180 / Math.PI * 1000) / 1000;
  });
}

// The lamp's colour and glow, as the page last set them: the pictures it
// shows (drawn ahead from the same table) follow them.
async function lamp(d) {
  const s = await d.eval(() => ({ ...document.getElementById('matched-lamp').dataset }));
  return { rgb: s.colour.split(',').map(Number), glow: Number(s.glow) };
}

// The level the lamp shows, in dBFS. Moving: the lower picture's level, and
// the way to the next one by the upper picture's opacity. At rest, lit: the
// level whose light it paints over the dark lamp's picture.
async function lampShownDb(d) {
  const [position, opacity, levels, rest] = await d.eval(() => {
    const lamp = document.getElementById('matched-lamp');
    const [lower, upper] = lamp.children;
    return [getComputedStyle(lower).backgroundPositionY, getComputedStyle(upper).opacity, LAMP_PICTURE_DB,
      lamp.classList.contains('at-rest') ? lampToDb : null];
  });
  const i = Math.round(Math.abs(parseFloat(position)) / 187);
  if (rest !== null) {
    assert.equal(i, 0, 'at rest the light lies over the dark lamp');
    assert.equal(Number(opacity), 0);
    return rest;
  }
  return levels[i] + Number(opacity) * (levels[i + 1] - levels[i]);
}

const PLAYING = { active: 1, playing: 1 };

test('needle and colour lamp follow the output level (input plus gain)', async () => {
  const cases = [
    // input dBFS  gain  needle deg  lamp rgb          glow
    [-18, 0, 8.5, [0, 238, 68], 1],
    [-24, 6, 8.5, [0, 238, 68], 1],
    [-22, 0, -11, [5, 160, 158], 1],
    [-70, 0, -37, [10, 10, 10], 0],
    [-100, 0, -37, [10, 10, 10], 0],
    [-28, 0, -29.5, null, null],
    [-15, 0, 35.5, null, null],
    [-3, 0, 35.5, null, null],
    [-26, 0, null, [10, 75, 255], 1],
    [-40, 0, null, [15, 55, 220], 0.35],
    [0, 0, 35.5, [255, 25, 25], 1],
  ];
  const d = await openDevice(env);
  for (const [input, gain, angle, rgb, glow] of cases) {
    await d.dsp(Object.assign({ rms: input, vu: input, peak: input - 10, gain, paramGain: gain }, PLAYING), d.frame);
    await d.tick(3000);
    if (angle !== null) assert.ok(Math.abs(await needle(d) - angle) <= 0.05, `needle at ${input}+${gain}: ${await needle(d)}`);
    if (rgb) {
      const l = await lamp(d);
      assert.deepEqual(l.rgb, rgb, `lamp at ${input}+${gain}`);
      assert.ok(Math.abs(Math.min(1, l.glow) - glow) < 0.002, `glow at ${input}+${gain}: ${l.glow}`);
    }
  }
  await d.close();
});

test('the needle rises fast and falls slowly', async () => {
  const d = await openDevice(env);
  const rest = await needle(d);
  assert.equal(rest, -37);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING), d.frame);
  await d.tick(300);
  const risen = (await needle(d) - rest) / (8.5 - rest);
  await d.tick(3000);
  await d.dsp(Object.assign({ rms: -100, vu: -100, peak: -100 }, PLAYING), d.frame);
  await d.tick(300);
  const fallen = (8.5 - await needle(d)) / (8.5 - rest);
  assert.ok(risen > 0.9 && risen < 1, 'rise in 300 ms: ' + risen);
  assert.ok(fallen > 0.7 && fallen < 0.85, 'fall in 300 ms: ' + fallen);
  await d.close();
});

test('the lamp eases along its table to a new level in 0.15 s, most of the way early (ease-out)', async () => {
  const d = await openDevice(env);
  await d.dsp(Object.assign({ rms: -100, vu: -100, peak: -100 }, PLAYING), d.frame);
  await d.tick(500);
  const dark = await lampShownDb(d);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING), d.frame);
  const shown = [];
  let restsDuringEasing = false;
  for (let frame = 1; frame <= 11; frame++) {        // frame by frame (16 ms) up to 176 ms after the change
    await d.tick(16);
    shown.push(await lampShownDb(d));
    if (frame <= 8) {
      restsDuringEasing ||= await d.eval(() => document.getElementById('matched-lamp').classList.contains('at-rest'));
    }
  }
  await d.tick(1000);
  const lit = await lampShownDb(d);
  assert.ok(Math.abs(dark + 60) < 0.01 && Math.abs(lit + 18) < 0.01, `the lamp from ${dark} to ${lit} dBFS`);
  // Pictures while it moves; at rest the exact light, a gradient over the dark lamp.
  assert.equal(restsDuringEasing, false);
  const light = await d.eval(() => getComputedStyle(document.getElementById('matched-lamp'), '::after').backgroundImage);
  assert.match(light, /^radial-gradient\(/);
  const share = shown.map((db) => (db - dark) / (lit - dark));
  for (let i = 1; i < share.length; i++) assert.ok(share[i] >= share[i - 1], 'the level only rises: ' + share);
  // While the needle moves too, the easing is drawn on every other frame, the
  // first of them at the next frame (which may fall on the change itself).
  assert.ok(share[0] > 0, 'under way at the first frame: ' + share);
  assert.ok(share[2] > 0.3 && share[2] < 0.8, 'well under way after three frames: ' + share);
  for (let i = 2; i < share.length && share[i] < 0.999; i++) {
    assert.ok(share[i] > share[i - 2], `redrawn within two frames (frame ${i + 1}): ` + share);
  }
  assert.ok(share[4] > 0.6 && share[4] < 1, 'past half way at half the time: ' + share);
  assert.ok(Math.abs(share[9] - 1) < 0.01, 'there after 0.15 s: ' + share);
  // A new level while it eases starts from the level shown, not from the last target.
  await d.dsp(Object.assign({ rms: -40, vu: -40, peak: -30 }, PLAYING), d.frame);
  await d.tick(50);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING), d.frame);
  await d.tick(16);
  const turned = await lampShownDb(d);
  assert.ok(turned < -18.5 && turned > -40, 'turned back from where it stood: ' + turned);
  await d.close();
});

// The needle's ballistics are steps of a 60 Hz frame. On a display of another rate
// the needle stands, at every frame it is drawn, where a 60 Hz display shows it at
// that time, and it is drawn at most 60 times a second.
test('the needle moves alike on 60, 120 and 144 Hz displays, drawn at most 60 times a second', async () => {
  const rise = { from: -37, share: 0.15 };
  for (const hz of [60, 120, 144]) {
    const d = await openDevice(env);
    await d.eval((interval) => {
      // Frames at the display's rate on the page's clock, each given its own time.
      let frame = 0;
      const start = performance.now();
      window.requestAnimationFrame = (cb) => {
        const now = performance.now();
        while (start + frame * interval <= now) frame++;
        const at = start + frame * interval;
        return setTimeout(() => cb(at), Math.max(0, Math.ceil(at - now)));
      };
      window.__draws = [];
      new MutationObserver(() => {
        const m = new DOMMatrix(getComputedStyle(document.getElementById('needle-img')).transform);
        window.__draws.push([performance.now(), Math.atan2(m.b, m.a) * 180 / Math.PI]);
      }).observe(document.getElementById('needle-img'), { attributes: true, attributeFilter: ['style'] });
    }, 1000 / hz);
    assert.equal(await needle(d), rise.from);
    await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING), d.frame);
    await d.tick(1000);
    const target = await needle(d);
    const draws = await d.eval(() => window.__draws);
    assert.ok(target > 8.4 && target < 8.5, `${hz} Hz: the needle reaches 0 VU (${target})`);

    // Where a 60 Hz display shows the needle, one frame after the first drawn one.
    const [t0] = draws[0];
    const at60 = (t) => target - (target - rise.from) * Math.pow(1 - rise.share, 1 + (t - t0) / (1000 / 60));
    const worst = Math.max(...draws.map(([t, angle]) => Math.abs(angle - at60(t))));
    assert.ok(worst < 0.3, `${hz} Hz: at most ${worst.toFixed(3)} deg from a 60 Hz display's needle`);
    const gaps = draws.slice(1).map(([t], i) => t - draws[i][0]);
    assert.ok(Math.min(...gaps) >= 14, `${hz} Hz: drawn again after ${Math.min(...gaps).toFixed(1)} ms`);
    assert.ok(draws.filter(([t]) => t - t0 < 1000).length <= 60, `${hz} Hz: drawn more than 60 times in a second`);
    await d.close();
  }
});

// Every animation frame the page asks for costs the web view a rendering pass, so the
// needle asks for them only while it moves.
test('the needle asks for animation frames only while it moves', async () => {
  const d = await openDevice(env);
  await d.eval(() => {
    window.__frames = 0;
    const request = window.requestAnimationFrame;
    window.requestAnimationFrame = (cb) => { window.__frames++; return request(cb); };
  });
  const framesDuring = async (fields, ms) => {
    await d.eval(() => { window.__frames = 0; });
    await d.stream(fields, ms, d.frame);
    return d.eval(() => window.__frames);
  };
  const steady = Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING);
  assert.equal(await framesDuring({}, 1000), 0, 'at rest, nothing playing');
  assert.ok(await framesDuring(steady, 1500) > 20, 'rising to a new level');
  assert.equal(await needle(d), 8.46, 'standing on the level');
  assert.equal(await framesDuring(steady, 1000), 0, 'a steady level');
  assert.ok(await framesDuring(Object.assign({}, steady, { vu: -17 }), 300) > 5, 'a level that moves');
  await d.close();
});

test('when audio stops the lamp goes dark at once and the needle sinks to rest', async () => {
  const d = await openDevice(env);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10 }, PLAYING), d.frame);
  await d.tick(2000);
  await d.dsp({ active: 0, playing: 0 }, d.frame);   // the native side now reports -100 and inactive
  assert.deepEqual((await lamp(d)).rgb, [10, 10, 10]);
  const samples = [];
  for (let i = 0; i < 6; i++) {
    await d.tick(100);
    samples.push(await needle(d));
  }
  for (let i = 1; i < samples.length; i++) assert.ok(samples[i] < samples[i - 1], 'keeps sinking: ' + samples);
  await d.tick(4000);
  assert.ok(Math.abs(await needle(d) - -37) <= 0.05);
  await d.close();
});

test('the clip lamp latches at 0 dBFS output until clicked or bypassed', async () => {
  const d = await openDevice(env);
  const peakOpacity = () => d.eval(() => document.getElementById('peak-lamp').style.opacity);
  const steps = [
    // telemetry                                         lamp
    [{ peak: -6.1, gain: 6, paramGain: 6 }, '0'],
    [{ peak: -6.0, gain: 6, paramGain: 6 }, '1'],       // exactly 0.0 dBFS out
    [{ peak: -20, gain: 6, paramGain: 6 }, '1'],        // level drops: still lit
    [{ peak: -100, active: 0, playing: 0 }, '1'],        // playback stops: still lit
    ['click', '0'],
    [{ peak: 1, gain: 0 }, '1'],
    ['bypass', '0'],
  ];
  for (const [step, expected] of steps) {
    if (step === 'click') await d.click([936, 269]);
    else if (step === 'bypass') await d.dsp({ bypass: 1 }, d.frame);
    else await d.dsp(Object.assign({ rms: -30, vu: -30 }, PLAYING, step), d.frame);
    assert.equal(await peakOpacity(), expected, JSON.stringify(step));
  }
  await d.close();
});

test('bypass parks the meter: light off, needle at rest, lamps dark, levels ignored', async () => {
  const d = await openDevice(env);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: 1 }, PLAYING), d.frame);
  await d.tick(2000);
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: 1, bypass: 1 }, PLAYING), d.frame);
  let s = await d.eval(() => ({
    light: document.getElementById('meter-light-img').style.opacity,
    lightTransition: document.getElementById('meter-light-img').style.transition,
    peak: document.getElementById('peak-lamp').style.opacity,
  }));
  assert.deepEqual(s, { light: '0', lightTransition: 'opacity 0.1s ease-in', peak: '0' });
  assert.deepEqual((await lamp(d)).rgb, [10, 10, 10]);
  for (let i = 0; i < 30; i++) {
    await d.dsp(Object.assign({ rms: -10, vu: -10, peak: 3, bypass: 1 }, PLAYING), d.frame);
    await d.tick(100);
  }
  assert.ok(Math.abs(await needle(d) - -37) <= 0.05);
  assert.deepEqual((await lamp(d)).rgb, [10, 10, 10]);
  assert.equal(await d.eval(() => document.getElementById('peak-lamp').style.opacity), '0');
  await d.dsp(Object.assign({ rms: -18, vu: -18, peak: -10, bypass: 0 }, PLAYING), d.frame);
  s = await d.eval(() => ({
    light: document.getElementById('meter-light-img').style.opacity,
    lightTransition: document.getElementById('meter-light-img').style.transition,
  }));
  assert.deepEqual(s, { light: '1', lightTransition: 'opacity 0.3s ease-out' });
  await d.tick(2000);
  assert.deepEqual((await lamp(d)).rgb, [0, 238, 68]);
  await d.close();
});

// A screenshot of the meter window (or of another box) once two in a row
// agree (the lamps' and the meter light's transitions run on the
// compositor's own clock).
async function steadyWindowShot(d, clip = { x: 315, y: 212, width: 685, height: 200 }) {
  let last = await d.page.screenshot({ clip });
  for (let i = 0; i < 40; i++) {
    await new Promise((r) => setTimeout(r, 50));
    const next = await d.page.screenshot({ clip });
    if (next.equals(last)) return next;
    last = next;
  }
  throw new Error('the device never stood still');
}

// How many pixels of two screenshots of the same size differ by more than
// the rounding of blending (2 levels in 255), or by more than beyond.
async function differingPixels(d, a, b, beyond = 2) {
  return d.page.evaluate(async ([a, b, beyond]) => {
    const pixels = async (png) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + png;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    const [p, q] = [await pixels(a), await pixels(b)];
    let n = 0;
    for (let i = 0; i < p.length; i += 4) {
      if (Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2])) > beyond) n++;
    }
    return n;
  }, [a.toString('base64'), b.toString('base64'), beyond]);
}

test('the needle cut out of its device-sized image looks as the whole image did', async () => {
  // The needle's element shows only the needle's part of its device-sized
  // image, turning about the same pivot. Drawn as the whole image instead, the
  // meter window must look the same at every angle.
  const d = await openDevice(env);
  // (it turns inside the meter window's box, at 380, 212 of the device)
  const whole = { left: '-380px', top: '-212px', width: '1093px', height: '855px', objectPosition: '0px 0px',
    transformOrigin: '62.58% 70.41%' };
  for (const level of [-100, -40, -24, -18, -9, 0, 6]) {
    await d.dsp(Object.assign({ rms: level, vu: level, peak: level - 6 }, PLAYING), d.frame);
    await d.tick(2000);
    const cut = await steadyWindowShot(d);
    await d.eval((w) => { Object.assign(document.getElementById('needle-img').style, w); }, whole);
    const reference = await steadyWindowShot(d);
    await d.eval((w) => {
      const style = document.getElementById('needle-img').style;
      for (const k of Object.keys(w)) style[k] = '';
    }, whole);
    // Chromium rasterises the two from other origins: blending rounds by a
    // level here and there, and a stray anti-aliased pixel may differ. A cut
    // that lost part of the needle or its shadow, or moved the pivot, would
    // change hundreds.
    const diff = await differingPixels(d, cut, reference);
    assert.ok(diff <= 4, `the cut-out needle differs in ${diff} pixels at ${level} dBFS (needle at ${await needle(d)} deg)`);
  }
  await d.close();
});

test('the moving lamp\'s pictures look as the light at rest does, at every kind of level', async () => {
  // While the level moves the lamp shows two pictures drawn ahead, mixed; at
  // rest the light is painted over the body. Shown by the pictures at a
  // resting level, the lamp must look the same but where a channel of the
  // light saturates, a few levels off (measured: at most 589 pixels beyond 2
  // levels, none beyond 20). A picture out of place, of another level, or
  // scaled changes thousands of pixels by far more.
  const d = await openDevice(env);
  const shot = () => steadyWindowShot(d, { x: 764, y: 463, width: 187, height: 187 });
  // levels: on a key point, between pictures in every segment of the table, past its ends
  for (const level of [-100, -50, -40, -33, -22, -18, -15.6, -13.5, -7, -1, 3]) {
    await d.dsp(Object.assign({ rms: level, vu: level, peak: level - 6 }, PLAYING), d.frame);
    await d.tick(2000);
    const rest = await shot();
    await d.eval((db) => { setLampAtRest(false); drawLampPictures(lampLevel(db)); }, level);
    const moving = await shot();
    const off = await differingPixels(d, rest, moving);
    const far = await differingPixels(d, rest, moving, 20);
    assert.ok(off < 1000 && far === 0,
      `at ${level} dBFS the pictures differ from the light in ${off} of 34969 pixels, ${far} by more than 20 levels`);
  }
  await d.close();
});
